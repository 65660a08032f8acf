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
#include "merge/resolve.h"
#include "model/model.h"

/* Gap pages fetched after the newest page in one call of history_newest:
 * what is left stays marked for the next one. */
#define HISTORY_FILL_PAGES 4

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
