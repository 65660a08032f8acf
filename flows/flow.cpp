/* The user-visible flows of the model (home list, opening, paging,
 * sending, mark read, the text size). Each flow puts progress in the
 * banner, calls the service, changes the model, saves, repaints and clears
 * the banner, or reports the failure (flows/report); the screens are
 * reached through flows/view. The thread and search views are
 * flows/thread_view and flows/search_view. */
#include "flows/flow.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "client/users_cache.h"
#include "client/users_file.h"
#include "core/text.h"
#include "flows/compose.h"
#include "flows/history.h"
#include "flows/paint.h"
#include "flows/report.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "flows/search_view.h"
#include "flows/thread_view.h"
#include "flows/unreads.h"
#include "flows/view.h"
#include "merge/merge.h"
#include "merge/resolve.h"
#include "merge/shape.h"
#include "model/cache.h"
#include "model/clock.h"
#include "model/settings.h"

/* ---- shared shape of the flows ---- */

int flow_save(const struct model *m, const struct config *cfg)
{
	if (!cfg || !cfg->data_dir[0])
		return -1;
	int rc = model_save(m, cfg->data_dir);
	if (rc == 0)
		screen_table_record(m, cfg->data_dir);
	/* The names learnt meanwhile, for the next start. */
	users_file_save_if_changed(cfg->data_dir);
	return rc;
}

int flow_save_screen(const struct model *m, const struct config *cfg)
{
	if (!cfg || !cfg->data_dir[0])
		return -1;
	return screen_table_record(m, cfg->data_dir) < 0 ? -1 : 0;
}

int flow_load(struct model *m, const char *data_dir)
{
	if (!m || !data_dir || !data_dir[0])
		return -1;
	slack_session_reset();
	model_rehydrate(m, data_dir);
	roster_load(m, data_dir);
	return screen_table_restore(m, data_dir);
}

/* The end of an answer body. */
static const char *body_end(const char *body)
{
	return body + strlen(body);
}

/* A visited conversation's kind and name from a conversations.info
 * answer: a channel's name, a DM's person (users.info when not cached). */
static void name_from_info(struct channel_entry *e, const char *body, const struct call_ctx *ctx)
{
	const char *ch, *ch_end;
	if (!body || !json_member_object(body, body_end(body), "channel", &ch, &ch_end))
		return;
	e->kind = roster_kind(ch, ch_end);
	char name[MODEL_NAME_CAP] = "", user[MODEL_ID_CAP] = "";
	json_member_string(ch, ch_end, "name", name, sizeof name);
	json_member_string(ch, ch_end, "user", user, sizeof user);
	if (e->kind == CONV_IM && user[0])
		resolve_user(ctx, user, name, sizeof name);
	if (name[0])
		text_copy(e->name, sizeof e->name, name);
}

/* The user's own time zone, as the service knows it (users.info of the
 * user's id carries tz_offset, seconds east of UTC); without an answer the
 * zone stays as it was (the cache file keeps it), else the device's local
 * time is used. */
static void learn_zone(struct model *m, const struct config *cfg, const struct http_transport *t,
                       const char *self)
{
	if (!self[0])
		return;
	struct slack_result r;
	if (slack_users_info(cfg, t, &r, self) == 0 && r.body) {
		const char *user, *user_end;
		int32_t offset = 0;
		if (json_member_object(r.body, body_end(r.body), "user", &user, &user_end) &&
		    json_member_int32(user, user_end, "tz_offset", &offset) == 1 &&
		    offset > -86400 && offset < 86400) {
			m->tz_offset = offset;
			m->tz_known = 1;
		}
	}
	free(r.body);
}

/* Older pages fetched at most to reach the first unread message. */
#define OPEN_OLDER_PAGES 3

/* Where a conversation opens: at its first unread message, with the "new"
 * line above it, older pages fetched first (at most OPEN_OLDER_PAGES)
 * while that message lies older than what is held; with nothing unread
 * (or the read position unknown), at the newest page. When the pages
 * fetched do not reach it, at the oldest message held, without the line.
 * A failed page is left for the pager to try again. */
