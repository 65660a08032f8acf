/* The message screens, a page at a time, oldest at the top and newest at
 * the bottom like the pages of a book: a channel's messages (with "mark
 * read" over the header) and a thread's, each row tapping to its thread
 * in its middle third and turning the page on its outer thirds, with
 * "newest" and "write" or "reply" in the pager. */
#include "screens/ui.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "screens/labels.h"
#include "screens/place.h"
#include "screens/taps.h"
#include "screens/ui_hooks.h"

static const char no_messages_text[] = "No messages cached yet";

/* The markup of a message row: the author in bold, the time, the body and
 * the marks under it. */
static std::string message_row_markup(const struct ui_message_item *m)
{
	std::string markup = "<b>" + escape(m->author) + "</b>  " + escape(m->time) + "\n" +
	                     markup_or_escaped(m->body);
	if (m->meta && *m->meta)
		markup += "\n" + markup_or_escaped(m->meta);
	return markup;
}

/* Orders two message ts ("1700000000.000100") as numbers; "" comes first. */
static int ts_order(const char *a, const char *b)
{
	a = or_empty(a);
	b = or_empty(b);
	const size_t ia = strcspn(a, "."), ib = strcspn(b, ".");
	if (ia != ib)
		return ia < ib ? -1 : 1;
	const int c = strncmp(a, b, ia);
	if (c != 0)
		return c < 0 ? -1 : 1;
	const char *fa = a[ia] == '.' ? a + ia + 1 : "", *fb = b[ib] == '.' ? b + ib + 1 : "";
	while (*fa || *fb) {
		const char ca = *fa ? *fa++ : '0', cb = *fb ? *fb++ : '0';
		if (ca != cb)
			return ca < cb ? -1 : 1;
	}
	return 0;
}

/* The row of ts among rows oldest first: itself, else the first newer one
 * (count when none). */
static int32_t row_of(const struct ui_message_item *items, int count, const char *ts)
{
	for (int i = 0; i < count; i++)
		if (ts_order(items[i].ts, ts) >= 0)
			return i;
	return count;
}

/* The anchor of the view call as a row of the page split. */
static struct paged_anchor resolve_anchor(const struct ui_message_item *items, int count,
                                          const struct ui_anchor *at)
{
	if (!at || at->kind == UI_ANCHOR_NEWEST || !items || count <= 0)
		return {PAGED_NEWEST, count, 0};
	const int32_t row = row_of(items, count, at->ts);
	const bool exact = row < count && ts_order(items[row].ts, at->ts) == 0;
	switch (at->kind) {
	case UI_ANCHOR_AT:
		return {PAGED_AT, row, exact ? at->line : 0};
	case UI_ANCHOR_AFTER:
		/* Gone: the first newer row is the one after it. */
		return exact ? paged_anchor{PAGED_AFTER, row, 0} : paged_anchor{PAGED_AT, row, 0};
	case UI_ANCHOR_BEFORE:
		return {PAGED_BEFORE, row, exact ? at->line : 0};
	default:
		return {PAGED_NEWEST, count, 0};
	}
}

static void message_rows(const struct ui_message_item *items, int count, const char *channel,
                         const char *new_above, std::vector<struct list_row> *rows)
{
	const bool marked = new_above && *new_above;
	const int32_t new_row = marked ? row_of(items, count, new_above) : -1;
	rows->reserve((size_t)count);
	for (int i = 0; items && i < count; i++) {
		const struct ui_message_item *m = &items[i];
		const char *tap_ts = m->thread_ts && *m->thread_ts ? m->thread_ts : or_empty(m->ts);
		rows->push_back({message_row_markup(m), m->day, TAP_OPEN_THREAD, or_empty(channel),
		                 tap_ts, or_empty(m->ts), i == new_row ? 1 : 0, 1});
	}
}

/* What compose shows above the field: the message answered. */
static void keep_answered(const struct ui_message_item *m)
{
	ui_answered.author = m ? or_empty(m->author) : "";
	ui_answered.body = m ? markup_or_escaped(m->body) : "";
}

/* One page of a message screen: the chrome, the page of rows laid out
 * from the anchor, the pager (its id tells what it shows, so a page turn
 * refreshes it). */
