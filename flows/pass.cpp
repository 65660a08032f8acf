/* The refresh pass as a chain of background jobs: for each conversation
 * (most recently used first, the open visitor before them) the requests of
 * its history read (flows/history plans them), then its read position;
 * each request one job, made and rendered on the worker, folded into the
 * model on the main thread; then one save and one repaint. A rate limit or
 * server error defers the passes that follow. */
#include "flows/pass.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "client/backoff.h"
#include "client/slack.h"
#include "core/text.h"
#include "flows/error_text.h"
#include "flows/flow.h"
#include "flows/history.h"
#include "flows/loop.h"
#include "flows/pass_hooks.h"
#include "flows/paint.h"
#include "flows/report.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "flows/view.h"
#include "merge/merge.h"
#include "model/clock.h"

/* What a job of the pass asks next. */
enum pass_phase {
	PASS_HISTORY = 0, /* the planned history request */
	PASS_INFO = 1,    /* conversations.info: the read position */
};

/* One pass in progress: its own copies of what it reads (the ids) and of
 * what the worker hands back (the answer, the rendered batch). */
struct pass_job {
	struct loop_job job;
	struct model *m;
	const struct config *cfg;
	const struct http_transport *t; /* the caller's; the worker uses its own */
	int32_t shown;                  /* 1: "loading…" and the outcome in the banner */
	int32_t n, k;                   /* the conversations, the one being read */
	char ids[MODEL_MAX_CHANNELS + 1][MODEL_ID_CAP];
	int32_t read_state[MODEL_MAX_CHANNELS + 1]; /* 1: conversations.info after history */
	int32_t phase;                              /* enum pass_phase */
	struct history_task task;
	/* The worker's answer. */
	int32_t rc;
	struct slack_result r;
	struct merge_batch batch;
	/* The pass so far. */
	int save, repaint, stale, answered;
	uint32_t seq;  /* which pass this is */
	int32_t whole; /* every watched conversation (not the new ones, not one) */
};

static int32_t released;                 /* set by pass_release */
static int32_t defer_until;              /* clock seconds; passes before it do nothing */
static char defer_code[SLACK_ERROR_CAP]; /* the error that deferred the passes */
static int32_t rng_seeded;
static uint32_t rng_state;      /* jitter state for backoff_delay */
static struct pass_job *active; /* the pass in progress, NULL none */
static int32_t last_rc;         /* the result of the last pass that ended */
static uint32_t last_seq;       /* which pass that was */
static uint32_t pass_seq;       /* passes started */
static int32_t banner_ours;     /* the banner shows a pass's failure */
static int32_t follow_shown;    /* a shown pass waits for the home chain's end */
static pass_end_fn end_fn;
static void *end_user;

void pass_reset(void)
{
	released = 0;
	defer_until = 0;
	defer_code[0] = '\0';
	rng_seeded = 0;
	banner_ours = 0;
	follow_shown = 0;
}

void pass_set_end(pass_end_fn fn, void *user)
{
	end_fn = fn;
	end_user = fn ? user : nullptr;
}

int pass_running(void)
{
	return active ? 1 : 0;
}

/* Entry indexes ordered by lru, most recent first; equal times keep model
 * order (stable insertion sort over at most eight entries). */
static int order_by_lru(const struct model *m, int order[MODEL_MAX_CHANNELS])
{
	int n = model_entries_in_use(m);
	for (int i = 0; i < n; i++) {
		int j = i;
		while (j > 0 && m->channels[order[j - 1]].lru < m->channels[i].lru) {
			order[j] = order[j - 1];
			j--;
		}
		order[j] = i;
	}
	return n;
}

/* The banner of a deferred pass: the error and when a pass runs again. */
static void show_deferral(int64_t now)
{
	char banner[ERROR_TEXT_CAP];
	error_text_format_wait(defer_code, (long)(defer_until - now), banner, sizeof banner);
	view_banner_set(banner);
	banner_ours = 1;
}

/* A rate limit or server error: the next passes wait for the service's
 * Retry-After (at most 300 s) or a jittered 0 to 8 s; the banner says
 * until when. */
static void defer(const struct slack_result *r)
{
	if (!rng_seeded) {
		rng_state ^= (uint32_t)time(NULL);
		rng_seeded = 1;
	}
	int64_t now = clock_now();
	/* At least a second: a jitter of 0 would defer nothing while the
	 * banner says to wait. */
	const int wait = backoff_delay(0, r->retry_after, &rng_state);
	defer_until = (int32_t)(now + (wait > 0 ? wait : 1));
	text_copy(defer_code, sizeof defer_code, r->error);
	show_deferral(now);
}

/* Which conversations a pass reads. */
enum pass_scope {
	SCOPE_ALL = 0, /* the visitor while open, then every watched one */
	SCOPE_NEW = 1, /* the watched ones never asked yet */
	SCOPE_ONE = 2, /* the one named */
};

