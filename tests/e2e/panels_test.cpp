/* Other panels end to end: the real tidewick executable on a private Xvfb
 * of another panel's size (1072 x 1448, 1264 x 1680) takes the screen's
 * size for its window and lays home out to fill it, and "quit" on home and
 * on the setup screen closes the window by touch, ending the program as a
 * close does. */
#include <gtest/gtest.h>

#include <string>

#include "app.h"
#include "support/fake_slack.h"
#include "support/xvfb.h"

namespace
{

struct panel {
	int width, height;
};

const panel panels[] = {{1072, 1448}, {1264, 1680}};

/* Where home's parts lie at the default text size (34 px: 88 px header,
 * footer of two 88 px bars, 24 px margin, 168 px bar buttons). */
XRect search_entry(const panel &p)
{
	return {24, p.height - 176, p.width - 48 - 184, 80};
}
XRect dm_entry(const panel &p)
{
	return {24, p.height - 88, p.width - 48 - 184, 80};
}
/* "quit", left of "unreads" and "edit list" (280 each) and "A−" "A+" (96
 * each, 8 apart). */
XRect home_quit(const panel &p)
{
	return {p.width - 24 - 8 - 2 * (96 + 8) - 280 - 8 - 280 - 8 - 168, 2, 168, 84};
}
/* "quit" over the right end of the setup screen's header. */
XRect setup_quit(const panel &p)
{
	return {p.width - 24 - 8 - 168, 2, 168, 84};
}

class Panels : public ::testing::TestWithParam<panel>
{
      protected:
	void SetUp() override
	{
		xvfb_stop();
		ASSERT_EQ(0, xvfb_start(GetParam().width, GetParam().height));
		fake_ = std::make_unique<FakeSlack>("", 47811);
	}

	void TearDown() override
	{
		app_.kill_now();
		xvfb_stop();
	}

	bool shows(const XRect &r)
	{
		return app_.has_subwindow(r.x, r.y, r.w, r.h);
	}
	std::string parts()
	{
		std::string out;
		for (const XRect &r : app_.subwindows())
			out += " " + std::to_string(r.w) + "x" + std::to_string(r.h) + "+" +
			       std::to_string(r.x) + "+" + std::to_string(r.y);
		return out;
	}
	/* Taps the middle of r, then waits for the program to end. */
	int tap_to_quit(const XRect &r)
	{
		app_.tap(r.x + r.w / 2, r.y + r.h / 2);
		e2e_wait([&] { return !app_.running(); }, E2E_DEADLINE_MS);
		return app_.close();
	}

	App app_;
	std::unique_ptr<FakeSlack> fake_;
};

TEST_P(Panels, HomeFillsTheScreenAndQuitEndsTheProgram)
{
	const panel &p = GetParam();
	app_.write_config("# tidewick config v1\ntoken=xoxp-1111-2222-sample\ndata_dir=" +
	                  app_.data_dir() + "\nwatch_limit=8\n");
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
	EXPECT_NE(std::string::npos,
	          e2e_sh("xdotool search --onlyvisible --pid " + std::to_string(app_.pid()) +
	                 " --name '^Tidewick$' | head -n1 | xargs -I{} xwininfo -id {}")
	              .find("-geometry " + size))
	    << "the window is the screen's size";
	ASSERT_TRUE(e2e_wait([&] { return shows(search_entry(p)) && shows(dm_entry(p)); },
	                     E2E_DEADLINE_MS))
	    << "the bars at the bottom of the screen:" << parts();
	ASSERT_TRUE(shows(home_quit(p))) << parts();
	app_.screenshot("panel-home-" + size);
	EXPECT_EQ(0, tap_to_quit(home_quit(p))) << "\"quit\" ends as a close does";
	EXPECT_TRUE(app_.leftovers().empty()) << "the watchdog ended with it";
}

TEST_P(Panels, QuitOnTheSetupScreenEndsSetup)
{
	const panel &p = GetParam();
	/* No token: first-run setup, its backend nowhere to be found. */
	app_.write_config("# tidewick config v1\nbackend_url=http://127.0.0.1:47812\ndata_dir=" +
	                  app_.data_dir() + "\n");
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	ASSERT_TRUE(e2e_wait([&] { return shows(setup_quit(p)); }, E2E_DEADLINE_MS)) << parts();
	app_.screenshot("panel-setup-" + std::to_string(p.width) + "x" + std::to_string(p.height));
	EXPECT_EQ(0, tap_to_quit(setup_quit(p)));
	EXPECT_FALSE(e2e_exists(app_.config_path() + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(OtherPanels, Panels, ::testing::ValuesIn(panels),
                         [](const ::testing::TestParamInfo<panel> &i) {
	                         return std::to_string(i.param.width) + "x" +
	                                std::to_string(i.param.height);
                         });

} // namespace
