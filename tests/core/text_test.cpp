/* Copying text into fixed fields: cuts land on UTF-8 character boundaries,
 * exact fits are kept whole, nothing is written past the capacity. */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{

/* A literal with its embedded NUL bytes. */
template <size_t N> std::string bytes(const char (&lit)[N])
{
	// N-1 drops the literal's own terminator but keeps embedded NULs, so bytes("ab\0cd") is 5
	// bytes.
	return std::string(lit, N - 1);
}

// cap includes the terminator. rc 0 means the whole source was copied; 1 means it was cut at a
// character boundary. In "two-byte char cut after its lead", cap 3 leaves room for 2 bytes, but
// "a\xC3" would split the é, so only "a" is kept.
struct copy_case {
	const char *what;
	std::string src;
	size_t cap;
	int rc;
	std::string want;
};

/* "é" is C3 A9, "€" E2 82 AC, "😀" F0 9F 98 80. */
const std::vector<copy_case> copy_cases = {
    {"ASCII fits exactly", "abc", 4, 0, "abc"},
    {"ASCII one byte short", "abcd", 4, 1, "abc"},
    {"empty source", "", 1, 0, ""},
    {"capacity of one", "a", 1, 1, ""},
    {"two-byte char fits exactly", "a\xC3\xA9", 4, 0, "a\xC3\xA9"},
    {"two-byte char cut after its lead", "a\xC3\xA9", 3, 1, "a"},
    {"two-byte char cut before it", "ab\xC3\xA9", 3, 1, "ab"},
    {"three-byte char fits exactly", "a\xE2\x82\xAC", 5, 0, "a\xE2\x82\xAC"},
    {"three-byte char cut after two bytes", "a\xE2\x82\xAC", 4, 1, "a"},
    {"three-byte char cut after its lead", "a\xE2\x82\xAC", 3, 1, "a"},
    {"four-byte char fits exactly", "ab\xF0\x9F\x98\x80", 7, 0, "ab\xF0\x9F\x98\x80"},
    {"four-byte char cut after three bytes", "ab\xF0\x9F\x98\x80", 6, 1, "ab"},
    {"four-byte char cut after two bytes", "ab\xF0\x9F\x98\x80", 5, 1, "ab"},
    {"four-byte char cut after its lead", "ab\xF0\x9F\x98\x80", 4, 1, "ab"},
    {"cut right behind a whole char", "\xC3\xA9\xE2\x82\xAC", 3, 1, "\xC3\xA9"},
    {"cut right behind a whole four-byte char", "\xF0\x9F\x98\x80z", 5, 1, "\xF0\x9F\x98\x80"},
    {"only a lead byte fits", "\xE2\x82\xAC", 2, 1, ""},
    {"invalid bytes count as characters", "\xFF\xFE\xFD", 3, 1, "\xFF\xFE"},
    {"stray continuation bytes are kept", "a\x80\x80\x80", 4, 1, "a\x80\x80"},
    {"continuation bytes only", "\x80\x80\x80\x80\x80", 4, 1, "\x80\x80\x80"},
    {"a lead with too many continuations", "\xC3\xA9\xA9z", 4, 1, "\xC3\xA9\xA9"},
    {"four continuations after a lead", "\xF0\x9F\x98\x80\x80z", 6, 1, "\xF0\x9F\x98\x80\x80"},
};

TEST(TextCopy, CutsOnlyAtCharacterBoundaries)
{
	// Each case goes through both text_copy and text_copy_n, and both must give the same rc and
	// the same text.
	for (const copy_case &c : copy_cases) {
		SCOPED_TRACE(c.what);
		/* A canary region behind the capacity must survive. */
		std::vector<char> dst(c.cap + 8, '#');
		EXPECT_EQ(text_copy(dst.data(), c.cap, c.src.c_str()), c.rc);
		EXPECT_EQ(std::string(dst.data()), c.want);
		EXPECT_EQ(std::string(dst.data() + c.cap, 8), std::string(8, '#'));

		/* The same bytes without a terminator, through text_copy_n. */
		std::vector<char> unterminated(c.src.begin(), c.src.end());
		// A '!' stands where the terminator would be, so it would appear in the output if
		// text_copy_n read beyond the given length.
		unterminated.push_back('!');
		std::vector<char> dst_n(c.cap + 8, '#');
		EXPECT_EQ(text_copy_n(dst_n.data(), c.cap, unterminated.data(), c.src.size()),
		          c.rc);
		EXPECT_EQ(std::string(dst_n.data()), c.want);
		EXPECT_EQ(std::string(dst_n.data() + c.cap, 8), std::string(8, '#'));
	}
}

TEST(TextCopy, CopiesOnlyTheGivenBytes)
{
	const std::string src = bytes("ab\0cd");
	char dst[8];
	memset(dst, '#', sizeof dst);
	// n 2 stops before the embedded NUL, so exactly "ab" is copied.
	EXPECT_EQ(text_copy_n(dst, sizeof dst, src.data(), 2), 0);
	EXPECT_STREQ(dst, "ab");
	// n 0 gives an empty string and rc 0 without reading the source.
	EXPECT_EQ(text_copy_n(dst, sizeof dst, "xyz", 0), 0);
	EXPECT_STREQ(dst, "");
}

TEST(TextCopy, HandlesAbsentArgumentsAndZeroCapacity)
{
	char dst[4];
	memset(dst, '#', sizeof dst);
	// A null source counts as an empty string: rc 0 and a terminator at dst[0].
	EXPECT_EQ(text_copy(dst, sizeof dst, nullptr), 0);
	EXPECT_STREQ(dst, "");
	memset(dst, '#', sizeof dst);
	EXPECT_EQ(text_copy_n(dst, sizeof dst, nullptr, 3), 0);
	EXPECT_STREQ(dst, "");

	// A null destination is refused with -1 whatever the source or capacity.
	EXPECT_EQ(text_copy(nullptr, 4, "abc"), -1);
	EXPECT_EQ(text_copy(nullptr, 4, ""), -1);
	EXPECT_EQ(text_copy(nullptr, 0, nullptr), -1);

	memset(dst, '#', sizeof dst);
	// With cap 0 there is no room even for a terminator. An empty source still fits (rc 0), a
	// non-empty one is refused (-1), and no byte is written in either case.
	EXPECT_EQ(text_copy(dst, 0, "abc"), -1);
	EXPECT_EQ(text_copy(dst, 0, ""), 0);
	EXPECT_EQ(text_copy_n(dst, 0, "abc", 0), 0);
	EXPECT_EQ(std::string(dst, sizeof dst), "####") << "capacity 0 writes nothing";
}

// Returns the length of the longest prefix that ends on a complete character. A byte that cannot
// start a multi-byte sequence, such as F8 or a continuation byte, counts as one byte, so "a\xF8"
// keeps 2. An unfinished sequence at the end is dropped: "a\xE2\x82" keeps 1.
TEST(TextUtf8Prefix, KeepsCompleteCharactersOnly)
{
	struct {
		const char *what;
		std::string s;
		size_t want;
	} cases[] = {
	    {"empty", "", 0},
	    {"ASCII", "abc", 3},
	    {"complete two-byte", "\xC3\xA9", 2},
	    {"lone two-byte lead", "a\xC3", 1},
	    {"complete three-byte", "\xE2\x82\xAC", 3},
	    {"three-byte missing one", "a\xE2\x82", 1},
	    {"complete four-byte", "\xF0\x9F\x98\x80", 4},
	    {"four-byte missing one", "ab\xF0\x9F\x98", 2},
	    {"lone four-byte lead", "\xF0", 0},
	    {"invalid lead F8", "a\xF8", 2},
	    {"only continuation bytes", "\x80\xBF", 2},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(text_utf8_prefix(c.s.data(), c.s.size()), c.want);
	}
	// A null pointer and a zero length both give 0.
	EXPECT_EQ(text_utf8_prefix(nullptr, 5), 0u);
	EXPECT_EQ(text_utf8_prefix("abc", 0), 0u);
}

// Leading spaces and tabs are skipped, then one optional sign, then digits up to the first
// non-digit. No digits gives 0, so "--1" is 0. Values past the type's range saturate instead of
// wrapping, and the int32 version clamps the same way. The embedded NUL in "12\0" "34" ends the
// digits at 12.
TEST(TextParseInt, ReadsBlanksSignAndDigitsAndSaturates)
{
	struct {
		std::string s;
		int64_t want64;
		int32_t want32;
	} cases[] = {
	    {"", 0, 0},
	    {"abc", 0, 0},
	    {" \t7x", 7, 7},
	    {"-12.5", -12, -12},
	    {"+0042", 42, 42},
	    {"--1", 0, 0},
	    {"2147483647", 2147483647, INT32_MAX},
	    {"2147483648", 2147483648LL, INT32_MAX},
	    {"-2147483648", -2147483648LL, INT32_MIN},
	    {"-2147483649", -2147483649LL, INT32_MIN},
	    {"9223372036854775807", INT64_MAX, INT32_MAX},
	    {"9223372036854775808", INT64_MAX, INT32_MAX},
	    {"-9223372036854775808", INT64_MIN, INT32_MIN},
	    {"-99999999999999999999999", INT64_MIN, INT32_MIN},
	    {std::string("12\0" "34", 5), 12, 12},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.s);
		EXPECT_EQ(text_parse_int64(c.s.data(), c.s.size()), c.want64);
		EXPECT_EQ(text_parse_int32(c.s.data(), c.s.size()), c.want32);
	}
	/* Only the first n bytes are read. */
	EXPECT_EQ(text_parse_int64("12345", 3), 123);
	// A null pointer gives 0 whatever n is.
	EXPECT_EQ(text_parse_int64(nullptr, 4), 0);
}

