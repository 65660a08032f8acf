/* Block Kit to Pango markup. The blocks array is read in place with the
 * JSON reader; what the user sees of each block is gathered in a growable
 * string, so nothing is cut, and handed out as one heap block. Shown:
 *
 *   section     its text, then each field on a line, then an accessory
 *               button as "[label]"
 *   header      its plain text in bold
 *   context     its texts and image alt texts on one line, two spaces apart
 *   divider     a rule (not content on its own)
 *   image       its alt text (or title) in italics after a picture sign
 *   actions     the labels of its buttons, "[label]", two spaces apart
 *   rich_text   sections, lists ("• item", "1. item", indented four spaces
 *               a level), quotes ("> " a line) and preformatted parts
 *               (indented four spaces); inline text with its styles, links,
 *               user, channel, user group and broadcast mentions, emoji,
 *               dates (their fallback, else the UTC time)
 *
 * Any other kind shows nothing. Text objects are "mrkdwn" (rendered as
 * message text) or "plain_text" (escaped; its :shortcodes: shown as emoji
 * unless "emoji" is false). */
#include "merge/blocks.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "client/json.h"
#include "core/text.h"

namespace
{

using std::string;

#define KIND_CAP 32        /* a block's or an element's "type" */
#define ID_CAP 64          /* a mention's id */
#define BLOCK_DEPTH_MAX 8  /* list nesting shown by indentation */
const char RULE[] = "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
                    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"; /* eight U+2500 */
const char QUOTE_START[] = "    \xE2\x86\xAA "; /* how the renderer quotes a permalink */
const char PICTURE[] = "\xF0\x9F\x96\xBC "; /* U+1F5BC and a space */
const char *const BULLETS[] = {"\xE2\x80\xA2 ", "\xE2\x97\xA6 ", "\xE2\x96\xAA "}; /* • ◦ ▪ */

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
	const char *str() const
	{
		return p ? p : "";
	}
};

void kind_of(const char *obj, const char *end, char *out)
{
	out[0] = '\0';
	json_member_string(obj, end, "type", out, KIND_CAP);
}

/* Text that is no markup, escaped for Pango (control bytes and invalid
 * UTF-8 neutralised first). */
void put_plain(string *out, const char *s)
{
	size_t n = strlen(s);
	std::vector<char> clean(3 * n + 1);
	sanitize_copy(clean.data(), clean.size(), s);
	for (const char *c = clean.data(); *c; c++) {
		switch (*c) {
		case '&':
			*out += "&amp;";
			break;
		case '<':
			*out += "&lt;";
			break;
		case '>':
			*out += "&gt;";
			break;
		default:
			*out += *c;
		}
	}
}

/* mrkdwn rendered as message text is. */
void put_mrkdwn(string *out, const char *text, const render_options *opt)
{
	heap_text m(render_mrkdwn_dup(text, opt, nullptr));
	*out += m.str();
}

inline bool emoji_name_byte(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
	       c == '-';
}

/* Plain text with its :shortcodes: (and a skin tone after one) as the
 * renderer shows them; everything else escaped. */
void put_plain_emoji(string *out, const char *s, const render_options *opt)
{
	string run;
	auto flush = [&]() {
		put_plain(out, run.c_str());
		run.clear();
	};
	size_t i = 0;
	while (s[i]) {
		if (s[i] == ':') {
			size_t k = i + 1;
			while (emoji_name_byte(s[k]))
				k++;
			if (k > i + 1 && s[k] == ':') {
				size_t stop = k + 1;
				if (strncmp(s + stop, ":skin-tone-", 11) == 0) {
					size_t t = stop + 11;
					while (emoji_name_byte(s[t]))
						t++;
					if (s[t] == ':')
						stop = t + 1;
				}
				flush();
				string code(s + i, stop - i);
				render_options emoji_only = {};
				if (opt)
					emoji_only.drop_unlisted_emoji = opt->drop_unlisted_emoji;
				put_mrkdwn(out, code.c_str(), &emoji_only);
				i = stop;
				continue;
			}
		}
		run += s[i++];
	}
	flush();
}

/* A text object: {"type": "mrkdwn" | "plain_text", "text", "emoji"}. */
void put_text_object(string *out, const char *o, const char *oe, const render_options *opt)
{
	char kind[KIND_CAP];
	kind_of(o, oe, kind);
	heap_text text(blocks_member_dup(o, oe, "text"));
	if (!text.p || !text.p[0])
		return;
	if (strcmp(kind, "mrkdwn") == 0) {
		put_mrkdwn(out, text.p, opt);
		return;
	}
	int emoji = 1;
	json_member_bool(o, oe, "emoji", &emoji);
	if (emoji)
		put_plain_emoji(out, text.p, opt);
	else
		put_plain(out, text.p);
}

