/* The refresh schedule: the next pass from the last one, the failures in
 * a row, the service's wait and the screen saver. */
#include "flows/schedule.h"

#include <string.h>

int32_t schedule_every(int32_t refresh_every)
{
	return refresh_every < 0 ? SCHEDULE_DEFAULT_EVERY : refresh_every;
}

void schedule_init(struct schedule *s)
{
	if (!s)
		return;
	memset(s, 0, sizeof *s);
	s->wanted = 1;
}

/* The wait after n failed passes in a row: every doubled n times, at most
 * SCHEDULE_BACKOFF_MAX, never less than every itself. */
static int64_t backoff(int32_t every, int32_t failures)
{
	const int64_t cap = every > SCHEDULE_BACKOFF_MAX ? every : SCHEDULE_BACKOFF_MAX;
	int64_t wait = every;
	for (int32_t i = 0; i < failures && wait < cap; i++)
		wait *= 2;
	return wait < cap ? wait : cap;
}

int64_t schedule_next(const struct schedule *s, int32_t every, int64_t now)
{
	if (!s || every <= 0 || s->asleep)
		return SCHEDULE_NEVER;
	int64_t due;
	if (s->wanted || s->last_end <= 0)
		due = now;
	else
		due = s->last_end + (s->failures > 0 ? backoff(every, s->failures) : every);
	if (due < s->not_before)
		due = s->not_before;
	return due > now ? due : now;
}

void schedule_ended(struct schedule *s, int64_t now, int ok, int32_t retry_after)
{
	if (!s)
		return;
	s->last_end = now;
	s->wanted = 0;
	if (ok) {
		s->failures = 0;
		s->not_before = 0;
		return;
	}
	if (s->failures < 30)
		s->failures++;
	s->not_before = retry_after > 0 ? now + retry_after : 0;
}

void schedule_sleep(struct schedule *s)
{
	if (s)
		s->asleep = 1;
}

void schedule_wake(struct schedule *s)
{
	if (!s)
		return;
	s->asleep = 0;
	s->wanted = 1;
}
