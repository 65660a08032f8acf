/* The quote cache: the messages that permalinks in rendered text quote,
 * fetched once through the installed fetcher and kept for the session, so
 * that the newest page rendered again costs no call. 32 slots, oldest
 * evicted first; a failure is remembered for QUOTE_RETRY_SECONDS of the
 * shared clock, then asked again. Module state: the slots behind a lock
 * (the loop's worker and the main thread both render), the fetcher per
 * thread. */
#ifndef TIDEWICK_MERGE_QUOTE_CACHE_H
#define TIDEWICK_MERGE_QUOTE_CACHE_H

#include <stddef.h>

#include "render/render_mrkdwn.h"

#define QUOTE_CACHE_SLOTS 32
#define QUOTE_RETRY_SECONDS 600

/* ---- operations ---- */

/* Same shape as a render_quote_fn (first argument ignored): 0 found, 1 not
 * available. A miss calls the installed fetcher once with room for a
 * 96-byte author and a 256-byte body. */
int quote_cache_fetch(void *ignored, const char *channel, const char *ts, char *author,
                      size_t author_cap, char *body, size_t body_cap);
/* Forgets every cached quote and remembered failure. */
void quote_cache_reset(void);

/* ---- hooks ---- */

/* The calling thread's fetcher, which a miss calls with user; installed by
 * merging and the thread view for their duration, NULL between them. */
void quote_cache_set_fetcher(render_quote_fn fn, void *user);

#endif