/* The member key's text object, if any. */
void put_text_member(string *out, const char *obj, const char *end, const char *key,
                     const render_options *opt)
{
	const char *o, *oe;
	if (json_member_object(obj, end, key, &o, &oe))
		put_text_object(out, o, oe, opt);
}

/* "[label]" of a button element; nothing for other elements. */
void put_button(string *out, const char *el, const char *ee, const render_options *opt)
{
	char kind[KIND_CAP];
	kind_of(el, ee, kind);
	if (strcmp(kind, "button") != 0)
		return;
	string label;
	put_text_member(&label, el, ee, "text", opt);
	if (label.empty())
		return;
	*out += "[" + label + "]";
}

/* An image's alt text (or its title), in italics after a picture sign. */
void put_image(string *out, const char *el, const char *ee, const render_options *opt)
{
	string alt;
	heap_text a(blocks_member_dup(el, ee, "alt_text"));
	if (a.p && a.p[0])
		put_plain(&alt, a.p);
	else
		put_text_member(&alt, el, ee, "title", opt);
	if (alt.empty())
		return;
	*out += PICTURE;
	*out += "<i>" + alt + "</i>";
}

/* The id member key when it is letters and digits only, else "". */
void member_id(const char *el, const char *ee, const char *key, char *out)
{
	out[0] = '\0';
	if (!json_member_string(el, ee, key, out, ID_CAP))
		return;
	for (const char *c = out; *c; c++) {
		if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))) {
			out[0] = '\0';
			return;
		}
	}
}

/* Text for a mrkdwn link: the service's own escaping of "&", "<", ">",
 * on one line. */
string link_part(const char *s)
{
	string r;
	for (; *s; s++) {
		switch (*s) {
		case '&':
			r += "&amp;";
			break;
		case '<':
			r += "&lt;";
			break;
		case '>':
			r += "&gt;";
			break;
		case '\n':
		case '|':
			r += ' ';
			break;
		default:
			r += *s;
		}
	}
	return r;
}

/* A date element: its fallback, else its time in UTC. */
void put_date(string *out, const char *el, const char *ee)
{
	heap_text fallback(blocks_member_dup(el, ee, "fallback"));
	if (fallback.p && fallback.p[0]) {
		put_plain(out, fallback.p);
		return;
	}
	int64_t secs = 0;
	if (json_member_int64(el, ee, "timestamp", &secs) != 1 || secs < 0 ||
	    secs > 999999999999LL)
		return;
	time_t t = (time_t)secs;
	struct tm tm;
	char when[40];
	if (gmtime_r(&t, &tm) && strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &tm))
		*out += when;
}

/* Mentions as rich text writes them, and as mrkdwn does. */
struct mention_kind {
	const char *kind; /* the element's type */
	const char *key;  /* the member holding the id */
	const char *open; /* mrkdwn before the id */
};
const mention_kind MENTIONS[] = {
    {"user", "user_id", "<@"},
    {"channel", "channel_id", "<#"},
    {"usergroup", "usergroup_id", "<!subteam^"},
    {"broadcast", "range", "<!"},
};

const mention_kind *mention_of(const char *kind)
{
	for (const mention_kind &m : MENTIONS)
		if (strcmp(m.kind, kind) == 0)
			return &m;
	return nullptr;
}

/* One inline element of rich text; pre: inside a preformatted part, where
 * styles do not show. */
