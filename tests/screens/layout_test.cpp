/* The layout builder, the text-height estimate and the region diff: pure
 * functions over fixed records. */
#include "screens/layout.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// The device canvas, 1236 wide and 1648 high; with a 96-pixel footer its top lands at 1648 − 96 =
// 1552, the value the row limits below are checked against.
const screen_metrics device = {1236, 1648};

/* These tests hold the original geometry: the smallest text size. */
class SmallestSize : public ::testing::Environment {
public:
	// A global environment runs SetUp once before every test, so the row heights asserted below
	// (44 for one line, 28 more for each extra line) hold only at this size.
	void SetUp() override { ui_size_set(UI_SIZE_SMALLEST_PX); }
};

::testing::Environment *const smallest_size =
	::testing::AddGlobalTestEnvironment(new SmallestSize);

// Builds a chrome_spec from three heights, with the home screen's title, an empty banner and the
// "home" footer id as defaults.
chrome_spec chrome(int32_t hh, int32_t bh, int32_t fh, const char *title = "Tidewick",
		   const char *banner = "", const char *footer = "home")
{
	// Zeroing first leaves any field not set below at zero rather than indeterminate.
	chrome_spec c = {};
	c.title = title;
	c.banner = banner;
	c.footer_id = footer;
	c.header_height = hh;
	c.banner_height = bh;
	c.footer_height = fh;
	return c;
}

// Makes n identical rows sharing one id and line count, with the third field at zero.
std::vector<row_spec> rows_of(int n, int32_t lines, const char *id = "C1")
{
	return std::vector<row_spec>((size_t)n, row_spec{id, lines, 0});
}

// EXPECT rather than ASSERT, so all four mismatched coordinates of a rectangle are reported, not
// just the first.
void expect_rect(const region &r, int32_t x, int32_t y, int32_t w, int32_t h)
{
	EXPECT_EQ(r.x, x);
	EXPECT_EQ(r.y, y);
	EXPECT_EQ(r.w, w);
	EXPECT_EQ(r.h, h);
}

} // namespace

// Each case carries exactly one fault, and every refused call must both return -1 and leave the
// output record byte for byte as it was.
TEST(LayoutBuild, RefusesInvalidInputAndLeavesTheOutputUntouched)
{
	const chrome_spec good = chrome(48, 40, 96);
	const chrome_spec negative_header = chrome(-1, 40, 96);
	const chrome_spec negative_banner = chrome(48, -1, 96);
	const chrome_spec negative_footer = chrome(48, 40, -1);
	// 1000 + 600 + 49 = 1649, one pixel taller than the 1648-pixel canvas.
	const chrome_spec too_tall = chrome(1000, 600, 49);
	const screen_metrics zero_w = {0, 1648}, zero_h = {1236, 0}, neg = {-3, 1648};
	const std::vector<row_spec> rows = rows_of(3, 1);
	struct row {
		const char *name;
		const screen_metrics *m;
		const chrome_spec *c;
		const row_spec *rows;
		int32_t n;
		bool has_out;
	};
	const row cases[] = {
		{"absent metrics", nullptr, &good, rows.data(), 3, true},
		{"absent chrome", &device, nullptr, rows.data(), 3, true},
		{"absent output", &device, &good, rows.data(), 3, false},
		{"zero width", &zero_w, &good, rows.data(), 3, true},
		{"zero height", &zero_h, &good, rows.data(), 3, true},
		{"negative width", &neg, &good, rows.data(), 3, true},
		{"negative header", &device, &negative_header, rows.data(), 3, true},
		{"negative banner", &device, &negative_banner, rows.data(), 3, true},
		{"negative footer", &device, &negative_footer, rows.data(), 3, true},
		{"negative row count", &device, &good, rows.data(), -1, true},
		{"absent rows", &device, &good, nullptr, 2, true},
		{"chrome taller than canvas", &device, &too_tall, rows.data(), 3, true},
	};
	for (const row &c : cases) {
		SCOPED_TRACE(c.name);
		screen_layout out;
		// A fixed byte pattern plus a copy of it makes any partial write by a refused call show up
		// in the memcmp below.
		memset(&out, 0xA5, sizeof out);
		screen_layout before;
		memcpy(&before, &out, sizeof out);
		// has_out false passes a null output pointer, which must be refused like the other faults.
		EXPECT_EQ(ui_layout_build(c.m, c.c, c.rows, c.n, c.has_out ? &out : nullptr), -1);
		EXPECT_EQ(memcmp(&out, &before, sizeof out), 0);
	}
}

