/* Renderer tests: tables of {input, options, expected markup}, with a fake
 * resolver and quote fetcher that record their calls. Every output is also
 * parsed by Pango and checked as UTF-8, since a label shows nothing for
 * invalid markup. */
#include "render/render_mrkdwn.h"

#include "core/text.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{

/* ---- fakes ---- */

struct resolve_call {
	// Records one resolver call: the id string as the renderer passed it, the output capacity it
	// offered and the user pointer it forwarded. Tests compare these with RENDER_NAME_CAP and with
	// the fake_world address.
	std::string id;
	size_t cap;
	void *user;
};

// Records one quote fetch: the channel and timestamp strings the renderer took from a permalink,
// the author and text capacities it offered, and the user pointer it forwarded.
struct quote_call {
	std::string channel;
	std::string ts;
	size_t author_cap;
	size_t text_cap;
	void *user;
};

// Everything the fakes saw during one render. run_rows makes a new one for each row, so calls
// never carry over between rows.
struct fake_world {
	std::vector<resolve_call> resolves;
	std::vector<quote_call> quotes;
};

// One resolver answer. result is what fake_resolve returns and name is what it copies into the
// output, even when result is 0.
struct name_row {
	const char *id;
	int result;
	const char *name;
};

// UMARK checks that a resolved name is escaped, UBAD that it is sanitized, UEMPTY that an empty
// name falls back to the label or id, and UFAIL that a buffer written before a 0 return is
// ignored.
const name_row NAMES[] = {
    {"U1", 1, "Sam"},  {"CNAMED", 1, "named-channel"}, {"C9", 1, "general"},  {"UMARK", 1, "<b>&x \"q\""}, {"UBAD", 1, "\xC0\xAFname\x01"},
    {"UEMPTY", 1, ""}, {"UFAIL", 0, "junk"}, /* writes but reports failure */
};

// Stands in for the mention resolver. It logs the call before any lookup, so ids with no row are
// still recorded. For an unknown id it returns 0 and leaves out untouched.
int fake_resolve(void *user, const char *id, char *out, size_t cap)
{
	auto *w = static_cast<fake_world *>(user);
	w->resolves.push_back({id, cap, user});
	// UFULL fills all cap bytes and writes no terminator. The row expecting RENDER_NAME_CAP - 1
	// 'n' bytes therefore checks that the renderer cuts and terminates the buffer itself.
	if (strcmp(id, "UFULL") == 0) { /* fills the buffer without a terminator */
		memset(out, 'n', cap);
		return 1;
	}
	for (const name_row &r : NAMES) {
		if (strcmp(r.id, id) == 0) {
			text_copy(out, cap, r.name);
			return r.result;
		}
	}
	return 0;
}

// One stored message, keyed by channel and by the dotted timestamp that a permalink's digits turn
// into.
struct quote_row {
	const char *channel;
	const char *ts;
	const char *author;
	const char *text;
};

// The first row matches PERMA. The third puts markup, a control byte and an invalid byte into both
// author and text. The last is the seven-digit case, where p1234567 becomes 1.234567.
const quote_row QUOTES[] = {
    {"C9", "1700000000.123456", "Ana", "line one\nline two"},
    {"C9", "1700000001.000000", "", "no author"},
    {"C9", "1700000002.000000", "<i>&", "a & b &lt; c\x01 \xFF<"},
    {"C9", "1.234567", "Bo", "short ts"},
};

// Stands in for the quote fetcher. It returns 0 and fills both buffers on a match, and -1
// otherwise.
int fake_quote(void *user, const char *channel, const char *ts, char *author, size_t author_cap,
               char *text, size_t text_cap)
{
	auto *w = static_cast<fake_world *>(user);
	w->quotes.push_back({channel, ts, author_cap, text_cap, user});
	for (const quote_row &r : QUOTES) {
		if (strcmp(r.channel, channel) == 0 && strcmp(r.ts, ts) == 0) {
			text_copy(author, author_cap, r.author);
			text_copy(text, text_cap, r.text);
			return 0;
		}
	}
	// On a miss it still writes into author. If that text ever showed up, the renderer would be
	// using the author buffer after a failed fetch.
	text_copy(author, author_cap, "should not show");
	return -1;
}

/* ---- validity ---- */

void expect_valid(const std::string &markup)
{
	// The length is passed explicitly, so validation covers every byte of the std::string and not
	// just the bytes before the first NUL.
	EXPECT_TRUE(g_utf8_validate(markup.c_str(), (gssize)markup.size(), nullptr))
	    << "not UTF-8: " << markup;
	GError *err = nullptr;
	// This only parses the markup, with no accelerator and no output arguments. A label rejects
	// the whole string when this fails, so every rendered row passes through here.
	gboolean ok = pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, &err);
	EXPECT_TRUE(ok) << "Pango refuses: " << markup << " (" << (err ? err->message : "") << ")";
	// Pango only sets err on failure, and it must be freed here so each check leaves nothing
	// behind.
	if (err)
		g_error_free(err);
}

/* Options a row runs with. */
enum opt_kind {
	// render() passes a null options pointer for this kind. make_options still builds a zeroed
	// struct for it, but that struct goes unused.
	OPT_NULL,  /* no options at all */
	OPT_PLAIN, /* options without callbacks, flags 0 */
	OPT_BOLD,
	OPT_ITALIC,
	OPT_BOTH,
	OPT_DROP,  /* drop_unlisted_emoji 1 */
	// Checks that drop_unlisted_emoji is compared with 1, not treated as a general truth value.
	OPT_DROP2, /* drop_unlisted_emoji 2: not 1, so nothing drops */
	OPT_FAKES, /* resolver and fetcher, flags 0 */
	OPT_FAKES_BOLD,
	OPT_STRIKE, /* all three emphasis flags */
};

// Builds the options for a row. Every kind starts from all-zero fields, so any field a case does
// not set stays null or 0.
render_options make_options(opt_kind k, fake_world *w)
{
	// The positional order here is the order the struct declares: resolver, fetcher, user pointer,
	// then the two integer fields that the cases set by name.
	render_options o = {nullptr, nullptr, nullptr, 0, 0};
	switch (k) {
	case OPT_BOLD:
		o.format_flags = RENDER_BOLD;
		break;
	case OPT_ITALIC:
		o.format_flags = RENDER_ITALIC;
		break;
	case OPT_BOTH:
		o.format_flags = RENDER_BOLD | RENDER_ITALIC;
		break;
	case OPT_STRIKE:
		o.format_flags = RENDER_BOLD | RENDER_ITALIC | RENDER_STRIKE;
		break;
	case OPT_DROP:
		o.drop_unlisted_emoji = 1;
		break;
	case OPT_DROP2:
		o.drop_unlisted_emoji = 2;
		break;
	case OPT_FAKES_BOLD:
		o.format_flags = RENDER_BOLD;
		// OPT_FAKES_BOLD sets the bold flag and then falls into OPT_FAKES to add both fakes and
		// the user pointer.
		[[fallthrough]];
	case OPT_FAKES:
		o.resolve_mention = fake_resolve;
		o.fetch_quote = fake_quote;
		o.user = w;
		break;
	default:
		break;
	}
	return o;
}

/* Renders with a large buffer and checks the returned length against it. */
std::string render(const std::string &text, opt_kind k, fake_world *w)
{
	// w is stored only as the user pointer, and only for the two fake kinds, so the fakes can cast
	// it back.
	render_options o = make_options(k, w);
	// Sixteen times the input plus 256 leaves room for any expansion a row produces. Filling with
	// 'x' means a missing terminator would show up as trailing x bytes in s.
	std::vector<char> out(text.size() * 16 + 256, 'x');
	int n = render_mrkdwn(text.c_str(), out.data(), out.size(), k == OPT_NULL ? nullptr : &o);
	// The string is read up to the first NUL the renderer wrote. The next check then ties the
	// return value to that exact length.
	std::string s(out.data());
	EXPECT_EQ((size_t)n, s.size());
	return s;
}

// One table row. The name is shown through SCOPED_TRACE when a check fails, input is the mrkdwn
// source, and expected is the exact markup.
struct row {
	const char *name;
	std::string input;
	opt_kind opt;
	std::string expected;
};

// Each row is checked twice: against its expected markup, and for validity on its own. So a wrong
// expectation that Pango would reject also fails.
void run_rows(const std::vector<row> &rows)
{
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		fake_world w;
		std::string got = render(r.input, r.opt, &w);
		EXPECT_EQ(got, r.expected);
		expect_valid(got);
	}
}

