/* What one message object shows, for the shapes the service writes: Block
 * Kit blocks (a table of our own fixtures of each kind, every output
 * checked by Pango), the text as the fallback, deleted thread roots and
 * other hidden records, files the plan hides, the names of bots and apps,
 * and bodies of any length. No network: names come from the users cache. */
#include "merge/blocks.h"
#include "merge/shape.h"

#include "client/users_cache.h"
#include "client/users_cache_hooks.h"
#include "model/directory.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{

// Checks a body twice: it must be valid UTF-8, and Pango must accept it as markup, so every escape
// and tag the renderer writes is balanced.
void expect_valid(const std::string &markup)
{
	EXPECT_TRUE(g_utf8_validate(markup.c_str(), (gssize)markup.size(), nullptr)) << markup;
	GError *err = nullptr;
	// A length of -1 makes Pango read up to the NUL. The GError carries the reason into the
	// failure message and is freed afterwards.
	gboolean ok = pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, &err);
	EXPECT_TRUE(ok) << "Pango refuses: " << markup << " (" << (err ? err->message : "") << ")";
	if (err)
		g_error_free(err);
}

// Each test starts from empty caches seeded with the names its expectations use: U1 shows as Sam,
// UBOT as Status Bot User, and C1 as #general. opt resolves mentions through the users cache and
// turns on bold, italic and strike, the flags these expected strings assume.
class Shape : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		users_cache_reset();
		directory_reset();
		users_cache_put("U1", "Sam");
		users_cache_put("UBOT", "Status Bot User");
		directory_begin();
		directory_put("C1", CONV_CHANNEL, "general", "", 0);
		directory_end(1);
		opt.resolve_mention = resolve_cached;
		opt.format_flags = RENDER_BOLD | RENDER_ITALIC | RENDER_STRIKE;
	}
	void TearDown() override
	{
		// Both caches are global, so they are cleared again before tests outside this fixture run.
		users_cache_reset();
		directory_reset();
	}

	/* blocks_markup of the object, "<none>" when nothing shows. */
	std::string blocks(const std::string &obj)
	{
		// blocks_markup returns a heap string, or null when no block has content. len reports its
		// length, which must equal strlen, and the string is freed here after copying.
		size_t len = 0;
		char *m = blocks_markup(obj.c_str(), obj.c_str() + obj.size(), &opt, &len);
		if (!m)
			return "<none>";
		std::string s(m);
		EXPECT_EQ(len, s.size());
		free(m);
		expect_valid(s);
		return s;
	}

	/* shape_fill of the object into msg (released first): its body. */
	std::string fill(const std::string &obj, struct message_entry *msg)
	{
		// Releasing first lets one msg be filled again and again, as the table loops do, without
		// leaking the previous body. The first call relies on msg being zero-initialised.
		msg_release(msg);
		shape_fill(msg, obj.c_str(), obj.c_str() + obj.size(), nullptr, &opt);
		// The body is copied out so the comparison does not depend on msg after it is released.
		std::string s = msg->markup;
		expect_valid(s);
		return s;
	}

	// Zero-initialised, then given its resolver and flags in SetUp before any test uses it.
	struct render_options opt = {};
};

/* Frees a message's body at the end of a test. */
struct release_on_exit {
	struct message_entry *msg;
	explicit release_on_exit(struct message_entry *m) : msg(m)
	{
	}
	~release_on_exit()
	{
		msg_release(msg);
	}
};

struct block_row {
	const char *name;
	std::string obj;
	std::string expected; /* "<none>": no block shows anything */
};

/* A message object holding the given blocks array. */
std::string with_blocks(const std::string &blocks)
{
	return "{\"type\":\"message\",\"text\":\"fallback text\",\"blocks\":" + blocks + "}";
}

// The argument must be a string literal, joined by concatenation. emoji true asks for shortcodes
// to become emoji; the row with emoji false shows a shortcode kept as typed.
#define PLAIN(t) "{\"type\":\"plain_text\",\"text\":\"" t "\",\"emoji\":true}"
#define MRKDWN(t) "{\"type\":\"mrkdwn\",\"text\":\"" t "\"}"
// Eight copies of one character: what a divider between two blocks with content shows as, on a
// line of its own.
#define RULE "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"

