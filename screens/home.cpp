/* The home screen: the watched conversations, bold with a dot when they
 * hold unread messages (a direct message with its count), each with the
 * time and one line of its newest message; "quit", "refresh", "edit list"
 * and the text size buttons over the header; below the list "unreads"
 * and the search and new DM bars. */
#include "screens/ui.h"

#include <string.h>

#include <string>

#include "screens/labels.h"
#include "screens/place.h"
#include "screens/sizes.h"
#include "screens/taps.h"

static const char no_channels_text[] = "No channels yet";
static const char choose_label[] = "edit list";
static const char smaller_label[] = "A−";
static const char larger_label[] = "A+";
static const char quit_label[] = "quit";
static const char refresh_label[] = "refresh";
static const char unreads_label[] = "unreads";

/* The width of "A−" and "A+" with their gaps. */
static int32_t sizes_width(void)
{
	return 2 * (geo()->size_button_width + geo()->pager_inset);
}

/* What the buttons take of the header's right end: "quit", "refresh",
 * "edit list", "A−" and "A+". */
static int32_t header_buttons_width(void)
{
	const struct ui_geometry *s = geo();
	return 2 * s->bar_button_width + s->mark_read_width + 3 * s->pager_inset + sizes_width();
}

/* "quit", "refresh" and "edit list" in the home header, left of the text
 * size buttons. */
static void place_header_buttons(const struct screen_layout *l)
{
	const struct region *h = first_region(l, REGION_HEADER);
	if (!h)
		return;
	const struct ui_geometry *s = geo();
	const int32_t edit_x =
	    h->x + h->w - s->margin - s->pager_inset - sizes_width() - s->mark_read_width;
	place_at(tap_button(choose_label, TAP_CHOOSE, nullptr, nullptr, nullptr, 1), edit_x,
	         h->y + 2, s->mark_read_width, h->h - 4);
	const int32_t refresh_x = edit_x - s->pager_inset - s->bar_button_width;
	place_at(tap_button(refresh_label, TAP_REFRESH, nullptr, nullptr, nullptr, 1), refresh_x,
	         h->y + 2, s->bar_button_width, h->h - 4);
	place_at(tap_button(quit_label, TAP_QUIT, nullptr, nullptr, nullptr, 1),
	         refresh_x - s->pager_inset - s->bar_button_width, h->y + 2, s->bar_button_width,
	         h->h - 4);
}

/* "A−" and "A+" over the right end of the header, each off at its end of
 * the steps. */
static void place_size_buttons(const struct screen_layout *l)
{
	const struct region *h = first_region(l, REGION_HEADER);
	if (!h)
		return;
	const struct ui_geometry *s = geo();
	const int32_t w = s->size_button_width, y = h->y + 2, bh = h->h - 4;
	const int32_t larger_x = h->x + h->w - s->margin - s->pager_inset - w;
	const int32_t smaller_x = larger_x - s->pager_inset - w;
	const int32_t px = s->text_px;
	place_at(tap_button(smaller_label, TAP_TEXT_SMALLER, nullptr, nullptr, nullptr,
	                    ui_size_next(px, -1) != px),
	         smaller_x, y, w, bh);
	place_at(tap_button(larger_label, TAP_TEXT_LARGER, nullptr, nullptr, nullptr,
	                    ui_size_next(px, 1) != px),
	         larger_x, y, w, bh);
}

void ui_show_home(const struct ui_channel_item *items, int count)
{
	if (!screen_begin(SCREEN_HOME))
		return;
	const bool have = items && count > 0;
	struct row_spec rows[UI_MAX_ROWS];
	int32_t n = 0;
	/* A row's id tells its unread mark too, so that a row whose mark
	 * changed is refreshed on the panel. */
	std::string row_ids[UI_MAX_ROWS];
	if (count > 0) {
		for (; n < count && n < UI_MAX_ROWS; n++) {
			row_ids[n] = items ? or_empty(items[n].id) : "";
			if (items && items[n].unread > 0)
				row_ids[n] += " unread " + std::to_string(items[n].unread);
			/* A row with its newest message takes two lines; the id
			 * tells the message, so a new one refreshes the row. */
			const bool two = items && items[n].preview;
			if (two)
				row_ids[n] += std::string(" ") + or_empty(items[n].time) + " " +
				              items[n].preview;
			rows[n] = {row_ids[n].c_str(), two ? 2 : 1, 0};
		}
	} else {
		rows[n++] = {"__empty__", 1, 0};
	}
	/* The footer: a strip with "unreads" over the two entry bars. */
	const int32_t bar_h = geo()->home_footer_height / 2;
	struct chrome_spec c =
	    chrome_of("Tidewick", ui_win.banner_text, "home", geo()->home_footer_height + bar_h);
	c.header_reserve = header_buttons_width();
	struct screen_layout l;
	screen_layout_of(&c, rows, n, &l);
	place_chrome(&c, &l, nullptr, nullptr);
	place_header_buttons(&l);
	place_size_buttons(&l);

	if (!have) {
		place_text_rows(&l, 0, no_channels_text);
	} else {
		for (int32_t i = 0; i < l.count; i++) {
			const struct region *r = &l.regions[i];
			if (r->kind != REGION_ROW)
				continue;
			const struct ui_channel_item *it = &items[r->index];
			const char sigil = it->is_dm ? '@' : '#';
			std::string text;
			if (it->unread > 0) {
				/* "<b>" name sigil "</b> ●", and a DM's count */
				const std::string count_text =
				    it->is_dm ? " " + std::to_string(it->unread) : "";
				const size_t fixed = 3 + 1 + 4 + strlen(" ●") + count_text.size();
				text = "<b>" + escape_fit(it->name, HOME_ROW_CAP - 1 - fixed) +
				       sigil + "</b> ●" + count_text;
			} else {
				text = escape_fit(it->name, HOME_ROW_CAP - 1 - 1) + sigil;
			}
			if (it->preview) {
				/* The newest message under the name, each line ending
				 * in "…" where it is wider than the row. */
				if (it->time && *it->time)
					text += "  ·  " + escape(it->time);
				text += "\n" + markup_or_escaped(it->preview);
			}
			GtkWidget *label = mk_label(text.c_str(), 0);
			if (it->preview)
				ellipsize_end(label);
			else
				centre_line(label);
			place_row(tap_widget(label, TAP_OPEN_CHANNEL, or_empty(it->id), nullptr),
			          r);
			if (r->index < l.rows_placed - 1)
				place_separator(r);
		}
	}
	const struct region *f = first_region(&l, REGION_FOOTER);
	if (f) {
		const struct ui_rect in = content_of(f);
		const int32_t top = f->y + f->h - 2 * bar_h;
		const struct ui_rect search = {in.x, top, in.w, bar_h};
		const struct ui_rect dm = {in.x, top + bar_h, in.w, f->h - (top + bar_h - f->y)};
		const struct ui_geometry *s = geo();
		place_at(tap_button(unreads_label, TAP_UNREADS, nullptr, nullptr, nullptr, 1), in.x,
		         f->y + s->field_gap, in.w - s->pager_inset, top - f->y - 2 * s->field_gap);
		place_entry_bar(&search, TAP_SEARCH, nullptr, nullptr, "", "search");
		place_entry_bar(&dm, TAP_NEW_DM, nullptr, nullptr, "", "new DM");
	}
	screen_finish(SCREEN_HOME, &l);
}
