/* The picker: a list to pick from (the watch list, or people for a new DM)
 * under a note line, as many rows a page as the screen holds at the text
 * size, chosen rows bold with a check mark, unread ones with the dot and
 * their count, and "previous", the position and "next" below. */
#include "screens/ui.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "screens/labels.h"
#include "screens/place.h"
#include "screens/taps.h"

static const char check_mark[] = "✓ ";
static const char nothing_to_pick_text[] = "Nothing to pick";

/* An item's row: its id tells the mark and the unread count, so that a
 * tap that changes them refreshes the row; one line. */
static void item_row(const void *items, int32_t i, std::string *id, int32_t *lines)
{
	const struct ui_pick_item *it = &static_cast<const struct ui_pick_item *>(items)[i];
	*id = std::string(or_empty(it->id)) + (it->marked ? " marked" : "") +
	      (it->unread > 0 ? " unread " + std::to_string(it->unread) : "");
	*lines = 1;
}

void ui_show_picker(const char *title, const char *note, const struct ui_pick_item *items,
                    int count, int32_t page, struct ui_page *shown)
{
	if (!screen_begin(SCREEN_PICKER))
		return;
	const int32_t total = items && count > 0 ? count : 0;
	std::string ids[UI_MAX_ROWS];
	struct row_spec rows[UI_MAX_ROWS];
	struct chrome_spec c =
	    chrome_of(or_empty(title), ui_win.banner_text, "pick", geo()->pager_footer_height);
	struct screen_layout l;
	char pager[PAGER_ID_CAP];
	const struct list_page lp = list_layout_page(&c, note, total, page, items, item_row,
	                                             "pick", pager, ids, rows, &l);
	const int32_t first = lp.first, on_page = lp.on_page;
	place_chrome(&c, &l, nullptr, nullptr);
	for (int32_t i = 0; i < l.count; i++) {
		const struct region *r = &l.regions[i];
		if (r->kind != REGION_ROW)
			continue;
		if (r->index == 0) {
			place_row(mk_label(escape(note).c_str(), 0), r);
			place_separator(r);
			continue;
		}
		if (on_page <= 0) {
			place_row(mk_label(nothing_to_pick_text, 0), r);
			continue;
		}
		const struct ui_pick_item *it = &items[first + r->index - 1];
		const char sigil = it->is_dm ? '@' : '#';
		/* " ●" and the count after an unread row's name. */
		const std::string unread =
		    it->unread > 0 ? " ● " + std::to_string(it->unread) : std::string();
		std::string text;
		if (it->marked) {
			const size_t fixed = 3 + strlen(check_mark) + 1 + 4 + unread.size();
			text = std::string("<b>") + check_mark +
			       escape_fit(it->name, HOME_ROW_CAP - 1 - fixed) + sigil + "</b>" +
			       unread;
		} else {
			text = escape_fit(it->name, HOME_ROW_CAP - 1 - 1 - unread.size()) + sigil +
			       unread;
		}
		GtkWidget *label = mk_label(text.c_str(), 0);
		place_row(tap_widget(label, TAP_PICK, or_empty(it->id), nullptr), r);
		if (r->index < l.rows_placed - 1)
			place_separator(r);
	}
	place_list_pager(&l, &lp);
	list_page_shown(&lp, on_page > 0 ? items[first].id : nullptr,
	                on_page > 0 ? items[first + on_page - 1].id : nullptr, shown);
	screen_finish(SCREEN_PICKER, &l);
}
