/* The quote cache with a recording fetcher: one fetch per miss with the
 * slot capacities, hits, remembered failures, eviction order and resets. */
#include "merge/quote_cache.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace
{

// One call as the fake saw it: the key looked up and the two output capacities the cache handed to
// the fetcher.
struct recorded_fetch {
	std::string channel, ts;
	size_t author_cap, body_cap;
};

// Stands in for the network. messages maps a ts alone to (author, body), so the channel never
// changes the answer, and calls logs every invocation, so a hit served from the cache adds nothing
// to it.
struct fake_fetcher {
	std::map<std::string, std::pair<std::string, std::string>>
	    messages; /* ts -> author, body */
	std::vector<recorded_fetch> calls;
};

// Matches the fetcher callback the cache takes, with user being the fake_fetcher passed to
// quote_cache_set_fetcher. The call is recorded before the lookup, so misses are counted too. An
// unknown ts returns 1; otherwise snprintf writes author and body, cut to the capacities the cache
// passed, and 0 is returned.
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

class QuoteCache : public ::testing::Test
{
      protected:
	// Reset first so entries and remembered failures from an earlier test cannot answer here, then
	// install the fake with this fixture's fetcher as user.
	void SetUp() override
	{
		quote_cache_reset();
		quote_cache_set_fetcher(fetch_from, &fetcher);
	}
	// The fetcher is removed before the reset so the cache is not left pointing at this fixture's
	// fetcher once the fixture is gone.
	void TearDown() override
	{
		quote_cache_set_fetcher(nullptr, nullptr);
		quote_cache_reset();
	}

	/* Looks up (C1, ts); returns the result and fills author/body. */
	int lookup(const std::string &ts, std::string *author = nullptr,
	           std::string *body = nullptr)
	{
		// 96 and 256 are the sizes the first test expects the fetcher to receive.
		char a[96] = "", b[256] = "";
		int rc = quote_cache_fetch(nullptr, "C1", ts.c_str(), a, sizeof a, b, sizeof b);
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

	// Changing the fake's answer after the first fetch shows the second lookup is served from the
	// cache: it still returns the old author and the call count stays 1.
	fetcher.messages["1.000001"] = {"changed", "changed"};
	ASSERT_EQ(lookup("1.000001", &author, &body), 0);
	EXPECT_EQ(author, "Zoë");
	EXPECT_EQ(fetcher.calls.size(), 1u);

	/* Same ts in another channel is another key. */
	char a[96], b[256];
	EXPECT_EQ(quote_cache_fetch(nullptr, "C2", "1.000001", a, sizeof a, b, sizeof b), 0);
	EXPECT_EQ(fetcher.calls.size(), 2u);
}

TEST_F(QuoteCache, OutputsAreCutToTheirCapacityAndMayBeAbsent)
{
	fetcher.messages["2.0"] = {"Zoë Smith", "body text"};
	char a[4], b[5];
	// a holds at most 3 bytes plus the NUL and b 4 bytes plus the NUL, so the copy from the cached
	// entry is cut to fit.
	ASSERT_EQ(quote_cache_fetch(nullptr, "C1", "2.0", a, sizeof a, b, sizeof b), 0);
	EXPECT_STREQ(a, "Zo"); /* "ë" would need bytes 3 and 4 */
	EXPECT_STREQ(b, "body");
	// Null outputs with zero capacity still count as a hit returning 0, as do real buffers given
	// zero capacity; none of the lookups after the first fetches again.
	EXPECT_EQ(quote_cache_fetch(nullptr, "C1", "2.0", nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(quote_cache_fetch(nullptr, "C1", "2.0", a, 0, b, 0), 0);
	EXPECT_EQ(fetcher.calls.size(), 1u);
}

TEST_F(QuoteCache, AFailureIsRememberedUntilTheNextReset)
{
	// The fake has no 3.0 yet and returns 1. The cache stores that failure, so adding the message
	// afterwards changes nothing until quote_cache_reset.
	EXPECT_EQ(lookup("3.0"), 1);
	fetcher.messages["3.0"] = {"ann", "now there"};
	EXPECT_EQ(lookup("3.0"), 1);
	EXPECT_EQ(fetcher.calls.size(), 1u);
	quote_cache_reset();
	EXPECT_EQ(lookup("3.0"), 0);
	EXPECT_EQ(fetcher.calls.size(), 2u);
}

TEST_F(QuoteCache, WithoutAFetcherALookupFailsAndStaysFailed)
{
	// With no fetcher the miss is remembered as a failure, so installing the fetcher again does
	// not retry, and the fake is never called.
	quote_cache_set_fetcher(nullptr, nullptr);
	fetcher.messages["4.0"] = {"ann", "text"};
	EXPECT_EQ(lookup("4.0"), 1);
	quote_cache_set_fetcher(fetch_from, &fetcher);
	EXPECT_EQ(lookup("4.0"), 1);
	EXPECT_TRUE(fetcher.calls.empty());
}

TEST_F(QuoteCache, TheThirtyThirdQuoteEvictsTheFirstInInsertionOrder)
{
	for (int i = 0; i < 40; i++)
		fetcher.messages[std::to_string(i) + ".5"] = {"a" + std::to_string(i), "b"};
	// Fills exactly 32 entries; the 33rd distinct key is the first to evict.
	for (int i = 0; i < 32; i++)
		ASSERT_EQ(lookup(std::to_string(i) + ".5"), 0);
	/* A hit does not move the first entry. */
	ASSERT_EQ(lookup("0.5"), 0);
	EXPECT_EQ(fetcher.calls.size(), 32u);
	// 0.5 was just hit, yet it is the one evicted: order is by insertion, not by last use.
	ASSERT_EQ(lookup("32.5"), 0);
	EXPECT_EQ(fetcher.calls.size(), 33u);
	/* The second is still there, the first must be fetched again. */
	std::string author;
	ASSERT_EQ(lookup("1.5", &author), 0);
	EXPECT_EQ(author, "a1");
	EXPECT_EQ(fetcher.calls.size(), 33u);
	// The refetch inserts 0.5 as the newest entry, which pushes out the oldest one left, 1.5.
	ASSERT_EQ(lookup("0.5", &author), 0);
	EXPECT_EQ(author, "a0");
	EXPECT_EQ(fetcher.calls.size(), 34u);
	EXPECT_EQ(fetcher.calls.back().ts, "0.5");
	/* That refetch evicted "1.5" in turn. */
	ASSERT_EQ(lookup("1.5"), 0);
	EXPECT_EQ(fetcher.calls.size(), 35u);
}

TEST_F(QuoteCache, ATsLongerThan31BytesIsFetchedOnEveryLookupAndTakesASlotEachTime)
{
	fetcher.messages["9.0"] = {"x", "y"};
	ASSERT_EQ(lookup("9.0"), 0);
	// 17 + 20 = 37 bytes, over 31, so no lookup finds it: each of the three fetches, and after
	// pass i the count is i + 1, counting the first fetch of 9.0.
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
	// 9.0 was the oldest of 33 slots filled, so it was evicted and this lookup fetches once more.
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
	quote_cache_reset();
	// Looked up in reverse order after the reset; four fetches in all show neither entry survived.
	ASSERT_EQ(lookup("6.0"), 0);
	ASSERT_EQ(lookup("5.0"), 0);
	EXPECT_EQ(fetcher.calls.size(), 4u);
}

TEST_F(QuoteCache, AbsentChannelOrTsIsNotAvailableAndFetchesNothing)
{
	char a[96], b[256];
	// A null channel or ts returns 1 without consulting the fetcher.
	EXPECT_EQ(quote_cache_fetch(nullptr, nullptr, "1.0", a, sizeof a, b, sizeof b), 1);
	EXPECT_EQ(quote_cache_fetch(nullptr, "C1", nullptr, a, sizeof a, b, sizeof b), 1);
	EXPECT_TRUE(fetcher.calls.empty());
}

} // namespace
