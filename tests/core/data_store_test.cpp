/* The data directory's store on real files in a temporary directory: the
 * line reader's one rule for damaged lines (over-long, or holding a NUL)
 * at every buffer size, checked against a plain reading of the rule; and
 * the row tables: the bytes a save writes, what a load takes or skips,
 * saves refused before anything is replaced, and load, change, save
 * keeping every other setting. */
#include "core/data_store.h"

#include <gtest/gtest.h>

#include "support/files.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Each test gets a new directory from mkdtemp, and TearDown removes it with everything inside, so
// no test sees another test's files.
class StoreDir : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/tw-data-store-XXXXXX";
		// mkdtemp replaces the XXXXXX in tmpl in place, so afterwards tmpl holds the real name. If
		// the directory cannot be made, the ASSERT ends the test here.
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override
	{
		fs::remove_all(dir);
	}
	// The default name "f" is the file name in sample_file, so path() is the file that save and
	// load work on.
	std::string path(const char *name = "f") const
	{
		return dir + "/" + name;
	}
	// Binary mode writes CRs and NULs exactly as given. The temporary stream closes at the end of
	// the statement, so the bytes are on disk before the reader opens the file.
	void write(const std::string &text, const char *name = "f") const
	{
		std::ofstream(path(name), std::ios::binary) << text;
	}
	std::string dir;
};

/* ---- the line reader ---- */

struct collected {
	std::vector<std::string> lines;
	size_t stop_after = SIZE_MAX;
};

// The reader calls this once per line. It checks that line[len] is a terminator, keeps exactly len
// bytes, and returns 1 once stop_after lines are held; the stop test uses that return to ask the
// reader to stop.
int collect(void *user, char *line, size_t len)
{
	auto *c = static_cast<collected *>(user);
	EXPECT_EQ(line[len], '\0') << "every line is terminated";
	c->lines.emplace_back(line, len);
	return c->lines.size() >= c->stop_after ? 1 : 0;
}

// The buffer is exactly cap bytes, so the reader works within the buffer size under test. rc is
// written only when the caller passes a pointer.
std::vector<std::string> read_lines(const std::string &file, size_t cap, size_t line_max,
                                    int *rc = nullptr)
{
	std::vector<char> buf(cap);
	collected c;
	int r = data_store_read_lines(file.c_str(), buf.data(), cap, line_max, collect, &c);
	if (rc)
		*rc = r;
	return c.lines;
}

/* The rule, read plainly off the whole text. */
std::vector<std::string> by_the_rule(const std::string &text, size_t line_max)
{
	std::vector<std::string> out;
	size_t at = 0;
	// The text is split at each LF, and bytes after the last LF form a final line. A trailing LF
	// adds no empty line, because the loop ends once at reaches the end: "x\n" gives just "x".
	while (at < text.size()) {
		size_t lf = text.find('\n', at);
		size_t end = lf == std::string::npos ? text.size() : lf;
		std::string line = text.substr(at, end - at);
		// The length is checked before CRs are dropped, so "1234567\r\r" (9 bytes) is over
		// line_max 8 and skipped. Only CRs at the end of a line are removed; "b\rc" keeps its CR.
		if (line.size() <= line_max && line.find('\0') == std::string::npos) {
			while (!line.empty() && line.back() == '\r')
				line.pop_back();
			out.push_back(line);
		}
		if (lf == std::string::npos)
			break;
		at = lf + 1;
	}
	return out;
}