// The prefix of a one-line quote: four spaces, an arrow character and a space, written before
// "author: first line".
#define QUOTE "    \u21AA "
// The UTF-8 bytes of the replacement character U+FFFD. Each invalid byte that the rows expect to
// be replaced turns into one copy.
#define FFFD "\xEF\xBF\xBD"
// Channel C9, followed by sixteen digits. Splitting the last six digits off after a period gives
// 1700000000.123456, which is the first QUOTES row.
#define PERMA "https://acme.slack.com/archives/C9/p1700000000123456"

/* ---- rendering ---- */

TEST(RenderEscape, MarkupCharactersAndServiceEntities)
{
	// Only the three service entities pass through as written. Every other ampersand becomes
	// &amp;, even one that starts a valid Pango entity.
	run_rows({
	    {"raw markup characters are escaped", "a < b & c > d", OPT_PLAIN,
	     "a &lt; b &amp; c &gt; d"},
	    {"the service's three entities pass through", "&lt;tag&gt; &amp; x", OPT_PLAIN,
	     "&lt;tag&gt; &amp; x"},
	    {"other entities keep their ampersand escaped", "&quot;x&#39; &apos;", OPT_PLAIN,
	     "&amp;quot;x&amp;#39; &amp;apos;"},
	    {"unterminated entities are text", "&am &lt &gt", OPT_PLAIN, "&amp;am &amp;lt &amp;gt"},
	    {"entity at the very end", "x&amp;", OPT_PLAIN, "x&amp;"},
	    {"doubled ampersand", "&&lt;", OPT_PLAIN, "&amp;&lt;"},
	    {"quotes and apostrophes stay", "\"it's\"", OPT_PLAIN, "\"it's\""},
	    {"service quote line", "&gt; quoted\nreply", OPT_PLAIN, "&gt; quoted\nreply"},
	    {"escaped less-than opens nothing", "&lt;@U1&gt; &lt;https://a.b|c&gt;", OPT_FAKES,
	     "&lt;@U1&gt; &lt;https://a.b|c&gt;"},
	    {"non-ASCII passes", "caf\u00e9 \u65e5\u672c \U0001F600", OPT_PLAIN,
	     "caf\u00e9 \u65e5\u672c \U0001F600"},
	});
}

TEST(RenderEscape, EscapedLessThanNeverCallsTheResolver)
{
	fake_world w;
	// The input only looks like a mention and a channel after the entities. Because &lt; is
	// already text, the resolver log must stay empty.
	render("&lt;@U1&gt; &lt;#C1|x&gt;", OPT_FAKES, &w);
	EXPECT_TRUE(w.resolves.empty());
}

TEST(RenderControl, ControlBytesAndInvalidUtf8AreNeutralised)
{
	// Control bytes become a caret and two hex digits. CR is dropped only directly before LF. The
	// invalid UTF-8 rows expect one FFFD per byte of the failed sequence, except when the sequence
	// is cut off at the end, which gives a single FFFD.
	run_rows({
	    {"tab", "a\tb", OPT_PLAIN, "a^09b"},
	    {"lone carriage return", "a\rb", OPT_PLAIN, "a^0Db"},
	    {"DEL", "a\x7f", OPT_PLAIN, "a^7F"},
	    {"CR LF becomes LF", "a\r\nb", OPT_PLAIN, "a\nb"},
	    {"escape sequence", "\x1b[1m", OPT_PLAIN, "^1B[1m"},
	    {"low bytes", "\x01\x1f", OPT_PLAIN, "^01^1F"},
	    {"truncated sequence", "a\xC3(", OPT_PLAIN, "a" FFFD "("},
	    {"overlong", "\xC0\xAF", OPT_PLAIN, FFFD FFFD},
	    {"surrogate", "\xED\xA0\x80", OPT_PLAIN, FFFD FFFD FFFD},
	    {"above U+10FFFF", "\xF4\x90\x80\x80", OPT_PLAIN, FFFD FFFD FFFD FFFD},
	    {"stray continuation", "\x80x", OPT_PLAIN, FFFD "x"},
	    {"cut four-byte sequence at the end", "ok\xF0\x9F\x91", OPT_PLAIN, "ok" FFFD},
	    {"tab inside a construct", "*a\tb*", OPT_BOLD, "<b>a^09b</b>"},
	});
}

TEST(RenderEmphasis, MarkersFlagsAndFallbacks)
{
	// A marker pair always disappears, but it only gets a tag when its own flag is set. Spans may
	// nest, must close before their enclosing span does, and never cross a line feed. Markup
	// inside a span is still rendered and escaped.
	run_rows({
	    {"flags 0 drop asterisks", "*word*", OPT_PLAIN, "word"},
	    {"flags 0 drop underscores", "_word_", OPT_PLAIN, "word"},
	    {"flags 0 drop tildes", "~word~", OPT_PLAIN, "word"},
	    {"no options drop markers", "*word*", OPT_NULL, "word"},
	    {"bold", "*word*", OPT_BOLD, "<b>word</b>"},
	    {"bold flag leaves underscores plain", "_word_", OPT_BOLD, "word"},
	    {"italic", "_word_", OPT_ITALIC, "<i>word</i>"},
	    {"italic flag leaves asterisks plain", "*word*", OPT_ITALIC, "word"},
	    {"tilde gets a tag only with its flag", "~word~", OPT_BOTH, "word"},
	    {"underscores inside words pair", "snake_case_name", OPT_PLAIN, "snakecasename"},
	    {"asterisks between digits pair", "2*3*4", OPT_PLAIN, "234"},
	    {"marker followed by a blank stays", "* a*", OPT_PLAIN, "* a*"},
	    {"closing candidate after a blank is skipped", "*a *b*", OPT_PLAIN, "a *b"},
	    {"doubled asterisks lose one pair", "**a**", OPT_PLAIN, "*a*"},
	    {"doubled tildes lose one pair", "~~a~~", OPT_PLAIN, "~a~"},
	    {"italic inside bold", "*bold _it_ x*", OPT_BOTH, "<b>bold <i>it</i> x</b>"},
	    {"bold inside italic", "_it *b* x_", OPT_BOTH, "<i>it <b>b</b> x</i>"},
	    {"nested markers drop without flags", "*bold _bolditalic_*", OPT_PLAIN,
	     "bold bolditalic"},
	    {"three deep", "*a _b ~c~_*", OPT_STRIKE, "<b>a <i>b <s>c</s></i></b>"},
	    {"strike", "~gone~", OPT_STRIKE, "<s>gone</s>"},
	    {"a marker inside its own span is text", "*a *b c*", OPT_BOTH, "<b>a *b c</b>"},
	    {"inner span unclosed inside the outer", "*a _b*", OPT_BOTH, "<b>a _b</b>"},
	    {"inner span may not pass the outer end", "*a _b* c_", OPT_BOTH,
	     "<b>a _b</b> c_"},
	    {"content is escaped", "*<a&b>*", OPT_BOLD, "<b>&lt;a&amp;b&gt;</b>"},
	    {"content keeps service entities", "_&lt;3_", OPT_ITALIC, "<i>&lt;3</i>"},
	    {"no span across a line feed", "*a\nb*", OPT_BOLD, "*a\nb*"},
	    {"lone marker", "*", OPT_BOLD, "*"},
	    {"marker at the end", "a*", OPT_BOLD, "a*"},
	    {"single-byte content", "*a*", OPT_BOLD, "<b>a</b>"},
	    {"third marker stays", "*a*b*", OPT_PLAIN, "ab*"},
	    {"inner constructs are rendered", "*:smile: `x` <@U1>*", OPT_FAKES_BOLD,
	     "<b>\U0001F604 'x' Sam</b>"},
	    {"two spans", "*a* and *b*", OPT_BOLD, "<b>a</b> and <b>b</b>"},
	});
}

