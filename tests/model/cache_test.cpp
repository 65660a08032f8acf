/* The cache file on real files in temporary directories: the exact bytes
 * written, full round trips, the tolerant loader, and saves that fail
 * part-way through real faults (a directory in the way, a full device, a
 * file size limit, a tiny tmpfs when mounting is allowed). The UI state
 * file written beside it after a save, and the open channel and session
 * flags of the start-up load, are the flows' (tests/flows/save_test). */
#include "support/models.h"
#include "model/cache.h"
#include "model/model_hooks.h"

#include <gtest/gtest.h>

#include "support/files.h"

#include <signal.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

/* One line per entry and message, for comparing loaded models. */
std::string dump(const struct model *m)
{
	std::string s;
	// Only entries [0, count) and their messages [0, e->count) are printed, so stale slots past
	// the counts never show; kind, unread, last_read and the visitor are left to dump_read_state.
	for (int i = 0; i < m->count; i++) {
		const struct channel_entry *e = &m->channels[i];
		// The third field is newest_seen, which the file stores under the key "oldest"; an entry
		// C1 "gen" with nothing else set prints as "[C1|gen||0|0|0]".
		s += std::string("[") + e->id + "|" + e->name + "|" + e->newest_seen + "|" +
		     std::to_string(e->has_more) + "|" + std::to_string(e->lru) + "|" +
		     std::to_string(e->mark_last) + "]";
		for (int j = 0; j < e->count; j++)
			s += std::string("(") + e->messages[j].ts + "|" + e->messages[j].sender + "|" +
			     e->messages[j].markup + ")";
	}
	return s;
}

/* The fields of newer versions, and the visitor, the same way. */
std::string dump_read_state(const struct channel_entry *e)
{
	// Prints id, kind, last_read and unread, then only ts and sender of each message; a channel of
	// kind 1 read up to 4.000000 with one unread message prints "{C1|1|4.000000|1}(5.000100|ann)".
	std::string s = std::string("{") + e->id + "|" + std::to_string(e->kind) + "|" +
	                e->last_read + "|" + std::to_string(e->unread) + "}";
	for (int j = 0; j < e->count; j++)
		s += std::string("(") + e->messages[j].ts + "|" + e->messages[j].sender + ")";
	return s;
}

// The entries as dump prints them, their read state, then "v" and the visitor; the visitor's name
// and markup are not part of the comparison.
std::string dump_all(const struct model *m)
{
	std::string s = dump(m);
	for (int i = 0; i < m->count; i++)
		s += dump_read_state(&m->channels[i]);
	return s + "v" + dump_read_state(&m->visit);
}

/* Entries [0, n) of the two arrays hold the same bytes: every field of the
 * entry and of its messages in use, the bodies compared as text. */
bool same_entries(const struct channel_entry *a, const struct channel_entry *b, int n)
{
	for (int i = 0; i < n; i++) {
		// memcmp covers every byte before the messages member, padding and unused string tails
		// included, so both arrays must also agree in the bytes past each terminating NUL.
		if (memcmp(&a[i], &b[i], offsetof(struct channel_entry, messages)) != 0 ||
		    a[i].count != b[i].count || a[i].has_more != b[i].has_more ||
		    a[i].lru != b[i].lru || a[i].mark_last != b[i].mark_last)
			return false;
		for (int j = 0; j < a[i].count; j++) {
			// The messages are copied so that the markup pointers, which differ between two
			// models, can be compared as text and then blanked before the byte comparison of the
			// remaining fields.
			struct message_entry x = a[i].messages[j], y = b[i].messages[j];
			if (strcmp(x.markup, y.markup) != 0)
				return false;
			x.markup = y.markup = nullptr;
			if (memcmp(&x, &y, sizeof x) != 0)
				return false;
		}
	}
	return true;
}

// snprintf cuts each string to its field; the argument named oldest fills newest_seen, and count,
// kind, unread and last_read are left as they were.
void set_entry(struct channel_entry *e, const std::string &id, const std::string &name,
	       const std::string &oldest, int has_more, int lru, int mark_last)
{
	snprintf(e->id, sizeof e->id, "%s", id.c_str());
	snprintf(e->name, sizeof e->name, "%s", name.c_str());
	snprintf(e->newest_seen, sizeof e->newest_seen, "%s", oldest.c_str());
	e->has_more = has_more;
	e->lru = lru;
	e->mark_last = mark_last;
}

void add_message(struct channel_entry *e, const std::string &ts, const std::string &sender,
		 const std::string &markup)
{
	// Appends at e->count and bumps it, so the caller must keep count below the messages array's
	// capacity.
	struct message_entry *msg = &e->messages[e->count++];
	snprintf(msg->ts, sizeof msg->ts, "%s", ts.c_str());
	snprintf(msg->sender, sizeof msg->sender, "%s", sender.c_str());
	// The markup is a separate buffer that msg_set_markup fills with the given length, unlike the
	// fixed ts and sender arrays.
	msg_set_markup(msg, markup.c_str(), markup.size());
}

/* Eight entries of fifty messages with line breaks, CRs, backslashes,
 * "=" and "#" and UTF-8 in every escaped field; markup of about size
 * bytes. */
