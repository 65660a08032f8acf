/* The refresh policy: which requests become partial or full refreshes,
 * and what the backend hook is told. */
#include "screens/refresh.h"

#include "screens/refresh_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One backend hook invocation: the full flag, whether a rectangle came with it, and that rectangle
// if so.
struct call {
	int32_t full;
	bool has_rect;
	ui_rect rect;
};

// The hook is a plain function pointer, so the log is a global; the user pointer passed with the
// hook is its address, and record checks it.
std::vector<call> calls;

// Copies the rectangle into the log so later checks do not depend on the caller's storage. A null
// rectangle is logged as has_rect false with a zeroed rect.
void record(void *user, int32_t full, const struct ui_rect *rect)
{
	EXPECT_EQ(user, &calls);
	calls.push_back({full, rect != nullptr, rect ? *rect : ui_rect{}});
}

// The refresh state is global and survives between tests, so every test starts with a fresh log,
// the recording hook, the default period and a zeroed count.
class RefreshPolicy : public ::testing::Test {
protected:
	void SetUp() override
	{
		calls.clear();
		refresh_set_backend(record, &calls);
		// The period is set before the reset, so each test starts counting from zero under the
		// default.
		refresh_full_every(REFRESH_FULL_EVERY_DEFAULT);
		refresh_reset();
	}
	void TearDown() override
	{
		// Removing the hook keeps refreshes made after the test from landing in the log.
		refresh_set_backend(nullptr, nullptr);
	}
};

const ui_rect strip = {0, 48, 1236, 40};

} // namespace

// With the default period, requests 8 and 16 become full refreshes with no rectangle. Between them
// the count reads i % 8, and after each full refresh it is back at 0.
TEST_F(RefreshPolicy, EveryEighthPartialRequestBecomesAFullOneByDefault)
{
	for (int i = 1; i <= 16; i++) {
		SCOPED_TRACE(i);
		refresh_partial(&strip);
		ASSERT_EQ(calls.size(), (size_t)i);
		const bool full = i % 8 == 0;
		EXPECT_EQ(calls.back().full, full ? 1 : 0);
		EXPECT_EQ(calls.back().has_rect, !full);
		EXPECT_EQ(refresh_paints_since_full(), full ? 0 : i % 8);
	}
	EXPECT_EQ(calls[0].rect.x, 0);
	EXPECT_EQ(calls[0].rect.y, 48);
	EXPECT_EQ(calls[0].rect.w, 1236);
	EXPECT_EQ(calls[0].rect.h, 40);
}

// Settings of 0 and -5 fall back to a period of 8, while 3 is used as given. The final 0 shows the
// fallback still applies after a valid setting.
TEST_F(RefreshPolicy, PeriodSettingsBelowOneFallBackToEight)
{
	const int32_t settings[] = {0, -5, 3, 0};
	const int expected_period[] = {8, 8, 3, 8};
	for (size_t k = 0; k < sizeof settings / sizeof settings[0]; k++) {
		SCOPED_TRACE(settings[k]);
		refresh_full_every(settings[k]);
		refresh_reset();
		calls.clear();
		for (int i = 0; i < expected_period[k]; i++)
			refresh_partial(&strip);
		ASSERT_EQ(calls.size(), (size_t)expected_period[k]);
		for (int i = 0; i + 1 < expected_period[k]; i++)
			EXPECT_EQ(calls[i].full, 0) << i;
		EXPECT_EQ(calls.back().full, 1);
		EXPECT_FALSE(calls.back().has_rect);
	}
}

// With a period of 1 every partial request goes out as full and the count stays at 0.
TEST_F(RefreshPolicy, PeriodOfOneTurnsEveryPartialRequestIntoAFullOne)
{
	refresh_full_every(1);
	for (int i = 0; i < 3; i++)
		refresh_partial(&strip);
	ASSERT_EQ(calls.size(), 3u);
	for (const call &c : calls) {
		EXPECT_EQ(c.full, 1);
		EXPECT_FALSE(c.has_rect);
	}
	EXPECT_EQ(refresh_paints_since_full(), 0);
}

// A null rectangle, or one with zero or negative width or height, reaches no hook and adds nothing
// to the count.
TEST_F(RefreshPolicy, EmptyOrAbsentRectanglesAreNotCounted)
{
	const ui_rect empties[] = {{0, 0, 0, 10}, {0, 0, 10, 0}, {5, 5, -1, 10}, {5, 5, 10, -3}};
	refresh_partial(nullptr);
	for (const ui_rect &r : empties)
		refresh_partial(&r);
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(refresh_paints_since_full(), 0);
}

