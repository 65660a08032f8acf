/* The user-visible flows of the model: the home list, opening, paging,
 * sending, mark read and the text size (the thread and search views, which
 * are not kept in the model, are flows/thread_view and flows/search_view;
 * a new direct message and the picker are flows/pick). Each puts progress
 * in the banner, calls the service, changes the model, saves, shows a
 * screen through the view and clears the banner, or reports the failure
 * (the regrab notice, or the error code in the banner). Results: 0 done,
 * 1 skipped (flow_page: empty page; flow_mark_read: debounced), -1 refused
 * or failed; an absent or empty argument gives -1 with no banner and no
 * call. Main thread only. */
#ifndef TIDEWICK_FLOWS_FLOW_H
#define TIDEWICK_FLOWS_FLOW_H

#include <stddef.h>
#include <stdint.h>

#include "client/http.h"
#include "client/slack.h"
#include "core/config_store.h"
#include "model/model.h"

/* ---- flows ---- */

/* Signs in (auth.test), reads the user's conversations (flows/roster) and,
 * while nothing was chosen yet, fills the watch list by newest activity
 * (keeping what the cache holds; a conversation whose probe is refused for
 * its own sake is skipped); the model then follows the watch list, the
 * watched people are named (users.info), the user's zone learnt; saved and
 * painted. A failure part-way changes nothing. A chain of background jobs,
 * one request each (cut by a tap's job: run again); without a worker it
 * runs to its end and returns 0 or -1; with one it returns 0 once queued
 * (one chain at a time). */
int flow_home(struct model *m, const struct config *cfg, const struct http_transport *t);
/* How a flow chain ended: 0 done, -1 failed. */
typedef void (*flow_end_fn)(void *user, int rc);
/* The function told when each home chain ends (NULL: none). */
void flow_set_home_end(flow_end_fn fn, void *user);
/* 1 while a home chain runs. */
int flow_home_running(void);
/* 1 while a read the screen waits for (older, newer, newest, a visited
 * conversation) is in flight: a user job whose answer the model keeps. */
int flow_reading(void);
/* Opens a conversation on the channel screen: a watched one as it is held
 * (no call); any other one is visited: named, shown with its history
 * (conversations.history, conversations.info when it has no name yet),
 * and no watched one gives way. The reads of flow_open, flow_page and
 * flow_newest are user jobs of the loop (one request each; with a worker
 * 0 once queued, one read at a time); the answer always goes into the
 * model and is shown only while the screen still waits for it. */
int flow_open(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *channel);
int flow_page(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *channel, int older);
/* "newest" on the message screen shown: its newest page (the thread's
 * newest replies, the channel's newest messages, fetched when newer ones
 * were let go). -1 on another screen or a failed call. */
int flow_newest(struct model *m, const struct config *cfg, const struct http_transport *t);
int flow_send(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *channel, const char *text, const char *thread_ts);
int flow_mark_read(struct model *m, const struct config *cfg, const struct http_transport *t,
                   const char *channel, const char *ts);
/* Frees what the thread and search views (flows/thread_view,
 * flows/search_view) keep for their pages and the unreads scan's
 * transport (flows/unreads); saves a draft waiting for its timer
 * (flows/compose). */
void flow_views_release(void);

/* The screens now draw with text of px pixels: keeps it in the settings
 * file of the config's data_dir and shows the screen again at that size
 * (the home list or the channel from the model, the thread or the search
 * results from their views, at the page shown, or the last one when there
 * are fewer now). 0, or -1 for an absent model, px outside 1..999 or a
 * failed save (the screen is shown again all the same). */
int flow_text_size(struct model *m, const struct config *cfg, int32_t px);

/* ---- shared by the flows and the refresh pass ---- */

/* The save, into the config's data_dir (nothing without one): the cache
 * file; after it, the UI state file when the model's screen or open
 * conversation changed (flows/screen_table); the users file when names
 * were learnt. The result of model_save, or -1 without a data_dir. */
int flow_save(const struct model *m, const struct config *cfg);
/* The part of the save for a flow that changed only which screen the
 * model shows (opening a watched conversation): the UI state file, when it
 * changed. 0, or -1 without a data_dir or for a failed write. */
int flow_save_screen(const struct model *m, const struct config *cfg);
/* Start-up: forgets which Web API methods have succeeded (an invalid_auth
 * after the load means invalid credentials, not a revoked cookie set),
 * loads the cache file and reopens the channel the UI state file recorded.
 * -1 for an absent model or directory or an empty directory, else 0. */
int flow_load(struct model *m, const char *data_dir);

#endif
