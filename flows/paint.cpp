/* Painting the model: the home list or the open conversation's messages,
 * handed to the view as items that live on this stack frame, with the
 * day, time and marks of each message in the user's zone. */
#include "flows/paint.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/text.h"
#include "flows/history.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "model/clock.h"

/* Which page of which conversation the channel screen shows: a repaint
 * shows the page the same anchor makes, so the same messages stay shown
 * whatever was fetched meanwhile. */
static struct {
	char channel[MODEL_ID_CAP]; /* the conversation the page belongs to */
	int32_t kind;               /* the anchor: enum ui_anchor_kind */
	char ts[MODEL_TS_CAP];
	int32_t line;
	char new_above[MODEL_TS_CAP]; /* "": no "new" line */
	struct ui_page shown;         /* shown by the last paint */
} position = {"", UI_ANCHOR_NEWEST, "", 0, "", {0, 1, "", 0, "", 0, 1}};

void paint_set_anchor(const char *channel, const struct ui_anchor *at, const char *new_above)
{
	/* at->ts and new_above may point into position itself: copied
	 * through buffers. */
	char ts[MODEL_TS_CAP], above[MODEL_TS_CAP];
	text_copy(ts, sizeof ts, at ? at->ts : nullptr);
	text_copy(above, sizeof above, new_above);
	text_copy(position.channel, sizeof position.channel, channel);
	position.kind = at ? at->kind : UI_ANCHOR_NEWEST;
	text_copy(position.ts, sizeof position.ts, ts);
	position.line = at && at->line > 0 ? at->line : 0;
	text_copy(position.new_above, sizeof position.new_above, above);
}

struct ui_page paint_shown_page(void)
{
	return position.shown;
}

void paint_turn(const char *channel, int32_t older)
{
	const struct ui_page shown = position.shown;
	struct ui_anchor at;
	view_page_turn(&shown, older, &at);
	paint_set_anchor(channel, &at, position.new_above);
}

struct date_zone paint_zone(const struct model *m)
{
	struct date_zone z = {0, 0};
	if (m && m->tz_known) {
		z.known = 1;
		z.offset = m->tz_offset;
	}
	return z;
}

/* Appends s to the meta text, two spaces and a dot between parts. */
static void meta_add(char *meta, const char *s)
{
	if (!s[0])
		return;
	size_t n = strlen(meta);
	if (n)
		snprintf(meta + n, PAINT_META_CAP - n, "  ·  %s", s);
	else
		snprintf(meta, PAINT_META_CAP, "%s", s);
}

void paint_message_item(const struct date_zone *z, int64_t now, const struct message_entry *msg,
                        struct ui_message_item *item, struct paint_texts *t)
{
	char hhmm[DATES_TIME_CAP];
	dates_time(z, msg->ts, hhmm);
	snprintf(t->time, sizeof t->time, "%s%s", hhmm,
	         (msg->flags & MSG_EDITED) ? " (edited)" : "");
	dates_day(z, msg->ts, now, t->day);
	t->meta[0] = '\0';
	if (msg->flags & MSG_BROADCAST)
		meta_add(t->meta, "↪ replied to a thread");
	if (msg->reply_count > 0) {
		char part[96];
		int k = snprintf(part, sizeof part, "%ld %s", (long)msg->reply_count,
		                 msg->reply_count == 1 ? "reply" : "replies");
		if (msg->latest_reply[0] && k > 0 && (size_t)k < sizeof part) {
			char day[DATES_DAY_CAP], at[DATES_TIME_CAP];
			dates_short_day(z, msg->latest_reply, now, day);
			dates_time(z, msg->latest_reply, at);
			snprintf(part + k, sizeof part - (size_t)k, ", last %s%s%s", day,
			         day[0] ? " " : "", at);
		}
		meta_add(t->meta, part);
	}
	meta_add(t->meta, msg->reactions);
	item->ts = msg->ts;
	item->author = msg->sender;
	item->time = t->time;
	item->body = msg->markup;
	item->day = t->day;
	item->meta = t->meta[0] ? t->meta : nullptr;
	/* A reply's tap (a broadcast's on the channel screen) opens the thread
	 * it belongs to. */
	item->thread_ts = msg->thread_ts[0] ? msg->thread_ts : nullptr;
}

