/* The UI state file on real files in a temporary directory: the bytes
 * written, the variants the loader accepts, values too long for their
 * fields, damaged lines, and failed saves. Which screen a name stands for
 * is the screen table's (tests/flows). */
#include "model/ui_state.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
std::string load(const std::string &dir)
{
	struct ui_state s;
	memset(&s, 'j', sizeof s);
	int rc = ui_state_load(dir.c_str(), &s);
	if (rc != 0)
		return "<" + std::to_string(rc) + ">";
	return std::string(s.screen) + "|" + s.channel;
}

struct ui_state state_of(const char *screen, const char *channel)
{
	struct ui_state s;
	memset(&s, 0, sizeof s);
	snprintf(s.screen, sizeof s.screen, "%s", screen);
	snprintf(s.channel, sizeof s.channel, "%s", channel);
	return s;
}

TEST_F(StateDir, SaveWritesExactlyTwoLines)
{
	const std::string id31(31, 'C');
	struct row {
		const char *screen;
		const char *channel;
		const char *expected;
	} rows[] = {
		{"home", "", "screen=home\nchannel=\n"},
		{"channel", "C024BE91L", "screen=channel\nchannel=C024BE91L\n"},
		{"channel", id31.c_str(),
		 "screen=channel\nchannel=CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\n"},
		{"fifteen bytes..", "D1", "screen=fifteen bytes..\nchannel=D1\n"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.expected);
		const struct ui_state s = state_of(r.screen, r.channel);
		ASSERT_EQ(ui_state_save(dir.c_str(), &s), 0);
		EXPECT_EQ(read(), r.expected);
		EXPECT_FALSE(fs::exists(path("ui-state.tmp")));
		EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all,
		          fs::perms::owner_read | fs::perms::owner_write);
		EXPECT_EQ(load(dir), std::string(r.screen) + "|" + r.channel);
	}
}

TEST_F(StateDir, SaveRefusesWhatWouldNotReadBackAndWritesNothing)
{
	struct ui_state s = state_of("home", "C1");
	EXPECT_EQ(ui_state_save(dir.c_str(), nullptr), -1);
	EXPECT_EQ(ui_state_save(nullptr, &s), -1);
	EXPECT_EQ(ui_state_save("", &s), -1);
	const struct ui_state refused[] = {
		state_of("", "C1"),
		state_of("home", "C1\n"),
		state_of("ho\rme", "C1"),
		state_of("channel", "C1\r"),
	};
	for (const struct ui_state &r : refused) {
		SCOPED_TRACE(std::string(r.screen) + "|" + r.channel);
		EXPECT_EQ(ui_state_save(dir.c_str(), &r), -1);
	}
	/* Fields without their terminators: a damaged record. */
	struct ui_state full;
	memset(&full, 'x', sizeof full);
	EXPECT_EQ(ui_state_save(dir.c_str(), &full), -1);
	memcpy(full.screen, "home", 5);
	EXPECT_EQ(ui_state_save(dir.c_str(), &full), -1);
	EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(StateDir, LoadWithoutAFileGivesEmptyTexts)
{
	EXPECT_EQ(load(dir), "|");
}

TEST_F(StateDir, LoadRefusesAbsentArguments)
{
	struct ui_state s;
	EXPECT_EQ(ui_state_load(nullptr, &s), -1);
	EXPECT_EQ(ui_state_load("", &s), -1);
	EXPECT_EQ(ui_state_load(dir.c_str(), nullptr), -1);
}

TEST_F(StateDir, LoadAcceptsVariantsOfTheFile)
{
	const std::string id31(31, 'C');
	const std::string nul_line("channel=C2\0\n", 12);
	struct row {
		std::string text;
		std::string expected; /* "<screen>|<channel>" */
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
		/* A value longer than its field is skipped, never cut: a cut id
		 * would name another conversation. */
		{"screen=channelchannelchannel\nchannel=C1\n", "|C1"},
		{"screen=channel\nchannel=" + id31 + "\n", "channel|" + id31},
		{"screen=channel\nchannel=C1\nchannel=" + id31 + "C\n", "channel|C1"},
		/* Damaged lines are skipped whole, and nothing of them is kept. */
		{"channel=" + std::string(600, 'x') + "screen=search\nscreen=home\n", "home|"},
		{"screen=channel\nchannel=C1\n" + nul_line + "screen=search\n", "search|C1"},
		{"screen=search\nchannel=C\xc3\xa9\n", "search|C\xc3\xa9"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.text);
		write(r.text);
		EXPECT_EQ(load(dir), r.expected);
	}
}

TEST_F(StateDir, ALineOf511BytesIsReadAndOneOf512IsNot)
{
	/* "channel=" and 503 bytes: read, but too long for the field. */
	write("screen=home\nchannel=" + std::string(503, 'x') + "\nscreen=channel\n");
	EXPECT_EQ(load(dir), "channel|");
	/* A comment of 511 bytes does not swallow the next line. */
	write("#" + std::string(510, 'x') + "\nchannel=C1\n");
	EXPECT_EQ(load(dir), "|C1");
	/* One of 512 is damaged: skipped up to its LF, the next line read. */
	write("channel=C1" + std::string(502, 'x') + "\nchannel=C2\n");
	EXPECT_EQ(load(dir), "|C2");
}

TEST_F(StateDir, APathThatReaches512BytesFailsBothWays)
{
	/* "<dir>/ui-state" is the directory's length plus 9 bytes. */
	std::string fits(502, 'd'), too_long(503, 'd');
	fits[0] = too_long[0] = '/';
	EXPECT_EQ(load(too_long), "<-1>");
	const struct ui_state s = state_of("home", "C1");
	EXPECT_EQ(ui_state_save(too_long.c_str(), &s), -1);
	/* One byte shorter the path fits: no file there, so empty texts. */
	EXPECT_EQ(load(fits), "|");
}

TEST_F(StateDir, AFailedSaveLeavesThePreviousFileAndNoTemporaryFile)
{
	const struct ui_state first = state_of("channel", "C1"), second = state_of("home", "C2");
	ASSERT_EQ(ui_state_save(dir.c_str(), &first), 0);
	const std::string before = read();

	/* The temporary name taken by a directory: the open fails. */
	ASSERT_TRUE(fs::create_directory(path("ui-state.tmp")));
	EXPECT_EQ(ui_state_save(dir.c_str(), &second), -1);
	EXPECT_EQ(read(), before);
	fs::remove(path("ui-state.tmp"));

	/* The temporary name leading to a full device: the write fails. */
	if (access("/dev/full", W_OK) == 0) {
		fs::create_symlink("/dev/full", path("ui-state.tmp"));
		EXPECT_EQ(ui_state_save(dir.c_str(), &second), -1);
		EXPECT_EQ(read(), before);
		EXPECT_FALSE(fs::exists(fs::symlink_status(path("ui-state.tmp"))));
	}

	/* The state path taken by a non-empty directory: the rename fails. */
	const std::string other = dir + "/other";
	ASSERT_TRUE(fs::create_directory(other));
	ASSERT_TRUE(fs::create_directory(other + "/ui-state"));
	std::ofstream(other + "/ui-state/keep") << "x";
	EXPECT_EQ(ui_state_save(other.c_str(), &second), -1);
	EXPECT_FALSE(fs::exists(other + "/ui-state.tmp"));
	EXPECT_TRUE(fs::is_directory(other + "/ui-state"));
}

} // namespace
