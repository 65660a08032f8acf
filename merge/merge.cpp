/* The merge of one history answer into a conversation: the answer read and
 * rendered into a batch (every shape the service shows, merge/shape; joins
 * and leaves left out; senders, mentions and quotes resolved while
 * rendering), then folded into the held messages by the span of time it
 * covers: deletions and edits inside it taken, gaps below it marked. */
#include "merge/merge.h"

#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "core/text.h"
#include "merge/quote_cache.h"
#include "merge/shape.h"

void merge_batch_free(struct merge_batch *b)
{
	if (!b)
		return;
	for (int32_t i = 0; i < b->count; i++)
		msg_release(&b->msgs[i]);
	free(b->msgs);
	memset(b, 0, sizeof *b);
}

int merge_render(const char *body, const struct call_ctx *ctx, struct merge_batch *out)
{
	if (!out)
		return -1;
	memset(out, 0, sizeof *out);
	if (!body)
		return 0;
	const char *end = body + strlen(body);

	int more = 0;
	out->has_more = json_member_bool(body, end, "has_more", &more) == 1 ? (more ? 1 : 0) : -1;
	const char *meta, *meta_end;
	if (json_member_object(body, end, "response_metadata", &meta, &meta_end))
		json_member_string(meta, meta_end, "next_cursor", out->next_cursor,
		                   sizeof out->next_cursor);

	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_mention;
	opt.fetch_quote = quote_cache_fetch;
	opt.user = (void *)ctx;
	quote_cache_set_fetcher(quote_fetch, (void *)ctx);

	int rc = 0;
	int32_t cap = 0;
	struct json_walk w;
	const char *obj, *obj_end;
	json_walk_member(&w, body, end, "messages");
	while (json_walk_next(&w, &obj, &obj_end)) {
		struct message_head head;
		shape_head(obj, obj_end, &head);
		if (!head.ts[0])
			continue;
		if (!out->oldest[0] || ts_cmp(head.ts, out->oldest) < 0)
			text_copy(out->oldest, sizeof out->oldest, head.ts);
		if (!out->newest_any[0] || ts_cmp(head.ts, out->newest_any) > 0)
			text_copy(out->newest_any, sizeof out->newest_any, head.ts);
		if (!shape_visible(&head))
			continue;
		if (!out->newest[0] || ts_cmp(head.ts, out->newest) > 0)
			text_copy(out->newest, sizeof out->newest, head.ts);
		if (out->count == cap) {
			int32_t grown = cap ? cap * 2 : MODEL_PAGE_MESSAGES;
			void *p = realloc(out->msgs, (size_t)grown * sizeof out->msgs[0]);
			if (!p) {
				rc = -1;
				break;
			}
			out->msgs = (struct message_entry *)p;
			cap = grown;
		}
		struct message_entry *msg = &out->msgs[out->count];
		memset(msg, 0, sizeof *msg);
		msg_release(msg); /* the empty body */
		text_copy(msg->ts, sizeof msg->ts, head.ts);
		shape_fill(msg, obj, obj_end, ctx, &opt);
		out->count++;
	}
	quote_cache_set_fetcher(nullptr, nullptr);
	/* Newest first, as the service sends them; the order is made sure of,
	 * since apply walks the held messages alongside. */
	for (int32_t i = 1; i < out->count; i++) {
		for (int32_t j = i; j > 0 && ts_cmp(out->msgs[j - 1].ts, out->msgs[j].ts) < 0; j--) {
			struct message_entry tmp;
			memcpy(&tmp, &out->msgs[j], sizeof tmp);
			memcpy(&out->msgs[j], &out->msgs[j - 1], sizeof tmp);
			memcpy(&out->msgs[j - 1], &tmp, sizeof tmp);
		}
	}
	return rc;
}

/* 1 when the two read the same on screen (the gap mark aside). */
static int same_message(const struct message_entry *a, const struct message_entry *b)
{
	return strcmp(a->sender, b->sender) == 0 && strcmp(a->markup, b->markup) == 0 &&
	       strcmp(a->thread_ts, b->thread_ts) == 0 &&
	       strcmp(a->latest_reply, b->latest_reply) == 0 && a->reply_count == b->reply_count &&
	       (a->flags & ~MSG_GAP_BELOW) == (b->flags & ~MSG_GAP_BELOW) &&
	       strcmp(a->reactions, b->reactions) == 0;
}

/* The span of time an answer covers; an absent bound is unbounded. */
struct covered {
	const char *upper;
	int upper_inclusive;
	const char *lower;
	int lower_inclusive;
};

static int inside(const struct covered *c, const char *ts)
{
	if (c->upper) {
		int k = ts_cmp(ts, c->upper);
		if (c->upper_inclusive ? k > 0 : k >= 0)
			return 0;
	}
	if (c->lower) {
		int k = ts_cmp(ts, c->lower);
		if (c->lower_inclusive ? k < 0 : k <= 0)
			return 0;
	}
	return 1;
}

