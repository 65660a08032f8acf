/* Reading one message object of an answer into what the screens show: the
 * sender of every kind of post, the body (Block Kit blocks, else the text;
 * attachments; files) as one Pango markup text of any length, gathered in
 * a growable string and stored through msg_set_markup, and the thread,
 * edit and reaction marks. */
#include "merge/shape.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client/json.h"
#include "core/text.h"
#include "merge/blocks.h"

#define NAME_PIECE_CAP 256

namespace
{

using std::string;

/* What the service shows for a deleted thread root that keeps its replies. */
const char TOMBSTONE_TEXT[] = "This message was deleted.";
/* A file past the plan's limit: the service sends only its id. */
const char HIDDEN_FILE_TEXT[] = "\xF0\x9F\x93\x8E file hidden by the workspace's plan";

/* A heap string of the renderer or the JSON reader, freed with the scope. */
struct heap_text {
	char *p = nullptr;
	explicit heap_text(char *s) : p(s)
	{
	}
	~heap_text()
	{
		free(p);
	}
	heap_text(const heap_text &) = delete;
	heap_text &operator=(const heap_text &) = delete;
};

/* A line break before a piece unless the text is still empty. */
void put_break(string *o)
{
	if (!o->empty())
		*o += '\n';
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

/* The member's value as a whole number, or 0. */
int32_t member_int(const char *obj, const char *end, const char *key)
{
	int32_t v = 0;
	return json_member_int32(obj, end, key, &v) == 1 ? v : 0;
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

/* Renders a service text member of [obj, end), whole, into out; false when
 * the member is missing or empty. */
bool render_member(const char *obj, const char *end, const char *key,
                   const struct render_options *opt, string *out)
{
	out->clear();
	heap_text text(blocks_member_dup(obj, end, key));
	if (!text.p || !text.p[0])
		return false;
	heap_text m(render_mrkdwn_dup(text.p, opt, nullptr));
	if (m.p)
		*out = m.p;
	return !out->empty();
}

/* Each attachment: its pretext, then its blocks when they show anything,
 * else its title in bold, its text and its fields; the fallback (the
 * service's plain summary) when it has none of them. */
void put_attachments(string *o, const char *obj, const char *end,
                     const struct render_options *opt)
{
	struct json_walk w;
	const char *a, *a_end;
	json_walk_member(&w, obj, end, "attachments");
	while (json_walk_next(&w, &a, &a_end)) {
		string piece;
		bool any = false;
		if (render_member(a, a_end, "pretext", opt, &piece)) {
			put_break(o);
			*o += piece;
			any = true;
		}
		heap_text blocks(blocks_markup(a, a_end, opt, nullptr));
		if (blocks.p) {
			put_break(o);
			*o += blocks.p;
			continue;
		}
		if (render_member(a, a_end, "title", opt, &piece)) {
			put_break(o);
			*o += "<b>" + piece + "</b>";
			any = true;
		}
		if (render_member(a, a_end, "text", opt, &piece)) {
			put_break(o);
			*o += piece;
			any = true;
		}
		struct json_walk fw;
		const char *f, *f_end;
		json_walk_member(&fw, a, a_end, "fields");
		while (json_walk_next(&fw, &f, &f_end)) {
			string title, value;
			bool has_title = render_member(f, f_end, "title", opt, &title);
			bool has_value = render_member(f, f_end, "value", opt, &value);
			if (!has_title && !has_value)
				continue;
			put_break(o);
			if (has_title)
				*o += "<b>" + title + "</b> ";
			*o += value;
			any = true;
		}
		if (!any && render_member(a, a_end, "fallback", opt, &piece)) {
			put_break(o);
			*o += piece;
		}
	}
}

/* Each shared file: "📎 title · name · kind", the title left out when it
 * is the name; a file the plan hides says so. */
void put_files(string *o, const char *obj, const char *end)
{
	struct json_walk w;
	const char *f, *f_end;
	json_walk_member(&w, obj, end, "files");
	while (json_walk_next(&w, &f, &f_end)) {
		char mode[64] = "";
		json_member_string(f, f_end, "mode", mode, sizeof mode);
		if (strcmp(mode, "hidden_by_limit") == 0) {
			put_break(o);
			*o += HIDDEN_FILE_TEXT;
			continue;
		}
		char name[NAME_PIECE_CAP] = "", title[NAME_PIECE_CAP] = "", kind[64] = "";
		json_member_string(f, f_end, "name", name, sizeof name);
		json_member_string(f, f_end, "title", title, sizeof title);
		if (!json_member_string(f, f_end, "pretty_type", kind, sizeof kind) || !kind[0])
			if (!json_member_string(f, f_end, "filetype", kind, sizeof kind) ||
			    !kind[0])
				json_member_string(f, f_end, "mimetype", kind, sizeof kind);
		string line = "\xF0\x9F\x93\x8E ";
		char esc[NAME_PIECE_CAP * 2];
		const char *parts[] = {strcmp(title, name) != 0 ? title : "", name, kind};
		int shown = 0;
		for (const char *part : parts) {
			if (!part[0])
				continue;
			escape_plain(part, esc, sizeof esc);
			if (shown++)
				line += " \xC2\xB7 ";
			line += esc;
		}
		if (!shown)
			line += "file";
		put_break(o);
		*o += line;
	}
}

/* The name a bot's post shows: its own username, its bot_profile's name,
 * the name of its bot user, else "bot" (never its bot id). */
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
	text_copy(out, cap, "bot");
}

/* The whole body of the message: its blocks when they show anything, else
 * its text; then its attachments and files; a deleted thread root says so;
 * a message with nothing the screen could show says what kind it was. */
string body_of(const char *obj, const char *end, const char *subtype,
               const struct render_options *opt)
{
	string o;
	if (strcmp(subtype, "tombstone") == 0)
		return TOMBSTONE_TEXT;
	heap_text blocks(blocks_markup(obj, end, opt, nullptr));
	if (blocks.p)
		o = blocks.p;
	else
		render_member(obj, end, "text", opt, &o);
	put_attachments(&o, obj, end, opt);
	put_files(&o, obj, end);
	if (o.empty()) {
		char what[MODEL_TS_CAP * 2];
		escape_plain(subtype[0] ? subtype : "message without text", what, sizeof what);
		for (char *c = what; *c; c++)
			if (*c == '_')
				*c = ' ';
		o = string("<i>") + what + "</i>";
	}
	return o;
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
	out->reply_count = member_int(obj, end, "reply_count");
}

int shape_visible(const struct message_head *h)
{
	static const char *const left_out[] = {"channel_join", "channel_leave", "group_join",
	                                       "group_leave"};
	if (!h || !h->ts[0])
		return 0;
	/* A deleted thread root stays while it has replies: it opens them. */
	if (h->hidden)
		return strcmp(h->subtype, "tombstone") == 0 && h->reply_count > 0;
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
	string o;
	bool more = false;
	/* Room for the "…" that says more did not fit. */
	const size_t keep = sizeof "\xE2\x80\xA6" - 1;
	struct json_walk w;
	const char *r, *r_end;
	json_walk_member(&w, obj, end, "reactions");
	while (json_walk_next(&w, &r, &r_end)) {
		char name[80] = "";
		if (!json_member_string(r, r_end, "name", name, sizeof name) || !name[0])
			continue;
		int32_t count = member_int(r, r_end, "count");
		if (count <= 0)
			count = array_length(json_member(r, r_end, "users"), r_end);
		/* "+1::skin-tone-3" renders toned, as the service shows it. */
		string code = string(":") + name + ":";
		heap_text emoji(render_mrkdwn_dup(code.c_str(), nullptr, nullptr));
		char number[24];
		snprintf(number, sizeof number, " %ld", (long)(count > 0 ? count : 1));
		string piece = string(emoji.p ? emoji.p : "") + number;
		const size_t sep = o.empty() ? 0 : 2;
		if (o.size() + sep + piece.size() > cap - 1 - keep) {
			more = true;
			break;
		}
		if (sep)
			o += "  ";
		o += piece;
	}
	if (more && o.size() + keep <= cap - 1)
		o += "\xE2\x80\xA6";
	text_copy(out, cap, o.c_str());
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
	} else if (!resolve_user(ctx, user, msg->sender, sizeof msg->sender)) {
		/* A search match names its author by handle when the cache does
		 * not. */
		if (!json_member_string(obj, end, "username", msg->sender, sizeof msg->sender) ||
		    !msg->sender[0])
			text_copy(msg->sender, sizeof msg->sender, user[0] ? user : "?");
	}
	if (strcmp(subtype, "thread_broadcast") == 0)
		msg->flags |= MSG_BROADCAST;
	if (member_is_object(obj, end, "edited"))
		msg->flags |= MSG_EDITED;

	/* Bold, italic and strike show as the service's clients show them. */
	struct render_options styled = {};
	if (opt)
		styled = *opt;
	styled.format_flags |= RENDER_BOLD | RENDER_ITALIC | RENDER_STRIKE;
	const string body = body_of(obj, end, subtype, &styled);
	msg_set_markup(msg, body.data(), body.size());

	msg->thread_ts[0] = msg->latest_reply[0] = '\0';
	json_member_string(obj, end, "thread_ts", msg->thread_ts, sizeof msg->thread_ts);
	json_member_string(obj, end, "latest_reply", msg->latest_reply, sizeof msg->latest_reply);
	msg->reply_count = member_int(obj, end, "reply_count");
	if (msg->reply_count < 0)
		msg->reply_count = 0;
	shape_reactions(obj, end, msg->reactions, sizeof msg->reactions);
}
