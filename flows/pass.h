/* The refresh pass: asks the service for what is new in every watched
 * conversation (most recently used first; the visitor too while it is
 * open) and for the user's read position in it (conversations.info: at
 * most two requests a conversation), merges it, saves and repaints.
 * A rate limit or server error defers later passes by a backoff delay.
 * Runs once before the event loop and again from the home screen's header;
 * pass_release at shutdown saves the model and ends all passes. Module
 * state: the deferral and the release; main thread only. */
#ifndef TIDEWICK_FLOWS_PASS_H
#define TIDEWICK_FLOWS_PASS_H

#include "client/http.h"
#include "core/config_store.h"
#include "model/model.h"

/* One pass now. Nothing happens (0) for an absent argument or after
 * pass_release; while the clock is before the deferral no call is made and
 * the banner says when passes run again. 0 after a whole pass (the banner
 * "stale — showing cached data" when a conversation failed), -1 when it
 * ended early: the regrab notice, or "ratelimited" / "server_error", which
 * defers the next passes (the service's Retry-After, at most 300 s, else a
 * jittered 0 to 8 s) with the banner "<code> — try again in <when>"; merges
 * made before an early end stay in memory, unsaved and unpainted. */
int pass_run(const struct config *cfg, const struct http_transport *t, struct model *m);
/* pass_run for the watched conversations never asked yet (just added on
 * the picker) only; nothing at all, not even a banner, when there is none. */
int pass_fill(const struct config *cfg, const struct http_transport *t, struct model *m);

/* Shutdown: no later pass_run does anything; the model is saved (flow_save)
 * and its result returned (-1 for an absent argument). */
int pass_release(const struct config *cfg, struct model *m);

#endif
