/* A conversation's history kept whole: the held messages stay one run with
 * the service's, whatever was fetched in what order. The newest page is
 * asked for as it is now (new messages, edits and deletions in it taken),
 * and what lies between it and the older messages held is fetched page by
 * page with the service's cursor; what cannot be fetched yet stays marked
 * as a gap (MSG_GAP_BELOW) and is fetched on the next read. Paging older
 * fills the first gap before going past the oldest held message. Each
 * function returns 0, or -1 with *r holding the failed call (its body
 * freed); *save and *repaint are only ever set to 1. Main thread only. */
#ifndef TIDEWICK_FLOWS_HISTORY_H
#define TIDEWICK_FLOWS_HISTORY_H

#include "client/http.h"
#include "client/slack.h"
#include "core/config_store.h"
#include "merge/merge.h"
#include "merge/resolve.h"
#include "model/model.h"

/* Gap pages fetched after the newest page in one call of history_newest:
 * what is left stays marked for the next one. */
#define HISTORY_FILL_PAGES 4

/* ---- the planner ---- */

enum history_mode {
	HISTORY_NEWEST = 0, /* the newest page, then pages of the gap below it */
	HISTORY_OLDER = 1,  /* the first gap's page, else the page before the oldest */
	HISTORY_NEWER = 2,  /* the page after the newest held message */
};

/* One read in progress: the next request and the span its answer is
 * applied with. A plain record: copy it into a job. */
struct history_task {
	int32_t mode;      /* enum history_mode */
	int32_t phase;     /* the planner's own: which request comes next */
	int32_t pages_left; /* gap pages still allowed */
	char channel[MODEL_ID_CAP];
	/* The request: latest and oldest ("" none), the service's cursor. */
	char latest[MODEL_TS_CAP];
	char oldest[MODEL_TS_CAP];
	char cursor[MERGE_CURSOR_CAP];
	/* The span the answer is applied with. */
	char apply_latest[MODEL_TS_CAP];
	char apply_oldest[MODEL_TS_CAP];
	/* A gap being filled: the message above it and the one below. */
	char top[MODEL_TS_CAP];
	char bottom[MODEL_TS_CAP];
};

/* Plans the first request of a read of e in mode (fill_pages: the gap
 * pages HISTORY_NEWEST may fetch after the newest page). 0 planned; 1
 * nothing to read (older / newer: nothing that way), no request; -1 for
 * an absent argument. */
int history_begin(struct history_task *task, int32_t mode, const struct channel_entry *e,
                  int32_t fill_pages);
/* Makes the planned request and renders its answer into *b (cleared
 * first). Worker-safe: touches no model. 0, or -1 with *r holding the
 * failure (its body freed, b empty). */
int history_fetch(const struct history_task *task, const struct call_ctx *ctx,
                  struct slack_result *r, struct merge_batch *b);
/* Folds the answer to the planned request into e (merge_apply with the
 * planned span; the batch's messages are moved out, the caller frees it)
 * and plans the next one. 0 another request is planned, 1 the read is
 * over. */
int history_step(struct history_task *task, struct channel_entry *e, struct merge_batch *b,
                 int *save, int *repaint);

/* ---- a whole read at once ---- */

/* The newest page, then at most fill_pages pages of what lies between it
 * and the older messages held. */
int history_newest(const struct call_ctx *ctx, struct channel_entry *e, int fill_pages,
                   struct slack_result *r, int *save, int *repaint);
/* One page older than the shown run: the first gap's page when the held
 * messages have one, else the page before the oldest held message. 1 when
 * there is nothing older (no gap and no has_more), with no call. */
int history_older(const struct call_ctx *ctx, struct channel_entry *e, struct slack_result *r,
                  int *save, int *repaint);
/* One page newer than the newest held message, when newer ones were let go
 * (newest_seen is newer); 1 when there is nothing newer, with no call. */
int history_newer(const struct call_ctx *ctx, struct channel_entry *e, struct slack_result *r,
                  int *save, int *repaint);
/* 1 when history_older / history_newer would make a call. */
int history_can_older(const struct channel_entry *e);
int history_can_newer(const struct channel_entry *e);
/* Messages of the run shown from the newest: up to and including the first
 * message with a gap below it, else all held. */
int32_t history_run(const struct channel_entry *e);

#endif
