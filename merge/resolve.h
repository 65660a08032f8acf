/* Names and quotes for rendering: user id to display name through the
 * users cache (with a users.info call where allowed), and the sender and
 * text of a permalinked message. The resolvers may make blocking calls.
 * No state of its own; the main thread and the loop's worker both call
 * them (the users cache and the quote cache are locked; the directory is
 * read under its lock). */
#ifndef TIDEWICK_MERGE_RESOLVE_H
#define TIDEWICK_MERGE_RESOLVE_H

#include <stddef.h>

#include "client/http.h"
#include "core/config_store.h"

/* ---- records ---- */

/* User pointer of the resolvers and the quote fetcher; lives on a flow's
 * stack for the whole flow. */
struct call_ctx {
	const struct config *cfg;
	const struct http_transport *transport;
};

/* ---- name resolution: 1 when a name was written to out, else 0 ---- */

/* The users cache, else (ctx present) one users.info call. */
int resolve_user(const struct call_ctx *ctx, const char *id, char *out, size_t size);
/* The mention resolver of merging (a render_resolve_fn, ctx a call_ctx):
 * as resolve_user for user ids ("U…", "W…"); any other id (a channel) by
 * its name in the directory, else only from the cache, since users.info
 * could only refuse it. */
int resolve_mention(void *ctx, const char *id, char *out, size_t size);
/* The directory's channel names and the users cache only, never a call (a
 * render_resolve_fn; the pointer is ignored). */
int resolve_cached(void *ignored, const char *id, char *out, size_t size);
/* The sender name of a message: resolve_user, else the id, else "?". */
void resolve_sender(const struct call_ctx *ctx, const char *user, char *out, size_t size);

/* ---- quotes ---- */

/* A render_quote_fn (ctx a call_ctx): one conversations.history call for
 * exactly that ts; 0 with the sender's name and the raw text written, -1
 * with both outputs untouched when the message is not in the answer or the
 * call fails. */
int quote_fetch(void *ctx, const char *channel, const char *ts, char *name_out, size_t name_size,
                char *text_out, size_t text_size);

#endif
