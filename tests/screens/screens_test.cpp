/* Every screen in a real device-sized GTK window on a private Xvfb: the
 * widgets each screen makes, read back from GTK (texts, rectangles, tap
 * records, sensitivity), and the refresh requests its commit makes. */
#include "ui_fixture.h"
#include "render/render_mrkdwn.h"

#include <string.h>

using namespace uitest;

namespace
{

struct expect_tap {
	int32_t kind;
	const char *id;
	const char *ts;
};

void check_record(GtkWidget *w, const expect_tap &want)
{
	const tap_record *r = tap_record_of(w);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->kind, want.kind);
	EXPECT_STREQ(r->id, want.id);
	EXPECT_STREQ(r->ts, want.ts);
}

void check_rect(GtkWidget *w, const ui_rect &want)
{
	ASSERT_NE(w, nullptr);
	ui_rect got = rect_of(w);
	EXPECT_TRUE(same_rect(got, want)) << "got " << show(got) << " want " << show(want);
}

/* Event boxes 2 pixels high painted as separators. */
std::vector<ui_rect> separators()
{
	std::vector<ui_rect> out;
	for (GtkWidget *w : canvas_widgets())
		if (GTK_IS_EVENT_BOX(w) && !tap_record_of(w) && rect_of(w).h == 2)
			out.push_back(rect_of(w));
	return out;
}

int font_size_of(GtkWidget *w)
{
	const PangoFontDescription *f = gtk_widget_get_style(w)->font_desc;
	EXPECT_TRUE(pango_font_description_get_size_is_absolute(f));
	EXPECT_STREQ(pango_font_description_get_family(f), "sans");
	return pango_font_description_get_size(f);
}

const ui_message_item messages[] = {
    {"1700000000.000100", "ann", "10:00", "hello <b>world</b>", nullptr, nullptr, nullptr},
    {"1700000000.000200", "bob & co", "10:01",
     "a long message that wraps over several lines of the row, repeated: a long message that "
     "wraps over several lines of the row, repeated: a long message that wraps over several "
     "lines of the row, repeated: the end",
     nullptr, nullptr, nullptr},
    {"1700000000.000300", "cy", "10:02", "<i>unclosed", nullptr, nullptr, nullptr},
};

const ui_rect banner_rect = {0, 48, 1236, 40};

} // namespace

class Screens : public UiTest
{
};

TEST_F(Screens, WindowIsTheDeviceCanvasTitledTidewick)
{
	GtkWidget *win = ui_window();
	ASSERT_NE(win, nullptr);
	EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(win)), "Tidewick");
	EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(win)));
	GtkAllocation a;
	gtk_widget_get_allocation(win, &a);
	EXPECT_EQ(a.width, 1236);
	EXPECT_EQ(a.height, 1648);
	ASSERT_NE(ui_metrics(), nullptr);
	EXPECT_EQ(ui_metrics()->width, 1236);
	EXPECT_EQ(ui_current_screen(), SCREEN_NONE);
	EXPECT_EQ(ui_committed_layout(), nullptr);
}

TEST_F(Screens, InitRefusesAbsentOrNonPositiveMetrics)
{
	const screen_metrics bad[] = {{0, 1648}, {1236, 0}, {-1, -1}};
	EXPECT_EQ(ui_init(nullptr, nullptr, nullptr, nullptr), -1);
	for (const screen_metrics &m : bad)
		EXPECT_EQ(ui_init(nullptr, nullptr, &m, nullptr), -1);
	/* The window opened by the fixture is untouched. */
	EXPECT_NE(ui_canvas(), nullptr);
}

TEST_F(Screens, HomeShowsChannelRowsSeparatorsAndBothEntries)
{
	const ui_channel_item items[] = {
	    {"C1", "general", 0, 0, nullptr, nullptr},
	    {"D1", "ann", 2, 1, nullptr, nullptr},
	    {"C2", "a&b <x>", 0, 0, nullptr, nullptr},
	};
	std::vector<refresh_call> r = shown([&] { ui_show_home(items, 3); });
	EXPECT_EQ(ui_current_screen(), SCREEN_HOME);
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].full, 1);

	/* The title keeps clear of "quit", "refresh", "edit list", "A−" and
	 * "A+". */
	const ui_rect title_rect = {0, 0, 1236 - 104 - 104 - 192 - 24 - 144, 48};
	GtkWidget *header = label_with_text("Tidewick");
	check_rect(header, title_rect);
	GtkWidget *header_area = tap_area_of(header);
	check_rect(header_area, title_rect);
	check_record(header_area, {TAP_BARE, "", ""});

	const struct {
		const char *text, *markup, *id;
		int32_t y;
	} rows[] = {
	    {"general#", "general#", "C1", 88},
	    {"ann@ ● 2", "<b>ann@</b> ● 2", "D1", 132},
	    {"a&b <x>#", "a&amp;b &lt;x&gt;#", "C2", 176},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.text);
		GtkWidget *l = label_with_text(row.text);
		ASSERT_NE(l, nullptr);
		EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(l)), row.markup);
		EXPECT_FALSE(gtk_label_get_line_wrap(GTK_LABEL(l)));
		EXPECT_EQ(font_size_of(l), 20 * PANGO_SCALE);
		GtkWidget *area = tap_area_of(l);
		check_rect(area, {0, row.y, 1236, 44});
		check_record(area, {TAP_OPEN_CHANNEL, row.id, ""});
	}
	std::vector<ui_rect> seps = separators();
	ASSERT_EQ(seps.size(), 2u);
	EXPECT_TRUE(same_rect(seps[0], {0, 130, 1236, 2}));
	EXPECT_TRUE(same_rect(seps[1], {0, 174, 1236, 2}));

	/* Each entry with the button that submits it: a tap has no Enter. */
	std::vector<GtkWidget *> entries = fields();
	ASSERT_EQ(entries.size(), 2u);
	check_rect(entries[0], {0, 1552, 1116, 40});
	check_record(entries[0], {TAP_SEARCH, "", ""});
	check_rect(entries[1], {0, 1600, 1116, 40});
	check_record(entries[1], {TAP_NEW_DM, "", ""});
	EXPECT_EQ(tap_record_of(entries[0])->entry, entries[0]);
	EXPECT_STREQ(field_text(entries[0]), "");
	GtkWidget *search = button_with_label("search"), *dm = button_with_label("new DM");
	check_rect(search, {1124, 1556, 104, 40});
	check_record(search, {TAP_SEARCH, "", ""});
	EXPECT_EQ(tap_record_of(search)->entry, entries[0]);
	check_rect(dm, {1124, 1604, 104, 40});
	check_record(dm, {TAP_NEW_DM, "", ""});
	EXPECT_EQ(tap_record_of(dm)->entry, entries[1]);

	check_rect(ui_banner_label(), banner_rect);
	/* "edit list", the way to the picker, then "A−" and "A+" over the
	 * header's right end, "A−" off at the smallest text size. */
	GtkWidget *edit = button_with_label("edit list");
	ASSERT_NE(edit, nullptr);
	check_rect(edit, {892, 2, 192, 44});
	check_record(edit, {TAP_CHOOSE, "", ""});
	GtkWidget *smaller = button_with_label("A−"), *larger = button_with_label("A+");
	check_rect(smaller, {1092, 2, 64, 44});
	check_record(smaller, {TAP_TEXT_SMALLER, "", ""});
	EXPECT_FALSE(gtk_widget_get_sensitive(smaller));
	check_rect(larger, {1164, 2, 64, 44});
	check_record(larger, {TAP_TEXT_LARGER, "", ""});
	EXPECT_TRUE(gtk_widget_get_sensitive(larger));
	/* "refresh" left of "edit list": the home list and a pass (the
	 * title tap does nothing on home). */
	GtkWidget *refresh = button_with_label("refresh");
	ASSERT_NE(refresh, nullptr);
	check_rect(refresh, {892 - 8 - 104, 2, 104, 44});
	check_record(refresh, {TAP_REFRESH, "", ""});
	GtkWidget *quit = button_with_label("quit");
	check_rect(quit, {892 - 8 - 104 - 8 - 104, 2, 104, 44});
	/* "unreads" in a strip over the search and new DM bars. */
	GtkWidget *unreads = button_with_label("unreads");
	ASSERT_NE(unreads, nullptr);
	check_rect(unreads, {0, 1648 - 144 + 4, 1236 - 8, 40});
	check_record(unreads, {TAP_UNREADS, "", ""});
	check_record(quit, {TAP_QUIT, "", ""});
	EXPECT_EQ(taps_of_type(GTK_TYPE_BUTTON).size(), 8u);
	/* A row's unread mark is part of its region id: a changed mark is
	 * refreshed on the panel. */
	EXPECT_STREQ(ui_committed_layout()->regions[3].id, "C1");
	EXPECT_STREQ(ui_committed_layout()->regions[4].id, "D1 unread 2");
}

