/* The users file on real files in temporary directories: the bytes
 * written, a round trip through a fresh cache (names, real names, handles
 * and expiries), saving only what changed, and a loader that keeps what is
 * sound in truncated, garbage and oversized text. */
#include "client/users_file.h"

#include "client/users_cache.h"
#include "client/users_cache_hooks.h"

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

int64_t fake_now;

int64_t fake_clock(void *)
{
	return fake_now;
}

class UsersFile : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		fake_now = 1800000000;
		users_cache_reset();
		users_cache_set_clock(fake_clock, nullptr);
		char tmpl[] = "/tmp/tw-users-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override
	{
		users_cache_set_clock(nullptr, nullptr);
		users_cache_reset();
		fs::remove_all(dir);
	}
	std::string path() const
	{
		return dir + "/users";
	}
	/* The cache as "id:name/real/handle@expires" lines, slot order. */
	static std::vector<std::string> people()
	{
		struct users_cache_person p[USERS_CACHE_SLOTS];
		int n = users_cache_people(p, USERS_CACHE_SLOTS);
		std::vector<std::string> v;
		for (int i = 0; i < n; i++)
			v.push_back(std::string(p[i].id) + ":" + p[i].name + "/" + p[i].real_name +
			            "/" + p[i].handle + "@" + std::to_string(p[i].expires));
		return v;
	}
	/* Loads text as the file into an empty cache. */
	std::vector<std::string> load(const std::string &text)
	{
		std::ofstream(path(), std::ios::binary) << text;
		users_cache_reset();
		EXPECT_EQ(users_file_load(dir.c_str()), 0);
		return people();
	}
	std::string dir;
};

