/* What the flows keep on disk and read back, on real files in temporary
 * directories and without a display: the screen table's names in the UI
 * state file, the UI state written by the save only (after a successful
 * cache save, and only when the screen or the conversation changed; never
 * by a paint), the start-up load that reopens the recorded channel and
 * forgets the Web API's session flags, and the regrab test. */
#include "support/models.h"
#include "flows/flow.h"

#include "client/slack_hooks.h"
#include "core/atomic_file_hooks.h"
#include "flows/paint.h"
#include "flows/report.h"
#include "flows/screen_table.h"
#include "model/cache.h"
#include "model/model_hooks.h"
#include "model/ui_state.h"

#include <gtest/gtest.h>

#include "support/files.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

class SaveDir : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array
		// and not a string literal.
		char tmpl[] = "/tmp/tw-flows-save-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		cfg = std::make_unique<struct config>();
		// Every test points the config's data directory at its own fresh directory; "%s" with
		// snprintf truncates to fit and always terminates the string.
		snprintf(cfg->data_dir, sizeof cfg->data_dir, "%s", dir.c_str());
		// The model is released and initialised again, so each test starts from what model_init
		// gives.
		m = new_model();
		model_release(m.get());
		model_init(m.get(), 8);
	}
	void TearDown() override
	{
		// remove_all deletes the links a test leaves, such as the /dev/full symlink, and not what
		// they point at.
		fs::remove_all(dir);
	}

	std::string path(const char *name) const
	{
		return dir + "/" + name;
	}
	void write(const std::string &text, const char *name) const
	{
		// Binary mode writes the text byte for byte. The temporary stream closes at the end of the
		// statement, so the file is complete before the code under test reads it.
		std::ofstream(path(name), std::ios::binary) << text;
	}

	std::string dir;
	std::unique_ptr<struct config> cfg;
	model_ptr m;
};

/* ---- the screen table ---- */

TEST(ScreenTable, OnlyTheScreensARestartReopensHaveAStateName)
{
	struct row {
		int screen;
		const char *name; /* nullptr: never reopened */
	} rows[] = {
	    {SCREEN_NONE, nullptr},   {SCREEN_HOME, "home"},     {SCREEN_CHANNEL, "channel"},
	    {SCREEN_THREAD, nullptr}, {SCREEN_COMPOSE, nullptr}, {SCREEN_SEARCH, nullptr},
	    {SCREEN_REGRAB, nullptr}, {SCREEN_SETUP, nullptr},   {SCREEN_PICKER, nullptr},
	    {SCREEN_UNREADS, nullptr},
	};
	// Each screen's row must name that screen and carry the expected state name. Each named row
	// must also map back from its name, so a saved name reopens the same screen.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.screen);
		const struct screen_row *row = screen_table_row(r.screen);
		ASSERT_NE(row, nullptr);
		EXPECT_EQ(row->screen, r.screen);
		if (!r.name) {
			EXPECT_EQ(row->state_name, nullptr);
			continue;
		}
		ASSERT_NE(row->state_name, nullptr);
		EXPECT_STREQ(row->state_name, r.name);
		EXPECT_EQ(screen_table_from_state_name(r.name), r.screen);
	}
	// Values just outside the listed screens have no row.
	EXPECT_EQ(screen_table_row(-1), nullptr);
	EXPECT_EQ(screen_table_row(10), nullptr);
}

TEST(ScreenTable, AnyOtherNameReadsAsTheHomeScreen)
{
	/* Files written before only these two were recorded name others. */
	for (const char *name : {"", "setup", "Home", "channel ", "CHANNEL", "channelchannelc",
	                         "thread", "compose", "search", "regrab", "picker", "unreads"}) {
		SCOPED_TRACE(name);
		// Matching is exact and case-sensitive: "Home", "CHANNEL", a trailing space, a longer
		// string and the empty string all fall back to the home screen.
		EXPECT_EQ(screen_table_from_state_name(name), SCREEN_HOME);
	}
	// A null name also reads as home rather than failing.
	EXPECT_EQ(screen_table_from_state_name(nullptr), SCREEN_HOME);
}

