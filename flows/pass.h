/* The refresh pass: asks the service for what is new in every watched
 * conversation (most recently used first; the visitor too while it is
 * open) and for the user's read position in it (conversations.info: at
 * most two requests a conversation), merges it, saves and repaints.
 * A pass is a chain of background jobs of the loop, one request each:
 * the worker makes the call and renders the answer, the main thread folds
 * it into the model and plans the next request; a job cut by a tap's job
 * is run again. A conversation whose call fails for a reason of its own is
 * skipped (the pass ends stale); a rate limit or server error ends the
 * pass and defers later ones by a backoff delay; revoked credentials show
 * the regrab notice. Passes run from the schedule (app/main: no banner),
 * from the "refresh" control and the picker (with "loading…"), and for one
 * conversation when it is opened; pass_release at shutdown saves the model
 * and ends all passes. One pass at a time. Module state (the deferral, the
 * release, the pass in progress); main thread only. */
#ifndef TIDEWICK_FLOWS_PASS_H
#define TIDEWICK_FLOWS_PASS_H

#include <stdint.h>

#include "client/http.h"
#include "core/config_store.h"
#include "model/model.h"

/* How a pass ended, for the schedule: whole (1: a pass over every watched
 * conversation; 0: the new ones only, or one conversation), ok (0: it
 * failed — cut short by a rate limit, a server error or revoked
 * credentials, or no conversation answered), and the service's
 * Retry-After in seconds (0 without). */
typedef void (*pass_end_fn)(void *user, int whole, int ok, int32_t retry_after);

/* A pass shown to the user ("refresh", the picker): "loading…" in the
 * banner while it runs, then "" or "stale — showing cached data". Without
 * a worker it runs to its end before returning; then nothing happens (0)
 * for an absent argument or after pass_release; while the clock is before
 * the deferral no call is made and the banner says when passes run again.
 * 0 after a whole pass (the banner "stale — showing cached data" when a
 * conversation failed), -1 when it ended early: the regrab notice, or
 * "ratelimited" / "server_error", which defers the next passes (the
 * service's Retry-After, at most 300 s, else a jittered 0 to 8 s) with the
 * banner "<code> — try again in <when>"; merges made before an early end
 * stay in memory, unsaved and unpainted. With a worker it returns 0 once
 * the pass is queued (a pass already running is shown instead); while a
 * home chain runs (flow_home) it shows "loading…" and waits: the next
 * pass of every conversation (the one the home chain's end starts) runs
 * as this one, so that the pass follows the list. */
int pass_run(const struct config *cfg, const struct http_transport *t, struct model *m);
/* pass_run for the watched conversations never asked yet (just added on
 * the picker) only; nothing at all, not even a banner, when there is none. */
int pass_fill(const struct config *cfg, const struct http_transport *t, struct model *m);
/* A pass by itself (the schedule): no "loading…"; the banner changes only
 * for a failure ("stale — showing cached data", a deferral), and a
 * failure's banner clears as soon as the service answers again. Returns as
 * pass_run; a pass already running is left to run (0). */
int pass_background(const struct config *cfg, const struct http_transport *t, struct model *m);
/* A background pass of the one conversation channel (opened from home:
 * its cached messages are shown, the refresh follows). 0, or -1 when it
 * is not held or a pass runs already. */
int pass_one(const struct config *cfg, const struct http_transport *t, struct model *m,
             const char *channel);
/* 1 while a pass runs (with a worker), else 0. */
int pass_running(void);
/* The function told how each pass ended (NULL: none). */
void pass_set_end(pass_end_fn fn, void *user);

/* Shutdown: no later pass does anything; the model is saved (flow_save)
 * and its result returned (-1 for an absent argument). Call after
 * loop_stop (which drops the jobs of a pass in progress). */
int pass_release(const struct config *cfg, struct model *m);

#endif
