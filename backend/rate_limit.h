/* Pacing of the device's polls and of uploads: a client network (its
 * prefix, see backend/share.h) that asks again sooner than the set
 * interval after its last accepted request is refused. The table of
 * prefixes is bounded; when it is full the least recently seen prefix is
 * forgotten, so that a crowd of strangers can at worst let one another
 * in early, never keep a prefix out. Opaque record owned by the caller;
 * not thread-safe (the server serialises calls). */
#ifndef TIDEWICK_BACKEND_RATE_LIMIT_H
#define TIDEWICK_BACKEND_RATE_LIMIT_H

#include <stdint.h>

#define RATE_LIMIT_DEFAULT_MS 1000  /* one poll a second per prefix */
#define RATE_LIMIT_MAX_CLIENTS 4096 /* prefixes remembered at once */

struct rate_limit;

/* interval_ms 0 accepts every request; negative is taken as 0.
 * max_clients <= 0 takes RATE_LIMIT_MAX_CLIENTS. NULL when out of
 * memory. */
struct rate_limit *rate_limit_new(int64_t interval_ms, int max_clients);
void rate_limit_free(struct rate_limit *rl);

/* 1 when the client key (a prefix, or any text naming a client) may ask
 * at now (ms): its last accepted request lies at least the interval back,
 * or none is remembered; the request is then recorded. 0 when it comes
 * too soon (nothing is recorded, so a client asking too fast is let in
 * again one interval after its last accepted request) or for NULL
 * arguments. Every call makes key the most recently seen; a new key in a
 * full table takes the place of the least recently seen one. */
int rate_limit_allow(struct rate_limit *rl, const char *key, int64_t now);
/* Milliseconds until key may ask again (0 when it may now). */
int64_t rate_limit_wait(const struct rate_limit *rl, const char *key, int64_t now);
/* Forgets clients whose last accepted request lies at least the interval
 * back. */
void rate_limit_sweep(struct rate_limit *rl, int64_t now);
/* Clients remembered; 0 for NULL. */
int rate_limit_clients(const struct rate_limit *rl);

#endif