TEST(ScreenTable, TheHeaderLeadsBackOneStepFromEveryScreen)
{
	struct row {
		int screen, back;
	} rows[] = {
	    {SCREEN_NONE, BACK_NOTHING},          {SCREEN_HOME, BACK_NOTHING},
	    {SCREEN_CHANNEL, BACK_CLOSE_CHANNEL}, {SCREEN_THREAD, BACK_REPAINT},
	    {SCREEN_COMPOSE, BACK_REPAINT},       {SCREEN_SEARCH, BACK_REPAINT},
	    {SCREEN_REGRAB, BACK_REPAINT},        {SCREEN_SETUP, BACK_NOTHING},
	    {SCREEN_PICKER, BACK_PICKED},         {SCREEN_UNREADS, BACK_REPAINT},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.screen);
		ASSERT_NE(screen_table_row(r.screen), nullptr);
		EXPECT_EQ(screen_table_row(r.screen)->back, r.back);
	}
}

/* ---- the UI state file of the model's screen ---- */

TEST_F(SaveDir, ASavedModelRecordsItsScreenAfterTheCacheFile)
{
	struct row {
		const char *open;
		const char *state;
	} rows[] = {
	    {"", "screen=home\nchannel=\n"},
	    {"C9", "screen=channel\nchannel=C9\n"},
	};
	// Both rows save into the same directory, so the second save replaces the files of the first.
	// An empty model's cache holds only its header line.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.state);
		snprintf(m->open_channel_id, sizeof m->open_channel_id, "%s", r.open);
		ASSERT_EQ(flow_save(m.get(), cfg.get()), 0);
		EXPECT_EQ(support_read_file(path("cache")), "# tidewick cache v3\n");
		EXPECT_EQ(support_read_file(path("ui-state")), r.state);
	}
}

TEST_F(SaveDir, AFailedCacheSaveLeavesTheUiStateAsItWas)
{
	// This first successful save records the channel screen for C1.
	snprintf(m->open_channel_id, sizeof m->open_channel_id, "C1");
	ASSERT_EQ(flow_save(m.get(), cfg.get()), 0);
	const std::string before = support_read_file(path("ui-state"));
	// Clearing the open channel means any UI state write that slipped through would now say home
	// and show up in the comparison.
	m->open_channel_id[0] = '\0';

	// A directory squatting on the temporary name makes the cache save fail, and the UI state must
	// not be written after it.
	ASSERT_TRUE(fs::create_directory(path("cache.tmp")));
	EXPECT_EQ(flow_save(m.get(), cfg.get()), -1);
	EXPECT_EQ(support_read_file(path("ui-state")), before);
	fs::remove(path("cache.tmp"));

	// Writes to /dev/full fail with ENOSPC, so through this symlink the temporary opens but fails
	// later, at write or flush. The case is skipped where /dev/full cannot be written.
	if (access("/dev/full", W_OK) == 0) {
		fs::create_symlink("/dev/full", path("cache.tmp"));
		EXPECT_EQ(flow_save(m.get(), cfg.get()), -1);
		EXPECT_EQ(support_read_file(path("ui-state")), before);
		fs::remove(path("cache.tmp"));
	}
	// With the obstacles gone, the same model saves. The state now reads home, which shows the
	// earlier failures only held the write back.
	ASSERT_EQ(flow_save(m.get(), cfg.get()), 0);
	EXPECT_EQ(support_read_file(path("ui-state")), "screen=home\nchannel=\n");
}

TEST_F(SaveDir, WithoutADataDirectoryNothingIsWritten)
{
	// Both an empty data directory and a null config are refused with -1 before anything is
	// created.
	cfg->data_dir[0] = '\0';
	EXPECT_EQ(flow_save(m.get(), cfg.get()), -1);
	EXPECT_EQ(flow_save(m.get(), nullptr), -1);
	EXPECT_TRUE(fs::is_empty(dir));
}

/* ---- the start-up load ---- */

TEST_F(SaveDir, TheOpenChannelComesBackOnlyFromASavedChannelScreen)
{
	struct row {
		const char *state;
		const char *open;
	} rows[] = {
	    {"screen=channel\nchannel=C2\n", "C2"},
	    {"channel=D7\nscreen=channel\n", "D7"},
	    {"screen=thread\nchannel=C2\n", ""},
	    {"screen=search\nchannel=C2\n", ""},
	    {"screen=channel \nchannel=C2\n", ""},
	    {"screen=channel\nchannel=\n", ""},
	    /* An id too long for the model is skipped, never cut. */
	    {"screen=channel\nchannel="
	     "C1234567890123456789012345678901234567890\n",
	     ""},
	    {nullptr, ""},
	};
	// The state file is removed before each row, so a row without one (state nullptr) really has
	// no file.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.state ? r.state : "no state file");
		fs::remove(path("ui-state"));
		if (r.state)
			write(r.state, "ui-state");
		// "OLD" is set before each load, so a row expecting "" proves the load clears the open
		// channel rather than keeping it.
		snprintf(m->open_channel_id, sizeof m->open_channel_id, "OLD");
		ASSERT_EQ(flow_load(m.get(), dir.c_str()), 0);
		EXPECT_STREQ(m->open_channel_id, r.open);
	}
	// An empty directory string or a null model is refused with -1.
	EXPECT_EQ(flow_load(m.get(), ""), -1);
	EXPECT_EQ(flow_load(nullptr, dir.c_str()), -1);
}

