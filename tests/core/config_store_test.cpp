/* Configuration text parsing, loading from real files and the atomic save,
 * all in a private temporary directory. */
#include "core/config_store.h"

#include <gtest/gtest.h>

#include "core/text.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using cookies_t = std::vector<std::pair<std::string, std::string>>;

/* The record as plain values, so whole records compare in one assertion
 * and a mismatch prints readably. */
struct view {
	// The settings a test compares, as owned values. refresh_every is left out, so records that
	// differ only there compare equal as views; the tests of refresh_every read the record's field
	// directly. The defaulted operator== compares every member, with cookies in order.
	std::string token, backend_url, data_dir;
	int32_t watch_limit = 0, full_refresh_every = 0;
	cookies_t cookies;
	bool operator==(const view &) const = default;
};

// Prints each long value as its length plus a short prefix (40 bytes of token, 20 of each cookie
// value), so a failure on a 1023-byte token or a 2047-byte value stays readable.
std::ostream &operator<<(std::ostream &os, const view &v)
{
	os << "{token=" << v.token.size() << "B:" << v.token.substr(0, 40)
	   << " backend_url=" << v.backend_url << " data_dir=" << v.data_dir
	   << " watch_limit=" << v.watch_limit << " full_refresh_every=" << v.full_refresh_every
	   << " cookies=[";
	for (auto &c : v.cookies)
		os << c.first << "=" << c.second.substr(0, 20) << "(" << c.second.size() << "B) ";
	return os << "]}";
}

// Copies at most CONFIG_COOKIE_MAX cookies even when cookie_count is larger, and none when it is
// negative, so an out-of-range count cannot read past the array.
view view_of(const config &c)
{
	view v;
	v.token = c.token;
	v.backend_url = c.backend_url;
	v.data_dir = c.data_dir;
	v.watch_limit = c.watch_limit;
	v.full_refresh_every = c.full_refresh_every;
	for (int32_t i = 0; i < c.cookie_count && i < CONFIG_COOKIE_MAX; i++)
		v.cookies.emplace_back(c.cookies[i].name, c.cookies[i].value);
	return v;
}

/* A record full of garbage, to prove that parse and load zero-fill it. */
config dirty_config()
{
	// Every byte becomes 'Z', so any text, integer or count that a parse or load fails to reset is
	// non-zero and shows up in the comparison.
	config c;
	memset(&c, 'Z', sizeof c);
	c.token[10] = '\0';
	return c;
}

// The capacity comes from the field's array type, so it cannot disagree with the field. A failed
// ASSERT here returns only from this helper, yet it still fails the test.
template <size_t N> void text_copy_field(char (&field)[N], const char *src)
{
	ASSERT_EQ(text_copy(field, N, src), 0);
}

/* A literal with its embedded NUL bytes. */
template <size_t N> std::string bytes(const char (&lit)[N])
{
	// N includes the literal's implicit terminator; dropping only that byte keeps embedded NULs,
	// so bytes("a\0b") is 3 bytes, where building from the pointer would give 1.
	return std::string(lit, N - 1);
}

std::string rep(size_t n, char ch = 'a')
{
	return std::string(n, ch);
}

// Matches eight_cookie_lines entry for entry and in the same order: c0=v0 through c7=v7.
view eight_cookies()
{
	view v;
	for (int i = 0; i < 8; i++)
		v.cookies.emplace_back("c" + std::to_string(i), "v" + std::to_string(i));
	return v;
}

std::string eight_cookie_lines()
{
	std::string s;
	for (int i = 0; i < 8; i++)
		s += "cookie.c" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
	return s;
}

// want is the expected record also when rc is -1, because a failing parse keeps whatever the lines
// before the bad one set.
struct parse_case {
	const char *what;
	std::string text;
	int rc;
	view want;
};

view with_token(std::string t)
{
	view v;
	v.token = std::move(t);
	return v;
}

view with_watch(int32_t w)
{
	view v;
	v.watch_limit = w;
	return v;
}

view with_cookies(cookies_t c)
{
	view v;
	v.cookies = std::move(c);
	return v;
}

// Starting from dirty_config makes every expected view also check that parse clears the record
// first. The count is bounded separately because view_of clamps it and would hide an out-of-range
// value.
void run_parse_cases(const std::vector<parse_case> &cases)
{
	for (const parse_case &pc : cases) {
		SCOPED_TRACE(pc.what);
		config c = dirty_config();
		EXPECT_EQ(config_parse(pc.text.c_str(), &c), pc.rc);
		EXPECT_EQ(view_of(c), pc.want);
		EXPECT_GE(c.cookie_count, 0);
		EXPECT_LE(c.cookie_count, CONFIG_COOKIE_MAX);
	}
}