// Strings of different lengths never match, which is why "ann " differs from "ann".
TEST(TextEqualNocase, FoldsOnlyAsciiLetters)
{
	struct {
		const char *a, *b;
		int want;
	} cases[] = {
	    {"Content-Type", "content-type", 1},
	    {"ANN", "ann", 1},
	    {"ann", "ann ", 0},
	    {"\xC3\x89lise", "\xC3\xA9lise", 0}, /* É and é stay apart */
	    {"[", "{", 0},                         /* 0x5B vs 0x7B: not letters */
	    {"", "", 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.a) + " / " + c.b);
		EXPECT_EQ(text_equal_nocase(c.a, strlen(c.a), c.b, strlen(c.b)), c.want);
	}
}

} // namespace

TEST(TextUnescape, TakesTheFourEscapesBackAndRefusesEverythingElse)
{
	struct unescape_case {
		const char *in;
		size_t cap;
		int rc;
		const char *out;
	};
	const unescape_case cases[] = {
	    {"plain", 16, 0, "plain"},
	    {"a\\nb\\rc\\td\\\\e", 16, 0, "a\nb\rc\td\\e"},
	    {"", 1, 0, ""},
	    {"\\\\n", 8, 0, "\\n"}, /* an escaped backslash, then a letter */
	    {"bad\\x", 16, -1, nullptr},
	    {"lone\\", 16, -1, nullptr},
	    {"\\0", 16, -1, nullptr},
	    {"abcd", 5, 0, "abcd"}, /* fits with its terminator */
	    {"abcde", 5, -1, nullptr}, /* never cut */
	    {"ab\\n", 3, -1, nullptr},
	};
	for (const unescape_case &c : cases) {
		SCOPED_TRACE(c.in);
		char out[16];
		// The 'Z' fill would show leftover bytes. The output is compared only for cases that
		// succeed.
		memset(out, 'Z', sizeof out);
		EXPECT_EQ(text_unescape(c.in, strlen(c.in), out, c.cap), c.rc);
		if (c.out) {
			EXPECT_STREQ(out, c.out);
		}
	}
	/* Only the n bytes given are read. */
	char out[8];
	// n 4 ends after "\\n", which decodes to "ab\n". n 3 ends on a lone backslash, so it is
	// refused.
	ASSERT_EQ(text_unescape("ab\\ncd", 4, out, sizeof out), 0);
	EXPECT_STREQ(out, "ab\n");
	EXPECT_EQ(text_unescape("ab\\ncd", 3, out, sizeof out), -1);
}

// Returns 1 for any byte below 0x20 or equal to 0x7f. UTF-8 bytes of 0x80 and above, as in "é ü",
// are not counted as control.
TEST(TextHasControl, FindsBytesBelowSpaceAndDelete)
{
	EXPECT_EQ(text_has_control("C07GENERAL1"), 0);
	EXPECT_EQ(text_has_control("1712345678.000100"), 0);
	EXPECT_EQ(text_has_control("é ü"), 0);
	EXPECT_EQ(text_has_control(""), 0);
	EXPECT_EQ(text_has_control("a\rb"), 1);
	EXPECT_EQ(text_has_control("tab\there"), 1);
	EXPECT_EQ(text_has_control("del\x7f"), 1);
}