TEST_F(SaveDir, ASaveThenALoadGivesTheSameModelAndScreen)
{
	ASSERT_EQ(model_watch(m.get(), "C1", "general"), 0);
	struct incoming_message in = {};
	snprintf(in.ts, sizeof in.ts, "5.000100");
	snprintf(in.text, sizeof in.text, "hi *there*");
	// The message gets its markup from msg_insert, and the reloaded model must produce the same
	// markup.
	msg_insert(&m->channels[0], &in, "ann", nullptr);
	model_open_channel(m.get(), "C1");
	ASSERT_EQ(flow_save(m.get(), cfg.get()), 0);
	// A second model loads from the same directory, so everything it holds comes from the files
	// written by the save.
	auto back = new_model();
	model_release(back.get());
	model_init(back.get(), 8);
	ASSERT_EQ(flow_load(back.get(), dir.c_str()), 0);
	EXPECT_STREQ(back->open_channel_id, "C1");
	ASSERT_EQ(back->count, 1);
	EXPECT_STREQ(back->channels[0].messages[0].markup, m->channels[0].messages[0].markup);
}

/* The loader clears the client's session flags. */
struct canned {
	std::vector<std::string> bodies; /* answered in order */
	// at() throws once more posts arrive than bodies were given, which fails the test instead of
	// reading past the end.
	size_t next = 0;
};

// The transport's post function answers each request with the next canned body, status 200 and no
// retry wait. The body is handed out as a fresh heap copy made with strdup.
int canned_post(void *handle, const char *, const char *, const char *const *, char **body_out,
                long *status_out, int *retry_after_out)
{
	auto *c = static_cast<canned *>(handle);
	const std::string &b = c->bodies.at(c->next++);
	*body_out = strdup(b.c_str());
	*status_out = 200;
	*retry_after_out = 0;
	return 0;
}

TEST_F(SaveDir, LoadingClearsTheClientsSessionFlags)
{
	canned answers;
	answers.bodies = {"{\"ok\":true}", "{\"ok\":false,\"error\":\"invalid_auth\"}",
	                  "{\"ok\":false,\"error\":\"invalid_auth\"}"};
	// answers reaches canned_post as its handle.
	struct http_transport t = {canned_post, nullptr, &answers};
	struct config c = {};
	snprintf(c.token, sizeof c.token, "xoxp-1-2-test");
	// Logging is turned off for these calls and set back to default_log at the end.
	slack_set_log(nullptr, nullptr);
	struct slack_result r = {};
	ASSERT_EQ(slack_auth_test(&c, &t, &r), 0);
	free(r.body);
	// invalid_auth arriving after a success is reported as cookie_set_likely_revoked.
	ASSERT_EQ(slack_auth_test(&c, &t, &r), -1);
	free(r.body);
	EXPECT_STREQ(r.error, "cookie_set_likely_revoked");
	// After the load clears the session flags, the same invalid_auth answer is reported as itself.
	ASSERT_EQ(flow_load(m.get(), dir.c_str()), 0);
	ASSERT_EQ(slack_auth_test(&c, &t, &r), -1);
	free(r.body);
	EXPECT_STREQ(r.error, "invalid_auth");
	slack_set_log(default_log, nullptr);
}

/* ---- the regrab test ---- */

TEST(RegrabError, OnlyARevokedCookieSetCounts)
{
	struct row {
		int ok;
		const char *error;
		int likely_revoked;
		int expected;
	} rows[] = {
	    {0, "cookie_set_likely_revoked", 1, 1},
	    {0, "cookie_set_likely_revoked", 0, 1},
	    {0, "invalid_auth", 0, 0},
	    {0, "ratelimited", 1, 0},
	    {0, "", 0, 0},
	    {0, "Cookie_set_likely_revoked", 0, 0},
	    {1, "cookie_set_likely_revoked", 1, 0},
	};
	// Only a failed result whose error is exactly "cookie_set_likely_revoked" counts, whatever
	// likely_revoked says. An ok result never counts, and the match is case-sensitive.
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.error) + " ok=" + std::to_string(r.ok));
		struct slack_result res = {};
		res.ok = r.ok;
		snprintf(res.error, sizeof res.error, "%s", r.error);
		res.likely_revoked = r.likely_revoked;
		EXPECT_EQ(report_is_regrab(&res), r.expected);
	}
	EXPECT_EQ(report_is_regrab(nullptr), 0);
}

