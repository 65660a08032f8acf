/* The user-visible flows (home list, paging, sending, mark read, new DM,
 * thread and search views). Each flow puts progress in the banner, calls
 * the service, changes the model, saves, repaints and clears the banner,
 * or reports the failure (flows/error_text words it); the screens are
 * reached through flows/view. */
#include "flows/flow.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "client/users_cache.h"
#include "client/users_file.h"
#include "core/text.h"
#include "flows/dates.h"
#include "flows/error_text.h"
#include "flows/history.h"
#include "flows/paint.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "flows/view.h"
#include "merge/merge.h"
#include "merge/quote_cache.h"
#include "merge/resolve.h"
#include "merge/shape.h"
#include "model/cache.h"
#include "model/clock.h"
#include "model/settings.h"

#define THREAD_ROWS 50
#define SEARCH_ROWS 32

static int fetch_thread(struct model *m, const struct config *cfg, const struct http_transport *t,
                        const char *channel, const char *thread_ts, const char *oldest,
                        const struct ui_anchor *at);

/* The first page of a thread (its parent at the top), and its newest. */
static const struct ui_anchor thread_start = {UI_ANCHOR_AT, "", 0};
static const struct ui_anchor thread_end = {UI_ANCHOR_NEWEST, nullptr, 0};

/* ---- shared shape of the flows ---- */

int flow_is_regrab_error(const struct slack_result *r)
{
	if (!r || r->ok)
		return 0;
	if (strcmp(r->error, "cookie_set_likely_revoked") == 0)
		return 1;
	return strcmp(r->error, "invalid_auth") == 0 && r->likely_revoked ? 1 : 0;
}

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

/* A failed call: the regrab notice when the cookie set must be captured
 * again, else what went wrong in the banner and what to do, or when to try
 * again when the service said so (Retry-After), with the error code in
 * parentheses. Frees the body. */
static void failure_report(struct slack_result *r)
{
	free(r->body);
	r->body = NULL;
	if (flow_is_regrab_error(r)) {
		view_show_regrab();
		return;
	}
	char text[ERROR_TEXT_CAP];
	error_text_format_wait(r->error, r->retry_after, text, sizeof text);
	view_banner_set(text);
}

void flow_report_failure(struct slack_result *r)
{
	if (r)
		failure_report(r);
}

/* A failure before anything was painted still leaves a screen. */
static void first_paint_fallback(const struct model *m, const struct config *cfg)
{
	if (view_current_screen() == SCREEN_NONE)
		model_paint(m, cfg);
}

void flow_first_paint(const struct model *m, const struct config *cfg)
{
	first_paint_fallback(m, cfg);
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
	int is_im = 0, is_mpim = 0, is_private = 0;
	json_member_bool(ch, ch_end, "is_im", &is_im);
	json_member_bool(ch, ch_end, "is_mpim", &is_mpim);
	json_member_bool(ch, ch_end, "is_private", &is_private);
	e->kind = is_im ? CONV_IM : is_mpim ? CONV_MPIM : is_private ? CONV_PRIVATE : CONV_CHANNEL;
	char name[MODEL_NAME_CAP] = "", user[MODEL_ID_CAP] = "";
	json_member_string(ch, ch_end, "name", name, sizeof name);
	json_member_string(ch, ch_end, "user", user, sizeof user);
	if (is_im && user[0])
		resolve_user(ctx, user, name, sizeof name);
	if (name[0])
		text_copy(e->name, sizeof e->name, name);
}

/* The member's value as a whole number when it is one; 0 without. */
static int member_number(const char *obj, const char *end, const char *key, int32_t *out)
{
	const char *v = json_member(obj, end, key);
	while (v && v < end && *v == ' ')
		v++;
	if (!v || v >= end || !(*v == '-' || (*v >= '0' && *v <= '9')))
		return 0;
	*out = text_parse_int32(v, (size_t)(end - v));
	return 1;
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
		    member_number(user, user_end, "tz_offset", &offset) && offset > -86400 &&
		    offset < 86400) {
			m->tz_offset = offset;
			m->tz_known = 1;
		}
	}
	free(r.body);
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
		failure_report(&r);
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
		failure_report(&r);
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
			failure_report(&r);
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
	if (!e->name[0] && slack_conversations_info(cfg, t, &r, chan) == 0) {
		name_from_info(e, r.body, &ctx);
		free(r.body);
	}
	int save = 0, repaint = 0;
	if (history_newest(&ctx, e, HISTORY_FILL_PAGES, &r, &save, &repaint) != 0) {
		failure_report(&r);
		model_paint(m, cfg);
		return -1;
	}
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
		failure_report(&r);
		first_paint_fallback(m, cfg);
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

