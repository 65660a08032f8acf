/* The text size flow without a display: against the loopback fake
 * workspace with a recording view, a new size is kept in the settings file
 * of the data directory and the screen shown is shown again (the home list,
 * a thread at its page) without a call to the service. */
#include "flows_fixture.h"

#include "flows/flow.h"
#include "flows/thread_view.h"
#include "model/settings.h"

using namespace flowtest;

namespace
{

class TextSize : public Flows
{
      protected:
	int32_t kept() const
	{
		settings s = {};
		EXPECT_EQ(settings_load(dir.c_str(), &s), 0);
		return s.text_size;
	}
};

TEST_F(TextSize, KeepsTheSizeAndShowsTheHomeListAgainWithoutACall)
{
	ASSERT_EQ(flow_home(m.get(), cfg.get(), &transport), 0);
	const shown before = view.last();
	ASSERT_EQ(before.screen, SCREEN_HOME);
	ASSERT_FALSE(before.rows.empty());
	fake.reset();
	view.clear();

	EXPECT_EQ(flow_text_size(m.get(), cfg.get(), 40), 0);
	EXPECT_EQ(kept(), 40);
	ASSERT_EQ(view.screens.size(), 1u);
	EXPECT_EQ(view.last().screen, SCREEN_HOME);
	EXPECT_EQ(view.last().rows, before.rows);
	EXPECT_TRUE(asked().empty()) << "a size change calls nothing";

	EXPECT_EQ(flow_text_size(m.get(), cfg.get(), 20), 0);
	EXPECT_EQ(kept(), 20);
}

TEST_F(TextSize, ShowsTheThreadAgainAtItsPage)
{
	ASSERT_EQ(flow_home(m.get(), cfg.get(), &transport), 0);
	ASSERT_EQ(
	    thread_view_open(m.get(), cfg.get(), &transport, "C07GENERAL1", "1796801459.180535", 0),
	    0);
	const shown before = view.last();
	ASSERT_EQ(before.screen, SCREEN_THREAD);
	fake.reset();
	view.clear();

	EXPECT_EQ(flow_text_size(m.get(), cfg.get(), 28), 0);
	ASSERT_EQ(view.screens.size(), 1u);
	EXPECT_EQ(view.last().screen, SCREEN_THREAD);
	EXPECT_EQ(view.last().thread_ts, before.thread_ts);
	EXPECT_EQ(view.last().rows, before.rows);
	EXPECT_EQ(view.last().page, before.page);
	EXPECT_TRUE(asked().empty());
	EXPECT_EQ(kept(), 28);
}

TEST_F(TextSize, RefusesSizesOutOfRangeAndReportsAFailedSave)
{
	ASSERT_EQ(flow_home(m.get(), cfg.get(), &transport), 0);
	view.clear();
	for (int32_t px : {0, -3, 1000}) {
		SCOPED_TRACE(px);
		EXPECT_EQ(flow_text_size(m.get(), cfg.get(), px), -1);
		EXPECT_TRUE(view.screens.empty());
	}
	EXPECT_EQ(flow_text_size(nullptr, cfg.get(), 34), -1);
	EXPECT_EQ(kept(), 0) << "nothing saved";

	/* Without a data directory nothing is kept, the screen is shown. */
	cfg->data_dir[0] = '\0';
	EXPECT_EQ(flow_text_size(m.get(), cfg.get(), 34), -1);
	ASSERT_EQ(view.screens.size(), 1u);
	EXPECT_EQ(view.last().screen, SCREEN_HOME);
}

} // namespace
