/* Day and time labels in the user's zone or the device's local time. A
 * known zone is a fixed offset (what users.info gives for the user today);
 * the device's local time follows its own rules, daylight saving included. */
#include "flows/dates.h"

#include <stdio.h>
#include <time.h>

#include "model/model.h"

/* Indexed by struct tm's tm_wday (0 Sunday) and tm_mon (0 January). */
static const char *const weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
static const char *const months[] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};
static_assert(sizeof weekdays / sizeof weekdays[0] == 7, "one name per tm_wday");
static_assert(sizeof months / sizeof months[0] == 12, "one name per tm_mon");

/* The broken-down time of secs in the zone. */
static struct tm zone_time(const struct date_zone *z, int64_t secs)
{
	struct tm tm = {};
	if (z && z->known) {
		time_t t = (time_t)(secs + z->offset);
		gmtime_r(&t, &tm);
	} else {
		time_t t = (time_t)secs;
		localtime_r(&t, &tm);
	}
	return tm;
}

/* Days since the epoch of the civil date of tm (proleptic Gregorian). */
static int64_t day_number(const struct tm *tm)
{
	int64_t y = (int64_t)tm->tm_year + 1900, m = tm->tm_mon + 1, d = tm->tm_mday;
	y -= m <= 2;
	const int64_t era = (y >= 0 ? y : y - 399) / 400;
	const int64_t yoe = y - era * 400;
	const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + doe - 719468;
}

void dates_time(const struct date_zone *z, const char *ts, char out[DATES_TIME_CAP])
{
	struct tm tm = zone_time(z, ts_seconds(ts));
	snprintf(out, DATES_TIME_CAP, "%02d:%02d", tm.tm_hour % 24, tm.tm_min % 60);
}

void dates_day(const struct date_zone *z, const char *ts, int64_t now, char out[DATES_DAY_CAP])
{
	struct tm tm = zone_time(z, ts_seconds(ts)), tn = zone_time(z, now);
	int64_t days = day_number(&tn) - day_number(&tm);
	if (days == 0) {
		snprintf(out, DATES_DAY_CAP, "Today");
		return;
	}
	if (days == 1) {
		snprintf(out, DATES_DAY_CAP, "Yesterday");
		return;
	}
	const char *wd = weekdays[((tm.tm_wday % 7) + 7) % 7];
	const char *mo = months[((tm.tm_mon % 12) + 12) % 12];
	if (tm.tm_year == tn.tm_year)
		snprintf(out, DATES_DAY_CAP, "%s %d %s", wd, tm.tm_mday, mo);
	else
		snprintf(out, DATES_DAY_CAP, "%s %d %s %d", wd, tm.tm_mday, mo, tm.tm_year + 1900);
}

void dates_short_day(const struct date_zone *z, const char *ts, int64_t now,
                     char out[DATES_DAY_CAP])
{
	struct tm tm = zone_time(z, ts_seconds(ts)), tn = zone_time(z, now);
	int64_t days = day_number(&tn) - day_number(&tm);
	const char *mo = months[((tm.tm_mon % 12) + 12) % 12];
	if (days == 0)
		out[0] = '\0';
	else if (days == 1)
		snprintf(out, DATES_DAY_CAP, "Yesterday");
	else if (tm.tm_year == tn.tm_year)
		snprintf(out, DATES_DAY_CAP, "%d %.3s", tm.tm_mday, mo);
	else
		snprintf(out, DATES_DAY_CAP, "%d %.3s %d", tm.tm_mday, mo, tm.tm_year + 1900);
}
