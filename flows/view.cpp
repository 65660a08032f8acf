/* The installed view table and the calls that forward to it; an empty
 * slot (or no table at all) makes the call do nothing. */
#include "flows/view.h"

// Held by value and zeroed at start, so every slot is null until a table is installed, and the
// caller's table need not outlive view_install.
static struct view_ops view; /* zero: nothing installed */

void view_install(const struct view_ops *ops)
{
	// A null ops clears every slot, so every forwarding call falls back to doing nothing or to its
	// default result.
	view = ops ? *ops : view_ops{};
}

void view_banner_set(const char *text)
{
	if (view.banner_set)
		view.banner_set(text);
}

void view_show_home(const struct ui_channel_item *items, int count)
{
	if (view.show_home)
		view.show_home(items, count);
}

/* What a page call reports when nothing showed the page. */
static void no_page(struct ui_page *shown)
{
	// The default page: zeroed to page 0 with empty first_ts and last_ts, then pages and newest
	// set to 1 so the rule that pages is at least 1 still holds.
	if (shown) {
		*shown = ui_page{};
		shown->pages = 1;
		shown->newest = 1;
	}
}

void view_show_channel(const char *channel, const char *title, const struct ui_message_item *items,
                       int count, int has_older, int has_newer, const struct ui_anchor *at,
                       const char *new_above, struct ui_page *shown)
{
	// Filled before the slot runs, so shown holds the default page even when no slot is installed.
	// An installed slot can overwrite it.
	no_page(shown);
	if (view.show_channel)
		view.show_channel(channel, title, items, count, has_older, has_newer, at, new_above,
		                  shown);
}

void view_show_thread(const char *channel, const char *title, const char *thread_ts,
                      const struct ui_message_item *items, int count, int has_older,
                      int has_newer, const struct ui_anchor *at, const char *new_above,
                      struct ui_page *shown)
{
	no_page(shown);
	if (view.show_thread)
		view.show_thread(channel, title, thread_ts, items, count, has_older, has_newer, at,
		                 new_above, shown);
}

void view_show_compose(const char *channel, const char *title, const char *thread_ts,
                       const char *answered_author, const char *answered_body,
                       const char *draft)
{
	if (view.show_compose)
		view.show_compose(channel, title, thread_ts, answered_author, answered_body, draft);
}

void view_show_search(const char *query, const struct ui_search_item *items, int count,
                      int has_previous, int has_next, int32_t page, struct ui_page *shown)
{
	no_page(shown);
	if (view.show_search)
		view.show_search(query, items, count, has_previous, has_next, page, shown);
}

void view_show_regrab(void)
{
	if (view.show_regrab)
		view.show_regrab();
}

void view_show_unreads(const char *note, const struct ui_unread_item *items, int count,
                       int32_t page, struct ui_page *shown)
{
	no_page(shown);
	if (view.show_unreads)
		view.show_unreads(note, items, count, page, shown);
}

void view_keep_draft(const char *channel, const char *thread_ts, const char *text)
{
	if (view.keep_draft)
		view.keep_draft(channel, thread_ts, text);
}

void view_show_picker(const char *title, const char *note, const struct ui_pick_item *items,
                      int count, int32_t page, struct ui_page *shown)
{
	no_page(shown);
	if (view.show_picker)
		view.show_picker(title, note, items, count, page, shown);
}

int view_current_screen(void)
{
	// With no slot installed this reads as "nothing shown yet", the same as before the first
	// screen.
	return view.current_screen ? view.current_screen() : SCREEN_NONE;
}

void view_page_turn(const struct ui_page *shown, int32_t older, struct ui_anchor *out)
{
	if (!out)
		return;
	*out = ui_anchor{UI_ANCHOR_NEWEST, nullptr, 0};
	// Without a shown page, out stays the newest anchor.
	if (!shown)
		return;
	if (older) {
		*out = {UI_ANCHOR_BEFORE, shown->first_ts, shown->first_line};
		return;
	}
	if (!shown->last_ts[0])
		return;
	/* A row that goes on: the page starts where it was cut. */
	if (shown->last_line > 0)
		*out = {UI_ANCHOR_AT, shown->last_ts, shown->last_line};
	else
		*out = {UI_ANCHOR_AFTER, shown->last_ts, 0};
}

void view_background(int on)
{
	if (view.background)
		view.background(on);
}