static int thread_newest(struct model *m, const struct config *cfg,
                         const struct http_transport *t);

int flow_newest(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m || !cfg || !t)
		return -1;
	if (view_current_screen() == SCREEN_THREAD)
		return thread_newest(m, cfg, t);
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
			failure_report(&r);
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
		failure_report(&r);
		return -1;
	}
	json_member_string(r.body, body_end(r.body), "ts", echo.ts, sizeof echo.ts);
	if (thread[0]) {
		free(r.body);
		/* Show the thread again at its end, so the reply appears and the
		 * entry is emptied instead of inviting a second send. */
		view_banner_set("");
		fetch_thread(m, cfg, t, chan, thread, NULL, &thread_end);
		return 0;
	}
	/* An unwatched conversation is visited: it never takes a watched
	 * one's place. */
	struct channel_entry *e = model_visit(m, chan, NULL);
	model_open_channel(m, chan);
	if (!e) {
		free(r.body);
		view_banner_set("");
		model_paint(m, cfg);
		return 0;
	}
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
		failure_report(&r);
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
	view_banner_set("");
	return 0;
}

/* ---- thread and search views ----
 *
 * Neither is kept in the model: each keeps the rows of its last answer in
 * one heap block, so that "older" and "newer" move through them without a
 * call and only a turn past their end asks the service again. */

#define SEARCH_QUERY_CAP 512

static struct {
	struct message_entry *rows; /* THREAD_ROWS, heap; NULL before the first thread */
	int n;
	char channel[MODEL_ID_CAP], thread[MODEL_TS_CAP], title[DIRECTORY_LABEL_CAP];
	int from_start; /* the rows begin with the thread's parent */
	int has_more;   /* replies after the last row */
	int32_t kind;   /* the anchor of the page: enum ui_anchor_kind */
	char at[MODEL_TS_CAP];
	int32_t line;
	struct ui_page shown; /* shown last */
} thread_view;

struct search_row {
	struct message_entry msg; /* ts, author (sender) and body (markup) */
	char channel[MODEL_ID_CAP];
	char thread[MODEL_TS_CAP];
	char title[DIRECTORY_LABEL_CAP];
	char when[DATES_DAY_CAP + DATES_TIME_CAP + 2];
};

static struct {
	struct search_row *rows; /* SEARCH_ROWS, heap */
	int n;
	char query[SEARCH_QUERY_CAP];
	int32_t result_page;  /* the service's page of these rows, from 1 */
	int32_t result_pages; /* the service's page count */
	int32_t page, pages;  /* shown last */
} search_view;

/* Frees the bodies of n thread rows and the block. */
static void free_thread_rows(struct message_entry *rows, int n)
{
	for (int i = 0; rows && i < n; i++)
		msg_release(&rows[i]);
	free(rows);
}

/* Frees the bodies of n search rows and the block. */
static void free_search_rows(struct search_row *rows, int n)
{
	for (int i = 0; rows && i < n; i++)
		msg_release(&rows[i].msg);
	free(rows);
}

/* The zero-filled block of rows of a view, kept for its pages, or NULL
 * after freeing the answer and putting "out of memory" in the banner. */
static void *row_block(struct slack_result *r, size_t rows, size_t size)
{
	void *block = calloc(rows, size);
	if (!block) {
		free(r->body);
		r->body = NULL;
		view_banner_set("out of memory");
	}
	return block;
}

/* Shows the thread view's page at the anchor (NULL: the one kept), and
 * keeps it for the repaints. */
static void show_thread_page(const struct model *m, const struct ui_anchor *at)
{
	if (at) {
		char ts[MODEL_TS_CAP];
		text_copy(ts, sizeof ts, at->ts);
		thread_view.kind = at->kind;
		text_copy(thread_view.at, sizeof thread_view.at, ts);
		thread_view.line = at->line;
	}
	struct ui_message_item items[THREAD_ROWS];
	struct paint_texts texts[THREAD_ROWS];
	const struct date_zone z = paint_zone(m);
	const int64_t now = clock_now();
	for (int i = 0; i < thread_view.n; i++)
		paint_message_item(&z, now, &thread_view.rows[i], &items[i], &texts[i]);
	/* Copies: the view's texts may be what the screen call replaces. */
	char chan[MODEL_ID_CAP], thread[MODEL_TS_CAP], title[DIRECTORY_LABEL_CAP];
	text_copy(chan, sizeof chan, thread_view.channel);
	text_copy(thread, sizeof thread, thread_view.thread);
	text_copy(title, sizeof title, thread_view.title);
	const struct ui_anchor keep = {thread_view.kind, thread_view.at, thread_view.line};
	struct ui_page shown = {};
	view_show_thread(chan, title, thread, items, thread_view.n, !thread_view.from_start,
	                 thread_view.has_more, &keep, NULL, &shown);
	thread_view.shown = shown;
}