TEST(RenderEmoji, ShortcodesLookupAndDrop)
{
	// Names of 64 bytes are still looked up, while 65-byte names are left as text. Under OPT_DROP
	// an unlisted 64-byte name therefore vanishes and a 65-byte one stays.
	const std::string n64(64, 'a'), n65(65, 'a');
	// A skin-tone shortcode right after an emoji joins with it. A two-tone code only combines with
	// emoji that have a form for each person, and on a one-person emoji it is dropped. With drop
	// set to 1, unlisted names vanish, including the "30" in a clock time.
	run_rows({
	    {"+1 and thumbsup", ":+1: :thumbsup:", OPT_PLAIN, "\U0001F44D \U0001F44D"},
	    {"heart with its variation selector", ":heart:", OPT_PLAIN, "\u2764\uFE0F"},
	    {"shortcodes beyond the first 22", ":hourglass: :zzz:", OPT_PLAIN, "\u231B \U0001F4A4"},
	    {"skin tone", ":wave::skin-tone-3:", OPT_PLAIN, "\U0001F44B\U0001F3FC"},
	    {"skin tone on an alias", ":thumbsup::skin-tone-6:", OPT_PLAIN, "\U0001F44D\U0001F3FF"},
	    {"one tone on a two-person emoji", ":handshake::skin-tone-2:", OPT_PLAIN,
	     "\U0001F91D\U0001F3FB"},
	    {"two tones on a two-person emoji", ":handshake::skin-tone-2-5:", OPT_PLAIN,
	     "\U0001FAF1\U0001F3FB\u200D\U0001FAF2\U0001F3FE"},
	    {"one tone on an emoji with a tone per person only", ":man-heart-man::skin-tone-3:",
	     OPT_PLAIN,
	     "\U0001F468\U0001F3FC\u200D\u2764\uFE0F\u200D\U0001F468\U0001F3FC"},
	    {"two tones on a one-person emoji drop", ":wave::skin-tone-2-5:", OPT_PLAIN,
	     "\U0001F44B"},
	    {"tone after an emoji without tones stays a modifier", ":smile::skin-tone-2:", OPT_PLAIN,
	     "\U0001F604\U0001F3FB"},
	    {"tone modifier alone", ":skin-tone-4:", OPT_PLAIN, "\U0001F3FD"},
	    {"bad tone is a shortcode of its own", ":wave::skin-tone-7:", OPT_PLAIN,
	     "\U0001F44B:skin-tone-7:"},
	    {"custom emoji shows as its name", ":partyparrot:", OPT_PLAIN, ":partyparrot:"},
	    {"capital letter stays", ":Smile:", OPT_DROP, ":Smile:"},
	    {"unlisted stays", ":party_parrot:", OPT_PLAIN, ":party_parrot:"},
	    {"unlisted dropped", "a :party_parrot: b", OPT_DROP, "a  b"},
	    {"drop flag other than 1 keeps", ":party_parrot:", OPT_DROP2, ":party_parrot:"},
	    {"clock time keeps without drop", "10:30:45", OPT_PLAIN, "10:30:45"},
	    {"clock time loses its minutes with drop", "10:30:45", OPT_DROP, "1045"},
	    {"64-byte name is looked up", ":" + n64 + ":", OPT_DROP, ""},
	    {"65-byte name is text", ":" + n65 + ":", OPT_DROP, ":" + n65 + ":"},
	    {"longest name of the data",
	     ":smiling_face_with_smiling_eyes_and_hand_covering_mouth:", OPT_DROP, "\U0001F92D"},
	    {"adjacent shortcodes", ":smile::wink:", OPT_PLAIN, "\U0001F604\U0001F609"},
	    {"empty name", "::smile:", OPT_PLAIN, ":\U0001F604"},
	    {"closing colon opens nothing", ":zz:b:", OPT_DROP, "b:"},
	    {"unterminated", ":smile", OPT_PLAIN, ":smile"},
	    {"line feed inside", ":smi\nle:", OPT_PLAIN, ":smi\nle:"},
	    {"allowed name bytes", ":a-b+c_1:", OPT_DROP, ""},
	});
}

TEST(RenderEmoji, TheFirstTwentyTwoShortcodesKeepTheirCharacters)
{
	// Names paired with the code point each one's rendering is expected to begin with.
	struct {
		const char *name;
		gunichar cp;
	} const rows[] = {
	    {"+1", 0x1F44D},
	    {"-1", 0x1F44E},
	    {"100", 0x1F4AF},
	    {"angry", 0x1F620},
	    {"cry", 0x1F622},
	    {"eyes", 0x1F440},
	    {"fire", 0x1F525},
	    {"grin", 0x1F601},
	    {"heart", 0x2764}, /* and U+FE0F */
	    {"joy", 0x1F602},
	    {"ok_hand", 0x1F44C},
	    {"pray", 0x1F64F},
	    {"rocket", 0x1F680},
	    {"smile", 0x1F604},
	    {"sob", 0x1F62D},
	    {"tada", 0x1F389},
	    {"thinking_face", 0x1F914},
	    {"thumbsdown", 0x1F44E},
	    {"thumbsup", 0x1F44D},
	    {"wave", 0x1F44B},
	    {"white_check_mark", 0x2705},
	    {"wink", 0x1F609},
	};
	// OPT_DROP is used so that a name missing from the table renders as nothing, which the first
	// comparison catches.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		// The buffer is zeroed because g_unichar_to_utf8 writes no terminator, so the zeros end
		// the encoded character for strlen and for the comparison.
		char want[8] = {0};
		g_unichar_to_utf8(r.cp, want);
		fake_world w;
		/* The character, with the emoji presentation selector where the
		 * data gives it. */
		const std::string got = render(std::string(":") + r.name + ":", OPT_DROP, &w);
		// The rendering must start with the encoded character. The check below then allows either
		// nothing after it or exactly the emoji presentation selector.
		EXPECT_EQ(got.substr(0, strlen(want)), want);
		EXPECT_TRUE(got.size() == strlen(want) || got.substr(strlen(want)) == "\uFE0F") << got;
	}
}

TEST(RenderCode, InlineSpans)
{
	// Inline code turns backticks into apostrophes and escapes the content without rendering any
	// constructs in it. A span needs at least one byte and must stay on one line.
	run_rows({
	    {"span", "`x`", OPT_PLAIN, "'x'"},
	    {"adjacent backticks stay", "``", OPT_PLAIN, "``"},
	    {"span meeting a line feed stays", "`a\nb`", OPT_PLAIN, "`a\nb`"},
	    {"content escaped, not rendered", "`<*b*> &amp; :smile:`", OPT_BOLD,
	     "'&lt;*b*&gt; &amp; :smile:'"},
	    {"lone backtick", "`", OPT_PLAIN, "`"},
	    {"unterminated", "`abc", OPT_PLAIN, "`abc"},
	});
}

TEST(RenderCode, FencedBlocks)
{
	// A fence line is three backticks, optionally followed by blanks. Block lines get a four-space
	// indent and are escaped, with nothing in them rendered. The fence lines and their line feeds
	// disappear, and an unclosed block runs to the end of the text.
	run_rows({
	    {"code, empty, code", "```\ncode\n\ncode\n```\nafter", OPT_PLAIN,
	     "    code\n    \n    code\nafter"},
	    {"block after text", "intro\n```\nx\n```", OPT_PLAIN, "intro\n    x\n"},
	    {"text ending with a fence", "text\n```", OPT_PLAIN, "text\n"},
	    {"fence alone", "```", OPT_PLAIN, ""},
	    {"fence and line feed", "```\n", OPT_PLAIN, ""},
	    {"unclosed fence indents to the end", "```\nunclosed\nstill *x*", OPT_BOLD,
	     "    unclosed\n    still *x*"},
	    {"blanks after the fences", "```   \ncode\n```  \nz", OPT_PLAIN, "    code\n  z"},
	    {"language name is no fence", "```js\ncode\n```", OPT_PLAIN, "```js\ncode\n"},
	    {"block content not rendered", "```\n<@U1> *b* &amp; < :smile:\n```", OPT_FAKES_BOLD,
	     "    &lt;@U1&gt; *b* &amp; &lt; :smile:\n"},
	    {"two blocks in a row", "```\na\n```\n```\nb\n```", OPT_PLAIN, "    a\n    b\n"},
	    {"fence not at line start", "x ```\ny", OPT_PLAIN, "x ```\ny"},
	    {"tab after the fence is a control byte", "```\t\nx", OPT_PLAIN, "```^09\nx"},
	});
}

TEST(RenderCode, BlockContentNeverCallsTheResolver)
{
	fake_world w;
	// The mention is inside a fenced block, so it is escaped as text and must never reach the
	// resolver.
	render("```\n<@U1>\n```", OPT_FAKES, &w);
	EXPECT_TRUE(w.resolves.empty());
}

