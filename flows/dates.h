/* Day and time labels of messages in the user's own time zone: the offset
 * the service gives for the user (users.info, tz_offset) when it is known,
 * else the device's local time. English names, no locale. Pure functions;
 * any thread. */
#ifndef TIDEWICK_FLOWS_DATES_H
#define TIDEWICK_FLOWS_DATES_H

#include <stdint.h>

#define DATES_TIME_CAP 8 /* "HH:MM" */
#define DATES_DAY_CAP 48 /* "Wednesday 16 December 2026" */

/* ---- records ---- */

struct date_zone {
	int32_t known;  /* 1: offset is the user's zone; 0: the device's local time */
	int32_t offset; /* seconds east of UTC */
};

/* ---- operations ---- */

/* "HH:MM" of a ts (its whole seconds) in the zone. */
void dates_time(const struct date_zone *z, const char *ts, char out[DATES_TIME_CAP]);
/* The day of a ts as seen at now (seconds) in the zone: "Today",
 * "Yesterday", "Wednesday 16 December", or with the year when it is not
 * now's year. */
void dates_day(const struct date_zone *z, const char *ts, int64_t now, char out[DATES_DAY_CAP]);
/* A short day for a reply mark: "" for today, "Yesterday", else
 * "16 Dec" (and the year when not now's). */
void dates_short_day(const struct date_zone *z, const char *ts, int64_t now,
                     char out[DATES_DAY_CAP]);

#endif
