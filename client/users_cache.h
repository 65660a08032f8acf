/* The users cache: 64 slots from user id to display name, first-in
 * first-out eviction, one day lifetime from the last store, expired slots
 * freed lazily by lookups. slack_users_info fills it; names are read by
 * merging and the flows. Module state; main thread only. */
#ifndef TIDEWICK_CLIENT_USERS_CACHE_H
#define TIDEWICK_CLIENT_USERS_CACHE_H

#include <stddef.h>
#include <stdint.h>

#define USERS_CACHE_SLOTS 64
#define USER_ID_CAP 32
#define USER_NAME_CAP 96
#define USERS_CACHE_TTL 86400 /* seconds an entry lives after its last store */

typedef int64_t (*users_clock_fn)(void *user);

/* ---- operations ---- */

void users_cache_put(const char *id, const char *name);
/* 1 and the name in out (cut to size - 1) when known and unexpired, else 0. */
int users_cache_get(const char *id, char *out, size_t size);
/* 1 and the id in out when an unexpired entry has this display name (ASCII
 * letters compared without case), else 0. */
int users_cache_find_by_name(const char *name, char *out, size_t size);
void users_cache_reset(void);

/* ---- hooks (nothing in the program installs another) ---- */

/* The cache's own clock; NULL restores the wall clock. */
void users_cache_set_clock(users_clock_fn fn, void *user);

#endif
