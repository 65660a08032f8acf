/* The message screens, a page at a time: a channel's messages (with "mark
 * read" over the header) and a thread's, each row tapping to its thread,
 * with "write" or "reply" in the pager. */
#include "screens/ui.h"

#include <stdio.h>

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
	// The author and time are always escaped, while the body and meta are kept as markup when
	// Pango accepts them.
	std::string markup = "<b>" + escape(m->author) + "</b>  " + escape(m->time) + "\n" +
	                     markup_or_escaped(m->body);
	if (m->meta && *m->meta)
		markup += "\n" + markup_or_escaped(m->meta);
	return markup;
}

static void message_rows(const struct ui_message_item *items, int count, const char *channel,
                         std::vector<struct list_row> *rows)
{
	for (int i = 0; items && i < count; i++) {
		const struct ui_message_item *m = &items[i];
		// A tap opens the thread's root: thread_ts when the message has one, else the message's
		// own ts, so a top-level message opens a thread rooted at itself.
		const char *tap_ts = m->thread_ts && *m->thread_ts ? m->thread_ts : or_empty(m->ts);
		rows->push_back({message_row_markup(m), m->day, TAP_OPEN_THREAD, or_empty(channel),
		                 tap_ts, or_empty(m->ts)});
	}
}

void ui_show_channel_page(const char *channel, const char *title,
                          const struct ui_message_item *items, int count, int has_older,
                          int has_newer, int32_t page, struct ui_page *shown)
{
	// When screen_begin refuses, nothing is drawn and shown is not written.
	if (!screen_begin(SCREEN_CHANNEL))
		return;
	// Without a title, the heading is the channel id.
	const char *heading = (title && *title) ? title : or_empty(channel);
	text_copy(ui_win.conversation, sizeof ui_win.conversation, heading);
	std::vector<struct list_row> rows;
	message_rows(items, count > UI_MAX_ROWS ? UI_MAX_ROWS : count, channel, &rows);
	/* The pager's id changes with the page, so a page turn refreshes it. */
	struct paged_screen ps;
	struct chrome_spec c =
	    chrome_of(heading, ui_win.banner_text, "", geo()->pager_footer_height);
	// This first pass, with an empty footer id, only finds page and pages; the pager id built from
	// them then goes into a second pass, the one that is placed.
	paged_layout(rows, &c, page, 0, nullptr, &ps);
	const bool at_first = ps.view.page == 0, at_last = ps.view.page + 1 >= ps.view.pages;
	// On a channel, "older" means a later page or more history, and "newer" an earlier page or
	// more history; example: page 1 of 3 with no history gives both.
	const bool older = !at_last || has_older, newer = !at_first || has_newer;
	char pager[PAGER_ID_CAP];
	snprintf(pager, sizeof pager, "pager:%d:%d:%d/%d", older ? 1 : 0, newer ? 1 : 0,
	         (int)ps.view.page + 1, (int)ps.view.pages);
	c.footer_id = pager;
	paged_layout(rows, &c, page, 0, nullptr, &ps);
	// items[0] is read only when a row was built, which needs non-NULL items and a positive count;
	// the first item's ts goes to the header's "mark read".
	const bool mark = !rows.empty();
	place_chrome(&c, &ps.layout, mark ? or_empty(channel) : nullptr,
	             mark ? or_empty(items[0].ts) : nullptr);
	place_paged(rows, &ps, 0, no_messages_text);
	const struct region *f = first_region(&ps.layout, REGION_FOOTER);
	if (f)
		place_pager(f->x + geo()->margin, f->y, content_of(f).w, f->h, "older", TAP_OLDER,
		            older, "newer", TAP_NEWER, newer,
		            position_text(&ps.view, at_first && !has_newer, at_last && !has_older),
		            "write", channel, nullptr);
	report_page(&ps.view, shown);
	screen_finish(SCREEN_CHANNEL, &ps.layout);
}

void ui_show_channel(const char *channel, const char *title, const struct ui_message_item *items,
                     int count, int has_older, int has_newer)
{
	// With page 0 and no shown, this shows the first page and reports nothing.
	ui_show_channel_page(channel, title, items, count, has_older, has_newer, 0, nullptr);
}

void ui_show_thread_page(const char *channel, const char *title, const char *thread_ts,
                         const struct ui_message_item *items, int count, int has_older,
                         int has_newer, int32_t page, struct ui_page *shown)
{
	if (!screen_begin(SCREEN_THREAD))
		return;
	const char *named = (title && *title) ? title : or_empty(channel);
	std::string full = std::string("thread in ") + named;
	text_copy(ui_win.conversation, sizeof ui_win.conversation, named);
	char heading[THREAD_TITLE_CAP];
	text_copy(heading, sizeof heading, full.c_str());
	std::vector<struct list_row> rows;
	message_rows(items, count > UI_MAX_ROWS ? UI_MAX_ROWS : count, channel, &rows);
	struct paged_screen ps;
	struct chrome_spec c =
	    chrome_of(heading, ui_win.banner_text, "reply", geo()->pager_footer_height);
	paged_layout(rows, &c, page, 0, nullptr, &ps);
	const bool at_first = ps.view.page == 0, at_last = ps.view.page + 1 >= ps.view.pages;
	// A thread pages the other way from a channel: "older" goes with any page after the first.
	const bool older = !at_first || has_older, newer = !at_last || has_newer;
	char footer[PAGER_ID_CAP];
	snprintf(footer, sizeof footer, "reply:%d:%d:%d/%d", older ? 1 : 0, newer ? 1 : 0,
	         (int)ps.view.page + 1, (int)ps.view.pages);
	c.footer_id = footer;
	paged_layout(rows, &c, page, 0, nullptr, &ps);
	// A thread's header gets no "mark read".
	place_chrome(&c, &ps.layout, nullptr, nullptr);
	place_paged(rows, &ps, 0, no_messages_text);
	const struct region *f = first_region(&ps.layout, REGION_FOOTER);
	if (f) {
		place_pager(f->x + geo()->margin, f->y, content_of(f).w, f->h, "older", TAP_OLDER,
		            older, "newer", TAP_NEWER, newer, position_text(&ps.view, false, false),
		            "reply", channel, thread_ts);
	}
	report_page(&ps.view, shown);
	screen_finish(SCREEN_THREAD, &ps.layout);
}

void ui_show_thread(const char *channel, const char *title, const char *thread_ts,
                    const struct ui_message_item *items, int count)
{
	// Without paging flags, a thread shows its first page with no older or newer history and
	// reports nothing.
	ui_show_thread_page(channel, title, thread_ts, items, count, 0, 0, 0, nullptr);
}