static int in_batch(const struct merge_batch *b, const char *ts)
{
	/* Newest first: a binary search. */
	int32_t lo = 0, hi = b->count;
	while (lo < hi) {
		int32_t mid = lo + (hi - lo) / 2;
		if (ts_cmp(b->msgs[mid].ts, ts) > 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < b->count && strcmp(b->msgs[lo].ts, ts) == 0;
}

/* Marks a message inserted by the merge under way (never kept). */
#define FRESH 0x80000000u

static void set_gap(struct message_entry *msg, int gap, int *save, int *repaint)
{
	uint32_t flags = gap ? msg->flags | MSG_GAP_BELOW : msg->flags & ~MSG_GAP_BELOW;
	if ((flags ^ msg->flags) & MSG_GAP_BELOW) {
		msg->flags = flags;
		*save = *repaint = 1;
	}
}

void merge_apply(struct channel_entry *entry, struct merge_batch *b, const struct merge_span *span,
                 int *save, int *repaint)
{
	int ignored_save = 0, ignored_repaint = 0;
	if (!save)
		save = &ignored_save;
	if (!repaint)
		repaint = &ignored_repaint;
	if (!entry || !b)
		return;
	const char *latest = span && span->latest && span->latest[0] ? span->latest : nullptr;
	const char *oldest = span && span->oldest && span->oldest[0] ? span->oldest : nullptr;
	/* Asked with oldest alone, the service pages forward: the answer is
	 * the page just after oldest, and has_more speaks of newer messages.
	 * Otherwise it is the page just before latest (or the newest page),
	 * and has_more speaks of older ones down to oldest. */
	const int forward = oldest && !latest;
	/* An answer that does not say has_more is taken as having more: it
	 * then speaks of no message beyond its own. */
	const int more = b->has_more != 0;
	struct covered c = {latest, 0, oldest, 0};
	if (more) {
		if (!b->oldest[0])
			return; /* more, but nothing: it covers nothing */
		if (forward) {
			c.upper = b->newest_any;
			c.upper_inclusive = 1;
		} else {
			c.lower = b->oldest;
			c.lower_inclusive = 1;
		}
	}

	/* Deleted on the service: held inside the span, absent from it. */
	for (int32_t j = model_messages_in_use(entry) - 1; j >= 0; j--) {
		const struct message_entry *msg = &entry->messages[j];
		if (inside(&c, msg->ts) && !in_batch(b, msg->ts)) {
			msg_remove(entry, j);
			*save = *repaint = 1;
		}
	}
	/* New and edited messages. */
	for (int32_t i = 0; i < b->count; i++) {
		struct message_entry *in = &b->msgs[i];
		if (!inside(&c, in->ts))
			continue; /* outside what was asked: not this answer's to say */
		struct message_entry *held = msg_find(entry, in->ts);
		if (held) {
			if (same_message(held, in))
				continue;
			in->flags = (in->flags & ~MSG_GAP_BELOW) | (held->flags & MSG_GAP_BELOW);
			msg_move(held, in);
		} else {
			struct message_entry *slot = msg_open_slot(entry, in->ts);
			if (!slot)
				continue;
			msg_move(slot, in);
			slot->flags |= FRESH;
		}
		*save = *repaint = 1;
	}

	/* Gap marks. The span holds no gap: each held message in it is
	 * followed by the next older one held. */
	const int32_t n = model_messages_in_use(entry);
	int32_t first = -1, last = -1; /* newest and oldest held inside */
	for (int32_t j = 0; j < n; j++) {
		if (!inside(&c, entry->messages[j].ts))
			continue;
		if (first < 0)
			first = j;
		last = j;
	}
	for (int32_t j = first; j >= 0 && j < last; j++)
		set_gap(&entry->messages[j], 0, save, repaint);
	/* Held messages below the span, and the oldest held above it. */
	int below = 0;
	if (n > 0 && c.lower) {
		int k = ts_cmp(entry->messages[n - 1].ts, c.lower);
		below = c.lower_inclusive ? k < 0 : k <= 0;
	}
	struct message_entry *top = nullptr;
	if (c.upper)
		for (int32_t j = n - 1; j >= 0 && !top; j--)
			if (!inside(&c, entry->messages[j].ts) &&
			    ts_cmp(entry->messages[j].ts, c.upper) >= 0)
				top = &entry->messages[j];
	if (forward) {
		/* From just above oldest: nothing is missing below the span; above
		 * it, newer messages may be missing when there were more. */
		if (last >= 0)
			set_gap(&entry->messages[last], 0, save, repaint);
		if (top)
			set_gap(top, more, save, repaint);
	} else {
		/* Down from just below latest (the caller's word that nothing is
		 * missing between the message above and latest): below the span,
		 * messages are missing when there were more and older ones are
		 * held. */
		const int gap_below = more && below;
		/* A message held before keeps what it knew of its neighbour below,
		 * unless the span reaches past it. */
		if (last >= 0 && (!gap_below || (entry->messages[last].flags & FRESH)))
			set_gap(&entry->messages[last], gap_below, save, repaint);
		if (top)
			set_gap(top, last < 0 && gap_below, save, repaint);
		/* Nothing held below the span: what the service has beyond is the
		 * answer's has_more. */
		if (!below && !oldest && b->has_more >= 0 && entry->has_more != b->has_more) {
			entry->has_more = b->has_more;
			*save = *repaint = 1;
		}
	}

	for (int32_t j = 0; j < n; j++)
		entry->messages[j].flags &= ~FRESH;

	/* The newest message shown: an answer that reaches the newest says
	 * what it is now (it may have been deleted); other answers only ever
	 * move it forward. */
	const int reaches_newest = !latest && (!oldest || !more);
	if (b->newest[0] &&
	    (reaches_newest || !entry->newest_seen[0] || ts_cmp(b->newest, entry->newest_seen) > 0) &&
	    strcmp(b->newest, entry->newest_seen) != 0) {
		text_copy(entry->newest_seen, sizeof entry->newest_seen, b->newest);
		*save = 1;
	}
}

void merge_page(struct channel_entry *entry, const char *body, const struct merge_span *span,
                int *save, int *repaint, const struct call_ctx *ctx)
{
	if (!entry || !body)
		return;
	struct merge_batch b;
	merge_render(body, ctx, &b);
	merge_apply(entry, &b, span, save, repaint);
	merge_batch_free(&b);
}

void merge_body(struct channel_entry *entry, const char *body, int *save, int *repaint,
                const struct call_ctx *ctx)
{
	merge_page(entry, body, nullptr, save, repaint, ctx);
}