static void open_at_first_unread(const struct call_ctx *ctx, struct channel_entry *e, int *save)
{
	paint_set_anchor(e->id, nullptr, nullptr);
	if (!e->last_read[0])
		return;
	for (int fetched = 0;; fetched++) {
		const int32_t n = history_run(e);
		if (n <= 0 || ts_cmp(e->messages[0].ts, e->last_read) <= 0)
			return; /* nothing unread */
		const bool all_unread = ts_cmp(e->messages[n - 1].ts, e->last_read) > 0;
		if (all_unread && history_can_older(e)) {
			struct slack_result r;
			int repaint = 0;
			if (fetched < OPEN_OLDER_PAGES && ctx &&
			    history_older(ctx, e, &r, save, &repaint) == 0)
				continue;
			/* Not reached: the oldest held, no line. */
			const struct ui_anchor at = {UI_ANCHOR_AT, e->messages[n - 1].ts, 0};
			paint_set_anchor(e->id, &at, nullptr);
			return;
		}
		int32_t j = n - 1;
		while (j > 0 && ts_cmp(e->messages[j].ts, e->last_read) <= 0)
			j--;
		const struct ui_anchor at = {UI_ANCHOR_AT, e->messages[j].ts, 0};
		paint_set_anchor(e->id, &at, e->messages[j].ts);
		return;
	}
}

/* ---- flows ---- */

int flow_home(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m || !cfg || !t)
		return -1;
	struct call_ctx ctx = {cfg, t};
	struct slack_result r;
	view_banner_set("loading…");
	if (slack_auth_test(cfg, t, &r) != 0) {
		report_failure(&r);
		return -1;
	}
	char self[MODEL_ID_CAP] = "", handle[USER_NAME_CAP] = "";
	json_member_string(r.body, body_end(r.body), "user_id", self, sizeof self);
	json_member_string(r.body, body_end(r.body), "user", handle, sizeof handle);
	roster_set_self(self, handle);
	free(r.body);
	/* Every page of the user's conversations. A failure part-way changes
	 * nothing: the watched conversations and their messages stay. */
	if (roster_read(cfg, t, &r) != 0) {
		report_failure(&r);
		return -1;
	}
	struct watch_list *w = roster_watch();
	if (w->origin == WATCH_NONE) {
		/* Nothing chosen yet: what the cache holds stays watched (it is
		 * what the user saw), and the conversations with the newest
		 * activity fill the rest. Decided whole before anything is kept. */
		struct watch_list fill;
		watch_list_clear(&fill);
		for (int32_t i = 0; i < model_entries_in_use(m); i++)
			watch_list_add(&fill, m->channels[i].id, m->watch_limit);
		if (roster_default_fill(cfg, t, &fill, m->watch_limit, &r) != 0) {
			report_failure(&r);
			return -1;
		}
		fill.origin = WATCH_DEFAULT;
		*w = fill;
		watch_list_save(w, cfg->data_dir);
	}
	roster_apply(m);
	roster_name_people(m, &ctx);
	learn_zone(m, cfg, t, self);
	view_banner_set("");
	flow_save(m, cfg);
	model_paint(m, cfg);
	return 0;
}

int flow_open(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *channel)
{
	if (!m || !channel || !channel[0])
		return -1;
	/* The id may belong to the tapped widget, which the next screen
	 * destroys. */
	char chan[MODEL_ID_CAP];
	text_copy(chan, sizeof chan, channel);
	struct channel_entry *e = model_find(m, chan);
	if (e && e != &m->visit) {
		model_open_channel(m, chan);
		/* At the first unread message: older pages may cost calls. */
		int save = 0;
		if (cfg && t) {
			struct call_ctx ctx = {cfg, t};
			open_at_first_unread(&ctx, e, &save);
		} else {
			open_at_first_unread(nullptr, e, &save);
		}
		if (save)
			flow_save(m, cfg);
		int rc = model_paint(m, cfg);
		flow_save_screen(m, cfg);
		return rc;
	}
	if (!cfg || !t)
		return -1;
	/* Not watched: it is visited, named and shown with its history, and
	 * no watched conversation gives way. */
	const struct directory_entry *d = directory_find(chan);
	e = model_visit(m, chan, nullptr);
	if (d) {
		e->kind = d->kind;
		if (d->kind != CONV_IM || (d->flags & DIR_PERSON))
			text_copy(e->name, sizeof e->name, d->name);
	}
	model_open_channel(m, chan);
	model_paint(m, cfg);
	view_banner_set("loading…");
	struct call_ctx ctx = {cfg, t};
	struct slack_result r;
	/* Its name when it has none, and where the user read to. */
	char last_read[MODEL_TS_CAP] = "";
	int32_t unread = -1;
	int have_read = 0;
	if (slack_conversations_info(cfg, t, &r, chan) == 0) {
		if (!e->name[0])
			name_from_info(e, r.body, &ctx);
		have_read = roster_take_read_state(r.body, last_read, sizeof last_read, &unread) == 0;
		free(r.body);
	}
	int save = 0, repaint = 0;
	if (history_newest(&ctx, e, HISTORY_FILL_PAGES, &r, &save, &repaint) != 0) {
		report_failure(&r);
		model_paint(m, cfg);
		return -1;
	}
	if (have_read)
		model_read_state(e, last_read, unread);
	open_at_first_unread(&ctx, e, &save);
	view_banner_set("");
	flow_save(m, cfg);
	if (view_current_screen() == screen_table_model_screen(m) &&
	    strcmp(m->open_channel_id, chan) == 0)
		model_paint(m, cfg);
	return 0;
}