// Each row is checked against the plain reading first, so a wrong expectation fails there and not
// as a reader fault. Cap 9 is line_max+1, the smallest buffer the reader accepts.
TEST_F(StoreDir, DamagedLinesAreSkippedWholeAndTheRestIsReadAsWritten)
{
	const std::string nul("a\0b", 3);
	const struct {
		const char *what;
		std::string text;
		std::vector<std::string> want; /* with line_max 8 */
	} rows[] = {
	    {"empty file", "", {}},
	    {"lines, the last without LF", "a=1\nb=2", {"a=1", "b=2"}},
	    {"empty lines are lines", "\n\nx\n", {"", "", "x"}},
	    {"CR LF ends, CRs inside kept", "a\r\nb\rc\r\r\n", {"a", "b\rc"}},
	    {"exactly line_max bytes", "12345678\nx\n", {"12345678", "x"}},
	    {"one byte more: skipped with its tail", "123456789\nx\n", {"x"}},
	    {"a long line's tail never reads as a line", std::string(30, 'y') + "k=v\nx", {"x"}},
	    {"CRs count before they are dropped", "1234567\r\r\nx\n", {"x"}},
	    {"a NUL skips the line", "a\n" + nul + "\nb\n", {"a", "b"}},
	    {"a NUL at a line's end", std::string("k=v\0\nb", 6), {"b"}},
	    {"a damaged last line without LF", "a\n" + std::string(20, 'z'), {"a"}},
	    {"a NUL in the last line", "a\n" + nul, {"a"}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		write(r.text);
		ASSERT_EQ(by_the_rule(r.text, 8), r.want) << "the plain reading agrees";
		/* The tightest buffer, a roomy one, and one between. */
		for (size_t cap : {9, 13, 4096}) {
			SCOPED_TRACE(cap);
			// Starting at -2 shows whether the reader set rc at all, since the reader itself
			// returns 0 or -1.
			int rc = -2;
			EXPECT_EQ(read_lines(path(), cap, 8, &rc), r.want);
			EXPECT_EQ(rc, 0);
		}
	}
}

/* Lines of every length around line_max, NULs and CRs anywhere, read
 * through buffers of many sizes: the same lines as the rule gives. */
TEST_F(StoreDir, AnyTextThroughAnyBufferGivesTheLinesTheRuleGives)
{
	// A fixed seed makes every round repeat the same way, and the trace names the round, line_max
	// and cap of any failure.
	std::mt19937 rng(26);
	// LF appears twice, so it is drawn 2 times in 8, which gives many short lines next to long
	// ones.
	const char alphabet[] = {'a', 'b', '=', '\n', '\n', '\r', '\0', '#'};
	for (int round = 0; round < 200; round++) {
		std::string text;
		size_t n = rng() % 400;
		for (size_t i = 0; i < n; i++)
			text += alphabet[rng() % sizeof alphabet];
		size_t line_max = 1 + rng() % 40;
		// cap is always at least line_max+1, the lower bound the reader accepts.
		size_t cap = line_max + 1 + rng() % 50;
		SCOPED_TRACE("round " + std::to_string(round) + ", line_max " +
		             std::to_string(line_max) + ", cap " + std::to_string(cap));
		write(text);
		EXPECT_EQ(read_lines(path(), cap, line_max), by_the_rule(text, line_max));
	}
}

TEST_F(StoreDir, TheReaderStopsWhenAskedAndRefusesWhatItCannotRead)
{
	write("a\nb\nc\n");
	std::vector<char> buf(64);
	collected c;
	c.stop_after = 2;
	// The reader still returns 0 when the callback stops it early; only the first two lines are
	// delivered.
	EXPECT_EQ(data_store_read_lines(path().c_str(), buf.data(), buf.size(), 63, collect, &c),
	          0);
	EXPECT_EQ(c.lines, (std::vector<std::string>{"a", "b"}));

	int rc = 0;
	EXPECT_TRUE(read_lines(path("absent"), 64, 63, &rc).empty());
	EXPECT_EQ(rc, -1);
	EXPECT_TRUE(read_lines(dir, 64, 63, &rc).empty()) << "a directory";
	EXPECT_EQ(rc, -1);
	// A line_max equal to cap is refused with -1 before any line is delivered.
	EXPECT_TRUE(read_lines(path(), 64, 64, &rc).empty()) << "line_max must be below cap";
	EXPECT_EQ(rc, -1);
	// A null path, null buffer or null callback each gives -1.
	EXPECT_EQ(data_store_read_lines(nullptr, buf.data(), 64, 8, collect, &c), -1);
	EXPECT_EQ(data_store_read_lines(path().c_str(), nullptr, 64, 8, collect, &c), -1);
	EXPECT_EQ(data_store_read_lines(path().c_str(), buf.data(), 64, 8, nullptr, &c), -1);
}

/* ---- row tables ---- */

/* A record with every kind of row: two settings, a name, a list. */
struct sample {
	int32_t size;  /* 1..999 */
	int32_t every; /* -5..60 but 0 */
	char name[8];
	int32_t count;
	char items[4][8];
};

// Returns 0 to refuse a value and 1 to take it. It refuses empty values, values of 8 or more bytes
// (which leave no room for a terminator), and any item after the fourth. Copying len+1 bytes
// carries along the terminator at value[len].
int take_item(void *record, const char *value, size_t len)
{
	auto *s = static_cast<sample *>(record);
	if (len == 0 || len >= sizeof s->items[0] || s->count >= 4)
		return 0;
	memcpy(s->items[s->count++], value, len + 1);
	return 1;
}

// Returning -1 once i reaches count ends the list. Returning 0 leaves that index out of the file,
// as with "skip". Otherwise the value is written to out and its length returned.
int give_item(const void *record, int32_t i, char *out, size_t cap)
{
	auto *s = static_cast<const sample *>(record);
	if (i >= s->count)
		return -1;
	if (strcmp(s->items[i], "skip") == 0)
		return 0;
	snprintf(out, cap, "%s", s->items[i]);
	return (int)strlen(out);
}

// Rows are written in table order, which gives the size, every, name, item order of the saved
// file.
const struct data_store_row sample_rows[] = {
    DATA_STORE_INT_ROW("size", struct sample, size, 1, 999),
    DATA_STORE_INT_ROW("every", struct sample, every, -5, 60),
    DATA_STORE_TEXT_ROW("name", struct sample, name),
    DATA_STORE_LINES_ROW("item", take_item, give_item),
};
const struct data_store_file sample_file = {"f", "# sample v1", sample_rows, 4, 63};

// The memset zeroes every field: count 0, empty texts, and 0 in both INT fields. The save below
// shows that a 0 INT field writes no line.
sample blank()
{
	sample s;
	memset(&s, 0, sizeof s);
	return s;
}

TEST_F(StoreDir, ASaveWritesTheHeaderThenEachRowInTableOrder)
{
	sample s = blank();
	s.size = 34;
	s.every = -5;
	snprintf(s.name, sizeof s.name, "ab=c d");
	s.count = 3;
	snprintf(s.items[0], sizeof s.items[0], "x1");
	snprintf(s.items[1], sizeof s.items[1], "skip");
	snprintf(s.items[2], sizeof s.items[2], "y=2");
	ASSERT_EQ(data_store_save(dir.c_str(), &sample_file, &s), 0);
	// The "skip" item is left out. The text and list values are written as stored, '=' and space
	// included; "item=y=2" loads back as "y=2", so the key ends at the first '='.
	EXPECT_EQ(support_read_file(path()),
	          "# sample v1\nsize=34\nevery=-5\nname=ab=c d\nitem=x1\nitem=y=2\n");
	// Only the owner may read and write the saved file.
	EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all,
	          fs::perms::owner_read | fs::perms::owner_write);
	// No f.tmp is left behind after a successful save.
	EXPECT_FALSE(fs::exists(path("f.tmp")));

	sample back = blank();
	// load counts every line it takes, header included: the header, size, every, name and two
	// items make 6.
	EXPECT_EQ(data_store_load(dir.c_str(), &sample_file, &back), 6) << "header and five lines";
	EXPECT_EQ(back.size, 34);
	EXPECT_EQ(back.every, -5);
	EXPECT_STREQ(back.name, "ab=c d");
	// Only two items come back because "skip" was never written.
	ASSERT_EQ(back.count, 2);
	EXPECT_STREQ(back.items[1], "y=2");

	/* Not set: no INT line; an empty text is still a line. */
	sample none = blank();
	ASSERT_EQ(data_store_save(dir.c_str(), &sample_file, &none), 0);
	EXPECT_EQ(support_read_file(path()), "# sample v1\nname=\n");
}