TEST(RenderMention, ResolverLabelAndFallbacks)
{
	// The 70-byte id is longer than the 64 bytes passed to the resolver. The "long id shown whole"
	// row expects the full id in the fallback anyway.
	const std::string long_id(70, 'U');
	// A mention is tried with the resolver first, then a non-empty label, then the sign plus the
	// id. Anything after the first blank is dropped. A mention with no '>' on its line, or with an
	// empty id, is escaped as text.
	run_rows({
	    {"resolved user", "hi <@U1>!", OPT_FAKES, "hi Sam!"},
	    {"unresolved user", "<@U404>", OPT_FAKES, "@U404"},
	    {"unresolved user with label", "<@U404|sam>", OPT_FAKES, "sam"},
	    {"resolver wins over label", "<@U1|label>", OPT_FAKES, "Sam"},
	    {"channel with label", "<#C1|general>", OPT_FAKES, "#general"},
	    {"channel label with its own sign", "<#C1|#general>", OPT_FAKES, "#general"},
	    {"resolved channel", "<#CNAMED>", OPT_FAKES, "#named-channel"},
	    {"channel without label", "<#C1>", OPT_FAKES, "#C1"},
	    {"empty label", "<@U404|>", OPT_FAKES, "@U404"},
	    {"empty id", "<@>", OPT_FAKES, "&lt;@&gt;"},
	    {"empty id with bar", "<@|x>", OPT_FAKES, "&lt;@|x&gt;"},
	    {"special mention", "<!here>", OPT_FAKES, "@here"},
	    {"subteam", "<!subteam^S01|@oncall>", OPT_FAKES, "@oncall"},
	    {"unterminated at the end", "hi <@U123", OPT_FAKES, "hi &lt;@U123"},
	    {"unterminated before text", "<@U1 x", OPT_FAKES, "&lt;@U1 x"},
	    {"line feed before the greater-than", "<@U1 \n>", OPT_FAKES, "&lt;@U1 \n&gt;"},
	    {"id then line feed", "<@U1\n>", OPT_FAKES, "&lt;@U1\n&gt;"},
	    {"resolved name with markup is escaped", "<@UMARK>", OPT_FAKES,
	     "&lt;b&gt;&amp;x \"q\""},
	    {"resolved name is sanitized", "<@UBAD>", OPT_FAKES, FFFD FFFD "name^01"},
	    {"empty resolved name falls back", "<@UEMPTY|lab>", OPT_FAKES, "lab"},
	    {"empty resolved name without label", "<@UEMPTY>", OPT_FAKES, "@UEMPTY"},
	    {"failed resolver's buffer is ignored", "<@UFAIL>", OPT_FAKES, "@UFAIL"},
	    {"unterminated resolver output is cut", "<@UFULL>", OPT_FAKES,
	     std::string(RENDER_NAME_CAP - 1, 'n')},
	    {"label with markup", "<@U404|a<b&amp;>", OPT_FAKES, "a&lt;b&amp;"},
	    {"no options", "<@U1>", OPT_NULL, "@U1"},
	    {"no resolver uses the label", "<@U1|sam>", OPT_PLAIN, "sam"},
	    {"long id shown whole", "<@" + long_id + ">", OPT_FAKES, "@" + long_id},
	    {"text after the id is dropped", "<@U404 extra>", OPT_FAKES, "@U404"},
	});
}

TEST(RenderMention, ResolverGetsIdCapacityAndUserPointer)
{
	fake_world w;
	// Three mentions, so three calls. The third id is 70 'A's, but the resolver should get only
	// the first 64.
	render("<@U1> <#C7|x> <@" + std::string(70, 'A') + ">", OPT_FAKES, &w);
	ASSERT_EQ(w.resolves.size(), 3u);
	EXPECT_EQ(w.resolves[0].id, "U1");
	EXPECT_EQ(w.resolves[1].id, "C7");
	EXPECT_EQ(w.resolves[2].id, std::string(64, 'A'));
	for (const resolve_call &c : w.resolves) {
		// Every call, whatever the id's length, is offered the same RENDER_NAME_CAP buffer and the
		// same user pointer that make_options stored.
		EXPECT_EQ(c.cap, (size_t)RENDER_NAME_CAP);
		EXPECT_EQ(c.user, &w);
	}
}

TEST(RenderSpecialMention, BroadcastsUserGroupsDatesAndOtherCommands)
{
	// A command word decides the form. Broadcast words become @word, subteam becomes its label or
	// id with an @ added, and date and any other command show their label or else the bare command
	// word. Labels are escaped but never rendered.
	run_rows({
	    {"here", "<!here>", OPT_FAKES, "@here"},
	    {"channel", "<!channel>", OPT_FAKES, "@channel"},
	    {"everyone", "<!everyone>", OPT_FAKES, "@everyone"},
	    {"in a sentence", "hey <!here>: deploy at 10", OPT_PLAIN, "hey @here: deploy at 10"},
	    {"no options", "<!everyone>", OPT_NULL, "@everyone"},
	    {"older labelled form", "<!here|here>", OPT_FAKES, "@here"},
	    {"label with its at sign", "<!channel|@channel>", OPT_FAKES, "@channel"},
	    {"empty label", "<!here|>", OPT_FAKES, "@here"},
	    {"user group by its label", "<!subteam^S0614TZR7|@backend-oncall>", OPT_FAKES,
	     "@backend-oncall"},
	    {"user group label without at sign", "<!subteam^S01|oncall>", OPT_FAKES, "@oncall"},
	    {"user group without label", "<!subteam^S0614TZR7>", OPT_FAKES, "@S0614TZR7"},
	    {"user group id before more arguments", "<!subteam^S01^x>", OPT_FAKES, "@S01"},
	    {"user group without id or label", "<!subteam>", OPT_FAKES, "subteam"},
	    {"date by its fallback",
	     "<!date^1797552000^{date_short_pretty} at {time}|Fri 18 Dec 00:00 UTC>", OPT_FAKES,
	     "Fri 18 Dec 00:00 UTC"},
	    {"date with a link argument",
	     "<!date^1700000000^{date}^https://example.com/x|14 Nov 2023>", OPT_FAKES,
	     "14 Nov 2023"},
	    {"date without fallback", "<!date^1700000000^{date}>", OPT_FAKES, "date"},
	    {"other command by its label", "<!foo^x|Bar>", OPT_FAKES, "Bar"},
	    {"other command bare", "<!foo>", OPT_FAKES, "foo"},
	    {"command is case-sensitive", "<!HERE>", OPT_FAKES, "HERE"},
	    {"text after the command is dropped", "<!here extra>", OPT_FAKES, "@here"},
	    {"label escaped", "<!subteam^S1|@a<b&c>", OPT_FAKES, "@a&lt;b&amp;c"},
	    {"label keeps service entities", "<!date^1^{x}|Tue &amp; Wed &lt;3>", OPT_FAKES,
	     "Tue &amp; Wed &lt;3"},
	    {"label not rendered", "<!subteam^S1|@*on* :smile: <@U1>>", OPT_FAKES_BOLD,
	     "@*on* :smile: &lt;@U1&gt;"},
	    {"two in a row", "<!here><!channel>", OPT_PLAIN, "@here@channel"},
	    {"unterminated", "ping <!here", OPT_FAKES, "ping &lt;!here"},
	    {"line feed before the greater-than", "<!here\n>", OPT_FAKES, "&lt;!here\n&gt;"},
	    {"no command word", "<!> <! here> <!|x>", OPT_FAKES,
	     "&lt;!&gt; &lt;! here&gt; &lt;!|x&gt;"},
	    {"service-escaped text stays text", "&lt;!here&gt;", OPT_FAKES, "&lt;!here&gt;"},
	    {"inside inline code", "`<!here>`", OPT_FAKES, "'&lt;!here&gt;'"},
	    {"inside a fenced block", "```\n<!channel>\n```", OPT_FAKES, "    &lt;!channel&gt;\n"},
	    {"emphasis around it", "*<!here>*", OPT_BOLD, "<b>@here</b>"},
	    {"group", "<!group>", OPT_FAKES, "@group"},
	});
}