/* ---- every file of the program is saved durably ---- */

/* The flushes of one save, by what each descriptor names. */
struct flushes {
	// Records the name of each flushed descriptor, in call order.
	std::vector<std::string> names;
	// When set, file flushes fail and directory flushes still go through.
	bool fail_file = false;
};

// A sync hook that names each flushed descriptor by resolving it through /proc/self/fd.
// Directories are recorded as "dir" and unresolvable descriptors as "?". It returns -1 for files
// under fail_file, otherwise the real fsync result.
int record_flush(void *user, int fd, int is_directory)
{
	flushes *f = static_cast<flushes *>(user);
	char link[64], target[PATH_MAX];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	// readlink does not terminate the string, so only n bytes are used. The size minus one leaves
	// room, and n <= 0 gives "?".
	ssize_t n = readlink(link, target, sizeof target - 1);
	std::string name =
	    n > 0 ? fs::path(std::string(target, (size_t)n)).filename().string() : "?";
	f->names.push_back(is_directory ? "dir" : name);
	if (f->fail_file && !is_directory)
		return -1;
	return fsync(fd);
}

/* The cache, the UI state and the config each go through the one durable
 * save (file flushed before the rename, directory after it), and a save
 * whose flush fails keeps the old file. */
TEST_F(SaveDir, EverySaveFlushesTheFileAndItsDirectory)
{
	const std::string cfg_path = path("tidewick.cfg");
	const struct {
		const char *name;
		std::function<int()> save;
		std::vector<std::string> flushed;
		std::vector<const char *> files;
	} cases[] = {
	    {"cache and UI state",
	     [&] { return flow_save(m.get(), cfg.get()); },
	     {"cache.tmp", "dir", "ui-state.tmp", "dir"},
	     {"cache", "ui-state"}},
	    {"config",
	     [&] { return config_save(cfg_path.c_str(), cfg.get()); },
	     {"tidewick.cfg.tmp", "dir"},
	     {"tidewick.cfg"}},
	};
	// The watched channel and the token give the cache and the config content to compare later.
	ASSERT_EQ(model_watch(m.get(), "C1", "general"), 0);
	snprintf(cfg->token, sizeof cfg->token, "xoxp-1-2-old");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		flushes f;
		// The hook is installed only around the save and removed right after, so later saves flush
		// normally.
		atomic_file_set_sync(record_flush, &f);
		int rc = c.save();
		atomic_file_set_sync(nullptr, nullptr);
		ASSERT_EQ(rc, 0);
		// The expected order is the file's temporary and then its directory. The cache comes
		// before the UI state.
		EXPECT_EQ(f.names, c.flushed);
	}
	std::vector<std::string> before;
	for (const auto &c : cases)
		for (const char *name : c.files)
			before.push_back(support_read_file(path(name)));
	// A new channel and a new token make any file that did get replaced differ from the snapshot.
	ASSERT_EQ(model_watch(m.get(), "C2", "random"), 0);
	snprintf(cfg->token, sizeof cfg->token, "xoxp-1-2-new");
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name) + ", flush failing");
		flushes f;
		f.fail_file = true;
		atomic_file_set_sync(record_flush, &f);
		int rc = c.save();
		atomic_file_set_sync(nullptr, nullptr);
		// With every file flush failing, each save reports -1. For flow_save the cache fails
		// first, so the UI state is not attempted.
		EXPECT_EQ(rc, -1);
	}
	// k walks before in the same order the snapshot filled it.
	size_t k = 0;
	for (const auto &c : cases)
		for (const char *name : c.files) {
			SCOPED_TRACE(name);
			EXPECT_EQ(support_read_file(path(name)), before[k++]);
		}
	// A failed save must also remove its temporary file.
	for (const auto &entry : fs::directory_iterator(dir))
		EXPECT_NE(entry.path().extension(), ".tmp") << "temporary left behind";
}

/* ---- the UI state is written by the save, when it changed ---- */

/* What one step flushes, with the flushes recorded. */
std::vector<std::string> flushed_by(const std::function<int()> &step, int *rc)
{
	// Installs the recording hook for one step only, passes the step's result out through rc, and
	// returns the names flushed.
	flushes f;
	atomic_file_set_sync(record_flush, &f);
	*rc = step();
	atomic_file_set_sync(nullptr, nullptr);
	return f.names;
}

