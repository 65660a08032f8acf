/* The settings file on real files in a temporary directory: the bytes a
 * save writes, the round trip, the tolerant loader (absent file, garbage,
 * values out of range, oversized lines), failed saves that leave the old
 * file, and the text size the screens then draw with. */
#include "model/settings.h"

#include "screens/sizes.h"
#include "screens/sizes_hooks.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

class SettingsDir : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// mkdtemp replaces the trailing six X characters in place, so the template has to be a
		// writable array rather than a pointer to a string literal.
		char tmpl[] = "/tmp/tw-settings-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override
	{
		// remove_all also takes away anything a test leaves in the directory, so no test sees
		// another's settings file.
		fs::remove_all(dir);
	}

	std::string path() const
	{
		return dir + "/settings";
	}
	std::string read() const
	{
		// Opened in binary so that CR LF and any other bytes come back exactly as the save wrote
		// them.
		std::ifstream in(path(), std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
	void write(const std::string &text) const
	{
		// The temporary stream is flushed and closed at the end of this statement, so the whole
		// text is on disk before the next load reads it.
		std::ofstream(path(), std::ios::binary) << text;
	}
	/* The loaded text size, with out pre-filled with junk. */
	int32_t load() const
	{
		// The 777 is no valid size, so getting 0 back proves the loader resets the field when the
		// file holds no usable value, instead of leaving what the caller had.
		settings s;
		s.text_size = 777;
		EXPECT_EQ(settings_load(dir.c_str(), &s), 0);
		return s.text_size;
	}

	std::string dir;
};

TEST_F(SettingsDir, SaveWritesTheSizeAndLoadReadsItBack)
{
	// 999 is no step, yet the save takes it: the save checks only the range, while 1000 and -1 are
	// refused in RefusedSavesLeaveTheOldFile.
	for (int32_t px : {20, 28, 34, 40, 999}) {
		SCOPED_TRACE(px);
		settings s = {px};
		ASSERT_EQ(settings_save(dir.c_str(), &s), 0);
		EXPECT_EQ(read(), "# tidewick settings\ntext_size=" + std::to_string(px) + "\n");
		EXPECT_EQ(load(), px);
		// A successful save leaves no temporary file behind, and the file is readable and writable
		// by its owner alone.
		EXPECT_FALSE(fs::exists(path() + ".tmp"));
		EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all,
		          fs::perms::owner_read | fs::perms::owner_write);
	}
	/* Not set: the line is left out and reads back as not set. */
	settings none = {0};
	ASSERT_EQ(settings_save(dir.c_str(), &none), 0);
	EXPECT_EQ(read(), "# tidewick settings\n");
	EXPECT_EQ(load(), 0);
}

/* Whatever the file holds, the loader answers 0 and the screens draw at a
 * size of their steps: the one kept when it is one, else the default. */
TEST_F(SettingsDir, LoaderIsTolerantAndABadValueGivesTheDefaultSize)
{
	// "text_size=40" plus 200 spaces and the line end makes 213 bytes, too long for the loader, so
	// the valid key at its start must not count.
	const std::string long_line = "text_size=40" + std::string(200, ' ') + "\n";
	const struct {
		const char *name;
		const char *text; /* nullptr: no file */
		std::string more; /* appended */
		int32_t loaded;
		int32_t drawn;
	} cases[] = {
	    {"absent file", nullptr, "", 0, UI_SIZE_DEFAULT_PX},
	    {"empty file", "", "", 0, UI_SIZE_DEFAULT_PX},
	    {"a step", "text_size=40\n", "", 40, 40},
	    {"the smallest step, CR LF", "text_size=20\r\n", "", 20, 20},
	    {"no final line end", "text_size=28", "", 28, 28},
	    {"comments and other keys", "# x\nfont=big\ntext_size=28\nzoom=3\n", "", 28, 28},
	    {"a later line wins", "text_size=28\ntext_size=40\n", "", 40, 40},
	    {"a bad later line does not", "text_size=28\ntext_size=huge\n", "", 28, 28},
	    {"garbage", "\x01\xff\xfe garbage\n=\n==\n", "", 0, UI_SIZE_DEFAULT_PX},
	    {"letters after digits", "text_size=34px\n", "", 0, UI_SIZE_DEFAULT_PX},
	    {"sign", "text_size=+34\n", "", 0, UI_SIZE_DEFAULT_PX},
	    {"space", "text_size= 34\n", "", 0, UI_SIZE_DEFAULT_PX},
	    {"empty value", "text_size=\n", "", 0, UI_SIZE_DEFAULT_PX},
	    {"zero", "text_size=0\n", "", 0, UI_SIZE_DEFAULT_PX},
	    {"four digits", "text_size=1000\n", "", 0, UI_SIZE_DEFAULT_PX},
	    {"huge", "text_size=99999999999999999999\n", "", 0, UI_SIZE_DEFAULT_PX},
	    {"in range, no step", "text_size=21\n", "", 21, UI_SIZE_DEFAULT_PX},
	    {"key case", "TEXT_SIZE=40\n", "", 0, UI_SIZE_DEFAULT_PX},
	    {"oversized line", "", long_line, 0, UI_SIZE_DEFAULT_PX},
	    {"oversized line, then a good one", "", long_line + "text_size=28\n", 28, 28},
	    {"oversized line's tail looks like a line", "",
	     "x" + std::string(140, 'y') + "text_size=40\n", 0, UI_SIZE_DEFAULT_PX},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Removed first, because otherwise the file from the case before would still be there for
		// the absent-file case.
		fs::remove(path());
		// A null text with an empty tail writes nothing, which is how the absent-file case keeps
		// the file away.
		if (c.text)
			write(c.text + c.more);
		else if (!c.more.empty())
			write(c.more);
		const int32_t loaded = load();
		EXPECT_EQ(loaded, c.loaded);
		EXPECT_EQ(ui_size_resolve(loaded), c.drawn);
		// ui_size_set changes state shared by the screens, and ui_size_current must report the
		// same size straight after it.
		EXPECT_EQ(ui_size_set(loaded), c.drawn);
		EXPECT_EQ(ui_size_current()->text_px, c.drawn);
	}
}

