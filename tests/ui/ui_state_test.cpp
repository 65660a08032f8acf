/* The UI state file on real files in a temporary directory, the quote
 * cache with a recording fetcher, and the regrab test. */
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory from mkdtemp, and TearDown removes it with everything in it, so
// no test sees another's state file or temporary.
class StateDir : public ::testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/tw-ui-state-XXXXXX";
		// mkdtemp fills in the XXXXXX of tmpl in place; if it fails, the fatal assertion stops
		// SetUp and the test body is skipped.
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { fs::remove_all(dir); }

	std::string path(const char *name = "ui-state") const { return dir + "/" + name; }
	// Returns the file's exact bytes, or a marker when the name is missing, a directory or a
	// symlink; symlink_status does not follow links, so a symlink left at the name is reported
	// instead of read through.
	std::string read(const char *name = "ui-state") const
	{
		if (!fs::is_regular_file(fs::symlink_status(path(name))))
			return "<not a regular file>";
		std::ifstream in(path(name), std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
	// Binary mode lets the "\r\n" rows reach the loader unchanged.
	void write(const std::string &text, const char *name = "ui-state") const
	{
		std::ofstream(path(name), std::ios::binary) << text;
	}

	std::string dir;
};

TEST_F(StateDir, SaveWritesExactlyTwoLinesForEveryScreenName)
{
	struct row {
		int screen;
		const char *channel;
		const char *expected;
	} rows[] = {
		{SCREEN_HOME, "", "screen=home\nchannel=\n"},
		{SCREEN_CHANNEL, "C024BE91L", "screen=channel\nchannel=C024BE91L\n"},
		{SCREEN_THREAD, "C1", "screen=thread\nchannel=C1\n"},
		{SCREEN_COMPOSE, "D1", "screen=compose\nchannel=D1\n"},
		{SCREEN_SEARCH, "", "screen=search\nchannel=\n"},
		{SCREEN_REGRAB, "", "screen=regrab\nchannel=\n"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.expected);
		ASSERT_EQ(ui_state_save(dir.c_str(), r.channel, r.screen), 0);
		EXPECT_EQ(read(), r.expected);
		// The save goes through "ui-state.tmp", and a successful save must not leave it behind.
		EXPECT_FALSE(fs::exists(path("ui-state.tmp")));
		// Both outputs start as junk so the checks prove the load overwrote them.
		char channel[32] = "junk";
		int screen = -1;
		ASSERT_EQ(ui_state_load(dir.c_str(), channel, sizeof channel, &screen), 0);
		EXPECT_EQ(screen, r.screen);
		EXPECT_STREQ(channel, r.channel);
	}
}

TEST_F(StateDir, SaveRefusesScreensThatCannotBeSavedAndWritesNothing)
{
	// SCREEN_NONE and SCREEN_SETUP are refused along with the raw values -1 and 8.
	for (int screen : {(int)SCREEN_NONE, (int)SCREEN_SETUP, -1, 8}) {
		SCOPED_TRACE(screen);
		EXPECT_EQ(ui_state_save(dir.c_str(), "C1", screen), -1);
	}
	EXPECT_EQ(ui_state_save(dir.c_str(), nullptr, SCREEN_HOME), -1);
	EXPECT_EQ(ui_state_save(nullptr, "C1", SCREEN_HOME), -1);
	// The directory is still empty, so no refused call created the state file or its temporary.
	EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(StateDir, LoadWithoutAFileGivesTheDefaults)
{
	char channel[32] = "junk";
	int screen = -1;
	// A missing file is not an error: the load returns 0 with the home screen and an empty
	// channel.
	ASSERT_EQ(ui_state_load(dir.c_str(), channel, sizeof channel, &screen), 0);
	EXPECT_EQ(screen, SCREEN_HOME);
	EXPECT_STREQ(channel, "");
}

TEST_F(StateDir, LoadRefusesAbsentArguments)
{
	char channel[32];
	int screen;
	EXPECT_EQ(ui_state_load(nullptr, channel, sizeof channel, &screen), -1);
	EXPECT_EQ(ui_state_load(dir.c_str(), nullptr, sizeof channel, &screen), -1);
	// A zero capacity is refused like a null buffer, as not even the terminator would fit.
	EXPECT_EQ(ui_state_load(dir.c_str(), channel, 0, &screen), -1);
	EXPECT_EQ(ui_state_load(dir.c_str(), channel, sizeof channel, nullptr), -1);
}

// The rows trace the loader's parsing. Keys may come in either order, with CRLF endings or no
// final newline. A screen name that is unknown, unsaveable or not an exact match ("setup", "Home",
// a trailing space) falls back to home without dropping the channel. Lines starting with '#' or a
// space, keys in another case, and lines without '=' are ignored. The last duplicate key wins. A
// value is everything after the first '=', kept byte for byte, spaces included.
TEST_F(StateDir, LoadAcceptsVariantsOfTheFile)
{
	struct row {
		const char *text;
		int screen;
		const char *channel;
	} rows[] = {
		{"screen=channel\nchannel=C1\n", SCREEN_CHANNEL, "C1"},
		{"channel=C1\nscreen=channel\n", SCREEN_CHANNEL, "C1"},
		{"screen=channel\r\nchannel=C1\r\n", SCREEN_CHANNEL, "C1"},
		{"screen=channel\nchannel=C1", SCREEN_CHANNEL, "C1"},
		{"screen=setup\nchannel=C1\n", SCREEN_HOME, "C1"},
		{"screen=Home\n", SCREEN_HOME, ""},
		{"screen=search\n", SCREEN_SEARCH, ""},
		{"screen=channel \n", SCREEN_HOME, ""},
		{"screen=channel\n#channel=C9\n", SCREEN_CHANNEL, ""},
		{"# comment\nscreen=thread\n", SCREEN_THREAD, ""},
		{"screen=channel\nscreen=compose\n", SCREEN_COMPOSE, ""},
		{"channel=C1\nchannel=C2\n", SCREEN_HOME, "C2"},
		{"channel=C1=x\n", SCREEN_HOME, "C1=x"},
		{" screen=channel\nChannel=C1\nnoequals\n\n", SCREEN_HOME, ""},
		{"channel= C1 \n", SCREEN_HOME, " C1 "},
		{"screen=regrab\nchannel=\n", SCREEN_REGRAB, ""},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.text);
		write(r.text);
		// 64 bytes is more than any expected channel here, so no row is cut.
		char channel[64] = "junk";
		int screen = -1;
		ASSERT_EQ(ui_state_load(dir.c_str(), channel, sizeof channel, &screen), 0);
		EXPECT_EQ(screen, r.screen);
		EXPECT_STREQ(channel, r.channel);
	}
}

TEST_F(StateDir, LoadCutsTheChannelToTheCapacityWithoutSplittingACharacter)
{
	// Capacity 5 keeps four bytes plus the terminator, so "C123456789" becomes "C123".
	write("screen=channel\nchannel=C123456789\n");
	char small[5];
	int screen = 0;
	ASSERT_EQ(ui_state_load(dir.c_str(), small, sizeof small, &screen), 0);
	EXPECT_STREQ(small, "C123");

	write("channel=C\xc3\xa9\n"); /* "Cé": the é would need bytes 2 and 3 */
	// "C" plus the two bytes of é would fill all three bytes and leave no room for the terminator,
	// so the whole é is dropped instead of half of it.
	char three[3];
	ASSERT_EQ(ui_state_load(dir.c_str(), three, sizeof three, &screen), 0);
	EXPECT_STREQ(three, "C");
}

TEST_F(StateDir, LoadTakesALongLineAsPiecesOf511Bytes)
{
	/* The first piece holds "channel=" and 503 letters; the rest of the
	 * line has no "=" and is skipped. */
	write("channel=" + std::string(600, 'x') + "\nscreen=channel\n");
	char channel[1024];
	int screen = 0;
	ASSERT_EQ(ui_state_load(dir.c_str(), channel, sizeof channel, &screen), 0);
	// 8 bytes of "channel=" plus 503 letters make the 511-byte first piece; the other 97 letters
	// and the newline form a piece without '=', so the next line's "screen=channel" still applies.
	EXPECT_EQ(std::string(channel), std::string(503, 'x'));
	EXPECT_EQ(screen, SCREEN_CHANNEL);

	/* A second piece that holds "=" counts as a line of its own. */
	write("channel=" + std::string(503, 'x') + "screen=search\n");
	// Here the first piece ends exactly after the 503 letters, so "screen=search" starts the next
	// piece and is parsed as its own line.
	ASSERT_EQ(ui_state_load(dir.c_str(), channel, sizeof channel, &screen), 0);
	EXPECT_EQ(screen, SCREEN_SEARCH);
}

TEST_F(StateDir, APathThatReaches512BytesFailsBothWays)
{
	/* "<dir>/ui-state" is the directory's length plus 9 bytes. */
	std::string fits(502, 'd'), too_long(503, 'd');
	// A leading '/' makes both paths absolute; the 'd's name nothing that exists. 503 + 9 = 512
	// bytes is refused by load and save, and 502 + 9 = 511 is accepted.
	fits[0] = too_long[0] = '/';
	char channel[32];
	int screen = 0;
	EXPECT_EQ(ui_state_load(too_long.c_str(), channel, sizeof channel, &screen), -1);
	EXPECT_EQ(ui_state_save(too_long.c_str(), "C1", SCREEN_HOME), -1);
	/* One byte shorter the path fits: no file there, so the defaults. */
	EXPECT_EQ(ui_state_load(fits.c_str(), channel, sizeof channel, &screen), 0);
	EXPECT_EQ(screen, SCREEN_HOME);
}

// The save is broken at each of its three steps, opening, writing and renaming the temporary, and
// each time it must return -1 and keep the earlier file.
TEST_F(StateDir, AFailedSaveLeavesThePreviousFileAndNoTemporaryFile)
{
	ASSERT_EQ(ui_state_save(dir.c_str(), "C1", SCREEN_CHANNEL), 0);
	const std::string before = read();

	/* The temporary name taken by a directory: the open fails. */
	ASSERT_TRUE(fs::create_directory(path("ui-state.tmp")));
	EXPECT_EQ(ui_state_save(dir.c_str(), "C2", SCREEN_HOME), -1);
	// read() still gives the C1 contents, so the failed save never touched the real file.
	EXPECT_EQ(read(), before);
	fs::remove(path("ui-state.tmp"));

	/* The temporary name leading to a full device: the write fails. */
	if (access("/dev/full", W_OK) == 0) {
		fs::create_symlink("/dev/full", path("ui-state.tmp"));
		EXPECT_EQ(ui_state_save(dir.c_str(), "C2", SCREEN_HOME), -1);
		EXPECT_EQ(read(), before);
		// After the failed write the temporary name is removed, here the symlink itself, which
		// symlink_status sees without following it.
		EXPECT_FALSE(fs::exists(fs::symlink_status(path("ui-state.tmp"))));
	}

	/* The state path taken by a non-empty directory: the rename fails. */
	const std::string other = dir + "/other";
	ASSERT_TRUE(fs::create_directory(other));
	ASSERT_TRUE(fs::create_directory(other + "/ui-state"));
	// A file inside keeps this directory non-empty.
	std::ofstream(other + "/ui-state/keep") << "x";
	EXPECT_EQ(ui_state_save(other.c_str(), "C2", SCREEN_HOME), -1);
	// After the failed rename the temporary is gone and the directory at the state path is
	// untouched.
	EXPECT_FALSE(fs::exists(other + "/ui-state.tmp"));
	EXPECT_TRUE(fs::is_directory(other + "/ui-state"));
}

/* ---- quote cache ---- */

struct recorded_fetch {
	// One record per fetcher call; the capacities let tests check they equal the caller's buffer
	// sizes.
	std::string channel, ts;
	size_t author_cap, body_cap;
};

struct fake_fetcher {
	// Keyed by ts alone, so the fake answers the same message for any channel.
	std::map<std::string, std::pair<std::string, std::string>> messages; /* ts -> author, body */
	std::vector<recorded_fetch> calls;
};

// Records every call, then returns 1 for an unknown ts without writing the outputs, or copies
// author and body, cut by snprintf to the given capacities, and returns 0.
int fetch_from(void *user, const char *channel, const char *ts, char *author, size_t author_cap,
	       char *body, size_t body_cap)
{
	auto *f = static_cast<fake_fetcher *>(user);
	f->calls.push_back({channel, ts, author_cap, body_cap});
	auto it = f->messages.find(ts);
	if (it == f->messages.end())
		return 1;
	snprintf(author, author_cap, "%s", it->second.first.c_str());
	snprintf(body, body_cap, "%s", it->second.second.c_str());
	return 0;
}

// SetUp starts from an empty cache with this fixture's fetcher; TearDown removes the fetcher
// before the fixture, and the fetcher member it points to, is destroyed.
class QuoteCache : public ::testing::Test {
protected:
	void SetUp() override
	{
		ui_quote_cache_reset();
		ui_quote_cache_set_fetcher(fetch_from, &fetcher);
	}
	void TearDown() override
	{
		ui_quote_cache_set_fetcher(nullptr, nullptr);
		ui_quote_cache_reset();
	}

	/* Looks up (C1, ts); returns the result and fills author/body. */
	int lookup(const std::string &ts, std::string *author = nullptr, std::string *body = nullptr)
	{
		// The 96- and 256-byte buffers are the capacities the first test expects to reach the
		// fetcher.
		char a[96] = "", b[256] = "";
		int rc = ui_quote_cache_fetch(nullptr, "C1", ts.c_str(), a, sizeof a, b, sizeof b);
		if (author)
			*author = a;
		if (body)
			*body = b;
		return rc;
	}

	fake_fetcher fetcher;
};

TEST_F(QuoteCache, AMissFetchesOnceWithTheSlotCapacitiesAndAHitAnswersFromTheCache)
{
	fetcher.messages["1.000001"] = {"Zoë", "hello &amp; bye"};
	std::string author, body;
	ASSERT_EQ(lookup("1.000001", &author, &body), 0);
	EXPECT_EQ(author, "Zoë");
	EXPECT_EQ(body, "hello &amp; bye");
	ASSERT_EQ(fetcher.calls.size(), 1u);
	EXPECT_EQ(fetcher.calls[0].channel, "C1");
	EXPECT_EQ(fetcher.calls[0].ts, "1.000001");
	EXPECT_EQ(fetcher.calls[0].author_cap, 96u);
	EXPECT_EQ(fetcher.calls[0].body_cap, 256u);

	// Changing the fake's answer shows the second lookup is served from the cache: the author
	// stays "Zoë" and no call is added.
	fetcher.messages["1.000001"] = {"changed", "changed"};
	ASSERT_EQ(lookup("1.000001", &author, &body), 0);
	EXPECT_EQ(author, "Zoë");
	EXPECT_EQ(fetcher.calls.size(), 1u);

	/* Same ts in another channel is another key. */
	char a[96], b[256];
	EXPECT_EQ(ui_quote_cache_fetch(nullptr, "C2", "1.000001", a, sizeof a, b, sizeof b), 0);
	EXPECT_EQ(fetcher.calls.size(), 2u);
}

TEST_F(QuoteCache, OutputsAreCutToTheirCapacityAndMayBeAbsent)
{
	fetcher.messages["2.0"] = {"Zoë Smith", "body text"};
	char a[4], b[5];
	ASSERT_EQ(ui_quote_cache_fetch(nullptr, "C1", "2.0", a, sizeof a, b, sizeof b), 0);
	EXPECT_STREQ(a, "Zo"); /* "ë" would need bytes 3 and 4 */
	EXPECT_STREQ(b, "body");
	// A hit with null outputs of zero capacity, or real buffers of zero capacity, still returns 0
	// and fetches nothing.
	EXPECT_EQ(ui_quote_cache_fetch(nullptr, "C1", "2.0", nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(ui_quote_cache_fetch(nullptr, "C1", "2.0", a, 0, b, 0), 0);
	EXPECT_EQ(fetcher.calls.size(), 1u);
}

TEST_F(QuoteCache, AFailureIsRememberedUntilTheNextReset)
{
	// The 1 is cached: even after the message exists, lookups return 1 without calling the fetcher
	// until the reset.
	EXPECT_EQ(lookup("3.0"), 1);
	fetcher.messages["3.0"] = {"ann", "now there"};
	EXPECT_EQ(lookup("3.0"), 1);
	EXPECT_EQ(fetcher.calls.size(), 1u);
	ui_quote_cache_reset();
	EXPECT_EQ(lookup("3.0"), 0);
	EXPECT_EQ(fetcher.calls.size(), 2u);
}

TEST_F(QuoteCache, WithoutAFetcherALookupFailsAndStaysFailed)
{
	// A lookup with no fetcher is stored as a failure, so installing one afterwards changes
	// nothing and the fetcher is never called.
	ui_quote_cache_set_fetcher(nullptr, nullptr);
	fetcher.messages["4.0"] = {"ann", "text"};
	EXPECT_EQ(lookup("4.0"), 1);
	ui_quote_cache_set_fetcher(fetch_from, &fetcher);
	EXPECT_EQ(lookup("4.0"), 1);
	EXPECT_TRUE(fetcher.calls.empty());
}

TEST_F(QuoteCache, TheThirtyThirdQuoteEvictsTheFirstInInsertionOrder)
{
	for (int i = 0; i < 40; i++)
		fetcher.messages[std::to_string(i) + ".5"] = {"a" + std::to_string(i), "b"};
	for (int i = 0; i < 32; i++)
		ASSERT_EQ(lookup(std::to_string(i) + ".5"), 0);
	/* A hit does not move the first entry. */
	ASSERT_EQ(lookup("0.5"), 0);
	EXPECT_EQ(fetcher.calls.size(), 32u);
	// Entries 0..31 fill 32 slots, and the hit on "0.5" added no call; "32.5" is a miss that
	// evicts "0.5", the first inserted.
	ASSERT_EQ(lookup("32.5"), 0);
	EXPECT_EQ(fetcher.calls.size(), 33u);
	/* The second is still there, the first must be fetched again. */
	std::string author;
	ASSERT_EQ(lookup("1.5", &author), 0);
	EXPECT_EQ(author, "a1");
	EXPECT_EQ(fetcher.calls.size(), 33u);
	ASSERT_EQ(lookup("0.5", &author), 0);
	EXPECT_EQ(author, "a0");
	EXPECT_EQ(fetcher.calls.size(), 34u);
	EXPECT_EQ(fetcher.calls.back().ts, "0.5");
	/* That refetch evicted "1.5" in turn. */
	ASSERT_EQ(lookup("1.5"), 0);
	EXPECT_EQ(fetcher.calls.size(), 35u);
}

// This ts is 17 + 20 = 37 bytes, so each lookup misses, fetches and takes a new slot. Slots:
// "9.0", three long copies, and 29 others make 33, which pushes "9.0" out.
TEST_F(QuoteCache, ATsLongerThan31BytesIsFetchedOnEveryLookupAndTakesASlotEachTime)
{
	fetcher.messages["9.0"] = {"x", "y"};
	ASSERT_EQ(lookup("9.0"), 0);
	const std::string ts = "1700000000.123456" + std::string(20, '7');
	fetcher.messages[ts] = {"ann", "long"};
	for (int i = 1; i <= 3; i++) {
		std::string author;
		ASSERT_EQ(lookup(ts, &author), 0);
		EXPECT_EQ(author, "ann");
		EXPECT_EQ(fetcher.calls.size(), (size_t)i + 1);
	}
	/* "9.0" and three copies of the long ts, then 29 others: the 33rd
	 * distinct slot pushes "9.0" out. */
	for (int i = 0; i < 29; i++) {
		fetcher.messages[std::to_string(100 + i) + ".0"] = {"x", "y"};
		ASSERT_EQ(lookup(std::to_string(100 + i) + ".0"), 0);
	}
	size_t before = fetcher.calls.size();
	ASSERT_EQ(lookup("9.0"), 0);
	EXPECT_EQ(fetcher.calls.size(), before + 1);
}

TEST_F(QuoteCache, AfterAResetEveryLookupIsAMiss)
{
	fetcher.messages["5.0"] = {"ann", "x"};
	fetcher.messages["6.0"] = {"bob", "y"};
	ASSERT_EQ(lookup("5.0"), 0);
	ASSERT_EQ(lookup("6.0"), 0);
	ui_quote_cache_reset();
	ASSERT_EQ(lookup("6.0"), 0);
	ASSERT_EQ(lookup("5.0"), 0);
	EXPECT_EQ(fetcher.calls.size(), 4u);
}

TEST_F(QuoteCache, AbsentChannelOrTsIsNotAvailableAndFetchesNothing)
{
	char a[96], b[256];
	// A null channel or ts returns 1 without calling the fetcher.
	EXPECT_EQ(ui_quote_cache_fetch(nullptr, nullptr, "1.0", a, sizeof a, b, sizeof b), 1);
	EXPECT_EQ(ui_quote_cache_fetch(nullptr, "C1", nullptr, a, sizeof a, b, sizeof b), 1);
	EXPECT_TRUE(fetcher.calls.empty());
}

// Only the exact, case-sensitive error "cookie_set_likely_revoked" counts, with or without the
// flag; "invalid_auth" counts only with likely_revoked set; other errors never count; ok=1 and a
// null result give 0.
TEST(RegrabError, OnlyARevokedCookieSetCounts)
{
	struct row {
		int ok;
		const char *error;
		int likely_revoked;
		int expected;
	} rows[] = {
		{0, "cookie_set_likely_revoked", 1, 1},
		{0, "cookie_set_likely_revoked", 0, 1},
		{0, "invalid_auth", 1, 1},
		{0, "invalid_auth", 0, 0},
		{0, "ratelimited", 1, 0},
		{0, "", 0, 0},
		{0, "Cookie_set_likely_revoked", 0, 0},
		{1, "cookie_set_likely_revoked", 1, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.error) + " ok=" + std::to_string(r.ok));
		// The result is zeroed first, and snprintf fits the error text into its fixed buffer.
		struct slack_result res = {};
		res.ok = r.ok;
		snprintf(res.error, sizeof res.error, "%s", r.error);
		res.likely_revoked = r.likely_revoked;
		EXPECT_EQ(ui_is_regrab_error(&res), r.expected);
	}
	EXPECT_EQ(ui_is_regrab_error(nullptr), 0);
}

} // namespace
