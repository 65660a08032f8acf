/* The refresh schedule: a table of histories (passes that ended well or
 * failed, the service's waits, the screen saver) and when the next pass
 * is due after each. */
#include "flows/schedule.h"

#include "core/config_store.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// The kinds of history step: a pass that ended well or failed, and the screen saver starting or
// ending.
enum kind { OK, FAIL, SLEEP, WAKE };

struct step {
	kind what;
	int64_t at;          /* clock seconds (OK, FAIL) */
	int32_t retry_after; /* FAIL: the service's wait */
};

struct row {
	const char *name;
	int32_t setting; /* refresh_every as configured */
	std::vector<step> history;
	int64_t now;
	int64_t due; /* SCHEDULE_NEVER: none */
};

// Worked numbers: a failure doubles the interval per failure in a row, so three failures at 60
// give 480. Seven failures would give 7680, but that is capped at 900. An interval already above
// 900 never grows. The service's wait wins only when it is longer (600 beats 120, 5 loses to 120).
// An overdue pass is due at now, never in the past.
TEST(Schedule, TheNextPassIsDueAsTheHistorySays)
{
	// A fixed clock base, so every due time is an exact offset.
	const int64_t T = 1700000000;
	const row rows[] = {
	    {"at start-up a pass is due at once", CONFIG_ABSENT, {}, T, T},
	    {"absent setting: every 60 s after a pass", CONFIG_ABSENT, {{OK, T, 0}}, T + 5, T + 60},
	    {"the setting's own interval", 300, {{OK, T, 0}}, T + 5, T + 300},
	    {"overdue: at once, not in the past", 60, {{OK, T, 0}}, T + 500, T + 500},
	    {"0 means never", 0, {}, T, SCHEDULE_NEVER},
	    {"0 means never, even on waking",
	     0,
	     {{OK, T, 0}, {SLEEP, 0, 0}, {WAKE, 0, 0}},
	     T + 1,
	     SCHEDULE_NEVER},
	    {"one failure doubles the wait", 60, {{FAIL, T, 0}}, T, T + 120},
	    {"three failures: eight times",
	     60,
	     {{FAIL, T - 300, 0}, {FAIL, T - 100, 0}, {FAIL, T, 0}},
	     T,
	     T + 480},
	    {"many failures: at most 15 minutes",
	     60,
	     {{FAIL, T - 9, 0},
	      {FAIL, T - 8, 0},
	      {FAIL, T - 7, 0},
	      {FAIL, T - 6, 0},
	      {FAIL, T - 5, 0},
	      {FAIL, T - 4, 0},
	      {FAIL, T, 0}},
	     T,
	     T + 900},
	    {"a long interval is never shortened by a failure", 3600, {{FAIL, T, 0}}, T, T + 3600},
	    {"an interval past the cap backs off no further",
	     1000,
	     {{FAIL, T - 5, 0}, {FAIL, T, 0}},
	     T,
	     T + 1000},
	    {"a success ends the back-off",
	     60,
	     {{FAIL, T - 200, 0}, {FAIL, T - 100, 0}, {OK, T, 0}},
	     T,
	     T + 60},
	    {"the service's wait past the back-off holds", 60, {{FAIL, T, 600}}, T, T + 600},
	    {"a short service wait gives way to the back-off", 60, {{FAIL, T, 5}}, T, T + 120},
	    {"the screen saver stops the passes",
	     60,
	     {{OK, T, 0}, {SLEEP, 0, 0}},
	     T + 3600,
	     SCHEDULE_NEVER},
	    {"the screen saver ending: a pass at once",
	     60,
	     {{OK, T, 0}, {SLEEP, 0, 0}, {WAKE, 0, 0}},
	     T + 10,
	     T + 10},
	    {"waking still honours the service's wait",
	     60,
	     {{FAIL, T, 300}, {SLEEP, 0, 0}, {WAKE, 0, 0}},
	     T + 10,
	     T + 300},
	    {"after the wake-up pass the interval again",
	     60,
	     {{OK, T, 0}, {SLEEP, 0, 0}, {WAKE, 0, 0}, {OK, T + 100, 0}},
	     T + 100,
	     T + 160},
	    {"asleep from the start", CONFIG_ABSENT, {{SLEEP, 0, 0}}, T, SCHEDULE_NEVER},
	};
	// Each row replays its history on a fresh schedule, then asks once for the next due time.
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		schedule s;
		schedule_init(&s);
		for (const step &st : r.history) {
			switch (st.what) {
			case OK:
				// schedule_ended takes the clock time, whether the pass went well, and the
				// service's wait.
				schedule_ended(&s, st.at, 1, 0);
				break;
			case FAIL:
				schedule_ended(&s, st.at, 0, st.retry_after);
				break;
			case SLEEP:
				schedule_sleep(&s);
				break;
			case WAKE:
				schedule_wake(&s);
				break;
			}
		}
		// The configured setting goes through schedule_every before schedule_next, as a caller
		// would pass it.
		EXPECT_EQ(schedule_next(&s, schedule_every(r.setting), r.now), r.due);
	}
}

TEST(Schedule, TheSettingGivesTheInterval)
{
	// An absent or negative setting gives the default interval. 0 stays 0, meaning no passes, and
	// positive values pass through unchanged.
	EXPECT_EQ(schedule_every(CONFIG_ABSENT), SCHEDULE_DEFAULT_EVERY);
	EXPECT_EQ(schedule_every(-7), SCHEDULE_DEFAULT_EVERY);
	EXPECT_EQ(schedule_every(0), 0);
	EXPECT_EQ(schedule_every(1), 1);
	EXPECT_EQ(schedule_every(86400), 86400);
	// A null schedule is never due.
	EXPECT_EQ(schedule_next(nullptr, 60, 5), SCHEDULE_NEVER);
}

} // namespace