int flow_page(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *channel, int older)
{
	if (!m || !cfg || !t || !channel || !channel[0])
		return -1;
	struct channel_entry *e = model_find(m, channel);
	if (!e)
		return -1;
	/* Within the stored messages a page turn is only a repaint. */
	const struct ui_page at = paint_shown_page();
	const bool here =
	    view_current_screen() == SCREEN_CHANNEL && strcmp(m->open_channel_id, channel) == 0;
	if (here && (older ? at.page > 0 : !at.newest)) {
		paint_turn(channel, older);
		model_paint(m, cfg);
		return 0;
	}
	/* Nothing that way: no call, no progress text. */
	if (older ? !history_can_older(e) : !history_can_newer(e))
		return 1;
	view_banner_set("loading…");
	struct call_ctx ctx = {cfg, t};
	struct slack_result r;
	int save = 0, repaint = 0;
	int rc = older ? history_older(&ctx, e, &r, &save, &repaint)
	               : history_newer(&ctx, e, &r, &save, &repaint);
	if (rc < 0) {
		report_failure(&r);
		report_first_paint(m, cfg);
		return -1;
	}
	view_banner_set("");
	if (save)
		flow_save(m, cfg);
	if (rc > 0)
		return 1;
	/* The screen goes on from where the user was: the page before the
	 * one shown (older messages came before it) or after it (newer ones
	 * came after it). */
	if (here)
		paint_turn(channel, older);
	if (view_current_screen() == screen_table_model_screen(m))
		model_paint(m, cfg);
	return 0;
}

int flow_newest(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m || !cfg || !t)
		return -1;
	if (view_current_screen() == SCREEN_THREAD)
		return thread_view_newest(m, cfg, t);
	if (view_current_screen() != SCREEN_CHANNEL)
		return -1;
	struct channel_entry *e = model_find(m, m->open_channel_id);
	if (!e)
		return -1;
	paint_set_anchor(e->id, nullptr, nullptr);
	if (history_can_newer(e)) {
		view_banner_set("loading…");
		struct call_ctx ctx = {cfg, t};
		struct slack_result r;
		int save = 0, repaint = 0;
		if (history_newest(&ctx, e, HISTORY_FILL_PAGES, &r, &save, &repaint) != 0) {
			report_failure(&r);
			model_paint(m, cfg);
			return -1;
		}
		view_banner_set("");
		if (save)
			flow_save(m, cfg);
	}
	return model_paint(m, cfg);
}