void fill_full(struct model *m, size_t size = 600)
{
	// Release before init, so the model starts empty with a watch limit of 8 whatever it held.
	model_release(m);
	model_init(m, 8);
	// Covers every character the escaper treats specially: a backslash, LF, CRLF, a literal
	// backslash-n, and "=" and "#", together with multibyte UTF-8.
	const std::string tricky = "a\\b\nc\r\nd=e #f \xc3\xa9 \xe4\xbb\x8a\xe6\x97\xa5 \xf0\x9f\x98\x80 \\n";
	for (int i = 0; i < 8; i++) {
		struct channel_entry *e = &m->channels[i];
		// Ids alternate between C and D by parity: entry 3 gets "D03", newest_seen
		// "1700000300.000100", has_more 1, lru 1003 and mark_last 21.
		set_entry(e, (i % 2 ? "D0" : "C0") + std::to_string(i), "name\n" + std::to_string(i) + tricky,
			  "1700000" + std::to_string(i) + "00.000100", i % 2, 1000 + i, i * 7);
		e->kind = i % 5;
		e->unread = i * 3;
		snprintf(e->last_read, sizeof e->last_read, "1700000%d50.000001", i);
		for (int j = 0; j < 50; j++) {
			std::string markup = "<b>" + std::to_string(j) + "</b> " + tricky;
			// Whole chunks are appended until the size is reached, so a body ends up at or
			// somewhat above size bytes.
			while (markup.size() < size)
				markup += " more\\text\n" + tricky;
			// Timestamps fall as j rises, so message 0 is the newest: entry 2, message 0 gets
			// "1700000299.999999".
			add_message(e, "1700000" + std::to_string(i) + "99." + std::to_string(999999 - j),
				    "S\xc3\xa9nder " + std::to_string(j) + "\r\n\\", markup);
		}
	}
	// set_entry does not touch count, so it is set once all eight entries are filled.
	m->count = 8;
	// Set only to show that the cache does not carry it: a load leaves open_channel_id empty.
	snprintf(m->open_channel_id, sizeof m->open_channel_id, "C02");
}

class CacheDir : public ::testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/tw-cache-XXXXXX";
		// mkdtemp replaces the X's in place, so tmpl holds the created directory's name
		// afterwards.
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		m = new_model();
		loaded = new_model();
		// Both models are reset to a watch limit of 8, which the tests read back as watch_limit
		// after a load.
		model_release(m.get());
		model_init(m.get(), 8);
		model_release(loaded.get());
		model_init(loaded.get(), 8);
	}
	// Removes the directory and everything a test put in it, symlinks and subdirectories included.
	void TearDown() override { fs::remove_all(dir); }

	std::string path(const char *name = "cache") const { return dir + "/" + name; }
	void write(const std::string &text, const char *name = "cache") const
	{
		// Binary mode, so CRs, NULs and any other bytes reach the file exactly as given.
		std::ofstream(path(name), std::ios::binary) << text;
	}
	/* Loads text as the cache file into `loaded` with the watch limit. */
	std::string load(const std::string &text, int limit = 8)
	{
		// loaded is reset with the requested limit before each load, so no row of a table test
		// sees a previous row's entries.
		write(text);
		model_release(loaded.get());
		model_init(loaded.get(), limit);
		EXPECT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
		return dump(loaded.get());
	}

	std::string dir;
	model_ptr m, loaded;
};

TEST_F(CacheDir, OneChannelWithOneMessageIsWrittenByteForByte)
{
	// The expected text shows the fixed layout: a header, nine lines per entry in this order even
	// when kind, unread and last_read are empty or 0, then three per message.
	set_entry(&m->channels[0], "C1", "general", "5.000100", 1, 50, 0);
	add_message(&m->channels[0], "5.000100", "ann", "hi");
	m->count = 1;
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	EXPECT_EQ(support_read_file(path()), "# tidewick cache v3\n"
	                                     "c0.id=C1\n"
	                                     "c0.name=general\n"
	                                     "c0.oldest=5.000100\n"
	                                     "c0.has_more=1\n"
	                                     "c0.lru=50\n"
	                                     "c0.mark_last=0\n"
	                                     "c0.kind=0\n"
	                                     "c0.unread=0\n"
	                                     "c0.last_read=\n"
	                                     "c0.m0.ts=5.000100\n"
	                                     "c0.m0.sender=ann\n"
	                                     "c0.m0.markup=hi\n");
	// A successful save leaves no temporary file behind.
	EXPECT_FALSE(fs::exists(path("cache.tmp")));
	/* The cache file only: the UI state file is the flows' to write. */
	EXPECT_FALSE(fs::exists(path("ui-state")));
}

TEST_F(CacheDir, AnEmptyModelWritesOnlyTheHeader)
{
	// open_channel_id is not written to the cache, so an empty model produces just the header
	// line.
	snprintf(m->open_channel_id, sizeof m->open_channel_id, "C9");
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	EXPECT_EQ(support_read_file(path()), "# tidewick cache v3\n");
}

TEST_F(CacheDir, EscapedFieldsAreWrittenEscapedAndNumbersAsWritten)
{
	// Negative and INT_MAX values are printed as plain decimals, and an empty newest_seen still
	// gets its "c0.oldest=" line.
	set_entry(&m->channels[0], "C1", "two\nlines", "", 0, -5, 2147483647);
	// CONV_MPIM is written as kind=3, as the expected text shows.
	m->channels[0].kind = CONV_MPIM;
	m->channels[0].unread = 12;
	// last_read goes through the same escaping as names, so its line break is written as
	// backslash-n.
	snprintf(m->channels[0].last_read, sizeof m->channels[0].last_read, "0.5\n");
	add_message(&m->channels[0], "1.0", "a\\b", "x\r\ny \\n");
	set_entry(&m->channels[1], "D2", "", "2.5", 1, 0, 0);
	m->count = 2;
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	EXPECT_EQ(support_read_file(path()),
	          "# tidewick cache v3\n"
	          "c0.id=C1\nc0.name=two\\nlines\nc0.oldest=\nc0.has_more=0\n"
	          "c0.lru=-5\nc0.mark_last=2147483647\nc0.kind=3\nc0.unread=12\n"
	          "c0.last_read=0.5\\n\n"
	          "c0.m0.ts=1.0\nc0.m0.sender=a\\\\b\nc0.m0.markup=x\\r\\ny \\\\n\n"
	          "c1.id=D2\nc1.name=\nc1.oldest=2.5\nc1.has_more=1\nc1.lru=0\n"
	          "c1.mark_last=0\nc1.kind=0\nc1.unread=0\nc1.last_read=\n");
	// Reading the escaped file back must give every field exactly as it was before the save.
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	EXPECT_EQ(dump(loaded.get()), dump(m.get()));
}

