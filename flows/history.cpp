/* A conversation's history kept whole: the newest page, gaps filled page by
 * page with the service's cursor, older and newer pages beside the held
 * run, each answer folded in by merge_apply with the span it was asked
 * for. The reads are planned one request at a time (struct history_task),
 * so that the loop can run each request as a job of its own. */
#include "flows/history.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/text.h"
#include "merge/merge.h"

/* The planner's phases: which request the task holds. */
enum history_phase {
	PHASE_HEAD = 0,   /* the newest page (HISTORY_NEWEST) */
	PHASE_GAP = 1,    /* a page of the gap below top, down to bottom */
	PHASE_SINGLE = 2, /* the one page of older / newer */
	PHASE_OVER = 3,   /* nothing more to ask */
};

int32_t history_run(const struct channel_entry *e)
{
	int32_t n = model_messages_in_use(e);
	for (int32_t j = 0; j < n; j++)
		if (e->messages[j].flags & MSG_GAP_BELOW)
			return j + 1;
	return n;
}

/* The held message with a gap below it, at or after index from; -1 none. */
static int32_t gap_at(const struct channel_entry *e, int32_t from)
{
	int32_t n = model_messages_in_use(e);
	for (int32_t j = from < 0 ? 0 : from; j + 1 < n; j++)
		if (e->messages[j].flags & MSG_GAP_BELOW)
			return j;
	return -1;
}

/* The request and the span to apply it with. */
static void plan(struct history_task *task, const char *latest, const char *oldest,
                 const char *cursor, const char *apply_latest, const char *apply_oldest)
{
	text_copy(task->latest, sizeof task->latest, latest);
	text_copy(task->oldest, sizeof task->oldest, oldest);
	text_copy(task->cursor, sizeof task->cursor, cursor);
	text_copy(task->apply_latest, sizeof task->apply_latest, apply_latest);
	text_copy(task->apply_oldest, sizeof task->apply_oldest, apply_oldest);
}

/* The first page of the gap below the message at index j: from it down to
 * the next older held message. */
static void plan_gap(struct history_task *task, const struct channel_entry *e, int32_t j)
{
	text_copy(task->top, sizeof task->top, e->messages[j].ts);
	text_copy(task->bottom, sizeof task->bottom, e->messages[j + 1].ts);
	plan(task, task->top, task->bottom, "", task->top, task->bottom);
	task->phase = PHASE_GAP;
}

int history_begin(struct history_task *task, int32_t mode, const struct channel_entry *e,
                  int32_t fill_pages)
{
	if (!task || !e)
		return -1;
	memset(task, 0, sizeof *task);
	task->mode = mode;
	task->pages_left = fill_pages;
	text_copy(task->channel, sizeof task->channel, e->id);
	switch (mode) {
	case HISTORY_NEWEST:
		task->phase = PHASE_HEAD;
		return 0;
	case HISTORY_OLDER: {
		if (!history_can_older(e))
			return 1;
		int32_t j = gap_at(e, 0);
		if (j >= 0) {
			task->pages_left = 1;
			plan_gap(task, e, j);
			return 0;
		}
		int32_t n = model_messages_in_use(e);
		const char *latest = n > 0 ? e->messages[n - 1].ts : "";
		plan(task, latest, "", "", latest, "");
		task->phase = PHASE_SINGLE;
		return 0;
	}
	case HISTORY_NEWER:
		if (!history_can_newer(e))
			return 1;
		plan(task, "", e->messages[0].ts, "", "", e->messages[0].ts);
		task->phase = PHASE_SINGLE;
		return 0;
	default:
		return -1;
	}
}

static const char *or_null(const char *s)
{
	return s && s[0] ? s : nullptr;
}

int history_fetch(const struct history_task *task, const struct call_ctx *ctx,
                  struct slack_result *r, struct merge_batch *b)
{
	memset(b, 0, sizeof *b);
	if (!task || !ctx || !r)
		return -1;
	char limit[16];
	snprintf(limit, sizeof limit, "%d", MODEL_PAGE_MESSAGES);
	if (slack_conversations_history(ctx->cfg, ctx->transport, r, task->channel,
	                                or_null(task->cursor), or_null(task->oldest),
	                                or_null(task->latest), limit) != 0) {
		free(r->body);
		r->body = nullptr;
		return -1;
	}
	merge_render(r->body, ctx, b);
	free(r->body);
	r->body = nullptr;
	return 0;
}

int history_step(struct history_task *task, struct channel_entry *e, struct merge_batch *b,
                 int *save, int *repaint)
{
	if (!task || !e || !b || task->phase == PHASE_OVER)
		return 1;
	const struct merge_span apply = {task->apply_latest, task->apply_oldest};
	merge_apply(e, b, &apply, save, repaint);
	switch (task->phase) {
	case PHASE_HEAD: {
		/* The first gap below the newest run, filled as far as allowed. */
		int32_t j = gap_at(e, 0);
		if (j >= 0 && task->pages_left > 0) {
			plan_gap(task, e, j);
			return 0;
		}
		break;
	}
	case PHASE_GAP: {
		task->pages_left--;
		const int more = b->has_more && b->next_cursor[0] && b->oldest[0];
		if (more && task->pages_left > 0) {
			/* A cursor's page continues below the page before it. */
			plan(task, task->top, task->bottom, b->next_cursor, b->oldest, task->bottom);
			return 0;
		}
		break;
	}
	default:
		break;
	}
	task->phase = PHASE_OVER;
	return 1;
}

/* A whole read at once: each planned request made and folded in. */
static int run(struct history_task *task, const struct call_ctx *ctx, struct channel_entry *e,
               struct slack_result *r, int *save, int *repaint)
{
	for (;;) {
		struct merge_batch b;
		if (history_fetch(task, ctx, r, &b) != 0)
			return -1;
		const int over = history_step(task, e, &b, save, repaint);
		merge_batch_free(&b);
		if (over)
			return 0;
	}
}

int history_newest(const struct call_ctx *ctx, struct channel_entry *e, int fill_pages,
                   struct slack_result *r, int *save, int *repaint)
{
	if (!ctx || !e || !r)
		return -1;
	struct history_task task;
	if (history_begin(&task, HISTORY_NEWEST, e, fill_pages) != 0)
		return -1;
	return run(&task, ctx, e, r, save, repaint);
}

int history_can_older(const struct channel_entry *e)
{
	return e && (gap_at(e, 0) >= 0 || e->has_more || model_messages_in_use(e) == 0);
}

int history_can_newer(const struct channel_entry *e)
{
	return e && model_messages_in_use(e) > 0 && ts_cmp(e->messages[0].ts, e->newest_seen) < 0;
}

int history_older(const struct call_ctx *ctx, struct channel_entry *e, struct slack_result *r,
                  int *save, int *repaint)
{
	if (!ctx || !e || !r)
		return -1;
	struct history_task task;
	const int rc = history_begin(&task, HISTORY_OLDER, e, 1);
	if (rc != 0)
		return rc;
	return run(&task, ctx, e, r, save, repaint);
}

int history_newer(const struct call_ctx *ctx, struct channel_entry *e, struct slack_result *r,
                  int *save, int *repaint)
{
	if (!ctx || !e || !r)
		return -1;
	struct history_task task;
	const int rc = history_begin(&task, HISTORY_NEWER, e, 0);
	if (rc != 0)
		return rc;
	return run(&task, ctx, e, r, save, repaint);
}
