/* Masking credentials in log text: cookie values at key boundaries, tokens
 * anywhere, growing, shrinking and the "x" fallback, within the capacity. */
#include "client/redact.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

/* Sentinel for "a roomy buffer": capacity = text length + 64. */
constexpr size_t roomy = 0;

struct redact_case {
	const char *what;
	std::string text;
	size_t capacity; /* roomy, or the exact buffer size */
	std::string want;
};

/* Runs redact on a buffer of exactly the case's capacity followed by a
 * canary; nothing at or past the capacity may change. */
std::string run(const std::string &text, size_t capacity)
{
	std::vector<char> buf(capacity + 16, '#');
	memcpy(buf.data(), text.c_str(), std::min(text.size() + 1, capacity));
	redact(buf.data(), capacity);
	EXPECT_EQ(std::string(buf.data() + capacity, 16), std::string(16, '#'));
	const char *end = (const char *)memchr(buf.data(), '\0', capacity);
	EXPECT_NE(end, nullptr) << "result not terminated inside the buffer";
	return end ? std::string(buf.data(), (size_t)(end - buf.data())) : std::string();
}

void run_cases(const std::vector<redact_case> &cases)
{
	for (const redact_case &c : cases) {
		SCOPED_TRACE(c.what);
		size_t cap = c.capacity == roomy ? c.text.size() + 64 : c.capacity;
		EXPECT_EQ(run(c.text, cap), c.want);
	}
}

const std::string token40 = "1234567890-1234567890-1234567890-abcdefgh"; /* 41 chars */

TEST(Redact, MasksCookieValuesAtKeyBoundaries)
{
	run_cases({
	    {"d= at the start", "d=abc", roomy, "d=[REDACTED]"},
	    {"d-s= at the start", "d-s=1700000000", roomy, "d-s=[REDACTED]"},
	    {"dbd= at the start", "dbd=x", roomy, "dbd=[REDACTED]"},
	    {"after an ampersand", "a=1&d=abc&b=2", roomy, "a=1&d=[REDACTED]&b=2"},
	    {"after a semicolon", "x;d=abc", roomy, "x;d=[REDACTED]"},
	    {"after a space", "Cookie: d=abc", roomy, "Cookie: d=[REDACTED]"},
	    {"after a letter", "xd=abc", roomy, "xd=abc"},
	    {"after an equals sign", "a=d=abc", roomy, "a=d=abc"},
	    {"after a comma", "a,d=abc", roomy, "a,d=abc"},
	    {"comma ends a value but is no boundary", "d=abc,d=xyz", roomy, "d=[REDACTED],d=xyz"},
	    {"dbd inside a word", "adbd=abc", roomy, "adbd=abc"},
	    {"key in capitals", "D=abc", roomy, "D=abc"},
	    {"d= alone", "d=", roomy, "d="},
	    {"d= then an end char", "d=;d=abc", roomy, "d=;d=[REDACTED]"},
	    {"d= then a space and a key", "d= d=abc", roomy, "d= d=[REDACTED]"},
	    {"a value holding an equals sign", "d=a=b", roomy, "d=[REDACTED]"},
	    {"a value holding a key", "d=d-s=abc", roomy, "d=[REDACTED]"},
	    {"lone d", "d", roomy, "d"},
	    {"empty text", "", roomy, ""},
	});
}

TEST(Redact, EndsValuesAtEachValueEndCharacter)
{
	for (char end : std::string("&;,\n\r\t \"'")) {
		SCOPED_TRACE((int)end);
		std::string tail = std::string(1, end) + "rest";
		EXPECT_EQ(run("d=secret" + tail, 64), "d=[REDACTED]" + tail);
	}
	/* Characters that do not end a value. */
	for (char in : std::string("=-:/%.?")) {
		SCOPED_TRACE((int)in);
		EXPECT_EQ(run("d=ab" + std::string(1, in) + "cd", 64), "d=[REDACTED]");
	}
}

