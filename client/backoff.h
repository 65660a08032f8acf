/* Retry wait shared by the Web API call and the refresh pass. The jitter state
 * belongs to the caller. */
#ifndef TIDEWICK_CLIENT_BACKOFF_H
#define TIDEWICK_CLIENT_BACKOFF_H

#include <stdint.h>

#define BACKOFF_CAP_SECONDS 300 /* no wait is ever longer */

/* Seconds to wait before the retry after `attempt` earlier attempts (from
 * 0). A positive retry_after wins (capped at 300); otherwise a jittered
 * whole number from 0 to 8 * 2^attempt (capped at 300), or that ceiling
 * itself when state is NULL. Advances *state by one xorshift32 step. */
int backoff_delay(int attempt, int retry_after, uint32_t *state);

#endif
