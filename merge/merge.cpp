/* The merge of one history answer into a channel entry: the answer's own
 * has_more, then every message object of its "messages" array, read in
 * place and never allocating; senders, mentions and quotes are resolved
 * while rendering. Main thread only. */
#include "merge/merge.h"

#include <string.h>

#include "client/json.h"
#include "core/text.h"
#include "merge/quote_cache.h"

#define SENDER_NAME_CAP 96

static int holds_ts(const struct channel_entry *e, const char *ts)
{
	int32_t n = model_messages_in_use(e);
	for (int32_t i = 0; i < n; i++)
		if (strcmp(e->messages[i].ts, ts) == 0)
			return 1;
	return 0;
}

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
		struct incoming_message in;
		memset(&in, 0, sizeof in);
		json_member_string(obj, obj_end, "ts", in.ts, sizeof in.ts);
		if (!in.ts[0])
			continue;
		if (!high[0] || ts_cmp(in.ts, high) > 0)
			text_copy(high, sizeof high, in.ts);
		json_member_string(obj, obj_end, "subtype", in.subtype, sizeof in.subtype);
		if (in.subtype[0] || holds_ts(entry, in.ts))
			continue;
		json_member_string(obj, obj_end, "user", in.user, sizeof in.user);
		json_member_string(obj, obj_end, "text", in.text, sizeof in.text);
		char sender[SENDER_NAME_CAP];
		resolve_sender(ctx, in.user, sender, sizeof sender);
		msg_insert(entry, &in, sender, &opt);
		*save = 1;
		*repaint = 1;
	}
	if (high[0] && strcmp(high, entry->newest_seen) != 0) {
		text_copy(entry->newest_seen, sizeof entry->newest_seen, high);
		*save = 1;
	}
	quote_cache_set_fetcher(nullptr, nullptr);
}