void paint_preview(const char *sender, const char *markup, size_t len, char *out, size_t cap)
{
	if (!out || cap == 0)
		return;
	std::string line;
	if (sender && sender[0]) {
		line = "<b>";
		for (const char *p = sender; *p; p++) {
			switch (*p) {
			case '&': line += "&amp;"; break;
			case '<': line += "&lt;"; break;
			case '>': line += "&gt;"; break;
			default: line += *p; break;
			}
		}
		line += "</b>: ";
	}
	for (size_t i = 0; markup && i < len && markup[i]; i++)
		line += markup[i] == '\n' || markup[i] == '\r' ? ' ' : markup[i];
	if (render_markup_cut(out, cap, line.c_str(), line.size()) < 0)
		out[0] = '\0';
}

static void paint_home(const struct model *m)
{
	struct ui_channel_item items[MODEL_MAX_CHANNELS];
	static char previews[MODEL_MAX_CHANNELS][PAINT_PREVIEW_CAP];
	static char times[MODEL_MAX_CHANNELS][DATES_DAY_CAP + DATES_TIME_CAP + 1];
	const struct date_zone z = paint_zone(m);
	const int64_t now = clock_now();
	int n = model_entries_in_use(m);
	for (int i = 0; i < n; i++) {
		const struct channel_entry *e = &m->channels[i];
		items[i].id = e->id;
		items[i].name = e->name;
		items[i].unread = e->unread > 0 ? e->unread : 0;
		items[i].is_dm = model_is_dm(e);
		items[i].preview = nullptr;
		items[i].time = nullptr;
		/* The newest message held: its line and its time. */
		if (model_messages_in_use(e) > 0) {
			const struct message_entry *msg = &e->messages[0];
			paint_preview(msg->sender, msg->markup, strlen(msg->markup), previews[i],
			              sizeof previews[i]);
			char day[DATES_DAY_CAP], at[DATES_TIME_CAP];
			dates_short_day(&z, msg->ts, now, day);
			dates_time(&z, msg->ts, at);
			snprintf(times[i], sizeof times[i], "%s%s%s", day, day[0] ? " " : "", at);
			items[i].preview = previews[i];
			items[i].time = times[i];
		}
	}
	view_show_home(items, n);
}

static void paint_channel(const struct model *m)
{
	if (strcmp(position.channel, m->open_channel_id) != 0)
		paint_set_anchor(m->open_channel_id, nullptr, nullptr);
	const struct channel_entry *e = model_find(m, m->open_channel_id);
	const struct ui_anchor at = {position.kind, position.ts, position.line};
	const char *new_above = position.new_above[0] ? position.new_above : nullptr;
	if (!e) {
		view_show_channel(m->open_channel_id, m->open_channel_id, nullptr, 0, 0, 0, &at,
		                  new_above, &position.shown);
		return;
	}
	/* Up to a few hundred rows: kept out of the stack (main thread only). */
	static struct ui_message_item items[MODEL_MAX_MESSAGES];
	static struct paint_texts texts[MODEL_MAX_MESSAGES];
	const struct date_zone z = paint_zone(m);
	const int64_t now = clock_now();
	/* The run down to the first gap: what lies below it shows once the
	 * gap is fetched, so the screen never skips messages. Oldest first,
	 * as a book reads. */
	const int n = history_run(e);
	for (int j = 0; j < n; j++)
		paint_message_item(&z, now, &e->messages[n - 1 - j], &items[j], &texts[j]);
	const int has_older = e->has_more || n < model_messages_in_use(e);
	int has_newer = n > 0 && ts_cmp(e->messages[0].ts, e->newest_seen) < 0;
	/* "#eng-backend", a person's or a group's name, else the id. */
	char title[DIRECTORY_LABEL_CAP];
	roster_label(m, e->id, title, sizeof title);
	view_show_channel(e->id, title, items, n, has_older, has_newer, &at, new_above,
	                  &position.shown);
}

int model_paint(const struct model *m, const struct config *)
{
	if (!m)
		return -1;
	if (screen_table_model_screen(m) == SCREEN_CHANNEL)
		paint_channel(m);
	else
		paint_home(m);
	return 0;
}