TEST(CacheEscape, DoublesBackslashesAndSpellsLineBreaks)
{
	struct row {
		std::string in, out;
	} rows[] = {
		{"", ""},
		{"plain \xc3\xa9 \xf0\x9f\x98\x80", "plain \xc3\xa9 \xf0\x9f\x98\x80"},
		{"a\\b", "a\\\\b"},
		{"l1\nl2", "l1\\nl2"},
		{"\r\n", "\\r\\n"},
		{"\\n", "\\\\n"},
		{"tab\tstays", "tab\tstays"},
		/* Input is taken while the output holds at most 8196 bytes. */
		{std::string(9000, 'a'), std::string(8197, 'a')},
		{std::string(5000, '\\'), std::string(8198, '\\')},
		{std::string(8196, 'a') + "\n\n", std::string(8196, 'a') + "\\n"},
	};
	// A tab passes through unescaped; only backslash, LF and CR are spelled out.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.in.substr(0, 40));
		// Pre-filled with 'Z', so a row only matches when cache_escape writes its own terminating
		// NUL. Worked cap: 8196 'a's are in, one more is taken (8197) and then escaping stops;
		// 4098 backslash pairs make 8196, one more pair gives 8198.
		std::vector<char> out(CACHE_ESCAPE_CAP, 'Z');
		cache_escape(r.in.c_str(), out.data());
		EXPECT_EQ(std::string(out.data()), r.out);
	}
}

TEST_F(CacheDir, AFullModelComesBackIdentical)
{
	fill_full(m.get());
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	const std::string first = support_read_file(path());
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	// Both the entry count and the watch limit survive, the limit coming from the model loaded
	// into, not from the file.
	EXPECT_EQ(loaded->count, 8);
	EXPECT_EQ(loaded->watch_limit, 8);
	/* The open channel comes back through the UI state file instead
	 * (tests/flows/save_test). */
	EXPECT_STREQ(loaded->open_channel_id, "");
	// Compares all MODEL_MAX_CHANNELS slots, so the unused ones past count must also match byte
	// for byte.
	EXPECT_TRUE(same_entries(loaded->channels, m->channels, MODEL_MAX_CHANNELS));
	EXPECT_EQ(dump(loaded.get()), dump(m.get()));
	/* Saving what was loaded writes the same bytes again. */
	ASSERT_EQ(model_save(loaded.get(), dir.c_str()), 0);
	// Escaping and unescaping are exact inverses on this data, so a second save writes the
	// identical bytes.
	EXPECT_EQ(support_read_file(path()), first);
	/* Lines: the header, 9 per entry and 3 per message. */
	EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1 + 8 * 9 + 8 * 50 * 3);
}

TEST_F(CacheDir, FieldsAtFullCapacityComeBackWhole)
{
	// Each field holds one byte less than its array: 31 for the id and timestamps and 95 for the
	// name, as these tests use them.
	set_entry(&m->channels[0], std::string(31, 'C'), std::string(95, 'n'), std::string(31, '9'),
		  1, 1, 1);
	// Ninety-five backslashes double to 190 bytes in the file and 4095 line breaks grow to 8190,
	// yet both load back whole.
	add_message(&m->channels[0], std::string(31, '8'), std::string(95, '\\'),
		    std::string(4095, '\n'));
	m->count = 1;
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	EXPECT_EQ(dump(loaded.get()), dump(m.get()));
}

TEST_F(CacheDir, IdsAndTimestampsWithSpecialBytesCannotInjectLines)
{
	/* Values from an answer may hold decoded line breaks or backslashes;
	 * they come back as they were and start no line of their own. */
	set_entry(&m->channels[0], "C\\1", "n", "9.0\nc1.id=EVIL", 0, 1, 0);
	// Escaped line breaks keep the file at 1 + 9 + 3 lines, so the text after each break stays
	// inside its value.
	add_message(&m->channels[0], "9.0\nc0.m5.ts=1", "s", "m");
	m->count = 1;
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	const std::string text = support_read_file(path());
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 9 + 3);
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	EXPECT_EQ(dump(loaded.get()), dump(m.get()));
}

