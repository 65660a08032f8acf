/* The screens at every text size in a real device-sized GTK window on a
 * private Xvfb: strips, rows, the pager, the entry bars and the keyboard
 * follow the size; whole rows never reach under the footer; tap targets
 * are at least 80 pixels tall from the default size up; content keeps its
 * margin; "A−" / "A+" tapped with xdotool change the size, ask for a full
 * refresh, and bring an open keyboard back at the new size. */
#include "ui_fixture.h"

#include <set>
#include <string>
#include <vector>

using namespace uitest;

namespace
{

const int32_t min_target = 80; /* pixels, from the default size up */

struct size_case {
	int32_t px;
	bool big_targets; /* the default and larger */
};

const size_case all_sizes[] = {
    {UI_SIZE_SMALLEST_PX, false},
    {28, false},
    {UI_SIZE_DEFAULT_PX, true},
    {UI_SIZE_LARGEST_PX, true},
};

const ui_geometry &geometry(int32_t px)
{
	const ui_geometry *g = ui_size_geometry(px);
	EXPECT_NE(g, nullptr) << px;
	static const ui_geometry none = {};
	return g ? *g : none;
}

/* The label of a tap area, also inside the clip of a row's part. */
GtkWidget *label_in(GtkWidget *area)
{
	std::vector<GtkWidget *> all;
	collect(area, &all);
	for (GtkWidget *w : all)
		if (GTK_IS_LABEL(w))
			return w;
	return nullptr;
}

std::vector<GtkWidget *> areas_of_kind(int32_t kind)
{
	std::vector<GtkWidget *> out;
	for (GtkWidget *w : taps_of_type(GTK_TYPE_EVENT_BOX))
		if (tap_record_of(w)->kind == kind)
			out.push_back(w);
	return out;
}

/* The direct children of the canvas (what the screens place). */
std::vector<GtkWidget *> placed()
{
	std::vector<GtkWidget *> out;
	GList *children = gtk_container_get_children(GTK_CONTAINER(ui_canvas()));
	for (GList *p = children; p; p = p->next)
		out.push_back(GTK_WIDGET(p->data));
	g_list_free(children);
	return out;
}

/* Rows follow one another from under the banner and end above the footer;
 * a row that holds its whole label shows all of it. */
void expect_whole_rows(const ui_geometry &g, int32_t footer_h)
{
	const screen_layout *l = ui_committed_layout();
	ASSERT_NE(l, nullptr);
	const int32_t footer_top = device.height - footer_h;
	int32_t y = g.header_height + g.banner_height;
	for (int32_t i = 0; i < l->count; i++) {
		const region *r = &l->regions[i];
		if (r->kind != REGION_ROW)
			continue;
		EXPECT_EQ(r->y, y) << r->id;
		y = r->y + r->h;
		EXPECT_LE(y, footer_top) << r->id;
	}
	for (int32_t kind : {TAP_OPEN_THREAD, TAP_OPEN_CHANNEL}) {
		for (GtkWidget *area : areas_of_kind(kind)) {
			const ui_rect a = rect_of(area);
			EXPECT_LE(a.y + a.h, footer_top);
			GtkWidget *label = label_in(area);
			ASSERT_NE(label, nullptr);
			if (gtk_widget_get_parent(label) != area)
				continue; /* a part of a row taller than a page */
			GtkRequisition req;
			gtk_widget_size_request(label, &req);
			EXPECT_GE(a.h, req.height) << label_text(label);
		}
	}
}

/* Everything placed but the keyboard panel keeps the margin left and right. */
void expect_margins(const ui_geometry &g)
{
	GtkWidget *panel = keyboard_panel();
	for (GtkWidget *w : placed()) {
		if (w == panel)
			continue;
		const ui_rect r = rect_of(w);
		EXPECT_GE(r.x, g.margin) << G_OBJECT_TYPE_NAME(w) << " " << show(r);
		EXPECT_LE(r.x + r.w, device.width - g.margin)
		    << G_OBJECT_TYPE_NAME(w) << " " << show(r);
	}
}

/* Every row, button and entry is a target at least min tall. */
void expect_targets(int32_t min)
{
	for (GType t : {GTK_TYPE_EVENT_BOX, GTK_TYPE_BUTTON, GTK_TYPE_ENTRY, GTK_TYPE_TEXT_VIEW})
		for (GtkWidget *w : taps_of_type(t))
			/* Areas that only turn pages (a day strip, the room under
			 * the last row) lie between targets. */
			if (tap_record_of(w)->kind >= 0) {
				EXPECT_GE(rect_of(w).h, min)
			    << G_OBJECT_TYPE_NAME(w) << " " << show(rect_of(w));
			}
}

int32_t font_px(GtkWidget *w)
{
	return pango_font_description_get_size(gtk_widget_get_style(w)->font_desc) / PANGO_SCALE;
}

const ui_channel_item home_items[] = {
    {"C1", "general", 0, 0, nullptr, nullptr},   {"D1", "ann", 2, 1, nullptr, nullptr},    {"C2", "random", 0, 0, nullptr, nullptr},
    {"C3", "team-東京", 1, 0, nullptr, nullptr}, {"C4", "design", 0, 0, nullptr, nullptr}, {"D2", "Björn Ångström", 0, 1, nullptr, nullptr},
    {"C5", "incidents", 4, 0, nullptr, nullptr}, {"C6", "ops", 0, 0, nullptr, nullptr},
};

} // namespace

