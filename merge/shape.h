/* What one message object of a Web API answer shows, whatever shape the
 * service wrote it in: a person's message, a bot's or an integration's post
 * (named by username, bot_profile.name or its bot user, never its bot id),
 * an app's Block Kit blocks, a thread reply also sent to the channel, a
 * deleted thread root that keeps its replies, a file share, attachments,
 * and a thread root's replies, the edit mark and the reactions. The history
 * merge, the thread view and the search view all read messages through
 * here, so they show the same things. Reads the answer in place; names may
 * cost a users.info call when a call_ctx is given. Main thread only. */
#ifndef TIDEWICK_MERGE_SHAPE_H
#define TIDEWICK_MERGE_SHAPE_H

#include <stddef.h>
#include <stdint.h>

#include "merge/resolve.h"
#include "model/model.h"

/* ---- records ---- */

/* The members of one message object that decide whether and how it shows. */
struct message_head {
	char ts[MODEL_TS_CAP];
	char subtype[MODEL_TS_CAP]; /* "" for an ordinary message */
	int32_t hidden;             /* the service marked it hidden */
	int32_t reply_count;        /* a thread root's replies, 0 none */
};

/* ---- operations ---- */

/* Reads ts, subtype and hidden of the object [obj, end). */
void shape_head(const char *obj, const char *end, struct message_head *out);

/* 1 when a message of this head is shown: every message with a ts but
 * joins and leaves of a conversation (left out: they say nothing about
 * the conversation and crowd a small screen) and the service's hidden
 * records, except a deleted thread root (subtype tombstone) that still has
 * replies, which shows "This message was deleted." and opens its thread.
 * Unknown subtypes show, so nothing is dropped silently. */
int shape_visible(const struct message_head *h);

/* Fills everything of msg but its ts from the object [obj, end): the
 * sender (a person through the users cache, with one users.info call only
 * when ctx is given, else the match's username, the user id or "?"; a bot
 * by username, bot_profile.name, its bot user, else "bot"), the body markup
 * (the blocks when any shows something, else the text rendered with opt
 * and with bold, italic and strike; then each attachment's pretext, its
 * blocks or its title, text and fields, or its fallback; then each file's
 * title, name and kind, or that the plan hides it), whole, however long,
 * stored through msg_set_markup; the thread fields, the flags and the
 * reaction summary. */
void shape_fill(struct message_entry *msg, const char *obj, const char *end,
                const struct call_ctx *ctx, const struct render_options *opt);

/* The reaction summary of a "reactions" array member of [obj, end) into
 * out (cap bytes): each emoji rendered from its name (with its skin tone,
 * an unknown name as ":name:") and its count, two spaces between; whole
 * reactions only, "…" when more did not fit. "" without reactions. */
void shape_reactions(const char *obj, const char *end, char *out, size_t cap);

#endif
