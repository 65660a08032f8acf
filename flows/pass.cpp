/* The refresh pass: every watched conversation asked for what is newer
 * than its high-water mark, most recently used first, the answers merged,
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
#include "flows/pass_hooks.h"
#include "flows/paint.h"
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
	defer_until = (int32_t)(now + backoff_delay(0, r->retry_after, &rng_state));
	text_copy(defer_code, sizeof defer_code, r->error);
	show_deferral(now);
}

int pass_run(const struct config *cfg, const struct http_transport *t, struct model *m)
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

	view_banner_set("loading…");
	if (model_entries_in_use(m) == 0) {
		view_banner_set("");
		return 0;
	}
	int order[MODEL_MAX_CHANNELS];
	int n = order_by_lru(m, order);
	for (int k = 0; k < n; k++) {
		struct channel_entry *e = &m->channels[order[k]];
		const int asked_newer = e->newest_seen[0] != '\0';
		struct slack_result r;
		int rc = slack_conversations_history(
		    cfg, t, &r, e->id, NULL, asked_newer ? e->newest_seen : NULL, NULL, "50");
		if (rc == 0) {
			/* Asked with oldest, the answer's has_more speaks of newer
			 * messages beyond the page, never of older ones: a gap means
			 * there is more to page back to, no gap changes nothing. */
			int older = e->has_more;
			merge_body(e, r.body, &save, &repaint, &ctx);
			if (asked_newer && older && !e->has_more)
				e->has_more = 1;
			free(r.body);
			continue;
		}
		free(r.body);
		if (flow_is_regrab_error(&r)) {
			view_show_regrab();
			return -1;
		}
		if (strcmp(r.error, "ratelimited") == 0 || strcmp(r.error, "server_error") == 0) {
			defer(&r);
			return -1;
		}
		stale = 1;
	}
	view_banner_set(stale ? "stale — showing cached data" : "");
	if (save)
		flow_save(m, cfg);
	if (repaint && view_current_screen() == screen_table_model_screen(m))
		model_paint(m, cfg);
	return 0;
}

int pass_release(const struct config *cfg, struct model *m)
{
	released = 1;
	if (!cfg || !m)
		return -1;
	return flow_save(m, cfg);
}