class Sizes : public UiTest
{
      protected:
	void TearDown() override
	{
		ui_text_size_set(UI_SIZE_SMALLEST_PX);
		UiTest::TearDown();
	}
};

TEST_F(Sizes, HomeStripsRowsEntriesAndButtonsFollowTheSize)
{
	for (const size_case &c : all_sizes) {
		SCOPED_TRACE(c.px);
		const ui_geometry &g = geometry(c.px);
		ASSERT_EQ(ui_text_size_set(c.px), c.px);
		shown([&] { ui_show_home(home_items, 8); });
		const screen_layout *l = ui_committed_layout();
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(l->rows_placed, 8) << "eight watched conversations fit";
		EXPECT_EQ(l->regions[0].h, g.header_height);
		expect_whole_rows(g, g.home_footer_height);
		expect_margins(g);
		if (c.big_targets)
			expect_targets(min_target);
		/* The rows' text is the size's, one line centred in its row. */
		GtkWidget *row = label_with_text("general#");
		ASSERT_NE(row, nullptr);
		EXPECT_EQ(font_px(row), c.px);
		EXPECT_EQ(rect_of(tap_area_of(row)).h, g.row_min_height);
		/* The two entries fill the footer's halves less their gaps. */
		std::vector<GtkWidget *> entries = fields();
		ASSERT_EQ(entries.size(), 2u);
		EXPECT_EQ(rect_of(entries[0]).y, device.height - g.home_footer_height);
		EXPECT_EQ(rect_of(entries[1]).y + rect_of(entries[1]).h + 2 * g.field_gap,
		          device.height);
		EXPECT_EQ(font_px(entries[0]), c.px);
		/* "A−" and "A+" at the header's right end, off at their ends. */
		GtkWidget *smaller = button_with_label("A−"), *larger = button_with_label("A+");
		ASSERT_NE(smaller, nullptr);
		ASSERT_NE(larger, nullptr);
		EXPECT_EQ(rect_of(larger).x + rect_of(larger).w,
		          device.width - g.margin - g.pager_inset);
		EXPECT_LT(rect_of(smaller).x + rect_of(smaller).w, rect_of(larger).x);
		EXPECT_EQ(rect_of(larger).h, g.header_height - 4);
		EXPECT_EQ(gtk_widget_get_sensitive(smaller), c.px != UI_SIZE_SMALLEST_PX);
		EXPECT_EQ(gtk_widget_get_sensitive(larger), c.px != UI_SIZE_LARGEST_PX);
	}
}

TEST_F(Sizes, AFullHomeListNeverReachesUnderTheFooter)
{
	std::vector<std::string> names;
	std::vector<ui_channel_item> many;
	for (int i = 0; i < 60; i++)
		names.push_back("channel-" + std::to_string(i));
	for (int i = 0; i < 60; i++)
		many.push_back({names[i].c_str(), names[i].c_str(), 0, 0, nullptr, nullptr});
	int32_t previous = 1000;
	for (const size_case &c : all_sizes) {
		SCOPED_TRACE(c.px);
		const ui_geometry &g = geometry(c.px);
		ui_text_size_set(c.px);
		shown([&] { ui_show_home(many.data(), 60); });
		/* The footer: the "unreads" strip over the two entry bars. */
		const int32_t footer = g.home_footer_height + g.home_footer_height / 2;
		expect_whole_rows(g, footer);
		const int32_t rows = ui_committed_layout()->rows_placed;
		EXPECT_LT(rows, previous) << "bigger text, fewer rows";
		previous = rows;
		/* As many whole rows as fit, not one more. */
		const int32_t area = device.height - g.header_height - g.banner_height - footer;
		EXPECT_EQ(rows, area / g.row_min_height);
	}
}

