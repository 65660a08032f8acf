/* The draft file on real files in a temporary directory: texts of every
 * shape read back as they were typed, the bytes written, a text over the
 * cap cut at a character boundary, no draft written as none, and damaged
 * files read as no draft. */
#include "model/draft.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Gives each test a fresh directory made by mkdtemp, plus raw access to the "draft" file inside
// it, so tests can check the exact bytes saved and plant damaged files before a load.
class DraftDir : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// mkdtemp rewrites the six X's in place, so the template has to be a writable array; dir
		// then takes the rewritten path.
		char tmpl[] = "/tmp/tw-draft-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override
	{
		fs::remove_all(dir);
	}
	// Reads the whole file as bytes, in binary mode so the CR bytes the escapes are meant to
	// remove would still show if they were written raw.
	std::string read() const
	{
		std::ifstream in(dir + "/draft", std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
	void write(const std::string &bytes) const
	{
		std::ofstream(dir + "/draft", std::ios::binary) << bytes;
	}
	std::string dir;
};

TEST_F(DraftDir, TextsOfEveryShapeReadBackAsTyped)
{
	// The last field is the text line expected on disk: a newline saves as \n, a CR as \r and a
	// backslash as two backslashes, while UTF-8, angle brackets and entities are written byte for
	// byte.
	const struct {
		const char *name, *channel, *thread, *text, *line;
	} cases[] = {
	    {"one line", "C1", "", "hello", "text=hello"},
	    {"lines", "C1", "", "first\nsecond\n\nfourth", "text=first\\nsecond\\n\\nfourth"},
	    {"backslashes", "D7", "", "a\\nb \\ c\\", "text=a\\\\nb \\\\ c\\\\"},
	    {"carriage returns", "C1", "", "x\r\ny\r", "text=x\\r\\ny\\r"},
	    {"a reply", "C2", "1797000000.000100", "ok 👍 — naïve", "text=ok 👍 — naïve"},
	    {"markup as typed", "C1", "", "<@U1> *bold* &amp; <b>", "text=<@U1> *bold* &amp; <b>"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		struct draft d;
		draft_set(&d, c.channel, c.thread, c.text);
		ASSERT_EQ(draft_save(dir.c_str(), &d), 0);
		// The saved layout is three lines, channel=, thread= and text=, in that order, each ended
		// by a newline.
		EXPECT_EQ(read(), std::string("channel=") + c.channel + "\nthread=" + c.thread +
		                      "\n" + c.line + "\n");
		struct draft back;
		// Filling the result with 'Z' first means any field that draft_load leaves unset fails the
		// string comparisons instead of passing by chance.
		memset(&back, 'Z', sizeof back);
		ASSERT_EQ(draft_load(dir.c_str(), &back), 0);
		EXPECT_STREQ(back.channel, c.channel);
		EXPECT_STREQ(back.thread_ts, c.thread);
		EXPECT_STREQ(back.text, c.text);
	}
}

TEST_F(DraftDir, ALongTextIsCutAtACharacterBoundaryAndStillReadsBack)
{
	/* Every character escapes or takes several bytes: the longest file. */
	std::string all_escaped(DRAFT_TEXT_CAP * 2, '\n');
	std::string multibyte;
	while (multibyte.size() < DRAFT_TEXT_CAP + 10)
		multibyte += "é";
	for (const std::string &text : {all_escaped, multibyte}) {
		struct draft d;
		draft_set(&d, "C1", nullptr, text.c_str());
		// For the newlines the expected length is DRAFT_TEXT_CAP - 1, a full buffer less its NUL;
		// for the é text it is one byte less, so no é is split in two.
		EXPECT_EQ(strlen(d.text), (size_t)DRAFT_TEXT_CAP - 1 - (text[0] == '\n' ? 0 : 1));
		// Whatever is kept is an exact prefix of the text that was set.
		EXPECT_EQ(text.compare(0, strlen(d.text), d.text), 0);
		ASSERT_EQ(draft_save(dir.c_str(), &d), 0);
		struct draft back;
		ASSERT_EQ(draft_load(dir.c_str(), &back), 0);
		EXPECT_STREQ(back.text, d.text);
	}
}

TEST_F(DraftDir, NoDraftSavesAsNoneAndDamageReadsAsNone)
{
	struct draft none;
	draft_set(&none, "C1", nullptr, "");
	ASSERT_EQ(draft_save(dir.c_str(), &none), 0);
	// The draft was set with channel C1 but an empty text, yet all three fields are saved empty.
	EXPECT_EQ(read(), "channel=\nthread=\ntext=\n");
	const struct {
		const char *name, *bytes;
	} damaged[] = {
	    {"no file", nullptr},
	    {"empty", ""},
	    {"no channel", "thread=\ntext=hello\n"},
	    {"no text", "channel=C1\nthread=\n"},
	    {"an escape no save writes", "channel=C1\nthread=\ntext=a\\qb\n"},
	    {"a lone backslash at the end", "channel=C1\nthread=\ntext=ab\\\n"},
	    {"a channel too long", "channel=C123456789012345678901234567890123456789\ntext=x\n"},
	    {"a CR inside the thread", "channel=C2\nthread=1797.1\r00\ntext=ok\n"},
	    {"a tab in the channel", "channel=C\t2\nthread=\ntext=ok\n"},
	};
	// Each damaged case still loads with result 0 and empty channel and text, so damage is
	// reported as no draft, not as an error.
	for (const auto &c : damaged) {
		SCOPED_TRACE(c.name);
		// Removing the file first makes the "no file" case truly absent and stops one case's bytes
		// from reaching the next.
		fs::remove(dir + "/draft");
		if (c.bytes)
			write(c.bytes);
		struct draft d;
		memset(&d, 'Z', sizeof d);
		ASSERT_EQ(draft_load(dir.c_str(), &d), 0);
		EXPECT_STREQ(d.channel, "");
		EXPECT_STREQ(d.text, "");
	}
	/* A text line too long is skipped whole: no part of it is taken. */
	write("channel=C1\nthread=\ntext=" + std::string(DRAFT_LINE_MAX, 'x') + "\n");
	struct draft d;
	ASSERT_EQ(draft_load(dir.c_str(), &d), 0);
	EXPECT_STREQ(d.text, "");
	// A null directory or a null draft is the only failure these calls report, as -1.
	EXPECT_EQ(draft_load(nullptr, &d), -1);
	EXPECT_EQ(draft_save(dir.c_str(), nullptr), -1);
}

} // namespace
