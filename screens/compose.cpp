/* The compose screen: the message bar with "send", the keyboard open on it,
 * and a line on the syntax under it. */
#include "screens/ui.h"

#include <string>

#include "screens/labels.h"
#include "screens/place.h"
#include "screens/taps.h"
#include "screens/ui_hooks.h"

// The sheet holds "<", "|" and ":" as literal examples, so it goes through escape before mk_label
// takes it.
static const char cheatsheet_text[] = "Slack syntax: <url|label> links, *bold*, _italic_, `code`, "
                                      ":emoji_name: — one line per example";

void ui_show_compose(const char *channel, const char *thread_ts)
{
	ui_show_compose_in(channel, nullptr, thread_ts);
}

void ui_show_compose_in(const char *channel, const char *name, const char *thread_ts)
{
	if (!screen_begin(SCREEN_COMPOSE))
		return;
	// A reply needs a non-empty thread_ts; with a name "general" the title reads "thread in
	// general", without one "compose C1 › thread" for channel "C1".
	const bool reply = thread_ts && *thread_ts;
	std::string title;
	if (name && *name)
		title = (reply ? "thread in " : "") + std::string(name);
	else
		title = std::string("compose ") + or_empty(channel) + (reply ? " › thread" : "");
	const struct row_spec rows[] = {{"__compose_entry__", 2, 0},
	                                {"__compose_cheatsheet__", 3, 0}};
	struct chrome_spec c = chrome_of(title.c_str(), ui_win.banner_text, nullptr, 0);
	struct screen_layout l;
	screen_layout_of(&c, rows, 2, &l);
	place_chrome(&c, &l, nullptr, nullptr);
	const struct region *r = row_region(&l, 0);
	// Without a region for the entry row there is no bar, so the screen is finished with no entry
	// and no keyboard.
	if (!r) {
		screen_finish(SCREEN_COMPOSE, &l);
		return;
	}
	const struct ui_rect bar = content_of(r);
	GtkWidget *entry = place_entry_bar(&bar, TAP_SEND, channel, thread_ts, "", "send");
	if (const struct region *sheet = row_region(&l, 1))
		place_row(mk_label(escape(cheatsheet_text).c_str(), 1), sheet);
	screen_finish(SCREEN_COMPOSE, &l);
	// The keyboard is aimed only once the screen is finished, at the entry the bar placed.
	aim_keyboard(entry);
}
