/* The threads kept, on real files in a temporary directory: rows of every
 * shape read back as kept, the bound on threads (the least recently opened
 * gives way) and on rows and bodies, a reply added only where the rows
 * reach the thread's end, and damaged files loading what is sound. */
#include "model/thread_cache.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

/* A cache on the heap (some 340 KiB), released with its bodies. */
struct cache_free {
	// The bodies go first through thread_cache_release, then the calloc'd struct itself is freed.
	void operator()(struct thread_cache *c) const
	{
		thread_cache_release(c);
		free(c);
	}
};
using cache_ptr = std::unique_ptr<struct thread_cache, cache_free>;

cache_ptr new_cache()
{
	// calloc gives an all-zero cache, which the tests use as an empty one with no further set-up
	// call.
	return cache_ptr((struct thread_cache *)calloc(1, sizeof(struct thread_cache)));
}

/* A row as the thread view holds it; its body is the row's own. */
struct row {
	// Zero-initialised so that markup is null before msg_set_markup gives the row its body.
	struct message_entry e = {};
	row(const std::string &ts, const std::string &sender, const std::string &body)
	{
		// snprintf cuts each text to its field and always ends it with a NUL.
		snprintf(e.ts, sizeof e.ts, "%s", ts.c_str());
		snprintf(e.sender, sizeof e.sender, "%s", sender.c_str());
		msg_set_markup(&e, body.c_str(), body.size());
	}
	// The copy nulls markup and then takes its own body, so two rows never share one pointer that
	// both destructors would release. The vector copies rows as it grows, since a declared copy
	// constructor means no implicit move.
	row(const row &o)
	{
		e = o.e;
		e.markup = nullptr;
		msg_set_markup(&e, o.e.markup, strlen(o.e.markup));
	}
	row &operator=(const row &) = delete;
	~row()
	{
		msg_release(&e);
	}
};

/* The rows of a vector as one array, as the view hands them over. */
std::vector<struct message_entry> entries(const std::vector<row> &rows)
{
	// The entries are shallow copies whose markup still belongs to the rows, so the array is good
	// only while those rows live.
	std::vector<struct message_entry> out;
	for (const auto &r : rows)
		out.push_back(r.e);
	return out;
}

std::string ts_of(int i)
{
	char ts[32];
	// ts_of(7) gives "1797000007.000100"; the three-digit pad keeps numbers up to 999 in the same
	// order as their strings.
	snprintf(ts, sizeof ts, "1797000%03d.000100", i);
	return ts;
}

/* n rows of a thread starting at its parent ts_of(first). */
std::vector<row> thread_rows(int first, int n)
{
	std::vector<row> rows;
	// The first row's ts is also the thread's ts, so each thread built here starts at its parent.
	for (int i = 0; i < n; i++)
		rows.emplace_back(ts_of(first + i), "Zoe", "reply " + std::to_string(first + i));
	return rows;
}

int put(struct thread_cache *c, const std::string &chan, const std::vector<row> &rows,
        int from_start = 1, int has_more = 0)
{
	auto e = entries(rows);
	// The thread is named by its first row's ts; "1.000000" stands in only when there are no rows.
	return thread_cache_put(c, chan.c_str(), rows.empty() ? "1.000000" : rows[0].e.ts, e.data(),
	                        (int)e.size(), from_start, has_more);
}

std::vector<std::string> kept_ts(const struct thread_kept *k)
{
	std::vector<std::string> out;
	// A null thread gives an empty list, so a thread that is not found compares as one with no
	// rows.
	for (int i = 0; k && i < k->n; i++)
		out.push_back(k->rows[i].ts);
	return out;
}