// Without a hook the count still climbs and wraps to 0 on the eighth request.
TEST_F(RefreshPolicy, CounterRunsWithoutAHook)
{
	refresh_set_backend(nullptr, nullptr);
	for (int i = 1; i <= 7; i++) {
		refresh_partial(&strip);
		EXPECT_EQ(refresh_paints_since_full(), i);
	}
	refresh_partial(&strip);
	EXPECT_EQ(refresh_paints_since_full(), 0);
	EXPECT_TRUE(calls.empty());
}

// Five partial requests and then a full one send six hook calls and zero the count. The next full
// refresh then comes only on the eighth partial request after it.
TEST_F(RefreshPolicy, FullRequestRestartsTheCount)
{
	for (int i = 0; i < 5; i++)
		refresh_partial(&strip);
	refresh_full();
	ASSERT_EQ(calls.size(), 6u);
	EXPECT_EQ(calls.back().full, 1);
	EXPECT_EQ(refresh_paints_since_full(), 0);
	calls.clear();
	for (int i = 0; i < 8; i++)
		refresh_partial(&strip);
	ASSERT_EQ(calls.size(), 8u);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(calls[i].full, 0) << i;
	EXPECT_EQ(calls[7].full, 1);
}

// Neither swapping the hook out and back nor refresh_init clears the count.
TEST_F(RefreshPolicy, SwappingTheHookKeepsTheCount)
{
	for (int i = 0; i < 3; i++)
		refresh_partial(&strip);
	refresh_set_backend(nullptr, nullptr);
	EXPECT_EQ(refresh_paints_since_full(), 3);
	refresh_set_backend(record, &calls);
	EXPECT_EQ(refresh_paints_since_full(), 3);
	refresh_init();
	EXPECT_EQ(refresh_paints_since_full(), 3);
}

/* A script of requests, one letter each: 's' a screen change, 'm' a repaint
 * inside the screen (banner, keystroke, keyboard panel), 'f' an explicit
 * full refresh. The expectation names what the hook is told for each:
 * 'p' partial with the rectangle, 'F' full. */
TEST_F(RefreshPolicy, OnlyScreenChangesCountTowardsTheFullRefresh)
{
	const struct {
		const char *name;
		int32_t every;
		std::string script, told;
		int32_t counted_after;
	} cases[] = {
	    {"typing between screens does not flash", 8, "sssssssmmmmmmmmmmmmmmmmmmmms",
	     "pppppppppppppppppppppppppppF", 0},
	    {"banner texts around each screen", 8, "msmmsmmsmmsmmsmmsmmsmmsm",
	     "ppppppppppppppppppppppFp", 0},
	    {"a long session of keystrokes alone", 8, std::string(200, 'm'), std::string(200, 'p'),
	     0},
	    {"every screen change full, keystrokes still partial", 1, "msmms", "pFppF", 0},
	    {"a full refresh restarts the count", 3, "ssfsmsms", "ppFppppF", 0},
	    {"counting resumes after repaints", 4, "ssmmms", "pppppp", 3},
	};
	// Worked case "ssfsmsms" with a period of 3. The two 's' requests count to 2, and 'f' goes out
	// full and resets the count. Two more 's' requests count to 2 again, with an uncounted 'm'
	// partial between them. The last 's' reaches 3 and becomes full, matching "ppFppppF".
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		refresh_full_every(c.every);
		refresh_reset();
		calls.clear();
		const std::string &script = c.script, &told = c.told;
		// Every request must make exactly one hook call, so the script and the expected calls must
		// have the same length.
		ASSERT_EQ(script.size(), told.size());
		for (char op : script) {
			if (op == 's')
				refresh_partial(&strip);
			else if (op == 'm')
				refresh_minor(&strip);
			else
				refresh_full();
		}
		ASSERT_EQ(calls.size(), told.size());
		for (size_t i = 0; i < told.size(); i++) {
			SCOPED_TRACE(i);
			EXPECT_EQ(calls[i].full, told[i] == 'F' ? 1 : 0);
			EXPECT_EQ(calls[i].has_rect, told[i] == 'p');
		}
		EXPECT_EQ(refresh_paints_since_full(), c.counted_after);
	}
}