/* Fetches the thread's replies after oldest (NULL: from its parent) into
 * the thread view and shows the page at the anchor. */
static int fetch_thread(struct model *m, const struct config *cfg, const struct http_transport *t,
                        const char *channel, const char *thread_ts, const char *oldest,
                        const struct ui_anchor *at)
{
	view_banner_set("loading…");
	/* Copies made before anything else: channel and thread_ts may point
	 * into the tapped widget's record, or into the view being replaced. */
	char chan[MODEL_ID_CAP], thread[MODEL_TS_CAP], after[MODEL_TS_CAP];
	text_copy(chan, sizeof chan, channel);
	text_copy(thread, sizeof thread, thread_ts);
	text_copy(after, sizeof after, oldest);
	struct slack_result r;
	if (slack_conversations_replies(cfg, t, &r, chan, thread, NULL, after[0] ? after : NULL,
	                                NULL, "50") != 0) {
		failure_report(&r);
		first_paint_fallback(m, cfg);
		return -1;
	}
	struct message_entry *rows =
	    (struct message_entry *)row_block(&r, THREAD_ROWS, sizeof(struct message_entry));
	if (!rows)
		return -1;
	struct call_ctx ctx = {cfg, t};
	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_cached;
	opt.fetch_quote = quote_fetch;
	opt.user = &ctx;
	quote_cache_set_fetcher(quote_fetch, &ctx);
	quote_cache_reset();

	int n = 0, more = 0;
	struct json_walk w;
	const char *obj, *end;
	json_walk_member(&w, r.body, body_end(r.body), "messages");
	while (n < THREAD_ROWS && json_walk_next(&w, &obj, &end)) {
		struct message_head head;
		shape_head(obj, end, &head);
		/* Asked after a reply, the service still lists the parent first. */
		if (!shape_visible(&head) || (after[0] && ts_cmp(head.ts, after) <= 0))
			continue;
		text_copy(rows[n].ts, sizeof rows[n].ts, head.ts);
		shape_fill(&rows[n], obj, end, NULL, &opt);
		n++;
	}
	json_member_bool(r.body, body_end(r.body), "has_more", &more);
	quote_cache_set_fetcher(NULL, NULL);
	free(r.body);

	free_thread_rows(thread_view.rows, thread_view.n);
	thread_view.rows = rows;
	thread_view.n = n;
	thread_view.from_start = !after[0];
	thread_view.has_more = more;
	text_copy(thread_view.channel, sizeof thread_view.channel, chan);
	text_copy(thread_view.thread, sizeof thread_view.thread, thread);
	roster_label(m, chan, thread_view.title, sizeof thread_view.title);
	view_banner_set("");
	show_thread_page(m, at);
	return 0;
}

int flow_thread(struct model *m, const struct config *cfg, const struct http_transport *t,
                const char *channel, const char *thread_ts)
{
	if (!m || !cfg || !t || !channel || !channel[0] || !thread_ts || !thread_ts[0])
		return -1;
	return fetch_thread(m, cfg, t, channel, thread_ts, NULL, &thread_start);
}

int flow_thread_page(struct model *m, const struct config *cfg, const struct http_transport *t,
                     int older)
{
	if (!m || !cfg || !t || !thread_view.rows || view_current_screen() != SCREEN_THREAD)
		return -1;
	if (older ? thread_view.shown.page > 0 : !thread_view.shown.newest) {
		const struct ui_page shown = thread_view.shown;
		struct ui_anchor at;
		view_page_turn(&shown, older, &at);
		show_thread_page(m, &at);
		return 0;
	}
	if (!older && thread_view.has_more && thread_view.n > 0)
		return fetch_thread(m, cfg, t, thread_view.channel, thread_view.thread,
		                    thread_view.rows[thread_view.n - 1].ts, &thread_start);
	/* Before a later window: the thread again from its parent, shown from
	 * its last page. */
	if (older && !thread_view.from_start)
		return fetch_thread(m, cfg, t, thread_view.channel, thread_view.thread, NULL,
		                    &thread_end);
	return 1;
}