TEST(Redact, GrowsShrinksOrOverwritesByValueLength)
{
	run_cases({
	    {"exactly ten characters", "d=0123456789;", 14, "d=[REDACTED];"},
	    {"twenty characters shrink", "d=01234567890123456789 tail", 28, "d=[REDACTED] tail"},
	    {"three characters grow", "d=abc tail", roomy, "d=[REDACTED] tail"},
	    {"growth that just fits", "d=ab", 13, "d=[REDACTED]"},
	    {"growth one byte short", "d=ab", 12, "d=xx"},
	    {"no room to grow", "d=abc", 6, "d=xxx"},
	    {"x runs keep scanning", "d=ab;d=cd", 10, "d=xx;d=xx"},
	    {"shrinking makes room for the next value", "d=01234567890123456789;d-s=ab", 30,
	     "d=[REDACTED];d-s=[REDACTED]"},
	    {"cookie header line with 20 + 3 characters", "Cookie: d=abcdefghijklmnopqrst; d-s=xyz",
	     40, "Cookie: d=[REDACTED]; d-s=[REDACTED]"},
	});
}

TEST(Redact, KeepsTheFivePrefixOfTokensAnywhere)
{
	run_cases({
	    {"user token alone", "xoxp-" + token40, roomy, "xoxp-[REDACTED]"},
	    {"in the middle of text", "token=xoxp-" + token40 + "&channel=C1", roomy,
	     "token=xoxp-[REDACTED]&channel=C1"},
	    {"right after a letter", "abcxoxb-" + token40 + " end", roomy,
	     "abcxoxb-[REDACTED] end"},
	    {"two tokens", "xoxc-aaa xoxd-bbb", roomy, "xoxc-[REDACTED] xoxd-[REDACTED]"},
	    {"token inside a cookie value", "d=xoxd-abc", roomy, "d=[REDACTED]"},
	    {"token whose rest holds a marker", "xoxb-xoxb-abc", roomy, "xoxb-[REDACTED]"},
	    {"marker with nothing after it", "xoxp-", roomy, "xoxp-"},
	    {"marker then an end char", "xoxp- d=1", roomy, "xoxp- d=[REDACTED]"},
	    {"four characters only", "xoxp", roomy, "xoxp"},
	    {"capital letter", "xoxP-abc", roomy, "xoxP-abc"},
	    {"digit for the letter", "xox1-abc", roomy, "xox1-abc"},
	    {"underscore for the hyphen", "xoxp_abc", roomy, "xoxp_abc"},
	    {"last letter z", "xoxz-abc", roomy, "xoxz-[REDACTED]"},
	    {"a token with no room to grow", "xoxp-ab", 8, "xoxp-xx"},
	});
}

TEST(Redact, NeverLooksPastTheCapacity)
{
	/* The buffer holds more text than the stated capacity: only the first
	 * capacity - 1 characters are scanned and the rest is left as it is. */
	const std::string text = "d=abcdefghijklmnopqrst";
	std::vector<char> buf(text.begin(), text.end());
	buf.push_back('\0');
	redact(buf.data(), 8);
	EXPECT_EQ(std::string(buf.data()), "d=xxxxxfghijklmnopqrst");

	/* A value cut at the capacity that still shrinks ends the text there. */
	std::vector<char> buf2(text.begin(), text.end());
	buf2.push_back('\0');
	redact(buf2.data(), 15);
	EXPECT_EQ(std::string(buf2.data()), "d=[REDACTED]");
	EXPECT_EQ(std::string(buf2.data() + 13), "lmnopqrst") << "bytes past the new end kept";

	/* No terminator anywhere inside the capacity. */
	char raw[6] = {'d', '=', 'a', 'b', 'c', 'Q'};
	redact(raw, 5);
	EXPECT_EQ(std::string(raw, 6), "d=xxcQ");
}

TEST(Redact, IgnoresAbsentTextAndEmptyBuffers)
{
	redact(nullptr, 100);
	char one[2] = {'d', '='};
	redact(one, 0);
	EXPECT_EQ(std::string(one, 2), "d=");
	char term[] = "d=abc";
	redact(term, 1);
	EXPECT_STREQ(term, "d=abc");
}

} // namespace
