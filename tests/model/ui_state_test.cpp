/* The UI state file on real files in a temporary directory: the bytes
 * written, the variants the loader accepts, cuts, and failed saves. Which
 * screen a name stands for is the screen table's (tests/flows). */
#include "model/ui_state.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class StateDir : public ::testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/tw-ui-state-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { fs::remove_all(dir); }

	std::string path(const char *name = "ui-state") const { return dir + "/" + name; }
	std::string read(const char *name = "ui-state") const
	{
		if (!fs::is_regular_file(fs::symlink_status(path(name))))
			return "<not a regular file>";
		std::ifstream in(path(name), std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
	void write(const std::string &text, const char *name = "ui-state") const
	{
		std::ofstream(path(name), std::ios::binary) << text;
	}

	std::string dir;
};

/* Loads the state: "<screen>|<channel>", or "<rc>" when the load fails. */
std::string load(const std::string &dir, size_t capacity = 64)
{
	std::vector<char> channel(capacity + 1, 'j');
	char screen[UI_STATE_NAME_CAP] = "junk";
	int rc = ui_state_load(dir.c_str(), channel.data(), capacity, screen, sizeof screen);
	if (rc != 0)
		return "<" + std::to_string(rc) + ">";
	return std::string(screen) + "|" + channel.data();
}

TEST_F(StateDir, SaveWritesExactlyTwoLinesForEveryScreenName)
{
	struct row {
		const char *screen;
		const char *channel;
		const char *expected;
	} rows[] = {
		{"home", "", "screen=home\nchannel=\n"},
		{"channel", "C024BE91L", "screen=channel\nchannel=C024BE91L\n"},
		{"thread", "C1", "screen=thread\nchannel=C1\n"},
		{"compose", "D1", "screen=compose\nchannel=D1\n"},
		{"search", "", "screen=search\nchannel=\n"},
		{"regrab", "", "screen=regrab\nchannel=\n"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.expected);
		ASSERT_EQ(ui_state_save(dir.c_str(), r.channel, r.screen), 0);
		EXPECT_EQ(read(), r.expected);
		EXPECT_FALSE(fs::exists(path("ui-state.tmp")));
		EXPECT_EQ(load(dir), std::string(r.screen) + "|" + r.channel);
	}
}

TEST_F(StateDir, SaveRefusesAbsentArgumentsAndAnEmptyNameAndWritesNothing)
{
	EXPECT_EQ(ui_state_save(dir.c_str(), "C1", ""), -1);
	EXPECT_EQ(ui_state_save(dir.c_str(), "C1", nullptr), -1);
	EXPECT_EQ(ui_state_save(dir.c_str(), nullptr, "home"), -1);
	EXPECT_EQ(ui_state_save(nullptr, "C1", "home"), -1);
	EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(StateDir, LoadWithoutAFileGivesEmptyTexts)
{
	EXPECT_EQ(load(dir), "|");
}

TEST_F(StateDir, LoadRefusesAbsentArguments)
{
	char channel[32], screen[16];
	EXPECT_EQ(ui_state_load(nullptr, channel, sizeof channel, screen, sizeof screen), -1);
	EXPECT_EQ(ui_state_load(dir.c_str(), nullptr, sizeof channel, screen, sizeof screen), -1);
	EXPECT_EQ(ui_state_load(dir.c_str(), channel, 0, screen, sizeof screen), -1);
	EXPECT_EQ(ui_state_load(dir.c_str(), channel, sizeof channel, nullptr, sizeof screen), -1);
	EXPECT_EQ(ui_state_load(dir.c_str(), channel, sizeof channel, screen, 0), -1);
}

TEST_F(StateDir, LoadAcceptsVariantsOfTheFile)
{
	struct row {
		const char *text;
		const char *expected; /* "<screen>|<channel>" */
	} rows[] = {
		{"screen=channel\nchannel=C1\n", "channel|C1"},
		{"channel=C1\nscreen=channel\n", "channel|C1"},
		{"screen=channel\r\nchannel=C1\r\n", "channel|C1"},
		{"screen=channel\nchannel=C1", "channel|C1"},
		{"screen=setup\nchannel=C1\n", "setup|C1"},
		{"screen=Home\n", "Home|"},
		{"screen=search\n", "search|"},
		{"screen=channel \n", "channel |"},
		{"screen=channel\n#channel=C9\n", "channel|"},
		{"# comment\nscreen=thread\n", "thread|"},
		{"screen=channel\nscreen=compose\n", "compose|"},
		{"channel=C1\nchannel=C2\n", "|C2"},
		{"channel=C1=x\n", "|C1=x"},
		{" screen=channel\nChannel=C1\nnoequals\n\n", "|"},
		{"channel= C1 \n", "| C1 "},
		{"screen=regrab\nchannel=\n", "regrab|"},
		/* A name longer than the caller's field is cut, never run over. */
		{"screen=channelchannelchannel\n", "channelchannelc|"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.text);
		write(r.text);
		EXPECT_EQ(load(dir), r.expected);
	}
}

TEST_F(StateDir, LoadCutsTheChannelToTheCapacityWithoutSplittingACharacter)
{
	write("screen=channel\nchannel=C123456789\n");
	EXPECT_EQ(load(dir, 5), "channel|C123");

	write("channel=C\xc3\xa9\n"); /* "Cé": the é would need bytes 2 and 3 */
	EXPECT_EQ(load(dir, 3), "|C");
}

TEST_F(StateDir, LoadTakesALongLineAsPiecesOf511Bytes)
{
	/* The first piece holds "channel=" and 503 letters; the rest of the
	 * line has no "=" and is skipped. */
	write("channel=" + std::string(600, 'x') + "\nscreen=channel\n");
	EXPECT_EQ(load(dir, 1024), "channel|" + std::string(503, 'x'));

	/* A second piece that holds "=" counts as a line of its own. */
	write("channel=" + std::string(503, 'x') + "screen=search\n");
	EXPECT_EQ(load(dir, 1024), "search|" + std::string(503, 'x'));
}

TEST_F(StateDir, APathThatReaches512BytesFailsBothWays)
{
	/* "<dir>/ui-state" is the directory's length plus 9 bytes. */
	std::string fits(502, 'd'), too_long(503, 'd');
	fits[0] = too_long[0] = '/';
	EXPECT_EQ(load(too_long), "<-1>");
	EXPECT_EQ(ui_state_save(too_long.c_str(), "C1", "home"), -1);
	/* One byte shorter the path fits: no file there, so empty texts. */
	EXPECT_EQ(load(fits), "|");
}

TEST_F(StateDir, AFailedSaveLeavesThePreviousFileAndNoTemporaryFile)
{
	ASSERT_EQ(ui_state_save(dir.c_str(), "C1", "channel"), 0);
	const std::string before = read();

	/* The temporary name taken by a directory: the open fails. */
	ASSERT_TRUE(fs::create_directory(path("ui-state.tmp")));
	EXPECT_EQ(ui_state_save(dir.c_str(), "C2", "home"), -1);
	EXPECT_EQ(read(), before);
	fs::remove(path("ui-state.tmp"));

	/* The temporary name leading to a full device: the write fails. */
	if (access("/dev/full", W_OK) == 0) {
		fs::create_symlink("/dev/full", path("ui-state.tmp"));
		EXPECT_EQ(ui_state_save(dir.c_str(), "C2", "home"), -1);
		EXPECT_EQ(read(), before);
		EXPECT_FALSE(fs::exists(fs::symlink_status(path("ui-state.tmp"))));
	}

	/* The state path taken by a non-empty directory: the rename fails. */
	const std::string other = dir + "/other";
	ASSERT_TRUE(fs::create_directory(other));
	ASSERT_TRUE(fs::create_directory(other + "/ui-state"));
	std::ofstream(other + "/ui-state/keep") << "x";
	EXPECT_EQ(ui_state_save(other.c_str(), "C2", "home"), -1);
	EXPECT_FALSE(fs::exists(other + "/ui-state.tmp"));
	EXPECT_TRUE(fs::is_directory(other + "/ui-state"));
}

} // namespace
