/* Reading one message object of an answer into what the screens show: the
 * sender of every kind of post, the body (text, attachments, files) as one
 * Pango markup text, and the thread, edit and reaction marks. Never
 * allocates: pieces are rendered into stack buffers and appended whole. */
#include "merge/shape.h"

#include <stdio.h>
#include <string.h>

#include "client/json.h"
#include "core/text.h"

#define PIECE_CAP 2048 /* one rendered attachment piece or file line */
#define NAME_PIECE_CAP 256

namespace
{

/* A markup text being built in a fixed field: pieces go in whole or not at
 * all, so the result stays valid markup; once one did not fit, "…" ends it
 * where there is room and nothing more is added. */
struct markup_out {
	char *p;
	size_t cap;
	size_t len;
	int full;
};

void out_init(struct markup_out *o, char *p, size_t cap)
{
	o->p = p;
	o->cap = cap;
	o->len = strnlen(p, cap ? cap - 1 : 0);
	o->full = 0;
}

void out_put(struct markup_out *o, const char *s, size_t n)
{
	if (o->full || o->cap == 0)
		return;
	if (n > o->cap - 1 - o->len) {
		o->full = 1;
		static const char more[] = "…";
		if (sizeof more - 1 <= o->cap - 1 - o->len) {
			memcpy(o->p + o->len, more, sizeof more - 1);
			o->len += sizeof more - 1;
		}
		o->p[o->len] = '\0';
		return;
	}
	memcpy(o->p + o->len, s, n);
	o->len += n;
	o->p[o->len] = '\0';
}

void out_str(struct markup_out *o, const char *s)
{
	out_put(o, s, strlen(s));
}

/* A line break before a piece unless the text is still empty. */
void out_break(struct markup_out *o)
{
	if (o->len)
		out_str(o, "\n");
}

/* Text that is no markup (file names), escaped for Pango into out. */
void escape_plain(const char *s, char *out, size_t cap)
{
	char clean[NAME_PIECE_CAP * 3 + 1];
	sanitize_copy(clean, sizeof clean, s);
	size_t o = 0;
	for (const char *c = clean; *c; c++) {
		const char *rep = *c == '&'   ? "&amp;"
		                  : *c == '<' ? "&lt;"
		                  : *c == '>' ? "&gt;"
		                              : nullptr;
		size_t n = rep ? strlen(rep) : 1;
		if (o + n >= cap)
			break;
		if (rep)
			memcpy(out + o, rep, n);
		else
			out[o] = *c;
		o += n;
	}
	o = text_utf8_prefix(out, o);
	out[o] = '\0';
}

/* The member's value as a number (a JSON number or a string of digits),
 * or 0. */
int32_t member_int(const char *obj, const char *end, const char *key)
{
	const char *v = json_member(obj, end, key);
	if (!v)
		return 0;
	while (v < end && (*v == ' ' || *v == '"'))
		v++;
	return text_parse_int32(v, (size_t)(end - v));
}

/* The number of values in the array that starts at v (blanks skipped). */
int32_t array_length(const char *v, const char *end)
{
	if (!v)
		return 0;
	while (v < end && (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r'))
		v++;
	if (v >= end || *v != '[')
		return 0;
	int32_t n = 0;
	const char *p = v + 1;
	for (;;) {
		while (p < end &&
		       (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ','))
			p++;
		if (p >= end || *p == ']' || !*p)
			return n;
		const char *next = json_value_end(p, end);
		if (!next || next <= p)
			return n;
		n++;
		p = next;
	}
}

int member_is_object(const char *obj, const char *end, const char *key)
{
	const char *sub, *sub_end;
	return json_member_object(obj, end, key, &sub, &sub_end);
}

/* Renders a service text member of [obj, end) into out; 0 when the member
 * is missing or empty. */
int render_member(const char *obj, const char *end, const char *key,
                  const struct render_options *opt, char *out, size_t cap)
{
	char text[INCOMING_TEXT_CAP] = "";
	out[0] = '\0';
	if (!json_member_string(obj, end, key, text, sizeof text) || !text[0])
		return 0;
	render_mrkdwn(text, out, cap, opt);
	return out[0] != '\0';
}

/* Each attachment: its pretext, its title in bold, its text and its
 * fields; the fallback (the service's plain summary) when it has none of
 * them. */
void put_attachments(struct markup_out *o, const char *obj, const char *end,
                     const struct render_options *opt)
{
	struct json_walk w;
	const char *a, *a_end;
	json_walk_member(&w, obj, end, "attachments");
	while (json_walk_next(&w, &a, &a_end)) {
		char piece[PIECE_CAP];
		int any = 0;
		if (render_member(a, a_end, "pretext", opt, piece, sizeof piece)) {
			out_break(o);
			out_str(o, piece);
			any = 1;
		}
		if (render_member(a, a_end, "title", opt, piece, sizeof piece)) {
			out_break(o);
			out_str(o, "<b>");
			out_str(o, piece);
			out_str(o, "</b>");
			any = 1;
		}
		if (render_member(a, a_end, "text", opt, piece, sizeof piece)) {
			out_break(o);
			out_str(o, piece);
			any = 1;
		}
		struct json_walk fw;
		const char *f, *f_end;
		json_walk_member(&fw, a, a_end, "fields");
		while (json_walk_next(&fw, &f, &f_end)) {
			char value[PIECE_CAP / 2];
			int has_title =
			    render_member(f, f_end, "title", opt, piece, sizeof piece / 2);
			int has_value = render_member(f, f_end, "value", opt, value, sizeof value);
			if (!has_title && !has_value)
				continue;
			out_break(o);
			if (has_title) {
				out_str(o, "<b>");
				out_str(o, piece);
				out_str(o, "</b> ");
			}
			out_str(o, value);
			any = 1;
		}
		if (!any && render_member(a, a_end, "fallback", opt, piece, sizeof piece)) {
			out_break(o);
			out_str(o, piece);
		}
	}
}

/* Each shared file: "📎 title · name · kind", the title left out when it
 * is the name. */
void put_files(struct markup_out *o, const char *obj, const char *end)
{
	struct json_walk w;
	const char *f, *f_end;
	json_walk_member(&w, obj, end, "files");
	while (json_walk_next(&w, &f, &f_end)) {
		char name[NAME_PIECE_CAP] = "", title[NAME_PIECE_CAP] = "", kind[64] = "";
		json_member_string(f, f_end, "name", name, sizeof name);
		json_member_string(f, f_end, "title", title, sizeof title);
		if (!json_member_string(f, f_end, "pretty_type", kind, sizeof kind) || !kind[0])
			if (!json_member_string(f, f_end, "filetype", kind, sizeof kind) ||
			    !kind[0])
				json_member_string(f, f_end, "mimetype", kind, sizeof kind);
		char line[PIECE_CAP] = "📎 ";
		char esc[NAME_PIECE_CAP * 2];
		const char *parts[] = {strcmp(title, name) != 0 ? title : "", name, kind};
		int shown = 0;
		for (const char *part : parts) {
			if (!part[0])
				continue;
			escape_plain(part, esc, sizeof esc);
			if (shown++)
				strncat(line, " · ", sizeof line - strlen(line) - 1);
			strncat(line, esc, sizeof line - strlen(line) - 1);
		}
		if (!shown)
			strncat(line, "file", sizeof line - strlen(line) - 1);
		out_break(o);
		out_str(o, line);
	}
}

/* The name a bot's post shows: its own username, its bot_profile's name,
 * the name of its bot user, its bot id, else "bot". */
void bot_sender(const char *obj, const char *end, const char *user, const struct call_ctx *ctx,
                char *out, size_t cap)
{
	if (json_member_string(obj, end, "username", out, cap) && out[0])
		return;
	const char *p, *p_end;
	if (json_member_object(obj, end, "bot_profile", &p, &p_end) &&
	    json_member_string(p, p_end, "name", out, cap) && out[0])
		return;
	if (user[0] && resolve_user(ctx, user, out, cap))
		return;
	if (json_member_string(obj, end, "bot_id", out, cap) && out[0])
		return;
	text_copy(out, cap, "bot");
}

} // namespace

void shape_head(const char *obj, const char *end, struct message_head *out)
{
	memset(out, 0, sizeof *out);
	json_member_string(obj, end, "ts", out->ts, sizeof out->ts);
	json_member_string(obj, end, "subtype", out->subtype, sizeof out->subtype);
	int hidden = 0;
	if (json_member_bool(obj, end, "hidden", &hidden) == 1)
		out->hidden = hidden;
}

int shape_visible(const struct message_head *h)
{
	static const char *const left_out[] = {"channel_join", "channel_leave", "group_join",
	                                       "group_leave"};
	if (!h || !h->ts[0] || h->hidden)
		return 0;
	for (const char *s : left_out)
		if (strcmp(h->subtype, s) == 0)
			return 0;
	return 1;
}

void shape_reactions(const char *obj, const char *end, char *out, size_t cap)
{
	if (!out || cap == 0)
		return;
	out[0] = '\0';
	struct markup_out o;
	out_init(&o, out, cap);
	/* Room for the "…" that says more did not fit. */
	const size_t keep = sizeof "…" - 1;
	struct json_walk w;
	const char *r, *r_end;
	json_walk_member(&w, obj, end, "reactions");
	while (json_walk_next(&w, &r, &r_end)) {
		char name[64] = "";
		if (!json_member_string(r, r_end, "name", name, sizeof name) || !name[0])
			continue;
		/* "+1::skin-tone-3": the tone modifier cannot show in one colour. */
		char *tone = strstr(name, "::");
		if (tone)
			*tone = '\0';
		int32_t count = member_int(r, r_end, "count");
		if (count <= 0)
			count = array_length(json_member(r, r_end, "users"), r_end);
		char code[80], emoji[RENDER_NAME_CAP * 2];
		size_t n = strlen(name);
		code[0] = ':';
		memcpy(code + 1, name, n);
		code[n + 1] = ':';
		code[n + 2] = '\0';
		render_mrkdwn(code, emoji, sizeof emoji, nullptr);
		char piece[sizeof emoji + 24];
		size_t len = strlen(emoji);
		memcpy(piece, emoji, len);
		int k = snprintf(piece + len, sizeof piece - len, " %ld",
		                 (long)(count > 0 ? count : 1));
		len += (size_t)(k > 0 ? k : 0);
		const size_t sep = o.len ? 2 : 0;
		if (o.len + sep + len > cap - 1 - keep) {
			out_put(&o, "", cap); /* does not fit: ends the summary with "…" */
			break;
		}
		if (sep)
			out_str(&o, "  ");
		out_put(&o, piece, len);
	}
}

void shape_fill(struct message_entry *msg, const char *obj, const char *end,
                const struct call_ctx *ctx, const struct render_options *opt)
{
	if (!msg || !obj || !end)
		return;
	char user[MODEL_ID_CAP] = "", subtype[MODEL_TS_CAP] = "", bot_id[MODEL_ID_CAP] = "";
	json_member_string(obj, end, "user", user, sizeof user);
	json_member_string(obj, end, "subtype", subtype, sizeof subtype);
	json_member_string(obj, end, "bot_id", bot_id, sizeof bot_id);

	msg->flags = 0;
	if (strcmp(subtype, "bot_message") == 0 || bot_id[0]) {
		msg->flags |= MSG_BOT;
		bot_sender(obj, end, user, ctx, msg->sender, sizeof msg->sender);
	} else {
		resolve_sender(ctx, user, msg->sender, sizeof msg->sender);
	}
	if (strcmp(subtype, "thread_broadcast") == 0)
		msg->flags |= MSG_BROADCAST;
	if (member_is_object(obj, end, "edited"))
		msg->flags |= MSG_EDITED;

	/* The body is built in a buffer of its own, then kept as the
	 * message's. */
	char body[4 * INCOMING_TEXT_CAP];
	body[0] = '\0';
	render_member(obj, end, "text", opt, body, sizeof body);
	struct markup_out o;
	out_init(&o, body, sizeof body);
	put_attachments(&o, obj, end, opt);
	put_files(&o, obj, end);
	/* Nothing the screen could show: say what kind of message it was
	 * rather than show an empty row. */
	if (!o.len) {
		char what[MODEL_TS_CAP * 2];
		escape_plain(subtype[0] ? subtype : "message without text", what, sizeof what);
		for (char *c = what; *c; c++)
			if (*c == '_')
				*c = ' ';
		out_str(&o, "<i>");
		out_str(&o, what);
		out_str(&o, "</i>");
	}
	msg_set_markup(msg, body, o.len);

	msg->thread_ts[0] = msg->latest_reply[0] = '\0';
	json_member_string(obj, end, "thread_ts", msg->thread_ts, sizeof msg->thread_ts);
	json_member_string(obj, end, "latest_reply", msg->latest_reply, sizeof msg->latest_reply);
	msg->reply_count = member_int(obj, end, "reply_count");
	if (msg->reply_count < 0)
		msg->reply_count = 0;
	shape_reactions(obj, end, msg->reactions, sizeof msg->reactions);
}