TEST(RenderSpecialMention, NeverCallsTheResolver)
{
	fake_world w;
	// Broadcasts, user groups and dates are all handled without the resolver: the output is built
	// from the text alone, and the log must stay empty.
	EXPECT_EQ(render("<!here> <!subteam^S01> <!subteam^S02|@x> <!date^1^{d}|d>", OPT_FAKES, &w),
	          "@here @S01 @x d");
	EXPECT_TRUE(w.resolves.empty());
}

TEST(RenderLink, LabelOrHost)
{
	// A link shows its label underlined. With no label, or a label equal to the target, http and
	// https links show only the host, cut at '/', '?' or '#'. Any other scheme is shown whole. A
	// target without a valid scheme before its colon is escaped as text.
	run_rows({
	    {"labelled", "<https://example.com/path|label>", OPT_PLAIN, "<u>label</u>"},
	    {"label that is the URL shows the host", "<https://example.com/a|https://example.com/a>",
	     OPT_PLAIN, "<u>example.com</u>"},
	    {"unlabelled with path and query", "<https://example.com/a/b?q=1#f>", OPT_PLAIN,
	     "<u>example.com</u>"},
	    {"http with query only", "<http://ex.com?x>", OPT_PLAIN, "<u>ex.com</u>"},
	    {"host cut at a fragment", "<https://ex.com#top>", OPT_PLAIN, "<u>ex.com</u>"},
	    {"other scheme shown whole", "<tel:+123>", OPT_PLAIN, "<u>tel:+123</u>"},
	    {"mailto with label", "<mailto:bob@example.com|Bob>", OPT_PLAIN, "<u>Bob</u>"},
	    {"mailto without label", "<mailto:a@b.c>", OPT_PLAIN, "<u>a@b.c</u>"},
	    {"upper-case scheme shown whole", "<HTTPS://X.COM/a>", OPT_PLAIN,
	     "<u>HTTPS://X.COM/a</u>"},
	    {"word and blank is text", "<word blank>", OPT_PLAIN, "&lt;word blank&gt;"},
	    {"slash before the colon", "<a/b:c>", OPT_PLAIN, "&lt;a/b:c&gt;"},
	    {"no colon", "<abc>", OPT_PLAIN, "&lt;abc&gt;"},
	    {"unterminated", "<https://x.com", OPT_PLAIN, "&lt;https://x.com"},
	    {"line feed inside", "<https://x.com\n>", OPT_PLAIN, "&lt;https://x.com\n&gt;"},
	    {"service ampersand in the target", "<https://x.com/?a=1&amp;b=2>", OPT_PLAIN,
	     "<u>x.com</u>"},
	    {"label ends at the first greater-than", "<https://x.com|<b>&\"y>", OPT_PLAIN,
	     "<u>&lt;b</u>&amp;\"y&gt;"},
	    {"empty host shows the target", "<https://|https://>", OPT_PLAIN,
	     "<u>https://</u>"},
	    {"empty label shows the host", "<https://a.com|>", OPT_PLAIN, "<u>a.com</u>"},
	    {"scheme with plus, hyphen and period", "<a+b-c.d:x>", OPT_PLAIN,
	     "<u>a+b-c.d:x</u>"},
	    {"label not rendered", "<https://x.com/_a_|*b* :smile:>", OPT_BOLD,
	     "<u>*b* :smile:</u>"},
	    {"label with service entities", "<https://x.com|a &amp; b &lt;3>", OPT_PLAIN,
	     "<u>a &amp; b &lt;3</u>"},
	    {"inside bold", "*see <https://x.com|docs>*", OPT_BOLD, "<b>see <u>docs</u></b>"},
	});
}

TEST(RenderQuote, PermalinksBecomeOneLineQuotesOrShowCompactly)
{
	// 1023 - 53 leaves room for PERMA, which is 52 bytes, and the '?'. The "<...>" content is then
	// exactly 1023 bytes, and one more 'q' makes it 1024.
	const std::string long_query = std::string(PERMA) + "?" + std::string(1023 - 53, 'q');
	ASSERT_EQ(long_query.size(), 1023u);
	// An unlabelled permalink with a successful fetch becomes its own line, starting with a line
	// feed unless it is at the start. That line shows the author, or '?' when the author is empty,
	// and only the first line of the text. When the fetch fails, a compact link names the channel
	// as resolved through NAMES.
	run_rows({
	    {"after text", "see <" PERMA ">", OPT_FAKES, "see \n" QUOTE "Ana: line one\n"},
	    {"at the start", "<" PERMA ">", OPT_FAKES, QUOTE "Ana: line one\n"},
	    {"line feed after it is consumed", "a <" PERMA ">\nb", OPT_FAKES,
	     "a \n" QUOTE "Ana: line one\nb"},
	    {"empty author", "<https://acme.slack.com/archives/C9/p1700000001000000>", OPT_FAKES,
	     QUOTE "?: no author\n"},
	    {"author and text escaped and sanitized",
	     "<https://acme.slack.com/archives/C9/p1700000002000000>", OPT_FAKES,
	     QUOTE "&lt;i&gt;&amp;: a &amp; b &lt; c^01 " FFFD "&lt;\n"},
	    {"thread reply permalink",
	     "<https://acme.slack.com/archives/C9/"
	     "p1700000000123456?thread_ts=1700000000.000100&amp;cid=C9>",
	     OPT_FAKES, QUOTE "Ana: line one\n"},
	    {"seven digits", "<https://acme.slack.com/archives/C9/p1234567>", OPT_FAKES,
	     QUOTE "Bo: short ts\n"},
	    {"labelled permalink is a link", "<" PERMA "|see>", OPT_FAKES, "<u>see</u>"},
	    {"permalink labelled with itself is compact", "<" PERMA "|" PERMA ">", OPT_FAKES,
	     "<u>message in #general</u>"},
	    {"failed fetch is compact", "<https://acme.slack.com/archives/C9/p1700000099000000>",
	     OPT_FAKES, "<u>message in #general</u>"},
	    {"failed fetch of a reply",
	     "<https://acme.slack.com/archives/C9/"
	     "p1700000099000000?thread_ts=1700000000.000100&amp;cid=C9>",
	     OPT_FAKES, "<u>reply in #general</u>"},
	    {"unknown channel", "<https://acme.slack.com/archives/C404/p1700000099000000>",
	     OPT_FAKES, "<u>message link</u>"},
	    {"no fetcher and no resolver", "<" PERMA ">", OPT_PLAIN, "<u>message link</u>"},
	    {"fence right after the quote", "<" PERMA ">\n```\nx\n```", OPT_FAKES,
	     QUOTE "Ana: line one\n    x\n"},
	    {"two quotes", "<" PERMA "><" PERMA ">", OPT_FAKES,
	     QUOTE "Ana: line one\n\n" QUOTE "Ana: line one\n"},
	    {"longest tried content", "<" + long_query + ">", OPT_FAKES, QUOTE "Ana: line one\n"},
	    {"content of 1024 bytes is not tried", "<" + long_query + "q>", OPT_FAKES,
	     "<u>acme.slack.com</u>"},
	});
}

TEST(RenderQuote, FetcherGetsChannelTimestampCapacitiesAndUserPointer)
{
	fake_world w;
	// Three links, but only the first is fetched. The labelled permalink stays a plain link, and
	// the third host is not a workspace host, so it is no permalink.
	render("<" PERMA "> <" PERMA
	       "|x> <https://other.example.com/archives/C9/p1700000000123456>",
	       OPT_FAKES, &w);
	ASSERT_EQ(w.quotes.size(), 1u);
	EXPECT_EQ(w.quotes[0].channel, "C9");
	EXPECT_EQ(w.quotes[0].ts, "1700000000.123456");
	// The two capacities are the header's constants, not the sizes of any caller buffer.
	EXPECT_EQ(w.quotes[0].author_cap, (size_t)RENDER_NAME_CAP);
	EXPECT_EQ(w.quotes[0].text_cap, (size_t)RENDER_QUOTE_TEXT_CAP);
	EXPECT_EQ(w.quotes[0].user, &w);
}