// sound is the number of lines load takes. "size=4O" has a letter O, so the 20 stays. In "within
// the row's range", 0, 1000 and -6 are outside and only every=-5 is taken. The values that
// saturate land outside 1..999 and -5..60. "name=12345678" needs 9 bytes in an 8-byte field, so it
// is skipped. The damaged line is 67 bytes, over 63, so it is skipped whole and "every=3" still
// counts.
TEST_F(StoreDir, ALoadTakesTheSoundLinesAndLeavesTheRestOfTheRecord)
{
	const struct {
		const char *what;
		std::string text;
		int sound;
		int32_t size, every;
		const char *name;
	} rows[] = {
	    {"absent file", "", 0, 7, 7, "dflt"},
	    {"a later line wins", "size=20\nsize=40\n", 2, 40, 7, "dflt"},
	    {"a bad later line does not", "size=20\nsize=4O\n", 1, 20, 7, "dflt"},
	    {"digits only", "size=+3\nsize= 3\nsize=3 \nsize=3px\nsize=\n", 0, 7, 7, "dflt"},
	    {"within the row's range", "size=0\nsize=1000\nevery=-6\nevery=-5\n", 1, 7, -5, "dflt"},
	    {"saturating values are out of range", "size=99999999999999999999\nevery=-2147483649\n",
	     0, 7, 7, "dflt"},
	    {"leading zeros", "size=0034\n", 1, 34, 7, "dflt"},
	    {"keys exact", "Size=20\n size=20\nsize =20\nsizes=20\n", 0, 7, 7, "dflt"},
	    {"comments, junk, other keys", "# x\n\n=\njunk\nzoom=3\n#size=20\n", 0, 7, 7, "dflt"},
	    {"the header counts", "# sample v1\r\n", 1, 7, 7, "dflt"},
	    {"a text that fits", "name=1234567\n", 1, 7, 7, "1234567"},
	    {"a text too long is skipped, not cut", "name=12345678\n", 0, 7, 7, "dflt"},
	    {"an empty text", "name=\n", 1, 7, 7, ""},
	    {"a damaged line", "size=20" + std::string(60, '0') + "\nevery=3\n", 1, 7, 3, "dflt"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		// Each row starts with no file, and rows with empty text leave it absent. An absent file
		// gives 0, not -1, and leaves the record alone.
		fs::remove(path());
		if (!r.text.empty())
			write(r.text);
		sample s = blank();
		// The 7s and "dflt" show which fields a load left untouched.
		s.size = s.every = 7;
		snprintf(s.name, sizeof s.name, "dflt");
		EXPECT_EQ(data_store_load(dir.c_str(), &sample_file, &s), r.sound);
		EXPECT_EQ(s.size, r.size);
		EXPECT_EQ(s.every, r.every);
		EXPECT_STREQ(s.name, r.name);
	}
}

TEST_F(StoreDir, ARefusedSaveLeavesTheOldFileAndNoTemporary)
{
	sample good = blank();
	good.size = 20;
	// good sets only size, so the file before every refused save holds the header and "size=20".
	ASSERT_EQ(data_store_save(dir.c_str(), &sample_file, &good), 0);
	const std::string before = support_read_file(path());

	struct row {
		const char *what;
		sample s;
	};
	std::vector<row> rows;
	rows.push_back({"INT above its range", good});
	rows.back().s.size = 1000;
	rows.push_back({"INT below its range", good});
	rows.back().s.every = -6;
	rows.push_back({"text with LF", good});
	snprintf(rows.back().s.name, sizeof good.name, "a\nb");
	rows.push_back({"text with CR", good});
	snprintf(rows.back().s.name, sizeof good.name, "ab\r");
	rows.push_back({"text without its terminator", good});
	// All 8 bytes are 'n', so the name field has no terminator.
	memset(rows.back().s.name, 'n', sizeof good.name);
	rows.push_back({"a list value with LF", good});
	rows.back().s.count = 1;
	snprintf(rows.back().s.items[0], sizeof good.items[0], "x\ny");
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		// Each refusal returns -1 with the old bytes in place and no temporary left, so every
		// check happens before anything is replaced.
		EXPECT_EQ(data_store_save(dir.c_str(), &sample_file, &r.s), -1);
		EXPECT_EQ(support_read_file(path()), before);
		EXPECT_FALSE(fs::exists(path("f.tmp")));
	}
	EXPECT_EQ(data_store_save(nullptr, &sample_file, &good), -1);
	EXPECT_EQ(data_store_save("", &sample_file, &good), -1);
	EXPECT_EQ(data_store_save(dir.c_str(), nullptr, &good), -1);
	EXPECT_EQ(data_store_save(dir.c_str(), &sample_file, nullptr), -1);
	// The directory alone is DATA_STORE_PATH_CAP-2 bytes, too long to hold both it and the file
	// name "f" within DATA_STORE_PATH_CAP, so save and load both refuse it.
	const std::string long_dir = "/" + std::string(DATA_STORE_PATH_CAP - 3, 'd');
	EXPECT_EQ(data_store_save(long_dir.c_str(), &sample_file, &good), -1);
	EXPECT_EQ(data_store_load(long_dir.c_str(), &sample_file, &good), -1);
	// A line width equal to DATA_STORE_LINE_CAP is refused by load.
	const struct data_store_file too_wide = {"f", nullptr, sample_rows, 4, DATA_STORE_LINE_CAP};
	EXPECT_EQ(data_store_load(dir.c_str(), &too_wide, &good), -1);
	EXPECT_EQ(support_read_file(path()), before);
}

