/* The thread view: one conversations.replies answer read into a block of
 * rows, then the rows shown a page at a time. The call, the reading of its
 * answer and the showing are separate steps. */
#include "flows/thread_view.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "client/slack.h"
#include "core/text.h"
#include "flows/paint.h"
#include "flows/report.h"
#include "flows/roster.h"
#include "flows/view.h"
#include "merge/resolve.h"
#include "merge/shape.h"
#include "model/clock.h"

static struct {
	struct message_entry *rows; /* THREAD_VIEW_ROWS, heap; NULL before the first thread */
	int n;
	char channel[MODEL_ID_CAP], thread[MODEL_TS_CAP], title[DIRECTORY_LABEL_CAP];
	int from_start; /* the rows begin with the thread's parent */
	int has_more;   /* replies after the last row */
	int32_t kind;   /* the anchor of the page: enum ui_anchor_kind */
	char at[MODEL_TS_CAP];
	int32_t line;
	struct ui_page shown; /* shown last */
} thread_view;

/* The first page of a thread (its parent at the top), and its newest. */
static const struct ui_anchor thread_start = {UI_ANCHOR_AT, "", 0};
static const struct ui_anchor thread_end = {UI_ANCHOR_NEWEST, nullptr, 0};

/* Frees the bodies of n rows and the block. */
static void free_rows(struct message_entry *rows, int n)
{
	for (int i = 0; rows && i < n; i++)
		msg_release(&rows[i]);
	free(rows);
}

/* Shows the page at the anchor (NULL: the one kept), and keeps it for the
 * repaints. */
static void show_page(const struct model *m, const struct ui_anchor *at)
{
	if (at) {
		char ts[MODEL_TS_CAP];
		text_copy(ts, sizeof ts, at->ts);
		thread_view.kind = at->kind;
		text_copy(thread_view.at, sizeof thread_view.at, ts);
		thread_view.line = at->line;
	}
	struct ui_message_item items[THREAD_VIEW_ROWS];
	struct paint_texts texts[THREAD_VIEW_ROWS];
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

/* The messages of a conversations.replies answer after the reply after
 * ("": from the parent) into rows (at most THREAD_VIEW_ROWS), rendered with
 * names from the users cache and quotes fetched through ctx. Returns how
 * many; *more is the answer's has_more. */
static int read_replies(const char *body, const char *after, const struct call_ctx *ctx,
                        struct message_entry *rows, int *more)
{
	const char *end = body + strlen(body);
	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_cached;
	opt.fetch_quote = quote_fetch;
	opt.user = (void *)ctx;
	int n = 0;
	struct json_walk w;
	const char *obj, *obj_end;
	json_walk_member(&w, body, end, "messages");
	while (n < THREAD_VIEW_ROWS && json_walk_next(&w, &obj, &obj_end)) {
		struct message_head head;
		shape_head(obj, obj_end, &head);
		/* Asked after a reply, the service still lists the parent first. */
		if (!shape_visible(&head) || (after[0] && ts_cmp(head.ts, after) <= 0))
			continue;
		text_copy(rows[n].ts, sizeof rows[n].ts, head.ts);
		shape_fill(&rows[n], obj, obj_end, NULL, &opt);
		n++;
	}
	*more = 0;
	json_member_bool(body, end, "has_more", more);
	return n;
}

/* Fetches the thread's replies after oldest (NULL: from its parent) into
 * the view and shows the page at the anchor. */
static int fetch(struct model *m, const struct config *cfg, const struct http_transport *t,
                 const char *channel, const char *thread_ts, const char *oldest,
                 const struct ui_anchor *at)
{
	view_banner_set("loading…");
	/* Copies made before anything else: channel and thread_ts may point
	 * into the tapped widget's record, or into the view being replaced. */
	char chan[MODEL_ID_CAP], thread[MODEL_TS_CAP], after[MODEL_TS_CAP], limit[16];
	text_copy(chan, sizeof chan, channel);
	text_copy(thread, sizeof thread, thread_ts);
	text_copy(after, sizeof after, oldest);
	snprintf(limit, sizeof limit, "%d", MODEL_PAGE_MESSAGES);

	/* The call. */
	struct slack_result r;
	if (slack_conversations_replies(cfg, t, &r, chan, thread, NULL, after[0] ? after : NULL,
	                                NULL, limit) != 0) {
		report_failure(&r);
		report_first_paint(m, cfg);
		return -1;
	}

	/* The answer read into a new block of rows. */
	struct message_entry *rows =
	    (struct message_entry *)calloc(THREAD_VIEW_ROWS, sizeof(struct message_entry));
	if (!rows) {
		free(r.body);
		view_banner_set("out of memory");
		return -1;
	}
	const struct call_ctx ctx = {cfg, t};
	int more = 0;
	const int n = read_replies(r.body, after, &ctx, rows, &more);
	free(r.body);

	/* The view takes the rows and shows them. */
	free_rows(thread_view.rows, thread_view.n);
	thread_view.rows = rows;
	thread_view.n = n;
	thread_view.from_start = !after[0];
	thread_view.has_more = more;
	text_copy(thread_view.channel, sizeof thread_view.channel, chan);
	text_copy(thread_view.thread, sizeof thread_view.thread, thread);
	roster_label(m, chan, thread_view.title, sizeof thread_view.title);
	view_banner_set("");
	show_page(m, at);
	return 0;
}

int thread_view_open(struct model *m, const struct config *cfg, const struct http_transport *t,
                     const char *channel, const char *thread_ts, int newest)
{
	if (!m || !cfg || !t || !channel || !channel[0] || !thread_ts || !thread_ts[0])
		return -1;
	return fetch(m, cfg, t, channel, thread_ts, NULL, newest ? &thread_end : &thread_start);
}

int thread_view_page(struct model *m, const struct config *cfg, const struct http_transport *t,
                     int older)
{
	if (!m || !cfg || !t || !thread_view.rows || view_current_screen() != SCREEN_THREAD)
		return -1;
	if (older ? thread_view.shown.page > 0 : !thread_view.shown.newest) {
		const struct ui_page shown = thread_view.shown;
		struct ui_anchor at;
		view_page_turn(&shown, older, &at);
		show_page(m, &at);
		return 0;
	}
	if (!older && thread_view.has_more && thread_view.n > 0)
		return fetch(m, cfg, t, thread_view.channel, thread_view.thread,
		             thread_view.rows[thread_view.n - 1].ts, &thread_start);
	/* Before a later window: the thread again from its parent, shown from
	 * its last page. */
	if (older && !thread_view.from_start)
		return fetch(m, cfg, t, thread_view.channel, thread_view.thread, NULL, &thread_end);
	return 1;
}

int thread_view_newest(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m || !cfg || !t || !thread_view.rows)
		return -1;
	if (thread_view.has_more && thread_view.n > 0)
		return fetch(m, cfg, t, thread_view.channel, thread_view.thread,
		             thread_view.rows[thread_view.n - 1].ts, &thread_end);
	show_page(m, &thread_end);
	return 0;
}

int thread_view_redraw(const struct model *m)
{
	if (!thread_view.rows)
		return -1;
	show_page(m, nullptr);
	return 0;
}

void thread_view_release(void)
{
	free_rows(thread_view.rows, thread_view.n);
	thread_view.rows = NULL;
	thread_view.n = 0;
}