TEST_F(Screens, HomeWithoutItemsShowsOnePlaceholderRow)
{
	const ui_channel_item one[] = {{"C1", "general", 0, 0, nullptr, nullptr}};
	struct {
		const char *name;
		const ui_channel_item *items;
		int count;
	} cases[] = {
	    {"count 0", one, 0}, {"negative count", one, -2}, {"absent array", nullptr, 3}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ui_show_home(c.items, c.count);
		ui_flush();
		std::vector<GtkWidget *> placeholders = labels_with_text("No channels yet");
		ASSERT_GE(placeholders.size(), 1u);
		check_rect(placeholders[0], {0, 88, 1236, 44});
		EXPECT_EQ(tap_area_of(placeholders[0]), nullptr);
		EXPECT_EQ(fields().size(), 2u);
		EXPECT_EQ(label_with_text("general#"), nullptr);
	}
}

TEST_F(Screens, HomeShowsAtMostTheRowsThatFit)
{
	std::vector<ui_channel_item> items;
	std::vector<std::string> ids;
	for (int i = 0; i < 60; i++)
		ids.push_back("C" + std::to_string(i));
	for (int i = 0; i < 60; i++)
		items.push_back({ids[i].c_str(), ids[i].c_str(), 0, 0, nullptr, nullptr});
	shown([&] { ui_show_home(items.data(), 60); });
	/* 32 rows of 44 between the header and banner (88) and the footer
	 * (the "unreads" strip and two entry bars, 144). */
	EXPECT_EQ(taps_of_type(GTK_TYPE_EVENT_BOX).size(), 32u + 1u); /* rows and header */
	EXPECT_NE(label_with_text("C31#"), nullptr);
	EXPECT_EQ(label_with_text("C32#"), nullptr);
	const screen_layout *l = ui_committed_layout();
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->rows_placed, 32);
	EXPECT_EQ(l->rows_requested, 50);
}

TEST_F(Screens, LongAndBrokenNamesNeverLeaveARowBlank)
{
	std::string long_name;
	for (int i = 0; i < 500; i++)
		long_name += "é&";
	const char broken[] = {'b', 'a', 'd', (char)0xC3, '(', 0};
	const ui_channel_item items[] = {
	    {"C1", long_name.c_str(), 1, 0, nullptr, nullptr},
	    {"C2", broken, 0, 0, nullptr, nullptr},
	};
	shown([&] { ui_show_home(items, 2); });
	std::vector<GtkWidget *> rows = taps_of_type(GTK_TYPE_EVENT_BOX);
	ASSERT_EQ(rows.size(), 3u);
	for (int i = 1; i < 3; i++) {
		SCOPED_TRACE(i);
		GtkWidget *label = gtk_bin_get_child(GTK_BIN(rows[i]));
		std::string text = label_text(label);
		EXPECT_FALSE(text.empty());
		EXPECT_TRUE(g_utf8_validate(gtk_label_get_label(GTK_LABEL(label)), -1, nullptr));
	}
	std::string first = label_text(gtk_bin_get_child(GTK_BIN(rows[1])));
	EXPECT_EQ(first.rfind("é&é&", 0), 0u);
	EXPECT_NE(first.find("…# ●"), std::string::npos) << first;
	EXPECT_LT(strlen(gtk_label_get_label(GTK_LABEL(gtk_bin_get_child(GTK_BIN(rows[1]))))),
	          768u);
	EXPECT_EQ(label_text(gtk_bin_get_child(GTK_BIN(rows[2]))), "bad\xEF\xBF\xBD(#");
}

/* The message rows (tap areas opening a thread), top to bottom. */
std::vector<GtkWidget *> message_areas()
{
	std::vector<GtkWidget *> out;
	for (GtkWidget *w : taps_of_type(GTK_TYPE_EVENT_BOX))
		if (tap_record_of(w)->kind == TAP_OPEN_THREAD ||
		    tap_record_of(w)->kind == TAP_OPEN_CHANNEL)
			out.push_back(w);
	return out;
}

/* The label of a message row, also inside the clip of a row's part. */
GtkWidget *label_in(GtkWidget *area)
{
	std::vector<GtkWidget *> all;
	collect(area, &all);
	for (GtkWidget *w : all)
		if (GTK_IS_LABEL(w))
			return w;
	return nullptr;
}

/* Day strips: event boxes without a tap, 36 pixels high, holding a label. */
std::vector<std::pair<ui_rect, std::string>> day_strips()
{
	std::vector<std::pair<ui_rect, std::string>> out;
	for (GtkWidget *w : canvas_widgets())
		if (GTK_IS_EVENT_BOX(w) && !tap_record_of(w) && rect_of(w).h == 36)
			out.push_back({rect_of(w), label_text(gtk_bin_get_child(GTK_BIN(w)))});
	return out;
}

/* Every row lies whole between the banner and the footer, one after the
 * other from the top, and holds its whole label: nothing is cut or hidden. */
void expect_whole_rows(int32_t footer_top)
{
	const screen_layout *l = ui_committed_layout();
	ASSERT_NE(l, nullptr);
	int32_t y = -1;
	for (int32_t i = 0; i < l->count; i++) {
		const region *r = &l->regions[i];
		if (r->kind != REGION_ROW)
			continue;
		if (y >= 0) {
			EXPECT_EQ(r->y, y) << r->id;
		}
		y = r->y + r->h;
		EXPECT_LE(y, footer_top) << r->id;
	}
	for (GtkWidget *area : message_areas()) {
		GtkWidget *label = label_in(area);
		ASSERT_NE(label, nullptr);
		GtkRequisition req;
		gtk_widget_size_request(label, &req);
		const ui_rect a = rect_of(area);
		if (gtk_widget_get_parent(label) == area) {
			/* A whole row: its text and the padding under it. */
			EXPECT_EQ(a.h, req.height + 14) << label_text(label);
			EXPECT_GE(rect_of(label).h, req.height);
		}
		EXPECT_LE(a.y + a.h, footer_top);
	}
}

const ui_message_item dated[] = {
    {"1700000000.000300", "cy", "10:02 (edited)", "third", "Today", "2 replies, last 10:05",
     "1700000000.000300"},
    {"1700000000.000200", "bob", "18:01", "second", "Yesterday", nullptr, nullptr},
    {"1700000000.000100", "ann", "17:00", "first", "Yesterday", "\xf0\x9f\x91\x8d 2", nullptr},
};