TEST(RenderEdges, NullEmptyAndUnusableOutput)
{
	char out[16];
	memset(out, 'x', sizeof out);
	// A null or empty input returns 0 and still writes a terminator.
	EXPECT_EQ(render_mrkdwn(nullptr, out, sizeof out, nullptr), 0);
	EXPECT_EQ(out[0], '\0');
	memset(out, 'x', sizeof out);
	EXPECT_EQ(render_mrkdwn("", out, sizeof out, nullptr), 0);
	EXPECT_EQ(out[0], '\0');
	/* Output that renders to nothing. */
	render_options drop = {nullptr, nullptr, nullptr, 1, 0};
	memset(out, 'x', sizeof out);
	EXPECT_EQ(render_mrkdwn(":nope:", out, sizeof out, &drop), 0);
	EXPECT_EQ(out[0], '\0');
	/* No usable buffer: nothing written, full length still returned. */
	EXPECT_EQ(render_mrkdwn("a<b", nullptr, 0, nullptr), 6);
	EXPECT_EQ(render_mrkdwn("a<b", nullptr, 100, nullptr), 6);
	memset(out, 'x', sizeof out);
	EXPECT_EQ(render_mrkdwn("a<b", out, 0, nullptr), 6);
	// A zero size forbids even the terminator, so the first byte keeps its 'x'.
	EXPECT_EQ(out[0], 'x');
}

/* ---- cuts ---- */

struct cut_row {
	const char *name;
	const char *input;
	opt_kind opt;
	// The size passed to render_mrkdwn, including the terminator, so at most out_size - 1 bytes of
	// markup fit.
	size_t out_size;
	const char *expected;
};

TEST(RenderCut, CutsNeverSplitCharactersEntitiesOrTags)
{
	// Sizes include the NUL. For example, "&lt;" needs 4 bytes after "a", so size 4 keeps only
	// "a". "<b>bo</b>" is 9 bytes and fits size 10. "<b></b>" is 7 bytes, which needs size 8, so
	// size 7 gives nothing.
	const cut_row rows[] = {
	    {"size 1", "hello", OPT_PLAIN, 1, ""},
	    {"size 2", "hello", OPT_PLAIN, 2, "h"},
	    {"two-byte character does not fit one byte", "\u00e9x", OPT_PLAIN, 2, ""},
	    {"emoji needs four bytes", "a:smile:", OPT_PLAIN, 5, "a"},
	    {"emoji fits", "a:smile:", OPT_PLAIN, 6, "a\U0001F604"},
	    {"entity is not split", "a<b", OPT_PLAIN, 4, "a"},
	    {"entity fits", "a<b", OPT_PLAIN, 6, "a&lt;"},
	    {"service entity is not split", "&amp;x", OPT_PLAIN, 5, ""},
	    {"open span is closed", "*bold*", OPT_BOLD, 10, "<b>bo</b>"},
	    {"room for the closing tag", "*bold*", OPT_BOLD, 9, "<b>b</b>"},
	    {"empty span when only the tags fit", "*bold*", OPT_BOLD, 8, "<b></b>"},
	    {"no room for both tags", "*bold*", OPT_BOLD, 7, ""},
	    {"italic closed", "x _it_", OPT_ITALIC, 11, "x <i>i</i>"},
	    {"closing tag kept whole", "*ab*c", OPT_BOLD, 10, "<b>ab</b>"},
	    {"entity inside a span", "*<*", OPT_BOLD, 11, "<b></b>"},
	};
	for (const cut_row &r : rows) {
		SCOPED_TRACE(r.name);
		fake_world w;
		render_options o = make_options(r.opt, &w);
		char out[64];
		memset(out, 'x', sizeof out);
		// The null-buffer call measures the full length. The cut call below must return that same
		// length, not the number of bytes it wrote.
		int full = render_mrkdwn(r.input, nullptr, 0, &o);
		EXPECT_EQ(render_mrkdwn(r.input, out, r.out_size, &o), full);
		EXPECT_STREQ(out, r.expected);
		expect_valid(out);
	}
}

/* A long message with every kind of token; for every out_size the result
 * must be valid, a prefix of the whole markup (plus the closing tags of
 * the spans it cut), growing with the size and never more than one token
 * and those closing tags short of the limit. */
TEST(RenderCut, EverySizeGivesAValidGrowingPrefix)
{
	// Six copies of a line that mixes multibyte text, emphasis, an entity, an escaped '<', a
	// shortcode, an invalid byte, a tab, a link, a mention and special mentions. Together they
	// give every kind of cut point.
	std::string text;
	for (int i = 0; i < 6; i++)
		text += "caf\u00e9 *b\u00f6ld &amp; <x>* _\u65e5\u672c *\u00e9 ~x~*_ :+1: &lt;3 \xFF\t"
		        "<https://ex.com/p|l\u00e4bel> <@U1> ~s~ <!here> "
		        "<!subteam^S1|@t\u00e9&amp;m>\n";
	for (opt_kind k : {OPT_BOLD, OPT_BOTH, OPT_FAKES_BOLD, OPT_STRIKE}) {
		fake_world w;
		render_options o = make_options(k, &w);
		int full_len = render_mrkdwn(text.c_str(), nullptr, 0, &o);
		std::vector<char> full_buf((size_t)full_len + 1);
		ASSERT_EQ(render_mrkdwn(text.c_str(), full_buf.data(), full_buf.size(), &o),
		          full_len);
		const std::string full(full_buf.data());
		ASSERT_EQ(full.size(), (size_t)full_len);
		expect_valid(full);
		size_t last_prefix = 0;
		std::vector<char> out((size_t)full_len + 8);
		// Sizes run from 1 to two past the full length, so both the smallest cut and the uncut
		// result are checked.
		for (size_t size = 1; size <= (size_t)full_len + 2; size++) {
			SCOPED_TRACE(size);
			memset(out.data(), 'x', out.size());
			// Every size must report the full length, and the strict less-than check below ensures
			// the terminator always fit.
			ASSERT_EQ(render_mrkdwn(text.c_str(), out.data(), size, &o), full_len);
			std::string got(out.data());
			ASSERT_LT(got.size(), size);
			expect_valid(got);
			/* The prefix, then the closing tags of the spans it cut. */
			size_t prefix = got.size();
			size_t closers = 0;
			// Trailing four-byte closing tags are peeled off until the remainder is a prefix of
			// the full markup. closers counts how many the cut added.
			while (full.compare(0, prefix, got, 0, prefix) != 0) {
				ASSERT_GE(prefix, 4u) << got;
				std::string tail = got.substr(prefix - 4, 4);
				ASSERT_TRUE(tail == "</b>" || tail == "</i>" || tail == "</s>" ||
				            tail == "</u>")
				    << got;
				prefix -= 4;
				closers++;
			}
			// The prefix never shrinks as the size grows.
			ASSERT_GE(prefix, last_prefix);
			size_t limit = size - 1 < full.size() ? size - 1 : full.size();
			// The prefix may fall short of the usable limit by at most 5 bytes, for one unfinished
			// token, plus four bytes for each added closing tag and one more. For example, with no
			// closers the prefix must reach limit - 9.
			ASSERT_GE(prefix + 5 + 4 * (closers + 1), limit);
			last_prefix = prefix;
		}
		// The last sizes hold the whole markup, so the final prefix equals it.
		EXPECT_EQ(last_prefix, full.size());
	}
}

/* The one cut into a fixed field: whole when it fits, else a prefix that
 * splits nothing, then "…" and the closing tags of every open span. */
TEST(RenderCut, MarkupCutIntoAFieldEndsInAnEllipsisAndClosesEverySpan)
{
	// result is what render_markup_cut returns: 0 when the markup fits, 1 when it is cut. cap
	// counts the terminator.
	const struct {
		const char *name;
		const char *markup;
		size_t cap;
		int result;
		const char *expected;
	} rows[] = {
	    {"fits", "<b>ab</b>", 10, 0, "<b>ab</b>"},
	    {"one byte short", "<b>ab</b>", 10 - 1, 1, "\u2026"},
	    {"room for the span and the ellipsis", "<b>abcdef</b>", 12, 1, "<b>a\u2026</b>"},
	    {"cut inside nested spans", "<b>x <i>y<u>zzzz</u></i></b>", 24, 1,
	     "<b>x <i>y\u2026</i></b>"},
	    {"no character split", "\u65e5\u672c\u8a9e", 8, 1, "\u65e5\u2026"},
	    {"no entity split", "a &amp; b", 8, 1, "a \u2026"},
	    {"only the ellipsis fits", "abcdef", 4, 1, "\u2026"},
	    {"not even the ellipsis", "abcdef", 3, 1, ""},
	    {"empty", "", 1, 0, ""},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		char out[64];
		memset(out, 'x', sizeof out);
		EXPECT_EQ(render_markup_cut(out, r.cap, r.markup, strlen(r.markup)), r.result);
		EXPECT_STREQ(out, r.expected);
		EXPECT_LT(strlen(out), r.cap);
		expect_valid(out);
	}
	char out[4];
	// A zero capacity or a null output returns -1.
	EXPECT_EQ(render_markup_cut(out, 0, "a", 1), -1);
	EXPECT_EQ(render_markup_cut(nullptr, 4, "a", 1), -1);
}