// A null row array with a count of zero is accepted; the three regions are the header, the
// 40-pixel banner and the 96-pixel footer.
TEST(LayoutBuild, AbsentRowsAreFineWhenNoneAreAskedFor)
{
	const chrome_spec c = chrome(48, 40, 96);
	screen_layout out;
	ASSERT_EQ(ui_layout_build(&device, &c, nullptr, 0, &out), 0);
	EXPECT_EQ(out.count, 3);
	EXPECT_EQ(out.rows_placed, 0);
	EXPECT_EQ(out.rows_requested, 0);
}

// The footer region comes before the rows even though it sits lowest on screen. Rows start under
// header plus banner, at 48 + 40 = 88. A two-line row gets 44 + 28 = 72 pixels, so it ends at 132
// + 72 = 204.
TEST(LayoutBuild, ChromeComesFirstWithTheFooterBeforeTheRows)
{
	const chrome_spec c = chrome(48, 40, 96, "Tidewick", "loading…", "home");
	// A null row id comes out as an empty string, as the expectation for index 1 shows.
	const row_spec rows[] = {{"C1", 1, 0}, {nullptr, 2, 0}};
	screen_layout out;
	ASSERT_EQ(ui_layout_build(&device, &c, rows, 2, &out), 0);
	ASSERT_EQ(out.count, 5);
	const struct {
		int32_t kind, index;
		const char *id;
		int32_t x, y, w, h;
	} want[] = {
		{REGION_HEADER, -1, "Tidewick", 0, 0, 1236, 48},
		{REGION_BANNER, -1, "loading…", 0, 48, 1236, 40},
		{REGION_FOOTER, -1, "home", 0, 1552, 1236, 96},
		{REGION_ROW, 0, "C1", 0, 88, 1236, 44},
		{REGION_ROW, 1, "", 0, 132, 1236, 72},
	};
	for (int i = 0; i < 5; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(out.regions[i].kind, want[i].kind);
		EXPECT_EQ(out.regions[i].index, want[i].index);
		EXPECT_STREQ(out.regions[i].id, want[i].id);
		expect_rect(out.regions[i], want[i].x, want[i].y, want[i].w, want[i].h);
	}
	EXPECT_EQ(out.rows_placed, 2);
	EXPECT_EQ(out.rows_requested, 2);
}

// With all three heights at zero, a header region 0 pixels high is still made, no banner or footer
// is made, and the first row starts at y 0.
TEST(LayoutBuild, HeaderIsMadeEvenWhenZeroHighAndBannerAndFooterOnlyWhenAsked)
{
	const chrome_spec c = chrome(0, 0, 0);
	const row_spec rows[] = {{"a", 1, 0}};
	screen_layout out;
	ASSERT_EQ(ui_layout_build(&device, &c, rows, 1, &out), 0);
	ASSERT_EQ(out.count, 2);
	EXPECT_EQ(out.regions[0].kind, REGION_HEADER);
	expect_rect(out.regions[0], 0, 0, 1236, 0);
	EXPECT_EQ(out.regions[1].kind, REGION_ROW);
	expect_rect(out.regions[1], 0, 0, 1236, 44);
}

