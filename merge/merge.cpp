/* The merge of one history answer into a channel entry: the answer's own
 * has_more, then every message object of its "messages" array, read in
 * place and never allocating: every shape the service shows (merge/shape),
 * joins and leaves left out; senders, mentions and quotes are resolved
 * while rendering. Main thread only. */
#include "merge/merge.h"

#include <string.h>

#include "client/json.h"
#include "core/text.h"
#include "merge/quote_cache.h"
#include "merge/shape.h"

static_assert(MERGE_PAGE_MESSAGES == MODEL_MAX_MESSAGES,
              "a history page fills the model's window, no more");

void merge_body(struct channel_entry *entry, const char *body, int *save, int *repaint,
                const struct call_ctx *ctx)
{
	int ignored_save = 0, ignored_repaint = 0;
	if (!save)
		save = &ignored_save;
	if (!repaint)
		repaint = &ignored_repaint;
	if (!entry || !body)
		return;
	const char *end = body + strlen(body);

	int more = 0;
	if (json_member_bool(body, end, "has_more", &more) == 1 && more != entry->has_more) {
		entry->has_more = more;
		*repaint = 1;
	}

	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_mention;
	opt.fetch_quote = quote_cache_fetch;
	opt.user = (void *)ctx;
	quote_cache_set_fetcher(quote_fetch, (void *)ctx);
	quote_cache_reset();

	char high[MODEL_TS_CAP];
	text_copy(high, sizeof high, entry->newest_seen);
	struct json_walk w;
	const char *obj, *obj_end;
	json_walk_member(&w, body, end, "messages");
	while (json_walk_next(&w, &obj, &obj_end)) {
		struct message_head head;
		shape_head(obj, obj_end, &head);
		if (!head.ts[0])
			continue;
		if (!high[0] || ts_cmp(head.ts, high) > 0)
			text_copy(high, sizeof high, head.ts);
		/* Joins and leaves are left out, but still move the mark; a
		 * message already stored, or older than a full window, costs no
		 * name lookup and no rendering. */
		if (!shape_visible(&head) || !msg_would_keep(entry, head.ts))
			continue;
		struct message_entry *slot = msg_open_slot(entry, head.ts);
		if (!slot)
			continue;
		shape_fill(slot, obj, obj_end, ctx, &opt);
		*save = 1;
		*repaint = 1;
	}
	if (high[0] && strcmp(high, entry->newest_seen) != 0) {
		text_copy(entry->newest_seen, sizeof entry->newest_seen, high);
		*save = 1;
	}
	quote_cache_set_fetcher(nullptr, nullptr);
}
