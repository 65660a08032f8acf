/* The user-visible flows (home list, paging, sending, mark read, new DM,
 * thread and search views). Each flow puts progress in the banner, calls
 * the service, changes the model, saves, repaints and clears the banner,
 * or reports the failure; the screens are reached through flows/view. */
#include "flows/flow.h"

#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "client/users_cache.h"
#include "client/users_file.h"
#include "core/text.h"
#include "flows/paint.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "flows/view.h"
#include "merge/merge.h"
#include "merge/quote_cache.h"
#include "merge/resolve.h"
#include "model/cache.h"
#include "model/clock.h"

#define THREAD_ROWS 50
#define SEARCH_ROWS 32
#define ROW_BODY_CAP 4096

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
 * again, else the service's error code in the banner. Frees the body. */
static void failure_report(struct slack_result *r)
{
	free(r->body);
	r->body = NULL;
	if (flow_is_regrab_error(r))
		view_show_regrab();
	else
		view_banner_set(r->error);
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
		return model_paint(m, cfg);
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
	const int asked_newer = e->newest_seen[0] != '\0';
	if (slack_conversations_history(cfg, t, &r, chan, NULL, asked_newer ? e->newest_seen : NULL,
	                                NULL, "50") != 0) {
		failure_report(&r);
		model_paint(m, cfg);
		return -1;
	}
	int save = 0, repaint = 0;
	merge_body(e, r.body, &save, &repaint, &ctx);
	free(r.body);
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
	view_banner_set("loading…");
	const char *oldest = NULL, *latest = NULL;
	const int32_t kept = model_messages_in_use(e);
	if (kept > 0) {
		if (older)
			latest = e->messages[kept - 1].ts;
		else
			oldest = e->messages[0].ts;
	}
	/* The bounds live in the entry, which the merge rewrites. */
	char bound[MODEL_TS_CAP] = "";
	text_copy(bound, sizeof bound, older ? latest : oldest);
	struct slack_result r;
	if (slack_conversations_history(cfg, t, &r, channel, NULL, oldest ? bound : NULL,
	                                latest ? bound : NULL, "50") != 0) {
		failure_report(&r);
		first_paint_fallback(m, cfg);
		return -1;
	}
	int with_ts = 0;
	struct json_walk w;
	const char *obj, *end;
	json_walk_member(&w, r.body, body_end(r.body), "messages");
	while (json_walk_next(&w, &obj, &end)) {
		char ts[MODEL_TS_CAP] = "";
		json_member_string(obj, end, "ts", ts, sizeof ts);
		if (ts[0])
			with_ts++;
	}
	if (with_ts == 0) {
		int more = 0;
		json_member_bool(r.body, body_end(r.body), "has_more", &more);
		e->has_more = more;
		free(r.body);
		view_banner_set("");
		flow_save(m, cfg);
		return 1;
	}
	struct call_ctx ctx = {cfg, t};
	int save = 0, repaint = 0;
	e->count = 0; /* the page replaces the window */
	merge_body(e, r.body, &save, &repaint, &ctx);
	/* A newer page was asked with oldest: its has_more tells of still newer
	 * messages, while the pages it came from are older ones to go back to. */
	if (!older && oldest)
		e->has_more = 1;
	free(r.body);
	view_banner_set("");
	if (save)
		flow_save(m, cfg);
	if (view_current_screen() == screen_table_model_screen(m))
		model_paint(m, cfg);
	return 0;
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
	free(r.body);
	if (thread[0]) {
		/* Show the thread again, so the reply appears and the entry is
		 * emptied instead of inviting a second send. */
		view_banner_set("");
		flow_thread(m, cfg, t, chan, thread);
		return 0;
	}
	/* An unwatched conversation is visited: it never takes a watched
	 * one's place. */
	struct channel_entry *e = model_visit(m, chan, NULL);
	model_open_channel(m, chan);
	if (!e) {
		view_banner_set("");
		model_paint(m, cfg);
		return 0;
	}
	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_cached;
	msg_insert(e, &echo, "you", &opt);
	view_banner_set("");
	flow_save(m, cfg);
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

/* ---- thread and search views ---- */

/* The zero-filled block of rendered row bodies of a view, or NULL after
 * freeing the answer and putting "out of memory" in the banner. */
static char *row_block(struct slack_result *r, size_t rows)
{
	char *block = (char *)calloc(rows, ROW_BODY_CAP);
	if (!block) {
		free(r->body);
		r->body = NULL;
		view_banner_set("out of memory");
	}
	return block;
}

int flow_thread(struct model *m, const struct config *cfg, const struct http_transport *t,
                const char *channel, const char *thread_ts)
{
	if (!m || !cfg || !t || !channel || !channel[0] || !thread_ts || !thread_ts[0])
		return -1;
	view_banner_set("loading…");
	struct slack_result r;
	if (slack_conversations_replies(cfg, t, &r, channel, thread_ts, NULL, NULL, NULL, "50") !=
	    0) {
		failure_report(&r);
		first_paint_fallback(m, cfg);
		return -1;
	}
	char *block = row_block(&r, THREAD_ROWS);
	if (!block)
		return -1;
	struct call_ctx ctx = {cfg, t};
	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_cached;
	opt.fetch_quote = quote_fetch;
	opt.user = &ctx;
	quote_cache_set_fetcher(quote_fetch, &ctx);
	quote_cache_reset();

	/* Copies made before the screen call: channel and thread_ts may point
	 * into the tapped widget's record. */
	char chan[MODEL_ID_CAP], thread[MODEL_TS_CAP], title[DIRECTORY_LABEL_CAP];
	text_copy(chan, sizeof chan, channel);
	text_copy(thread, sizeof thread, thread_ts);
	roster_label(m, chan, title, sizeof title);

	struct ui_message_item items[THREAD_ROWS];
	char ts[THREAD_ROWS][MODEL_TS_CAP];
	char sender[THREAD_ROWS][MSG_SENDER_CAP];
	char times[THREAD_ROWS][TIME_LABEL_CAP];
	int n = 0;
	struct json_walk w;
	const char *obj, *end;
	json_walk_member(&w, r.body, body_end(r.body), "messages");
	while (n < THREAD_ROWS && json_walk_next(&w, &obj, &end)) {
		struct incoming_message scratch = {};
		struct incoming_message *in = &scratch;
		json_member_string(obj, end, "ts", in->ts, sizeof in->ts);
		json_member_string(obj, end, "user", in->user, sizeof in->user);
		json_member_string(obj, end, "text", in->text, sizeof in->text);
		if (in->ts[0]) {
			text_copy(ts[n], sizeof ts[n], in->ts);
			if (!users_cache_get(in->user, sender[n], sizeof sender[n]))
				text_copy(sender[n], sizeof sender[n],
				          in->user[0] ? in->user : "?");
			model_time_label(in->ts, times[n]);
			char *body = block + (size_t)n * ROW_BODY_CAP;
			render_mrkdwn(in->text, body, ROW_BODY_CAP, &opt);
			items[n].ts = ts[n];
			items[n].author = sender[n];
			items[n].time = times[n];
			items[n].body = body;
			n++;
		}
	}
	quote_cache_set_fetcher(NULL, NULL);
	free(r.body);
	view_banner_set("");
	view_show_thread(chan, title, thread, items, n);
	free(block);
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
 * directory, else from the match's own channel object (a DM's is its
 * person's id, named from the users cache). */
static void match_title(const struct model *m, const char *channel, const char *obj,
                        const char *end, char *out, size_t cap)
{
	if (model_find(m, channel) || directory_find(channel)) {
		roster_label(m, channel, out, cap);
		return;
	}
	char name[MODEL_NAME_CAP] = "";
	int is_im = 0, is_mpim = 0;
	if (obj) {
		json_member_string(obj, end, "name", name, sizeof name);
		json_member_bool(obj, end, "is_im", &is_im);
		json_member_bool(obj, end, "is_mpim", &is_mpim);
	}
	if (is_im) {
		char who[USER_NAME_CAP];
		text_copy(out, cap,
		          users_cache_get(name, who, sizeof who) ? who
		          : name[0]                              ? name
		                                                 : channel);
		return;
	}
	directory_label(is_mpim ? CONV_MPIM : CONV_CHANNEL, channel, name, out, cap);
}

/* A match's author: the users cache's name, else the match's username,
 * else the user id. */
static void match_author(const char *obj, const char *end, char *out, size_t cap)
{
	char user[MODEL_ID_CAP] = "";
	json_member_string(obj, end, "user", user, sizeof user);
	if (user[0] && users_cache_get(user, out, cap))
		return;
	if (json_member_string(obj, end, "username", out, cap) && out[0])
		return;
	text_copy(out, cap, user[0] ? user : "?");
}

int flow_search(struct model *m, const struct config *cfg, const struct http_transport *t,
                const char *query)
{
	if (!m || !cfg || !t || !query || !query[0])
		return -1;
	view_banner_set("loading…");
	struct slack_result r;
	if (slack_search_messages(cfg, t, &r, query, NULL) != 0) {
		failure_report(&r);
		first_paint_fallback(m, cfg);
		return -1;
	}
	char *block = row_block(&r, SEARCH_ROWS);
	if (!block)
		return -1;
	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_cached;

	struct ui_search_item items[SEARCH_ROWS];
	char ts[SEARCH_ROWS][MODEL_TS_CAP], chan[SEARCH_ROWS][MODEL_ID_CAP];
	char thread[SEARCH_ROWS][MODEL_TS_CAP], title[SEARCH_ROWS][DIRECTORY_LABEL_CAP];
	char author[SEARCH_ROWS][USER_NAME_CAP], times[SEARCH_ROWS][TIME_LABEL_CAP];
	int n = 0;
	/* The matches are an array in the answer's "messages" object. */
	const char *matches = NULL, *matches_end = NULL;
	json_member_object(r.body, body_end(r.body), "messages", &matches, &matches_end);
	struct json_walk w;
	const char *obj, *end;
	json_walk_member(&w, matches, matches_end, "matches");
	while (n < SEARCH_ROWS && json_walk_next(&w, &obj, &end)) {
		struct incoming_message scratch = {};
		struct incoming_message *in = &scratch;
		json_member_string(obj, end, "ts", in->ts, sizeof in->ts);
		json_member_string(obj, end, "text", in->text, sizeof in->text);
		/* A real match carries its channel as an object {"id", "name", …};
		 * a plain string id is accepted too. */
		char channel[MODEL_ID_CAP] = "";
		const char *chan_obj = NULL, *chan_end = NULL;
		if (!json_member_string(obj, end, "channel", channel, sizeof channel) &&
		    json_member_object(obj, end, "channel", &chan_obj, &chan_end))
			json_member_string(chan_obj, chan_end, "id", channel, sizeof channel);
		if (in->ts[0] && channel[0]) {
			text_copy(ts[n], sizeof ts[n], in->ts);
			text_copy(chan[n], sizeof chan[n], channel);
			match_thread(obj, end, thread[n], sizeof thread[n]);
			match_title(m, channel, chan_obj, chan_end, title[n], sizeof title[n]);
			match_author(obj, end, author[n], sizeof author[n]);
			model_time_label(in->ts, times[n]);
			char *body = block + (size_t)n * ROW_BODY_CAP;
			render_mrkdwn(in->text, body, ROW_BODY_CAP, &opt);
			items[n].ts = ts[n];
			items[n].channel = chan[n];
			items[n].title = title[n];
			items[n].thread_ts = thread[n][0] ? thread[n] : NULL;
			items[n].body = body;
			items[n].author = author[n];
			items[n].time = times[n];
			n++;
		}
	}
	free(r.body);
	view_banner_set("");
	view_show_search(query, items, n);
	free(block);
	return 0;
}
