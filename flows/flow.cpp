/* The user-visible flows (home list, paging, sending, mark read, new DM,
 * thread and search views). Each flow puts progress in the banner, calls
 * the service, changes the model, saves, repaints and clears the banner,
 * or reports the failure; the screens are reached through flows/view. */
#include "flows/flow.h"

#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "client/users_cache.h"
#include "core/text.h"
#include "flows/paint.h"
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
	return rc;
}

int flow_load(struct model *m, const char *data_dir)
{
	if (!m || !data_dir || !data_dir[0])
		return -1;
	slack_session_reset();
	model_rehydrate(m, data_dir);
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

/* A failure before anything was painted still leaves a screen. */
static void first_paint_fallback(const struct model *m, const struct config *cfg)
{
	if (view_current_screen() == SCREEN_NONE)
		model_paint(m, cfg);
}

/* The end of an answer body. */
static const char *body_end(const char *body)
{
	return body + strlen(body);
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
	free(r.body);
	/* Without types the service lists public channels only; the home list
	 * is about the user's own channels and direct messages. */
	if (slack_conversations_list(cfg, t, &r, "public_channel,private_channel,mpim,im", NULL,
	                             NULL, NULL) != 0) {
		failure_report(&r);
		return -1;
	}
	struct json_walk w;
	const char *obj, *end;
	json_walk_member(&w, r.body, body_end(r.body), "channels");
	while (json_walk_next(&w, &obj, &end)) {
		char id[MODEL_ID_CAP] = "", name[MODEL_NAME_CAP] = "", user[MODEL_ID_CAP] = "";
		json_member_string(obj, end, "id", id, sizeof id);
		json_member_string(obj, end, "name", name, sizeof name);
		json_member_string(obj, end, "user", user, sizeof user);
		if (!id[0])
			continue;
		/* A public channel the user has not joined is not theirs to watch. */
		int is_member = 0, is_im = 0;
		if (json_member(obj, end, "is_member") &&
		    !(json_member_bool(obj, end, "is_member", &is_member) == 1 && is_member))
			continue;
		if (json_member_bool(obj, end, "is_im", &is_im) == 1 && is_im && user[0]) {
			char who[USER_NAME_CAP];
			model_watch(m, id, resolve_user(&ctx, user, who, sizeof who) ? who : user);
		} else {
			model_watch(m, id, name);
		}
	}
	free(r.body);
	view_banner_set("");
	flow_save(m, cfg);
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
	view_banner_set("loading…");
	struct slack_result r;
	int rc = slack_conversations_mark(cfg, t, &r, channel, ts);
	if (rc != 0) {
		failure_report(&r);
		return -1;
	}
	free(r.body);
	view_banner_set("");
	return 0;
}

int flow_new_dm(struct model *m, const struct config *cfg, const struct http_transport *t,
                const char *name, char *out, size_t out_size)
{
	if (!m || !cfg || !t || !name || !name[0])
		return -1;
	if (name[0] == '@')
		name++;
	char user[MODEL_ID_CAP];
	if (!users_cache_find_by_name(name, user, sizeof user)) {
		view_banner_set("unknown user — not in the cached users");
		first_paint_fallback(m, cfg);
		return -1;
	}
	view_banner_set("loading…");
	struct slack_result r;
	if (slack_conversations_open(cfg, t, &r, user, NULL, "true") != 0) {
		failure_report(&r);
		first_paint_fallback(m, cfg);
		return -1;
	}
	char id[MODEL_ID_CAP] = "";
	const char *channel = NULL, *channel_end = NULL;
	if (json_member_object(r.body, body_end(r.body), "channel", &channel, &channel_end))
		json_member_string(channel, channel_end, "id", id, sizeof id);
	free(r.body);
	if (!id[0]) {
		view_banner_set("unknown user — not in the cached users");
		return -1;
	}
	char display[USER_NAME_CAP];
	if (!users_cache_get(user, display, sizeof display))
		text_copy(display, sizeof display, user);
	model_visit(m, id, display);
	model_open_channel(m, id);
	flow_save(m, cfg);
	view_banner_set("");
	view_show_compose(id, NULL);
	if (out && out_size)
		text_copy(out, out_size, id);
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
	char chan[MODEL_ID_CAP], thread[MODEL_TS_CAP], title[MODEL_NAME_CAP];
	text_copy(chan, sizeof chan, channel);
	text_copy(thread, sizeof thread, thread_ts);
	const struct channel_entry *e = model_find(m, chan);
	text_copy(title, sizeof title, e && e->name[0] ? e->name : chan);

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
	char thread[SEARCH_ROWS][MODEL_TS_CAP], title[SEARCH_ROWS][MODEL_NAME_CAP];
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
		const char *chan_obj, *chan_end;
		if (!json_member_string(obj, end, "channel", channel, sizeof channel) &&
		    json_member_object(obj, end, "channel", &chan_obj, &chan_end))
			json_member_string(chan_obj, chan_end, "id", channel, sizeof channel);
		if (in->ts[0] && channel[0]) {
			text_copy(ts[n], sizeof ts[n], in->ts);
			text_copy(chan[n], sizeof chan[n], channel);
			match_thread(obj, end, thread[n], sizeof thread[n]);
			const struct channel_entry *e = model_find(m, channel);
			text_copy(title[n], sizeof title[n], e ? e->name : channel);
			char *body = block + (size_t)n * ROW_BODY_CAP;
			render_mrkdwn(in->text, body, ROW_BODY_CAP, &opt);
			items[n].ts = ts[n];
			items[n].channel = chan[n];
			items[n].title = title[n];
			items[n].thread_ts = thread[n][0] ? thread[n] : NULL;
			items[n].body = body;
			n++;
		}
	}
	free(r.body);
	view_banner_set("");
	view_show_search(query, items, n);
	free(block);
	return 0;
}
