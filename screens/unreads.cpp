/* The unreads screen: the conversations with unread messages under a note
 * line, as many two-line rows a page as the screen holds (the name, its
 * count, mentions and time; then the newest unread message on one line
 * ending in "…"), and "previous", the position and "next" below. */
#include "screens/ui.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "screens/labels.h"
#include "screens/place.h"
#include "screens/taps.h"

static const char title_text[] = "Unreads";
static const char nothing_text[] = "Nothing unread";

/* "3 unread  ·  1 mention  ·  Wed 16 Dec 14:30" */
static std::string facts_of(const struct ui_unread_item *it)
{
	std::string s = std::to_string(it->count) + " unread";
	if (it->mentions > 0)
		s += "  ·  " + std::to_string(it->mentions) +
		     (it->mentions == 1 ? " mention" : " mentions");
	if (it->time && *it->time)
		s += "  ·  " + std::string(it->time);
	return s;
}

/* The rows of one page: the note, then items [first, first + n). */
static int32_t page_rows(const char *note, const struct ui_unread_item *items, int32_t first,
                         int32_t n, std::string *ids, struct row_spec *rows)
{
	int32_t k = 0;
	ids[k] = std::string("__note__ ") + or_empty(note);
	rows[k] = {ids[k].c_str(), 1, 0};
	k++;
	if (n <= 0) {
		rows[k++] = {"__empty__", 1, 0};
		return k;
	}
	for (int32_t i = 0; i < n && k < UI_MAX_ROWS; i++, k++) {
		const struct ui_unread_item *it = &items[first + i];
		/* The id tells the count and the preview too: a row that changed
		 * is refreshed on the panel. */
		ids[k] = std::string(or_empty(it->id)) + " " + std::to_string(it->count) + " " +
		         std::to_string(it->mentions) + " " + or_empty(it->preview);
		rows[k] = {ids[k].c_str(), 2, 0};
	}
	return k;
}

void ui_show_unreads(const char *note, const struct ui_unread_item *items, int count, int32_t page,
                     struct ui_page *shown)
{
	if (!screen_begin(SCREEN_UNREADS))
		return;
	const int32_t total = items && count > 0 ? count : 0;
	std::string ids[UI_MAX_ROWS];
	struct row_spec rows[UI_MAX_ROWS];
	/* How many rows a page holds: as many as the screen places. */
	struct chrome_spec c =
	    chrome_of(title_text, ui_win.banner_text, "unreads", geo()->pager_footer_height);
	struct screen_layout l;
	int32_t n =
	    page_rows(note, items, 0, total < UI_MAX_ROWS - 1 ? total : UI_MAX_ROWS - 1, ids, rows);
	screen_layout_of(&c, rows, n, &l);
	const struct list_page lp = list_page_of(total, l.rows_placed - 1, page);
	const int32_t first = lp.first, on_page = lp.on_page;
	n = page_rows(note, items, first, on_page, ids, rows);
	char pager[PAGER_ID_CAP];
	snprintf(pager, sizeof pager, "unreads:%d/%d", (int)lp.page + 1, (int)lp.pages);
	c.footer_id = pager;
	screen_layout_of(&c, rows, n, &l);
	place_chrome(&c, &l, nullptr, nullptr);
	for (int32_t i = 0; i < l.count; i++) {
		const struct region *r = &l.regions[i];
		if (r->kind != REGION_ROW)
			continue;
		if (r->index == 0) {
			GtkWidget *label = mk_label(escape(note).c_str(), 0);
			ellipsize_end(label);
			place_row(label, r);
			place_separator(r);
			continue;
		}
		if (on_page <= 0) {
			place_row(mk_label(nothing_text, 0), r);
			continue;
		}
		const struct ui_unread_item *it = &items[first + r->index - 1];
		const char sigil = it->is_dm ? '@' : '#';
		const std::string head = "<b>" + escape_fit(it->name, HOME_ROW_CAP / 2) + sigil +
		                         "</b>  " + escape(facts_of(it).c_str());
		const std::string text = head + "\n" + markup_or_escaped(it->preview);
		GtkWidget *label = mk_label(text.c_str(), 0);
		/* Each line ends in "…" where it is wider than the row. */
		ellipsize_end(label);
		place_row(tap_widget(label, TAP_OPEN_CHANNEL, or_empty(it->id), nullptr), r);
		if (r->index < l.rows_placed - 1)
			place_separator(r);
	}
	place_list_pager(&l, &lp);
	list_page_shown(&lp, on_page > 0 ? items[first].id : nullptr,
	                on_page > 0 ? items[first + on_page - 1].id : nullptr, shown);
	screen_finish(SCREEN_UNREADS, &l);
}