/* Saving one setting: load, change, save; the others stay. */
TEST_F(StoreDir, LoadChangeSaveKeepsEveryOtherSetting)
{
	// The file matches what a save writes, so after one change only the size line differs.
	write("# sample v1\nsize=28\nevery=15\nname=me\nitem=a\n");
	sample s = blank();
	// If the load took nothing, s would stay blank and the save would drop the other settings, so
	// the test stops here.
	ASSERT_GT(data_store_load(dir.c_str(), &sample_file, &s), 0);
	s.size = 40;
	ASSERT_EQ(data_store_save(dir.c_str(), &sample_file, &s), 0);
	EXPECT_EQ(support_read_file(path()), "# sample v1\nsize=40\nevery=15\nname=me\nitem=a\n");
}

/* More text than the saver's buffer holds, and lines that straddle the
 * reader's reads, come back whole. */
struct many {
	int32_t n;
	int32_t got;
	bool in_order;
};

// Rebuilds the value expected at index got and compares it with what arrived, so any line lost,
// split or out of order clears in_order. Every value is accepted, so load's count equals the
// number of lines.
int take_many(void *record, const char *value, size_t len)
{
	auto *m = static_cast<many *>(record);
	char want[64];
	// Index 0 gives "0-" and forty zeros (42 bytes). Index 2999 gives "2999-", thirty-six zeros
	// and "2999" (45 bytes). With "n=" and LF each line is 45 to 48 bytes, under line_max 63, and
	// 3000 lines come to at least 135000 bytes.
	snprintf(want, sizeof want, "%d-%040d", m->got, m->got);
	m->in_order = m->in_order && strlen(want) == len && memcmp(want, value, len) == 0;
	m->got++;
	return 1;
}

int give_many(const void *record, int32_t i, char *out, size_t cap)
{
	auto *m = static_cast<const many *>(record);
	// snprintf returns the length written, which is the count give_item must return.
	return i < m->n ? snprintf(out, cap, "%d-%040d", i, i) : -1;
}

TEST_F(StoreDir, ALongFileGoesOutAndComesBackWhole)
{
	// One list row and no header, so load's count of 3000 counts item lines only.
	const struct data_store_row rows[] = {DATA_STORE_LINES_ROW("n", take_many, give_many)};
	const struct data_store_file file = {"f", nullptr, rows, 1, 63};
	many out = {3000, 0, true};
	ASSERT_EQ(data_store_save(dir.c_str(), &file, &out), 0);
	EXPECT_GT(fs::file_size(path()), (uintmax_t)100000);
	many in = {0, 0, true};
	EXPECT_EQ(data_store_load(dir.c_str(), &file, &in), 3000);
	EXPECT_EQ(in.got, 3000);
	EXPECT_TRUE(in.in_order);
}

} // namespace