// 48 + 40 + 96 = 184 exactly fills the canvas: the build succeeds and places no rows, while
// rows_requested still reports all 3.
TEST(LayoutBuild, CanvasExactlyAsTallAsTheChromeHoldsNoRows)
{
	const chrome_spec c = chrome(48, 40, 96);
	const std::vector<row_spec> rows = rows_of(3, 1);
	screen_metrics exact = {1236, 184};
	screen_layout out;
	ASSERT_EQ(ui_layout_build(&exact, &c, rows.data(), 3, &out), 0);
	EXPECT_EQ(out.count, 3);
	EXPECT_EQ(out.rows_placed, 0);
	EXPECT_EQ(out.rows_requested, 3);
	// One pixel less than the chrome needs makes the whole build fail.
	exact.height = 183;
	EXPECT_EQ(ui_layout_build(&exact, &c, rows.data(), 3, &out), -1);
}

// The height is 44 + 28 × (lines − 1), with counts below 1 treated as 1. For 32 lines that is 44 +
// 28 × 31 = 912. A footer of 0 leaves no footer region, so the row is regions[2].
TEST(LayoutBuild, RowHeightFollowsTheLineCount)
{
	const screen_metrics tall = {1236, 20000};
	const chrome_spec c = chrome(48, 40, 0);
	const struct {
		int32_t lines, height;
	} cases[] = {{-3, 44}, {0, 44}, {1, 44}, {2, 72}, {3, 100}, {32, 912}, {40, 1136}};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.lines);
		const row_spec rows[] = {{"r", k.lines, 0}};
		screen_layout out;
		ASSERT_EQ(ui_layout_build(&tall, &c, rows, 1, &out), 0);
		ASSERT_EQ(out.rows_placed, 1);
		EXPECT_EQ(out.regions[2].h, k.height);
		EXPECT_EQ(out.regions[2].y, 88);
	}
}

// Between y 88 and the footer top at 1552 there are 1464 pixels. 33 rows of 44 take 1452, and the
// 12 left over are not enough for a 34th row, so it is left out. With the three chrome regions
// that makes 36 regions.
TEST(LayoutBuild, HomeChromeFitsThirtyThreeOneLineRows)
{
	const chrome_spec c = chrome(48, 40, 96);
	const std::vector<row_spec> rows = rows_of(60, 1);
	screen_layout out;
	ASSERT_EQ(ui_layout_build(&device, &c, rows.data(), 60, &out), 0);
	EXPECT_EQ(out.rows_placed, 33);
	EXPECT_EQ(out.rows_requested, 60);
	EXPECT_EQ(out.count, 36);
	const region &last = out.regions[out.count - 1];
	EXPECT_EQ(last.index, 32);
	EXPECT_EQ(last.y + last.h, 88 + 33 * 44);
	EXPECT_LE(last.y + last.h, 1552);
}

// Even on a 100000-pixel canvas, placement stops at 50 rows, so the last region, regions[52], is
// row 49.
TEST(LayoutBuild, NeverMoreThanFiftyRowsOrFiftyThreeRegions)
{
	const screen_metrics tall = {1236, 100000};
	const chrome_spec c = chrome(48, 40, 64);
	const std::vector<row_spec> rows = rows_of(60, 1);
	screen_layout out;
	ASSERT_EQ(ui_layout_build(&tall, &c, rows.data(), 60, &out), 0);
	EXPECT_EQ(out.rows_placed, 50);
	EXPECT_EQ(out.count, 53);
	EXPECT_EQ(out.regions[52].index, 49);
}

// The rows ask for 100 and 128 pixels. At 316 the rows fit exactly, so the second row keeps its
// full 128. The cases bracket the rule: 12 spare pixels drop the row, while 44 keep it, cut to 44.
TEST(LayoutBuild, LastRowIsCutToTheRemainingSpaceOrLeftOut)
{
	const chrome_spec c = chrome(48, 40, 0);
	/* 88 + 100 + rest: a 200-pixel canvas leaves 12 (omitted), a 232 one
	 * leaves 44 (cut), a 300 one leaves 112 of the 128 asked (cut). */
	const struct {
		int32_t height, rows_placed, last_h;
	} cases[] = {{200, 1, 100}, {232, 2, 44}, {300, 2, 112}, {316, 2, 128}};
	const row_spec rows[] = {{"a", 3, 0}, {"b", 4, 0}};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.height);
		const screen_metrics m = {640, k.height};
		screen_layout out;
		ASSERT_EQ(ui_layout_build(&m, &c, rows, 2, &out), 0);
		EXPECT_EQ(out.rows_placed, k.rows_placed);
		EXPECT_EQ(out.regions[out.count - 1].h, k.last_h);
		EXPECT_LE(out.regions[out.count - 1].y + out.regions[out.count - 1].h, k.height);
	}
}