void put_inline(string *out, const char *el, const char *ee, const render_options *opt, bool pre)
{
	char kind[KIND_CAP], id[ID_CAP];
	kind_of(el, ee, kind);
	if (strcmp(kind, "text") == 0) {
		heap_text text(blocks_member_dup(el, ee, "text"));
		if (!text.p || !text.p[0])
			return;
		int bold = 0, italic = 0, strike = 0, code = 0;
		const char *st, *se;
		if (!pre && json_member_object(el, ee, "style", &st, &se)) {
			json_member_bool(st, se, "bold", &bold);
			json_member_bool(st, se, "italic", &italic);
			json_member_bool(st, se, "strike", &strike);
			json_member_bool(st, se, "code", &code);
		}
		const uint32_t flags = opt ? opt->format_flags : 0;
		bold = bold && (flags & RENDER_BOLD);
		italic = italic && (flags & RENDER_ITALIC);
		strike = strike && (flags & RENDER_STRIKE);
		string piece;
		put_plain(&piece, text.p);
		/* Innermost first: code, strike, italic, bold. */
		const struct {
			bool on;
			const char *open, *close;
		} wraps[] = {{code != 0, "'", "'"},
		             {strike != 0, "<s>", "</s>"},
		             {italic != 0, "<i>", "</i>"},
		             {bold != 0, "<b>", "</b>"}};
		string before, after;
		for (const auto &w : wraps) {
			if (!w.on)
				continue;
			before.insert(0, w.open);
			after += w.close;
		}
		*out += before;
		*out += piece;
		*out += after;
	} else if (strcmp(kind, "link") == 0) {
		heap_text url(blocks_member_dup(el, ee, "url"));
		heap_text text(blocks_member_dup(el, ee, "text"));
		if (!url.p || !url.p[0])
			return;
		if (pre) {
			put_plain(out, text.p && text.p[0] ? text.p : url.p);
			return;
		}
		string link = "<";
		link += link_part(url.p);
		if (text.p && text.p[0]) {
			link += '|';
			link += link_part(text.p);
		}
		link += '>';
		string shown;
		put_mrkdwn(&shown, link.c_str(), opt);
		/* A quoted permalink starts a line of its own, as in text. */
		if (shown.starts_with(QUOTE_START) && !out->empty() && out->back() != '\n')
			*out += '\n';
		*out += shown;
	} else if (const mention_kind *m = mention_of(kind)) {
		member_id(el, ee, m->key, id);
		if (id[0]) {
			string code = m->open;
			code += id;
			code += '>';
			put_mrkdwn(out, code.c_str(), opt);
		}
	} else if (strcmp(kind, "emoji") == 0) {
		char name[80] = "";
		json_member_string(el, ee, "name", name, sizeof name);
		size_t n = strlen(name);
		if (!n || n > 64)
			return;
		for (size_t k = 0; k < n; k++)
			if (!emoji_name_byte(name[k]))
				return;
		string code = ":";
		code += name;
		code += ':';
		int32_t tone = 0;
		if (json_member_int32(el, ee, "skin_tone", &tone) == 1 && tone >= 2 && tone <= 6) {
			code += ":skin-tone-";
			code += (char)('0' + tone);
			code += ':';
		}
		put_plain_emoji(out, code.c_str(), opt);
	} else if (strcmp(kind, "date") == 0) {
		put_date(out, el, ee);
	} else if (strcmp(kind, "color") == 0) {
		heap_text value(blocks_member_dup(el, ee, "value"));
		if (value.p)
			put_plain(out, value.p);
	}
}

/* The member's value as a whole number, or 0. */
int member_int(const char *obj, const char *end, const char *key)
{
	int32_t v = 0;
	return json_member_int32(obj, end, key, &v) == 1 ? v : 0;
}

/* The inline elements of a section, quote or preformatted part. */
string inline_run(const char *part, const char *pe, const render_options *opt, bool pre)
{
	string run;
	struct json_walk w;
	const char *el, *ee;
	json_walk_member(&w, part, pe, "elements");
	while (json_walk_next(&w, &el, &ee))
		put_inline(&run, el, ee, opt, pre);
	return run;
}

/* Every line of text with prefix before it. */
string prefix_lines(const string &text, const char *prefix)
{
	string r = prefix;
	for (char c : text) {
		r += c;
		if (c == '\n')
			r += prefix;
	}
	return r;
}

void trim_line_feeds(string *s)
{
	while (!s->empty() && s->back() == '\n')
		s->pop_back();
}

/* A rich_text block's parts, each on lines of its own. */
void put_rich_text(string *out, const char *block, const char *bend, const render_options *opt)
{
	struct json_walk w;
	const char *part, *pe;
	json_walk_member(&w, block, bend, "elements");
	while (json_walk_next(&w, &part, &pe)) {
		char kind[KIND_CAP];
		kind_of(part, pe, kind);
		string piece;
		if (strcmp(kind, "rich_text_section") == 0) {
			piece = inline_run(part, pe, opt, false);
		} else if (strcmp(kind, "rich_text_quote") == 0) {
			piece = inline_run(part, pe, opt, false);
			trim_line_feeds(&piece);
			piece = prefix_lines(piece, "&gt; ");
		} else if (strcmp(kind, "rich_text_preformatted") == 0) {
			piece = inline_run(part, pe, opt, true);
			trim_line_feeds(&piece);
			piece = prefix_lines(piece, "    ");
		} else if (strcmp(kind, "rich_text_list") == 0) {
			char style[KIND_CAP] = "";
			json_member_string(part, pe, "style", style, sizeof style);
			const bool ordered = strcmp(style, "ordered") == 0;
			int indent = member_int(part, pe, "indent");
			int offset = member_int(part, pe, "offset");
			if (indent < 0)
				indent = 0;
			if (indent > BLOCK_DEPTH_MAX)
				indent = BLOCK_DEPTH_MAX;
			if (offset < 0 || offset > 100000)
				offset = 0;
			const string pad((size_t)indent * 4, ' ');
			struct json_walk items;
			const char *item, *ie;
			json_walk_member(&items, part, pe, "elements");
			int number = offset;
			while (json_walk_next(&items, &item, &ie)) {
				string line = inline_run(item, ie, opt, false);
				trim_line_feeds(&line);
				if (!piece.empty())
					piece += '\n';
				piece += pad;
				piece += ordered ? std::to_string(++number) + ". " : BULLETS[indent % 3];
				piece += prefix_lines(line, (pad + "  ").c_str()).substr(pad.size() + 2);
			}
		} else {
			continue;
		}
		trim_line_feeds(&piece);
		if (piece.empty())
			continue;
		if (!out->empty() && out->back() != '\n')
			*out += '\n';
		*out += piece;
	}
}