TEST_F(CacheDir, TheLoaderAcceptsMoreThanTheWriterProduces)
{
	// Each row loads into a fresh model with a watch limit of 8.
	const std::string c0 = "c0.id=C1\nc0.name=gen\n";
	// The rows show the loader's rules: an id line for c1 before any c0 is dropped, as is any
	// message field that comes before that message's ts; the first id of an entry wins; numbers
	// are read leniently ("abc" gives 0, " -1x" gives -1, "+42" gives 42) and saturate to the int
	// range.
	struct row {
		const char *what;
		std::string text;
		std::string expected;
	} rows[] = {
		{"channel 1 before channel 0", "c1.id=C2\nc1.name=x\n" + c0, "[C1|gen||0|0|0]"},
		{"markup before ts", c0 + "c0.m1.markup=early\nc0.m0.ts=1.0\nc0.m1.ts=0.5\n",
		 "[C1|gen||0|0|0](1.0||)(0.5||)"},
		{"second id line", c0 + "c0.id=C9\n", "[C1|gen||0|0|0]"},
		{"numbers", c0 + "c0.lru=abc\nc0.has_more= -1x\nc0.mark_last=+42\n",
		 "[C1|gen||-1|0|42]"},
		{"saturating numbers", c0 + "c0.lru=99999999999\nc0.mark_last=-99999999999\n",
		 "[C1|gen||0|2147483647|-2147483648]"},
		{"last line without LF", c0 + "c0.oldest=7.5", "[C1|gen|7.5|0|0|0]"},
		{"CRLF line ends", "c0.id=C1\r\nc0.name=gen\r\r\n", "[C1|gen||0|0|0]"},
		{"comments, no equals, unknown keys",
		 "# tidewick cache v1\n#c0.id=X\nnoequals\n\nx0.id=X\nc0id=X\nc0.ID=X\n" + c0 +
			 "c0.nam=x\nc0.m=1\nc0.m0.name=x\nc0.m0x.ts=1\nc0.mX.ts=1\n",
		 "[C1|gen||0|0|0]"},
		{"no digits count as channel 0", "c.id=C5\nc.name=five\n", "[C5|five||0|0|0]"},
		{"channel numbers beyond the range", c0 + "c8.id=X\nc1.id=C2\nc99999999999.id=X\n",
		 "[C1|gen||0|0|0][C2|||0|0|0]"},
		{"a message of a missing entry", "c0.m0.ts=1.0\n" + c0, "[C1|gen||0|0|0]"},
		{"message number with leading zeros", c0 + "c0.m00.ts=1.0\nc0.m01.ts=0.9\n",
		 "[C1|gen||0|0|0](1.0||)(0.9||)"},
		{"a key of 63 bytes", c0 + "c" + std::string(57, '0') + ".name=x\n", "[C1|x||0|0|0]"},
		{"a key of 64 bytes", c0 + "c" + std::string(58, '0') + ".name=x\n",
		 "[C1|gen||0|0|0]"},
		{"escapes", c0 + "c0.name=a\\nb\\rc\\\\d\\x\\\n", "[C1|a\nb\rc\\dx\\||0|0|0]"},
		{"equals signs in a value", c0 + "c0.name=a=b=c\n", "[C1|a=b=c||0|0|0]"},
		{"an empty id", "c0.id=\nc0.name=x\n", "[|x||0|0|0]"},
		{"no order or duplicate check", c0 + "c0.m0.ts=1.0\nc0.m1.ts=2.0\nc0.m2.ts=2.0\n",
		 "[C1|gen||0|0|0](1.0||)(2.0||)(2.0||)"},
		{"a NUL ends the line", c0 + std::string("c0.name=ab\0cd\n", 14), "[C1|ab||0|0|0]"},
		{"ts cut to 31 bytes", c0 + "c0.m0.ts=" + std::string(40, '1') + "\n",
		 "[C1|gen||0|0|0](" + std::string(31, '1') + "||)"},
	};
	// More rules: CRs before a line end are dropped; a key of 63 bytes counts, one of 64 is
	// skipped; c8 is past the limit of 8; an unknown escape keeps just its character; a NUL ends
	// the line; a ts is cut to 31 bytes.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(load(r.text), r.expected);
	}
}

/* A file of an older version has no kind, read position, count or
 * visitor: it loads with those empty or 0; so does a v2 file without them. */
TEST_F(CacheDir, AFileOfAnOlderVersionStillLoads)
{
	// Its entry lines match v3 up to mark_last, minus kind, unread and last_read, and it has no
	// visitor lines.
	const std::string old_file =
	    "# tidewick cache v1\n"
	    "c0.id=C1\nc0.name=general\nc0.oldest=5.000100\nc0.has_more=1\n"
	    "c0.lru=50\nc0.mark_last=0\n"
	    "c0.m0.ts=5.000100\nc0.m0.sender=ann\nc0.m0.markup=hi\n"
	    "c1.id=D2\nc1.name=Elena\nc1.oldest=\nc1.has_more=0\nc1.lru=7\n"
	    "c1.mark_last=3\n";
	/* (A v1 file's high-water marks go: its conversations are asked
	 * afresh.) */
	EXPECT_EQ(load(old_file), "[C1|general||1|50|0](5.000100|ann|hi)[D2|Elena||0|7|3]");
	// Fields a v1 file lacks load as 0 or empty, and its newest_seen is cleared even though the
	// file gives "oldest".
	EXPECT_EQ(dump_read_state(&loaded->channels[0]), "{C1|0||0}(5.000100|ann)");
	EXPECT_EQ(dump_read_state(&loaded->channels[1]), "{D2|0||0}");
	EXPECT_STREQ(loaded->visit.id, "");
	std::string v2 = old_file;
	v2.replace(0, strlen("# tidewick cache v1"), "# tidewick cache v2");
	// The same body under a v2 header keeps newest_seen; only a v1 header loses it.
	EXPECT_EQ(load(v2), "[C1|general|5.000100|1|50|0](5.000100|ann|hi)[D2|Elena||0|7|3]");
	EXPECT_EQ(dump_read_state(&loaded->channels[1]), "{D2|0||0}");
	EXPECT_STREQ(loaded->visit.id, "");
	/* A kind the file does not tell: the id decides. */
	EXPECT_EQ(model_is_dm(&loaded->channels[0]), 0);
	EXPECT_EQ(model_is_dm(&loaded->channels[1]), 1);
}

TEST_F(CacheDir, TheVisitorAndTheReadStateComeBack)
{
	set_entry(&m->channels[0], "C1", "general", "5.000100", 1, 50, 0);
	m->channels[0].kind = CONV_CHANNEL;
	snprintf(m->channels[0].last_read, MODEL_TS_CAP, "4.000000");
	m->channels[0].unread = 1;
	add_message(&m->channels[0], "5.000100", "ann", "hi");
	m->count = 1;
	// model_visit fills the model's visit entry apart from the watched channels; a non-null return
	// is needed before its fields are set.
	struct channel_entry *v = model_visit(m.get(), "C9", "support");
	ASSERT_NE(v, nullptr);
	v->kind = CONV_PRIVATE;
	add_message(v, "9.000001", "bo", "visiting");
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	const std::string text = support_read_file(path());
	// Visitor lines use the "v." prefix, and neither these lines nor their messages start the
	// file.
	EXPECT_NE(text.find("\nv.id=C9\nv.name=support\n"), std::string::npos);
	EXPECT_NE(text.find("\nv.m0.ts=9.000001\n"), std::string::npos);
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	// CONV_CHANNEL comes back as kind 1 and CONV_PRIVATE as 2, as the literal shows.
	EXPECT_EQ(dump_all(loaded.get()), dump_all(m.get()));
	EXPECT_EQ(dump_all(loaded.get()),
	          "[C1|general|5.000100|1|50|0](5.000100|ann|hi){C1|1|4.000000|1}(5.000100|ann)"
	          "v{C9|2||0}(9.000001|bo)");
}

