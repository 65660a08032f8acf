/* Merging a conversations.history answer into a conversation, in two
 * halves: merge_render reads and renders the answer into a batch (names
 * and quotes may cost calls; it never touches the model, so the worker may
 * run it), and merge_apply folds a batch into the conversation on the main
 * thread. An answer speaks of the span of time it covers, as the request
 * bounded it: the messages of that span that it lacks were deleted, the
 * ones it has are new or edited, and the span holds no gap afterwards.
 * merge_body does both halves at once. */
#ifndef TIDEWICK_MERGE_MERGE_H
#define TIDEWICK_MERGE_MERGE_H

#include "merge/resolve.h"
#include "model/model.h"

#define MERGE_CURSOR_CAP 256

/* ---- records ---- */

/* One answer, read and rendered. */
struct merge_batch {
	struct message_entry *msgs; /* the messages shown, newest first; heap, bodies owned */
	int32_t count;
	int32_t has_more; /* the answer's has_more: 1 more beyond its last message, 0 none,
	                   * -1 not said (taken as more) */
	char oldest[MODEL_TS_CAP];   /* the answer's oldest ts, hidden messages included; "" none */
	char newest_any[MODEL_TS_CAP]; /* its newest ts, hidden messages included */
	char newest[MODEL_TS_CAP];   /* the newest ts of the messages shown; "" none */
	char next_cursor[MERGE_CURSOR_CAP]; /* response_metadata.next_cursor, "" none */
};

/* The request an answer came from: messages before latest ("" or NULL:
 * up to the newest) and after oldest ("" or NULL: no lower bound), both
 * exclusive, as the service takes them. With oldest alone the service
 * pages forward: the answer is the page just after oldest. Otherwise it is
 * the page just before latest, or the newest page; a caller giving latest
 * vouches that no message is missing between latest and the oldest held
 * message at or after it (latest is that message, or the oldest message
 * of the page that came before). */
struct merge_span {
	const char *latest;
	const char *oldest;
};

/* ---- operations ---- */

/* Reads and renders every message of the answer body that is shown (joins,
 * leaves and hidden records left out, but counted in oldest/newest) into
 * *out, which is cleared first. 0, or -1 when memory ran out (out holds
 * what was rendered before). */
int merge_render(const char *body, const struct call_ctx *ctx, struct merge_batch *out);
/* Frees the batch's messages and bodies and clears it. */
void merge_batch_free(struct merge_batch *b);

/* Folds the batch into entry as the answer to a request of this span:
 *   - held messages inside the span the answer covers that it lacks are
 *     removed (deleted on the service); its messages are inserted, or
 *     replace held ones that read differently (edits, replies, reactions);
 *   - the covered span holds no gap; below it, a gap is marked when the
 *     answer had more (has_more) and older messages are held, else
 *     has_more is taken for the conversation;
 *   - newest_seen becomes the newest message shown of the newest page,
 *     and moves forward to a newer one of any other page.
 * The batch's messages are moved out (the batch stays to be freed).
 * *save and *repaint are only ever set to 1 (the caller zeroes them):
 * save when anything changed, repaint when a message was inserted,
 * removed or replaced, or has_more or a gap mark changed. Flags may be
 * NULL; nothing happens for an absent entry or batch. */
void merge_apply(struct channel_entry *entry, struct merge_batch *b, const struct merge_span *span,
                 int *save, int *repaint);

/* merge_render and merge_apply of one answer body to a request of span
 * (NULL: the newest page). */
void merge_page(struct channel_entry *entry, const char *body, const struct merge_span *span,
                int *save, int *repaint, const struct call_ctx *ctx);
/* merge_page of the conversation's newest page. */
void merge_body(struct channel_entry *entry, const char *body, int *save, int *repaint,
                const struct call_ctx *ctx);

#endif
