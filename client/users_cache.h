/* The users cache: 64 slots from user id to display name (with the
 * person's real name and handle, by which "new DM" finds them too),
 * first-in first-out eviction, one day lifetime from the last store,
 * expired slots freed lazily by lookups. slack_users_info fills it; names
 * are read by merging and the flows; client/users_file keeps it across
 * restarts. Module state behind a lock: the loop's worker stores names
 * while the main thread reads and saves them. */
#ifndef TIDEWICK_CLIENT_USERS_CACHE_H
#define TIDEWICK_CLIENT_USERS_CACHE_H

#include <stddef.h>
#include <stdint.h>

#define USERS_CACHE_SLOTS 64
#define USER_ID_CAP 32
#define USER_NAME_CAP 96
#define USERS_CACHE_TTL 86400 /* seconds an entry lives after its last store */

/* ---- records ---- */

/* A copy of one slot (users_cache_people, the users file). */
struct users_cache_person {
	char id[USER_ID_CAP];
	char name[USER_NAME_CAP];      /* display name, the one shown */
	char real_name[USER_NAME_CAP]; /* "" when not known */
	char handle[USER_NAME_CAP];    /* the user name, "" when not known */
	int64_t expires;               /* wall-clock seconds */
};

/* ---- operations ---- */

/* Stores or refreshes all three names of a person; real_name and handle
 * may be absent or empty. Nothing without an id and a display name. */
void users_cache_put_person(const char *id, const char *name, const char *real_name,
                            const char *handle);
/* 1 and the name in out (cut to size - 1) when known and unexpired, else 0. */
int users_cache_get(const char *id, char *out, size_t size);
/* 1 and the id in out when an unexpired entry has this display name, real
 * name or handle (ASCII letters compared without case; the lowest slot
 * wins), else 0. */
int users_cache_find_by_name(const char *name, char *out, size_t size);
/* The unexpired people in slot order, at most cap of them, into out;
 * their count. */
int users_cache_people(struct users_cache_person *out, int cap);
/* Puts a saved slot back as it was, expiry included, as a store would
 * (a known id is refreshed, a new one takes the next slot); nothing for
 * an expired one, an empty id or an empty display name. */
void users_cache_restore(const struct users_cache_person *p);
/* Negative entries: a person users.info could not name (the call failed
 * for another reason than a cut) is remembered for the session, so that
 * fifty messages of one unknown user cost one call, not fifty. The last
 * USERS_CACHE_REFUSED ids are kept (FIFO); none is saved. */
#define USERS_CACHE_REFUSED 64
void users_cache_refuse(const char *id);
/* 1 when a users.info for id failed this session, else 0. */
int users_cache_refused(const char *id);
/* Grows with every change of the table, so that a saver can tell whether
 * there is anything new to save. */
uint32_t users_cache_generation(void);

#endif