TEST_F(CacheDir, TheLoaderTakesTheFirstVisitorAndNeverOneThatIsWatched)
{
	// Each row keeps exactly one watched entry, C1, which the visitor must never duplicate.
	const std::string c0 = "c0.id=C1\nc0.m0.ts=1.0\n";
	struct row {
		const char *what;
		std::string text, visitor;
	} rows[] = {
	    {"one visitor", c0 + "v.id=C9\nv.m0.ts=2.0\nv.m1.ts=1.5\n", "{C9|0||0}(2.0|)(1.5|)"},
	    {"a second id is ignored", c0 + "v.id=C9\nv.id=C8\nv.m0.ts=2.0\n", "{C9|0||0}(2.0|)"},
	    {"fields before its id are ignored", "v.name=x\nv.m0.ts=2.0\nv.id=C9\n" + c0,
	     "{C9|0||0}"},
	    {"an empty id creates nothing", c0 + "v.id=\nv.m0.ts=2.0\n", "{|0||0}"},
	    {"the watched entry wins", c0 + "v.id=C1\nv.m0.ts=2.0\n", "{|0||0}"},
	    {"v without a dot is no visitor", c0 + "vid=C9\nv0.id=C9\n", "{|0||0}"},
	};
	// The rows show that only the first v.id counts, fields before it are dropped, an empty id
	// leaves the visitor unset, an id already watched is refused, and "vid" or "v0." are not
	// visitor keys.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		load(r.text);
		EXPECT_EQ(dump_read_state(&loaded->visit), r.visitor);
		// Visitor lines never add to the watched entries.
		EXPECT_EQ(loaded->count, 1);
	}
}

TEST_F(CacheDir, NothingOfThePreviousModelSurvivesALoad)
{
	// Eight full entries are loaded first, so the load must wipe every slot it does not refill.
	fill_full(loaded.get(), 50);
	write("c0.id=X\nc0.m0.ts=1.0\nc1.id=Y\n");
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	EXPECT_EQ(dump(loaded.get()), "[X|||0|0|0](1.0||)[Y|||0|0|0]");
	EXPECT_EQ(loaded->watch_limit, 8);
	EXPECT_STREQ(loaded->open_channel_id, "");
	// Walks every slot up to MODEL_MAX_CHANNELS, not just the eight fill_full used.
	for (int i = 0; i < MODEL_MAX_CHANNELS; i++) {
		const struct channel_entry *e = &loaded->channels[i];
		SCOPED_TRACE(i);
		if (i >= 2) {
			EXPECT_STREQ(e->id, "");
			EXPECT_STREQ(e->name, "");
			EXPECT_STREQ(e->newest_seen, "");
			EXPECT_EQ(e->count, 0);
			EXPECT_EQ(e->has_more, 0);
			EXPECT_EQ(e->lru, 0);
			EXPECT_EQ(e->mark_last, 0);
		}
		// Message slots past each entry's new count, including those of the two loaded entries,
		// must be blank, and their markup must read as an empty string.
		for (int j = e->count; j < MODEL_MAX_MESSAGES; j++) {
			EXPECT_STREQ(e->messages[j].ts, "");
			EXPECT_STREQ(e->messages[j].sender, "");
			EXPECT_STREQ(e->messages[j].markup, "");
		}
	}
}

TEST_F(CacheDir, AtMostTheModelsCapacityOfMessagesIsLoaded)
{
	std::string text = "c0.id=C1\n";
	// Five messages more than an entry holds, with timestamps falling from 10000.0.
	const int n = MODEL_MAX_MESSAGES + 5;
	for (int j = 0; j < n; j++)
		text += "c0.m" + std::to_string(j) + ".ts=" + std::to_string(10000 - j) + ".0\n";
	// The sender for slot MODEL_MAX_MESSAGES is past capacity and is ignored; the next line lands
	// in the last real slot.
	text += "c0.m" + std::to_string(MODEL_MAX_MESSAGES) + ".sender=x\n";
	text += "c0.m" + std::to_string(MODEL_MAX_MESSAGES - 1) + ".sender=last\n";
	load(text);
	ASSERT_EQ(loaded->count, 1);
	const struct channel_entry *e = &loaded->channels[0];
	EXPECT_EQ(e->count, MODEL_MAX_MESSAGES);
	// The last kept slot holds the ts written for index MODEL_MAX_MESSAGES - 1, that is 10000 -
	// MODEL_MAX_MESSAGES + 1 followed by ".0".
	EXPECT_EQ(std::string(e->messages[MODEL_MAX_MESSAGES - 1].ts),
	          std::to_string(10000 - MODEL_MAX_MESSAGES + 1) + ".0");
	EXPECT_STREQ(e->messages[MODEL_MAX_MESSAGES - 1].sender, "last");
}

