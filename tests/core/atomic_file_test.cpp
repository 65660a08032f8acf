/* The atomic, durable file replacement every save goes through: the new
 * contents land whole with the caller's mode, and every way a save can
 * fail part-way leaves the old file as it was and no temporary behind. */
#include "core/atomic_file.h"

#include "core/atomic_file_hooks.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

void spit(const std::string &p, const std::string &text)
{
	std::ofstream(p, std::ios::binary) << text;
}

class AtomicFile : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/tw_atomic_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		path = dir + "/file";
	}
	void TearDown() override
	{
		std::string cmd = "rm -rf '" + dir + "'";
		ASSERT_EQ(system(cmd.c_str()), 0);
	}

	std::string slurp(const std::string &p)
	{
		std::ifstream in(p, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
	/* Through std::filesystem, which reads directories with large-file
	 * support also in the 32-bit ARM build, where readdir fails on ext4's
	 * 64-bit directory offsets. */
	std::vector<std::string> listing()
	{
		std::vector<std::string> names;
		for (const auto &e : std::filesystem::directory_iterator(dir))
			names.push_back(e.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}
	/* One save of text; the result of the commit, or of the step that
	 * failed before it. */
	int save(const std::string &p, const std::string &text, mode_t mode = 0600)
	{
		struct atomic_file f;
		if (atomic_file_open(&f, p.c_str(), mode) != 0)
			return -1;
		if (atomic_file_write(&f, text.data(), text.size()) != 0) {
			atomic_file_abort(&f);
			return -1;
		}
		return atomic_file_commit(&f);
	}

	/* Runs fn with files limited to 1024 bytes: a write past that fails
	 * part-way, whoever runs the test. */
	template <class F> void with_small_file_limit(F fn)
	{
		struct rlimit saved;
		ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
		struct rlimit small = saved;
		small.rlim_cur = 1024;
		sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
		fn();
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
		signal(SIGXFSZ, old_handler);
	}

	std::string dir;
	std::string path;
};

TEST_F(AtomicFile, SaveReplacesTheFileWholeWithTheGivenMode)
{
	spit(path, "old contents that are longer than the new ones\n");
	for (mode_t mode : {0600, 0640}) {
		SCOPED_TRACE(mode);
		ASSERT_EQ(save(path, "new\n", mode), 0);
		EXPECT_EQ(slurp(path), "new\n");
		struct stat st;
		ASSERT_EQ(stat(path.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, mode);
		EXPECT_EQ(listing(), std::vector<std::string>{"file"});
	}
}

TEST_F(AtomicFile, LeftOverTemporaryWithWiderModeIsTightened)
{
	spit(path + ".tmp", "stale");
	ASSERT_EQ(chmod((path + ".tmp").c_str(), 0644), 0);
	ASSERT_EQ(save(path, "secret", 0600), 0);
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_EQ(slurp(path), "secret");
}

TEST_F(AtomicFile, FailuresLeaveTheOldFileAndNoTemporary)
{
	/* Each case sets the stage and answers the path to replace; none
	 * depends on who runs the test (root included). */
	const struct {
		const char *name;
		std::string (*stage)(const std::string &d); /* d: the directory of "file" */
	} cases[] = {
	    {"directory component is a file",
	     [](const std::string &d) {
		     spit(d + "/plain", "x");
		     return d + "/plain/file";
	     }},
	    {"temporary is a directory",
	     [](const std::string &d) {
		     mkdir((d + "/file.tmp").c_str(), 0700);
		     return d + "/file";
	     }},
	    {"rename onto a non-empty directory",
	     [](const std::string &d) {
		     mkdir((d + "/sub").c_str(), 0700);
		     spit(d + "/sub/inner", "x");
		     return d + "/sub";
	     }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		spit(path, "old");
		std::string target = c.stage(dir);
		std::vector<std::string> before = listing();
		EXPECT_EQ(save(target, "new"), -1);
		EXPECT_EQ(slurp(path), "old");
		EXPECT_EQ(listing(), before);
	}
}

TEST_F(AtomicFile, WriteFailingPartWayLeavesTheOldFile)
{
	spit(path, "old");
	std::string big(64 * 1024, 'n');
	struct atomic_file f;
	int opened = -2, wrote = -2, later = -2, committed = -2;
	with_small_file_limit([&] {
		opened = atomic_file_open(&f, path.c_str(), 0600);
		wrote = atomic_file_write(&f, big.data(), big.size());
		later = atomic_file_write(&f, "x", 1);
		committed = atomic_file_commit(&f);
	});

	EXPECT_EQ(opened, 0);
	EXPECT_EQ(wrote, -1);
	EXPECT_EQ(later, -1);
	EXPECT_EQ(committed, -1);
	EXPECT_EQ(slurp(path), "old");
	EXPECT_EQ(listing(), std::vector<std::string>{"file"});
}

/* The buffered writer: small pieces, a piece that fills the buffer past
 * its end and one larger than the buffer come out in order; a refusal by
 * the caller (ok cleared) or a write failing part-way leaves the old file. */
TEST_F(AtomicFile, TheWriterKeepsPiecesInOrderAndFailsWhole)
{
	static struct atomic_writer w;
	std::string want;
	ASSERT_EQ(atomic_writer_open(&w, path.c_str(), 0600), 0);
	for (int i = 0; i < 5000; i++) {
		const std::string piece = "line " + std::to_string(i) + "\n";
		atomic_writer_put(&w, piece.data(), piece.size());
		want += piece;
	}
	const std::string big(ATOMIC_WRITER_BUF + 17, 'b'), odd(ATOMIC_WRITER_BUF - 3, 'o');
	for (const std::string *piece : {&odd, &big, &odd}) {
		atomic_writer_put(&w, piece->data(), piece->size());
		want += *piece;
	}
	ASSERT_EQ(atomic_writer_close(&w), 0);
	EXPECT_EQ(slurp(path), want);
	EXPECT_EQ(listing(), std::vector<std::string>{"file"});

	spit(path, "old");
	ASSERT_EQ(atomic_writer_open(&w, path.c_str(), 0600), 0);
	atomic_writer_put(&w, "new", 3);
	w.ok = 0; /* the caller found a value that would not read back */
	atomic_writer_put(&w, "more", 4);
	EXPECT_EQ(atomic_writer_close(&w), -1);
	EXPECT_EQ(slurp(path), "old");
	EXPECT_EQ(listing(), std::vector<std::string>{"file"});

	int opened = -2, closed = -2;
	with_small_file_limit([&] {
		opened = atomic_writer_open(&w, path.c_str(), 0600);
		atomic_writer_put(&w, big.data(), big.size());
		closed = atomic_writer_close(&w);
	});
	EXPECT_EQ(opened, 0);
	EXPECT_EQ(closed, -1);
	EXPECT_EQ(slurp(path), "old");
	EXPECT_EQ(listing(), std::vector<std::string>{"file"});
}

TEST_F(AtomicFile, AbortRemovesTheTemporaryAndKeepsTheOldFile)
{
	spit(path, "old");
	struct atomic_file f;
	ASSERT_EQ(atomic_file_open(&f, path.c_str(), 0600), 0);
	ASSERT_EQ(atomic_file_write(&f, "half", 4), 0);
	atomic_file_abort(&f);
	atomic_file_abort(&f); /* twice is harmless */
	EXPECT_EQ(atomic_file_commit(&f), -1);
	EXPECT_EQ(slurp(path), "old");
	EXPECT_EQ(listing(), std::vector<std::string>{"file"});
}

/* What the file system looked like at each flush. */
struct flush_seen {
	int is_directory;
	std::string fd_path;    /* what the descriptor names */
	std::string target;     /* contents of the path being replaced */
	bool temporary_present; /* "<path>.tmp" exists */
};

struct flush_log {
	std::string path;
	std::vector<flush_seen> seen;
	int fail_directory = -1; /* fail the flush of this kind (0 file, 1 directory) */
};

std::string fd_path(int fd)
{
	char link[64], target[PATH_MAX];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, target, sizeof target - 1);
	return n > 0 ? std::string(target, (size_t)n) : "?";
}

int record_flush(void *user, int fd, int is_directory)
{
	flush_log *log = static_cast<flush_log *>(user);
	std::ifstream in(log->path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	struct stat st;
	log->seen.push_back(
	    {is_directory, fd_path(fd), ss.str(), stat((log->path + ".tmp").c_str(), &st) == 0});
	if (is_directory == log->fail_directory)
		return -1;
	return fsync(fd);
}

/* The new contents are flushed while the old file still stands, and the
 * directory once the rename has put them in place: a power cut at any
 * moment leaves the old file or the whole new one. */
TEST_F(AtomicFile, TheFileIsFlushedBeforeTheRenameAndTheDirectoryAfterIt)
{
	spit(path, "old");
	flush_log log;
	log.path = path;
	atomic_file_set_sync(record_flush, &log);
	int rc = save(path, "new");
	atomic_file_set_sync(nullptr, nullptr);
	ASSERT_EQ(rc, 0);
	ASSERT_EQ(log.seen.size(), 2u);
	EXPECT_EQ(log.seen[0].is_directory, 0);
	EXPECT_EQ(log.seen[0].fd_path, path + ".tmp");
	EXPECT_EQ(log.seen[0].target, "old");
	EXPECT_TRUE(log.seen[0].temporary_present);
	EXPECT_EQ(log.seen[1].is_directory, 1);
	EXPECT_EQ(log.seen[1].fd_path, dir);
	EXPECT_EQ(log.seen[1].target, "new");
	EXPECT_FALSE(log.seen[1].temporary_present);
	EXPECT_EQ(slurp(path), "new");
}

TEST_F(AtomicFile, AFailedFlushIsAFailedSave)
{
	const struct {
		const char *name;
		int fail_directory;
		const char *left; /* contents of the path afterwards */
		size_t flushes;
	} cases[] = {
	    /* Before the rename: nothing replaced, no temporary left. */
	    {"file flush fails", 0, "old", 1},
	    /* After the rename the new file stands, but the caller hears that
	     * it may not survive a power cut. */
	    {"directory flush fails", 1, "new", 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		spit(path, "old");
		flush_log log;
		log.path = path;
		log.fail_directory = c.fail_directory;
		atomic_file_set_sync(record_flush, &log);
		int rc = save(path, "new");
		atomic_file_set_sync(nullptr, nullptr);
		EXPECT_EQ(rc, -1);
		EXPECT_EQ(log.seen.size(), c.flushes);
		EXPECT_EQ(slurp(path), c.left);
		EXPECT_EQ(listing(), std::vector<std::string>{"file"});
	}
}

TEST_F(AtomicFile, BadArgumentsCreateNothing)
{
	struct atomic_file f;
	EXPECT_EQ(atomic_file_open(nullptr, path.c_str(), 0600), -1);
	EXPECT_EQ(atomic_file_open(&f, nullptr, 0600), -1);
	EXPECT_EQ(atomic_file_open(&f, "", 0600), -1);
	EXPECT_EQ(f.fd, -1);
	std::string too_long(ATOMIC_PATH_CAP, 'a');
	EXPECT_EQ(atomic_file_open(&f, too_long.c_str(), 0600), -1);
	EXPECT_EQ(f.fd, -1);
	EXPECT_TRUE(listing().empty());
	EXPECT_EQ(atomic_file_write(nullptr, "x", 1), -1);
	EXPECT_EQ(atomic_file_commit(nullptr), -1);
	atomic_file_abort(nullptr);
}

} // namespace
