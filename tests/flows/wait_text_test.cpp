/* The "try again in …" banner: units, rounding up at every boundary, the
 * code alone without a wait, and cutting to the caller's capacity. */
#include "flows/wait_text.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace
{

TEST(WaitText, SaysWhenToTryAgainRoundedUp)
{
	const struct {
		const char *code;
		long seconds;
		const char *text;
	} rows[] = {
	    {"ratelimited", 0, "ratelimited"},
	    {"ratelimited", -5, "ratelimited"},
	    {"ratelimited", 1, "ratelimited — try again in 1 s"},
	    {"ratelimited", 59, "ratelimited — try again in 59 s"},
	    {"ratelimited", 60, "ratelimited — try again in 1 min"},
	    {"ratelimited", 61, "ratelimited — try again in 2 min"},
	    {"server_error", 300, "server_error — try again in 5 min"},
	    {"server_error", 3599, "server_error — try again in 60 min"},
	    {"ratelimited", 3600, "ratelimited — try again in 1 h"},
	    {"ratelimited", 3601, "ratelimited — try again in 2 h"},
	    {"ratelimited", 2147483647L, "ratelimited — try again in 596524 h"},
	    {nullptr, 30, " — try again in 30 s"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.seconds);
		char out[WAIT_TEXT_CAP];
		memset(out, 'x', sizeof out);
		wait_text(r.code, r.seconds, out, sizeof out);
		EXPECT_STREQ(out, r.text);
	}
}

TEST(WaitText, IsCutAtACharacterBoundaryAndAbsentOutputIsLeftAlone)
{
	/* "ab — …": the dash is three bytes; a capacity of 5 holds "ab " and
	 * must not keep a piece of it. */
	char out[5];
	wait_text("ab", 30, out, sizeof out);
	EXPECT_STREQ(out, "ab ");
	char one[1] = {'x'};
	wait_text("ab", 30, one, sizeof one);
	EXPECT_EQ(one[0], '\0');
	char untouched[4] = "abc";
	wait_text("zz", 30, untouched, 0);
	EXPECT_STREQ(untouched, "abc");
	wait_text("zz", 30, nullptr, 16);
}

} // namespace