TEST_F(CacheDir, TheNewestHundredMessagesAreSavedAndTheRestIsLeftToFetch)
{
	// model_watch creates entry 0 for C1, which msg_open_slot then fills.
	model_watch(m.get(), "C1", "one");
	struct channel_entry *e = &m->channels[0];
	for (int j = 0; j < CACHE_SAVE_MESSAGES + 30; j++) {
		// Timestamps fall from 5000.0, so the first slot opened holds the newest message.
		struct message_entry *msg = msg_open_slot(e, (std::to_string(5000 - j) + ".0").c_str());
		msg_set_markup(msg, "x", 1);
		/* A gap below the oldest saved one is has_more's to tell. */
		if (j == CACHE_SAVE_MESSAGES - 1 || j == 10)
			msg->flags |= MSG_GAP_BELOW;
	}
	// Cleared on purpose: the saved copy must report has_more 1 because older messages were left
	// out.
	e->has_more = 0;
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	const struct channel_entry *l = &loaded->channels[0];
	ASSERT_EQ(l->count, CACHE_SAVE_MESSAGES);
	EXPECT_EQ(l->has_more, 1);
	EXPECT_STREQ(l->messages[0].ts, "5000.0");
	// The gap flag inside the saved range survives, while the one on the oldest saved message is
	// dropped since has_more already covers what lies below it.
	EXPECT_EQ(l->messages[10].flags, MSG_GAP_BELOW);
	EXPECT_EQ(l->messages[CACHE_SAVE_MESSAGES - 1].flags, 0u);
}

TEST_F(CacheDir, ALoweredWatchLimitKeepsTheFirstEntries)
{
	fill_full(m.get(), 100);
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	model_release(loaded.get());
	// The limit comes from the model loaded into: with 6, entries 6 and 7 of the file are dropped.
	model_init(loaded.get(), 6);
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	EXPECT_EQ(loaded->count, 6);
	EXPECT_EQ(loaded->watch_limit, 6);
	// The six kept entries are the first six in file order, byte for byte.
	EXPECT_TRUE(same_entries(loaded->channels, m->channels, 6));
	EXPECT_STREQ(loaded->channels[6].id, "");
	EXPECT_EQ(loaded->channels[6].count, 0);
}

TEST_F(CacheDir, LongLinesAreReadWholeCutToTheirFieldOrSkipped)
{
	std::string name;
	// Sixty two-byte characters make 120 bytes; 95 would split the 48th, so the name is cut to 94.
	for (int i = 0; i < 60; i++)
		name += "\xc3\xa9";
	/* A body far longer than the read buffer comes back whole; a name is
	 * cut to its field at a character boundary. */
	std::string body;
	// Each piece carries a literal backslash-n, so the file line runs to about 200000 bytes and
	// the loaded body is shorter by one byte per escape.
	while (body.size() < 200000)
		body += "line \xe4\xbb\x8a " + std::to_string(body.size()) + "\\n";
	std::string text = "c0.id=C1\nc0.name=" + name + "\nc0.m0.ts=1.0\nc0.m0.markup=" + body +
			   "\nc0.m0.sender=" + name + "\n";
	load(text);
	ASSERT_EQ(loaded->count, 1);
	EXPECT_EQ(std::string(loaded->channels[0].name), name.substr(0, 94));
	// The expected body is the file text with each backslash-n turned into a real line break.
	std::string unescaped = body;
	for (size_t at; (at = unescaped.find("\\n")) != std::string::npos;)
		unescaped.replace(at, 2, "\n");
	EXPECT_EQ(std::string(loaded->channels[0].messages[0].markup), unescaped);
	EXPECT_EQ(std::string(loaded->channels[0].messages[0].sender), name.substr(0, 94));

	/* A line past the limit is skipped whole: nothing of it, not even an
	 * "=" deep inside it, counts as a line. */
	std::string huge = "c0.m0.markup=" + std::string(2 * MSG_MARKUP_MAX + 300, 'y') +
	                   "\nc0.name=second";
	// Inserting and then erasing the break leaves "c0.name=inside" in the middle of the long line,
	// where it must not count as a line.
	huge.insert(300000, "\nc0.name=inside");
	huge.erase(300000, 1); /* no line break after all: one line */
	text = "c0.id=C1\nc0.m0.ts=1.0\nc0.m0.markup=kept\n" + huge + "\n";
	// The overlong line is skipped, so the earlier markup "kept" stays and only the following line
	// sets the name.
	load(text);
	EXPECT_STREQ(loaded->channels[0].name, "second");
	EXPECT_STREQ(loaded->channels[0].messages[0].markup, "kept");
}

TEST_F(CacheDir, ABodyOfAnyLengthIsSavedAndLoadedBack)
{
	model_watch(m.get(), "C1", "one");
	struct message_entry *msg = msg_open_slot(&m->channels[0], "1.0");
	std::string body;
	// About 120000 bytes with backslashes, LFs and CRs, far past the length cache_escape stops at,
	// yet the body must round-trip whole.
	while (body.size() < 120000)
		body += "a\\b\nc\r" + std::to_string(body.size());
	msg_set_markup(msg, body.c_str(), body.size());
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	ASSERT_EQ(loaded->channels[0].count, 1);
	EXPECT_EQ(std::string(loaded->channels[0].messages[0].markup), body);
}

TEST_F(CacheDir, ADataDirectoryOf510CharactersIsTooLongForThePath)
{
	// The directory is never created; the result must be 510 bytes long.
	std::string longdir = dir + "/" + std::string(510 - dir.size() - 1, 'd');
	ASSERT_EQ(longdir.size(), 510u);
	fill_full(m.get(), 50);
	// The save reports -1, while the load returns 0 and empties the model as it does for a missing
	// file.
	EXPECT_EQ(model_save(m.get(), longdir.c_str()), -1);
	fill_full(loaded.get(), 50);
	EXPECT_EQ(model_rehydrate(loaded.get(), longdir.c_str()), 0);
	EXPECT_EQ(loaded->count, 0);
	EXPECT_STREQ(loaded->open_channel_id, "");
	EXPECT_STREQ(loaded->channels[0].id, "");
	EXPECT_EQ(loaded->channels[3].count, 0);
}

