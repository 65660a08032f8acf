/* A conversation's history kept whole: the newest page, gaps filled page by
 * page with the service's cursor, older and newer pages beside the held
 * run, each answer folded in by merge_apply with the span it was asked
 * for. */
#include "flows/history.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/text.h"
#include "merge/merge.h"

/* One history call and its merge; 0, or -1 with *r holding the failure. */
static int fetch(const struct call_ctx *ctx, struct channel_entry *e, const char *cursor,
                 const struct merge_span *asked, const struct merge_span *apply,
                 struct merge_batch *b, struct slack_result *r, int *save, int *repaint)
{
	char limit[16];
	snprintf(limit, sizeof limit, "%d", MODEL_PAGE_MESSAGES);
	if (slack_conversations_history(ctx->cfg, ctx->transport, r, e->id, cursor, asked->oldest,
	                                asked->latest, limit) != 0) {
		free(r->body);
		r->body = nullptr;
		return -1;
	}
	merge_render(r->body, ctx, b);
	free(r->body);
	r->body = nullptr;
	merge_apply(e, b, apply, save, repaint);
	return 0;
}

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

/* Fills the gap below the message at index j: pages down from it to the
 * next older held message, following the service's cursor, at most pages
 * of them. */
static int fill_gap(const struct call_ctx *ctx, struct channel_entry *e, int32_t j, int pages,
                    struct slack_result *r, int *save, int *repaint)
{
	char top[MODEL_TS_CAP], bottom[MODEL_TS_CAP], cursor[MERGE_CURSOR_CAP] = "";
	char upper[MODEL_TS_CAP];
	text_copy(top, sizeof top, e->messages[j].ts);
	text_copy(bottom, sizeof bottom, e->messages[j + 1].ts);
	text_copy(upper, sizeof upper, top);
	for (int k = 0; k < pages; k++) {
		const struct merge_span asked = {top, bottom};
		/* A cursor's page continues below the page before it. */
		const struct merge_span apply = {upper, bottom};
		struct merge_batch b;
		int rc = fetch(ctx, e, cursor[0] ? cursor : nullptr, &asked, &apply, &b, r, save,
		               repaint);
		if (rc != 0)
			return -1;
		const int more = b.has_more && b.next_cursor[0] && b.oldest[0];
		text_copy(cursor, sizeof cursor, b.next_cursor);
		text_copy(upper, sizeof upper, b.oldest);
		merge_batch_free(&b);
		if (!more)
			break;
	}
	return 0;
}

int history_newest(const struct call_ctx *ctx, struct channel_entry *e, int fill_pages,
                   struct slack_result *r, int *save, int *repaint)
{
	if (!ctx || !e || !r)
		return -1;
	const struct merge_span head = {nullptr, nullptr};
	struct merge_batch b;
	if (fetch(ctx, e, nullptr, &head, &head, &b, r, save, repaint) != 0)
		return -1;
	merge_batch_free(&b);
	/* The first gap below the newest run, filled as far as allowed. */
	int32_t j = gap_at(e, 0);
	if (j >= 0 && fill_pages > 0)
		return fill_gap(ctx, e, j, fill_pages, r, save, repaint);
	return 0;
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
	if (!history_can_older(e))
		return 1;
	int32_t j = gap_at(e, 0);
	if (j >= 0)
		return fill_gap(ctx, e, j, 1, r, save, repaint);
	int32_t n = model_messages_in_use(e);
	char latest[MODEL_TS_CAP] = "";
	if (n > 0)
		text_copy(latest, sizeof latest, e->messages[n - 1].ts);
	const struct merge_span older = {latest, nullptr};
	struct merge_batch b;
	if (fetch(ctx, e, nullptr, &older, &older, &b, r, save, repaint) != 0)
		return -1;
	merge_batch_free(&b);
	return 0;
}

int history_newer(const struct call_ctx *ctx, struct channel_entry *e, struct slack_result *r,
                  int *save, int *repaint)
{
	if (!ctx || !e || !r)
		return -1;
	if (!history_can_newer(e))
		return 1;
	char oldest[MODEL_TS_CAP];
	text_copy(oldest, sizeof oldest, e->messages[0].ts);
	const struct merge_span newer = {nullptr, oldest};
	struct merge_batch b;
	if (fetch(ctx, e, nullptr, &newer, &newer, &b, r, save, repaint) != 0)
		return -1;
	merge_batch_free(&b);
	return 0;
}