TEST_F(Shape, EveryKindOfBlockShowsAsTheServiceShowsIt)
{
	// Joins seen in the rows: fields and blocks are separated by newlines, context elements and
	// buttons by two spaces, and an accessory button follows its text in brackets. Overflow menus
	// and selects are left out, and plain text is escaped. A mention id containing markup is
	// dropped, a date without a fallback is formatted in UTC, and a truncated array yields nothing
	// at all.
	const std::vector<block_row> rows = {
	    {"section text", with_blocks("[{\"type\":\"section\",\"text\":" MRKDWN("*Poll* <@U1>") "}]"),
	     "<b>Poll</b> Sam"},
	    {"section fields, one a line",
	     with_blocks("[{\"type\":\"section\",\"fields\":[" MRKDWN("*AAA*: PASSED") "," MRKDWN(
	         "*BBB*: FAILED") "]}]"),
	     "<b>AAA</b>: PASSED\n<b>BBB</b>: FAILED"},
	    {"section accessory button, overflow menus left out",
	     with_blocks("[{\"type\":\"section\",\"text\":" MRKDWN(":one: first") ",\"accessory\":"
	                 "{\"type\":\"button\",\"text\":" PLAIN(":one:") "}},"
	                 "{\"type\":\"section\",\"text\":" MRKDWN("title") ",\"accessory\":"
	                 "{\"type\":\"overflow\",\"options\":[{\"text\":" PLAIN("Edit") "}]}}]"),
	     "1\uFE0F\u20E3 first  [1\uFE0F\u20E3]\ntitle"},
	    {"header in bold, its emoji shown",
	     with_blocks("[{\"type\":\"header\",\"text\":" PLAIN("All Checks: :large_green_square: "
	                                                          "PASS & <ok>") "}]"),
	     "<b>All Checks: \U0001F7E9 PASS &amp; &lt;ok&gt;</b>"},
	    {"plain text without emoji keeps the shortcode",
	     with_blocks("[{\"type\":\"header\",\"text\":{\"type\":\"plain_text\",\"text\":\":x: "
	                 "no\",\"emoji\":false}}]"),
	     "<b>:x: no</b>"},
	    {"context on one line",
	     with_blocks("[{\"type\":\"context\",\"elements\":[" PLAIN("Started at 01:28") "," MRKDWN(
	         "*Total*: 1") ",{\"type\":\"image\",\"image_url\":\"https://x.example/i.png\","
	                       "\"alt_text\":\"avatar\"}]}]"),
	     "Started at 01:28  <b>Total</b>: 1  \U0001F5BC <i>avatar</i>"},
	    {"divider between content", with_blocks("[{\"type\":\"section\",\"text\":" MRKDWN(
	                                    "a") "},{\"type\":\"divider\"},{\"type\":\"section\","
	                                         "\"text\":" MRKDWN("b") "}]"),
	     "a\n" RULE "\nb"},
	    {"a divider alone is no content", with_blocks("[{\"type\":\"divider\"}]"), "<none>"},
	    {"image by its alt text",
	     with_blocks("[{\"type\":\"image\",\"image_url\":\"https://x.example/chart.png\","
	                 "\"alt_text\":\"latency <chart>\"}]"),
	     "\U0001F5BC <i>latency &lt;chart&gt;</i>"},
	    {"image by its title without alt text",
	     with_blocks("[{\"type\":\"image\",\"image_url\":\"https://x\",\"alt_text\":\"\","
	                 "\"title\":" PLAIN("Chart") "}]"),
	     "\U0001F5BC <i>Chart</i>"},
	    {"actions: the labels of its buttons",
	     with_blocks("[{\"type\":\"section\",\"text\":" MRKDWN("*Test Poll*") "},"
	                 "{\"type\":\"actions\",\"elements\":[{\"type\":\"button\",\"text\":" PLAIN(
	                     "Monday") "},{\"type\":\"button\",\"text\":" PLAIN(
	                     "Tuesday") "},{\"type\":\"static_select\",\"placeholder\":" PLAIN(
	                     "pick") "}]}]"),
	     "<b>Test Poll</b>\n[Monday]  [Tuesday]"},
	    {"date in mrkdwn shows its fallback",
	     with_blocks("[{\"type\":\"context\",\"elements\":[" MRKDWN(
	         "Closes: <!date^1737765162^{date_short} at {time}|Jan 25, 2025>") "]}]"),
	     "Closes: Jan 25, 2025"},
	    {"rich text styles, links and mentions",
	     with_blocks(
	         "[{\"type\":\"rich_text\",\"elements\":[{\"type\":\"rich_text_section\",\"elements\":["
	         "{\"type\":\"text\",\"text\":\"hi \"},{\"type\":\"user\",\"user_id\":\"U1\"},"
	         "{\"type\":\"text\",\"text\":\" see \"},{\"type\":\"channel\",\"channel_id\":\"C1\"},"
	         "{\"type\":\"text\",\"text\":\" \"},{\"type\":\"broadcast\",\"range\":\"here\"},"
	         "{\"type\":\"text\",\"text\":\" bold\",\"style\":{\"bold\":true}},"
	         "{\"type\":\"text\",\"text\":\" both\",\"style\":{\"bold\":true,\"italic\":true}},"
	         "{\"type\":\"text\",\"text\":\" x<y\",\"style\":{\"code\":true}},"
	         "{\"type\":\"text\",\"text\":\" gone\",\"style\":{\"strike\":true}},"
	         "{\"type\":\"text\",\"text\":\" \"},{\"type\":\"link\",\"url\":\"https://ex.com/a?b=1&c=2\","
	         "\"text\":\"docs\"},{\"type\":\"text\",\"text\":\" \"},{\"type\":\"link\","
	         "\"url\":\"https://ex.com/x\"}]}]}]"),
	     "hi Sam see #general @here<b> bold</b><b><i> both</i></b>' x&lt;y'<s> gone</s> "
	     "<u>docs</u> <u>ex.com</u>"},
	    {"rich text emoji, skin tones, custom emoji, dates and colours",
	     with_blocks("[{\"type\":\"rich_text\",\"elements\":[{\"type\":\"rich_text_section\","
	                 "\"elements\":[{\"type\":\"emoji\",\"name\":\"wave\",\"skin_tone\":3},"
	                 "{\"type\":\"emoji\",\"name\":\"partyparrot\"},{\"type\":\"text\",\"text\":\" \"},"
	                 "{\"type\":\"date\",\"timestamp\":1700000000,\"format\":\"{date}\","
	                 "\"fallback\":\"14 Nov\"},{\"type\":\"text\",\"text\":\" \"},"
	                 "{\"type\":\"date\",\"timestamp\":1700000000,\"format\":\"{date}\"},"
	                 "{\"type\":\"text\",\"text\":\" \"},{\"type\":\"color\",\"value\":\"#F35A00\"}]}]}]"),
	     "\U0001F44B\U0001F3FC:partyparrot: 14 Nov 2023-11-14 22:13 UTC #F35A00"},
	    {"lists, bullets and numbers, nested by indent",
	     with_blocks(
	         "[{\"type\":\"rich_text\",\"elements\":[{\"type\":\"rich_text_section\",\"elements\":"
	         "[{\"type\":\"text\",\"text\":\"Plan:\\n\"}]},{\"type\":\"rich_text_list\",\"style\":"
	         "\"bullet\",\"indent\":0,\"elements\":[{\"type\":\"rich_text_section\",\"elements\":"
	         "[{\"type\":\"text\",\"text\":\"one\"}]},{\"type\":\"rich_text_section\",\"elements\":"
	         "[{\"type\":\"text\",\"text\":\"two\"}]}]},{\"type\":\"rich_text_list\",\"style\":"
	         "\"ordered\",\"indent\":1,\"offset\":2,\"elements\":[{\"type\":\"rich_text_section\","
	         "\"elements\":[{\"type\":\"text\",\"text\":\"third\"}]}]},{\"type\":"
	         "\"rich_text_section\",\"elements\":[{\"type\":\"text\",\"text\":\"after\"}]}]}]"),
	     "Plan:\n\u2022 one\n\u2022 two\n    3. third\nafter"},
	    {"quote and preformatted parts",
	     with_blocks("[{\"type\":\"rich_text\",\"elements\":[{\"type\":\"rich_text_quote\","
	                 "\"elements\":[{\"type\":\"text\",\"text\":\"said\\nthis\"}]},"
	                 "{\"type\":\"rich_text_preformatted\",\"elements\":[{\"type\":\"text\","
	                 "\"text\":\"a *b*\\n<c>\",\"style\":{\"bold\":true}}]}]}]"),
	     "&gt; said\n&gt; this\n    a *b*\n    &lt;c&gt;"},
	    {"an element id that is no id is left out",
	     with_blocks("[{\"type\":\"rich_text\",\"elements\":[{\"type\":\"rich_text_section\","
	                 "\"elements\":[{\"type\":\"user\",\"user_id\":\"U1><b>\"},{\"type\":\"text\","
	                 "\"text\":\"x\"}]}]}]"),
	     "x"},
	    {"blocks null", "{\"type\":\"message\",\"text\":\"t\",\"blocks\":null}", "<none>"},
	    {"no blocks", "{\"type\":\"message\",\"text\":\"t\"}", "<none>"},
	    {"kinds that show nothing",
	     with_blocks("[{\"type\":\"file\",\"external_id\":\"x\"},{\"type\":\"input\"},"
	                 "{\"type\":\"section\",\"text\":" MRKDWN("") "}]"),
	     "<none>"},
	    {"a cut array shows nothing", "{\"blocks\":[{\"type\":\"section\",\"text\":" MRKDWN("x"),
	     "<none>"},
	};
	// Each row is traced by its name, so a failing comparison says which kind of block broke.
	for (const block_row &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_EQ(blocks(r.obj), r.expected);
	}
}

