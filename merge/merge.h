/* Merging a conversations.history answer into a watched conversation:
 * new messages rendered and inserted in order, the high-water mark and
 * has_more updated. Names and quotes may cost blocking calls. Main thread
 * only. */
#ifndef TIDEWICK_MERGE_MERGE_H
#define TIDEWICK_MERGE_MERGE_H

#include "merge/resolve.h"
#include "model/model.h"

/* Folds one answer body into entry. *save and *repaint are only ever set to
 * 1 (the caller zeroes them): save when a message was inserted or the
 * high-water mark moved, repaint when a message was inserted or has_more
 * changed. Nothing happens for an absent entry or body; flags may be NULL. */
void merge_body(struct channel_entry *entry, const char *body, int *save, int *repaint,
                const struct call_ctx *ctx);

#endif