/* ---- the chain ---- */

static void pass_work(struct loop_job *job);
static void pass_done(struct loop_job *job);
static void pass_drop(struct loop_job *job);
static int start(const struct config *cfg, const struct http_transport *t, struct model *m,
                 int32_t scope, const char *one, int shown);

/* The pass is over (rc: 0 whole, -1 cut short): the banner, one save, one
 * repaint when anything changed and the model's screen shows, the
 * schedule told. Frees the job: nothing may touch it afterwards. */
static void finish(struct pass_job *p, int rc, int32_t retry_after)
{
	if (rc == 0) {
		if (p->stale) {
			view_banner_set(REPORT_STALE_TEXT);
			banner_ours = 1;
		} else if (p->shown || (banner_ours && p->answered)) {
			view_banner_set("");
			banner_ours = 0;
		}
		if (p->save)
			flow_save(p->m, p->cfg);
		if (p->repaint && view_current_screen() == screen_table_model_screen(p->m)) {
			/* A pass by itself repaints as a background change: only
			 * the rows that changed reach the panel. */
			if (!p->shown)
				view_background(1);
			model_paint(p->m, p->cfg);
			if (!p->shown)
				view_background(0);
		}
	}
	const int ok = rc == 0 && (p->answered > 0 || p->n == 0);
	active = nullptr;
	last_rc = rc;
	last_seq = p->seq;
	free(p->r.body);
	merge_batch_free(&p->batch);
	const int whole = p->whole;
	const struct config *cfg = p->cfg;
	const struct http_transport *t = p->t;
	struct model *m = p->m;
	free(p);
	if (end_fn)
		end_fn(end_user, whole, ok, retry_after);
	/* A "refresh" that waited for the list while this pass (of one
	 * conversation) ran: it runs now, unless the end started it. */
	if (follow_shown && !active && !released && !flow_home_running())
		start(cfg, t, m, SCOPE_ALL, nullptr, 1);
}

/* The entry a job reads, looked up afresh (the model may have changed
 * between the jobs); NULL when it is no longer held. */
static struct channel_entry *entry_of(const struct pass_job *p)
{
	return model_find(p->m, p->ids[p->k]);
}

/* The next conversation's first request, or the end of the pass. */
static void next_conversation(struct pass_job *p)
{
	for (p->k++; p->k < p->n; p->k++) {
		const struct channel_entry *e = entry_of(p);
		if (e && history_begin(&p->task, HISTORY_NEWEST, e, HISTORY_FILL_PAGES) == 0) {
			p->phase = PASS_HISTORY;
			loop_submit(&p->job);
			return;
		}
	}
	finish(p, 0, 0);
}

static void pass_work(struct loop_job *job)
{
	struct pass_job *p = (struct pass_job *)job->user;
	const struct call_ctx ctx = {p->cfg, loop_transport(p->t)};
	free(p->r.body);
	memset(&p->r, 0, sizeof p->r);
	merge_batch_free(&p->batch);
	if (p->phase == PASS_HISTORY)
		p->rc = history_fetch(&p->task, &ctx, &p->r, &p->batch);
	else
		p->rc = slack_conversations_info(p->cfg, ctx.transport, &p->r, p->ids[p->k]);
}

/* The read position of a conversations.info answer, into e. */
static void take_read_state(struct pass_job *p, struct channel_entry *e)
{
	char last_read[MODEL_TS_CAP];
	int32_t count = -1;
	if (roster_take_read_state(p->r.body, last_read, sizeof last_read, &count) != 0)
		return;
	char before[MODEL_TS_CAP];
	memcpy(before, e->last_read, sizeof before);
	const int32_t unread = e->unread;
	model_read_state(e, last_read, model_is_dm(e) ? count : -1);
	if (strcmp(before, e->last_read) != 0 || unread != e->unread)
		p->save = p->repaint = 1;
}

static void pass_done(struct loop_job *job)
{
	struct pass_job *p = (struct pass_job *)job->user;
	if (released) {
		finish(p, -1, 0);
		return;
	}
	/* Cut by a tap's job: the same request again, after it. */
	if (job->cancelled) {
		loop_submit(job);
		return;
	}
	if (p->rc != 0) {
		free(p->r.body);
		p->r.body = nullptr;
		if (report_is_regrab(&p->r)) {
			view_show_regrab();
			finish(p, -1, 0);
			return;
		}
		if (strcmp(p->r.error, "ratelimited") == 0 ||
		    strcmp(p->r.error, "server_error") == 0) {
			defer(&p->r);
			finish(p, -1, p->r.retry_after);
			return;
		}
		/* This conversation alone: skipped, the pass goes on stale. */
		p->stale = 1;
		next_conversation(p);
		return;
	}
	/* The service answered: a failure's banner goes at once. */
	p->answered++;
	if (banner_ours && !p->shown) {
		view_banner_set("");
		banner_ours = 0;
	}
	struct channel_entry *e = entry_of(p);
	if (!e) {
		next_conversation(p);
		return;
	}
	if (p->phase == PASS_HISTORY) {
		const int over = history_step(&p->task, e, &p->batch, &p->save, &p->repaint);
		merge_batch_free(&p->batch);
		if (!over) {
			loop_submit(job);
			return;
		}
		if (p->read_state[p->k]) {
			p->phase = PASS_INFO;
			loop_submit(job);
			return;
		}
	} else {
		take_read_state(p, e);
	}
	next_conversation(p);
}

