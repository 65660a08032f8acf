/* Per-client pacing of the device's polls: a client that asks again sooner
 * than the set interval after its last accepted poll is refused. The table
 * of client addresses is bounded. Opaque record owned by the caller; not
 * thread-safe (the server serialises calls). */
#ifndef TIDEWICK_BACKEND_RATE_LIMIT_H
#define TIDEWICK_BACKEND_RATE_LIMIT_H

#include <stdint.h>

#define RATE_LIMIT_DEFAULT_MS 1000  /* one poll a second per client */
#define RATE_LIMIT_MAX_CLIENTS 4096 /* addresses remembered at once */

struct rate_limit;

/* interval_ms 0 accepts every poll; negative is taken as 0. max_clients
 * <= 0 takes RATE_LIMIT_MAX_CLIENTS. NULL when out of memory. */
struct rate_limit *rate_limit_new(int64_t interval_ms, int max_clients);
void rate_limit_free(struct rate_limit *rl);

/* 1 when the client at addr (any text naming it) may poll at now (ms):
 * its last accepted poll lies at least the interval back, or there is
 * none; the poll is then recorded. 0 when it comes too soon (nothing is
 * recorded, so a client polling too fast is let in again one interval
 * after its last accepted poll), when the table is full of clients seen
 * within the interval, or for NULL arguments. */
int rate_limit_allow(struct rate_limit *rl, const char *addr, int64_t now);
/* Milliseconds until addr may poll again (0 when it may now). */
int64_t rate_limit_wait(const struct rate_limit *rl, const char *addr, int64_t now);
/* Forgets clients whose last poll lies at least the interval back. */
void rate_limit_sweep(struct rate_limit *rl, int64_t now);
/* Clients remembered; 0 for NULL. */
int rate_limit_clients(const struct rate_limit *rl);

#endif
