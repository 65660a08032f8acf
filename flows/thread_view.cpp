/* The thread view: one conversations.replies answer read into a block of
 * rows, then the rows shown a page at a time. The call, the reading of its
 * answer and the showing are separate steps. Each answer's rows are kept
 * (model/thread_cache, the file "threads"), and an open shows a thread's
 * kept rows before its answer comes. */
#include "flows/thread_view.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "client/slack.h"
#include "core/text.h"
#include "flows/loop.h"
#include "flows/paint.h"
#include "flows/report.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "flows/view.h"
#include "merge/resolve.h"
#include "merge/shape.h"
#include "model/clock.h"
#include "model/thread_cache.h"

static_assert(THREAD_VIEW_ROWS == THREAD_CACHE_ROWS, "a thread kept is the rows of one answer");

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

/* The threads kept, of the data directory they were loaded from: loaded
 * at the first open, saved when an answer or a reply changed them. */
static struct thread_cache kept;
static char kept_dir[CONFIG_DIR_CAP];
static int kept_loaded;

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

/* The threads kept of the configuration's data directory, loaded at the
 * first use and again for another directory; NULL without a directory:
 * then nothing is kept (the module's functions take NULL for none). */
static struct thread_cache *kept_of(const struct config *cfg)
{
	const char *dir = cfg ? cfg->data_dir : "";
	if (!kept_loaded || strcmp(kept_dir, dir) != 0) {
		if (dir[0])
			thread_cache_load(&kept, dir);
		else
			thread_cache_release(&kept);
		text_copy(kept_dir, sizeof kept_dir, dir);
		kept_loaded = 1;
	}
	return dir[0] ? &kept : nullptr;
}

static void save_kept(const struct config *cfg)
{
	if (cfg && cfg->data_dir[0])
		thread_cache_save(&kept, cfg->data_dir);
}