TEST_F(Screens, ChannelShowsMessagesMarkReadAndThePager)
{
	shown([&] { ui_show_channel("C1", "general", messages, 3, 0, 1); });
	EXPECT_EQ(ui_current_screen(), SCREEN_CHANNEL);
	GtkWidget *header = label_with_text("‹ general");
	/* The title keeps clear of "mark read" (and ends in "…" before it). */
	check_rect(header, {0, 0, 1236 - 192 - 16, 48});
	EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(header)), PANGO_ELLIPSIZE_END);
	check_record(tap_area_of(header), {TAP_BARE, "", ""});
	const screen_layout *l = ui_committed_layout();
	ASSERT_NE(l, nullptr);
	EXPECT_STREQ(l->regions[0].id, "general");
	EXPECT_STREQ(l->regions[2].id, "pager:0:1:1/1");

	/* "mark read" marks the newest message, the last row, read. */
	GtkWidget *mark = button_with_label("mark read");
	check_rect(mark, {1036, 2, 192, 44});
	check_record(mark, {TAP_MARK_READ, "C1", messages[2].ts});
	EXPECT_TRUE(gtk_widget_is_sensitive(mark));

	/* Rows as tall as their text measures, from under the banner on. */
	std::vector<GtkWidget *> areas = message_areas();
	ASSERT_EQ(areas.size(), 3u);
	const char *const texts[] = {"ann  10:00\nhello world", nullptr, "cy  10:02\n<i>unclosed"};
	int32_t y = 88;
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		const ui_rect a = rect_of(areas[i]);
		EXPECT_EQ(a.y, y);
		EXPECT_EQ(a.x, 0);
		EXPECT_EQ(a.w, 1236);
		y += a.h;
		check_record(areas[i], {TAP_OPEN_THREAD, "C1", messages[i].ts});
		GtkWidget *label = gtk_bin_get_child(GTK_BIN(areas[i]));
		EXPECT_TRUE(gtk_label_get_line_wrap(GTK_LABEL(label)));
		EXPECT_EQ(gtk_label_get_line_wrap_mode(GTK_LABEL(label)), PANGO_WRAP_WORD_CHAR);
		if (texts[i]) { /* not valid markup: shown as written */
			EXPECT_EQ(label_text(label), texts[i]);
		}
	}
	GtkWidget *long_label = gtk_bin_get_child(GTK_BIN(areas[1]));
	EXPECT_EQ(label_text(long_label).rfind("bob & co  10:01\na long", 0), 0u);
	/* It wraps at the row's edge, over several lines, all of them inside. */
	PangoRectangle ink, logical;
	pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(long_label)), &ink, &logical);
	EXPECT_GT(logical.width, 1000);
	EXPECT_LE(logical.width, 1236);
	EXPECT_GT(rect_of(areas[1]).h, rect_of(areas[0]).h + 20);
	EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(gtk_bin_get_child(GTK_BIN(areas[0])))),
	             "<b>ann</b>  10:00\nhello <b>world</b>");
	expect_whole_rows(1584);
	std::vector<ui_rect> seps = separators();
	ASSERT_EQ(seps.size(), 2u);
	EXPECT_TRUE(same_rect(seps[0], {0, rect_of(areas[1]).y - 2, 1236, 2}));
	EXPECT_TRUE(day_strips().empty()) << "no days given";

	/* The footer: older, where the user is, newest (newer messages are
	 * to fetch), write, newer. */
	GtkWidget *older = button_with_label("older"), *newer = button_with_label("newer");
	GtkWidget *write = button_with_label("write"), *newest = button_with_label("newest");
	check_rect(older, {8, 1588, 390, 56});
	check_rect(label_with_text("1 of 1 · oldest"), {406, 1588, 200, 56});
	check_rect(newest, {614, 1588, 104, 56});
	check_rect(write, {726, 1588, 104, 56});
	check_rect(newer, {838, 1588, 390, 56});
	check_record(older, {TAP_OLDER, "", ""});
	check_record(newer, {TAP_NEWER, "", ""});
	check_record(newest, {TAP_NEWEST, "", ""});
	check_record(write, {TAP_WRITE, "C1", ""});
	EXPECT_FALSE(gtk_widget_is_sensitive(older));
	EXPECT_TRUE(gtk_widget_is_sensitive(newer));
	EXPECT_TRUE(gtk_widget_is_sensitive(write));
	EXPECT_EQ(font_size_of(gtk_bin_get_child(GTK_BIN(older))), 20 * PANGO_SCALE);
}

TEST_F(Screens, DaysStripTheListAndMarksShowUnderTheBody)
{
	shown([&] { ui_show_channel("C1", "general", dated, 3, 0, 0); });
	auto strips = day_strips();
	ASSERT_EQ(strips.size(), 2u);
	EXPECT_EQ(strips[0].second, "Today");
	EXPECT_TRUE(same_rect(strips[0].first, {0, 88, 1236, 36}));
	EXPECT_EQ(strips[1].second, "Yesterday");
	std::vector<GtkWidget *> areas = message_areas();
	ASSERT_EQ(areas.size(), 3u);
	EXPECT_EQ(rect_of(areas[0]).y, 124);
	/* The strip of a new day lies between the rows of the two days. */
	EXPECT_EQ(strips[1].first.y, rect_of(areas[0]).y + rect_of(areas[0]).h);
	EXPECT_EQ(rect_of(areas[1]).y, strips[1].first.y + 36);
	EXPECT_EQ(label_text(gtk_bin_get_child(GTK_BIN(areas[0]))),
	          "cy  10:02 (edited)\nthird\n2 replies, last 10:05");
	EXPECT_EQ(label_text(gtk_bin_get_child(GTK_BIN(areas[2]))),
	          "ann  17:00\nfirst\n\xf0\x9f\x91\x8d 2");
	/* A row that belongs to a thread opens it. */
	check_record(areas[0], {TAP_OPEN_THREAD, "C1", "1700000000.000300"});
	EXPECT_NE(label_with_text("1 of 1 · newest"), nullptr);
	expect_whole_rows(1584);
}

/* Fifty messages of every size, oldest first, one far taller than the
 * panel: turning page after page from the first (each turn anchored by
 * what the page before showed) shows every message, whole or in parts cut
 * between lines and marked as going on, in order, numbered from the
 * oldest, and no row ever reaches under the footer; turning back goes
 * through the same numbers. */
TEST_F(Screens, EveryOneOfFiftyMessagesIsOnAPageAndNoRowIsCut)
{
	std::vector<std::string> ts, body;
	std::string tall;
	for (int k = 0; k < 160; k++)
		tall += "log line " + std::to_string(k) + "\n";
	for (int i = 0; i < 50; i++) {
		char t[32];
		snprintf(t, sizeof t, "1700000%03d.000100", i);
		ts.push_back(t);
		body.push_back(i == 20 ? tall : std::string(1 + (i * 37) % 300, 'w') + " end");
	}
	std::vector<ui_message_item> items;
	for (int i = 0; i < 50; i++)
		items.push_back({ts[i].c_str(), "ann", "10:00", body[i].c_str(),
		                 i < 25 ? "Yesterday" : "Today", nullptr, nullptr});
	const ui_anchor start = {UI_ANCHOR_AT, "", 0};
	ui_page got = {};
	shown([&] {
		ui_show_channel_page("C1", "general", items.data(), 50, 0, 0, &start, nullptr, &got);
	});
	ASSERT_GT(got.pages, 3);
	const int32_t pages = got.pages;
	std::vector<std::string> seen;
	int tall_parts = 0, marks = 0;
	for (int32_t p = 0; p < pages; p++) {
		SCOPED_TRACE(p);
		EXPECT_EQ(got.page, p);
		EXPECT_EQ(got.pages, pages);
		EXPECT_EQ(got.newest, p + 1 == pages ? 1 : 0);
		expect_whole_rows(1584);
		ASSERT_FALSE(day_strips().empty()) << "every page says its day";
		EXPECT_EQ(day_strips()[0].first.y, 88);
		ASSERT_FALSE(message_areas().empty());
		EXPECT_EQ(std::string(got.first_ts), tap_record_of(message_areas().front())->ts);
		EXPECT_EQ(std::string(got.last_ts), tap_record_of(message_areas().back())->ts);
		for (GtkWidget *area : message_areas()) {
			std::string t = tap_record_of(area)->ts;
			if (t == ts[20]) {
				tall_parts++;
				/* A part of the tall message ends on a line of its own. */
				GtkWidget *label = label_in(area);
				if (gtk_widget_get_parent(label) != area) {
					GtkWidget *clip =
					    gtk_widget_get_parent(gtk_widget_get_parent(label));
					EXPECT_LE(rect_of(clip).y + rect_of(clip).h, 1584);
					EXPECT_GE(rect_of(area).h, rect_of(clip).h + 14);
				}
			}
			if (seen.empty() || seen.back() < t)
				seen.push_back(t);
		}
		if (label_with_text("continues on the next page ›"))
			marks++;
		if (p + 1 < pages) {
			const ui_page was = got;
			ui_anchor next;
			view_page_turn(&was, 0, &next);
			shown([&] {
				ui_show_channel_page("C1", "general", items.data(), 50, 0, 0, &next,
				                     nullptr, &got);
			});
		}
	}
	EXPECT_EQ(seen, ts);
	EXPECT_GE(tall_parts, 3) << "160 lines take more than two pages";
	EXPECT_GE(marks, 2) << "every part of it but the last says it goes on";
	/* Back from the newest page: the same numbers down to the first. */
	for (int32_t p = pages - 1; p > 0; p--) {
		SCOPED_TRACE(p);
		const ui_page was = got;
		ui_anchor back;
		view_page_turn(&was, 1, &back);
		shown([&] {
			ui_show_channel_page("C1", "general", items.data(), 50, 0, 0, &back, nullptr,
			                     &got);
		});
		EXPECT_EQ(got.page, p - 1);
		EXPECT_EQ(got.pages, pages);
	}
	/* The newest page is the last one, whatever was asked before. */
	ui_page newest = {};
	shown([&] {
		ui_show_channel_page("C1", "general", items.data(), 50, 1, 0, nullptr, nullptr, &newest);
	});
	EXPECT_EQ(newest.page, pages - 1);
	EXPECT_EQ(std::string(newest.last_ts), ts[49]);
	EXPECT_NE(label_with_text(std::to_string(pages) + " of " + std::to_string(pages) +
	                          " · newest"),
	          nullptr);
	EXPECT_TRUE(gtk_widget_is_sensitive(button_with_label("older"))) << "more on the server";
}