TEST(ConfigParse, ReadsEveryKeyOfAWellFormedFile)
{
	view full;
	full.token = "xoxc-123";
	full.backend_url = "http://10.0.0.2:8080";
	full.data_dir = "/mnt/us/tw";
	full.watch_limit = 5;
	full.full_refresh_every = 12;
	full.cookies = {{"d", "abc%2Fdef"}, {"d-s", "1700000000"}};
	// The CRLF variant is built by expanding every LF of the LF text, so all three variants must
	// yield the same record.
	const std::string lf =
	    "# tidewick config v1\ntoken=xoxc-123\nbackend_url=http://10.0.0.2:8080\n"
	    "data_dir=/mnt/us/tw\nwatch_limit=5\nfull_refresh_every=12\n"
	    "cookie.d=abc%2Fdef\ncookie.d-s=1700000000\n";
	std::string crlf;
	for (char ch : lf)
		crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
	std::string no_final_lf = lf.substr(0, lf.size() - 1);
	run_parse_cases({
	    {"LF endings", lf, 0, full},
	    {"CRLF endings", crlf, 0, full},
	    {"no LF after the last line", no_final_lf, 0, full},
	    {"several CRs before the LF", "token=xoxc-123\r\r\r\n", 0, with_token("xoxc-123")},
	});
}

TEST(ConfigParse, SkipsBlankAndCommentLinesOnly)
{
	// Only a '#' in the first column starts a comment. A line made only of CRs counts as blank. A
	// CR that is not followed by LF stays in the value, except trailing CRs at the very end of the
	// text.
	run_parse_cases({
	    {"empty text", "", 0, view{}},
	    {"only comments and blank lines", "# a\n\n#b=c\n\r\n\n", 0, view{}},
	    {"a line of CR bytes only", "token=t\n\r\r\r\nwatch_limit=3\n", 0,
	     [] {
		     view v = with_watch(3);
		     v.token = "t";
		     return v;
	     }()},
	    {"a comment holding a key and value", "#token=abc\n", 0, view{}},
	    {"a comment after a token", "token=abc\n# token=zzz\n", 0, with_token("abc")},
	    {"a blank before the hash is no comment", " #token=abc\n", 0, view{}},
	    {"a blank-led line without equals fails", "token=abc\n  comment\n", -1,
	     with_token("abc")},
	    {"a line without equals fails", "token=abc\nwatch_limit\nwatch_limit=4\n", -1,
	     with_token("abc")},
	    {"a lone CR ends no line", "token=a\rwatch_limit=3\r", 0,
	     with_token("a\rwatch_limit=3")},
	});
}

TEST(ConfigParse, TakesKeysExactlyAndValuesUntrimmed)
{
	// Keys match exactly and case-sensitively. The value is everything after the first '=', with
	// blanks kept. "token = abc" has the key "token " and is therefore ignored as unknown. Each
	// cookie line adds an entry, even when its name repeats or is empty.
	run_parse_cases({
	    {"blanks around the equals sign", "token = abc\n", 0, view{}},
	    {"blank after the equals sign", "token= abc \n", 0, with_token(" abc ")},
	    {"key in capitals", "TOKEN=abc\nToken=def\n", 0, view{}},
	    {"empty value", "token=\n", 0, view{}},
	    {"value with equals signs", "token=a=b=\n", 0, with_token("a=b=")},
	    {"unknown key", "colour=blue\n=x\n", 0, view{}},
	    {"later scalar wins", "token=one\ntoken=two\n", 0, with_token("two")},
	    {"later empty scalar wins", "token=one\ntoken=\n", 0, view{}},
	    {"cookie without the dot is unknown", "cookie=x\ncookies.d=y\n", 0, view{}},
	    {"cookie with an empty name", "cookie.=v\n", 0, with_cookies({{"", "v"}})},
	    {"cookie value with equals", "cookie.d=a=b\n", 0, with_cookies({{"d", "a=b"}})},
	    {"same cookie twice gives two entries", "cookie.d=1\ncookie.d=2\n", 0,
	     with_cookies({{"d", "1"}, {"d", "2"}})},
	    {"cookie name keeps its dots", "cookie.a.b=1\n", 0, with_cookies({{"a.b", "1"}})},
	});
}

