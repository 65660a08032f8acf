/* The refresh schedule, as pure logic: when the next refresh pass is due,
 * given the setting refresh_every, how the last pass went, the service's
 * Retry-After and whether the device is awake. A pass runs by itself every
 * refresh_every seconds while the device is awake (none while the screen
 * saver shows), at once when the program starts and when the screen saver
 * ends; failed passes back off by doubling, up to 15 minutes (never more
 * often than the setting). refresh_every 0: never by itself. Times are
 * clock seconds (model/clock). The record is the caller's; no state here. */
#ifndef TIDEWICK_FLOWS_SCHEDULE_H
#define TIDEWICK_FLOWS_SCHEDULE_H

#include <stdint.h>

#define SCHEDULE_DEFAULT_EVERY 60 /* seconds, when refresh_every is absent */
#define SCHEDULE_BACKOFF_MAX 900  /* seconds: the longest wait after failures */
#define SCHEDULE_NEVER INT64_MAX  /* no pass is due */

/* ---- records ---- */

struct schedule {
	int64_t last_end;   /* clock seconds when the last pass ended, 0: none yet */
	int32_t failures;   /* failed passes in a row */
	int64_t not_before; /* the service asked for no pass before this, 0: none */
	int32_t asleep;     /* 1 while the screen saver shows */
	int32_t wanted;     /* 1: a pass is due at once (start-up, wake-up) */
};

/* ---- operations ---- */

/* The seconds between passes for the setting: absent (negative) gives
 * SCHEDULE_DEFAULT_EVERY, 0 stays 0 (never), others as they are. */
int32_t schedule_every(int32_t refresh_every);
/* A fresh schedule: awake, a pass wanted at once. */
void schedule_init(struct schedule *s);
/* When the next pass is due, at the earliest now (clock seconds), or
 * SCHEDULE_NEVER: every 0, or the screen saver shows. */
int64_t schedule_next(const struct schedule *s, int32_t every, int64_t now);
/* A pass ended at now: ok, or failed (retry_after: the service's wait in
 * seconds, 0 without). */
void schedule_ended(struct schedule *s, int64_t now, int ok, int32_t retry_after);
/* The screen saver started: no passes until it ends. */
void schedule_sleep(struct schedule *s);
/* The screen saver ended: a pass at once (the service's wait still holds). */
void schedule_wake(struct schedule *s);

#endif