/* Opened at a message (the first unread one) with the "new" line above
 * it: the page holding it shows, the line right above its row; a ts no
 * longer held stands for the first newer row. */
TEST_F(Screens, APageOpensAtAMessageWithTheNewLineAboveIt)
{
	std::vector<std::string> ts, body;
	for (int i = 0; i < 60; i++) {
		char t[32];
		snprintf(t, sizeof t, "1700000%03d.000100", i);
		ts.push_back(t);
		body.push_back("message " + std::to_string(i) + " " + std::string(40 + (i * 53) % 200, 'w'));
	}
	std::vector<ui_message_item> items;
	for (int i = 0; i < 60; i++)
		items.push_back({ts[i].c_str(), "ann", "10:00", body[i].c_str(), nullptr, nullptr, nullptr});
	const struct {
		const char *name, *anchor;
		int row;
	} cases[] = {{"held", ts[21].c_str(), 21}, {"gone", "1700000021.000200", 22}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const ui_anchor at = {UI_ANCHOR_AT, c.anchor, 0};
		ui_page got = {};
		shown([&] {
			ui_show_channel_page("C1", "general", items.data(), 60, 0, 0, &at,
			                     ts[(size_t)c.row].c_str(), &got);
		});
		EXPECT_GT(got.page, 0);
		EXPECT_LT(got.page, got.pages - 1) << "not the newest page";
		EXPECT_EQ(got.newest, 0);
		EXPECT_NE(button_with_label("newest"), nullptr);
		GtkWidget *line = label_with_text("——— new ———");
		ASSERT_NE(line, nullptr);
		const ui_rect below = rect_of(line);
		GtkWidget *row = nullptr;
		for (GtkWidget *area : message_areas())
			if (std::string(tap_record_of(area)->ts) == ts[(size_t)c.row])
				row = area;
		ASSERT_NE(row, nullptr) << "the page holds the message";
		EXPECT_GE(rect_of(row).y, below.y + below.h);
		EXPECT_LE(rect_of(row).y, below.y + below.h + 40) << "the line right above it";
		EXPECT_LE(std::string(got.first_ts), ts[(size_t)c.row]);
		EXPECT_GE(std::string(got.last_ts), ts[(size_t)c.row]);
	}
}

TEST_F(Screens, ChannelFallsBackToTheIdAndAPlaceholder)
{
	shown([&] { ui_show_channel("C7", nullptr, messages, 0, 0, 0); });
	EXPECT_NE(label_with_text("‹ C7"), nullptr);
	EXPECT_NE(label_with_text("No messages cached yet"), nullptr);
	EXPECT_EQ(button_with_label("mark read"), nullptr);
	EXPECT_STREQ(ui_committed_layout()->regions[3].id, "__empty__");

	shown([&] { ui_show_channel("C7", "", nullptr, 3, 1, 1); });
	EXPECT_NE(label_with_text("‹ C7"), nullptr);
	EXPECT_EQ(labels_with_text("No messages cached yet").size(), 1u);
	EXPECT_EQ(button_with_label("mark read"), nullptr);
	EXPECT_TRUE(gtk_widget_is_sensitive(button_with_label("older")));
}

TEST_F(Screens, PagerChangeRefreshesOnlyTheFooter)
{
	shown([&] { ui_show_channel("C1", "general", messages, 3, 0, 1); });
	std::vector<refresh_call> r =
	    shown([&] { ui_show_channel("C1", "general", messages, 3, 1, 1); });
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].full, 0);
	EXPECT_TRUE(same_rect(r[0].rect, {0, 1584, 1236, 64})) << show(r[0].rect);
	EXPECT_STREQ(ui_committed_layout()->regions[2].id, "pager:1:1:1/1");

	r = shown([&] { ui_show_channel("C1", "general", messages, 3, 1, 1); });
	EXPECT_TRUE(r.empty());

	/* One message fewer at the end: only the row that went is dirty. */
	const region gone = ui_committed_layout()->regions[ui_committed_layout()->count - 1];
	r = shown([&] { ui_show_channel("C1", "general", messages, 2, 1, 1); });
	ASSERT_EQ(r.size(), 1u);
	EXPECT_TRUE(same_rect(r[0].rect, {gone.x, gone.y, gone.w, gone.h})) << show(r[0].rect);
}

TEST_F(Screens, ThreadShowsThePagerWithTheReplyButton)
{
	shown([&] { ui_show_thread("C1", "general", "1700000000.000100", messages, 2); });
	EXPECT_EQ(ui_current_screen(), SCREEN_THREAD);
	EXPECT_NE(label_with_text("‹ thread in general"), nullptr);
	EXPECT_STREQ(ui_committed_layout()->regions[0].id, "thread in general");
	EXPECT_STREQ(ui_committed_layout()->regions[2].id, "reply:0:0:1/1");
	EXPECT_EQ(button_with_label("mark read"), nullptr);
	GtkWidget *older = button_with_label("older");
	check_rect(older, {8, 1588, 390, 56});
	EXPECT_FALSE(gtk_widget_is_sensitive(older));
	EXPECT_EQ(button_with_label("newest"), nullptr) << "the newest page is shown";

	/* A reply is written on the compose screen for the thread. */
	EXPECT_TRUE(fields().empty());
	GtkWidget *reply = button_with_label("reply");
	check_rect(reply, {726, 1588, 104, 56});
	check_record(reply, {TAP_WRITE, "C1", "1700000000.000100"});
	EXPECT_EQ(tap_record_of(reply)->entry, nullptr);

	std::vector<GtkWidget *> rows = message_areas();
	ASSERT_EQ(rows.size(), 2u);
	check_record(rows[1], {TAP_OPEN_THREAD, "C1", messages[1].ts});
	expect_whole_rows(1584);
}

/* A title ends in "…" when it is wider than its room, whatever its
 * length in bytes: many narrow letters fit whole, fewer wide ones do not. */