/* The service allows 40,000 characters: the whole text renders, however
 * long, into a block of its own, and a field takes it with "…". */
TEST(RenderWhole, FortyThousandCharactersRenderWhole)
{
	std::string text, expected;
	// Each piece is 11 characters ("été", blank, "*word*", blank), and 3640 pieces give 40,040
	// characters, just over the service limit.
	for (int i = 0; i < 3640; i++) { /* 11 characters each: 40,040 */
		text += "\u00e9t\u00e9 *word* ";
		expected += "\u00e9t\u00e9 word ";
	}
	size_t len = 0;
	// The dup form allocates its own buffer and reports the length through len. The result is
	// checked against strlen and against the measured length of render_mrkdwn.
	char *whole = render_mrkdwn_dup(text.c_str(), nullptr, &len);
	ASSERT_NE(whole, nullptr);
	EXPECT_EQ(len, strlen(whole));
	EXPECT_EQ((int)len, render_mrkdwn(text.c_str(), nullptr, 0, nullptr));
	EXPECT_EQ(std::string(whole), expected);
	char field[4096];
	// A 4096-byte field cannot hold the whole rendering, so the cut returns 1. The field must end
	// in the ellipsis and begin with the first 4000 bytes of the expected text.
	EXPECT_EQ(render_markup_cut(field, sizeof field, whole, len), 1);
	EXPECT_TRUE(std::string(field).ends_with("\u2026"));
	EXPECT_EQ(std::string(field).find(expected.substr(0, 4000)), 0u);
	free(whole);

	// A null input still gives an allocated empty string with length 0, which is freed like any
	// other result.
	char *empty = render_mrkdwn_dup(nullptr, nullptr, &len);
	ASSERT_NE(empty, nullptr);
	EXPECT_STREQ(empty, "");
	EXPECT_EQ(len, 0u);
	free(empty);
}

/* ---- emoji and the fonts ---- */

std::vector<std::string> checked;
// The font check used by the next test. It records every text it is asked about and reports every
// text drawable except the one expected for :zzz:.
int drawable_but_zzz(const char *text)
{
	checked.push_back(text);
	return strcmp(text, "\U0001F4A4") != 0;
}

/* The fonts are asked once per character, on first use: an emoji they
 * cannot draw is spelled, the others drawn; toned forms are asked apart. */
TEST(RenderEmojiCheck, EachCharacterIsCheckedOnceOnFirstUse)
{
	checked.clear();
	// The check is installed before rendering, so the table's drawability is decided by this
	// function from the first use on.
	render_emoji_set_check(drawable_but_zzz);
	fake_world w;
	EXPECT_EQ(render(":zzz: :+1: :zzz: :thumbsup: :wave::skin-tone-2:", OPT_PLAIN, &w),
	          ":zzz: \U0001F44D :zzz: \U0001F44D \U0001F44B\U0001F3FB");
	// :+1: and :thumbsup: are separate table rows with the same text, so each is asked once. The
	// toned wave is asked as its combined text, separately from the plain row.
	EXPECT_EQ(checked, (std::vector<std::string>{"\U0001F4A4", "\U0001F44D", "\U0001F44D",
	                                             "\U0001F44B\U0001F3FB"}))
	    << "one check per row: +1 and thumbsup are two rows";
	// Both rows are already known, so rendering them again must not grow the log.
	render(":zzz: :+1:", OPT_PLAIN, &w);
	EXPECT_EQ(checked.size(), 4u) << "known rows are not asked again";
	/* A row marked by hand wins; a new check forgets what was known. */
	for (int i = 0; i < render_emoji_count(); i++)
		if (strcmp(render_emoji_name(i), "zzz") == 0)
			render_emoji_spell(i, 0);
	EXPECT_EQ(render(":zzz:", OPT_PLAIN, &w), "\U0001F4A4");
	// Clearing the check forgets every earlier answer. Both emoji then render, and later tests
	// start without a check installed.
	render_emoji_set_check(nullptr);
	EXPECT_EQ(render(":zzz: :+1:", OPT_PLAIN, &w), "\U0001F4A4 \U0001F44D");
}

/* The generated table: sorted by name bytes (the lookup halves it), every
 * name of the renderer's shortcode alphabet, every character valid UTF-8. */
TEST(RenderEmojiTable, SortedValidAndComplete)
{
	const int n = render_emoji_count();
	// The renderer's lookup halves the table, which needs a strict byte order. Every row is also
	// checked by rendering its own shortcode under OPT_DROP, so a name the renderer would not
	// accept, or would fail to find, shows up as an empty output.
	EXPECT_GT(n, 1800);
	for (int i = 0; i < n; i++) {
		const char *name = render_emoji_name(i);
		const char *text = render_emoji_text(i);
		ASSERT_NE(name, nullptr);
		ASSERT_NE(text, nullptr);
		EXPECT_TRUE(g_utf8_validate(text, -1, nullptr)) << name;
		if (i > 0) {
			EXPECT_LT(strcmp(render_emoji_name(i - 1), name), 0) << name;
		}
		fake_world w;
		EXPECT_EQ(render(std::string(":") + name + ":", OPT_DROP, &w), text) << name;
	}
	// One past the end, and any negative index, must give null rather than reading outside the
	// table.
	EXPECT_EQ(render_emoji_name(n), nullptr);
	EXPECT_EQ(render_emoji_text(-1), nullptr);
}

/* ---- sanitize_copy ---- */

TEST(SanitizeCopy, ControlBytesInvalidUtf8AndShortRoom)
{
	struct {
		const char *name;
		const char *src;
		size_t cap;
		const char *expected;
	} const rows[] = {
	    {"plain", "hello", 16, "hello"},
	    {"tab", "a\tb", 16, "a^09b"},
	    {"CR LF", "a\r\nb", 16, "a\nb"},
	    {"lone CR", "\r", 16, "^0D"},
	    {"CR CR LF", "\r\r\n", 16, "^0D\n"},
	    {"DEL and low bytes", "\x7f\x01\x1f", 16, "^7F^01^1F"},
	    {"line feed kept", "a\nb", 16, "a\nb"},
	    {"UTF-8 kept", "\u00e9\u65e5\U0001F44D", 16, "\u00e9\u65e5\U0001F44D"},
	    {"U+10FFFF kept", "\xF4\x8F\xBF\xBF", 16, "\xF4\x8F\xBF\xBF"},
	    {"U+FFFD kept", FFFD, 16, FFFD},
	    {"invalid lead", "\xFF", 16, FFFD},
	    {"F5 lead", "\xF5\x80", 16, FFFD FFFD},
	    {"stray continuation", "\x80", 16, FFFD},
	    {"overlong two bytes", "\xC0\x80", 16, FFFD FFFD},
	    {"overlong three bytes", "\xE0\x80\x80", 16, FFFD FFFD FFFD},
	    {"surrogate", "\xED\xA0\x80", 16, FFFD FFFD FFFD},
	    {"above U+10FFFF", "\xF4\x90\x80\x80", 16, FFFD FFFD FFFD FFFD},
	    {"truncated at the end", "\xF0\x9F\x91", 16, FFFD},
	    {"truncated before ASCII",
	     "\xE2\x82"
	     "A",
	     16, FFFD "A"},
	    {"room for two bytes", "abc", 3, "ab"},
	    {"escape needs four bytes", "a\tb", 4, "a"},
	    {"escape fits", "a\tb", 5, "a^09"},
	    {"character not split", "a\u00e9", 3, "a"},
	    {"emoji not split", "\U0001F44D", 4, ""},
	    {"emoji fits", "\U0001F44D", 5, "\U0001F44D"},
	    {"replacement needs four bytes", "a\xFF", 4, "a"},
	    {"replacement fits", "a\xFF", 5, "a" FFFD},
	    {"capacity one", "abc", 1, ""},
	    {"dropped CR costs nothing", "ab\r\n", 4, "ab\n"},
	};
	// dst is 32 bytes but only cap is offered. Each result must be valid UTF-8 and shorter than
	// cap. Sequences that do not fit whole are dropped: "^09" needs 3 bytes plus the NUL, so cap 4
	// keeps only "a".
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		char dst[32];
		memset(dst, 'x', sizeof dst);
		sanitize_copy(dst, r.cap, r.src);
		EXPECT_STREQ(dst, r.expected);
		EXPECT_LT(strlen(dst), r.cap);
		EXPECT_TRUE(g_utf8_validate(dst, -1, nullptr));
	}
}