// The header's id comes from the title and the banner's id from the banner text. Both are cut to
// at most 95 bytes; the 2-byte letters force a cut at 94, so no character is split.
TEST(LayoutBuild, LongIdsAreCutAtACharacterBoundary)
{
	std::string ascii(200, 'x');
	std::string wide;
	for (int i = 0; i < 60; i++)
		wide += "é"; /* 2 bytes each: byte 95 falls inside one */
	const chrome_spec c = chrome(48, 40, 0, ascii.c_str(), wide.c_str());
	screen_layout out;
	ASSERT_EQ(ui_layout_build(&device, &c, nullptr, 0, &out), 0);
	EXPECT_EQ(strlen(out.regions[0].id), 95u);
	EXPECT_EQ(std::string(out.regions[0].id), ascii.substr(0, 95));
	EXPECT_EQ(strlen(out.regions[1].id), 94u);
	EXPECT_EQ(std::string(out.regions[1].id), wide.substr(0, 94));
}

namespace {

// Builds the home layout with one-line rows. It uses EXPECT rather than ASSERT because gtest's
// ASSERT macros can only be used in functions returning void.
screen_layout home_layout(const char *banner, int rows)
{
	const chrome_spec c = chrome(48, 40, 96, "Tidewick", banner);
	const std::vector<row_spec> r = rows_of(rows, 1);
	screen_layout out;
	EXPECT_EQ(ui_layout_build(&device, &c, r.data(), rows, &out), 0);
	return out;
}

} // namespace

// Equal layouts give 0, and the output rectangle must keep the values it held before the call.
TEST(RegionDiff, IdenticalLayoutsDoNotChangeTheOutput)
{
	const screen_layout a = home_layout("", 5), b = home_layout("", 5);
	ui_rect out = {1, 2, 3, 4};
	EXPECT_EQ(ui_region_diff(&a, &b, &out), 0);
	EXPECT_EQ(out.x, 1);
	EXPECT_EQ(out.y, 2);
	EXPECT_EQ(out.w, 3);
	EXPECT_EQ(out.h, 4);
}

// A null old layout, new layout or output each give -1.
TEST(RegionDiff, AbsentArgumentsAreRefused)
{
	const screen_layout a = home_layout("", 1);
	ui_rect out;
	EXPECT_EQ(ui_region_diff(nullptr, &a, &out), -1);
	EXPECT_EQ(ui_region_diff(&a, nullptr, &out), -1);
	EXPECT_EQ(ui_region_diff(&a, &a, nullptr), -1);
}