static void pass_drop(struct loop_job *job)
{
	struct pass_job *p = (struct pass_job *)job->user;
	active = nullptr;
	free(p->r.body);
	merge_batch_free(&p->batch);
	free(p);
}

/* Starts a pass (shown: with "loading…"). The result of the pass when it
 * ran to its end at once (no worker), else 0. */
static int start(const struct config *cfg, const struct http_transport *t, struct model *m,
                 int32_t scope, const char *one, int shown)
{
	if (!cfg || !m || !t || released)
		return 0;
	if (active) {
		/* One pass at a time: the one running is shown instead. */
		if (shown && !active->shown && scope != SCOPE_ONE) {
			active->shown = 1;
			view_banner_set("loading…");
		}
		return scope == SCOPE_ONE ? -1 : 0;
	}
	/* "refresh" while the home chain reads the list: the pass follows
	 * the list rather than running beside it. The pass the home chain's
	 * end starts (app/main) is then this one, shown. */
	if (scope == SCOPE_ALL && shown && flow_home_running()) {
		follow_shown = 1;
		view_banner_set("loading…");
		return 0;
	}
	if (scope == SCOPE_ALL && follow_shown) {
		shown = 1;
		follow_shown = 0;
	}
	int64_t now = clock_now();
	if (now < defer_until) {
		/* A refresh asked for too early says when it will run. */
		if (scope != SCOPE_ONE)
			show_deferral(now);
		if (end_fn && scope == SCOPE_ALL && !shown)
			end_fn(end_user, 1, 0, (int32_t)(defer_until - now));
		return 0;
	}
	struct pass_job *p = (struct pass_job *)calloc(1, sizeof *p);
	if (!p)
		return -1;
	p->m = m;
	p->cfg = cfg;
	p->t = t;
	p->shown = shown;
	p->whole = scope == SCOPE_ALL;
	if (scope == SCOPE_ONE) {
		const struct channel_entry *e = one ? model_find(m, one) : nullptr;
		if (!e) {
			free(p);
			return -1;
		}
		text_copy(p->ids[0], sizeof p->ids[0], e->id);
		p->read_state[0] = e != &m->visit;
		p->n = 1;
	} else {
		if (scope == SCOPE_ALL && m->visit.id[0] &&
		    strcmp(m->visit.id, m->open_channel_id) == 0) {
			text_copy(p->ids[p->n], sizeof p->ids[0], m->visit.id);
			p->read_state[p->n++] = 0;
		}
		int order[MODEL_MAX_CHANNELS];
		const int count = order_by_lru(m, order);
		for (int k = 0; k < count; k++) {
			const struct channel_entry *e = &m->channels[order[k]];
			if (scope == SCOPE_NEW && e->newest_seen[0])
				continue;
			text_copy(p->ids[p->n], sizeof p->ids[0], e->id);
			p->read_state[p->n++] = 1;
		}
	}
	if (scope == SCOPE_NEW && p->n == 0) {
		free(p);
		return 0;
	}
	if (shown)
		view_banner_set("loading…");
	p->job.work = pass_work;
	p->job.done = pass_done;
	p->job.drop = pass_drop;
	p->job.user = p;
	p->job.priority = LOOP_BACKGROUND;
	active = p;
	p->seq = ++pass_seq;
	const uint32_t seq = p->seq;
	p->k = -1;
	next_conversation(p);
	/* Without a worker the chain has run to its end. */
	return last_seq == seq ? last_rc : 0;
}

int pass_run(const struct config *cfg, const struct http_transport *t, struct model *m)
{
	return start(cfg, t, m, SCOPE_ALL, nullptr, 1);
}

int pass_fill(const struct config *cfg, const struct http_transport *t, struct model *m)
{
	return start(cfg, t, m, SCOPE_NEW, nullptr, 1);
}

int pass_background(const struct config *cfg, const struct http_transport *t, struct model *m)
{
	return start(cfg, t, m, SCOPE_ALL, nullptr, 0);
}

int pass_one(const struct config *cfg, const struct http_transport *t, struct model *m,
             const char *channel)
{
	return start(cfg, t, m, SCOPE_ONE, channel, 0);
}

int pass_release(const struct config *cfg, struct model *m)
{
	released = 1;
	follow_shown = 0;
	if (!cfg || !m)
		return -1;
	return flow_save(m, cfg);
}