TEST_F(Screens, TitlesThatDoNotFitEndInAnEllipsisMeasuredByWidth)
{
	std::string narrow, wide;
	for (int i = 0; i < 120; i++)
		narrow += "i"; /* 120 bytes, narrow */
	for (int i = 0; i < 60; i++)
		wide += "空"; /* 180 bytes, wide */
	const struct {
		const char *title;
		bool cut;
	} cases[] = {{narrow.c_str(), false}, {wide.c_str(), true}, {"general", false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.title);
		shown([&] { ui_show_channel("C1", c.title, messages, 1, 0, 0); });
		GtkWidget *header = nullptr;
		for (GtkWidget *w : canvas_widgets())
			if (GTK_IS_LABEL(w) && label_text(w) == std::string("‹ ") + c.title)
				header = w;
		ASSERT_NE(header, nullptr) << "the whole title is the label's text";
		EXPECT_LE(rect_of(header).x + rect_of(header).w, 1236 - 192 - 16)
		    << "left of \"mark read\"";
		EXPECT_EQ(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(header))) != 0,
		          c.cut);
		EXPECT_TRUE(g_utf8_validate(ui_committed_layout()->regions[0].id, -1, nullptr));
	}
	/* A title of a thread, too. */
	shown([&] { ui_show_thread("C1", wide.c_str(), "1.5", nullptr, 0); });
	const char *id = ui_committed_layout()->regions[0].id;
	EXPECT_TRUE(g_utf8_validate(id, -1, nullptr));
	EXPECT_EQ(std::string(id).rfind("thread in 空空空", 0), 0u);
}

TEST_F(Screens, ComposeShowsEntryCheatSheetAndKeyboard)
{
	const struct {
		const char *ts, *title;
	} cases[] = {
	    {nullptr, "‹ compose C1"}, {"", "‹ compose C1"}, {"1.5", "‹ compose C1 › thread"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.title);
		std::vector<refresh_call> r = shown([&] { ui_show_compose("C1", c.ts); });
		EXPECT_EQ(ui_current_screen(), SCREEN_COMPOSE);
		EXPECT_NE(label_with_text(c.title), nullptr);
		std::vector<GtkWidget *> entries = fields();
		ASSERT_EQ(entries.size(), 1u);
		/* A field of several lines that wrap, in a box of three lines. */
		ASSERT_TRUE(GTK_IS_TEXT_VIEW(entries[0]));
		EXPECT_EQ(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(entries[0])), GTK_WRAP_WORD_CHAR);
		check_rect(gtk_widget_get_parent(entries[0]), {0, 88, 1116, 92});
		check_record(entries[0], {TAP_SEND, "C1", c.ts ? c.ts : ""});
		check_rect(button_with_label("send"), {1124, 92, 104, 44});
		EXPECT_EQ(tap_record_of(button_with_label("send"))->entry, entries[0]);
		GtkWidget *sheet =
		    label_with_text("Slack syntax: <url|label> links, *bold*, _italic_, "
		                    "`code`, :emoji_name: — one line per example");
		check_rect(sheet, {0, 188, 1236, 100});
		ASSERT_NE(keyboard_panel(), nullptr);
		check_rect(keyboard_panel(), {0, 1240, 1236, 408});
		/* The screen's commit, then the keyboard panel opening. */
		ASSERT_GE(r.size(), 1u);
		EXPECT_EQ(r.back().full, 0);
		EXPECT_TRUE(same_rect(r.back().rect, {0, 1240, 1236, 408}));
	}
}

/* The message answered shows above the field, its author in bold; a
 * draft given starts the field. */
TEST_F(Screens, ComposeShowsTheMessageAnsweredAboveTheField)
{
	shown([&] {
		ui_show_compose_in("C1", "#general", "1.5", "bob & co", "the <b>deploy</b> is done",
		                   "draft text");
	});
	GtkWidget *quoted = label_with_text("bob & co\nthe deploy is done");
	ASSERT_NE(quoted, nullptr);
	EXPECT_EQ(rect_of(quoted).y, 88 + 4);
	std::vector<GtkWidget *> entries = fields();
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_STREQ(field_text(entries[0]), "draft text");
	EXPECT_GT(rect_of(entries[0]).y, rect_of(quoted).y + 50) << "the field below it";
	EXPECT_NE(label_with_text("‹ thread in #general"), nullptr);
	/* Without a message answered: the field right under the banner. */
	shown([&] { ui_show_compose_in("C1", "#general", nullptr, nullptr, nullptr, nullptr); });
	EXPECT_EQ(label_with_text("bob & co\nthe deploy is done"), nullptr);
	EXPECT_STREQ(field_text(fields()[0]), "");
}

TEST_F(Screens, SearchShowsTheQueryAndResults)
{
	const ui_search_item results[] = {
	    {"1.1", "C1", "general", nullptr, "plain <b>hit</b>", "ann", "Today 10:00"},
	    {"1.2", "C2", "a<b", "1.0", "threaded hit", nullptr, nullptr},
	    {"1.3", "C3", "random", "", "<b>broken", nullptr, nullptr},
	};
	shown([&] { ui_show_search("hit", results, 3); });
	EXPECT_EQ(ui_current_screen(), SCREEN_SEARCH);
	EXPECT_NE(label_with_text("‹ Search"), nullptr);
	std::vector<GtkWidget *> entries = fields();
	ASSERT_EQ(entries.size(), 1u);
	check_rect(entries[0], {0, 88, 1116, 36});
	check_record(entries[0], {TAP_SEARCH, "", ""});
	EXPECT_STREQ(field_text(entries[0]), "hit");
	GtkWidget *again = button_with_label("search");
	check_rect(again, {1124, 92, 104, 36});
	EXPECT_EQ(tap_record_of(again)->entry, entries[0]);
	/* No keyboard until the entry is tapped. */
	EXPECT_EQ(keyboard_panel(), nullptr);

	const struct {
		const char *text;
		expect_tap tap;
	} rows[] = {
	    {"general  ann  Today 10:00\nplain hit", {TAP_OPEN_CHANNEL, "C1", ""}},
	    {"a<b\nthreaded hit", {TAP_OPEN_THREAD, "C2", "1.0"}},
	    {"random\n<b>broken", {TAP_OPEN_CHANNEL, "C3", ""}},
	};
	int32_t y = 132;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.text);
		GtkWidget *l = label_with_text(row.text);
		ASSERT_NE(l, nullptr);
		GtkWidget *area = tap_area_of(l);
		EXPECT_EQ(rect_of(area).y, y);
		y += rect_of(area).h;
		check_record(area, row.tap);
	}
	expect_whole_rows(1584);
	EXPECT_FALSE(gtk_widget_is_sensitive(button_with_label("next")));
	EXPECT_FALSE(gtk_widget_is_sensitive(button_with_label("previous")));
	check_record(button_with_label("next"), {TAP_OLDER, "", ""});
}

TEST_F(Screens, ThePickerShowsTheNoteMarkedRowsAndItsPages)
{
	const ui_pick_item items[] = {
	    {"C1", "eng-platform", 0, 1, 0},
	    {"G1", "Chiara, Kemal", 1, 0, 3},
	    {"D1", "a&b <x>", 1, 1, 1},
	};
	ui_page page{};
	std::vector<refresh_call> r = shown([&] {
		ui_show_picker("Watch list", "2 of 6 watched — tap to add or remove", items, 3, 0,
		               &page);
	});
	EXPECT_EQ(ui_current_screen(), SCREEN_PICKER);
	EXPECT_NE(label_with_text("‹ Watch list"), nullptr);
	GtkWidget *note = label_with_text("2 of 6 watched — tap to add or remove");
	check_rect(note, {0, 88, 1236, 44});
	EXPECT_EQ(tap_area_of(note), nullptr);
	const struct {
		const char *text, *markup, *id;
		int32_t y;
	} rows[] = {
	    {"✓ eng-platform#", "<b>✓ eng-platform#</b>", "C1", 132},
	    {"Chiara, Kemal@ ● 3", "Chiara, Kemal@ ● 3", "G1", 176},
	    {"✓ a&b <x>@ ● 1", "<b>✓ a&amp;b &lt;x&gt;@</b> ● 1", "D1", 220},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.text);
		GtkWidget *l = label_with_text(row.text);
		ASSERT_NE(l, nullptr);
		EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(l)), row.markup);
		GtkWidget *area = tap_area_of(l);
		check_rect(area, {0, row.y, 1236, 44});
		check_record(area, {TAP_PICK, row.id, ""});
	}
	EXPECT_EQ(separators().size(), 3u);
	/* One page: neither way on, and where the user is. */
	GtkWidget *prev = button_with_label("previous"), *next = button_with_label("next");
	check_record(prev, {TAP_PICK_PREV, "", ""});
	check_record(next, {TAP_PICK_NEXT, "", ""});
	EXPECT_FALSE(gtk_widget_get_sensitive(prev));
	EXPECT_FALSE(gtk_widget_get_sensitive(next));
	EXPECT_NE(label_with_text("1 of 1"), nullptr);
	EXPECT_EQ(page.page, 0);
	EXPECT_EQ(page.pages, 1);
	EXPECT_STREQ(page.first_ts, "C1");
	EXPECT_STREQ(page.last_ts, "D1");

	/* A mark that moves and a note that changes are refreshed: their
	 * rows' ids tell them. */
	const ui_pick_item after[] = {
	    {"C1", "eng-platform", 0, 1, 0},
	    {"G1", "Chiara, Kemal", 1, 1, 3},
	    {"D1", "a&b <x>", 1, 1, 1},
	};
	r = shown([&] {
		ui_show_picker("Watch list", "3 of 6 watched — tap to add or remove", after, 3, 0,
		               nullptr);
	});
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].full, 0);
	EXPECT_TRUE(same_rect(r[0].rect, {0, 88, 1236, 132})) << show(r[0].rect);
}