TEST_F(SaveDir, TheUiStateIsWrittenOnlyWhenTheScreenOrTheConversationChanged)
{
	ASSERT_EQ(model_watch(m.get(), "C1", "general"), 0);
	ASSERT_EQ(model_watch(m.get(), "C2", "random"), 0);
	const std::vector<std::string> cache = {"cache.tmp", "dir"}, state = {"ui-state.tmp", "dir"},
	                               both = {"cache.tmp", "dir", "ui-state.tmp", "dir"};
	const std::string home = "screen=home\nchannel=\n";
	const struct {
		const char *what;
		const char *open;  /* the model's open conversation for the step */
		bool screen_only;  /* flow_save_screen, else flow_save */
		std::vector<std::string> flushed;
		std::string file;
	} steps[] = {
	    {"the first save", "", false, both, home},
	    {"a save, nothing moved", "", false, cache, home},
	    {"a conversation opened", "C1", true, state, "screen=channel\nchannel=C1\n"},
	    {"a save on it", "C1", false, cache, "screen=channel\nchannel=C1\n"},
	    {"the screen again, unchanged", "C1", true, {}, "screen=channel\nchannel=C1\n"},
	    {"another conversation, saved", "C2", false, both, "screen=channel\nchannel=C2\n"},
	    {"home again", "", true, state, home},
	};
	// The steps share one model and directory. Each step expects what the previous steps left: the
	// UI state is rewritten only when it differs from what was last written. flow_save always
	// writes the cache, while flow_save_screen writes only the state.
	for (const auto &step : steps) {
		SCOPED_TRACE(step.what);
		snprintf(m->open_channel_id, sizeof m->open_channel_id, "%s", step.open);
		int rc = -1;
		EXPECT_EQ(flushed_by(
		              [&] {
			              return step.screen_only ? flow_save_screen(m.get(), cfg.get())
			                                      : flow_save(m.get(), cfg.get());
		              },
		              &rc),
		          step.flushed);
		EXPECT_EQ(rc, 0);
		EXPECT_EQ(support_read_file(path("ui-state")), step.file);
	}

	/* A restart reads what the file holds and does not write it again
	 * for the screen it reopened. */
	write("screen=channel\nchannel=C2\n", "ui-state");
	auto back = std::make_unique<struct model>();
	model_init(back.get(), 8);
	// The file written just before says channel C2, and the load reopens it.
	ASSERT_EQ(flow_load(back.get(), dir.c_str()), 0);
	ASSERT_STREQ(back->open_channel_id, "C2");
	int rc = -1;
	// The reopened screen counts as already written, so this save flushes only the cache.
	EXPECT_EQ(flushed_by([&] { return flow_save(back.get(), cfg.get()); }, &rc), cache);
	EXPECT_EQ(rc, 0);
}

TEST_F(SaveDir, AUiStateThatCouldNotBeWrittenIsWrittenByTheNextSave)
{
	snprintf(m->open_channel_id, sizeof m->open_channel_id, "C1");
	// A directory on the state's temporary name blocks only the UI state write.
	ASSERT_TRUE(fs::create_directory(path("ui-state.tmp")));
	// flow_save still returns 0, because the cache was saved.
	EXPECT_EQ(flow_save(m.get(), cfg.get()), 0) << "the cache was saved";
	EXPECT_EQ(flow_save_screen(m.get(), cfg.get()), -1);
	EXPECT_FALSE(fs::exists(path("ui-state")));
	fs::remove(path("ui-state.tmp"));
	// The failed write was not counted as written, so the next save writes the state once the
	// obstacle is gone.
	ASSERT_EQ(flow_save(m.get(), cfg.get()), 0);
	EXPECT_EQ(support_read_file(path("ui-state")), "screen=channel\nchannel=C1\n");
}

TEST_F(SaveDir, PaintingWritesNoFile)
{
	ASSERT_EQ(model_watch(m.get(), "C1", "general"), 0);
	struct incoming_message in = {};
	snprintf(in.ts, sizeof in.ts, "5.000100");
	snprintf(in.text, sizeof in.text, "hi");
	msg_insert(&m->channels[0], &in, "ann", nullptr);
	// Painting is checked both with no conversation open and with C1 open. Neither leaves a file
	// in the directory.
	ASSERT_EQ(model_paint(m.get(), cfg.get()), 0);
	model_open_channel(m.get(), "C1");
	ASSERT_EQ(model_paint(m.get(), cfg.get()), 0);
	EXPECT_TRUE(fs::is_empty(dir));
}

} // namespace