/* A rich text block repeats the text: the blocks show, not both; a
 * permalink quoted from the blocks starts its own line as in text. */
TEST_F(Shape, BlocksWinOverTheTextWhichIsTheFallback)
{
	struct message_entry msg = {};
	const release_on_exit keep(&msg);
	// The top-level text is only a placeholder; the header and section fields replace it, joined
	// by a newline. Because bot_profile has a name, the sender is Checks rather than the cached
	// name of UBOT, and the flags are exactly MSG_BOT.
	const std::string placeholder =
	    "{\"bot_id\":\"B9\",\"type\":\"message\",\"text\":\"This content can't be displayed.\","
	    "\"user\":\"UBOT\",\"ts\":\"1.000001\",\"bot_profile\":{\"id\":\"B9\",\"name\":\"Checks\"},"
	    "\"blocks\":[{\"type\":\"header\",\"text\":" PLAIN("All checks") "},{\"type\":\"section\","
	    "\"fields\":[" MRKDWN("*A*: PASSED") "]}]}";
	EXPECT_EQ(fill(placeholder, &msg), "<b>All checks</b>\n<b>A</b>: PASSED");
	EXPECT_STREQ(msg.sender, "Checks");
	EXPECT_EQ(msg.flags, MSG_BOT);

	// Text and rich_text carry the same words; the result has them once, rendered from the blocks.
	const std::string rich =
	    "{\"type\":\"message\",\"text\":\"*hi* <@U1>\",\"user\":\"U1\",\"ts\":\"1.000002\","
	    "\"blocks\":[{\"type\":\"rich_text\",\"elements\":[{\"type\":\"rich_text_section\","
	    "\"elements\":[{\"type\":\"text\",\"text\":\"hi\",\"style\":{\"bold\":true}},"
	    "{\"type\":\"text\",\"text\":\" \"},{\"type\":\"user\",\"user_id\":\"U1\"}]}]}]}";
	EXPECT_EQ(fill(rich, &msg), "<b>hi</b> Sam");

	// A lone divider counts as no content, so the text is rendered instead: nested mrkdwn styles,
	// a channel link by its label, and <!group> as @group.
	const std::string only_text =
	    "{\"type\":\"message\",\"text\":\"*bold _both_* ~no~ <#C1|general> <!group>\","
	    "\"user\":\"U1\",\"ts\":\"1.000003\",\"blocks\":[{\"type\":\"divider\"}]}";
	EXPECT_EQ(fill(only_text, &msg), "<b>bold <i>both</i></b> <s>no</s> #general @group");

	/* Attachments show their blocks too, after their pretext. */
	const std::string att =
	    "{\"type\":\"message\",\"text\":\"\",\"user\":\"U1\",\"ts\":\"1.000004\","
	    "\"attachments\":[{\"pretext\":\"pre\",\"fallback\":\"fb\",\"text\":\"old text\","
	    "\"blocks\":[{\"type\":\"section\",\"text\":" MRKDWN("from blocks") "}]},"
	    "{\"fallback\":\"only fallback\"}]}";
	// The empty top text adds nothing. The first attachment shows its pretext, then its blocks in
	// place of its own text and fallback. The second has only a fallback, so that is shown. The
	// parts are joined by newlines.
	EXPECT_EQ(fill(att, &msg), "pre\nfrom blocks\nonly fallback");
}