/* The picker pages by what the screen holds at each text size: every row
 * on exactly one page, whole inside the window, "k of n" between the
 * buttons, the last page when asked past it. */
TEST_F(Screens, PickerPagesHoldWhatFitsAndEveryRowIsReachable)
{
	std::vector<std::string> ids, names;
	for (int i = 0; i < 75; i++) {
		ids.push_back("C" + std::to_string(100 + i));
		names.push_back("row-" + std::to_string(i));
	}
	std::vector<ui_pick_item> items;
	for (int i = 0; i < 75; i++)
		items.push_back({ids[(size_t)i].c_str(), names[(size_t)i].c_str(), 0, i % 3 == 0,
		                 i % 4});
	for (int32_t px : {UI_SIZE_SMALLEST_PX, 34, 40}) {
		SCOPED_TRACE(px);
		ui_text_size_set(px);
		std::set<std::string> seen;
		int32_t pages = 0;
		for (int32_t page = 0; page == 0 || page < pages; page++) {
			ui_page got{};
			shown([&] { ui_show_picker("Watch list", "note", items.data(), 75, page, &got); });
			pages = got.pages;
			ASSERT_GE(pages, 2);
			EXPECT_EQ(got.page, page);
			EXPECT_NE(label_with_text(std::to_string(page + 1) + " of " +
			                          std::to_string(pages)),
			          nullptr);
			EXPECT_EQ(gtk_widget_get_sensitive(button_with_label("previous")), page > 0);
			EXPECT_EQ(gtk_widget_get_sensitive(button_with_label("next")), page + 1 < pages);
			for (GtkWidget *w : canvas_widgets()) {
				if (!GTK_IS_LABEL(w))
					continue;
				std::string t = label_text(w);
				if (t.rfind("✓ ", 0) == 0)
					t = t.substr(strlen("✓ "));
				if (t.rfind("row-", 0) != 0)
					continue;
				EXPECT_TRUE(seen.insert(t.substr(0, t.find('#'))).second) << t;
				const ui_rect rr = rect_of(tap_area_of(w));
				EXPECT_LE(rr.y + rr.h, 1648);
			}
		}
		EXPECT_EQ(seen.size(), 75u) << "every row on some page";
		ui_page last{};
		shown([&] { ui_show_picker("Watch list", "note", items.data(), 75, 99, &last); });
		EXPECT_EQ(last.page, last.pages - 1);
	}
	ui_text_size_set(UI_SIZE_SMALLEST_PX);
}

TEST_F(Screens, AnEmptyPickerSaysSoAndStillShowsItsPages)
{
	shown([] { ui_show_picker("New DM", "People known here", nullptr, 0, 0, nullptr); });
	EXPECT_NE(label_with_text("Nothing to pick"), nullptr);
	EXPECT_NE(label_with_text("People known here"), nullptr);
	EXPECT_NE(button_with_label("previous"), nullptr);
	EXPECT_NE(button_with_label("next"), nullptr);
}

TEST_F(Screens, SearchWithoutResultsShowsNoMatches)
{
	const ui_search_item one[] = {{"1.1", "C1", "general", nullptr, "x", nullptr, nullptr}};
	struct {
		const char *name, *query;
		const ui_search_item *items;
		int count;
	} cases[] = {
	    {"count 0", "foo", one, 0},
	    {"absent array", nullptr, nullptr, 2},
	    {"negative count", "foo", one, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		shown([&] { ui_show_search(c.query, c.items, c.count); });
		std::vector<GtkWidget *> entries = fields();
		ASSERT_EQ(entries.size(), 1u);
		EXPECT_STREQ(field_text(entries[0]), c.query ? c.query : "");
		EXPECT_EQ(labels_with_text("No matches").size(), 1u);
		EXPECT_EQ(ui_committed_layout()->rows_placed, 2);
	}
}

TEST_F(Screens, SearchKeepsAtMostFortyNineResults)
{
	std::vector<ui_search_item> items(
	    60, ui_search_item{"1.1", "C1", "t", nullptr, "b", nullptr, nullptr});
	const screen_metrics tall = {1236, 4000};
	ui_actions a = recording_actions();
	ASSERT_EQ(ui_init(nullptr, nullptr, &tall, &a), 0);
	shown([&] { ui_show_search("q", items.data(), 60); });
	EXPECT_EQ(ui_committed_layout()->rows_placed, 50);
	EXPECT_EQ(ui_committed_layout()->rows_requested, 50);
}

TEST_F(Screens, RegrabNoticeHasTextsTheHeaderTapAndSetUpAgain)
{
	ui_banner_set("loading…");
	shown([] { ui_show_regrab(); });
	EXPECT_EQ(ui_current_screen(), SCREEN_REGRAB);
	EXPECT_NE(label_with_text("‹ Cookie set likely revoked"), nullptr);
	check_rect(label_with_text("Re-capture the cookie set on any computer with Slack web, then "
	                           "tap \"set up again\" here for a fresh one-time code."),
	           {0, 88, 1236, 184});
	check_rect(label_with_text(
	               "The saved sign-in is forgotten and Tidewick starts again with the code."),
	           {0, 272, 1236, 100});
	EXPECT_EQ(label_text(ui_banner_label()), "loading…");
	EXPECT_STREQ(ui_committed_layout()->regions[1].id, "");
	std::vector<GtkWidget *> taps = taps_of_type(GTK_TYPE_WIDGET);
	ASSERT_EQ(taps.size(), 2u);
	GtkWidget *again = button_with_label("set up again");
	ASSERT_NE(again, nullptr);
	check_rect(again, {1236 - 8 - 192, 2, 192, 44});
	check_record(again, {TAP_SETUP_AGAIN, "", ""});
	GtkWidget *title = tap_area_of(label_with_text("‹ Cookie set likely revoked"));
	check_record(title, {TAP_BARE, "", ""});
}

TEST_F(Screens, SetupIsDrawnWithoutTheMainLoopAndShowsTheDetailFirst)
{
	refreshes.clear();
	ui_show_setup("AB12CD34", "waiting for the upload…", "code expired");
	/* No ui_flush here: the screen must already be laid out and drawn. */
	EXPECT_EQ(ui_current_screen(), SCREEN_SETUP);
	GtkWidget *code = label_with_text("AB12CD34");
	check_rect(code, {0, 188, 1236, 100});
	EXPECT_EQ(font_size_of(code), 64 * PANGO_SCALE);
	check_rect(label_with_text("First-run setup"), {0, 0, 1236 - 104 - 16, 48});
	/* No way back; "quit" closes the window. */
	std::vector<GtkWidget *> taps = taps_of_type(GTK_TYPE_WIDGET);
	ASSERT_EQ(taps.size(), 1u);
	check_record(taps[0], {TAP_QUIT, "", ""});
	check_rect(taps[0], {1236 - 8 - 104, 2, 104, 44});
	EXPECT_EQ(label_text(ui_banner_label()), "code expired");
	EXPECT_STREQ(ui_banner_text(), "code expired");

	/* Dark glyph pixels in the code row prove it was painted. */
	GdkPixbuf *shot = gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(ui_window()),
	                                               nullptr, 0, 188, 0, 0, 600, 100);
	ASSERT_NE(shot, nullptr);
	int dark = 0;
	const int stride = gdk_pixbuf_get_rowstride(shot), nch = gdk_pixbuf_get_n_channels(shot);
	const guchar *px = gdk_pixbuf_get_pixels(shot);
	for (int y = 0; y < 100; y++)
		for (int x = 0; x < 600; x++)
			if (px[y * stride + x * nch] < 64)
				dark++;
	g_object_unref(shot);
	EXPECT_GT(dark, 500);

	/* Redrawn with the status only: at most the banner strip changes. */
	refreshes.clear();
	ui_show_setup("AB12CD34", "waiting for the upload…", nullptr);
	EXPECT_EQ(label_text(ui_banner_label()), "waiting for the upload…");
	ASSERT_EQ(refreshes.size(), 2u);
	for (const refresh_call &r : refreshes)
		EXPECT_TRUE(same_rect(r.rect, banner_rect)) << show(r.rect);

	ui_show_setup(nullptr, nullptr, nullptr);
	EXPECT_STREQ(ui_banner_text(), "");
	EXPECT_EQ(label_text(ui_banner_label()), "");
}