TEST_F(Sizes, MessagePagesAreRecomputedSoEveryMessageShowsWholeAtEverySize)
{
	std::vector<std::string> ts, body;
	for (int i = 0; i < 50; i++) {
		char t[32];
		snprintf(t, sizeof t, "1700000%03d.000100", i);
		ts.push_back(t);
		body.push_back(std::string(1 + (i * 37) % 300, 'w') + " end of message " +
		               std::to_string(i));
	}
	std::vector<ui_message_item> items;
	for (int i = 0; i < 50; i++)
		items.push_back({ts[i].c_str(), "ann", "10:00", body[i].c_str(),
		                 i < 25 ? "Today" : "Yesterday", nullptr, nullptr});
	int32_t previous_pages = 0;
	for (const size_case &c : all_sizes) {
		SCOPED_TRACE(c.px);
		const ui_geometry &g = geometry(c.px);
		ui_text_size_set(c.px);
		ui_page first = {};
		const ui_anchor start = {UI_ANCHOR_AT, "", 0};
		shown([&] {
			ui_show_channel_page("C1", "general", items.data(), 50, 0, 0, &start, nullptr,
			                     &first);
		});
		EXPECT_GT(first.pages, previous_pages) << "bigger text, more pages";
		previous_pages = first.pages;
		std::vector<std::string> seen;
		for (int32_t p = 0; p < first.pages; p++) {
			SCOPED_TRACE(p);
			if (p > 0) {
				const ui_page was = first;
				ui_anchor next;
				view_page_turn(&was, 0, &next);
				shown([&] {
					ui_show_channel_page("C1", "general", items.data(), 50, 0, 0,
					                     &next, nullptr, &first);
				});
			}
			const ui_page got = first;
			EXPECT_EQ(got.page, p);
			expect_whole_rows(g, g.pager_footer_height);
			expect_margins(g);
			if (c.big_targets)
				expect_targets(min_target);
			for (GtkWidget *area : areas_of_kind(TAP_OPEN_THREAD)) {
				EXPECT_EQ(font_px(label_in(area)), c.px);
				/* The newest page may show again what the page before
				 * ended with: each message counts once. */
				const std::string t = tap_record_of(area)->ts;
				if (seen.empty() || seen.back() < t)
					seen.push_back(t);
			}
			for (const char *b : {"older", "newer", "write", "mark read"}) {
				GtkWidget *w = button_with_label(b);
				ASSERT_NE(w, nullptr) << b;
				EXPECT_EQ(font_px(gtk_bin_get_child(GTK_BIN(w))), c.px);
			}
			EXPECT_EQ(rect_of(button_with_label("older")).h,
			          g.pager_footer_height - 2 * g.field_gap);
		}
		EXPECT_EQ(seen, ts) << "each message once, in order";
	}
}

TEST_F(Sizes, TheKeyboardAndTheComposeBarFollowTheSize)
{
	for (const size_case &c : all_sizes) {
		SCOPED_TRACE(c.px);
		const ui_geometry &g = geometry(c.px);
		ui_text_size_set(c.px);
		shown([&] { ui_show_compose("C1", nullptr); });
		const keyboard_layout *k = keyboard_current_layout();
		ASSERT_NE(k, nullptr);
		EXPECT_TRUE(same_rect(
		    k->panel, {0, device.height - g.panel_height, device.width, g.panel_height}))
		    << show(k->panel);
		for (int i = 0; i < k->count; i++) {
			const key_cell &cell = k->cells[i];
			EXPECT_EQ(cell.h, g.key_height);
			EXPECT_GE(cell.y, k->panel.y);
			EXPECT_LE(cell.y + cell.h, device.height);
			if (c.big_targets) {
				EXPECT_GE(cell.h, min_target);
			}
			/* Keys of one row do not overlap; rows do not either. */
			if (i > 0 && k->cells[i - 1].row == cell.row) {
				EXPECT_GE(cell.x, k->cells[i - 1].x + k->cells[i - 1].w);
			}
			if (i > 0 && k->cells[i - 1].row != cell.row) {
				EXPECT_GE(cell.y, k->cells[i - 1].y + k->cells[i - 1].h);
			}
			EXPECT_EQ(font_px(keyboard_cell_label(i)), g.key_px);
		}
		std::vector<GtkWidget *> entries = fields();
		ASSERT_EQ(entries.size(), 1u);
		const ui_rect e = rect_of(entries[0]);
		EXPECT_LE(e.y + e.h, k->panel.y) << "the entry shows above the keyboard";
		EXPECT_GE(e.x, g.margin);
		if (c.big_targets) {
			EXPECT_GE(e.h, min_target);
			EXPECT_GE(rect_of(button_with_label("send")).h, min_target);
		}
	}
}

