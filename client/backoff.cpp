/* The retry wait: the server's Retry-After when it sent one, else a
 * jittered draw from an exponentially growing range, both capped. */
#include "client/backoff.h"

namespace
{

constexpr int first_ceiling = 8; /* seconds, for attempt 0 */

/* 8 doubled `attempt` times, doubling no further once past the cap. */
int ceiling_for(int attempt)
{
	int c = first_ceiling;
	for (int i = 0; i < attempt && c < BACKOFF_CAP_SECONDS; i++)
		c *= 2;
	return c > BACKOFF_CAP_SECONDS ? BACKOFF_CAP_SECONDS : c;
}

/* One xorshift32 step (shifts 13, 17, 5). A zero state would stay zero
 * for ever, so it becomes 1 instead. */
uint32_t xorshift32(uint32_t x)
{
	x ^= x << 13;
	x ^= x >> 17;
	if (x == 0)
		return 1;
	x ^= x << 5;
	return x;
}

} // namespace

int backoff_delay(int attempt, int retry_after, uint32_t *state)
{
	if (retry_after > 0)
		return retry_after < BACKOFF_CAP_SECONDS ? retry_after : BACKOFF_CAP_SECONDS;
	int ceiling = ceiling_for(attempt);
	if (!state)
		return ceiling;
	*state = xorshift32(*state);
	return (int)(*state % (uint32_t)(ceiling + 1));
}