/* A banner too long for its strip shows whole on two lines in a smaller
 * font, or loses words from its middle: never its end, the error code. */
TEST_F(Screens, LongBannersWrapOrLoseTheirMiddleNeverTheirEnd)
{
	ui_text_size_set(40);
	const struct {
		const char *text;
		bool whole;
	} cases[] = {
	    {"Slack asks us to slow down — try again in 5 min (ratelimited)", true},
	    {"Slack refused the request for a reason this program does not know about yet, "
	     "so please tell us what you were doing — write it down, with the time, the "
	     "screen you were on, what you tapped last and what the banner said before "
	     "this one, and send it to whoever looks after the device for you, so that "
	     "it can be put right (unknown_refusal_code)",
	     false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		ui_banner_set(c.text);
		shown([&] { ui_show_home(nullptr, 0); });
		GtkWidget *label = ui_banner_label();
		ASSERT_NE(label, nullptr);
		const std::string text = label_text(label);
		const std::string whole = c.text;
		const std::string code = whole.substr(whole.rfind(" ("));
		EXPECT_EQ(text.substr(text.size() - code.size()), code) << "the end stays";
		if (c.whole)
			EXPECT_EQ(text, whole);
		else
			EXPECT_NE(text.find("…"), std::string::npos);
		const region *b = nullptr;
		for (int32_t i = 0; i < ui_committed_layout()->count; i++)
			if (ui_committed_layout()->regions[i].kind == REGION_BANNER)
				b = &ui_committed_layout()->regions[i];
		ASSERT_NE(b, nullptr);
		int w = 0, h = 0;
		pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &w, &h);
		EXPECT_LE(h, b->h) << "it fits its strip";
		EXPECT_LE(w, b->w - 2 * 32);
	}
	ui_banner_set(nullptr);
	ui_text_size_set(UI_SIZE_SMALLEST_PX);
}

TEST_F(Screens, BannerChangesRefreshOnlyTheStrip)
{
	ui_banner_set("before any screen");
	EXPECT_TRUE(refreshes.empty());
	shown([] { ui_show_home(nullptr, 0); });
	EXPECT_EQ(label_text(ui_banner_label()), "before any screen");

	refreshes.clear();
	ui_banner_set("loading…");
	ASSERT_EQ(refreshes.size(), 1u);
	EXPECT_EQ(refreshes[0].full, 0);
	EXPECT_TRUE(same_rect(refreshes[0].rect, banner_rect));
	EXPECT_EQ(label_text(ui_banner_label()), "loading…");
	EXPECT_STREQ(ui_committed_layout()->regions[1].id, "loading…");

	/* The same screen again: the diff compares against the banner shown. */
	EXPECT_TRUE(shown([] { ui_show_home(nullptr, 0); }).empty());

	std::string long_text;
	for (int i = 0; i < 256; i++)
		long_text += "é";
	ui_banner_set(long_text.c_str());
	EXPECT_EQ(strlen(ui_banner_text()), 510u); /* byte 511 would split an "é" */
	ui_banner_set(std::string(600, 'b').c_str());
	EXPECT_EQ(strlen(ui_banner_text()), 511u);
	ui_banner_set(nullptr);
	EXPECT_STREQ(ui_banner_text(), "");
	EXPECT_EQ(label_text(ui_banner_label()), "");
}

TEST_F(Screens, BannerTextsNeverFlashAndTheEighthScreenChangeIsFull)
{
	refresh_full_every(REFRESH_FULL_EVERY_DEFAULT);
	shown([] { ui_show_home(nullptr, 0); });
	refreshes.clear();
	/* Twenty banner changes on one screen: partial strips, none counted. */
	for (int i = 0; i < 20; i++)
		ui_banner_set(i % 2 ? "loading…" : "");
	ASSERT_EQ(refreshes.size(), 20u);
	for (const refresh_call &r : refreshes) {
		EXPECT_EQ(r.full, 0);
		EXPECT_TRUE(same_rect(r.rect, banner_rect)) << show(r.rect);
	}
	/* Eight screen changes, each between two banner texts as a flow makes
	 * them: only the eighth screen change is a full refresh. */
	for (int i = 0; i < 8; i++) {
		refreshes.clear();
		ui_banner_set("loading…");
		if (i % 2)
			ui_show_home(nullptr, 0);
		else
			ui_show_channel("C1", "general", messages, 3, 1, 1);
		ui_banner_set(nullptr);
		ui_flush();
		ASSERT_EQ(refreshes.size(), 3u) << i;
		EXPECT_EQ(refreshes[0].full, 0) << i;
		EXPECT_EQ(refreshes[2].full, 0) << i;
		EXPECT_EQ(refreshes[1].full, i == 7 ? 1 : 0) << i;
	}
}

TEST_F(Screens, ScreensDoNothingOnceTheWindowIsGone)
{
	shown([] { ui_show_home(nullptr, 0); });
	gtk_widget_destroy(ui_window());
	EXPECT_EQ(ui_canvas(), nullptr);
	refreshes.clear();
	ui_show_channel("C1", "general", messages, 3, 1, 1);
	ui_show_compose("C1", nullptr);
	ui_show_search("q", nullptr, 0);
	ui_show_regrab();
	ui_show_setup("X", "y", "z");
	ui_banner_set("nobody sees this");
	ui_flush();
	EXPECT_TRUE(refreshes.empty());
	EXPECT_EQ(ui_current_screen(), SCREEN_HOME);
	GtkWidget *entry = GTK_WIDGET(g_object_ref_sink(gtk_entry_new()));
	EXPECT_EQ(keyboard_show(entry, KB_LOWER), -1);
	gtk_widget_destroy(entry);
	g_object_unref(entry);
}

TEST_F(Screens, RunReturnsOnceTheWindowIsDestroyed)
{
	static bool timed_out;
	timed_out = false;
	/* A safety net so that a loop that would never end fails instead. */
	guint guard = g_timeout_add(
	    10000,
	    [](gpointer) -> gboolean {
		    timed_out = true;
		    gtk_main_quit();
		    return FALSE;
	    },
	    nullptr);
	g_idle_add(
	    [](gpointer) -> gboolean {
		    gtk_widget_destroy(ui_window());
		    return FALSE;
	    },
	    nullptr);
	ui_run();
	EXPECT_FALSE(timed_out);
	if (!timed_out)
		g_source_remove(guard);
	EXPECT_EQ(ui_window(), nullptr);
	EXPECT_EQ(ui_canvas(), nullptr);
	ui_run(); /* no window: returns at once */
}