// In a five-row home layout, regions 0 to 2 are the header, banner and footer, and regions 3 to 7
// are rows 0 to 4 starting at y 88. Each case must report 1 and the bounding box of every region
// that differs, old and new places both counting.
TEST(RegionDiff, ReportsTheBoundingBoxOfWhatDiffers)
{
	const screen_layout base = home_layout("", 5);
	struct row {
		const char *name;
		screen_layout next;
		ui_rect want;
	};
	std::vector<row> cases;
	cases.push_back({"banner id", home_layout("sending…", 5), {0, 48, 1236, 40}});
	cases.push_back({"one more row", home_layout("", 6), {0, 88 + 5 * 44, 1236, 44}});
	cases.push_back({"one row fewer", home_layout("", 4), {0, 88 + 4 * 44, 1236, 44}});
	screen_layout renamed = base;
	text_copy(renamed.regions[4].id, sizeof renamed.regions[4].id, "C9"); /* row 1 */
	cases.push_back({"row id", renamed, {0, 132, 1236, 44}});
	screen_layout two = base;
	text_copy(two.regions[0].id, sizeof two.regions[0].id, "Other");
	two.regions[7].index = 9; /* row 4 */
	// The header (0..48) and row 4 (264..308) are joined into one box from 0 to 88 + 5 × 44 = 308,
	// covering the unchanged banner and rows between them.
	cases.push_back({"header and last row", two, {0, 0, 1236, 88 + 5 * 44}});
	screen_layout moved = base;
	moved.regions[3].h = 50; /* row 0 grows: old and new rectangles count */
	cases.push_back({"row height", moved, {0, 88, 1236, 50}});
	screen_layout narrow = base;
	// The new narrow place lies inside the old full-width one, so the bounding box is the old
	// strip.
	narrow.regions[3].x = 100;
	narrow.regions[3].w = 20;
	cases.push_back({"row moved right", narrow, {0, 88, 1236, 44}});
	screen_layout kind = base;
	// Changing only the footer's kind counts as a difference, and the footer's own rectangle is
	// reported.
	kind.regions[2].kind = REGION_ROW;
	cases.push_back({"kind", kind, {0, 1552, 1236, 96}});
	for (const row &c : cases) {
		SCOPED_TRACE(c.name);
		// Prefilling with -1 makes a call that reports 1 without writing the output fail the
		// comparison.
		ui_rect out = {-1, -1, -1, -1};
		ASSERT_EQ(ui_region_diff(&base, &c.next, &out), 1);
		EXPECT_EQ(out.x, c.want.x);
		EXPECT_EQ(out.y, c.want.y);
		EXPECT_EQ(out.w, c.want.w);
		EXPECT_EQ(out.h, c.want.h);
	}
}

// The new row is inserted at the front, so matched by position every old row's id differs, and a
// fourth row appears. The box therefore runs from 88 over 4 × 44.
TEST(RegionDiff, RowsAreMatchedByPositionNotById)
{
	const chrome_spec c = chrome(48, 40, 64, "general", "", "pager:1:0");
	const row_spec before[] = {{"1.1", 1, 0}, {"1.2", 1, 0}, {"1.3", 1, 0}};
	const row_spec after[] = {{"1.0", 1, 0}, {"1.1", 1, 0}, {"1.2", 1, 0}, {"1.3", 1, 0}};
	screen_layout a, b;
	ASSERT_EQ(ui_layout_build(&device, &c, before, 3, &a), 0);
	ASSERT_EQ(ui_layout_build(&device, &c, after, 4, &b), 0);
	ui_rect out;
	ASSERT_EQ(ui_region_diff(&a, &b, &out), 1);
	EXPECT_EQ(out.y, 88);
	EXPECT_EQ(out.h, 4 * 44);
}

// The titles differ only at byte 110, past the 95 bytes an id keeps, so the stored ids are equal
// and no change is reported.
TEST(RegionDiff, IdsDifferingOnlyBeyondTheCapacityCompareEqual)
{
	std::string a(120, 'q'), b(120, 'q');
	b[110] = 'r';
	const chrome_spec ca = chrome(48, 40, 0, a.c_str()), cb = chrome(48, 40, 0, b.c_str());
	screen_layout la, lb;
	ASSERT_EQ(ui_layout_build(&device, &ca, nullptr, 0, &la), 0);
	ASSERT_EQ(ui_layout_build(&device, &cb, nullptr, 0, &lb), 0);
	ui_rect out;
	EXPECT_EQ(ui_region_diff(&la, &lb, &out), 0);
}

/* The places a background repaint refreshes: only the regions that
 * changed, strips that touch joined, never the rows between two changes. */