TEST_F(SettingsDir, RefusedSavesLeaveTheOldFile)
{
	settings kept = {28};
	ASSERT_EQ(settings_save(dir.c_str(), &kept), 0);
	const std::string before = read();
	// -1 lies below the range and 1000 above it; each refused save must return -1 without touching
	// the kept file.
	settings negative = {-1}, too_big = {1000};
	EXPECT_EQ(settings_save(dir.c_str(), &negative), -1);
	EXPECT_EQ(settings_save(dir.c_str(), &too_big), -1);
	EXPECT_EQ(settings_save(dir.c_str(), nullptr), -1);
	EXPECT_EQ(settings_save(nullptr, &kept), -1);
	const std::string too_long(600, 'd');
	// A 600-character directory name is refused outright, before any file is opened.
	EXPECT_EQ(settings_save(too_long.c_str(), &kept), -1);
	/* A directory that cannot take the temporary file. */
	const std::string missing = dir + "/no/such/dir";
	EXPECT_EQ(settings_save(missing.c_str(), &kept), -1);
	EXPECT_EQ(read(), before);
	EXPECT_FALSE(fs::exists(path() + ".tmp"));

	// Left uninitialised, because each of these loads must fail on its arguments before writing to
	// it.
	settings out;
	EXPECT_EQ(settings_load(nullptr, &out), -1);
	EXPECT_EQ(settings_load(dir.c_str(), nullptr), -1);
	EXPECT_EQ(settings_load(too_long.c_str(), &out), -1);
}

TEST(TextSizes, StepsAscendFromTheOriginalAndStopAtTheirEnds)
{
	// The ends are checked through the named constants, and every step must be larger than the one
	// before it.
	ASSERT_GE(ui_size_count(), 3);
	EXPECT_EQ(ui_size_px(0), UI_SIZE_SMALLEST_PX);
	EXPECT_EQ(ui_size_px(ui_size_count() - 1), UI_SIZE_LARGEST_PX);
	// An index outside the table gives 0 rather than a size.
	EXPECT_EQ(ui_size_px(-1), 0);
	EXPECT_EQ(ui_size_px(ui_size_count()), 0);
	for (int32_t i = 1; i < ui_size_count(); i++)
		EXPECT_GT(ui_size_px(i), ui_size_px(i - 1));
	const struct {
		int32_t from, delta, to;
	} moves[] = {
	    {20, 1, 28},  {28, 1, 34},  {34, 1, 40},  {40, 1, 40},         {34, -1, 28},
	    {20, -1, 20}, {20, -5, 20}, {20, 99, 40}, {21, 1, 40},         {0, -1, 28},
	    {34, 0, 34},  {40, -3, 20}, {-7, 0, 34},  {40, INT32_MIN, 20},
	};
	// A size that is no step is first taken as the default: -7 by 0 gives 34, 21 by 1 goes from 34
	// to 40, and 0 by -1 goes from 34 to 28. Moves stop at the ends, and even a delta of INT32_MIN
	// lands on 20.
	for (const auto &m : moves)
		EXPECT_EQ(ui_size_next(m.from, m.delta), m.to) << m.from << " by " << m.delta;
	// A size that is no step has no geometry, so callers must check for null.
	EXPECT_EQ(ui_size_geometry(21), nullptr);
	ASSERT_NE(ui_size_geometry(UI_SIZE_SMALLEST_PX), nullptr);
	/* The original geometry, exactly. */
	const ui_geometry *g = ui_size_geometry(UI_SIZE_SMALLEST_PX);
	EXPECT_EQ(g->header_height, 48);
	EXPECT_EQ(g->banner_height, 40);
	EXPECT_EQ(g->home_footer_height, 96);
	EXPECT_EQ(g->pager_footer_height, 64);
	EXPECT_EQ(g->row_min_height, 44);
	EXPECT_EQ(g->margin, 0);
	EXPECT_EQ(g->panel_height, 408);
}

} // namespace