// Each limit is one byte below the field's size: token 1023, backend_url and data_dir 255, cookie
// name 31, cookie value 2047. One byte more fails the line, leaves that field empty and keeps
// earlier settings (before_fail). Trailing CRs are stripped before the length is counted.
TEST(ConfigParse, RefusesValuesOverTheirLimitAtTheFirstByteTooMany)
{
	view url255;
	url255.backend_url = rep(255);
	view dir255;
	dir255.data_dir = rep(255);
	view before_fail = with_token("keep");
	run_parse_cases({
	    {"token of 1023 bytes", "token=" + rep(1023), 0, with_token(rep(1023))},
	    {"token of 1024 bytes", "token=" + rep(1024), -1, view{}},
	    {"backend_url of 255 bytes", "backend_url=" + rep(255), 0, url255},
	    {"backend_url of 256 bytes", "token=keep\nbackend_url=" + rep(256), -1, before_fail},
	    {"data_dir of 255 bytes", "data_dir=" + rep(255) + "\r\n", 0, dir255},
	    {"data_dir of 256 bytes", "token=keep\ndata_dir=" + rep(256) + "\n", -1, before_fail},
	    {"cookie name of 31 bytes", "cookie." + rep(31, 'n') + "=v", 0,
	     with_cookies({{rep(31, 'n'), "v"}})},
	    {"cookie name of 32 bytes", "token=keep\ncookie." + rep(32, 'n') + "=v", -1,
	     before_fail},
	    {"cookie value of 2047 bytes", "cookie.d=" + rep(2047), 0,
	     with_cookies({{"d", rep(2047)}})},
	    {"cookie value of 2048 bytes", "token=keep\ncookie.d=" + rep(2048), -1, before_fail},
	    {"trailing CRs do not count", "token=" + rep(1023) + "\r\r\n", 0,
	     with_token(rep(1023))},
	});
}

// The ninth cookie stops the parse with -1. The first eight cookies and the earlier settings stay,
// and the data_dir line after the ninth cookie is never applied.
TEST(ConfigParse, NinthCookieFailsButKeepsTheFirstEight)
{
	view want = eight_cookies();
	want.token = "t";
	want.watch_limit = 4;
	run_parse_cases({
	    {"eight cookies", "token=t\nwatch_limit=4\n" + eight_cookie_lines(), 0, want},
	    {"nine cookies",
	     "token=t\nwatch_limit=4\n" + eight_cookie_lines() +
	         "cookie.ninth=9\ndata_dir=/never\n",
	     -1, want},
	});
}

// Integers are read in base 10 after leading whitespace, with at most one sign, stopping at the
// first non-digit. Out-of-range values saturate: "2147483648" gives INT32_MAX and "-2147483649"
// gives INT32_MIN. No digits gives 0, and "0x10" gives 0 because reading stops at the 'x'.
TEST(ConfigParse, ReadsIntegersInBase10WithSaturation)
{
	struct {
		const char *value;
		int32_t want;
	} cases[] = {
	    {"", 0},
	    {"abc", 0},
	    {" 7x", 7},
	    {"\t\v\f\r 42", 42},
	    {"007", 7},
	    {"1 2", 1},
	    {"+5", 5},
	    {"-12", -12},
	    {"-0", 0},
	    {"--5", 0},
	    {"+-5", 0},
	    {"- 5", 0},
	    {"-", 0},
	    {"0x10", 0},
	    {"2147483647", INT32_MAX},
	    {"2147483648", INT32_MAX},
	    {"99999999999999999999999999", INT32_MAX},
	    {"-2147483647", -INT32_MAX},
	    {"-2147483648", INT32_MIN},
	    {"-2147483649", INT32_MIN},
	    {"-99999999999999999999999999", INT32_MIN},
	};
	for (auto &tc : cases) {
		SCOPED_TRACE(tc.value);
		config c = dirty_config();
		// Both integer keys get the same value, so one expectation checks both fields.
		std::string text = std::string("watch_limit=") + tc.value +
		                   "\nfull_refresh_every=" + tc.value + "\n";
		ASSERT_EQ(config_parse(text.c_str(), &c), 0);
		EXPECT_EQ(c.watch_limit, tc.want);
		EXPECT_EQ(c.full_refresh_every, tc.want);
	}
}

TEST(ConfigParse, ReplacedValuesLeaveNoTraceInTheRecord)
{
	config once, twice;
	ASSERT_EQ(config_parse("token=ab\ndata_dir=/d\n", &once), 0);
	ASSERT_EQ(config_parse("token=a-much-longer-token\ntoken=ab\n"
	                       "data_dir=/a/longer/dir\ndata_dir=/d\n",
	                       &twice),
	          0);
	// A whole-record memcmp holds only if a shorter value written over a longer one zeroes the
	// rest of the field. Otherwise the tail of "a-much-longer-token" would remain after "ab" and
	// its terminator.
	EXPECT_EQ(memcmp(&once, &twice, sizeof once), 0);
}