/* One block; content: whether it showed something beyond decoration. */
void put_block(string *out, const char *block, const char *bend, const render_options *opt,
               bool *content)
{
	char kind[KIND_CAP];
	kind_of(block, bend, kind);
	string piece;
	if (strcmp(kind, "section") == 0) {
		put_text_member(&piece, block, bend, "text", opt);
		struct json_walk w;
		const char *f, *fe;
		json_walk_member(&w, block, bend, "fields");
		while (json_walk_next(&w, &f, &fe)) {
			string field;
			put_text_object(&field, f, fe, opt);
			trim_line_feeds(&field);
			if (field.empty())
				continue;
			if (!piece.empty())
				piece += '\n';
			piece += field;
		}
		const char *acc, *acc_end;
		if (json_member_object(block, bend, "accessory", &acc, &acc_end)) {
			string button;
			put_button(&button, acc, acc_end, opt);
			if (!button.empty())
				piece += (piece.empty() ? "" : "  ") + button;
		}
	} else if (strcmp(kind, "header") == 0) {
		string text;
		put_text_member(&text, block, bend, "text", opt);
		if (!text.empty())
			piece = "<b>" + text + "</b>";
	} else if (strcmp(kind, "context") == 0 || strcmp(kind, "actions") == 0) {
		const bool context = kind[0] == 'c';
		struct json_walk w;
		const char *el, *ee;
		json_walk_member(&w, block, bend, "elements");
		while (json_walk_next(&w, &el, &ee)) {
			string part;
			char el_kind[KIND_CAP];
			kind_of(el, ee, el_kind);
			if (!context)
				put_button(&part, el, ee, opt);
			else if (strcmp(el_kind, "image") == 0)
				put_image(&part, el, ee, opt);
			else
				put_text_object(&part, el, ee, opt);
			if (part.empty())
				continue;
			if (!piece.empty())
				piece += "  ";
			piece += part;
		}
	} else if (strcmp(kind, "image") == 0) {
		put_image(&piece, block, bend, opt);
	} else if (strcmp(kind, "rich_text") == 0) {
		put_rich_text(&piece, block, bend, opt);
	} else if (strcmp(kind, "divider") == 0) {
		if (!out->empty() && out->back() != '\n')
			*out += '\n';
		*out += RULE;
		return;
	}
	trim_line_feeds(&piece);
	if (piece.empty())
		return;
	if (!out->empty() && out->back() != '\n')
		*out += '\n';
	*out += piece;
	*content = true;
}

} // namespace

char *blocks_member_dup(const char *obj, const char *end, const char *key)
{
	const char *v = json_member(obj, end, key);
	if (!v)
		return nullptr;
	while (v < end && (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r'))
		v++;
	if (v >= end || *v != '"')
		return nullptr;
	const char *ve = json_value_end(v, end);
	/* Unescaping never lengthens: the raw length bounds the text. */
	size_t cap = (size_t)((ve ? ve : end) - v) + 1;
	char *out = (char *)malloc(cap);
	if (!out)
		return nullptr;
	out[0] = '\0';
	if (!json_copy_string(v, end, out, cap)) {
		free(out);
		return nullptr;
	}
	return out;
}

char *blocks_markup(const char *obj, const char *end, const struct render_options *opt,
                    size_t *len_out)
{
	if (len_out)
		*len_out = 0;
	if (!obj || !end)
		return nullptr;
	struct json_walk w;
	if (!json_walk_member(&w, obj, end, "blocks"))
		return nullptr;
	string out;
	bool content = false;
	const char *block, *bend;
	while (json_walk_next(&w, &block, &bend))
		put_block(&out, block, bend, opt, &content);
	trim_line_feeds(&out);
	if (!content)
		return nullptr;
	char *copy = (char *)malloc(out.size() + 1);
	if (!copy)
		return nullptr;
	memcpy(copy, out.c_str(), out.size() + 1);
	if (len_out)
		*len_out = out.size();
	return copy;
}
