/* The text size end to end: the real tidewick executable on a private Xvfb
 * against the loopback fake workspace starts at the default size without a
 * settings file, a tap on "A+" on the home screen redraws it larger and
 * keeps the size in the settings file, and after a restart the program
 * draws at that size from its first screen on. */
#include <gtest/gtest.h>

#include <string>

#include "app.h"
#include "support/fake_slack.h"
#include "support/xvfb.h"

namespace
{

/* Where the home screen's parts lie at a text size, in canvas pixels. */
struct home_geometry {
	XRect larger;       /* "A+" */
	XRect search_entry; /* the first footer bar's entry */
	XRect dm_entry;     /* the second one's */
};

/* 34 px: 88 px header, footer of two 88 px bars, 24 px margin. */
const home_geometry default_home = {{1108, 2, 96, 84}, {24, 1472, 1004, 80}, {24, 1560, 1004, 80}};
/* 40 px: 100 px header, footer of two 104 px bars, 32 px margin. */
const home_geometry largest_home = {{1084, 2, 112, 96}, {32, 1440, 956, 96}, {32, 1544, 956, 96}};

class Sizes : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(0, xvfb_start(1236, 1648));
	}

	void SetUp() override
	{
		fake_ = std::make_unique<FakeSlack>("", 47811);
		app_.write_config("# tidewick config v1\ntoken=xoxp-1111-2222-sample\ndata_dir=" +
		                  app_.data_dir() + "\nwatch_limit=8\nrefresh_every=0\n");
	}

	void TearDown() override
	{
		app_.kill_now();
	}

	/* No request for a moment: the start-up calls are done and the home
	 * screen they drew is the one a tap reaches. */
	void settle(int quiet_ms = 700)
	{
		size_t n = fake_->requests().size();
		long long still = e2e_now_ms();
		e2e_wait(
		    [&] {
			    size_t now = fake_->requests().size();
			    if (now != n) {
				    n = now;
				    still = e2e_now_ms();
			    }
			    return e2e_now_ms() - still >= quiet_ms;
		    },
		    E2E_DEADLINE_MS, 100);
	}

	bool shows(const XRect &r)
	{
		return app_.has_subwindow(r.x, r.y, r.w, r.h);
	}
	/* The window's parts, for a failure's message. */
	std::string parts()
	{
		std::string out;
		for (const XRect &r : app_.subwindows())
			out += " " + std::to_string(r.w) + "x" + std::to_string(r.h) + "+" +
			       std::to_string(r.x) + "+" + std::to_string(r.y);
		return out;
	}
	bool on_home_at(const home_geometry &g)
	{
		return shows(g.larger) && shows(g.search_entry) && shows(g.dm_entry);
	}

	App app_;
	std::unique_ptr<FakeSlack> fake_;
};

TEST_F(Sizes, APlusOnHomeDrawsLargerAndTheSizeOutlivesARestart)
{
	ASSERT_FALSE(e2e_exists(app_.settings_path()));
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	ASSERT_TRUE(e2e_wait([&] { return on_home_at(default_home); }, E2E_DEADLINE_MS))
	    << "the default size without a settings file:" << parts();
	EXPECT_FALSE(on_home_at(largest_home));
	settle();
	app_.screenshot("sizes-home-default");

	const XRect &a_plus = default_home.larger;
	app_.tap(a_plus.x + a_plus.w / 2, a_plus.y + a_plus.h / 2);
	ASSERT_TRUE(e2e_wait([&] { return on_home_at(largest_home); }, E2E_DEADLINE_MS))
	    << "A+ draws home at the largest size:" << parts();
	EXPECT_FALSE(on_home_at(default_home));
	ASSERT_TRUE(e2e_wait(
	    [&] {
		    return e2e_read(app_.settings_path()).find("\ntext_size=40\n") !=
		           std::string::npos;
	    },
	    E2E_DEADLINE_MS))
	    << e2e_read(app_.settings_path());
	app_.screenshot("sizes-home-largest");
	EXPECT_EQ(0, app_.close());

	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	ASSERT_TRUE(e2e_wait([&] { return on_home_at(largest_home); }, E2E_DEADLINE_MS))
	    << "the kept size after a restart:" << parts();
	EXPECT_FALSE(on_home_at(default_home));
	EXPECT_EQ(0, app_.close());
}

} // namespace
