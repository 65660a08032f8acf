/* The picker: a page of a list to pick from (the watch list, or people for
 * a new DM) under a note line, chosen rows bold with a check mark, and
 * "previous" and "next" below. */
#include "screens/ui.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "screens/labels.h"
#include "screens/place.h"
#include "screens/taps.h"

static const char check_mark[] = "✓ ";
static const char nothing_to_pick_text[] = "Nothing to pick";

void ui_show_picker(const char *title, const char *note, const struct ui_pick_item *items,
                    int count, int has_prev, int has_next)
{
	if (!screen_begin(SCREEN_PICKER))
		return;
	const bool have = items && count > 0;
	/* Row ids tell the mark and the note its text, so that a tap that
	 * changes them refreshes those rows. */
	std::string ids[UI_MAX_ROWS];
	struct row_spec rows[UI_MAX_ROWS];
	int32_t n = 0;
	ids[n] = std::string("__note__ ") + or_empty(note);
	rows[n] = {ids[n].c_str(), 1, 0};
	n++;
	if (have) {
		for (int i = 0; i < count && n < UI_MAX_ROWS; i++, n++) {
			ids[n] =
			    std::string(or_empty(items[i].id)) + (items[i].marked ? " marked" : "");
			rows[n] = {ids[n].c_str(), 1, 0};
		}
	} else {
		rows[n++] = {"__empty__", 1, 0};
	}
	char pager[PAGER_ID_CAP];
	snprintf(pager, sizeof pager, "pick:%d:%d", has_prev ? 1 : 0, has_next ? 1 : 0);
	struct chrome_spec c =
	    chrome_of(or_empty(title), ui_win.banner_text, pager, geo()->pager_footer_height);
	struct screen_layout l;
	screen_layout_of(&c, rows, n, &l);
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
		if (!have) {
			place_row(mk_label(nothing_to_pick_text, 0), r);
			continue;
		}
		const struct ui_pick_item *it = &items[r->index - 1];
		const char sigil = it->is_dm ? '@' : '#';
		std::string text;
		if (it->marked) {
			const size_t fixed = 3 + strlen(check_mark) + 1 + 4;
			text = std::string("<b>") + check_mark +
			       escape_fit(it->name, HOME_ROW_CAP - 1 - fixed) + sigil + "</b>";
		} else {
			text = escape_fit(it->name, HOME_ROW_CAP - 1 - 1) + sigil;
		}
		GtkWidget *label = mk_label(text.c_str(), 0);
		place_row(tap_widget(label, TAP_PICK, or_empty(it->id), nullptr), r);
		if (r->index < l.rows_placed - 1)
			place_separator(r);
	}
	const struct region *f = first_region(&l, REGION_FOOTER);
	if (f) {
		const struct ui_geometry *s = geo();
		const struct ui_rect in = content_of(f);
		const int32_t w = in.w / 2 - 2 * s->pager_inset, h = f->h - 2 * s->field_gap;
		place_at(tap_button("previous", TAP_PICK_PREV, nullptr, nullptr, nullptr, has_prev),
		         in.x + s->pager_inset, f->y + s->field_gap, w, h);
		place_at(tap_button("next", TAP_PICK_NEXT, nullptr, nullptr, nullptr, has_next),
		         in.x + in.w / 2 + s->pager_inset, f->y + s->field_gap, w, h);
	}
	screen_finish(SCREEN_PICKER, &l);
}