TEST(ConfigParse, LeavesTheCallersTextAlone)
{
	// One buffer exercises every kind of line: CRLF, a cookie value holding '=', a blank line, a
	// comment, a blank after '=' and a final line without '='. Parse must leave every byte of the
	// buffer as it was.
	const std::string original = "token=abc\r\ncookie.d=x=y\r\n\r\n#c\nwatch_limit= 3\nbad\n";
	std::vector<char> buf(original.begin(), original.end());
	buf.push_back('\0');
	config c;
	EXPECT_EQ(config_parse(buf.data(), &c), -1);
	EXPECT_EQ(std::string(buf.data(), buf.size() - 1), original);
	// The blank after "watch_limit=" is skipped by the integer reading, and settings parsed before
	// the failing "bad" line survive.
	EXPECT_EQ(c.watch_limit, 3);
	EXPECT_STREQ(c.cookies[0].value, "x=y");
}

TEST(ConfigParse, RefusesAbsentArgumentsWithoutTouchingTheRecord)
{
	// A null text is refused before the record is cleared, so the memcmp against the copy finds no
	// byte changed. A null record only returns -1.
	config c = dirty_config();
	config before = c;
	EXPECT_EQ(config_parse(nullptr, &c), -1);
	EXPECT_EQ(memcmp(&c, &before, sizeof c), 0);
	EXPECT_EQ(config_parse("token=x", nullptr), -1);
}

/* ---- files ---- */