// Requests made within a screen skip null and empty rectangles too. A valid one is passed on as
// partial but still leaves the count at 0.
TEST_F(RefreshPolicy, EmptyRepaintsInsideAScreenAreIgnored)
{
	const ui_rect empties[] = {{0, 0, 0, 10}, {0, 0, 10, 0}, {5, 5, -1, 10}};
	refresh_minor(nullptr);
	for (const ui_rect &r : empties)
		refresh_minor(&r);
	EXPECT_TRUE(calls.empty());
	refresh_minor(&strip);
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_TRUE(calls[0].has_rect);
	EXPECT_EQ(calls[0].rect.y, 48);
	EXPECT_EQ(refresh_paints_since_full(), 0);
}

namespace {

// The same home chrome and device size as in the layout tests, with one-line rows whose third
// field is 44.
screen_layout rows_layout(std::initializer_list<const char *> ids)
{
	chrome_spec c = {};
	c.title = "Tidewick";
	c.banner = "";
	c.footer_id = "home";
	c.header_height = 48;
	c.banner_height = 40;
	c.footer_height = 96;
	std::vector<row_spec> rows;
	for (const char *id : ids)
		rows.push_back({id, 1, 44});
	screen_layout out;
	const screen_metrics m = {1236, 1648};
	EXPECT_EQ(ui_layout_build(&m, &c, rows.data(), (int32_t)rows.size(), &out), 0);
	return out;
}

} // namespace

/* A commit from the user is one counted screen change of the bounding box;
 * a background one refreshes each changed place, uncounted, and never
 * becomes a full refresh however many there are. */
TEST_F(RefreshPolicy, BackgroundCommitsRefreshOnlyTheChangedPlacesAndAreNeverCounted)
{
	// In the two changed layouts, rows 0 and 3 get new ids. A user commit sends one partial
	// refresh spanning 88 to 88 + 4 × 44 and counts 1. A background commit sends each row
	// separately and counts nothing.
	const screen_layout before = rows_layout({"C1", "C2", "C3", "C4"});
	const screen_layout two = rows_layout({"C1 unread 1", "C2", "C3", "C4 unread 2"});
	struct row {
		const char *name;
		int background;
		const screen_layout *next;
		std::vector<ui_rect> want;
		int32_t counted; /* screen changes counted after the commit */
	};
	const row cases[] = {
	    {"user, nothing changed", 0, &before, {}, 0},
	    {"user, two rows", 0, &two, {{0, 88, 1236, 4 * 44}}, 1},
	    {"background, nothing changed", 1, &before, {}, 0},
	    {"background, two rows", 1, &two, {{0, 88, 1236, 44}, {0, 88 + 3 * 44, 1236, 44}}, 0},
	};
	for (const row &c : cases) {
		SCOPED_TRACE(c.name);
		calls.clear();
		refresh_reset();
		refresh_background(c.background);
		refresh_commit(&before, c.next);
		// Switching background off after each commit makes the next case, and the user commit at
		// the end, start in user mode.
		refresh_background(0);
		ASSERT_EQ(calls.size(), c.want.size());
		for (size_t i = 0; i < calls.size(); i++) {
			EXPECT_EQ(calls[i].full, 0);
			EXPECT_EQ(calls[i].rect.y, c.want[i].y);
			EXPECT_EQ(calls[i].rect.h, c.want[i].h);
			EXPECT_EQ(calls[i].rect.w, c.want[i].w);
		}
		EXPECT_EQ(refresh_paints_since_full(), c.counted);
	}
	/* Many background changes in a row: never a full refresh. */
	calls.clear();
	refresh_reset();
	refresh_background(1);
	// 24 background commits, three default periods' worth, alternate between the two layouts so
	// each one changes two rows; none may turn into a full refresh.
	for (int i = 0; i < 3 * REFRESH_FULL_EVERY_DEFAULT; i++)
		refresh_commit(i % 2 ? &two : &before, i % 2 ? &before : &two);
	refresh_background(0);
	ASSERT_FALSE(calls.empty());
	for (const call &c : calls)
		EXPECT_EQ(c.full, 0);
	/* The user's next change is counted as before. */
	refresh_commit(&before, &two);
	EXPECT_EQ(refresh_paints_since_full(), 1);
}