static int thread_newest(struct model *m, const struct config *cfg,
                         const struct http_transport *t)
{
	if (!thread_view.rows)
		return -1;
	if (thread_view.has_more && thread_view.n > 0)
		return fetch_thread(m, cfg, t, thread_view.channel, thread_view.thread,
		                    thread_view.rows[thread_view.n - 1].ts, &thread_end);
	show_thread_page(m, &thread_end);
	return 0;
}

/* The thread a search match belongs to: its "thread_ts" member, else the
 * thread_ts query parameter of its permalink (how the service marks a
 * match that is a thread reply). */
static void match_thread(const char *obj, const char *end, char *out, size_t cap)
{
	if (json_member_string(obj, end, "thread_ts", out, cap) && out[0])
		return;
	out[0] = '\0';
	char link[1024] = "";
	if (!json_member_string(obj, end, "permalink", link, sizeof link))
		return;
	const char *q = strchr(link, '?');
	for (const char *p = q; p && *p; p = strchr(p + 1, '&')) {
		if (strncmp(p + 1, "thread_ts=", 10) == 0) {
			const char *v = p + 11;
			text_copy_n(out, cap, v, strcspn(v, "&#"));
			return;
		}
	}
}

/* A match's conversation named as everywhere else: from the model or the
 * directory, else from the match's own channel object; a DM by its person
 * (the directory's, else the match's channel name, which is the person's
 * id), with one users.info call when no cache knows them. */
static void match_title(const struct model *m, const struct call_ctx *ctx, const char *channel,
                        const char *obj, const char *end, char *out, size_t cap)
{
	char name[MODEL_NAME_CAP] = "";
	int is_im = 0, is_mpim = 0;
	if (obj) {
		json_member_string(obj, end, "name", name, sizeof name);
		json_member_bool(obj, end, "is_im", &is_im);
		json_member_bool(obj, end, "is_mpim", &is_mpim);
	}
	const struct directory_entry *d = directory_find(channel);
	if (d && d->kind == CONV_IM)
		is_im = 1;
	if (is_im) {
		const char *person = d && d->user[0] ? d->user : name;
		char who[USER_NAME_CAP];
		if (person[0] && resolve_user(ctx, person, who, sizeof who)) {
			text_copy(out, cap, who);
			return;
		}
	}
	if (model_find(m, channel) || d) {
		roster_label(m, channel, out, cap);
		return;
	}
	if (is_im) {
		text_copy(out, cap, name[0] ? name : channel);
		return;
	}
	directory_label(is_mpim ? CONV_MPIM : CONV_CHANNEL, channel, name, out, cap);
}

static void show_search_page(int32_t page)
{
	struct ui_search_item items[SEARCH_ROWS];
	for (int i = 0; i < search_view.n; i++) {
		const struct search_row *row = &search_view.rows[i];
		items[i].ts = row->msg.ts;
		items[i].channel = row->channel;
		items[i].title = row->title;
		items[i].thread_ts = row->thread[0] ? row->thread : NULL;
		items[i].body = row->msg.markup;
		items[i].author = row->msg.sender;
		items[i].when = row->when;
	}
	/* The query may be the text of an entry the screen destroys. */
	char query[SEARCH_QUERY_CAP];
	text_copy(query, sizeof query, search_view.query);
	struct ui_page shown = {};
	view_show_search(query, items, search_view.n, search_view.result_page > 1,
	                 search_view.result_page < search_view.result_pages, page, &shown);
	search_view.page = shown.page;
	search_view.pages = shown.pages;
}

/* Fetches one page of the service's results (from 1) for the query and
 * shows the given page of it. */
