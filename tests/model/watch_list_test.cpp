/* The watch list: adding within the limit, removing, and its file on real
 * files in temporary directories: the exact bytes written, round trips,
 * and a loader that keeps what is sound in truncated, garbage and
 * oversized text. */
#include "model/watch_list.h"

#include <gtest/gtest.h>

#include "support/files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Copies the first count entries of ids into strings, in list order, so a test can compare a whole
// list with one EXPECT_EQ.
std::vector<std::string> ids_of(const struct watch_list *w)
{
	std::vector<std::string> v;
	for (int i = 0; i < w->count; i++)
		v.push_back(w->ids[i]);
	return v;
}

// Traced with a limit of 3: C1 and D2 are added, a repeated C1 still returns 0 but adds nothing,
// G3 makes three, and C4 is refused with -1; once D2 is removed, C4 fits and goes to the end.
TEST(WatchList, IdsAreAddedInOrderWithinTheLimitAndRemovedKeepingTheOrder)
{
	struct watch_list w;
	watch_list_clear(&w);
	EXPECT_EQ(watch_list_add(&w, "C1", 3), 0);
	EXPECT_EQ(watch_list_add(&w, "D2", 3), 0);
	EXPECT_EQ(watch_list_add(&w, "C1", 3), 0) << "already there";
	EXPECT_EQ(watch_list_add(&w, "G3", 3), 0);
	EXPECT_EQ(watch_list_add(&w, "C4", 3), -1) << "full at the limit";
	EXPECT_EQ(ids_of(&w), (std::vector<std::string>{"C1", "D2", "G3"}));
	EXPECT_EQ(watch_list_has(&w, "D2"), 1);
	// watch_list_has matches whole ids only: "D" is a prefix of "D2" yet is not found.
	EXPECT_EQ(watch_list_has(&w, "D"), 0);
	EXPECT_EQ(watch_list_remove(&w, "D2"), 0);
	// Removing an id that is no longer there returns -1 rather than 0.
	EXPECT_EQ(watch_list_remove(&w, "D2"), -1);
	EXPECT_EQ(ids_of(&w), (std::vector<std::string>{"C1", "G3"}));
	EXPECT_EQ(watch_list_add(&w, "C4", 3), 0);
	EXPECT_EQ(ids_of(&w), (std::vector<std::string>{"C1", "G3", "C4"}));
	/* A limit above the capacity is the capacity. */
	for (int i = 0; i < 20; i++)
		watch_list_add(&w, ("C9" + std::to_string(i)).c_str(), 100);
	// The return values in the loop above are ignored because the later adds fail once the list is
	// full; the count stops at WATCH_MAX, not at the limit of 100.
	EXPECT_EQ(w.count, WATCH_MAX);
}

// Each row is checked both through watch_list_valid_id and through watch_list_add, so add refuses
// exactly the ids the validator rejects: empty, 32 bytes, lowercase, space, newline, hyphen or
// non-ASCII.
TEST(WatchList, OnlyTheServicesIdShapesAreTaken)
{
	struct row {
		std::string id;
		int valid;
	} rows[] = {
	    {"C08PLATFRM1", 1},
	    {"D1", 1},
	    {"G08MPIM0001", 1},
	    {std::string(31, 'C'), 1},
	    {std::string(32, 'C'), 0},
	    {"", 0},
	    {"c1", 0},
	    {"C 1", 0},
	    {"C1\n", 0},
	    {"C-1", 0},
	    {"C\xc3\x89", 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.id);
		EXPECT_EQ(watch_list_valid_id(r.id.c_str()), r.valid);
		struct watch_list w;
		watch_list_clear(&w);
		EXPECT_EQ(watch_list_add(&w, r.id.c_str(), 8), r.valid ? 0 : -1);
	}
	EXPECT_EQ(watch_list_valid_id(nullptr), 0);
}

// Each test gets a fresh mkdtemp directory, removed in TearDown; the list's file is always
// "<dir>/watch".
class WatchFile : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/tw-watch-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override
	{
		fs::remove_all(dir);
	}
	std::string path() const
	{
		return dir + "/watch";
	}
	/* Loads text as the file; the ids, with the origin first. */
	std::vector<std::string> load(const std::string &text)
	{
		std::ofstream(path(), std::ios::binary) << text;
		struct watch_list w;
		// Filling the list with 0x5a first means any field the loader forgets to set shows up as
		// garbage instead of a lucky zero.
		memset(&w, 0x5a, sizeof w);
		EXPECT_EQ(watch_list_load(&w, dir.c_str()), 0);
		// The origin comes first as a number; the rows show 0 for nothing chosen, 1 for
		// WATCH_DEFAULT and 2 for WATCH_USER.
		std::vector<std::string> v{std::to_string(w.origin)};
		for (const auto &id : ids_of(&w))
			v.push_back(id);
		return v;
	}
	std::string dir;
};