static void show_messages(int screen, const char *heading, const char *channel,
                          const char *thread_ts, const struct ui_message_item *items, int count,
                          int has_older, int has_newer, const struct ui_anchor *at,
                          const char *new_above, struct ui_page *shown)
{
	if (count > UI_MAX_MESSAGES)
		count = UI_MAX_MESSAGES;
	if (!items)
		count = 0;
	const bool thread = screen == SCREEN_THREAD;
	std::vector<struct list_row> rows;
	message_rows(items, count, channel, new_above, &rows);
	const struct paged_anchor anchor = resolve_anchor(items, count, at);
	struct paged_screen ps;
	struct chrome_spec c = chrome_of(heading, ui_win.banner_text, "", geo()->pager_footer_height);
	paged_layout_at(rows, &c, &anchor, &ps);
	const bool at_first = ps.view.page == 0, at_last = ps.view.at_end != 0;
	const bool older = !at_first || has_older, newer = !at_last || has_newer;
	const bool newest_on = newer;
	char pager[PAGER_ID_CAP];
	snprintf(pager, sizeof pager, "%s:%d:%d:%d/%d", thread ? "reply" : "pager", older ? 1 : 0,
	         newer ? 1 : 0, (int)ps.view.page + 1, (int)ps.view.pages);
	c.footer_id = pager;
	paged_layout_at(rows, &c, &anchor, &ps);
	const bool mark = !thread && count > 0;
	place_chrome(&c, &ps.layout, mark ? or_empty(channel) : nullptr,
	             mark ? or_empty(items[count - 1].ts) : nullptr);
	place_paged(rows, &ps, 0, no_messages_text, true);
	const struct region *f = first_region(&ps.layout, REGION_FOOTER);
	if (f)
		place_pager(f->x + geo()->margin, f->y, content_of(f).w, f->h, "older", TAP_OLDER,
		            older, "newer", TAP_NEWER, newer,
		            position_text(&ps.view, at_last && !has_newer, at_first && !has_older),
		            thread ? "reply" : "write", channel, thread ? thread_ts : nullptr,
		            newest_on);
	report_page(&ps.view, shown, &rows);
	if (thread) {
		const int32_t parent = row_of(items, count, thread_ts);
		keep_answered(parent < count && ts_order(items[parent].ts, thread_ts) == 0
		                  ? &items[parent]
		                  : nullptr);
	} else {
		keep_answered(count > 0 ? &items[count - 1] : nullptr);
	}
	screen_finish(screen, &ps.layout);
}

void ui_show_channel_page(const char *channel, const char *title,
                          const struct ui_message_item *items, int count, int has_older,
                          int has_newer, const struct ui_anchor *at, const char *new_above,
                          struct ui_page *shown)
{
	if (!screen_begin(SCREEN_CHANNEL))
		return;
	const char *heading = (title && *title) ? title : or_empty(channel);
	text_copy(ui_win.conversation, sizeof ui_win.conversation, heading);
	show_messages(SCREEN_CHANNEL, heading, channel, nullptr, items, count, has_older, has_newer,
	              at, new_above, shown);
}

void ui_show_channel(const char *channel, const char *title, const struct ui_message_item *items,
                     int count, int has_older, int has_newer)
{
	ui_show_channel_page(channel, title, items, count, has_older, has_newer, nullptr, nullptr,
	                     nullptr);
}

void ui_show_thread_page(const char *channel, const char *title, const char *thread_ts,
                         const struct ui_message_item *items, int count, int has_older,
                         int has_newer, const struct ui_anchor *at, const char *new_above,
                         struct ui_page *shown)
{
	if (!screen_begin(SCREEN_THREAD))
		return;
	const char *named = (title && *title) ? title : or_empty(channel);
	const std::string heading = std::string("thread in ") + named;
	text_copy(ui_win.conversation, sizeof ui_win.conversation, named);
	show_messages(SCREEN_THREAD, heading.c_str(), channel, thread_ts, items, count, has_older,
	              has_newer, at, new_above, shown);
}

void ui_show_thread(const char *channel, const char *title, const char *thread_ts,
                    const struct ui_message_item *items, int count)
{
	ui_show_thread_page(channel, title, thread_ts, items, count, 0, 0, nullptr, nullptr,
	                    nullptr);
}