/* A deleted thread root that keeps replies stays and opens its thread;
 * other hidden records, a deleted root without replies, and joins stay
 * out. */
TEST_F(Shape, DeletedThreadRootsWithRepliesStayOtherHiddenRecordsStayOut)
{
	struct {
		const char *name;
		const char *obj;
		int visible;
	} const rows[] = {
	    {"deleted root with replies",
	     "{\"type\":\"message\",\"user\":\"USLACKBOT\",\"text\":\"This message was deleted.\","
	     "\"ts\":\"5.000001\",\"thread_ts\":\"5.000001\",\"subtype\":\"tombstone\","
	     "\"hidden\":true,\"reply_count\":2,\"latest_reply\":\"5.000009\",\"blocks\":null}",
	     1},
	    {"deleted root without replies",
	     "{\"type\":\"message\",\"subtype\":\"tombstone\",\"hidden\":true,\"ts\":\"5.000002\","
	     "\"reply_count\":0}",
	     0},
	    {"an edit record", "{\"type\":\"message\",\"subtype\":\"message_changed\",\"hidden\":true,"
	                       "\"ts\":\"5.000003\",\"message\":{\"text\":\"x\",\"reply_count\":3}}",
	     0},
	    {"a delete record",
	     "{\"type\":\"message\",\"subtype\":\"message_deleted\",\"hidden\":true,"
	     "\"ts\":\"5.000004\",\"deleted_ts\":\"4.000000\"}",
	     0},
	    {"a hidden record with replies that is no tombstone",
	     "{\"subtype\":\"message_replied\",\"hidden\":true,\"ts\":\"5.000005\",\"reply_count\":1}",
	     0},
	    {"a join", "{\"subtype\":\"channel_join\",\"ts\":\"5.000006\"}", 0},
	    {"a topic change", "{\"subtype\":\"channel_topic\",\"ts\":\"5.000007\",\"topic\":\"t\"}", 1},
	};
	// shape_head reads the head and shape_visible decides from it alone. A hidden record shows
	// only as a tombstone with reply_count above zero, so the edit record's inner reply_count of 3
	// does not count. A topic change that is not hidden shows, while a join does not.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		struct message_head head;
		shape_head(r.obj, r.obj + strlen(r.obj), &head);
		// EXPECT rather than ASSERT, so every row is checked even after one fails.
		EXPECT_EQ(shape_visible(&head), r.visible);
	}
	struct message_entry msg = {};
	const release_on_exit keep(&msg);
	// The visible tombstone keeps its text, its reply count of 2 and its thread_ts, which equals
	// its own ts.
	EXPECT_EQ(fill(rows[0].obj, &msg), "This message was deleted.");
	EXPECT_EQ(msg.reply_count, 2);
	EXPECT_STREQ(msg.thread_ts, "5.000001") << "its tap opens the thread";
}