class ConfigFile : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// Each test gets its own mkdtemp directory. TearDown removes it through the error_code
		// overload, so a removal problem does not throw during cleanup.
		char tmpl[] = "/tmp/tw-config-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		path = dir + "/tidewick.cfg";
	}
	void TearDown() override
	{
		std::error_code ec;
		fs::remove_all(dir, ec);
	}

	static std::string slurp(const std::string &p)
	{
		std::ifstream in(p, std::ios::binary);
		std::ostringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
	static void spit(const std::string &p, const std::string &data, mode_t mode = 0644)
	{
		// fchmod sets the mode exactly. open's mode is reduced by the umask and is ignored when
		// the file already exists.
		int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
		ASSERT_GE(fd, 0) << p;
		ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
		ASSERT_EQ(fchmod(fd, mode), 0);
		close(fd);
	}
	static mode_t mode_of(const std::string &p)
	{
		struct stat st;
		if (stat(p.c_str(), &st) != 0)
			return (mode_t)-1;
		return st.st_mode & 07777;
	}
	static bool exists(const std::string &p)
	{
		struct stat st;
		// lstat, so a directory or symlink at the name also counts as present.
		return lstat(p.c_str(), &st) == 0;
	}
	/* Entries of the directory other than the ones named. */
	std::vector<std::string> listing() const
	{
		std::vector<std::string> names;
		for (auto &e : fs::directory_iterator(dir))
			names.push_back(e.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	static config known_record()
	{
		config c;
		// Zeroing first makes the bytes after each terminator zero, which the memcmp round trip in
		// SavedRecordsLoadBackExactly depends on.
		memset(&c, 0, sizeof c);
		text_copy_field(c.token, "xoxc-1-abc");
		text_copy_field(c.backend_url, "http://192.168.1.5:8080");
		text_copy_field(c.data_dir, "/mnt/us/tidewick");
		// The record covers a negative integer, INT32_MAX, a value ending in '=', and a second
		// cookie whose name and value are both empty.
		c.watch_limit = -3;
		c.full_refresh_every = 2147483647;
		c.refresh_every = 2147483647;
		text_copy_field(c.cookies[0].name, "d");
		text_copy_field(c.cookies[0].value, "xoxd-a%2Bb=");
		text_copy_field(c.cookies[1].name, "");
		text_copy_field(c.cookies[1].value, "");
		c.cookie_count = 2;
		return c;
	}

	std::string dir;
	std::string path;
};

TEST_F(ConfigFile, SaveWritesTheExactBytesOfTheFormat)
{
	config c = known_record();
	ASSERT_EQ(config_save(path.c_str(), &c), 0);
	// The save writes a header, the scalars in a fixed order, then one "cookie.NAME=VALUE" line
	// per cookie, each ending in LF. The file gets 0600 whatever the umask, and no temporary is
	// left.
	EXPECT_EQ(slurp(path), "# tidewick config v1\n"
	                       "token=xoxc-1-abc\n"
	                       "backend_url=http://192.168.1.5:8080\n"
	                       "data_dir=/mnt/us/tidewick\n"
	                       "watch_limit=-3\n"
	                       "full_refresh_every=2147483647\n"
	                       "refresh_every=2147483647\n"
	                       "cookie.d=xoxd-a%2Bb=\n"
	                       "cookie.=\n");
	EXPECT_EQ(mode_of(path), 0600u);
	EXPECT_EQ(listing(), std::vector<std::string>{"tidewick.cfg"});
}

TEST_F(ConfigFile, SaveWritesEmptyFieldsAsEmptyValues)
{
	config c;
	memset(&c, 0, sizeof c);
	c.watch_limit = INT32_MIN;
	ASSERT_EQ(config_save(path.c_str(), &c), 0);
	// Empty text fields are still written as "key=" lines. refresh_every is 0 after the memset,
	// and 0 is not absent, so it is written too.
	EXPECT_EQ(slurp(path), "# tidewick config v1\ntoken=\nbackend_url=\ndata_dir=\n"
	                       "watch_limit=-2147483648\nfull_refresh_every=0\n"
	                       "refresh_every=0\n");
}

TEST_F(ConfigFile, SavedRecordsLoadBackExactly)
{
	config full;
	// Every text field and all eight cookies are filled to their byte limits. The '=' and CR
	// inside each value must come back unchanged, byte for byte, including the zero bytes after
	// the terminators.
	memset(&full, 0, sizeof full);
	memset(full.token, 't', 1023);
	memset(full.backend_url, 'u', 255);
	memset(full.data_dir, 'p', 255);
	full.watch_limit = INT32_MIN;
	full.full_refresh_every = -1;
	for (int i = 0; i < CONFIG_COOKIE_MAX; i++) {
		memset(full.cookies[i].name, 'a' + i, 31);
		memset(full.cookies[i].value, '0' + i, 2047);
		full.cookies[i].value[5] = '=';
		full.cookies[i].value[6] = '\r'; /* a CR inside a value survives */
	}
	full.cookie_count = CONFIG_COOKIE_MAX;
	config empty;
	memset(&empty, 0, sizeof empty);
	const config records[] = {known_record(), full, empty};
	for (const config &c : records) {
		// The first 10 bytes of the token tell the three records apart in a failure message.
		SCOPED_TRACE(view_of(c).token.substr(0, 10));
		ASSERT_EQ(config_save(path.c_str(), &c), 0);
		config back = dirty_config();
		ASSERT_EQ(config_load(path.c_str(), &back), 0);
		EXPECT_EQ(memcmp(&back, &c, sizeof c), 0) << view_of(back);
		EXPECT_EQ(mode_of(path), 0600u);
	}
}

TEST_F(ConfigFile, SaveTightensAStaleTemporaryAndAnOldFile)
{
	// The old file and a longer stale temporary are both world-readable. The save must still leave
	// a 0600 file and no temporary, and none of the stale tail may reach the loaded record.
	spit(path, "token=old\n", 0644);
	spit(path + ".tmp",
	     "stale secret text that is longer than the new file will be......"
	     "...................................................................",
	     0644);
	config c = known_record();
	ASSERT_EQ(config_save(path.c_str(), &c), 0);
	EXPECT_EQ(mode_of(path), 0600u);
	EXPECT_FALSE(exists(path + ".tmp"));
	config back;
	ASSERT_EQ(config_load(path.c_str(), &back), 0);
	EXPECT_EQ(view_of(back), view_of(c));
}

TEST_F(ConfigFile, FailedSavesLeaveTheOldFileAndNoTemporary)
{
	const std::string old_text = "token=old\n";
	config c = known_record();

	/* The directory part names a regular file: open fails, even for root. */
	spit(dir + "/plain", "x");
	// Opening the temporary fails with ENOTDIR, and permission bits cannot override that, even for
	// root.
	EXPECT_EQ(config_save((dir + "/plain/tidewick.cfg").c_str(), &c), -1);
	/* The directory does not exist. */
	EXPECT_EQ(config_save((dir + "/missing/tidewick.cfg").c_str(), &c), -1);
	// Neither failed save created anything, so only the unchanged plain file remains.
	EXPECT_EQ(listing(), std::vector<std::string>{"plain"});
	EXPECT_EQ(slurp(dir + "/plain"), "x");

	/* The temporary name is taken by a directory: nothing is created and
	 * the directory, not ours, stays. */
	spit(path, old_text);
	// The save must not remove a directory it did not create. This test removes it afterwards so
	// the next case starts clean.
	ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
	EXPECT_EQ(config_save(path.c_str(), &c), -1);
	EXPECT_EQ(slurp(path), old_text);
	EXPECT_TRUE(fs::is_directory(path + ".tmp"));
	ASSERT_EQ(rmdir((path + ".tmp").c_str()), 0);

	/* The target is a non-empty directory: the rename fails after the
	 * temporary was written, and the temporary must go. */
	const std::string target = dir + "/target";
	ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
	spit(target + "/inside", "kept");
	EXPECT_EQ(config_save(target.c_str(), &c), -1);
	EXPECT_FALSE(exists(target + ".tmp"));
	EXPECT_EQ(slurp(target + "/inside"), "kept");

	EXPECT_EQ(listing(), (std::vector<std::string>{"plain", "target", "tidewick.cfg"}));
}

TEST_F(ConfigFile, SaveThatCannotWriteEverythingRemovesTheTemporary)
{
	const std::string old_text = "token=old\n";
	spit(path, old_text);
	config c = known_record();
	/* A file size limit makes the write fail part-way, whoever runs the
	 * test. */
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	struct rlimit small = saved;
	// Sixteen bytes is less than the 21-byte header line alone, so the first write comes up short.
	// Ignoring SIGXFSZ makes the write return an error instead of killing the process; both the
	// limit and the handler are restored before any assertion.
	small.rlim_cur = 16;
	sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	int rc = config_save(path.c_str(), &c);
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
	signal(SIGXFSZ, old_handler);

	EXPECT_EQ(rc, -1);
	EXPECT_EQ(slurp(path), old_text);
	EXPECT_EQ(listing(), std::vector<std::string>{"tidewick.cfg"});
}

TEST_F(ConfigFile, SaveRefusesBadArgumentsBeforeCreatingAnything)
{
	config c = known_record();
	EXPECT_EQ(config_save(nullptr, &c), -1);
	EXPECT_EQ(config_save(path.c_str(), nullptr), -1);
	EXPECT_EQ(config_save("", &c), -1);
	// Counts outside 0 to 8 are refused before any file is created.
	for (int32_t count : {-1, 9, INT32_MAX}) {
		SCOPED_TRACE(count);
		c.cookie_count = count;
		EXPECT_EQ(config_save(path.c_str(), &c), -1);
	}
	/* A field without its terminator cannot be written faithfully. */
	c = known_record();
	// Filling the whole field leaves it without a terminator.
	memset(c.data_dir, 'x', sizeof c.data_dir);
	EXPECT_EQ(config_save(path.c_str(), &c), -1);
	c = known_record();
	memset(c.cookies[1].value, 'x', sizeof c.cookies[1].value);
	EXPECT_EQ(config_save(path.c_str(), &c), -1);
	EXPECT_TRUE(listing().empty());
}

TEST_F(ConfigFile, SaveAcceptsAPathOf4091BytesAndRefuses4092)
{
	/* Nested directories of 100-byte names bring the path near the limit;
	 * the last component (100 to 200 bytes) makes it exact. */
	std::string deep = dir;
	// Adds 100-byte directories while there is room for one more plus a 100-byte last name. With
	// the 21-byte /tmp directory, it stops at 39 levels and 3960 bytes, so the last component is
	// 4091-3960-1 = 130 bytes.
	while (deep.size() + 1 + 100 + 1 + 100 < 4091) {
		deep += "/" + rep(100, 'd');
		ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep.size();
	}
	std::string p4091 = deep + "/" + rep(4091 - deep.size() - 1, 'f');
	std::string p4092 = deep + "/" + rep(4092 - deep.size() - 1, 'g');
	ASSERT_EQ(p4091.size(), 4091u);
	ASSERT_EQ(p4092.size(), 4092u);
	config c = known_record();
	// 4091 bytes plus the four of ".tmp" and a terminator make 4096.
	EXPECT_EQ(config_save(p4091.c_str(), &c), 0);
	config back;
	EXPECT_EQ(config_load(p4091.c_str(), &back), 0);
	EXPECT_EQ(view_of(back), view_of(c));
	EXPECT_EQ(config_save(p4092.c_str(), &c), -1);
	std::vector<std::string> names;
	for (auto &e : fs::directory_iterator(deep))
		names.push_back(e.path().filename().string());
	// Only the 4091-byte file exists, so the refused save left neither a file nor a temporary.
	EXPECT_EQ(names, std::vector<std::string>{rep(4091 - deep.size() - 1, 'f')});
}

TEST_F(ConfigFile, LoadOfAMissingFileLeavesAnEmptyRecord)
{
	// A failed load still clears the record, so the caller gets empty settings rather than
	// garbage. A null path leaves the record untouched.
	config c = dirty_config();
	EXPECT_EQ(config_load((dir + "/nothing.cfg").c_str(), &c), -1);
	EXPECT_EQ(view_of(c), view{});
	EXPECT_EQ(c.cookie_count, 0);

	c = dirty_config();
	EXPECT_EQ(config_load(dir.c_str(), &c), -1) << "a directory is no file";
	EXPECT_EQ(view_of(c), view{});

	c = dirty_config();
	config before = c;
	EXPECT_EQ(config_load(nullptr, &c), -1);
	EXPECT_EQ(memcmp(&c, &before, sizeof c), 0);
	EXPECT_EQ(config_load(path.c_str(), nullptr), -1);
}

TEST_F(ConfigFile, LoadStopsAtTheFirstNulByte)
{
	// Load reads only up to the first NUL, so the line after it, which has no '=', is never
	// parsed. In the second file the bad line comes before the NUL and fails the load.
	spit(path, bytes("token=abc\0\nthis line has no equals\n"));
	config c = dirty_config();
	EXPECT_EQ(config_load(path.c_str(), &c), 0);
	EXPECT_EQ(view_of(c), with_token("abc"));

	spit(path, bytes("token=abc\nbroken\0token=x\n"));
	// c still holds the first load's result; the expected "abc" must come from this file, since
	// load clears the record first.
	EXPECT_EQ(config_load(path.c_str(), &c), -1);
	EXPECT_EQ(view_of(c), with_token("abc"));

	spit(path, "");
	c = dirty_config();
	EXPECT_EQ(config_load(path.c_str(), &c), 0);
	EXPECT_EQ(view_of(c), view{});
}

/* ---- the settings table ---- */

/* The keys of the README's configuration table, in its order. */
std::vector<std::string> readme_keys()
{
	// Lines are taken as table rows only between the "## Configuration" heading and the next "## "
	// heading. A row must start with "| `", and the key is the text up to the next backtick.
	std::ifstream in(std::string(TW_SOURCE_DIR) + "/README.md");
	std::vector<std::string> keys;
	std::string line;
	bool in_section = false;
	while (std::getline(in, line)) {
		if (line.rfind("## ", 0) == 0)
			in_section = line == "## Configuration";
		if (in_section && line.rfind("| `", 0) == 0)
			keys.push_back(line.substr(3, line.find('`', 3) - 3));
	}
	return keys;
}

/* How the README names a row: its key, or "cookie.NAME" for the cookies. */
std::string documented_as(const config_setting &row)
{
	// A cookie row's key is the "cookie." prefix, as the parse test below shows by appending a
	// name to it. Adding "NAME" gives the README's "cookie.NAME".
	return row.kind == SETTING_COOKIES ? std::string(row.key) + "NAME" : row.key;
}

TEST(ConfigSettings, TheReadmeListsEverySettingAndNoOther)
{
	size_t n = 0;
	const config_setting *rows = config_settings(&n);
	ASSERT_NE(rows, nullptr);
	ASSERT_GT(n, 0u);
	std::vector<std::string> documented = readme_keys();
	ASSERT_FALSE(documented.empty()) << "no configuration table in README.md";
	std::vector<std::string> table;
	for (size_t i = 0; i < n; i++)
		table.push_back(documented_as(rows[i]));
	// The sets are compared in both directions, so an undocumented setting and a stale README row
	// each fail with their own message.
	for (const std::string &key : table)
		EXPECT_NE(std::find(documented.begin(), documented.end(), key), documented.end())
			<< key << " is missing from the README's configuration table";
	for (const std::string &key : documented)
		EXPECT_NE(std::find(table.begin(), table.end(), key), table.end())
			<< key << " is in the README but is no setting";
}

TEST(ConfigSettings, EveryRowIsParsedIntoItsFieldAndSavedInTableOrder)
{
	size_t n = 0;
	const config_setting *rows = config_settings(&n);
	std::string text;
	// Each row gets a value tied to its index, 100+i or "t<i>", so a row parsed into another row's
	// field is caught. The lines also follow table order, which the save output is compared
	// against later.
	for (size_t i = 0; i < n; i++) {
		if (rows[i].kind == SETTING_COOKIES)
			text += std::string(rows[i].key) + "d=v" + std::to_string(i) + "\n";
		else if (rows[i].kind == SETTING_INT || rows[i].kind == SETTING_INT_OR_ABSENT)
			text += std::string(rows[i].key) + "=" + std::to_string(100 + i) + "\n";
		else
			text += std::string(rows[i].key) + "=t" + std::to_string(i) + "\n";
	}
	config c = {};
	ASSERT_EQ(config_parse(text.c_str(), &c), 0);
	for (size_t i = 0; i < n; i++) {
		SCOPED_TRACE(rows[i].key);
		// offset locates the row's field inside the record. memcpy reads the integer without
		// assuming the address is aligned.
		const char *field = (const char *)&c + rows[i].offset;
		if (rows[i].kind == SETTING_INT || rows[i].kind == SETTING_INT_OR_ABSENT) {
			int32_t v;
			memcpy(&v, field, sizeof v);
			EXPECT_EQ(v, (int32_t)(100 + i));
		} else if (rows[i].kind == SETTING_TEXT) {
			EXPECT_EQ(std::string(field), "t" + std::to_string(i));
		} else {
			// Only one cookie line was written, so a second cookies row would make this count
			// wrong.
			ASSERT_EQ(c.cookie_count, 1);
			EXPECT_STREQ(c.cookies[0].value, ("v" + std::to_string(i)).c_str());
		}
	}
	char tmpl[] = "/tmp/tw-settings-XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	const std::string file = std::string(tmpl) + "/tidewick.cfg";
	ASSERT_EQ(config_save(file.c_str(), &c), 0);
	std::ifstream in(file);
	std::stringstream ss;
	ss << in.rdbuf();
	// Byte-for-byte equality means the save writes every row in table order with the same
	// formatting as the text built above.
	EXPECT_EQ(ss.str(), "# tidewick config v1\n" + text);
	unlink(file.c_str());
	rmdir(tmpl);
}

/* refresh_every's 0 means "never", so absent is told apart from it: a
 * record starts absent, 0 and other values are kept and saved, a negative
 * value reads as absent and an absent one is not written. */
TEST(ConfigSettings, RefreshEveryTellsAbsentFromZero)
{
	const struct {
		const char *text;
		int32_t want;
		const char *saved_line; /* "" when the save leaves it out */
	} rows[] = {
	    {"token=t\n", CONFIG_ABSENT, ""},
	    {"token=t\nrefresh_every=0\n", 0, "refresh_every=0\n"},
	    {"token=t\nrefresh_every=60\n", 60, "refresh_every=60\n"},
	    {"token=t\nrefresh_every=3600\n", 3600, "refresh_every=3600\n"},
	    {"token=t\nrefresh_every=-5\n", CONFIG_ABSENT, ""},
	    {"token=t\nrefresh_every=\n", 0, "refresh_every=0\n"},
	};
	char tmpl[] = "/tmp/tw-refresh-XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	const std::string file = std::string(tmpl) + "/tidewick.cfg";
	for (const auto &row : rows) {
		SCOPED_TRACE(row.text);
		config c;
		// With every byte set to 0x55, an absent refresh_every proves that parse itself resets the
		// field.
		memset(&c, 0x55, sizeof c);
		ASSERT_EQ(config_parse(row.text, &c), 0);
		EXPECT_EQ(c.refresh_every, row.want);
		ASSERT_EQ(config_save(file.c_str(), &c), 0);
		std::ifstream in(file);
		std::stringstream ss;
		ss << in.rdbuf();
		const std::string saved = ss.str();
		if (row.saved_line[0])
			EXPECT_NE(saved.find(row.saved_line), std::string::npos) << saved;
		else
			EXPECT_EQ(saved.find("\nrefresh_every"), std::string::npos) << saved;
		config back;
		ASSERT_EQ(config_load(file.c_str(), &back), 0);
		// Any negative want maps to CONFIG_ABSENT, so this expects a reload to return exactly what
		// the parse produced.
		EXPECT_EQ(back.refresh_every, row.want < 0 ? CONFIG_ABSENT : row.want);
	}
	config none;
	// none is not initialised before the call; the failed load must still set refresh_every to
	// absent.
	EXPECT_EQ(config_load((std::string(tmpl) + "/missing.cfg").c_str(), &none), -1);
	EXPECT_EQ(none.refresh_every, CONFIG_ABSENT) << "an unreadable file leaves every setting absent";
	config cleared;
	memset(&cleared, 0x55, sizeof cleared);
	// Clearing is not a plain zero fill: integers become 0 and text becomes empty, but
	// refresh_every becomes CONFIG_ABSENT.
	config_clear(&cleared);
	EXPECT_EQ(cleared.refresh_every, CONFIG_ABSENT);
	EXPECT_EQ(cleared.watch_limit, 0);
	EXPECT_EQ(cleared.token[0], '\0');
	unlink(file.c_str());
	rmdir(tmpl);
}

} // namespace