TEST_F(WatchFile, TheChoiceIsWrittenByteForByteAndComesBack)
{
	struct watch_list w;
	watch_list_clear(&w);
	w.origin = WATCH_USER;
	for (const char *id : {"D08P000002", "C08PLATFRM1", "G08MPIM0003"})
		ASSERT_EQ(watch_list_add(&w, id, 8), 0);
	// Expected bytes: a header comment, one by= line, then one watch= line per id in list order;
	// the file is mode 0600 and no .tmp file is left behind.
	ASSERT_EQ(watch_list_save(&w, dir.c_str()), 0);
	EXPECT_EQ(support_read_file(path()),
	          "# tidewick watch v1\nby=user\n"
	          "watch=D08P000002\nwatch=C08PLATFRM1\nwatch=G08MPIM0003\n");
	struct stat st;
	ASSERT_EQ(stat(path().c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_FALSE(fs::exists(path() + ".tmp"));
	EXPECT_EQ(load(support_read_file(path())),
	          (std::vector<std::string>{"2", "D08P000002", "C08PLATFRM1", "G08MPIM0003"}));

	/* The first start's fill, and an emptied choice, are kept as such. */
	w.origin = WATCH_DEFAULT;
	ASSERT_EQ(watch_list_save(&w, dir.c_str()), 0);
	EXPECT_EQ(load(support_read_file(path()))[0], "1");
	watch_list_clear(&w);
	w.origin = WATCH_USER;
	ASSERT_EQ(watch_list_save(&w, dir.c_str()), 0);
	// A cleared list saved with the user's origin loads as "2" with no ids, which is distinct from
	// having no file at all ("0").
	EXPECT_EQ(load(support_read_file(path())), (std::vector<std::string>{"2"}));
}

TEST_F(WatchFile, TheLoaderKeepsWhatIsSoundInAnyText)
{
	const std::string head = "# tidewick watch v1\nby=user\n";
	// Nine ids, C1 to C9, one more than the loader's cap of eight, so C9 must be dropped.
	const std::string nine = [] {
		std::string s;
		for (int i = 1; i <= 9; i++)
			s += "watch=C" + std::to_string(i) + "\n";
		return s;
	}();
	// Every row must load with a return of 0. The oversized row is a single 316-byte line from
	// "watch=C1" through "watch=C9", so it is skipped as a whole and neither id is kept. "#"
	// followed by 254 x is exactly 255 bytes and is still read.
	struct row {
		const char *what;
		std::string text;
		std::vector<std::string> want; /* origin, then the ids */
	} rows[] = {
	    {"empty file: nothing chosen", "", {"0"}},
	    {"garbage: nothing chosen", "\x01\x02 zzz\n==\nwatchC1\n", {"0"}},
	    {"header only: the user's, empty", "# tidewick watch v1\n", {"2"}},
	    {"truncated in the middle of an id", head + "watch=C1\nwatch=C0", {"2", "C1", "C0"}},
	    {"truncated in a key", head + "watch=C1\nwat", {"2", "C1"}},
	    {"no header, ids only: the user's", "watch=C1\nwatch=D2\n", {"2", "C1", "D2"}},
	    {"by default", "by=default\nwatch=C1\n", {"1", "C1"}},
	    {"by anything else: the user's", "by=robot\nwatch=C1\n", {"2", "C1"}},
	    {"the later by wins", "by=user\nby=default\n", {"1"}},
	    {"CRLF ends", "# tidewick watch v1\r\nby=default\r\nwatch=C1\r\n", {"1", "C1"}},
	    {"repeats, bad ids, other keys and comments",
	     head + "watch=C1\nwatch=C1\nwatch=c2\nwatch=\nwatch= C3\nWatch=C4\n#watch=C5\n"
	            "watched=C6\nwatch=C7\n",
	     {"2", "C1", "C7"}},
	    {"at most eight", head + nine, {"2", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8"}},
	    {"an id of 32 bytes",
	     head + "watch=" + std::string(32, 'C') + "\nwatch=C1\n",
	     {"2", "C1"}},
	    {"an oversized line is skipped whole, its tail too",
	     head + "watch=C1" + std::string(300, '0') + "watch=C9\nwatch=C2\n",
	     {"2", "C2"}},
	    {"a line of exactly 255 bytes is read",
	     head + "watch=C1\n#" + std::string(254, 'x') + "\nwatch=C2\n",
	     {"2", "C1", "C2"}},
	    {"a line holding a NUL is skipped whole",
	     head + std::string("watch=C1\0C9\n", 12) + "watch=C2\n",
	     {"2", "C2"}},
	    {"last line without LF", head + "watch=C1", {"2", "C1"}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(load(r.text), r.want);
	}
}

TEST_F(WatchFile, WithoutAFileNothingIsChosenAndBadArgumentsFail)
{
	struct watch_list w;
	memset(&w, 0x5a, sizeof w);
	// With no file the load succeeds and overwrites the 0x5a fill with WATCH_NONE and a count of
	// 0.
	ASSERT_EQ(watch_list_load(&w, dir.c_str()), 0);
	EXPECT_EQ(w.origin, WATCH_NONE);
	EXPECT_EQ(w.count, 0);
	EXPECT_EQ(watch_list_load(&w, ""), -1);
	EXPECT_EQ(watch_list_load(nullptr, dir.c_str()), -1);
	EXPECT_EQ(watch_list_save(&w, nullptr), -1);
	// 510 bytes plus "/watch" makes a 516-byte path, too long for both save and load; the failed
	// load leaves w as the earlier load set it.
	const std::string long_dir(510, 'd');
	EXPECT_EQ(watch_list_save(&w, long_dir.c_str()), -1);
	EXPECT_EQ(watch_list_load(&w, long_dir.c_str()), -1);
	EXPECT_EQ(w.origin, WATCH_NONE);
	EXPECT_EQ(w.count, 0);
}

TEST_F(WatchFile, AFailedSaveLeavesTheOldFile)
{
	struct watch_list w;
	watch_list_clear(&w);
	w.origin = WATCH_USER;
	watch_list_add(&w, "C1", 8);
	ASSERT_EQ(watch_list_save(&w, dir.c_str()), 0);
	const std::string before = support_read_file(path());
	/* A directory where the temporary file goes. */
	fs::create_directory(path() + ".tmp");
	watch_list_add(&w, "C2", 8);
	EXPECT_EQ(watch_list_save(&w, dir.c_str()), -1);
	EXPECT_EQ(support_read_file(path()), before);
}

} // namespace
