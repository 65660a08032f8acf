/* Test hooks of the users cache (client/users_cache): filling and emptying
 * it directly, and its clock. Nothing in the program calls them. */
#ifndef TIDEWICK_CLIENT_USERS_CACHE_HOOKS_H
#define TIDEWICK_CLIENT_USERS_CACHE_HOOKS_H

#include <stdint.h>

typedef int64_t (*users_clock_fn)(void *user);

/* Stores or refreshes id's display name (a known id keeps its real name
 * and handle). */
void users_cache_put(const char *id, const char *name);
/* Forgets every entry, the negative ones too. */
void users_cache_reset(void);
/* The cache's own clock; NULL restores the wall clock. */
void users_cache_set_clock(users_clock_fn fn, void *user);

#endif
