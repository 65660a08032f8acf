/* Merging a conversations.history answer into a watched conversation:
 * new messages rendered and inserted in order, the high-water mark and
 * has_more updated. Names and quotes may cost blocking calls. Main thread
 * only. */
#ifndef TIDEWICK_MERGE_MERGE_H
#define TIDEWICK_MERGE_MERGE_H

#include "merge/resolve.h"
#include "model/model.h"

/* Messages one conversations.history or conversations.replies request asks
 * for: a full window of the model (merge.cpp checks that they agree). */
#define MERGE_PAGE_MESSAGES 50
/* The same count as the decimal text the wrappers take. */
#define MERGE_PAGE_LIMIT MERGE_DECIMAL(MERGE_PAGE_MESSAGES)
#define MERGE_DECIMAL(n) MERGE_DECIMAL_TEXT(n)
#define MERGE_DECIMAL_TEXT(n) #n

/* Folds one answer body into entry. *save and *repaint are only ever set to
 * 1 (the caller zeroes them): save when a message was inserted or the
 * high-water mark moved, repaint when a message was inserted or has_more
 * changed. Nothing happens for an absent entry or body; flags may be NULL. */
void merge_body(struct channel_entry *entry, const char *body, int *save, int *repaint,
                const struct call_ctx *ctx);

#endif
