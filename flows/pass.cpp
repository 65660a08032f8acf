/* The refresh pass: every watched conversation asked for what is newer
 * than its high-water mark and for the user's read position, most
 * recently used first (the open visitor before them), the answers merged,
 * then one save and one repaint; a rate limit or server error defers the
 * passes that follow. */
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
#include "flows/pass_hooks.h"
#include "flows/paint.h"
#include "flows/report.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "flows/view.h"
#include "merge/merge.h"
#include "model/clock.h"

static int32_t released;                 /* set by pass_release */
static int32_t defer_until;              /* clock seconds; passes before it do nothing */
static char defer_code[SLACK_ERROR_CAP]; /* the error that deferred the passes */
static int32_t rng_seeded;
static uint32_t rng_state; /* jitter state for backoff_delay */

void pass_reset(void)
{
	released = 0;
	defer_until = 0;
	defer_code[0] = '\0';
	rng_seeded = 0;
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

/* A failed call of a pass: the regrab notice, or the deferral after a rate
 * limit or a server error (-1: the pass ends); any other failure only
 * makes the pass stale (1). Frees the body. */
static int failed(struct slack_result *r)
{
	free(r->body);
	r->body = NULL;
	if (report_is_regrab(r)) {
		view_show_regrab();
		return -1;
	}
	if (strcmp(r->error, "ratelimited") == 0 || strcmp(r->error, "server_error") == 0) {
		defer(r);
		return -1;
	}
	return 1;
}

/* One conversation's part of a pass: its newest page as it is now, and
 * what lies between it and the older messages held (flows/history), then
 * (read_state) the user's read position from conversations.info, the one
 * more request it costs. 0 done, 1 stale, -1 the pass ends (as failed()
 * says). */
static int refresh_one(const struct config *cfg, const struct http_transport *t,
                       struct channel_entry *e, const struct call_ctx *ctx, int read_state,
                       int *save, int *repaint)
{
	struct slack_result r;
	if (history_newest(ctx, e, HISTORY_FILL_PAGES, &r, save, repaint) != 0)
		return failed(&r);
	if (!read_state)
		return 0;
	if (slack_conversations_info(cfg, t, &r, e->id) != 0)
		return failed(&r);
	char last_read[MODEL_TS_CAP];
	int32_t count = -1;
	if (roster_take_read_state(r.body, last_read, sizeof last_read, &count) == 0) {
		char before[MODEL_TS_CAP];
		memcpy(before, e->last_read, sizeof before);
		const int32_t unread = e->unread;
		model_read_state(e, last_read, model_is_dm(e) ? count : -1);
		if (strcmp(before, e->last_read) != 0 || unread != e->unread)
			*save = *repaint = 1;
	}
	free(r.body);
	return 0;
}

/* A pass over the watched entries (only_new: those never asked yet), the
 * open visitor first. */
static int run(const struct config *cfg, const struct http_transport *t, struct model *m,
               int only_new)
{
	if (!cfg || !m || !t || released)
		return 0;
	int64_t now = clock_now();
	if (now < defer_until) {
		/* A refresh asked for too early says when it will run. */
		show_deferral(now);
		return 0;
	}
	int save = 0, repaint = 0, stale = 0;
	struct call_ctx ctx = {cfg, t};

	struct channel_entry *visitor =
	    m->visit.id[0] && strcmp(m->visit.id, m->open_channel_id) == 0 ? &m->visit : NULL;
	int order[MODEL_MAX_CHANNELS];
	int n = order_by_lru(m, order);
	int wanted = visitor && !only_new ? 1 : 0;
	for (int k = 0; k < n; k++)
		if (!only_new || !m->channels[order[k]].newest_seen[0])
			wanted++;
	if (only_new && wanted == 0)
		return 0;
	view_banner_set("loading…");
	if (wanted == 0) {
		view_banner_set("");
		return 0;
	}
	if (visitor && !only_new) {
		int rc = refresh_one(cfg, t, visitor, &ctx, 0, &save, &repaint);
		if (rc < 0)
			return -1;
		stale |= rc;
	}
	for (int k = 0; k < n; k++) {
		struct channel_entry *e = &m->channels[order[k]];
		if (only_new && e->newest_seen[0])
			continue;
		int rc = refresh_one(cfg, t, e, &ctx, 1, &save, &repaint);
		if (rc < 0)
			return -1;
		stale |= rc;
	}
	view_banner_set(stale ? "stale — showing cached data" : "");
	if (save)
		flow_save(m, cfg);
	if (repaint && view_current_screen() == screen_table_model_screen(m))
		model_paint(m, cfg);
	return 0;
}

int pass_run(const struct config *cfg, const struct http_transport *t, struct model *m)
{
	return run(cfg, t, m, 0);
}

int pass_fill(const struct config *cfg, const struct http_transport *t, struct model *m)
{
	return run(cfg, t, m, 1);
}

int pass_release(const struct config *cfg, struct model *m)
{
	released = 1;
	if (!cfg || !m)
		return -1;
	return flow_save(m, cfg);
}