/* A copy of src (whole body) into the zeroed dst. */
static void copy_row(struct message_entry *dst, const struct message_entry *src)
{
	memcpy(dst, src, sizeof *dst);
	dst->markup = nullptr;
	const char *body = src->markup ? src->markup : "";
	msg_set_markup(dst, body, strlen(body));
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

/* A conversations.replies call as a user job: the call and the rows built
 * on the worker, swapped into the view and shown on the main thread when
 * the screen still waits for them. */
struct thread_job {
	struct loop_job job;
	struct model *m;
	const struct config *cfg;
	const struct http_transport *t;
	char channel[MODEL_ID_CAP], thread[MODEL_TS_CAP], after[MODEL_TS_CAP];
	struct ui_anchor at;
	char at_ts[MODEL_TS_CAP];
	uint32_t token; /* what the screen waited for at the start */
	int kept_shown; /* the thread's kept rows show while it runs */
	int32_t rc;
	struct slack_result r;
	struct message_entry *rows; /* THREAD_VIEW_ROWS, heap, built by the work */
	int n, more;
};

static struct thread_job *pending; /* the thread the screen waits for */

static void thread_work(struct loop_job *job)
{
	struct thread_job *j = (struct thread_job *)job->user;
	const struct call_ctx ctx = {j->cfg, loop_transport(j->t)};
	char limit[16];
	snprintf(limit, sizeof limit, "%d", MODEL_PAGE_MESSAGES);
	j->rc = slack_conversations_replies(j->cfg, ctx.transport, &j->r, j->channel, j->thread,
	                                    NULL, j->after[0] ? j->after : NULL, NULL, limit);
	if (j->rc != 0)
		return;
	j->rows = (struct message_entry *)calloc(THREAD_VIEW_ROWS, sizeof(struct message_entry));
	if (j->rows)
		j->n = read_replies(j->r.body, j->after, &ctx, j->rows, &j->more);
	free(j->r.body);
	j->r.body = NULL;
}

static void thread_free(struct thread_job *j)
{
	if (pending == j)
		pending = NULL;
	free(j->r.body);
	free_rows(j->rows, j->n);
	free(j);
}

static void thread_done(struct loop_job *job)
{
	struct thread_job *j = (struct thread_job *)job->user;
	/* A whole answer is kept, whether it still shows or not. */
	if (!job->cancelled && j->rc == 0 && j->rows) {
		thread_cache_put(kept_of(j->cfg), j->channel, j->thread, j->rows, j->n, !j->after[0],
		                 j->more);
		save_kept(j->cfg);
	}
	/* Left (back, another screen) or replaced: the rows are dropped. */
	if (job->cancelled || j->token != screen_table_token() || pending != j) {
		thread_free(j);
		return;
	}
	/* The kept rows this thread's answer was to replace still show. */
	const bool kept_here = j->kept_shown && view_current_screen() == SCREEN_THREAD &&
	                       strcmp(thread_view.channel, j->channel) == 0 &&
	                       strcmp(thread_view.thread, j->thread) == 0;
	if (j->rc != 0) {
		if (kept_here && !report_is_regrab(&j->r) &&
		    strcmp(j->r.error, "thread_not_found") != 0) {
			/* They stay, said to be what was kept. */
			free(j->r.body);
			j->r.body = NULL;
			view_banner_set(REPORT_STALE_TEXT);
			thread_free(j);
			return;
		}
		if (kept_here && strcmp(j->r.error, "thread_not_found") == 0) {
			/* Gone from the service: no longer kept. */
			thread_cache_put(kept_of(j->cfg), j->channel, j->thread, nullptr, 0, 0, 0);
			save_kept(j->cfg);
		}
		report_failure(&j->r);
		j->r.body = NULL;
		report_first_paint(j->m, j->cfg);
		thread_free(j);
		return;
	}
	if (!j->rows) {
		view_banner_set("out of memory");
		thread_free(j);
		return;
	}
	/* The view takes the rows and shows them. */
	free_rows(thread_view.rows, thread_view.n);
	thread_view.rows = j->rows;
	thread_view.n = j->n;
	j->rows = NULL;
	j->n = 0;
	thread_view.from_start = !j->after[0];
	thread_view.has_more = j->more;
	text_copy(thread_view.channel, sizeof thread_view.channel, j->channel);
	text_copy(thread_view.thread, sizeof thread_view.thread, j->thread);
	roster_label(j->m, j->channel, thread_view.title, sizeof thread_view.title);
	view_banner_set("");
	/* The anchor outlives the job: its ts copied first. */
	char at_ts[MODEL_TS_CAP];
	text_copy(at_ts, sizeof at_ts, j->at_ts);
	struct ui_anchor at = j->at;
	at.ts = j->at.ts ? at_ts : nullptr;
	struct model *m = j->m;
	thread_free(j);
	/* Over the kept rows: at the place the user turned to meanwhile. */
	show_page(m, kept_here ? nullptr : &at);
}

static void thread_drop(struct loop_job *job)
{
	thread_free((struct thread_job *)job->user);
}

/* Fetches the thread's replies after oldest (NULL: from its parent) into
 * the view and shows the page at the anchor: a user job, under "loading…"
 * unless the thread's kept rows show (kept_shown). Without a worker it has
 * run to its end on return: 0 shown (kept rows too), -1 failed. */
static int fetch(struct model *m, const struct config *cfg, const struct http_transport *t,
                 const char *channel, const char *thread_ts, const char *oldest,
                 const struct ui_anchor *at, int kept_shown)
{
	struct thread_job *j = (struct thread_job *)calloc(1, sizeof *j);
	if (!j) {
		view_banner_set("out of memory");
		return -1;
	}
	/* Copies made before anything else: channel and thread_ts may point
	 * into the tapped widget's record, or into the view being replaced. */
	text_copy(j->channel, sizeof j->channel, channel);
	text_copy(j->thread, sizeof j->thread, thread_ts);
	text_copy(j->after, sizeof j->after, oldest);
	j->at = *at;
	text_copy(j->at_ts, sizeof j->at_ts, at->ts);
	thread_view_abandon();
	j->m = m;
	j->cfg = cfg;
	j->t = t;
	j->token = screen_table_token();
	j->kept_shown = kept_shown;
	j->job.work = thread_work;
	j->job.done = thread_done;
	j->job.drop = thread_drop;
	j->job.user = j;
	j->job.priority = LOOP_USER;
	if (!kept_shown)
		view_banner_set("loading…");
	pending = j;
	char chan[MODEL_ID_CAP], thread[MODEL_TS_CAP], after[MODEL_TS_CAP];
	text_copy(chan, sizeof chan, j->channel);
	text_copy(thread, sizeof thread, j->thread);
	text_copy(after, sizeof after, j->after);
	loop_submit(&j->job);
	if (loop_running())
		return 0;
	/* Synchronous: the done has run; shown when the rows are this
	 * thread's. */
	return thread_view.rows && view_current_screen() == SCREEN_THREAD &&
	               strcmp(thread_view.channel, chan) == 0 &&
	               strcmp(thread_view.thread, thread) == 0 &&
	               (kept_shown || thread_view.from_start == !after[0])
	           ? 0
	           : -1;
}

int thread_view_abandon(void)
{
	if (!pending)
		return 0;
	struct thread_job *j = pending;
	pending = NULL;
	if (loop_cancel(&j->job) != 0)
		thread_free(j);
	return 1;
}

/* The kept rows of the thread into the view, shown at the anchor. 0, or -1
 * when memory ran out (nothing changed). */
static int show_kept(struct model *m, const struct thread_kept *k, const struct ui_anchor *at)
{
	struct message_entry *rows =
	    (struct message_entry *)calloc(THREAD_VIEW_ROWS, sizeof(struct message_entry));
	if (!rows)
		return -1;
	const int n = k->n < THREAD_VIEW_ROWS ? k->n : THREAD_VIEW_ROWS;
	for (int i = 0; i < n; i++)
		copy_row(&rows[i], &k->rows[i]);
	thread_view_abandon();
	free_rows(thread_view.rows, thread_view.n);
	thread_view.rows = rows;
	thread_view.n = n;
	thread_view.from_start = k->from_start;
	thread_view.has_more = k->has_more;
	text_copy(thread_view.channel, sizeof thread_view.channel, k->channel);
	text_copy(thread_view.thread, sizeof thread_view.thread, k->thread_ts);
	roster_label(m, k->channel, thread_view.title, sizeof thread_view.title);
	show_page(m, at);
	return 0;
}

int thread_view_open(struct model *m, const struct config *cfg, const struct http_transport *t,
                     const char *channel, const char *thread_ts, int newest)
{
	if (!m || !cfg || !t || !channel || !channel[0] || !thread_ts || !thread_ts[0])
		return -1;
	/* Copies: the ids may point into the tapped widget's record, or into
	 * the view that the kept rows replace. */
	char chan[MODEL_ID_CAP], thread[MODEL_TS_CAP];
	text_copy(chan, sizeof chan, channel);
	text_copy(thread, sizeof thread, thread_ts);
	const struct ui_anchor *at = newest ? &thread_end : &thread_start;
	const struct thread_kept *k = thread_cache_find(kept_of(cfg), chan, thread);
	const int kept_shown = k && k->n > 0 && show_kept(m, k, at) == 0;
	return fetch(m, cfg, t, chan, thread, NULL, at, kept_shown);
}

void thread_view_replied(const struct config *cfg, const char *channel, const char *thread_ts,
                         const struct message_entry *sent, const struct incoming_message *typed,
                         const char *sender)
{
	if (!channel || !thread_ts || (!sent && !typed))
		return;
	struct message_entry row = {};
	if (sent) {
		copy_row(&row, sent);
	} else {
		/* Without the service's message: the text as typed. */
		text_copy(row.ts, sizeof row.ts, typed->ts);
		text_copy(row.sender, sizeof row.sender, sender && sender[0] ? sender : "you");
		text_copy(row.thread_ts, sizeof row.thread_ts, thread_ts);
		struct render_options opt;
		memset(&opt, 0, sizeof opt);
		opt.resolve_mention = resolve_cached;
		size_t len = 0;
		char *markup = render_mrkdwn_dup(typed->text, &opt, &len);
		msg_set_markup(&row, markup ? markup : "", markup ? len : 0);
		free(markup);
	}
	if (thread_cache_reply(kept_of(cfg), channel, thread_ts, &row) == 0)
		save_kept(cfg);
	msg_release(&row);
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
		             thread_view.rows[thread_view.n - 1].ts, &thread_start, 0);
	/* Before a later window: the thread again from its parent, shown from
	 * its last page. */
	if (older && !thread_view.from_start)
		return fetch(m, cfg, t, thread_view.channel, thread_view.thread, NULL, &thread_end, 0);
	return 1;
}

int thread_view_newest(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m || !cfg || !t || !thread_view.rows)
		return -1;
	if (thread_view.has_more && thread_view.n > 0)
		return fetch(m, cfg, t, thread_view.channel, thread_view.thread,
		             thread_view.rows[thread_view.n - 1].ts, &thread_end, 0);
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
	/* Every change was saved when it was made: the next start reads the
	 * file again. */
	thread_cache_release(&kept);
	kept_loaded = 0;
	kept_dir[0] = '\0';
}
