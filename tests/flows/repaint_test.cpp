/* What a refresh pass by itself asks of the panel: the real screens in a
 * window on a private Xvfb, the flows with the loop's worker calling the
 * loopback fake workspace, the refresh requests recorded. A pass that
 * finds nothing new requests no refresh; one that brings a message
 * requests only the places of the rows that changed (on home that row; on
 * an open channel the rows that changed or moved and the pager when its
 * text changed), never the whole panel; a "refresh" the user asked for
 * keeps the counted refresh of a screen change. */
#include "flows/flow.h"

#include "flows/flows_fixture.h"
#include "flows/loop.h"
#include "flows/paint.h"
#include "flows/pass.h"
#include "flows/wire.h"
#include "screens/place.h"
#include "screens/ui_fixture.h"

#include <poll.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>

namespace
{

using flowtest::json;

void drv_watch(void *, int)
{
}

void drv_arm(void *, int32_t)
{
}

/* The window as the panel shows it, for a person to look at:
 * <build>/repaint-screens/<name>.png. */
void shot(const char *name)
{
	ui_flush();
	GdkWindow *w = ui_win.window ? gtk_widget_get_window(ui_win.window) : nullptr;
	if (!w)
		return;
	const std::string dir = std::string(TW_BINARY_DIR) + "/repaint-screens";
	mkdir(dir.c_str(), 0755);
	GdkPixbuf *p = gdk_pixbuf_get_from_drawable(nullptr, w, nullptr, 0, 0, 0, 0,
	                                            uitest::device.width, uitest::device.height);
	if (!p)
		return;
	gdk_pixbuf_save(p, (dir + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
	g_object_unref(p);
}

bool inside(const ui_rect &in, const ui_rect &r)
{
	return r.x >= in.x && r.y >= in.y && r.x + r.w <= in.x + in.w && r.y + r.h <= in.y + in.h;
}

class Repaint : public flowtest::FlowsAtHome
{
      protected:
	void SetUp() override
	{
		FlowsAtHome::SetUp();
		uitest::refreshes.clear();
		refresh_set_backend(uitest::record_refresh, nullptr);
		refresh_full_every(REFRESH_FULL_EVERY_DEFAULT);
		refresh_reset();
		ui_text_size_set(UI_SIZE_SMALLEST_PX);
		wire_callbacks(&actions, m.get(), cfg.get(), &transport);
		ASSERT_EQ(ui_init(nullptr, nullptr, &uitest::device, &actions), 0);
		view_install(ui_view_ops());
		home();
		ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
		ASSERT_EQ(http_transport_init(&worker_t), 0);
		loop_set_transport(&worker_t);
		static const loop_driver driver = {drv_watch, drv_arm, nullptr, nullptr};
		ASSERT_EQ(loop_start(&driver), 0);
	}
	void TearDown() override
	{
		loop_stop();
		loop_set_transport(nullptr);
		http_transport_cleanup(&worker_t);
		refresh_set_backend(nullptr, nullptr);
		FlowsAtHome::TearDown();
	}

	/* Runs finished jobs' dones and GTK's events until pred holds (a
	 * safety net of a minute, never the assertion's subject). */
	bool pump_until(const std::function<bool()> &pred)
	{
		for (int i = 0; i < 600; i++) {
			if (pred())
				return true;
			struct pollfd p = {loop_fd(), POLLIN, 0};
			poll(&p, 1, 100);
			loop_dispatch();
			ui_flush();
		}
		return pred();
	}

	/* One pass by itself, as the schedule starts it, to its end; the
	 * refresh requests it made. */
	std::vector<uitest::refresh_call> background_pass()
	{
		EXPECT_TRUE(pump_until([] { return pass_running() == 0; }));
		uitest::refreshes.clear();
		EXPECT_EQ(pass_background(cfg.get(), &transport, m.get()), 0);
		EXPECT_TRUE(pump_until([] { return pass_running() == 0; }));
		return uitest::refreshes;
	}

	/* The shown layout's region whose id begins with prefix. */
	static const region *region_of(const std::string &prefix)
	{
		for (int32_t i = 0; i < ui_win.previous.count; i++)
			if (strncmp(ui_win.previous.regions[i].id, prefix.c_str(), prefix.size()) == 0)
				return &ui_win.previous.regions[i];
		return nullptr;
	}

	ui_actions actions{};
	http_transport worker_t{};
};

/* On home: nothing new, nothing refreshed; a message in one conversation,
 * exactly that conversation's row (a channel's mark, a DM's count). */
TEST_F(Repaint, OnHomeAPassRefreshesNothingOrOnlyTheRowOfTheConversationThatChanged)
{
	model_paint(m.get(), cfg.get());
	ui_flush();
	background_pass(); /* settles what the first pass left */
	EXPECT_TRUE(background_pass().empty());
	for (const char *id : {"C07RANDOM01", "D07ELENA001", "D07ELENA001"}) {
		SCOPED_TRACE(id);
		fake.post(id, id[0] == 'D' ? "U07ELENA002" : "U07AIKO0004", "a new one");
		const auto r = background_pass();
		const region *row = region_of(id);
		ASSERT_NE(row, nullptr);
		ASSERT_EQ(r.size(), 1u);
		EXPECT_EQ(r[0].full, 0);
		EXPECT_TRUE(uitest::same_rect(r[0].rect, rect_of(row)))
		    << r[0].rect.x << "," << r[0].rect.y << " " << r[0].rect.w << "x" << r[0].rect.h;
		EXPECT_EQ(ui_current_screen(), SCREEN_HOME);
		shot((std::string("home-after-") + id).c_str());
		EXPECT_TRUE(background_pass().empty());
	}
	/* However many passes change a row, none becomes a full refresh and
	 * none counts as a screen change. */
	const int32_t counted = refresh_paints_since_full();
	for (int i = 0; i < REFRESH_FULL_EVERY_DEFAULT; i++) {
		fake.post("D07AIKO0001", "U07AIKO0004", "more");
		for (const auto &c : background_pass())
			EXPECT_EQ(c.full, 0);
	}
	EXPECT_EQ(refresh_paints_since_full(), counted);
}

/* On an open channel: nothing new, nothing refreshed; a new message, the
 * places of the rows that changed or moved and the pager, never the header
 * or the banner; a message edited elsewhere, exactly its row. */
TEST_F(Repaint, OnAnOpenChannelAPassRefreshesOnlyTheRowsThatChangedOrMoved)
{
	ASSERT_EQ(actions.open_channel(actions.user_data, "C07ENGBACK1"), 0);
	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));
	ui_flush();
	ASSERT_EQ(ui_current_screen(), SCREEN_CHANNEL);
	background_pass();
	EXPECT_TRUE(background_pass().empty());

	const region *header = first_region(&ui_win.previous, REGION_HEADER);
	const region *banner = first_region(&ui_win.previous, REGION_BANNER);
	ASSERT_NE(header, nullptr);
	ASSERT_NE(banner, nullptr);
	const int32_t top = banner->y + banner->h;
	const ui_rect below = {0, top, uitest::device.width, uitest::device.height - top};
	const int32_t counted = refresh_paints_since_full();
	const std::string ts = fake.post("C07ENGBACK1", "U07ELENA002", "deploy is green");
	const auto r = background_pass();
	ASSERT_FALSE(r.empty());
	const region *newest = region_of(ts);
	ASSERT_NE(newest, nullptr) << "the new message is not on the page shown";
	bool newest_refreshed = false;
	for (const auto &c : r) {
		EXPECT_EQ(c.full, 0);
		EXPECT_TRUE(inside(below, c.rect)) << c.rect.y << " " << c.rect.h;
		if (inside(c.rect, rect_of(newest)))
			newest_refreshed = true;
	}
	EXPECT_TRUE(newest_refreshed);
	EXPECT_EQ(refresh_paints_since_full(), counted);
	shot("channel-after-new-message");

	/* An edit made elsewhere keeps the rows where they are: only the
	 * edited one is refreshed. */
	const region *row = newest;
	const ui_rect place = rect_of(row);
	fake.edit("C07ENGBACK1", ts, "deploy is green again");
	const auto e = background_pass();
	ASSERT_EQ(e.size(), 1u);
	EXPECT_TRUE(uitest::same_rect(e[0].rect, place))
	    << e[0].rect.y << " " << e[0].rect.h << " want " << place.y << " " << place.h;
	shot("channel-after-edit");
}

/* "refresh" is the user's: its repaint stays a counted screen change. */
TEST_F(Repaint, ARefreshTheUserAskedForKeepsTheCountedRefresh)
{
	model_paint(m.get(), cfg.get());
	ui_flush();
	background_pass();
	fake.post("D07ELENA001", "U07ELENA002", "a new one");
	uitest::refreshes.clear();
	refresh_reset();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));
	EXPECT_GE(refresh_paints_since_full(), 1);
}

} // namespace
