/* mrkdwn to Pango markup: one pass over a sanitized working copy, output
 * gathered in a geometrically growing accumulator, then copied out with a
 * cut that keeps the markup and the UTF-8 valid. Holds no state. */
#include "render/render_mrkdwn.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>
#include <thread>

namespace
{

/* ---- tables ---- */

const char HEX_DIGITS[] = "0123456789ABCDEF";

/* One short name of an emoji: its character and, for an emoji with skin
 * tones, where its toned characters lie in EMOJI_TONE_TEXT. */
struct emoji_row {
	const char *name;
	unsigned char name_len;
	const char *text;    /* UTF-8 */
	uint16_t one_tone;   /* 1 + index of the five with one tone, 0 none */
	uint16_t two_tones;  /* 1 + index of the 25 with a tone per person, 0 none */
};

/* EMOJI_TABLE (sorted by name bytes) and EMOJI_TONE_TEXT, generated at
 * build time from the emoji-datasource package (render/emoji/). */
#include "render/emoji_table.inc"

#define EMOJI_NAME_MAX 64       /* longest shortcode name looked up (the data's longest: 54) */
#define MENTION_ID_CAP 65       /* 64 id bytes and a terminator */
#define SANITIZED_NAME_CAP 289  /* 3 * RENDER_NAME_CAP + 1: never cut */
#define SANITIZED_QUOTE_CAP 769 /* 3 * RENDER_QUOTE_TEXT_CAP + 1 */
#define PERMALINK_TRY_MAX 1024  /* link contents tried as permalinks when shorter */
#define ACC_FIRST_CAP 128u

const char PERMALINK_SUFFIX[] = ".slack.com";    /* the service's workspace domain */
const char QUOTE_PREFIX[] = "    \xE2\x86\xAA "; /* four spaces, U+21AA, a space */
const char CUT_MORE[] = "\xE2\x80\xA6";            /* U+2026, ends a cut markup text */

/* Byte classes of the scan: what the byte under the cursor may open. */
enum scan_class : unsigned char {
	SC_TEXT = 0,
	SC_LF,
	SC_LT,
	SC_EMPH,
	SC_COLON,
	SC_TICK,
	SC_AMP, /* escaped unless it starts one of the service's entities */
	SC_GT,  /* escaped */
	SC_END, /* the terminator */
};

/* A 256-entry byte table built at compile time. */
struct byte_table {
	unsigned char c[256];
	constexpr byte_table() : c()
	{
	}
	constexpr byte_table &set(const char *bytes, unsigned char v)
	{
		for (; *bytes; bytes++)
			c[(unsigned char)*bytes] = v;
		return *this;
	}
	constexpr byte_table &range(unsigned char lo, unsigned char hi, unsigned char v)
	{
		for (unsigned b = lo; b <= hi; b++)
			c[b] = v;
		return *this;
	}
};

constexpr byte_table SCAN = byte_table()
                                .range(0, 0, SC_END)
                                .set("\n", SC_LF)
                                .set("<", SC_LT)
                                .set("*_~", SC_EMPH)
                                .set(":", SC_COLON)
                                .set("`", SC_TICK)
                                .set("&", SC_AMP)
                                .set(">", SC_GT);

/* Bytes that escaping touches. */
constexpr byte_table ESC = byte_table().set("&<>", 1);

/* Shortcode name bytes: a-z, 0-9, underscore, plus, hyphen. */
constexpr byte_table EMOJI_NAME = byte_table().range('a', 'z', 1).range('0', '9', 1).set("_+-", 1);

/* Command bytes of a special mention ("here", "subteam", "date"):
 * letters, digits, underscore, hyphen. */
constexpr byte_table SPECIAL_NAME =
    byte_table().range('a', 'z', 1).range('A', 'Z', 1).range('0', '9', 1).set("_-", 1);

inline bool is_alpha(unsigned char b)
{
	return (unsigned char)((b | 0x20) - 'a') < 26;
}

inline bool is_digit(unsigned char b)
{
	return (unsigned char)(b - '0') < 10;
}

inline bool is_alnum(unsigned char b)
{
	return is_alpha(b) || is_digit(b);
}

/* ---- accumulator ---- */

struct acc {
	char *data;   /* heap, not terminated */
	uint32_t len; /* bytes produced */
	uint32_t cap; /* bytes allocated */
	int failed;   /* set on overflow or allocation failure; appending stops */
};

/* Makes room for n more bytes. 0 when they fit, -1 (and failed) when not. */
int acc_reserve(acc *a, size_t n)
{
	if (a->failed)
		return -1;
	if (n > UINT32_MAX - a->len) {
		a->failed = 1;
		return -1;
	}
	uint32_t need = a->len + (uint32_t)n;
	if (need <= a->cap)
		return 0;
	uint32_t cap = a->cap ? a->cap : ACC_FIRST_CAP;
	while (cap < need) {
		if (cap > UINT32_MAX / 2) {
			cap = need;
			break;
		}
		cap *= 2;
	}
	char *grown = (char *)realloc(a->data, cap);
	if (!grown) {
		a->failed = 1;
		return -1;
	}
	a->data = grown;
	a->cap = cap;
	return 0;
}

inline void acc_append(acc *a, const char *bytes, size_t n)
{
	if (a->failed || n == 0)
		return;
	if (a->cap - a->len < n && acc_reserve(a, n) != 0)
		return;
	memcpy(a->data + a->len, bytes, n);
	a->len += (uint32_t)n;
}

inline void acc_lit(acc *a, std::string_view s)
{
	acc_append(a, s.data(), s.size());
}

/* True when one of the eight bytes of x is "&", "<" or ">". */
inline bool has_escapable(uint64_t x)
{
	const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
	uint64_t a = x ^ ('&' * ones), l = x ^ ('<' * ones), g = x ^ ('>' * ones);
	uint64_t zero = ((a - ones) & ~a) | ((l - ones) & ~l) | ((g - ones) & ~g);
	return (zero & highs) != 0;
}

/* Length of the entity the service wrote for a literal "&", "<" or ">"
 * at s (n bytes available), else 0. These pass through escaping as is. */
inline size_t service_entity(const char *s, size_t n)
{
	if (n >= 4 && s[2] == 't' && s[3] == ';' && (s[1] == 'l' || s[1] == 'g'))
		return 4;
	if (n >= 5 && s[1] == 'a' && s[2] == 'm' && s[3] == 'p' && s[4] == ';')
		return 5;
	return 0;
}

/* Appends n bytes with "<", ">" and "&" escaped, except that the three
 * entities the service writes ("&amp;", "&lt;", "&gt;") are copied as is.
 * Each piece is appended whole, so a failure never leaves half an entity. */
void acc_escaped(acc *a, const char *s, size_t n)
{
	size_t i = 0;
	while (i < n && !a->failed) {
		size_t run = i;
		while (n - run >= 8) {
			uint64_t x;
			memcpy(&x, s + run, 8);
			if (has_escapable(x))
				break;
			run += 8;
		}
		while (run < n && !ESC.c[(unsigned char)s[run]])
			run++;
		acc_append(a, s + i, run - i);
		if (run >= n)
			break;
		switch (s[run]) {
		case '<':
			acc_lit(a, "&lt;");
			i = run + 1;
			break;
		case '>':
			acc_lit(a, "&gt;");
			i = run + 1;
			break;
		default: {
			size_t e = service_entity(s + run, n - run);
			if (e) {
				acc_append(a, s + run, e);
				i = run + e;
			} else {
				acc_lit(a, "&amp;");
				i = run + 1;
			}
			break;
		}
		}
	}
}

inline void acc_escaped_sv(acc *a, std::string_view s)
{
	acc_escaped(a, s.data(), s.size());
}

/* ---- UTF-8 ---- */

/* Length of the valid UTF-8 sequence at s (NUL-terminated), or 0 when the
 * bytes there are not one; then *bad holds the length of the maximal
 * invalid subpart (at least 1), which becomes one U+FFFD. */
inline size_t utf8_sequence(const unsigned char *s, size_t *bad)
{
	unsigned char b = s[0];
	size_t need;
	unsigned char lo = 0x80, hi = 0xBF; /* bounds of the second byte */
	if (b >= 0xC2 && b <= 0xDF) {
		need = 2;
	} else if (b >= 0xE0 && b <= 0xEF) {
		need = 3;
		if (b == 0xE0)
			lo = 0xA0; /* overlong below */
		else if (b == 0xED)
			hi = 0x9F; /* surrogates above */
	} else if (b >= 0xF0 && b <= 0xF4) {
		need = 4;
		if (b == 0xF0)
			lo = 0x90;
		else if (b == 0xF4)
			hi = 0x8F; /* above U+10FFFF */
	} else {
		*bad = 1;
		return 0;
	}
	if (s[1] < lo || s[1] > hi) {
		*bad = 1;
		return 0;
	}
	for (size_t k = 2; k < need; k++) {
		if ((s[k] & 0xC0) != 0x80) {
			*bad = k;
			return 0;
		}
	}
	return need;
}

/* True when all eight bytes of x lie in 0x20..0x7E. */
inline bool all_printable_ascii(uint64_t x)
{
	const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
	uint64_t below_space = (x - 0x20 * ones) & ~x; /* high bit set for a byte < 0x20 */
	uint64_t y = x ^ (0x7F * ones);                /* zero byte where x has DEL */
	uint64_t del = (y - ones) & ~y;
	return ((x | below_space | del) & highs) == 0;
}

/* ---- output cut ---- */

/* Length of the markup token at s[i]: a tag, an entity, a UTF-8 character
 * or a byte. The accumulated markup holds "<" only in tags and "&" only in
 * entities, so both end at the first ">" or ";". */
inline size_t token_len(const unsigned char *s, size_t i, size_t n)
{
	unsigned char b = s[i];
	if (b < 0x80) {
		if (b != '<' && b != '&')
			return 1;
		unsigned char end = b == '<' ? '>' : ';';
		const void *hit = memchr(s + i, end, n - i);
		return hit ? (size_t)((const unsigned char *)hit - (s + i)) + 1 : n - i;
	}
	size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
	return len <= n - i ? len : n - i;
}

#define CUT_DEPTH_MAX 8 /* open spans a cut can close; deeper markup is cut before */

/* Where a cut of markup falls and the spans open there. */
struct cut_point {
	size_t pos;
	int depth;
	const unsigned char *open[CUT_DEPTH_MAX]; /* name of each open span */
	size_t open_len[CUT_DEPTH_MAX];
};

/* The longest prefix of s[0..n) that, with the closing tags of the spans
 * it leaves open and reserve more bytes, fits in limit bytes. */
void cut_scan(const unsigned char *s, size_t n, size_t limit, size_t reserve, cut_point *c)
{
	c->pos = 0;
	c->depth = 0;
	size_t closing = 0; /* bytes of the closing tags of the open spans */
	while (c->pos < n) {
		size_t pos = c->pos;
		size_t t = token_len(s, pos, n);
		int depth = c->depth;
		size_t next_closing = closing;
		if (s[pos] == '<' && t >= 3 && s[pos + t - 1] == '>') {
			if (s[pos + 1] == '/') {
				if (depth > 0) {
					depth--;
					next_closing -= c->open_len[depth] + 3;
				}
			} else {
				if (depth == CUT_DEPTH_MAX)
					return;
				c->open[depth] = s + pos + 1;
				c->open_len[depth] = t - 2;
				depth++;
				next_closing += t - 2 + 3;
			}
		}
		if (pos + t + next_closing + reserve > limit)
			return;
		c->pos = pos + t;
		c->depth = depth;
		closing = next_closing;
	}
}

/* Copies the longest prefix of data[0..n) that fits in limit bytes without
 * splitting a tag, an entity or a UTF-8 character, closing every span it
 * leaves open (room for the closing tags is kept inside limit); when
 * anything is left out, tail (may be empty) goes before those closing tags,
 * its room kept too. Writes the terminator (out has limit + 1 bytes) and
 * returns the bytes written. The markup's tags are short ("<b>", "<tt>"),
 * without attributes, and nested, as this renderer writes them. */
size_t copy_cut(char *out, size_t limit, const char *data, size_t n, std::string_view tail)
{
	const unsigned char *s = (const unsigned char *)data;
	cut_point c;
	cut_scan(s, n, limit, 0, &c);
	bool cut = c.pos < n;
	if (cut && !tail.empty())
		cut_scan(s, n, limit, tail.size(), &c);
	size_t pos = c.pos;
	memcpy(out, data, pos);
	if (cut && !tail.empty() && tail.size() <= limit - pos) {
		memcpy(out + pos, tail.data(), tail.size());
		pos += tail.size();
	}
	while (c.depth > 0) {
		c.depth--;
		out[pos++] = '<';
		out[pos++] = '/';
		memcpy(out + pos, c.open[c.depth], c.open_len[c.depth]);
		pos += c.open_len[c.depth];
		out[pos++] = '>';
	}
	out[pos] = '\0';
	return pos;
}

/* ---- scanner ---- */

/* Where the last search for a closing byte started and where it stopped
 * (on the closer, a line feed or the terminator). No byte in [from, stop)
 * stops that search, so a later search starting anywhere in [from, stop]
 * stops at the same place: remembering it keeps a line full of unmatched
 * openers linear instead of quadratic. */
struct stop_memo {
	size_t from;
	size_t stop;
};

struct scan {
	char *w;  /* sanitized working copy, terminated; a nested span's scan
	           * terminates it at the span's end for its duration */
	size_t n; /* its length (the nested span's end while it is scanned) */
	acc out;
	const render_options *opt;
	stop_memo gt;      /* ">" of mentions and links */
	stop_memo emph[3]; /* closing "*", "_", "~" */
	unsigned open;     /* emphasis markers open around the scan (bit per marker) */
};

void scan_text(scan *sc, size_t i, bool line_start);

inline bool memo_covers(const stop_memo &m, size_t j)
{
	return j >= m.from && j <= m.stop;
}

inline size_t line_end(const scan *sc, size_t i)
{
	const void *lf = memchr(sc->w + i, '\n', sc->n - i);
	return lf ? (size_t)((const char *)lf - sc->w) : sc->n;
}

/* Fenced block whose opening fence line starts at i. Returns where the scan
 * resumes (sc->n when the block runs to the end). */
size_t scan_fence(scan *sc, size_t i)
{
	size_t e = line_end(sc, i);
	if (e >= sc->n || e + 1 >= sc->n)
		return sc->n;
	i = e + 1;
	while (i < sc->n) {
		e = line_end(sc, i);
		if (line_is_fence(sc->w + i, e - i)) {
			acc_escaped(&sc->out, sc->w + i + 3, e - i - 3);
			return e < sc->n ? e + 1 : sc->n;
		}
		acc_lit(&sc->out, "    ");
		acc_escaped(&sc->out, sc->w + i, e - i);
		if (e < sc->n) {
			acc_lit(&sc->out, "\n");
			i = e + 1;
		} else {
			i = e;
		}
	}
	return sc->n;
}

/* Emphasis with marker w[i]: the span's content is rendered again (so
 * "*bold _both_*" nests), with its own marker left plain inside it.
 * Returns where the scan resumes, 0 for no match (position 0 can never be
 * a resume point after a match). */
size_t scan_emphasis(scan *sc, size_t i)
{
	char *w = sc->w;
	char m = w[i];
	char nb = w[i + 1];
	int k = m == '*' ? 0 : m == '_' ? 1 : 2;
	if (nb == '\0' || nb == ' ' || nb == '\t' || nb == '\n' || nb == m ||
	    (sc->open & (1u << k)))
		return 0;
	stop_memo &memo = sc->emph[k];
	if (!memo_covers(memo, i + 2)) {
		size_t j = i + 2;
		for (;; j++) {
			char c = w[j];
			if (c == '\0' || c == '\n')
				break;
			if (c == m && w[j - 1] != ' ' && w[j - 1] != '\t')
				break;
		}
		memo = {i + 2, j};
	}
	size_t j = memo.stop;
	if (w[j] != m)
		return 0;
	uint32_t flags = sc->opt ? sc->opt->format_flags : 0;
	static const uint32_t FLAG[3] = {RENDER_BOLD, RENDER_ITALIC, RENDER_STRIKE};
	static const char *const OPEN[3] = {"<b>", "<i>", "<s>"};
	static const char *const CLOSE[3] = {"</b>", "</i>", "</s>"};
	bool tag = (flags & FLAG[k]) != 0;
	if (tag)
		acc_append(&sc->out, OPEN[k], 3);
	/* The content as a text of its own: terminated at the closing marker,
	 * with fresh search memos (the outer ones stay true for the whole
	 * text, which is restored before they are used again). */
	scan inner = *sc;
	inner.n = j;
	inner.gt = {1, 0};
	inner.emph[0] = inner.emph[1] = inner.emph[2] = {1, 0};
	inner.open |= 1u << k;
	w[j] = '\0';
	scan_text(&inner, i + 1, false);
	w[j] = m;
	sc->out = inner.out;
	if (tag)
		acc_append(&sc->out, CLOSE[k], 4);
	return j + 1;
}

constexpr size_t EMOJI_COUNT = sizeof EMOJI_TABLE / sizeof EMOJI_TABLE[0];

/* What the fonts make of a row's character (and of each toned one):
 * EMOJI_UNCHECKED until asked, then drawn or spelled as ":name:". Set at
 * start-up by render_emoji_spell, or on first use through the installed
 * check. */
enum : unsigned char { EMOJI_UNCHECKED = 0, EMOJI_DRAWN, EMOJI_SPELLED };
unsigned char emoji_state[EMOJI_COUNT];
unsigned char tone_state[EMOJI_TONE_TEXT_COUNT];
render_drawable_fn emoji_check;
/* The thread that installed the check: the only one that may run it (it
 * asks the toolkit's fonts). */
std::thread::id emoji_check_thread;

/* The row of this name: the table is sorted by its names' bytes. */
const emoji_row *emoji_find(const char *name, size_t len)
{
	size_t lo = 0, hi = EMOJI_COUNT;
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		const emoji_row &row = EMOJI_TABLE[mid];
		size_t common = row.name_len < len ? row.name_len : len;
		int c = memcmp(row.name, name, common);
		if (c == 0)
			c = row.name_len < len ? -1 : row.name_len > len ? 1 : 0;
		if (c == 0)
			return &row;
		if (c < 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	return nullptr;
}

/* True when the text should be drawn, asking the check once. Another
 * thread (the loop's worker renders too) never runs the check: an
 * unchecked emoji is drawn there, and stays unchecked. The states are read
 * and written atomically, since both threads render. */
bool emoji_drawn(unsigned char *state, const char *text)
{
	unsigned char now = __atomic_load_n(state, __ATOMIC_RELAXED);
	if (now == EMOJI_UNCHECKED && emoji_check &&
	    std::this_thread::get_id() == emoji_check_thread) {
		now = emoji_check(text) ? EMOJI_DRAWN : EMOJI_SPELLED;
		__atomic_store_n(state, now, __ATOMIC_RELAXED);
	}
	return now != EMOJI_SPELLED;
}

/* "::skin-tone-N:" or "::skin-tone-N-M:" (N, M in 2..6) at s, which holds
 * the closing colon of a shortcode: the tone index (0..4 for one tone,
 * 5 * first + second for two) and the length after that colon, else 0. A
 * tone per person on an emoji of one person is dropped with the emoji
 * shown untoned. */
size_t skin_tone(const char *s, int *tone, bool *two)
{
	static const char prefix[] = ":skin-tone-";
	const size_t p = sizeof prefix - 1;
	if (strncmp(s + 1, prefix, p) != 0)
		return 0;
	const char *d = s + 1 + p;
	if (d[0] < '2' || d[0] > '6')
		return 0;
	if (d[1] == ':') {
		*tone = d[0] - '2';
		*two = false;
		return p + 2;
	}
	if (d[1] == '-' && d[2] >= '2' && d[2] <= '6' && d[3] == ':') {
		*tone = (d[0] - '2') * 5 + (d[2] - '2');
		*two = true;
		return p + 4;
	}
	return 0;
}

size_t scan_emoji(scan *sc, size_t i)
{
	const char *w = sc->w;
	size_t k = i + 1;
	while (EMOJI_NAME.c[(unsigned char)w[k]] && k - i - 1 <= EMOJI_NAME_MAX)
		k++;
	size_t len = k - i - 1;
	if (len == 0 || len > EMOJI_NAME_MAX || w[k] != ':')
		return 0;
	const emoji_row *row = emoji_find(w + i + 1, len);
	if (!row) {
		if (!(sc->opt && sc->opt->drop_unlisted_emoji == 1))
			acc_escaped(&sc->out, w + i, len + 2);
		return k + 1;
	}
	/* A skin tone right after it: the toned character when there is one
	 * (one tone on a two-person emoji gives both that tone). */
	int tone = 0;
	bool two = false;
	size_t tone_len = w[k + 1] == ':' ? skin_tone(w + k, &tone, &two) : 0;
	if (tone_len && (row->one_tone || row->two_tones)) {
		int index = -1;
		if (!two && row->one_tone)
			index = row->one_tone - 1 + tone;
		else if (row->two_tones)
			index = row->two_tones - 1 + (two ? tone : tone * 6);
		if (index >= 0) {
			size_t t = (size_t)index;
			if (emoji_drawn(&tone_state[t], EMOJI_TONE_TEXT[t])) {
				acc_append(&sc->out, EMOJI_TONE_TEXT[t], strlen(EMOJI_TONE_TEXT[t]));
				return k + 1 + tone_len;
			}
		}
	}
	if (emoji_drawn(&emoji_state[row - EMOJI_TABLE], row->text))
		acc_append(&sc->out, row->text, strlen(row->text));
	else
		acc_escaped(&sc->out, w + i, len + 2);
	/* A tone that could not be shown is dropped with it. */
	return k + 1 + (row->one_tone || row->two_tones ? tone_len : 0);
}

size_t scan_code(scan *sc, size_t i)
{
	const char *w = sc->w;
	if (w[i + 1] == '`' || w[i + 1] == '\0')
		return 0;
	size_t j = i + 1;
	while (w[j] != '`') {
		if (w[j] == '\0' || w[j] == '\n')
			return 0;
		j++;
	}
	acc_lit(&sc->out, "'");
	acc_escaped(&sc->out, w + i + 1, j - i - 1);
	acc_lit(&sc->out, "'");
	return j + 1;
}

/* Index of the first ">" from j on, or 0 when a line feed or the end of
 * the text comes first. */
inline size_t find_gt(scan *sc, size_t j)
{
	const char *w = sc->w;
	if (!memo_covers(sc->gt, j)) {
		size_t k = j;
		while (w[k] != '>' && w[k] != '\0' && w[k] != '\n')
			k++;
		sc->gt = {j, k};
	}
	return w[sc->gt.stop] == '>' ? sc->gt.stop : 0;
}

/* Copies the callback's NUL-terminated output (forced terminated within
 * cap) through sanitize_copy, so it is valid UTF-8 without control bytes. */
inline void sanitize_field(char *dst, size_t dst_cap, char *field, size_t cap)
{
	field[cap - 1] = '\0';
	sanitize_copy(dst, dst_cap, field);
}

/* The resolver's name for id (sanitized into clean, SANITIZED_NAME_CAP
 * bytes), or false. */
bool resolve_name(const render_options *opt, const char *id0, size_t id_len, char *clean)
{
	if (!opt || !opt->resolve_mention)
		return false;
	char id[MENTION_ID_CAP];
	if (id_len > MENTION_ID_CAP - 1)
		id_len = MENTION_ID_CAP - 1;
	memcpy(id, id0, id_len);
	id[id_len] = '\0';
	char name[RENDER_NAME_CAP] = "";
	if (!opt->resolve_mention(opt->user, id, name, sizeof name) || !name[0])
		return false;
	sanitize_field(clean, SANITIZED_NAME_CAP, name, sizeof name);
	return clean[0] != '\0';
}

/* A user mention shows the name alone; a channel mention its name after
 * "#" ("#general"), however the name was found. */
size_t scan_mention(scan *sc, size_t i)
{
	const char *w = sc->w;
	const bool channel = w[i + 1] == '#';
	size_t id0 = i + 2;
	size_t k = id0;
	while (is_alnum((unsigned char)w[k]))
		k++;
	if (w[k] == '\0' || w[k] == '\n')
		return 0;
	size_t gt = find_gt(sc, k);
	if (!gt || k == id0)
		return 0;
	acc *a = &sc->out;
	char clean[SANITIZED_NAME_CAP];
	if (resolve_name(sc->opt, w + id0, k - id0, clean)) {
		if (channel && clean[0] != '#')
			acc_lit(a, "#");
		acc_escaped(a, clean, strlen(clean));
		return gt + 1;
	}
	const void *bar = memchr(w + id0, '|', gt - id0);
	if (bar) {
		size_t l0 = (size_t)((const char *)bar - w) + 1;
		if (l0 < gt) {
			if (channel && w[l0] != '#')
				acc_lit(a, "#");
			acc_escaped(a, w + l0, gt - l0);
			return gt + 1;
		}
	}
	acc_escaped(a, w + i + 1, k - i - 1);
	return gt + 1;
}

/* Appends "@" and text, escaped, unless text already starts with "@". */
void append_at_name(acc *a, std::string_view text)
{
	if (!text.starts_with('@'))
		acc_lit(a, "@");
	acc_escaped_sv(a, text);
}

/* A special mention, "<!" NAME ["^" ARG ...] ["|" LABEL] ">" on one line:
 * <!here>, <!channel>, <!everyone> and <!group> (also with a label, as
 * older text writes them: <!here|here>) show as "@here", "@channel",
 * "@everyone", "@group"; a user group <!subteam^ID|@team> as its label, or
 * "@" and its id without one; a formatted date
 * <!date^SECONDS^FORMAT|fallback> and any other command as the label, else
 * the bare command word. Shown as plain text, like a resolved user
 * mention; the resolver is not asked. */
size_t scan_special(scan *sc, size_t i)
{
	const char *w = sc->w;
	size_t name0 = i + 2;
	size_t k = name0;
	while (SPECIAL_NAME.c[(unsigned char)w[k]])
		k++;
	if (k == name0)
		return 0;
	size_t gt = find_gt(sc, k);
	if (!gt)
		return 0;
	std::string_view name(w + name0, k - name0);
	std::string_view rest(w + k, gt - k); /* "^ARG^ARG|LABEL", "|LABEL" or "" */
	size_t bar = rest.find('|');
	std::string_view label =
	    bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
	std::string_view args = rest.substr(0, bar);
	acc *a = &sc->out;
	if (name == "here" || name == "channel" || name == "everyone" || name == "group") {
		append_at_name(a, label.empty() ? name : label);
	} else if (name == "subteam" && !label.empty()) {
		append_at_name(a, label);
	} else if (name == "subteam" && args.starts_with('^') && args.size() > 1) {
		std::string_view id = args.substr(1);
		append_at_name(a, id.substr(0, id.find('^')));
	} else {
		acc_escaped_sv(a, label.empty() ? name : label);
	}
	return gt + 1;
}

/* When the fetcher finds the message a permalink names, appends its
 * one-line quote. */
bool quote_permalink(scan *sc, const char *channel, const char *ts)
{
	const render_options *opt = sc->opt;
	if (!opt || !opt->fetch_quote)
		return false;
	char author[RENDER_NAME_CAP] = "";
	char text[RENDER_QUOTE_TEXT_CAP] = "";
	if (opt->fetch_quote(opt->user, channel, ts, author, sizeof author, text, sizeof text) != 0)
		return false;
	char clean_author[SANITIZED_NAME_CAP];
	char clean_text[SANITIZED_QUOTE_CAP];
	sanitize_field(clean_author, sizeof clean_author, author, sizeof author);
	sanitize_field(clean_text, sizeof clean_text, text, sizeof text);
	acc *a = &sc->out;
	if (a->len > 0)
		acc_lit(a, "\n");
	acc_lit(a, QUOTE_PREFIX);
	if (clean_author[0])
		acc_escaped(a, clean_author, strlen(clean_author));
	else
		acc_lit(a, "?");
	acc_lit(a, ": ");
	const char *lf = strchr(clean_text, '\n');
	acc_escaped(a, clean_text, lf ? (size_t)(lf - clean_text) : strlen(clean_text));
	acc_lit(a, "\n");
	return true;
}

/* A permalink shown compactly: "message in #general" ("reply in …" for a
 * thread reply's), with the channel named by the resolver, else
 * "message link". */
void permalink_compact(scan *sc, std::string_view target, const char *channel)
{
	acc *a = &sc->out;
	const bool reply = target.find("thread_ts=") != std::string_view::npos;
	char clean[SANITIZED_NAME_CAP];
	if (resolve_name(sc->opt, channel, strlen(channel), clean)) {
		acc_lit(a, reply ? "reply in " : "message in ");
		if (clean[0] != '#')
			acc_lit(a, "#");
		acc_escaped(a, clean, strlen(clean));
	} else {
		acc_lit(a, reply ? "reply link" : "message link");
	}
}

/* The part of a link target shown when it has no label of its own: an
 * http(s) link's host, an address without "mailto:", else the target. */
std::string_view link_short(std::string_view target)
{
	std::string_view host = target;
	if (target.starts_with("https://") || target.starts_with("http://")) {
		host.remove_prefix(target[4] == 's' ? 8 : 7);
		host = host.substr(0, host.find_first_of("#/?"));
		return host.empty() ? target : host;
	}
	if (target.starts_with("mailto:") && target.size() > 7)
		return target.substr(7);
	return target;
}

/* A link shows its label, underlined; without one, or when the label is
 * the target itself, only the host. A bare permalink of the workspace is
 * quoted when the fetcher finds the message, else shown compactly. */
size_t scan_link(scan *sc, size_t i)
{
	const char *w = sc->w;
	size_t k = i + 1;
	for (;; k++) {
		unsigned char c = (unsigned char)w[k];
		if (c == ':')
			break;
		if (!(is_alnum(c) || c == '+' || c == '-' || c == '.'))
			return 0;
	}
	size_t gt = find_gt(sc, k + 1);
	if (!gt)
		return 0;
	std::string_view content(w + i + 1, gt - i - 1);
	size_t bar = content.find('|');
	std::string_view target = content.substr(0, bar);
	std::string_view label =
	    bar == std::string_view::npos ? std::string_view() : content.substr(bar + 1);
	const bool bare = label.empty() || label == target;
	acc *a = &sc->out;
	if (bare && target.size() < PERMALINK_TRY_MAX) {
		char url[PERMALINK_TRY_MAX];
		memcpy(url, target.data(), target.size());
		url[target.size()] = '\0';
		char channel[RENDER_ID_CAP], ts[RENDER_ID_CAP];
		if (parse_slack_permalink(url, RENDER_ID_CAP, channel, ts) == 0) {
			if (bar == std::string_view::npos && quote_permalink(sc, channel, ts)) {
				size_t next = gt + 1;
				return w[next] == '\n' ? next + 1 : next;
			}
			acc_lit(a, "<u>");
			permalink_compact(sc, target, channel);
			acc_lit(a, "</u>");
			return gt + 1;
		}
	}
	acc_lit(a, "<u>");
	acc_escaped_sv(a, bare ? link_short(target) : label);
	acc_lit(a, "</u>");
	return gt + 1;
}

size_t scan_less_than(scan *sc, size_t i)
{
	unsigned char nb = (unsigned char)sc->w[i + 1];
	if (nb == '@' || nb == '#')
		return scan_mention(sc, i);
	if (nb == '!')
		return scan_special(sc, i);
	if (is_alpha(nb))
		return scan_link(sc, i);
	return 0;
}

/* Scans from i to the terminator; line_start: i begins a line (where a
 * fence may open). */
void scan_text(scan *sc, size_t i, bool line_start)
{
	const char *w = sc->w;
	for (;;) {
		/* Only a line that starts with a backtick can be a fence. */
		bool fence_test = line_start && w[i] == '`';
		line_start = false;
		if (fence_test) {
			size_t e = line_end(sc, i);
			if (line_is_fence(w + i, e - i)) {
				i = scan_fence(sc, i);
				if (i >= sc->n)
					return;
				line_start = true;
				continue;
			}
		}
		size_t run = i;
		while (SCAN.c[(unsigned char)w[run]] == SC_TEXT)
			run++;
		acc_append(&sc->out, w + i, run - i);
		i = run;
		size_t next = 0;
		switch (SCAN.c[(unsigned char)w[i]]) {
		case SC_END:
			return;
		case SC_LF:
			acc_lit(&sc->out, "\n");
			i++;
			line_start = true;
			continue;
		case SC_AMP: {
			size_t e = service_entity(w + i, sc->n - i);
			if (e)
				acc_append(&sc->out, w + i, e);
			else
				acc_lit(&sc->out, "&amp;");
			i += e ? e : 1;
			continue;
		}
		case SC_GT:
			acc_lit(&sc->out, "&gt;");
			i++;
			continue;
		case SC_LT:
			next = scan_less_than(sc, i);
			break;
		case SC_EMPH:
			next = scan_emphasis(sc, i);
			break;
		case SC_COLON:
			next = scan_emoji(sc, i);
			break;
		case SC_TICK:
			next = scan_code(sc, i);
			break;
		}
		if (next) {
			/* A permalink quote may have consumed a line feed. */
			line_start = w[next - 1] == '\n';
			i = next;
		} else if (w[i] == '<') {
			acc_lit(&sc->out, "&lt;");
			i++;
		} else {
			acc_append(&sc->out, w + i, 1);
			i++;
		}
	}
}

/* Renders text into a heap accumulator (the caller frees a.data); false
 * when the text is empty or the working copy cannot be had. */
bool render_acc(const char *text, const render_options *opt, acc *a)
{
	*a = {nullptr, 0, 0, 0};
	if (!text || !text[0])
		return false;
	size_t tlen = strlen(text);
	if (tlen > (SIZE_MAX - 1) / 3)
		return false;
	size_t wcap = 3 * tlen + 1;
	char *work = (char *)malloc(wcap);
	if (!work)
		return false;
	sanitize_copy(work, wcap, text);
	scan sc = {work, strlen(work), {nullptr, 0, 0, 0}, opt, {1, 0}, {{1, 0}, {1, 0}, {1, 0}}, 0};
	if (sc.n > 0)
		scan_text(&sc, 0, true);
	free(work);
	*a = sc.out;
	return true;
}

} /* namespace */

int render_mrkdwn(const char *text, char *out, size_t out_size, const struct render_options *opt)
{
	bool out_ok = out && out_size > 0;
	if (out_ok)
		out[0] = '\0';
	acc a;
	if (!render_acc(text, opt, &a))
		return 0;
	uint32_t len = a.len;
	if (out_ok && len > 0) {
		if (len <= out_size - 1 && !a.failed) {
			memcpy(out, a.data, len);
			out[len] = '\0';
		} else {
			/* A failed accumulator may have stopped inside a span, so it
			 * takes the markup-aware cut too. */
			size_t limit = out_size - 1 < len ? out_size - 1 : len;
			copy_cut(out, limit, a.data, len, std::string_view());
		}
	}
	free(a.data);
	return len > INT_MAX ? INT_MAX : (int)len;
}

char *render_mrkdwn_dup(const char *text, const struct render_options *opt, size_t *len_out)
{
	if (len_out)
		*len_out = 0;
	acc a;
	if (!render_acc(text, opt, &a)) {
		char *empty = (char *)malloc(1);
		if (empty)
			empty[0] = '\0';
		return empty;
	}
	if (a.failed || acc_reserve(&a, 1) != 0) {
		free(a.data);
		return nullptr;
	}
	a.data[a.len] = '\0';
	if (len_out)
		*len_out = a.len;
	return a.data;
}

int render_markup_cut(char *out, size_t cap, const char *markup, size_t len)
{
	if (!out || cap == 0)
		return -1;
	if (!markup)
		len = 0;
	if (len < cap) {
		memcpy(out, markup, len);
		out[len] = '\0';
		return 0;
	}
	copy_cut(out, cap - 1, markup, len, CUT_MORE);
	return 1;
}

/* Copies byte by byte: CR before LF dropped; LF and 0x20..0x7E copied;
 * other control bytes as "^XX"; valid UTF-8 sequences copied whole and
 * every maximal invalid subpart as U+FFFD. A piece is written only when it
 * and the terminator fit; the first piece that does not fit ends the copy. */
void sanitize_copy(char *dst, size_t cap, const char *src)
{
	if (!dst || cap == 0)
		return;
	if (!src) {
		dst[0] = '\0';
		return;
	}
	const unsigned char *s = (const unsigned char *)src;
	size_t len = strlen(src);
	size_t o = 0;
	size_t i = 0;
	for (;;) {
		/* Eight printable ASCII bytes at a time while they and the
		 * terminator fit. */
		while (len - i >= 8 && cap - o > 8) {
			uint64_t x;
			memcpy(&x, s + i, 8);
			if (!all_printable_ascii(x))
				break;
			memcpy(dst + o, &x, 8);
			o += 8;
			i += 8;
		}
		unsigned char b = s[i];
		if ((b >= 0x20 && b < 0x7F) || b == '\n') {
			if (cap - o < 2)
				break;
			dst[o++] = (char)b;
			i++;
			continue;
		}
		if (b == '\0')
			break;
		if (b == '\r' && s[i + 1] == '\n') {
			i++;
			continue;
		}
		if (b < 0x80) {
			if (cap - o < 4)
				break;
			dst[o++] = '^';
			dst[o++] = HEX_DIGITS[b >> 4];
			dst[o++] = HEX_DIGITS[b & 0x0F];
			i++;
			continue;
		}
		size_t bad = 0;
		size_t seq = utf8_sequence(s + i, &bad);
		if (seq) {
			if (cap - o < seq + 1)
				break;
			memcpy(dst + o, s + i, seq);
			o += seq;
			i += seq;
		} else {
			if (cap - o < 4)
				break;
			memcpy(dst + o, "\xEF\xBF\xBD", 3);
			o += 3;
			i += bad;
		}
	}
	dst[o] = '\0';
}

int line_is_fence(const char *line, size_t len)
{
	if (!line || len < 3 || line[0] != '`' || line[1] != '`' || line[2] != '`')
		return 0;
	for (size_t i = 3; i < len; i++)
		if (line[i] != ' ' && line[i] != '\t')
			return 0;
	return 1;
}

/* Accepts https://WORKSPACE.slack.com/archives/CHANNEL/pDIGITS[?anything]
 * with WORKSPACE of letters, digits and hyphens, CHANNEL of letters and
 * digits, and at least seven DIGITS, the last six being the fraction. */
int parse_slack_permalink(const char *url, size_t cap, char *channel_out, char *ts_out)
{
	if (cap) {
		if (channel_out)
			channel_out[0] = '\0';
		if (ts_out)
			ts_out[0] = '\0';
	}
	if (!url || !channel_out || !ts_out || cap == 0)
		return -1;
	std::string_view u(url);
	if (!u.starts_with("https://"))
		return -1;
	u.remove_prefix(8);
	size_t k = 0;
	while (k < u.size() && (is_alnum((unsigned char)u[k]) || u[k] == '-'))
		k++;
	if (k == 0)
		return -1;
	u.remove_prefix(k);
	if (!u.starts_with(PERMALINK_SUFFIX))
		return -1;
	u.remove_prefix(sizeof PERMALINK_SUFFIX - 1);
	if (!u.starts_with("/archives/"))
		return -1;
	u.remove_prefix(10);
	size_t ch_len = 0;
	while (ch_len < u.size() && is_alnum((unsigned char)u[ch_len]))
		ch_len++;
	if (ch_len == 0 || u.size() < ch_len + 2 || u[ch_len] != '/' || u[ch_len + 1] != 'p')
		return -1;
	std::string_view channel = u.substr(0, ch_len);
	u.remove_prefix(ch_len + 2);
	size_t digits = 0;
	while (digits < u.size() && is_digit((unsigned char)u[digits]))
		digits++;
	if (digits < 7 || (digits < u.size() && u[digits] != '?'))
		return -1;
	if (ch_len + 1 > cap || digits + 2 > cap)
		return -1;
	memcpy(channel_out, channel.data(), ch_len);
	channel_out[ch_len] = '\0';
	size_t whole = digits - 6;
	memcpy(ts_out, u.data(), whole);
	ts_out[whole] = '.';
	memcpy(ts_out + whole + 1, u.data() + whole, 6);
	ts_out[digits + 1] = '\0';
	return 0;
}

int render_emoji_count(void)
{
	return (int)EMOJI_COUNT;
}

const char *render_emoji_text(int row)
{
	return row >= 0 && (size_t)row < EMOJI_COUNT ? EMOJI_TABLE[row].text : nullptr;
}

const char *render_emoji_name(int row)
{
	return row >= 0 && (size_t)row < EMOJI_COUNT ? EMOJI_TABLE[row].name : nullptr;
}

void render_emoji_spell(int row, int spelled)
{
	if (row >= 0 && (size_t)row < EMOJI_COUNT)
		emoji_state[row] = spelled ? EMOJI_SPELLED : EMOJI_DRAWN;
}

void render_emoji_set_check(render_drawable_fn drawable)
{
	emoji_check = drawable;
	emoji_check_thread = std::this_thread::get_id();
	memset(emoji_state, EMOJI_UNCHECKED, sizeof emoji_state);
	memset(tone_state, EMOJI_UNCHECKED, sizeof tone_state);
}