TEST_F(Screens, BannerIsPaintedBeforeABlockingCallWithoutTheMainLoop)
{
	const ui_channel_item items[] = {{"C1", "general", 0, 0, nullptr, nullptr}};
	ui_show_home(items, 1);
	ui_flush();
	/* As a flow does inside a tap: show the progress text, then block. */
	ui_banner_set("loading… loading… loading… loading…");
	auto dark_pixels = [](int y, int h) {
		GdkPixbuf *shot = gdk_pixbuf_get_from_drawable(
		    nullptr, gtk_widget_get_window(ui_window()), nullptr, 0, y, 0, 0, 600, h);
		EXPECT_NE(shot, nullptr);
		if (!shot)
			return 0;
		int dark = 0;
		const int stride = gdk_pixbuf_get_rowstride(shot);
		const int nch = gdk_pixbuf_get_n_channels(shot);
		const guchar *px = gdk_pixbuf_get_pixels(shot);
		for (int row = 0; row < h; row++)
			for (int x = 0; x < 600; x++)
				if (px[row * stride + x * nch] < 64)
					dark++;
		g_object_unref(shot);
		return dark;
	};
	EXPECT_GT(dark_pixels(48, 40), 300);

	/* A screen built inside the same action is laid out and painted with
	 * the banner that follows it, not left blank until the loop runs. */
	ui_show_channel("C1", "general", nullptr, 0, 0, 0);
	ui_banner_set(nullptr);
	EXPECT_EQ(dark_pixels(48, 40), 0);
	EXPECT_GT(dark_pixels(88, 44), 300); /* "No messages cached yet" */
}

/* With the fonts the package ships (scripts/deps installs them), the
 * common emoji are drawn, CJK too; a character no font has is not, and
 * then the renderer spells the shortcode instead (newer emoji of the
 * service's table, which the fonts predate). */
TEST_F(Screens, TheShippedFontsDrawCommonEmojiAndAMissingGlyphIsTold)
{
	for (const char *e : {"\U0001F44D", "\U0001F389", "\u2705", "\u2764\uFE0F", "\U0001F4A4",
	                      "\u231B", "\U0001F680", "\U0001F914", "\U0001F44B\U0001F3FD"})
		EXPECT_TRUE(ui_text_drawable(e)) << e;
	EXPECT_TRUE(ui_text_drawable("plain \xe4\xbb\x8a\xe6\x97\xa5\xe3\x81\xaf \xe2\x9c\x85"));
	EXPECT_FALSE(ui_text_drawable("\xf3\xb0\x80\x80")); /* U+F0000, private use */
	EXPECT_FALSE(ui_text_drawable(nullptr));
}

/* The unreads screen pages by what the screen holds at each text size:
 * every row reachable, each on exactly one page, the position "k of n",
 * the last page when asked past it, and every row's lines ending in "…"
 * rather than wrapping. */
TEST_F(Screens, UnreadsPagesHoldWhatFitsAndEveryRowIsReachable)
{
	std::vector<std::string> ids, names;
	for (int i = 0; i < 40; i++) {
		ids.push_back("C" + std::to_string(100 + i));
		names.push_back("channel-" + std::to_string(i));
	}
	const std::string long_preview =
	    "<b>deploybot</b>: " + std::string(300, 'x') + " and then some more words";
	std::vector<ui_unread_item> items;
	for (int i = 0; i < 40; i++)
		items.push_back({ids[(size_t)i].c_str(), names[(size_t)i].c_str(), 0, i + 1,
		                 i == 0 ? 2 : 0, long_preview.c_str(), "16:02"});
	for (int32_t px : {UI_SIZE_SMALLEST_PX, 34, 40}) {
		SCOPED_TRACE(px);
		ui_text_size_set(px);
		std::set<std::string> seen;
		int32_t pages = 0;
		for (int32_t page = 0; page == 0 || page < pages; page++) {
			ui_page shown_page{};
			shown([&] {
				ui_show_unreads("40 conversations", items.data(), 40, page,
				                &shown_page);
			});
			EXPECT_EQ(ui_current_screen(), SCREEN_UNREADS);
			pages = shown_page.pages;
			ASSERT_GE(pages, 2);
			if (page == 0) {
				EXPECT_NE(label_with_text("channel-0#  1 unread  ·  2 mentions  ·  "
				                          "16:02\ndeploybot: " +
				                          std::string(300, 'x') +
				                          " and then some more words"),
				          nullptr);
			}
			EXPECT_EQ(shown_page.page, page);
			EXPECT_NE(label_with_text(std::to_string(page + 1) + " of " +
			                          std::to_string(pages)),
			          nullptr);
			for (GtkWidget *w : canvas_widgets()) {
				if (!GTK_IS_LABEL(w))
					continue;
				const std::string t = label_text(w);
				if (t.rfind("channel-", 0) != 0)
					continue;
				EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(w)), PANGO_ELLIPSIZE_END);
				const std::string name = t.substr(0, t.find('#'));
				EXPECT_TRUE(seen.insert(name).second) << name << " on two pages";
				/* Whole inside the window. */
				const ui_rect r = rect_of(tap_area_of(w));
				EXPECT_LE(r.y + r.h, 1648);
			}
		}
		EXPECT_EQ(seen.size(), 40u) << "every row on some page";
		/* Past the last page: the last. */
		ui_page last{};
		shown([&] { ui_show_unreads("n", items.data(), 40, 999, &last); });
		EXPECT_EQ(last.page, last.pages - 1);
	}
	ui_text_size_set(UI_SIZE_SMALLEST_PX);
}

/* A home row with its newest message takes two lines: the name, unread
 * mark and time, then the message on one line ending in "…"; eight such
 * rows fit at every text size. */
TEST_F(Screens, HomeRowsShowTheNewestMessageOnASecondLine)
{
	const std::string long_body = "<b>Ann</b>: " + std::string(400, 'y');
	const ui_channel_item items[] = {
	    {"C1", "general", 0, 0, "<b>Ann</b>: hi &amp; bye", "09:02"},
	    {"D1", "ann", 2, 1, long_body.c_str(), "Tue 15 Dec 16:20"},
	    {"C2", "random", 0, 0, nullptr, nullptr},
	};
	shown([&] { ui_show_home(items, 3); });
	const struct {
		const char *text;
		bool two_lines;
	} rows[] = {
	    {"general#  ·  09:02\nAnn: hi & bye", true},
	    {"ann@ ● 2  ·  Tue 15 Dec 16:20\n", true},
	    {"random#", false},
	};
	std::vector<int32_t> heights;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.text);
		GtkWidget *l = nullptr;
		for (GtkWidget *w : canvas_widgets())
			if (GTK_IS_LABEL(w) && label_text(w).rfind(row.text, 0) == 0)
				l = w;
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(l)) == PANGO_ELLIPSIZE_END, row.two_lines);
		heights.push_back(rect_of(tap_area_of(l)).h);
	}
	EXPECT_GT(heights[0], heights[2]);
	EXPECT_EQ(heights[0], heights[1]);

	std::vector<std::string> ids, names;
	for (int i = 0; i < 8; i++) {
		ids.push_back("C" + std::to_string(i));
		names.push_back("channel-" + std::to_string(i));
	}
	std::vector<ui_channel_item> eight;
	for (int i = 0; i < 8; i++)
		eight.push_back({ids[(size_t)i].c_str(), names[(size_t)i].c_str(), i % 2, 0,
		                 long_body.c_str(), "Yesterday 17:45"});
	for (int32_t px : {UI_SIZE_SMALLEST_PX, 34, 40}) {
		SCOPED_TRACE(px);
		ui_text_size_set(px);
		shown([&] { ui_show_home(eight.data(), 8); });
		EXPECT_EQ(ui_committed_layout()->rows_placed, 8);
	}
	ui_text_size_set(UI_SIZE_SMALLEST_PX);
}