TEST_F(CacheDir, BadArgumentsChangeNothing)
{
	fill_full(loaded.get(), 50);
	const std::string before = dump(loaded.get());
	// A null or empty directory, or a null model, gives -1 before anything in the model changes.
	EXPECT_EQ(model_rehydrate(loaded.get(), nullptr), -1);
	EXPECT_EQ(model_rehydrate(loaded.get(), ""), -1);
	EXPECT_EQ(model_rehydrate(nullptr, dir.c_str()), -1);
	EXPECT_EQ(dump(loaded.get()), before);
	EXPECT_EQ(model_save(nullptr, dir.c_str()), -1);
	EXPECT_EQ(model_save(m.get(), nullptr), -1);
	EXPECT_EQ(model_save(m.get(), ""), -1);
	// None of the failed saves created anything in the directory.
	EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(CacheDir, WithoutACacheFileTheModelIsEmpty)
{
	fill_full(loaded.get(), 50);
	// No cache file is not an error: the load returns 0 and clears the previous contents but keeps
	// the watch limit.
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	EXPECT_EQ(loaded->count, 0);
	EXPECT_EQ(loaded->watch_limit, 8);
	EXPECT_STREQ(loaded->channels[5].messages[3].markup, "");
}

TEST_F(CacheDir, LoadingForgetsTheOpenChannel)
{
	// A ui-state file naming C2 is present, yet the load neither reads it nor keeps the old open
	// channel.
	write("screen=channel\nchannel=C2\n", "ui-state");
	snprintf(loaded->open_channel_id, sizeof loaded->open_channel_id, "OLD");
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	EXPECT_STREQ(loaded->open_channel_id, "");
}

/* ---- saves that fail part-way ---- */

class FailingSave : public CacheDir {
protected:
	void SetUp() override
	{
		// The first save writes a one-entry cache; every test then checks that a failing save
		// leaves exactly these bytes.
		CacheDir::SetUp();
		set_entry(&m->channels[0], "C1", "old", "1.0", 0, 1, 0);
		m->count = 1;
		snprintf(m->open_channel_id, sizeof m->open_channel_id, "C1");
		ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
		before = support_read_file(path());
		// model_save does not write ui-state, so this records its absence as support_read_file
		// reports it, which the failing saves must leave unchanged.
		state_before = support_read_file(path("ui-state"));
		fill_full(m.get()); /* several hundred kilobytes of file */
		// The open channel changes too, so a stray ui-state write would show up as a difference.
		snprintf(m->open_channel_id, sizeof m->open_channel_id, "D9");
	}
	void expect_previous_files()
	{
		EXPECT_EQ(support_read_file(path()), before);
		EXPECT_EQ(support_read_file(path("ui-state")), state_before);
		// symlink_status also catches a symlink left at the temporary name, including one to a
		// device.
		EXPECT_FALSE(fs::exists(fs::symlink_status(path("cache.tmp"))));
	}

	std::string before, state_before;
};

TEST_F(FailingSave, ADirectoryWhereTheTemporaryFileGoes)
{
	// A directory at the temporary name stops the temporary file from being created, so the save
	// fails before writing anything.
	ASSERT_TRUE(fs::create_directory(path("cache.tmp")));
	EXPECT_EQ(model_save(m.get(), dir.c_str()), -1);
	EXPECT_EQ(support_read_file(path()), before);
	EXPECT_EQ(support_read_file(path("ui-state")), state_before);
	// The save leaves a directory it did not create in place.
	EXPECT_TRUE(fs::is_directory(path("cache.tmp")));
}

TEST_F(FailingSave, AFullDeviceBehindTheTemporaryName)
{
	if (access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full";
	// Every write through the symlink fails for lack of space; afterwards the save must have
	// removed the symlink and kept the old cache.
	fs::create_symlink("/dev/full", path("cache.tmp"));
	EXPECT_EQ(model_save(m.get(), dir.c_str()), -1);
	expect_previous_files();
}

TEST_F(FailingSave, AFullDeviceNoticedOnlyWhenTheFileIsClosed)
{
	if (access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full";
	/* Small enough to stay in the write buffer until the close. */
	model_release(m.get());
	model_init(m.get(), 8);
	set_entry(&m->channels[0], "C2", "new", "2.0", 0, 2, 0);
	m->count = 1;
	fs::create_symlink("/dev/full", path("cache.tmp"));
	EXPECT_EQ(model_save(m.get(), dir.c_str()), -1);
	expect_previous_files();
}

TEST_F(FailingSave, ACacheNameTakenByADirectory)
{
	// A non-empty directory named cache means the new file cannot replace it; the save must then
	// clean up its temporary file and write no ui-state.
	const std::string other = dir + "/other";
	ASSERT_TRUE(fs::create_directories(other + "/cache/inside"));
	EXPECT_EQ(model_save(m.get(), other.c_str()), -1);
	EXPECT_FALSE(fs::exists(other + "/cache.tmp"));
	EXPECT_FALSE(fs::exists(other + "/ui-state"));
}

TEST_F(FailingSave, AFileSizeLimitReachedMidWrite)
{
	/* In a child, so the limit and the ignored signal stay there. */
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		// Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
		// child.
		signal(SIGXFSZ, SIG_IGN);
		// Soft and hard limits of 64 KiB, well below the full model's file.
		struct rlimit lim = {64 * 1024, 64 * 1024};
		if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
			_exit(3);
		// The child works on its own copy of m and exits 0 only if the save reported the failure.
		_exit(model_save(m.get(), dir.c_str()) == -1 ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	// A child killed by a signal would fail here rather than pass as a clean exit.
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not report the failure";
	expect_previous_files();
	/* Without the limit the same save succeeds. */
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	// Over four times the limit, so the child's save surely hit the limit part-way through.
	EXPECT_GT(support_read_file(path()).size(), (size_t)(4 * 64 * 1024));
}

/* Runs in a child with a mount namespace of its own, so the tmpfs can never
 * outlive the test. Exit codes: 0 passed, 77 no mount rights, else the
 * number of the failed check. */
int save_into_tiny_tmpfs(const std::string &mnt, const struct model *big)
{
	// Making / recursively private keeps the tmpfs mount from spreading to the parent's namespace;
	// any failure in the three steps counts as missing rights.
	if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
	    mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
		return 77;
	static struct model small;
	// Static storage starts zeroed, and model_init then prepares it like the fixture's models.
	model_init(&small, 8);
	set_entry(&small.channels[0], "C1", "small", "1.0", 0, 1, 0);
	small.count = 1;
	// The small cache must fit into the 64k tmpfs; it becomes the file the failing save must keep.
	if (model_save(&small, mnt.c_str()) != 0)
		return 10;
	const std::string prev = support_read_file(mnt + "/cache");
	// The full model cannot fit, so the save must report -1 once the file system runs full.
	if (model_save(big, mnt.c_str()) != -1)
		return 11;
	if (support_read_file(mnt + "/cache") != prev)
		return 12;
	if (fs::exists(mnt + "/cache.tmp"))
		return 13;
	if (fs::exists(mnt + "/ui-state"))
		return 14;
	return 0;
}

TEST_F(FailingSave, ATinyFileSystemRunsFull)
{
	// The mount point sits inside the test directory, which TearDown removes after the child has
	// exited.
	const std::string mnt = dir + "/small";
	ASSERT_TRUE(fs::create_directory(mnt));
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0)
		_exit(save_into_tiny_tmpfs(mnt, m.get()));
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	// 77 means the child could not get a mount namespace or a tmpfs, so the test is skipped rather
	// than failed.
	if (WEXITSTATUS(status) == 77)
		GTEST_SKIP() << "mounting a tmpfs is not permitted here";
	EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check number " << WEXITSTATUS(status);
}

} // namespace

/* The fields v2 added come back as saved; a plain message costs no line
 * more than in v1, and the zone only when it is known. */
TEST_F(CacheDir, MessageMarksAndTheZoneComeBackAndCostNothingWhenAbsent)
{
	set_entry(&m->channels[0], "C1", "ops", "9.0", 0, 50, 0);
	add_message(&m->channels[0], "9.0", "PagerDuty", "#4521 disk");
	add_message(&m->channels[0], "8.0", "ann", "plain");
	m->count = 1;
	struct message_entry *root = &m->channels[0].messages[0];
	snprintf(root->thread_ts, sizeof root->thread_ts, "9.0");
	snprintf(root->latest_reply, sizeof root->latest_reply, "9.5");
	snprintf(root->reactions, sizeof root->reactions, "\xf0\x9f\x91\x8d 2  :zzz: 1");
	root->reply_count = 3;
	// MSG_BOT | MSG_EDITED is written as flags=5, as the search below expects.
	root->flags = MSG_BOT | MSG_EDITED;
	m->tz_known = 1;
	m->tz_offset = -18000;
	ASSERT_EQ(model_save(m.get(), dir.c_str()), 0);
	const std::string text = support_read_file(path());
	// The zone line comes before the first entry's lines.
	EXPECT_NE(text.find("tz_offset=-18000\nc0.id=C1\n"), std::string::npos) << text;
	EXPECT_NE(text.find("c0.m0.reply_count=3\nc0.m0.flags=5\n"), std::string::npos);
	// A message with no thread, reactions or flags writes no lines for them, just its three basic
	// lines.
	EXPECT_EQ(text.find("c0.m1.thread_ts"), std::string::npos) << "nothing for a plain message";
	EXPECT_EQ(text.find("c0.m1.flags"), std::string::npos);
	ASSERT_EQ(model_rehydrate(loaded.get(), dir.c_str()), 0);
	const struct message_entry *got = &loaded->channels[0].messages[0];
	EXPECT_STREQ(got->thread_ts, "9.0");
	EXPECT_STREQ(got->latest_reply, "9.5");
	EXPECT_STREQ(got->reactions, root->reactions);
	EXPECT_EQ(got->reply_count, 3);
	EXPECT_EQ(got->flags, MSG_BOT | MSG_EDITED);
	EXPECT_EQ(loaded->tz_known, 1);
	EXPECT_EQ(loaded->tz_offset, -18000);
	// newest_seen came from set_entry and survives next to the new fields.
	EXPECT_STREQ(loaded->channels[0].newest_seen, "9.0");

	/* Without a zone line, the zone is unknown (a file of an older
	 * version, or a zone never learnt); a zone beyond a day is damage. */
	load("# tidewick cache v2\ntz_offset=90000\nc0.id=C1\n");
	// 90000 seconds is more than a day's 86400, so the zone is treated as unknown.
	EXPECT_EQ(loaded->tz_known, 0);
}

/* A v1 file loads whole, but its conversations lose their high-water
 * marks: the next refresh asks for the newest page again and merges what
 * the old version dropped (bot posts, file shares without text). */
TEST_F(CacheDir, AVersionOneFileLoadsAndIsFetchedAfreshOnTheNextRefresh)
{
	const std::string v1 = "# tidewick cache v1\nc0.id=C1\nc0.name=gen\nc0.oldest=5.000100\n"
			       "c0.has_more=1\nc0.lru=50\nc0.mark_last=0\nc0.m0.ts=5.000100\n"
			       "c0.m0.sender=ann\nc0.m0.markup=hi\n";
	EXPECT_EQ(load(v1), "[C1|gen||1|50|0](5.000100|ann|hi)");
	// The same lines under a v3 header keep newest_seen, so only the version header decides
	// whether it is dropped.
	EXPECT_EQ(load("# tidewick cache v3\n" + v1.substr(v1.find('\n') + 1)),
		  "[C1|gen|5.000100|1|50|0](5.000100|ann|hi)");
}