/* Bots and apps are named by their username or profile, else their bot
 * user, else "bot": never "?" nor the bot id; a search match by its
 * author's handle when the cache does not know them. */
TEST_F(Shape, BotsAndAppsAreNamedNeverByTheirIdAndFilesThePlanHidesSaySo)
{
	// Sender order for bots: username, then the bot_profile name, then the cached name of user,
	// then bot. For a user the cache does not know: username, else the user id, and ? when there
	// is no user at all.
	struct {
		const char *name;
		const char *obj;
		const char *sender;
	} const rows[] = {
	    {"username first", "{\"subtype\":\"bot_message\",\"username\":\"Honeybadger\","
	                       "\"bot_id\":\"B1\",\"bot_profile\":{\"name\":\"HB\"},\"text\":\"x\"}",
	     "Honeybadger"},
	    {"profile", "{\"bot_id\":\"B2\",\"user\":\"UBOT\",\"bot_profile\":{\"name\":\"Polly\"},"
	                "\"text\":\"x\"}",
	     "Polly"},
	    {"bot user", "{\"bot_id\":\"B3\",\"user\":\"UBOT\",\"text\":\"x\"}", "Status Bot User"},
	    {"nothing but a bot id", "{\"subtype\":\"bot_message\",\"bot_id\":\"B07BACKUP01\","
	                             "\"text\":\"backup done\"}",
	     "bot"},
	    {"a bot without any text", "{\"type\":\"message\",\"ts\":\"1.1\",\"subtype\":"
	                               "\"bot_message\",\"bot_id\":\"B0J7E0W12\",\"blocks\":null}",
	     "bot"},
	    {"a match's handle", "{\"user\":\"U404\",\"username\":\"deploybot\",\"text\":\"x\"}",
	     "deploybot"},
	    {"an unknown person without handle", "{\"user\":\"U404\",\"text\":\"x\"}", "U404"},
	    {"no user at all", "{\"text\":\"x\"}", "?"},
	};
	struct message_entry msg = {};
	const release_on_exit keep(&msg);
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		// Only the sender is compared here; fill still checks each body as markup.
		fill(r.obj, &msg);
		EXPECT_STREQ(msg.sender, r.sender);
	}
	// rows[4] has neither text nor blocks, so its body is a placeholder in italics.
	EXPECT_EQ(fill(rows[4].obj, &msg), "<i>bot message</i>");

	// A file the plan hides shows as a notice, and the empty text adds nothing before it.
	EXPECT_EQ(fill("{\"type\":\"message\",\"text\":\"\",\"files\":[{\"id\":\"F03\","
	               "\"mode\":\"hidden_by_limit\"}],\"user\":\"U1\",\"ts\":\"2.000001\"}",
	               &msg),
	          "\U0001F4CE file hidden by the workspace's plan");
}