int flow_send(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *channel, const char *text, const char *thread_ts)
{
	if (!m || !cfg || !t || !channel || !channel[0] || !text || !text[0])
		return -1;
	/* The text may belong to an entry that the next screen destroys. */
	struct incoming_message echo;
	memset(&echo, 0, sizeof echo);
	text_copy(echo.text, sizeof echo.text, text);
	char chan[MODEL_ID_CAP], thread[MODEL_TS_CAP];
	text_copy(chan, sizeof chan, channel);
	text_copy(thread, sizeof thread, thread_ts);

	view_banner_set("sending…");
	struct slack_result r;
	if (slack_chat_post_message(cfg, t, &r, chan, echo.text, thread[0] ? thread : NULL) != 0) {
		report_failure(&r);
		return -1;
	}
	json_member_string(r.body, body_end(r.body), "ts", echo.ts, sizeof echo.ts);
	/* Sent: its draft is no more. */
	compose_sent(cfg, chan, thread);
	if (thread[0]) {
		free(r.body);
		/* The root held in the channel counts the reply at once. */
		struct channel_entry *held = model_find(m, chan);
		struct message_entry *root = held ? msg_find(held, thread) : nullptr;
		if (root && echo.ts[0] && ts_cmp(echo.ts, root->latest_reply) > 0) {
			root->reply_count++;
			text_copy(root->latest_reply, sizeof root->latest_reply, echo.ts);
			flow_save(m, cfg);
		}
		/* Show the thread again at its end, so the reply appears and the
		 * entry is emptied instead of inviting a second send. */
		view_banner_set("");
		thread_view_open(m, cfg, t, chan, thread, 1);
		return 0;
	}
	/* An unwatched conversation is visited: it never takes a watched
	 * one's place. */
	struct channel_entry *e = model_visit(m, chan, NULL);
	model_open_channel(m, chan);
	/* The message as the service keeps it (the answer's "message"), so it
	 * reads the same as when a refresh brings it: the user's own name, the
	 * text rendered as every message is. Without one, the text as typed. */
	struct call_ctx ctx = {cfg, t};
	const char *sent_obj, *sent_end;
	struct message_entry *sent = nullptr;
	if (echo.ts[0] &&
	    json_member_object(r.body, body_end(r.body), "message", &sent_obj, &sent_end) &&
	    (sent = msg_open_slot(e, echo.ts)) != nullptr) {
		struct render_options opt;
		memset(&opt, 0, sizeof opt);
		opt.resolve_mention = resolve_mention;
		opt.user = &ctx;
		shape_fill(sent, sent_obj, sent_end, &ctx, &opt);
	} else {
		struct render_options opt;
		memset(&opt, 0, sizeof opt);
		opt.resolve_mention = resolve_cached;
		msg_insert(e, &echo, "you", &opt);
	}
	free(r.body);
	/* What others wrote since the last look lies below the new message:
	 * marked as not fetched, then fetched with the newest page. */
	sent = msg_find(e, echo.ts);
	if (sent && sent == &e->messages[0] && model_messages_in_use(e) > 1)
		sent->flags |= MSG_GAP_BELOW;
	int save = 0, repaint = 0;
	if (history_newest(&ctx, e, HISTORY_FILL_PAGES, &r, &save, &repaint) != 0) {
		/* The gap stays marked and is fetched on the next read. */
		free(r.body);
	}
	/* What the user wrote they have read: the conversation is marked read
	 * up to the message sent, here and on the service. */
	if (echo.ts[0]) {
		if (slack_conversations_mark(cfg, t, &r, chan, echo.ts) == 0)
			free(r.body);
		else
			free(r.body); /* the mark is made again by the next one */
		model_mark_read(e, echo.ts);
		unreads_read(chan, echo.ts);
	}
	view_banner_set("");
	flow_save(m, cfg);
	paint_set_anchor(chan, nullptr, nullptr);
	model_paint(m, cfg);
	return 0;
}

int flow_mark_read(struct model *m, const struct config *cfg, const struct http_transport *t,
                   const char *channel, const char *ts)
{
	if (!m || !cfg || !t || !channel || !channel[0] || !ts || !ts[0])
		return -1;
	int64_t now = clock_now();
	struct channel_entry *e = model_find(m, channel);
	if (e) {
		if (e->mark_last != 0 && now - e->mark_last <= 4)
			return 1;
		e->mark_last = (int32_t)now;
	}
	/* Copies: the id and ts may belong to the tapped button. */
	char chan[MODEL_ID_CAP], mark[MODEL_TS_CAP];
	text_copy(chan, sizeof chan, channel);
	text_copy(mark, sizeof mark, ts);
	view_banner_set("loading…");
	struct slack_result r;
	int rc = slack_conversations_mark(cfg, t, &r, chan, mark);
	if (rc != 0) {
		report_failure(&r);
		return -1;
	}
	free(r.body);
	/* Read here: the position moves at once, the home row is no longer
	 * unread. */
	e = model_find(m, chan);
	if (e) {
		model_mark_read(e, mark);
		flow_save(m, cfg);
	}
	unreads_read(chan, mark);
	view_banner_set("");
	return 0;
}

void flow_views_release(void)
{
	thread_view_release();
	search_view_release();
	unreads_release();
	compose_flush();
}

int flow_text_size(struct model *m, const struct config *cfg, int32_t px)
{
	if (!m || px <= 0 || px > SETTINGS_TEXT_SIZE_MAX)
		return -1;
	int rc = -1;
	if (cfg && cfg->data_dir[0]) {
		/* Load, change, save: the other settings stay as they are. */
		struct settings s;
		settings_load(cfg->data_dir, &s);
		s.text_size = px;
		rc = settings_save(cfg->data_dir, &s);
	}
	switch (view_current_screen()) {
	case SCREEN_THREAD:
		if (thread_view_redraw(m) != 0)
			model_paint(m, cfg);
		break;
	case SCREEN_SEARCH:
		if (search_view_redraw() != 0)
			model_paint(m, cfg);
		break;
	default:
		model_paint(m, cfg);
		break;
	}
	return rc;
}