TEST_F(UsersFile, PeopleAreWrittenOneLineEachAndComeBackIntoAFreshCache)
{
	users_cache_put_person("U1", "Elena M\xc3\xa1rquez", "Elena M\xc3\xa1rquez Ruiz", "elena");
	fake_now += 60;
	users_cache_put_person("U2", "tab\there", "back\\slash", "line\nbreak\r");
	users_cache_put("U3", "Cy");
	ASSERT_EQ(users_file_save(dir.c_str()), 0);
	EXPECT_EQ(support_read_file(path()),
	          "# tidewick users v1\n"
	          "user=U1\t1800086400\tElena M\xc3\xa1rquez\tElena M\xc3\xa1rquez Ruiz\telena\n"
	          "user=U2\t1800086460\ttab\\there\tback\\\\slash\tline\\nbreak\\r\n"
	          "user=U3\t1800086460\tCy\t\t\n");
	struct stat st;
	ASSERT_EQ(stat(path().c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_FALSE(fs::exists(path() + ".tmp"));

	const std::vector<std::string> before = people();
	users_cache_reset();
	ASSERT_EQ(users_file_load(dir.c_str()), 0);
	EXPECT_EQ(people(), before);
	char id[USER_ID_CAP];
	ASSERT_EQ(users_cache_find_by_name("ELENA", id, sizeof id), 1);
	EXPECT_STREQ(id, "U1");
}

TEST_F(UsersFile, OnlyTheUnexpiredAreSavedOrTakenBack)
{
	users_cache_put("U1", "Ann");
	fake_now += 100;
	users_cache_put("U2", "Bo");
	ASSERT_EQ(users_file_save(dir.c_str()), 0);
	/* A day after Ann's store: only Bo comes back. */
	fake_now += USERS_CACHE_TTL - 100;
	users_cache_reset();
	ASSERT_EQ(users_file_load(dir.c_str()), 0);
	EXPECT_EQ(people(), (std::vector<std::string>{"U2:Bo//@1800086500"}));
	ASSERT_EQ(users_file_save(dir.c_str()), 0);
	EXPECT_EQ(support_read_file(path()), "# tidewick users v1\nuser=U2\t1800086500\tBo\t\t\n");
}

TEST_F(UsersFile, TheFileIsWrittenOnlyWhenTheCacheChanged)
{
	users_cache_put("U1", "Ann");
	ASSERT_EQ(users_file_save_if_changed(dir.c_str()), 0);
	ASSERT_TRUE(fs::exists(path()));
	fs::remove(path());
	EXPECT_EQ(users_file_save_if_changed(dir.c_str()), 0);
	EXPECT_FALSE(fs::exists(path())) << "nothing new: nothing written";
	users_cache_put("U2", "Bo");
	EXPECT_EQ(users_file_save_if_changed(dir.c_str()), 0);
	EXPECT_TRUE(fs::exists(path()));
	/* What was just loaded is not new either. */
	fs::remove(path());
	std::ofstream(path()) << "user=U7\t1900000000\tZed\t\t\n";
	ASSERT_EQ(users_file_load(dir.c_str()), 0);
	EXPECT_EQ(users_file_save_if_changed(dir.c_str()), 0);
	EXPECT_EQ(support_read_file(path()), "user=U7\t1900000000\tZed\t\t\n");
}

TEST_F(UsersFile, TheLoaderKeepsWhatIsSoundInAnyText)
{
	const std::string head = "# tidewick users v1\n";
	const std::string ann = "user=U1\t1900000000\tAnn\tAnn A\tann\n";
	const std::string ann_seen = "U1:Ann/Ann A/ann@1900000000";
	const std::string many = [] {
		std::string s;
		for (int i = 0; i < USERS_CACHE_SLOTS + 10; i++)
			s += "user=U" + std::to_string(100 + i) + "\t1900000000\tp\t\t\n";
		return s;
	}();
	struct row {
		const char *what;
		std::string text;
		std::vector<std::string> want;
	} rows[] = {
	    {"empty", "", {}},
	    {"header only", head, {}},
	    {"garbage", "\x01\x02\nzzz\n=\t\t\t\t\nuser\n", {}},
	    {"one person", head + ann, {ann_seen}},
	    {"no header, CRLF", "user=U1\t1900000000\tAnn\tAnn A\tann\r\n", {ann_seen}},
	    {"truncated in the last field: no fifth field",
	     head + ann + "user=U2\t1900000000\tBo\tBo B",
	     {ann_seen}},
	    {"truncated after the fourth tab: an empty handle",
	     head + ann + "user=U2\t1900000000\tBo\tBo B\t",
	     {ann_seen, "U2:Bo/Bo B/@1900000000"}},
	    {"six fields", head + "user=U2\t1900000000\tBo\t\t\textra\n" + ann, {ann_seen}},
	    {"a bad id",
	     head + "user=u2\t1900000000\tBo\t\t\nuser=\t1900000000\tBo\t\t\n" + ann,
	     {ann_seen}},
	    {"an id of 32 bytes",
	     head + "user=" + std::string(32, 'U') + "\t1900000000\tBo\t\t\n",
	     {}},
	    {"a bad expiry", head + "user=U2\t19x\tBo\t\t\nuser=U3\t\tCy\t\t\n" + ann, {ann_seen}},
	    {"an expired one", head + "user=U2\t1800000000\tBo\t\t\n" + ann, {ann_seen}},
	    {"no display name", head + "user=U2\t1900000000\t\tBo B\tbo\n" + ann, {ann_seen}},
	    {"escapes",
	     "user=U2\t1900000000\ta\\\\b\\tc\\x\\\tr\\nn\t\\\n",
	     {"U2:a\\b\tcx\\/r\nn/\\@1900000000"}},
	    {"a name cut at 95 bytes on a character boundary",
	     "user=U2\t1900000000\t" + std::string(94, 'n') + "\xc3\xa9" + "\t\t\n",
	     {"U2:" + std::string(94, 'n') + "//@1900000000"}},
	    {"an oversized line is skipped whole, its tail too",
	     "user=U2\t1900000000\t" + std::string(2000, 'x') + "\nuser=U3\t1900000000\tCy\t\t\n" +
	         ann,
	     {"U3:Cy//@1900000000", ann_seen}},
	    {"a NUL in a line",
	     std::string("user=U2\t1900000000\tB\0o\t\t\n", 25) + ann,
	     {ann_seen}},
	    {"a repeated id: the later line refreshes it",
	     ann + "user=U1\t1950000000\tAnnie\t\t\n",
	     {"U1:Annie//@1950000000"}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(load(r.text), r.want);
	}
	/* At most a cache's worth of lines is taken: the first 64. */
	std::vector<std::string> got = load(many);
	ASSERT_EQ(got.size(), (size_t)USERS_CACHE_SLOTS);
	EXPECT_EQ(got.front().substr(0, 5), "U100:");
	EXPECT_EQ(got.back().substr(0, 5), "U163:");
}

TEST_F(UsersFile, WithoutAFileNothingChangesAndBadDirectoriesFail)
{
	users_cache_put("U1", "Ann");
	ASSERT_EQ(users_file_load(dir.c_str()), 0);
	EXPECT_EQ(people().size(), 1u);
	EXPECT_EQ(users_file_load(""), -1);
	EXPECT_EQ(users_file_load(nullptr), -1);
	EXPECT_EQ(users_file_save(nullptr), -1);
	EXPECT_EQ(users_file_save(std::string(510, 'd').c_str()), -1);
	/* A failed save leaves the old file. */
	ASSERT_EQ(users_file_save(dir.c_str()), 0);
	const std::string before = support_read_file(path());
	fs::create_directory(path() + ".tmp");
	users_cache_put("U2", "Bo");
	EXPECT_EQ(users_file_save(dir.c_str()), -1);
	EXPECT_EQ(support_read_file(path()), before);
}

} // namespace