/* The service allows 40,000 characters: the whole body is kept. */
TEST_F(Shape, ABodyOfFortyThousandCharactersComesOutWhole)
{
	std::string text, expected;
	// Each pass adds seven characters, so 6000 passes make 42,000. In the JSON the accent is a
	// six-character escape that the parser turns into two UTF-8 bytes, so the body is 48,000 bytes
	// before the bold end.
	for (int i = 0; i < 6000; i++) { /* 42,000 characters */
		text += "line \\u00e9 ";
		expected += "line \u00e9 ";
	}
	// The closing *end* must come out bold, which shows the tail was rendered and not dropped.
	text += "*end*";
	expected += "<b>end</b>";
	const std::string obj = "{\"type\":\"message\",\"user\":\"U1\",\"ts\":\"3.000001\",\"text\":\"" +
	                        text + "\"}";
	struct message_entry msg = {};
	const release_on_exit keep(&msg);
	EXPECT_EQ(fill(obj, &msg), expected) << "whole, not cut at 2,048 or 4,096 bytes";
}

/* Reactions show toned emoji as the service does, and custom ones by name. */
TEST_F(Shape, ReactionsKeepTheirSkinTones)
{
	// The +1 name carries a tone suffix that becomes a tone modifier after the emoji; the custom
	// name stays as a shortcode. Each shows with its count field, not the number of users listed,
	// and the two are separated by two spaces.
	const char obj[] = "{\"reactions\":[{\"name\":\"+1::skin-tone-3\",\"users\":[\"U1\"],"
	                   "\"count\":2},{\"name\":\"partyparrot\",\"count\":1}]}";
	// The buffer is sized by MSG_REACTIONS_CAP, and its capacity is passed so shape_reactions can
	// bound what it writes.
	char out[MSG_REACTIONS_CAP];
	shape_reactions(obj, obj + strlen(obj), out, sizeof out);
	EXPECT_STREQ(out, "\U0001F44D\U0001F3FC 2  :partyparrot: 1");
}

} // namespace
