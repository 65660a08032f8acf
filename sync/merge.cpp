/* Flat JSON scanning over answers of the Web API, user and quote
 * resolution for rendering, and the merge of one history answer into a
 * channel entry. Reads answers in place and never allocates; the resolvers
 * and the quote fetcher may make blocking calls. Main thread only. */
#include "sync/poller.h"

#include <stdlib.h>
#include <string.h>

#include "core/text.h"

#define SENDER_NAME_CAP 96

/* ---- scanning ----
 *
 * The scanners accept JSON text without validating it: strings are
 * double-quoted with backslash escapes, objects and arrays nest with any
 * bracket closing any other. A range [p, end) lies within one
 * NUL-terminated text; a NUL always ends a scan. */

/* End of the string whose opening quote is at q: its closing quote, or
 * NULL when a NUL or end comes first. */
static const char *string_end(const char *q, const char *end)
{
	for (const char *s = q + 1;; s++) {
		if (s >= end || !*s)
			return nullptr;
		if (*s == '\\') {
			if (s + 1 >= end || !s[1])
				return nullptr;
			s++;
		} else if (*s == '"') {
			return s;
		}
	}
}

static const char *skip_white(const char *p, const char *end)
{
	while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
		p++;
	return p;
}

const char *json_token_end(const char *p)
{
	if (!p || !*p)
		return nullptr;
	int64_t depth = 0;
	for (; *p; p++) {
		switch (*p) {
		case '"':
			for (p++; *p != '"'; p++) {
				if (!*p)
					return nullptr;
				if (*p == '\\' && !*++p)
					return nullptr;
			}
			break;
		case '{':
		case '[':
			depth++;
			break;
		case '}':
		case ']':
			if (--depth == 0)
				return p;
			break;
		default:
			break;
		}
	}
	return nullptr;
}

const char *json_value_after_key(const char *p, const char *end, const char *key)
{
	if (!p || !end || !key)
		return nullptr;
	size_t klen = strlen(key);
	while (p < end) {
		while (p < end && *p && *p != '"')
			p++;
		if (p >= end || !*p)
			return nullptr;
		const char *close = string_end(p, end);
		if (!close)
			return nullptr;
		if ((size_t)(close - p - 1) == klen && memcmp(p + 1, key, klen) == 0) {
			const char *t = skip_white(close + 1, end);
			if (t < end && *t == ':')
				return t + 1;
		}
		p = close + 1;
	}
	return nullptr;
}

int json_string_b(const char *p, const char *end, const char *key, char *out, size_t cap)
{
	const char *v = json_value_after_key(p, end, key);
	if (!v || v >= end)
		return 0;
	return json_copy_string(v, end, out, cap);
}

int json_bool_b(const char *p, const char *end, const char *key, int *out)
{
	const char *v = json_value_after_key(p, end, key);
	if (!v)
		return 0;
	while (v < end && *v == ' ')
		v++;
	if (v >= end)
		return -1;
	if (*v == 't') {
		if (out)
			*out = 1;
		return 1;
	}
	return *v == 'f' ? 1 : -1;
}

const char *json_member(const char *obj, const char *end, const char *key)
{
	if (!obj || !end || !key || obj >= end || *obj != '{')
		return nullptr;
	size_t klen = strlen(key);
	int64_t depth = 0;
	int expect_key = 0; /* at depth 1, after "{" or "," */
	for (const char *p = obj; p < end && *p; p++) {
		switch (*p) {
		case '"': {
			const char *close = string_end(p, end);
			if (!close)
				return nullptr;
			if (depth == 1 && expect_key) {
				const char *t = skip_white(close + 1, end);
				if (t < end && *t == ':') {
					if ((size_t)(close - p - 1) == klen && memcmp(p + 1, key, klen) == 0)
						return t + 1;
					expect_key = 0;
					p = t;
					break;
				}
			}
			expect_key = 0;
			p = close;
			break;
		}
		case '{':
		case '[':
			if (++depth == 1)
				expect_key = 1;
			break;
		case '}':
		case ']':
			if (--depth <= 0)
				return nullptr;
			break;
		case ',':
			if (depth == 1)
				expect_key = 1;
			break;
		default:
			break;
		}
	}
	return nullptr;
}

int json_member_string(const char *obj, const char *end, const char *key, char *out, size_t cap)
{
	const char *v = json_member(obj, end, key);
	if (!v || v >= end)
		return 0;
	return json_copy_string(v, end, out, cap);
}

/* ---- resolution ---- */

int resolve_user(const struct call_ctx *ctx, const char *id, char *out, size_t size)
{
	if (!id || !id[0])
		return 0;
	if (users_cache_get(id, out, size))
		return 1;
	if (!ctx)
		return 0;
	struct slack_result r;
	memset(&r, 0, sizeof r);
	slack_users_info(ctx->cfg, ctx->transport, &r, id);
	free(r.body);
	return users_cache_get(id, out, size);
}

/* The renderer hands channel mentions to the same resolver; only user ids
 * ("U…", "W…" on enterprise grids) are worth a users.info call, which for
 * any other id could only answer user_not_found. */