TEST_F(Sizes, EstimatedRowsFollowTheSize)
{
	const struct {
		int32_t px;
		int32_t three_lines; /* an estimated row of three lines */
	} cases[] = {
	    {20, 100},
	    {28, 142},
	    {34, 172},
	    {40, 200},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.px);
		const ui_geometry *g = ui_size_geometry(c.px);
		ASSERT_NE(g, nullptr);
		const chrome_spec chrome = {"t", "", "", g->header_height, g->banner_height, 0, 0};
		const row_spec rows[] = {{"a", 3, 0}, {"b", 1, 0}};
		screen_layout l;
		ASSERT_EQ(ui_layout_build_at(g, &device, &chrome, rows, 2, &l), 0);
		EXPECT_EQ(l.regions[2].h, c.three_lines);
		EXPECT_EQ(l.regions[3].h, g->row_min_height);
		ui_text_size_set(c.px);
		ASSERT_EQ(ui_layout_build(&device, &chrome, rows, 2, &l), 0);
		EXPECT_EQ(l.regions[2].h, c.three_lines) << "the plain build is the current size's";
	}
}

/* Taps on "A+" and "A−" (xdotool): the action gets the new size, the screen
 * it shows is drawn at that size and refreshed in full, and a keyboard that
 * was open comes back at the new size on the entry of the same kind, with
 * the text typed so far. */
TEST_F(Sizes, TappingTheSizeButtonsRedrawsAtTheNewSizeAndTheKeyboardFollows)
{
	ui_text_size_set(UI_SIZE_DEFAULT_PX);
	screen_change = [](const char *) { ui_show_home(home_items, 8); };
	shown([&] { ui_show_home(home_items, 8); });

	refreshes.clear();
	ASSERT_TRUE(click_center(button_with_label("A+"), 1));
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_EQ(actions[0].name, "text_size");
	EXPECT_EQ(actions[0].a, std::to_string(UI_SIZE_LARGEST_PX));
	EXPECT_EQ(ui_text_size(), UI_SIZE_LARGEST_PX);
	ASSERT_FALSE(refreshes.empty());
	EXPECT_EQ(refreshes[0].full, 1) << "a new size repaints the whole panel";
	const ui_geometry &large = geometry(UI_SIZE_LARGEST_PX);
	EXPECT_EQ(ui_committed_layout()->regions[0].h, large.header_height);
	EXPECT_EQ(rect_of(tap_area_of(label_with_text("general#"))).h, large.row_min_height);
	EXPECT_FALSE(gtk_widget_get_sensitive(button_with_label("A+")));

	/* At the largest size "A+" does nothing. */
	ASSERT_TRUE(click_center(button_with_label("A+"), 1));
	EXPECT_EQ(actions.size(), 1u);

	/* The keyboard open on the search entry, something typed. */
	std::vector<GtkWidget *> entries = fields();
	ASSERT_EQ(entries.size(), 2u);
	ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(window_xid()),
	                     std::to_string(rect_of(entries[0]).x + 40),
	                     std::to_string(rect_of(entries[0]).y + rect_of(entries[0]).h / 2),
	                     "click", "1"},
	                    [] { return keyboard_target() != nullptr; }));
	ASSERT_NE(keyboard_target(), nullptr);
	EXPECT_EQ(keyboard_current_layout()->panel.h, large.panel_height);
	set_field_text(keyboard_target(), "deploy");

	ASSERT_TRUE(click_center(button_with_label("A−"), 2));
	EXPECT_EQ(actions.back().name, "text_size");
	EXPECT_EQ(actions.back().a, std::to_string(UI_SIZE_DEFAULT_PX));
	const ui_geometry &def = geometry(UI_SIZE_DEFAULT_PX);
	GtkWidget *target = keyboard_target();
	ASSERT_NE(target, nullptr) << "the keyboard came back";
	const tap_record *r = tap_record_of(target);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->kind, TAP_SEARCH);
	EXPECT_STREQ(field_text(target), "deploy");
	EXPECT_EQ(keyboard_current_layout()->panel.h, def.panel_height);
	EXPECT_EQ(font_px(keyboard_cell_label(0)), def.key_px);
	/* The risen search bar sits above the new panel. */
	EXPECT_LE(rect_of(target).y + rect_of(target).h, keyboard_current_layout()->panel.y);
}
