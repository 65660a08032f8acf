/* The refresh pass: driven by posted events, it asks the service for what
 * is new in every watched conversation (most recently used first), merges
 * it, saves and repaints; a rate limit or server error defers later passes.
 * The release event lets the device sleep again and saves the model. */
#include "sync/poller.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "client/backoff.h"
#include "device/power.h"

static int32_t released;    /* set by the release event until a resume */
static int32_t ticks;       /* passes that got past the deferral check */
static int32_t defer_until; /* clock seconds; passes before it do nothing */
static int32_t rng_seeded;
static int32_t pending;     /* posted event not yet run, 0 none */
static uint32_t rng_state;  /* jitter state for backoff_delay */

void poller_event(int event)
{
	pending = event;
	if (event == POLLER_EVENT_RELEASE) {
		released = 1;
		power_watchdog_stop();
		power_veto_clear();
	}
}

void poller_reset(void)
{
	released = 0;
	ticks = 0;
	defer_until = 0;
	rng_seeded = 0;
	pending = 0;
}

void poller_seed(uint32_t seed)
{
	rng_state = seed;
	rng_seeded = 1;
}

int32_t poller_ticks(void)
{
	return ticks;
}

int32_t poller_released(void)
{
	return released;
}

const char *poller_save_dir(const struct config *cfg)
{
	return cfg && cfg->data_dir[0] ? cfg->data_dir : NULL;
}

int poller_model_screen(const struct model *m)
{
	return m->open_channel_id[0] ? SCREEN_CHANNEL : SCREEN_HOME;
}

/* Entry indexes ordered by lru, most recent first; equal times keep model
 * order (stable insertion sort over at most eight entries). */
static int order_by_lru(const struct model *m, int order[MODEL_MAX_CHANNELS])
{
	int n = m->count < MODEL_MAX_CHANNELS ? m->count : MODEL_MAX_CHANNELS;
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

static int refresh_pass(const struct config *cfg, const struct http_transport *t, struct model *m)
{
	int64_t now = poller_now();
	if (now < defer_until)
		return 0;
	ticks++;
	int save = 0, repaint = 0, stale = 0;
	struct call_ctx ctx = {cfg, t};

	ui_banner_set("loading…");
	if (m->count <= 0) {
		ui_banner_set("");
		return 0;
	}
	int order[MODEL_MAX_CHANNELS];
	int n = order_by_lru(m, order);
	for (int k = 0; k < n; k++) {
		struct channel_entry *e = &m->channels[order[k]];
		struct slack_result r;
		int rc = slack_conversations_history(cfg, t, &r, e->id, NULL,
						     e->oldest[0] ? e->oldest : NULL, NULL, "50");
		if (rc == 0) {
			/* Asked with oldest, the answer's has_more speaks of newer
			 * messages beyond the page, never of older ones: a gap means
			 * there is more to page back to, no gap changes nothing. */
			int older = e->has_more;
			int asked_newer = e->oldest[0] != '\0';
			merge_body(e, r.body, &save, &repaint, &ctx);
			if (asked_newer && older && !e->has_more)
				e->has_more = 1;
			free(r.body);
			continue;
		}
		free(r.body);
		if (ui_is_regrab_error(&r)) {
			ui_show_regrab();
			return -1;
		}
		if (strcmp(r.error, "ratelimited") == 0 || strcmp(r.error, "server_error") == 0) {
			if (!rng_seeded) {
				rng_state ^= (uint32_t)time(NULL);
				rng_seeded = 1;
			}
			defer_until = (int32_t)(poller_now() + backoff_delay(0, r.retry_after, &rng_state));
			ui_banner_set("");
			return -1;
		}
		stale = 1;
	}
	ui_banner_set(stale ? "stale — showing cached data" : "");
	if (save)
		model_save(m, poller_save_dir(cfg));
	if (repaint && ui_current_screen() == poller_model_screen(m))
		model_paint(m, cfg);
	return 0;
}

int poller_run(const struct config *cfg, const struct http_transport *t, struct model *m)
{
	int event = pending;
	pending = 0;
	if (!cfg || !event || !m || !t)
		return 0;
	if (event == POLLER_EVENT_RELEASE)
		return model_save(m, poller_save_dir(cfg));
	if (event == POLLER_EVENT_RESUME)
		released = 0;
	else if (released)
		return 0;
	power_watchdog_start();
	return refresh_pass(cfg, t, m);
}