int resolve_tick(void *ctx, const char *id, char *out, size_t size)
{
	if (id && id[0] != 'U' && id[0] != 'W')
		return resolve_user(nullptr, id, out, size);
	return resolve_user((const struct call_ctx *)ctx, id, out, size);
}

int resolve_cached(void *ignored, const char *id, char *out, size_t size)
{
	(void)ignored;
	if (!id || !id[0])
		return 0;
	return users_cache_get(id, out, size);
}

/* The message objects of an answer: the first "{" after the "messages"
 * key, then the first "{" after each object's end, so objects nested in a
 * message are never visited as messages. */
struct message_cursor {
	const char *obj; /* current object's "{" */
	const char *end; /* just past its closing bracket */
};

static int message_first(const char *body, struct message_cursor *c)
{
	const char *v = json_value_after_key(body, body + strlen(body), "messages");
	c->obj = v ? strchr(v, '{') : nullptr;
	const char *close = c->obj ? json_token_end(c->obj) : nullptr;
	c->end = close ? close + 1 : nullptr;
	return close != nullptr;
}

static int message_next(struct message_cursor *c)
{
	c->obj = strchr(c->end, '{');
	const char *close = c->obj ? json_token_end(c->obj) : nullptr;
	c->end = close ? close + 1 : nullptr;
	return close != nullptr;
}

/* Writes the resolved name of user, else the id, else "?". */
static void sender_name(const struct call_ctx *ctx, const char *user, char *out, size_t size)
{
	if (!resolve_user(ctx, user, out, size))
		text_copy(out, size, user[0] ? user : "?");
}

int quote_fetch(void *ctx, const char *channel, const char *ts, char *name_out, size_t name_size,
		char *text_out, size_t text_size)
{
	const struct call_ctx *c = (const struct call_ctx *)ctx;
	if (!c || !channel || !ts || !name_out || name_size == 0 || !text_out || text_size == 0)
		return -1;
	const struct slack_param params[] = {
		{"channel", channel}, {"latest", ts}, {"oldest", ts}, {"inclusive", "true"}, {"limit", "1"},
	};
	struct slack_result r;
	memset(&r, 0, sizeof r);
	if (slack_call(c->cfg, c->transport, "conversations.history", params,
		       (int)(sizeof params / sizeof params[0]), &r) != 0 ||
	    !r.body) {
		free(r.body);
		return -1;
	}
	int found = -1;
	struct message_cursor cur;
	for (int more = message_first(r.body, &cur); more; more = message_next(&cur)) {
		char mts[MODEL_TS_CAP] = "";
		json_member_string(cur.obj, cur.end, "ts", mts, sizeof mts);
		if (strcmp(mts, ts) != 0)
			continue;
		char user[MODEL_ID_CAP] = "";
		json_member_string(cur.obj, cur.end, "user", user, sizeof user);
		sender_name(c, user, name_out, name_size);
		text_out[0] = '\0';
		json_member_string(cur.obj, cur.end, "text", text_out, text_size);
		found = 0;
		break;
	}
	free(r.body);
	return found;
}

/* ---- merging ---- */

static int holds_ts(const struct channel_entry *e, const char *ts)
{
	int32_t n = e->count < 0 ? 0 : e->count > MODEL_MAX_MESSAGES ? MODEL_MAX_MESSAGES : e->count;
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

	int more = 0;
	if (json_bool_b(body, body + strlen(body), "has_more", &more) == 1 && more != entry->has_more) {
		entry->has_more = more;
		*repaint = 1;
	}

	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_tick;
	opt.fetch_quote = ui_quote_cache_fetch;
	opt.user = (void *)ctx;
	ui_quote_cache_set_fetcher(quote_fetch, (void *)ctx);
	ui_quote_cache_reset();

	char high[MODEL_TS_CAP];
	text_copy(high, sizeof high, entry->oldest);
	struct message_cursor cur;
	for (int more_objs = message_first(body, &cur); more_objs; more_objs = message_next(&cur)) {
		struct incoming_message in;
		memset(&in, 0, sizeof in);
		json_member_string(cur.obj, cur.end, "ts", in.ts, sizeof in.ts);
		if (!in.ts[0])
			continue;
		if (!high[0] || ts_cmp(in.ts, high) > 0)
			text_copy(high, sizeof high, in.ts);
		json_member_string(cur.obj, cur.end, "subtype", in.subtype, sizeof in.subtype);
		if (in.subtype[0] || holds_ts(entry, in.ts))
			continue;
		json_member_string(cur.obj, cur.end, "user", in.user, sizeof in.user);
		json_member_string(cur.obj, cur.end, "text", in.text, sizeof in.text);
		char sender[SENDER_NAME_CAP];
		sender_name(ctx, in.user, sender, sizeof sender);
		msg_insert(entry, &in, sender, &opt);
		*save = 1;
		*repaint = 1;
	}
	if (high[0] && strcmp(high, entry->oldest) != 0) {
		text_copy(entry->oldest, sizeof entry->oldest, high);
		*save = 1;
	}
	ui_quote_cache_set_fetcher(nullptr, nullptr);
}