TEST(SanitizeCopy, TripleCapacityNeverCuts)
{
	std::string src;
	// Each group is a control byte, an invalid lead and a stray continuation. Each becomes 3 bytes
	// ("^01" and two FFFDs), so 150 input bytes grow to 450.
	for (int i = 0; i < 50; i++)
		src += "\x01\xFF\x80";
	// Three bytes of output per input byte plus the NUL is the largest expansion, so this buffer
	// must take everything uncut.
	std::vector<char> dst(3 * src.size() + 1);
	sanitize_copy(dst.data(), dst.size(), src.c_str());
	EXPECT_EQ(strlen(dst.data()), 3 * src.size());
}

TEST(SanitizeCopy, NullSourceAndZeroCapacity)
{
	char dst[4] = {'x', 'x', 'x', 'x'};
	// Capacity 0 writes nothing, not even a terminator.
	sanitize_copy(dst, 0, "abc");
	EXPECT_EQ(dst[0], 'x');
	// A null source still writes an empty string when there is room.
	sanitize_copy(dst, sizeof dst, nullptr);
	EXPECT_EQ(dst[0], '\0');
	sanitize_copy(nullptr, 4, "abc"); /* must not crash */
}

/* ---- line_is_fence ---- */

TEST(LineIsFence, BackticksFollowedOnlyByBlanks)
{
	// len bounds what is inspected. "```x" with length 3 is a fence because the 'x' lies outside
	// it. Four backticks, a leading blank, or a language name each make the line not a fence.
	struct {
		const char *line;
		size_t len;
		int expected;
	} const rows[] = {
	    {"```", 3, 1},  {"``` \t ", 6, 1}, {"``", 2, 0},   {"```js", 5, 0}, {" ```", 4, 0},
	    {"````", 4, 0}, {"```x", 3, 1},    {"```x", 4, 0}, {"```", 2, 0},   {"'''", 3, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.line) + " / " + std::to_string(r.len));
		EXPECT_EQ(line_is_fence(r.line, r.len), r.expected);
	}
	EXPECT_EQ(line_is_fence(nullptr, 3), 0);
}

/* ---- parse_slack_permalink ---- */

TEST(ParseSlackPermalink, WorkspaceMessageLinksOnly)
{
	// cap is the size of both output buffers. On failure both must be emptied, which the 'x' fill
	// makes visible. The path must be /archives/, then an alphanumeric id, then /p and at least
	// seven digits, on an https single-label host, with nothing but an optional query after it.
	struct {
		const char *url;
		size_t cap;
		int result;
		const char *channel;
		const char *ts;
	} const rows[] = {
	    {PERMA, 64, 0, "C9", "1700000000.123456"},
	    {"https://acme.slack.com/archives/C0123ABC/p1700000000123456?thread_ts=1.2&cid=C1", 64,
	     0, "C0123ABC", "1700000000.123456"},
	    {"https://acme.slack.com/archives/C1/p1234567", 64, 0, "C1", "1.234567"},
	    {"https://my-team2.slack.com/archives/C1/p1234567", 64, 0, "C1", "1.234567"},
	    {"https://acme.slack.com/archives/C1/p1234567?", 64, 0, "C1", "1.234567"},
	    {"https://acme.slack.com/archives/C1/p123456", 64, -1, "", ""},
	    {"https://acme.slack.com/archives/C1/p1700000000123456/", 64, -1, "", ""},
	    {"https://acme.slack.com/archives/C1/p1700000000123456#x", 64, -1, "", ""},
	    {"https://ac.me.slack.com/archives/C1/p1700000000123456", 64, -1, "", ""},
	    {"https://acme.enterprise.slack.com/archives/C1/p1700000000123456", 64, -1, "", ""},
	    {"http://acme.slack.com/archives/C1/p1700000000123456", 64, -1, "", ""},
	    {"https://acme.slack.com.evil.example/archives/C1/p1234567", 64, -1, "", ""},
	    {"https://acme.SLACK.com/archives/C1/p1234567", 64, -1, "", ""},
	    {"https://.slack.com/archives/C1/p1234567", 64, -1, "", ""},
	    {"https://acme.slack.com/archives//p1234567", 64, -1, "", ""},
	    {"https://acme.slack.com/archives/C-1/p1234567", 64, -1, "", ""},
	    {"https://acme.slack.com/archives/C1/x1234567", 64, -1, "", ""},
	    {"https://acme.slack.com/archives/C1/p", 64, -1, "", ""},
	    {"https://acme.slack.com/archives/C1", 64, -1, "", ""},
	    {"https://acme.slack.com/messages/C1/p1234567", 64, -1, "", ""},
	    {"", 64, -1, "", ""},
	    {"https://acme.slack.com/archives/C1/p1234567", 3, -1, "", ""}, /* ts needs 9 */
	    {"https://acme.slack.com/archives/C1/p1234567", 9, 0, "C1", "1.234567"},
	    {"https://acme.slack.com/archives/C12345678/p1234567", 9, -1, "", ""},
	    {"https://acme.slack.com/archives/C1234567/p1234567", 9, 0, "C1234567", "1.234567"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.url) + " cap " + std::to_string(r.cap));
		char ch[64], ts[64];
		memset(ch, 'x', sizeof ch);
		memset(ts, 'x', sizeof ts);
		// "1.234567" needs 9 bytes with its NUL, so cap 9 works and cap 3 fails. "C12345678" also
		// needs 10 bytes, so that row fails at cap 9.
		EXPECT_EQ(parse_slack_permalink(r.url, r.cap, ch, ts), r.result);
		EXPECT_STREQ(ch, r.channel);
		EXPECT_STREQ(ts, r.ts);
	}
}

TEST(ParseSlackPermalink, NullArgumentsClearWhatTheyCan)
{
	char ch[8] = "x", ts[8] = "x";
	// A null URL empties both outputs.
	EXPECT_EQ(parse_slack_permalink(nullptr, sizeof ch, ch, ts), -1);
	EXPECT_STREQ(ch, "");
	EXPECT_STREQ(ts, "");
	ts[0] = 'x';
	// With no channel buffer, the timestamp buffer is still emptied.
	EXPECT_EQ(parse_slack_permalink(PERMA, sizeof ch, nullptr, ts), -1);
	EXPECT_STREQ(ts, "");
	ch[0] = 'x';
	// A zero capacity leaves the buffers alone, since even a terminator does not fit.
	EXPECT_EQ(parse_slack_permalink(PERMA, 0, ch, ts), -1);
	EXPECT_EQ(ch[0], 'x');
}

} /* namespace */

TEST(EmojiSpelled, ARowTheFontsCannotDrawShowsItsShortcodeUntilItIsDrawableAgain)
{
	ASSERT_GT(render_emoji_count(), 0);
	int tada = -1;
	// The row is found by its text, not its name, and the last match wins.
	for (int i = 0; i < render_emoji_count(); i++)
		if (strcmp(render_emoji_text(i), "\xF0\x9F\x8E\x89") == 0)
			tada = i;
	ASSERT_GE(tada, 0);
	EXPECT_EQ(render_emoji_text(-1), nullptr);
	EXPECT_EQ(render_emoji_text(render_emoji_count()), nullptr);
	char out[64];
	// Marking the row spelled makes its shortcode show as text, while a neighbouring emoji still
	// renders as its character.
	render_emoji_spell(tada, 1);
	render_mrkdwn("done :tada: :fire:", out, sizeof out, nullptr);
	EXPECT_STREQ(out, "done :tada: \xF0\x9F\x94\xA5");
	// This resets the row so later tests see it drawn again.
	render_emoji_spell(tada, 0);
	render_mrkdwn("done :tada:", out, sizeof out, nullptr);
	EXPECT_STREQ(out, "done \xF0\x9F\x8E\x89");
	render_emoji_spell(-1, 1); /* outside the table: nothing */
	render_emoji_spell(render_emoji_count(), 1);
}