class ThreadCacheDir : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/tw-threads-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override
	{
		fs::remove_all(dir);
	}
	std::string read() const
	{
		std::ifstream in(dir + "/threads", std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
	void write(const std::string &bytes) const
	{
		std::ofstream(dir + "/threads", std::ios::binary) << bytes;
	}
	/* A fresh cache read from the file, as after a restart. */
	cache_ptr reload() const
	{
		cache_ptr c = new_cache();
		// A fresh zeroed cache for every load, so nothing in memory from before can hide what the
		// file holds.
		EXPECT_EQ(thread_cache_load(c.get(), dir.c_str()), 0);
		return c;
	}
	std::string dir;
};

TEST_F(ThreadCacheDir, RowsOfEveryShapeReadBackAsKept)
{
	std::vector<row> rows;
	rows.emplace_back("1797000001.000100", "Elena", "the parent <b>bold</b> &amp; more");
	// The sender and body carry tab, backslash, CR and LF, all of which must be escaped in the
	// tab-separated file.
	rows.emplace_back("1797000002.000100", "a\tb\\c", "line one\nline two\r\n\ttabbed \\n");
	rows.emplace_back("1797000003.000100", "", "");
	rows.emplace_back("1797000004.000100", "Aiko 👍", "naïve — “quoted” 🎉");
	rows[0].e.reply_count = 3;
	snprintf(rows[0].e.latest_reply, sizeof rows[0].e.latest_reply, "1797000004.000100");
	rows[0].e.flags = MSG_EDITED;
	rows[1].e.flags = MSG_BROADCAST | MSG_BOT;
	snprintf(rows[1].e.reactions, sizeof rows[1].e.reactions, "👍 2\t🎉 5\\");
	for (auto &r : rows)
		snprintf(r.e.thread_ts, sizeof r.e.thread_ts, "%s", rows[0].e.ts);

	cache_ptr c = new_cache();
	ASSERT_EQ(put(c.get(), "C07GENERAL1", rows, 1, 1), 0);
	ASSERT_EQ(thread_cache_save(c.get(), dir.c_str()), 0);
	struct stat st;
	ASSERT_EQ(stat((dir + "/threads").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's messages: the user's alone";
	EXPECT_FALSE(fs::exists(dir + "/threads.tmp"));
	const std::string bytes = read();
	// rfind with position 0 finds a match only at the very start, so this checks that the file
	// begins with the header and then the thread line (channel, thread ts, from_start, has_more).
	EXPECT_EQ(bytes.rfind("# tidewick threads v1\nthread=C07GENERAL1\t1797000001.000100\t1\t1\n", 0),
	          0u)
	    << bytes;
	// Row fields in order: ts, flags, reply count, thread ts, latest reply, sender, reactions,
	// body. Tab becomes \t, backslash becomes \\, and CR and LF become \r and \n.
	EXPECT_NE(bytes.find("row=1797000002.000100\t6\t0\t1797000001.000100\t\ta\\tb\\\\c\t"
	                     "👍 2\\t🎉 5\\\\\tline one\\nline two\\r\\n\\ttabbed \\\\n\n"),
	          std::string::npos)
	    << bytes;

	cache_ptr back = reload();
	ASSERT_EQ(back->count, 1);
	const struct thread_kept *k = thread_cache_find(back.get(), "C07GENERAL1", "1797000001.000100");
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(k->from_start, 1);
	EXPECT_EQ(k->has_more, 1);
	ASSERT_EQ(k->n, (int)rows.size());
	for (size_t i = 0; i < rows.size(); i++) {
		SCOPED_TRACE("row " + std::to_string(i));
		const struct message_entry &a = rows[i].e, &b = k->rows[i];
		EXPECT_STREQ(b.ts, a.ts);
		EXPECT_STREQ(b.sender, a.sender);
		EXPECT_STREQ(b.markup, a.markup);
		EXPECT_STREQ(b.thread_ts, a.thread_ts);
		EXPECT_STREQ(b.latest_reply, a.latest_reply);
		EXPECT_STREQ(b.reactions, a.reactions);
		EXPECT_EQ(b.reply_count, a.reply_count);
		EXPECT_EQ(b.flags, a.flags);
	}
	/* Saved again, the same bytes. */
	ASSERT_EQ(thread_cache_save(back.get(), dir.c_str()), 0);
	// A second save of the loaded cache gives the same bytes, so load and save lose nothing
	// between them.
	EXPECT_EQ(read(), bytes);
}

/* Twenty threads are kept: the one opened longest ago gives way, and a
 * thread opened again counts as opened now. The order survives a restart. */
TEST_F(ThreadCacheDir, TheLeastRecentlyOpenedThreadGivesWay)
{
	cache_ptr c = new_cache();
	for (int t = 0; t < THREAD_CACHE_THREADS; t++)
		ASSERT_EQ(put(c.get(), "C1", thread_rows(t * 10, 2)), 0);
	ASSERT_EQ(c->count, THREAD_CACHE_THREADS);
	/* The oldest opened again, with a new reply: first now. */
	ASSERT_EQ(put(c.get(), "C1", thread_rows(0, 3)), 0);
	EXPECT_EQ(kept_ts(&c->threads[0]).size(), 3u);
	// ts_of(0) has just been refreshed, so the least recently opened thread is now ts_of(10), and
	// it is the one dropped.
	ASSERT_EQ(put(c.get(), "C2", thread_rows(500, 1)), 0);
	ASSERT_EQ(c->count, THREAD_CACHE_THREADS);
	EXPECT_NE(thread_cache_find(c.get(), "C1", ts_of(0).c_str()), nullptr);
	EXPECT_EQ(thread_cache_find(c.get(), "C1", ts_of(10).c_str()), nullptr)
	    << "the least recently opened is dropped";
	EXPECT_NE(thread_cache_find(c.get(), "C1", ts_of(20).c_str()), nullptr);
	// A lookup needs both channel and thread ts to match; the same ts in C2 is a different thread.
	EXPECT_EQ(thread_cache_find(c.get(), "C2", ts_of(0).c_str()), nullptr) << "by channel too";

	ASSERT_EQ(thread_cache_save(c.get(), dir.c_str()), 0);
	cache_ptr back = reload();
	ASSERT_EQ(back->count, THREAD_CACHE_THREADS);
	for (int i = 0; i < THREAD_CACHE_THREADS; i++) {
		SCOPED_TRACE(i);
		EXPECT_STREQ(back->threads[i].channel, c->threads[i].channel);
		EXPECT_STREQ(back->threads[i].thread_ts, c->threads[i].thread_ts);
		EXPECT_EQ(kept_ts(&back->threads[i]), kept_ts(&c->threads[i]));
	}
	EXPECT_STREQ(back->threads[0].channel, "C2");
	/* No rows: the thread is forgotten. */
	ASSERT_EQ(thread_cache_put(back.get(), "C2", ts_of(500).c_str(), nullptr, 0, 1, 0), 0);
	EXPECT_EQ(back->count, THREAD_CACHE_THREADS - 1);
	EXPECT_EQ(thread_cache_find(back.get(), "C2", ts_of(500).c_str()), nullptr);
}

/* Rows past the bound keep the newest (no longer from the parent); a body
 * over its bound is kept cut as valid markup ending in "…", in memory and
 * in the file. */
TEST_F(ThreadCacheDir, RowsAndBodiesAreBounded)
{
	cache_ptr c = new_cache();
	auto many = thread_rows(0, THREAD_CACHE_ROWS + 5);
	auto e = entries(many);
	ASSERT_EQ(thread_cache_put(c.get(), "C1", ts_of(0).c_str(), e.data(), (int)e.size(), 1, 0), 0);
	const struct thread_kept *k = &c->threads[0];
	ASSERT_EQ(k->n, THREAD_CACHE_ROWS);
	// With 5 rows over the bound, the first 5 are dropped, so the kept rows run from ts_of(5) to
	// ts_of(THREAD_CACHE_ROWS + 4).
	EXPECT_STREQ(k->rows[0].ts, ts_of(5).c_str());
	EXPECT_STREQ(k->rows[THREAD_CACHE_ROWS - 1].ts, ts_of(THREAD_CACHE_ROWS + 4).c_str());
	EXPECT_EQ(k->from_start, 0) << "the parent is no longer among them";

	std::string body = "<b>";
	// The é is two bytes in UTF-8, so the cut must fall between characters and not inside one.
	while (body.size() < 3 * THREAD_CACHE_MARKUP_MAX)
		body += "word é ";
	body += "</b>";
	std::vector<row> rows;
	rows.emplace_back(ts_of(900), "Zoe", body);
	rows.emplace_back(ts_of(901), "Zoe", "short");
	ASSERT_EQ(put(c.get(), "C9", rows), 0);
	ASSERT_EQ(thread_cache_save(c.get(), dir.c_str()), 0);
	const cache_ptr loaded = reload();
	for (const struct thread_cache *cc : {c.get(), loaded.get()}) {
		SCOPED_TRACE(cc == c.get() ? "kept" : "loaded");
		const struct thread_kept *t = thread_cache_find(cc, "C9", ts_of(900).c_str());
		ASSERT_NE(t, nullptr);
		const std::string cut = t->rows[0].markup;
		EXPECT_LE(cut.size(), (size_t)THREAD_CACHE_MARKUP_MAX);
		EXPECT_GT(cut.size(), (size_t)THREAD_CACHE_MARKUP_MAX / 2);
		EXPECT_EQ(cut.rfind("<b>word é", 0), 0u);
		// "…" is three bytes in UTF-8 and "</b>" is four, hence the last 7 bytes.
		EXPECT_EQ(cut.substr(cut.size() - 7), "…</b>") << "cut, said, and closed";
		EXPECT_STREQ(t->rows[1].markup, "short");
	}
}

/* A reply the user sent joins the rows only where they reach the thread's
 * end; with the rows full the oldest gives way. */
TEST_F(ThreadCacheDir, ARepliesJoinsOnlyRowsThatReachTheEnd)
{
	cache_ptr c = new_cache();
	ASSERT_EQ(put(c.get(), "C1", thread_rows(0, 3)), 0);
	// has_more = 1 means more replies exist past the kept rows, so a reply sent now cannot be
	// placed after them.
	ASSERT_EQ(put(c.get(), "C2", thread_rows(100, 3), 1, 1), 0);
	ASSERT_EQ(put(c.get(), "C3", thread_rows(200, THREAD_CACHE_ROWS)), 0);
	row sent(ts_of(50), "you", "my *answer*");
	row old(ts_of(1), "you", "older than the last row");
	const struct {
		const char *name, *chan;
		std::string thread;
		const row *reply;
		int rc;
	} cases[] = {
	    {"at the end", "C1", ts_of(0), &sent, 0},
	    {"the same again", "C1", ts_of(0), &sent, 1},
	    {"not newer than the last row", "C1", ts_of(0), &old, 1},
	    {"the rows end before the thread does", "C2", ts_of(100), &sent, 1},
	    {"a thread not kept", "C1", ts_of(7), &sent, 1},
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		// The cases share one cache and run in order: the second finds ts_of(50) already last and
		// so is no longer newer. A return of 1 means the reply was not added.
		EXPECT_EQ(thread_cache_reply(c.get(), t.chan, t.thread.c_str(), &t.reply->e), t.rc);
	}
	EXPECT_EQ(kept_ts(thread_cache_find(c.get(), "C1", ts_of(0).c_str())),
	          (std::vector<std::string>{ts_of(0), ts_of(1), ts_of(2), ts_of(50)}));
	EXPECT_EQ(kept_ts(thread_cache_find(c.get(), "C2", ts_of(100).c_str())).size(), 3u);

	row late(ts_of(300), "you", "after fifty");
	const struct thread_kept *full = thread_cache_find(c.get(), "C3", ts_of(200).c_str());
	ASSERT_EQ(thread_cache_reply(c.get(), "C3", ts_of(200).c_str(), &late.e), 0);
	ASSERT_EQ(full->n, THREAD_CACHE_ROWS);
	// The full thread loses its oldest row, the parent ts_of(200), which is why from_start falls
	// to 0.
	EXPECT_STREQ(full->rows[0].ts, ts_of(201).c_str());
	EXPECT_STREQ(full->rows[THREAD_CACHE_ROWS - 1].ts, ts_of(300).c_str());
	EXPECT_STREQ(full->rows[THREAD_CACHE_ROWS - 1].markup, "after fifty");
	EXPECT_EQ(full->from_start, 0);

	ASSERT_EQ(thread_cache_save(c.get(), dir.c_str()), 0);
	cache_ptr back = reload();
	const struct thread_kept *k = thread_cache_find(back.get(), "C1", ts_of(0).c_str());
	ASSERT_NE(k, nullptr);
	// The reply that joined C1 is saved and loaded like any other row.
	ASSERT_EQ(k->n, 4);
	EXPECT_STREQ(k->rows[3].sender, "you");
	EXPECT_STREQ(k->rows[3].markup, "my *answer*");
}

/* Damaged files load what is sound: each case is a file and the threads
 * (channel/thread: rows, from_start) it gives. */
TEST_F(ThreadCacheDir, DamagedFilesLoadWhatIsSound)
{
	const std::string H = "# tidewick threads v1\n";
	auto thread = [](const std::string &c, const std::string &t, int from = 1, int more = 0) {
		return "thread=" + c + "\t" + t + "\t" + std::to_string(from) + "\t" +
		       std::to_string(more) + "\n";
	};
	// Row fields: ts, flags 0, reply count 0, empty thread ts and latest reply, sender Zoe, empty
	// reactions, then the body.
	auto rowl = [](const std::string &ts, const std::string &body = "b") {
		return "row=" + ts + "\t0\t0\t\t\tZoe\t\t" + body + "\n";
	};
	const std::string good = thread("C1", "1.1") + rowl("1.1") + rowl("1.2");
	// Longer than THREAD_CACHE_LINE_MAX, so the loader must skip this whole line and carry on with
	// the next.
	const std::string huge(THREAD_CACHE_LINE_MAX + 10, 'x');
	std::string many_threads = H;
	for (int i = 0; i < THREAD_CACHE_THREADS + 3; i++)
		many_threads += thread("C1", std::to_string(i) + ".5") + rowl(std::to_string(i) + ".5");
	std::string many_rows = H + thread("C1", "1.1");
	for (int i = 0; i < THREAD_CACHE_ROWS + 3; i++)
		many_rows += rowl("1." + std::to_string(100 + i));
	const struct {
		const char *name;
		std::string file;
		std::vector<std::string> want; /* "C/T:n:from_start" */
	} cases[] = {
	    {"sound", H + good, {"C1/1.1:2:1"}},
	    {"another version", "# tidewick threads v2\n" + good, {}},
	    {"no header", good, {}},
	    {"empty", "", {}},
	    {"a truncated last row", H + good + "row=1.3\t0\t0\t", {"C1/1.1:2:1"}},
	    {"a row with a bad number", H + thread("C1", "1.1") + "row=1.1\tx\t0\t\t\tZ\t\tb\n" + rowl("1.2"),
	     {"C1/1.1:1:0"}},
	    {"an unknown escape", H + thread("C1", "1.1") + rowl("1.1", "a\\qb") + rowl("1.2"),
	     {"C1/1.1:1:0"}},
	    {"a line too long, then sound", H + huge + "\n" + good, {"C1/1.1:2:1"}},
	    {"a NUL in a row", H + thread("C1", "1.1") + rowl("1.1", std::string("a\0b", 3)) + rowl("1.2"),
	     {"C1/1.1:1:0"}},
	    {"rows out of order", H + thread("C1", "1.1") + rowl("1.1") + rowl("1.3") + rowl("1.2"),
	     {"C1/1.1:2:1"}},
	    {"a bad thread line skips its rows",
	     H + "thread=C1\t\t1\t0\n" + rowl("1.1") + thread("C2", "2.1") + rowl("2.1"),
	     {"C2/2.1:1:1"}},
	    {"a control byte in an id", H + thread("C\x01", "1.1") + rowl("1.1"), {}},
	    {"a thread without rows", H + thread("C1", "1.1") + good, {"C1/1.1:2:1"}},
	    {"a thread twice: the first stays",
	     H + good + thread("C1", "1.1") + rowl("1.5") + thread("C3", "3.1") + rowl("3.1"),
	     {"C1/1.1:2:1", "C3/3.1:1:1"}},
	    {"unknown keys and comments", H + "# note\nfuture=1\n" + good + "x=y\n", {"C1/1.1:2:1"}},
	    {"CR LF lines", "# tidewick threads v1\r\nthread=C1\t1.1\t1\t0\r\nrow=1.1\t0\t0\t\t\tZ\t\tb\r\n",
	     {"C1/1.1:1:1"}},
	    {"too many threads", many_threads, {}},
	    {"too many rows", many_rows, {"C1/1.1:50:0"}},
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		write(t.file);
		cache_ptr c = reload();
		std::vector<std::string> got;
		for (int i = 0; i < c->count; i++) {
			const struct thread_kept *k = &c->threads[i];
			got.push_back(std::string(k->channel) + "/" + k->thread_ts + ":" +
			              std::to_string(k->n) + ":" + std::to_string(k->from_start));
		}
		// Here the list is too long to write out, so only its size and ends are checked: the first
		// THREAD_CACHE_THREADS threads of the file are kept in file order.
		if (std::string(t.name) == "too many threads") {
			ASSERT_EQ(got.size(), (size_t)THREAD_CACHE_THREADS);
			EXPECT_EQ(got[0], "C1/0.5:1:1");
			EXPECT_EQ(got.back(), "C1/" + std::to_string(THREAD_CACHE_THREADS - 1) + ".5:1:1");
			continue;
		}
		EXPECT_EQ(got, t.want);
	}
}

TEST_F(ThreadCacheDir, AFailedSaveLeavesTheOldFileAndBadArgumentsChangeNothing)
{
	cache_ptr c = new_cache();
	ASSERT_EQ(put(c.get(), "C1", thread_rows(0, 2)), 0);
	ASSERT_EQ(thread_cache_save(c.get(), dir.c_str()), 0);
	const std::string before = read();
	/* A directory where the temporary file goes: the save fails. */
	fs::create_directory(dir + "/threads.tmp");
	fs::create_directory(dir + "/threads.tmp/x");
	// C2 is added first, so an old file found unchanged shows that the failed save wrote none of
	// it.
	ASSERT_EQ(put(c.get(), "C2", thread_rows(10, 2)), 0);
	EXPECT_EQ(thread_cache_save(c.get(), dir.c_str()), -1);
	EXPECT_EQ(read(), before);
	EXPECT_EQ(thread_cache_save(c.get(), (dir + "/absent").c_str()), -1);
	EXPECT_EQ(thread_cache_save(c.get(), ""), -1);
	EXPECT_EQ(thread_cache_save(nullptr, dir.c_str()), -1);
	EXPECT_EQ(thread_cache_load(c.get(), ""), -1);
	EXPECT_EQ(thread_cache_load(nullptr, dir.c_str()), -1);
	auto e = entries(thread_rows(0, 1));
	EXPECT_EQ(thread_cache_put(c.get(), "", "1.1", e.data(), 1, 1, 0), -1);
	EXPECT_EQ(thread_cache_put(c.get(), "C1", "", e.data(), 1, 1, 0), -1);
	// Neither refused put changed anything: C1 and C2 are still the only threads.
	EXPECT_EQ(c->count, 2);
	/* Without a file: nothing kept, no failure. */
	EXPECT_EQ(thread_cache_load(c.get(), (dir + "/absent").c_str()), 0);
	EXPECT_EQ(c->count, 0);
}

} // namespace