static int fetch_search(struct model *m, const struct config *cfg, const struct http_transport *t,
                        const char *query, int32_t result_page, int32_t page)
{
	view_banner_set("loading…");
	char q[SEARCH_QUERY_CAP], number[16];
	text_copy(q, sizeof q, query);
	snprintf(number, sizeof number, "%ld", (long)result_page);
	struct slack_result r;
	int rc;
	if (result_page > 1) {
		const struct slack_param params[] = {{"query", q}, {"page", number}};
		rc = slack_call(cfg, t, "search.messages", params, 2, &r);
	} else {
		rc = slack_search_messages(cfg, t, &r, q, NULL);
	}
	if (rc != 0) {
		failure_report(&r);
		first_paint_fallback(m, cfg);
		return -1;
	}
	struct search_row *rows =
	    (struct search_row *)row_block(&r, SEARCH_ROWS, sizeof(struct search_row));
	if (!rows)
		return -1;
	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_cached;
	struct call_ctx ctx = {cfg, t};
	const struct date_zone z = paint_zone(m);
	const int64_t now = clock_now();

	int n = 0;
	/* The matches are an array in the answer's "messages" object. */
	const char *matches = NULL, *matches_end = NULL;
	json_member_object(r.body, body_end(r.body), "messages", &matches, &matches_end);
	int32_t pages = 1;
	const char *paging, *paging_end;
	if (matches && json_member_object(matches, matches_end, "paging", &paging, &paging_end))
		member_number(paging, paging_end, "pages", &pages);
	struct json_walk w;
	const char *obj, *end;
	json_walk_member(&w, matches, matches_end, "matches");
	while (n < SEARCH_ROWS && json_walk_next(&w, &obj, &end)) {
		struct message_head head;
		shape_head(obj, end, &head);
		/* A real match carries its channel as an object {"id", "name", …};
		 * a plain string id is accepted too. */
		char channel[MODEL_ID_CAP] = "";
		const char *chan_obj = NULL, *chan_end = NULL;
		if (!json_member_string(obj, end, "channel", channel, sizeof channel) &&
		    json_member_object(obj, end, "channel", &chan_obj, &chan_end))
			json_member_string(chan_obj, chan_end, "id", channel, sizeof channel);
		if (!head.ts[0] || !channel[0])
			continue;
		struct search_row *row = &rows[n];
		text_copy(row->msg.ts, sizeof row->msg.ts, head.ts);
		/* The title first: naming a DM's person fills the cache the
		 * author is then named from. A match names its author by handle
		 * when the cache does not (shape), a bot by its profile or
		 * username. */
		match_title(m, &ctx, channel, chan_obj, chan_end, row->title, sizeof row->title);
		shape_fill(&row->msg, obj, end, NULL, &opt);
		text_copy(row->channel, sizeof row->channel, channel);
		match_thread(obj, end, row->thread, sizeof row->thread);
		char day[DATES_DAY_CAP], at[DATES_TIME_CAP];
		dates_day(&z, head.ts, now, day);
		dates_time(&z, head.ts, at);
		snprintf(row->when, sizeof row->when, "%s %s", day, at);
		n++;
	}
	free(r.body);
	free_search_rows(search_view.rows, search_view.n);
	search_view.rows = rows;
	search_view.n = n;
	text_copy(search_view.query, sizeof search_view.query, q);
	search_view.result_page = result_page;
	search_view.result_pages = pages > result_page ? pages : result_page;
	view_banner_set("");
	show_search_page(page);
	return 0;
}

int flow_search(struct model *m, const struct config *cfg, const struct http_transport *t,
                const char *query)
{
	if (!m || !cfg || !t || !query || !query[0])
		return -1;
	return fetch_search(m, cfg, t, query, 1, 0);
}

int flow_search_page(struct model *m, const struct config *cfg, const struct http_transport *t,
                     int next)
{
	if (!m || !cfg || !t || !search_view.rows || view_current_screen() != SCREEN_SEARCH)
		return -1;
	if (next ? search_view.page + 1 < search_view.pages : search_view.page > 0) {
		show_search_page(next ? search_view.page + 1 : search_view.page - 1);
		return 0;
	}
	if (next && search_view.result_page < search_view.result_pages)
		return fetch_search(m, cfg, t, search_view.query, search_view.result_page + 1, 0);
	if (!next && search_view.result_page > 1)
		return fetch_search(m, cfg, t, search_view.query, search_view.result_page - 1,
		                    INT32_MAX);
	return 1;
}

void flow_views_release(void)
{
	free_thread_rows(thread_view.rows, thread_view.n);
	thread_view.rows = NULL;
	thread_view.n = 0;
	free_search_rows(search_view.rows, search_view.n);
	search_view.rows = NULL;
	search_view.n = 0;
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
		if (thread_view.rows) {
			show_thread_page(m, nullptr);
			break;
		}
		model_paint(m, cfg);
		break;
	case SCREEN_SEARCH:
		if (search_view.rows) {
			show_search_page(search_view.page);
			break;
		}
		model_paint(m, cfg);
		break;
	default:
		model_paint(m, cfg);
		break;
	}
	return rc;
}
