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

/* An item's row: its id tells the count and the preview too, so that a
 * row that changed is refreshed on the panel; two lines. */
static void item_row(const void *items, int32_t i, std::string *id, int32_t *lines)
{
	const struct ui_unread_item *it = &static_cast<const struct ui_unread_item *>(items)[i];
	*id = std::string(or_empty(it->id)) + " " + std::to_string(it->count) + " " +
	      std::to_string(it->mentions) + " " + or_empty(it->preview);
	*lines = 2;
}

void ui_show_unreads(const char *note, const struct ui_unread_item *items, int count, int32_t page,
                     struct ui_page *shown)
{
	if (!screen_begin(SCREEN_UNREADS))
		return;
	const int32_t total = items && count > 0 ? count : 0;
	std::string ids[UI_MAX_ROWS];
	struct row_spec rows[UI_MAX_ROWS];
	struct chrome_spec c =
	    chrome_of(title_text, ui_win.banner_text, "unreads", geo()->pager_footer_height);
	struct screen_layout l;
	char pager[PAGER_ID_CAP];
	const struct list_page lp = list_layout_page(&c, note, total, page, items, item_row,
	                                             "unreads", pager, ids, rows, &l);
	const int32_t first = lp.first, on_page = lp.on_page;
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