TEST(RegionChanges, EachChangedPlaceTopToBottomTouchingOnesJoined)
{
	const screen_layout base = home_layout("", 5); /* rows from y 88, 44 high */
	// Copies the base layout and renames the listed rows; row r is regions[3 + r].
	auto renamed = [&](std::initializer_list<int> rows) {
		screen_layout l = base;
		for (int r : rows)
			text_copy(l.regions[3 + r].id, sizeof l.regions[3 + r].id, "C9");
		return l;
	};
	struct row {
		const char *name;
		screen_layout next;
		std::vector<ui_rect> want;
	};
	std::vector<row> cases;
	cases.push_back({"nothing", base, {}});
	cases.push_back({"one row", renamed({2}), {{0, 176, 1236, 44}}});
	// Rows 0 and 4 are reported as two places; rows 1 to 3 between them are not refreshed.
	cases.push_back({"two rows apart", renamed({0, 4}), {{0, 88, 1236, 44}, {0, 264, 1236, 44}}});
	// Row 1 ends at 176, exactly where row 2 begins, so the two are joined into one strip from
	// 132, 88 pixels high.
	cases.push_back({"two rows touching", renamed({1, 2}), {{0, 132, 1236, 88}}});
	// The banner (48..88) and row 0 (88..132) touch, so they join into one place from 48, 84
	// pixels high.
	cases.push_back({"banner and first row", [&] {
		                 screen_layout l = home_layout("sending…", 5);
		                 text_copy(l.regions[3].id, sizeof l.regions[3].id, "C9");
		                 return l;
	                 }(),
	                 {{0, 48, 1236, 84}}});
	cases.push_back({"one more row", home_layout("", 6), {{0, 88 + 5 * 44, 1236, 44}}});
	screen_layout grown = base;
	grown.regions[3].h = 50; /* row 0 grows: its old and new place */
	cases.push_back({"row height", grown, {{0, 88, 1236, 50}}});
	screen_layout narrow = base;
	narrow.regions[5].x = 100;
	narrow.regions[5].w = 20; /* not joined with the full strip it lies in */
	// Row 2 is reported twice: once as its old full-width place and once as the narrow new one
	// inside it.
	cases.push_back({"row narrowed", narrow, {{0, 176, 1236, 44}, {100, 176, 20, 44}}});
	for (const row &c : cases) {
		SCOPED_TRACE(c.name);
		ui_rect out[UI_MAX_REGIONS];
		const int n = ui_region_changes(&base, &c.next, out, UI_MAX_REGIONS);
		ASSERT_EQ(n, (int)c.want.size());
		for (int i = 0; i < n; i++) {
			EXPECT_EQ(out[i].x, c.want[(size_t)i].x) << i;
			EXPECT_EQ(out[i].y, c.want[(size_t)i].y) << i;
			EXPECT_EQ(out[i].w, c.want[(size_t)i].w) << i;
			EXPECT_EQ(out[i].h, c.want[(size_t)i].h) << i;
		}
	}
}

// Rows 0, 2 and 4 change but only two places fit. The second place runs from row 2 at 176 to the
// end of row 4 at 308, taking in the unchanged row 3. A capacity of 0 is refused.
TEST(RegionChanges, PastTheCapacityTheLastPlaceCoversTheRestAndBadArgumentsAreRefused)
{
	const screen_layout base = home_layout("", 5);
	screen_layout l = base;
	for (int r : {0, 2, 4})
		text_copy(l.regions[3 + r].id, sizeof l.regions[3 + r].id, "C9");
	ui_rect out[2];
	ASSERT_EQ(ui_region_changes(&base, &l, out, 2), 2);
	EXPECT_EQ(out[0].y, 88);
	EXPECT_EQ(out[0].h, 44);
	EXPECT_EQ(out[1].y, 176);
	EXPECT_EQ(out[1].h, 88 + 44); /* rows 2 to 4 */
	EXPECT_EQ(ui_region_changes(nullptr, &l, out, 2), -1);
	EXPECT_EQ(ui_region_changes(&base, nullptr, out, 2), -1);
	EXPECT_EQ(ui_region_changes(&base, &l, nullptr, 2), -1);
	EXPECT_EQ(ui_region_changes(&base, &l, out, 0), -1);
}
