/* The compose screen: the message answered, the field of several lines
 * with "send" beside it, the keyboard open on it, and a line on the syntax
 * under it. */
#include "screens/ui.h"

#include <string>

#include <gtk/gtk.h>

#include "screens/labels.h"
#include "screens/place.h"
#include "screens/taps.h"
#include "screens/ui_hooks.h"

static const char cheatsheet_text[] = "Slack syntax: <url|label> links, *bold*, _italic_, `code`, "
                                      ":emoji_name: — one line per example";

/* Lines of the message answered shown at most; what is longer is cut. */
enum {
	ANSWERED_LINES = 3,
	FIELD_LINES = 3,
};

void ui_show_compose(const char *channel, const char *thread_ts)
{
	ui_show_compose_in(channel, nullptr, thread_ts, nullptr, nullptr, nullptr);
}

/* The message answered in region r: its author in bold over its body, cut
 * to the region (its window clips the label). */
static void place_answered(const struct region *r, const char *author, const char *body)
{
	std::string markup;
	if (author && *author)
		markup = "<b>" + escape(author) + "</b>\n";
	markup += markup_or_escaped(body);
	GtkWidget *label = mk_label(markup.c_str(), 1);
	GtkWidget *clip = gtk_event_box_new();
	paint_bg(clip, "#EEEEEE");
	gtk_container_add(GTK_CONTAINER(clip), label);
	gtk_widget_show(label);
	const struct ui_rect in = content_of(r);
	gtk_widget_set_size_request(label, in.w, -1);
	place_at(clip, in.x, r->y + geo()->field_gap, in.w, r->h - 2 * geo()->field_gap);
}

void ui_show_compose_in(const char *channel, const char *name, const char *thread_ts,
                        const char *answered_author, const char *answered_body,
                        const char *draft)
{
	/* The texts may be the screen's own, which this call replaces. */
	const std::string author = or_empty(answered_author), body = or_empty(answered_body);
	const std::string typed = or_empty(draft);
	if (!screen_begin(SCREEN_COMPOSE))
		return;
	const bool reply = thread_ts && *thread_ts;
	std::string title;
	if (name && *name)
		title = (reply ? "thread in " : "") + std::string(name);
	else
		title = std::string("compose ") + or_empty(channel) + (reply ? " › thread" : "");
	const bool answered = !author.empty() || !body.empty();
	struct row_spec rows[3];
	int32_t n = 0;
	if (answered)
		rows[n++] = {"__compose_answered__", ANSWERED_LINES, 0};
	rows[n++] = {"__compose_entry__", FIELD_LINES, 0};
	rows[n++] = {"__compose_cheatsheet__", 3, 0};
	struct chrome_spec c = chrome_of(title.c_str(), ui_win.banner_text, nullptr, 0);
	struct screen_layout l;
	screen_layout_of(&c, rows, n, &l);
	place_chrome(&c, &l, nullptr, nullptr);
	int32_t k = 0;
	if (answered) {
		if (const struct region *r = row_region(&l, k))
			place_answered(r, author.c_str(), body.c_str());
		k++;
	}
	const struct region *r = row_region(&l, k);
	if (!r) {
		screen_finish(SCREEN_COMPOSE, &l);
		return;
	}
	const struct ui_rect bar = content_of(r);
	GtkWidget *field =
	    place_entry_bar(&bar, TAP_SEND, channel, thread_ts, typed.c_str(), "send", true);
	if (const struct region *sheet = row_region(&l, k + 1))
		place_row(mk_label(escape(cheatsheet_text).c_str(), 1), sheet);
	screen_finish(SCREEN_COMPOSE, &l);
	aim_keyboard(field);
}
