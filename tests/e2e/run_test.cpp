/* The real tidewick executable against the loopback fake workspace on a
 * private Xvfb display: start-up, restart from the cache, taps through
 * every flow, faults of the service, shutdown, and what reaches the disk
 * and standard error. */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "app.h"
#include "screens/sizes.h"
#include "support/fake_slack.h"
#include "support/xvfb.h"

using nlohmann::json;

namespace
{

const char *const USER_TOKEN = "xoxp-1111-2222-sample";
const char *const SESSION_TOKEN = "xoxc-3333-4444-sample";
const char *const SESSION_D = "xoxd-sample%2Fcookie%3D%3D";

/* Home rows in the order the fake lists the trimmed workspace. */
enum {
	ROW_GENERAL,
	ROW_ENGBACK,
	ROW_RANDOM,
	ROW_INCIDENTS,
	ROW_OPS,
	ROW_ELENA,
	ROW_AIKO,
	ROW_COUNT
};
const char *const CONVERSATIONS[ROW_COUNT] = {"C07GENERAL1", "C07ENGBACK1", "C07RANDOM01",
                                              "C07INCIDENT", "C07OPS00001", "D07ELENA001",
                                              "D07AIKO0001"};


/* The sample workspace cut down to six conversations, so that the home
 * list holds all of them in a known order (no eviction). */
std::string trimmed_workspace(const std::string &dir)
{
	std::ifstream in(FakeSlack::sample_workspace());
	json w = json::parse(in);
	std::set<std::string> keep(CONVERSATIONS, CONVERSATIONS + ROW_COUNT);
	json channels = json::array(), ims = json::array(), messages = json::object();
	for (auto &c : w["channels"])
		if (keep.count(c["id"]))
			channels.push_back(c);
	for (auto &c : w["ims"])
		if (keep.count(c["id"]))
			ims.push_back(c);
	for (auto &[id, list] : w["messages"].items())
		if (keep.count(id))
			messages[id] = list;
	/* File order decides the list order: general, eng-backend, random,
	 * incidents, ops. */
	std::sort(channels.begin(), channels.end(), [](const json &a, const json &b) {
		auto rank = [](const json &c) -> int {
			for (int i = 0; i < ROW_COUNT; i++)
				if (c["id"] == CONVERSATIONS[i])
					return i;
			return ROW_COUNT;
		};
		return rank(a) < rank(b);
	});
	w["channels"] = channels;
	w["ims"] = ims;
	w["messages"] = messages;
	std::string path = dir + "/workspace.json";
	std::ofstream(path) << w.dump(1);
	return path;
}

std::string form(const json &request, const std::string &key)
{
	for (auto &kv : request["form"])
		if (kv[0] == key)
			return kv[1];
	return "";
}

/* Requests of one Web API method, in order. History requests that fetch one
 * quoted message (inclusive=true) are quotes, not pages, and left out. */
std::vector<json> calls(FakeSlack &fake, const std::string &method)
{
	std::vector<json> out;
	for (auto &r : fake.requests())
		if (r["method"] == method && form(r, "inclusive") != "true")
			out.push_back(r);
	return out;
}

size_t count_calls(FakeSlack &fake, const std::string &method)
{
	return calls(fake, method).size();
}

/* Every conversation of the home list asked for its history once. */
bool first_pass_done(FakeSlack &fake)
{
	std::set<std::string> asked;
	for (auto &r : calls(fake, "conversations.history"))
		asked.insert(form(r, "channel"));
	return asked.size() == ROW_COUNT;
}

class EndToEnd : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(0, xvfb_start(1236, 1648));
	}

	void SetUp() override
	{
		workspace_ = trimmed_workspace(app_.dir());
		fake_ = std::make_unique<FakeSlack>(workspace_, 47811);
		/* No pass by itself: the tests count every request (the passes
		 * that run by themselves have tests of their own). */
		app_.write_config(std::string("# tidewick config v1\ntoken=") + USER_TOKEN +
		                  "\ndata_dir=" + app_.data_dir() +
		                  "\nwatch_limit=8\nrefresh_every=0\n");
		/* The user chose the six, in this order (the default fill of a
		 * first start is tests/e2e/workspace_test's). */
		std::string watch = "# tidewick watch v1\nby=user\n";
		for (const char *id : CONVERSATIONS)
			watch += std::string("watch=") + id + "\n";
		std::ofstream(app_.data_dir() + "/watch") << watch;
	}

	void TearDown() override
	{
		app_.kill_now();
	}

	/* Starts the program and waits for its first refresh pass. */
	void start_and_settle()
	{
		ASSERT_TRUE(app_.start());
		ASSERT_TRUE(app_.wait_window());
		ASSERT_TRUE(e2e_wait([&] { return first_pass_done(*fake_); }, E2E_DEADLINE_MS));
		settle();
	}

	/* No request and the program idle for a moment: it has handled what
	 * it was given. A program that is running, or waiting for a core on a
	 * loaded machine, is not idle however long it has asked nothing. */
	void settle(int quiet_ms = 700)
	{
		size_t n = fake_->requests().size();
		long long still = e2e_now_ms();
		e2e_wait(
		    [&] {
			    size_t now = fake_->requests().size();
			    if (now != n || app_.busy()) {
				    n = now;
				    still = e2e_now_ms();
			    }
			    return e2e_now_ms() - still >= quiet_ms;
		    },
		    E2E_DEADLINE_MS, 100);
	}

	std::string ui_state()
	{
		return e2e_read(app_.data_dir() + "/ui-state");
	}

	/* The search and new DM entry bars stacked at the foot of home. */
	bool on_home()
	{
		const std::vector<EntryBar> bars = app_.entry_bars();
		return bars.size() == 2 && bars[1].bar.y + bars[1].bar.h == app_.canvas().h &&
		       bars[0].bar.y + bars[0].bar.h == bars[1].bar.y;
	}

	/* "older" and "newer" at the footer's ends, "write" or "reply" left
	 * of "newer", "newest" left of that when shown. */
	bool pager_shown()
	{
		return app_.footer_buttons().size() >= 3;
	}

	/* "mark read", the one button over the header. */
	bool mark_read_shown()
	{
		return app_.header_buttons().size() == 1;
	}

	/* The pager, and "mark read" over messages (an empty channel has
	 * neither; a thread always shows its root, never "mark read"). */
	bool on_channel()
	{
		return pager_shown() && (mark_read_shown() || message_rows().empty());
	}

	/* The message rows of the screen shown, top to bottom: strips
	 * between the banner and the footer, taller than a day strip or a
	 * separator, not inside another row. */
	std::vector<XRect> message_rows()
	{
		return app_.rows(geo_->strip_height);
	}

	/* The search screen: its query bar right under the banner. */
	bool on_search()
	{
		const std::vector<EntryBar> bars = app_.entry_bars();
		return bars.size() == 1 && bars[0].bar.y == app_.header().h + geo_->banner_height;
	}

	/* Taps the n-th row (0-based) of the list shown (home's
	 * conversations, search results). */
	void tap_row(size_t n)
	{
		std::vector<XRect> rows = app_.rows(geo_->separator_height);
		ASSERT_LT(n, rows.size()) << app_.parts();
		app_.tap(rows[n]);
	}
	/* "refresh" on home: second of "quit", "refresh", "edit list", "A−",
	 * "A+" over the header. */
	void tap_refresh()
	{
		std::vector<XRect> b = app_.header_buttons();
		ASSERT_EQ(5u, b.size()) << app_.parts();
		app_.tap(b[1]);
	}
	/* "mark read" over a channel's header. */
	void tap_mark_read()
	{
		ASSERT_TRUE(mark_read_shown()) << app_.parts();
		app_.tap(app_.header_buttons()[0]);
	}
	/* The header: back one screen. */
	void tap_header()
	{
		ASSERT_GT(app_.header().h, 0) << app_.parts();
		app_.tap(app_.header());
	}
	/* "older" and "newer", the pager's ends. */
	void tap_older()
	{
		ASSERT_TRUE(pager_shown()) << app_.parts();
		app_.tap(app_.footer_buttons().front());
	}
	void tap_newer()
	{
		ASSERT_TRUE(pager_shown()) << app_.parts();
		app_.tap(app_.footer_buttons().back());
	}
	/* The entries of home's search bar and new DM bar. */
	void tap_search_entry()
	{
		ASSERT_TRUE(on_home()) << app_.parts();
		app_.tap(app_.entry_bars()[0].entry);
	}
	void tap_dm_entry()
	{
		ASSERT_TRUE(on_home()) << app_.parts();
		app_.tap(app_.entry_bars()[1].entry);
	}

	/* Day strips of the screen shown, top to bottom (a strip's band and
	 * the tap area around it that turns pages count once). */
	std::vector<XRect> day_strips()
	{
		std::vector<XRect> strips;
		for (const XRect &r : app_.strips(geo_->separator_height))
			if (r.h == geo_->strip_height)
				strips.push_back(r);
		return strips;
	}

	/* Taps every message row of the channel page shown: each opens its
	 * thread (the request names the row's message), and the header leads
	 * back to the same page. The ts of each row, top to bottom. */
	std::vector<std::string> tap_every_row()
	{
		std::vector<std::string> seen;
		for (const XRect &row : message_rows()) {
			size_t before = count_calls(*fake_, "conversations.replies");
			app_.tap(row); /* its middle third */
			if (!e2e_wait(
			        [&] {
				        return count_calls(*fake_, "conversations.replies") ==
				               before + 1;
			        },
			        E2E_DEADLINE_MS))
				break;
			seen.push_back(form(calls(*fake_, "conversations.replies")[before], "ts"));
			e2e_wait([&] { return on_thread(); }, E2E_DEADLINE_MS);
			app_.tap(app_.header());
			e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS);
		}
		return seen;
	}

	/* "newest" in the pager: the newest page is not shown. */
	bool newest_shown()
	{
		return app_.footer_buttons().size() == 4;
	}

	/* The pager over messages without "mark read". */
	bool on_thread()
	{
		return pager_shown() && !mark_read_shown() && !message_rows().empty();
	}

	App app_;
	/* Sizes of what the text size drawn with shows that no window tells
	 * (a day strip's height, the banner's): the default size's, unless a
	 * test chooses another. */
	const struct ui_geometry *geo_ = ui_size_geometry(UI_SIZE_DEFAULT_PX);
	std::string workspace_;
	std::unique_ptr<FakeSlack> fake_;
};

TEST_F(EndToEnd, FirstStartListsTheConversationsRefreshesThemAndSavesOnClose)
{
	start_and_settle();
	EXPECT_TRUE(on_home());
	app_.screenshot("first-start-home");
	auto reqs = fake_->requests();
	ASSERT_GE(reqs.size(), 2u);
	EXPECT_EQ("auth.test", reqs[0]["method"]);
	EXPECT_EQ("conversations.list", reqs[1]["method"]);
	/* One history request per conversation in this pass, newest 50 each. */
	for (auto &r : calls(*fake_, "conversations.history")) {
		EXPECT_EQ("50", form(r, "limit"));
		EXPECT_EQ("", form(r, "oldest"));
	}
	EXPECT_EQ((size_t)ROW_COUNT, count_calls(*fake_, "conversations.history"));
	std::string cache = e2e_read(app_.data_dir() + "/cache");
	EXPECT_EQ(0u, cache.find("# tidewick cache v3\n"));
	for (int i = 0; i < ROW_COUNT; i++)
		EXPECT_NE(std::string::npos, cache.find(std::string("c") + std::to_string(i) +
		                                        ".id=" + CONVERSATIONS[i] + "\n"))
		    << CONVERSATIONS[i];
	EXPECT_NE(std::string::npos, cache.find("c1.m49.ts="));
	EXPECT_EQ("screen=home\nchannel=\n", ui_state());

	pid_t pid = app_.pid();
	struct stat before;
	ASSERT_EQ(0, stat((app_.data_dir() + "/cache").c_str(), &before));
	usleep(20 * 1000);
	EXPECT_EQ(0, app_.close());
	struct stat after;
	ASSERT_EQ(0, stat((app_.data_dir() + "/cache").c_str(), &after));
	EXPECT_TRUE(after.st_mtim.tv_sec > before.st_mtim.tv_sec ||
	            (after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
	             after.st_mtim.tv_nsec > before.st_mtim.tv_nsec))
	    << "the model is saved at shutdown";
	/* The watchdog asked for the veto while running and withdrew it. */
	std::string lipc = e2e_read(app_.lipc_log());
	EXPECT_EQ(0u, lipc.find("com.lab126.powerd preventScreenSaver 1\n"));
	EXPECT_GE(lipc.size(), 2u);
	EXPECT_EQ("com.lab126.powerd preventScreenSaver 0\n",
	          lipc.substr(lipc.rfind("com.lab126")));
	/* No process of ours is left (the watchdog child shares the command line). */
	EXPECT_TRUE(app_.leftovers().empty()) << "a watchdog child outlived the program " << pid;
}

TEST_F(EndToEnd, RestartPaintsTheCacheBeforeTheNetworkAndReopensTheChannel)
{
	start_and_settle();
	ASSERT_NO_FATAL_FAILURE(tap_row(ROW_ENGBACK));
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	EXPECT_EQ("screen=channel\nchannel=C07ENGBACK1\n", ui_state());
	ASSERT_EQ(0, app_.close());

	/* The next start meets a slow service: the first answer takes 4 s. */
	fake_->reset();
	fake_->add_faults(
	    json::array({{{"method", "auth.test"}, {"action", "stall"}, {"seconds", 4}}}));
	std::string state = app_.data_dir() + "/ui-state";
	struct stat st;
	ASSERT_EQ(0, stat(state.c_str(), &st));
	struct timespec closed = st.st_mtim;
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	/* The reopened channel comes from the cache: it is on screen while
	 * the service has answered nothing (the stalled auth.test is the one
	 * request a start makes before an answer). */
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	json asked = fake_->requests();
	ASSERT_LE(asked.size(), 1u) << "the cached channel is painted before any answer";
	if (!asked.empty()) {
		EXPECT_EQ("auth.test", asked[0]["method"]);
	}
	/* Painting writes no file: the UI state is as the last run left it. */
	ASSERT_EQ(0, stat(state.c_str(), &st));
	EXPECT_TRUE(st.st_mtim.tv_sec == closed.tv_sec && st.st_mtim.tv_nsec == closed.tv_nsec);
	EXPECT_EQ("screen=channel\nchannel=C07ENGBACK1\n", ui_state());
	app_.screenshot("restart-cached-channel");
	EXPECT_EQ(0, app_.close());
}

TEST_F(EndToEnd, TapsOpenChannelsPagesThreadsAndSearchResults)
{
	start_and_settle();
	/* A second refresh pass ("refresh" in the home header) asks for each newest page
	 * again; the older pages must stay reachable after it. */
	fake_->reset();
	ASSERT_NO_FATAL_FAILURE(tap_refresh());
	ASSERT_TRUE(e2e_wait([&] { return first_pass_done(*fake_); }, E2E_DEADLINE_MS));
	for (auto &r : calls(*fake_, "conversations.history")) {
		EXPECT_EQ("", form(r, "oldest")) << form(r, "channel");
		EXPECT_EQ("", form(r, "latest")) << form(r, "channel");
	}
	settle();
	fake_->reset();
	ASSERT_NO_FATAL_FAILURE(tap_row(ROW_ENGBACK));
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	app_.screenshot("channel");
	/* Like an e-reader: a tap on the left third of a row turns to the
	 * page before, one on the right third to the next, the page it opened
	 * on again, without a request. */
	{
		/* It opens on the page of its first unread message, the "new"
		 * line above it: at this text size the page before the newest
		 * (at the smallest, where more fits a page, the newest itself). */
		const std::vector<XRect> opened = message_rows();
		ASSERT_FALSE(opened.empty());
		const bool opened_newest = !newest_shown();
		auto same = [](const std::vector<XRect> &a, const std::vector<XRect> &b) {
			return std::equal(a.begin(), a.end(), b.begin(), b.end(),
			                  [](const XRect &p, const XRect &q) {
				                  return p.x == q.x && p.y == q.y && p.w == q.w &&
				                         p.h == q.h;
			                  });
		};
		size_t asked = fake_->requests().size();
		app_.tap(opened[0].x + opened[0].w / 6, opened[0].y + opened[0].h / 2);
		ASSERT_TRUE(e2e_wait(
		    [&] { return on_channel() && newest_shown() && !same(message_rows(), opened); },
		    E2E_DEADLINE_MS))
		    << "the left third shows the page before:" << app_.parts();
		settle(300);
		app_.screenshot("channel-left-third");
		std::vector<XRect> rows = message_rows();
		ASSERT_FALSE(rows.empty());
		app_.tap(rows.back().x + rows.back().w * 5 / 6, rows.back().y + rows.back().h / 2);
		ASSERT_TRUE(e2e_wait(
		    [&] {
			    return on_channel() && newest_shown() == !opened_newest &&
			           same(message_rows(), opened);
		    },
		    E2E_DEADLINE_MS))
		    << "the right third shows the next page, the one it opened on:" << app_.parts();
		settle(300);
		EXPECT_EQ(asked, fake_->requests().size()) << "both pages were held";
	}
	/* Opening a cached channel shows it at once; a background pass of it
	 * follows: its newest page and its read position, nothing more. */
	settle();
	{
		auto reqs = fake_->requests();
		ASSERT_EQ(2u, reqs.size());
		EXPECT_EQ("conversations.history", reqs[0]["method"]);
		EXPECT_EQ("C07ENGBACK1", form(reqs[0], "channel"));
		EXPECT_EQ("", form(reqs[0], "latest"));
		EXPECT_EQ("conversations.info", reqs[1]["method"]);
	}

	std::string cache = e2e_read(app_.data_dir() + "/cache");
	size_t at = cache.find("c1.m49.ts=");
	ASSERT_NE(std::string::npos, at);
	std::string oldest_ts = cache.substr(at + 10, cache.find('\n', at) - at - 10);

	/* "older" moves through the stored pages first, then asks for the
	 * page before the oldest stored message. */
	for (int page = 0; page < 12 && count_calls(*fake_, "conversations.history") == 1; page++) {
		ASSERT_NO_FATAL_FAILURE(tap_older());
		settle(300);
	}
	ASSERT_TRUE(e2e_wait([&] { return count_calls(*fake_, "conversations.history") == 2; },
	                     E2E_DEADLINE_MS));
	json older = calls(*fake_, "conversations.history")[1];
	EXPECT_EQ("C07ENGBACK1", form(older, "channel"));
	EXPECT_EQ(oldest_ts, form(older, "latest"));
	EXPECT_EQ("", form(older, "oldest"));
	settle();
	app_.screenshot("channel-older");

	/* The older page joined the held ones: "newer" and "older" move
	 * through them without a request. */
	ASSERT_NO_FATAL_FAILURE(tap_newer());
	settle(300);
	ASSERT_NO_FATAL_FAILURE(tap_older());
	settle();
	EXPECT_EQ(2u, count_calls(*fake_, "conversations.history"));

	ASSERT_FALSE(message_rows().empty());
	/* The middle of the first message row, under its day (its outer
	 * thirds turn pages). */
	app_.tap(message_rows()[0]);
	ASSERT_TRUE(e2e_wait([&] { return count_calls(*fake_, "conversations.replies") == 1; },
	                     E2E_DEADLINE_MS));
	json replies = calls(*fake_, "conversations.replies")[0];
	EXPECT_EQ("C07ENGBACK1", form(replies, "channel"));
	EXPECT_NE("", form(replies, "ts"));
	ASSERT_TRUE(e2e_wait([&] { return on_thread(); }, E2E_DEADLINE_MS));
	app_.screenshot("thread");

	/* The header leads back: thread → channel → home. */
	ASSERT_NO_FATAL_FAILURE(tap_header());
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	ASSERT_NO_FATAL_FAILURE(tap_header());
	ASSERT_TRUE(e2e_wait([&] { return on_home(); }, E2E_DEADLINE_MS));
	EXPECT_EQ("screen=home\nchannel=\n", ui_state());

	/* A search whose only match is a thread reply opens that thread. */
	ASSERT_NO_FATAL_FAILURE(tap_search_entry());
	app_.type("vegan");
	app_.key("Return");
	ASSERT_TRUE(
	    e2e_wait([&] { return count_calls(*fake_, "search.messages") == 1; }, E2E_DEADLINE_MS));
	EXPECT_EQ("vegan", form(calls(*fake_, "search.messages")[0], "query"));
	settle();
	app_.screenshot("search-thread-result");
	ASSERT_NO_FATAL_FAILURE(tap_row(0)); /* the first result, under the query row */
	ASSERT_TRUE(e2e_wait([&] { return count_calls(*fake_, "conversations.replies") == 2; },
	                     E2E_DEADLINE_MS));
	json thread = calls(*fake_, "conversations.replies")[1];
	EXPECT_EQ("C07GENERAL1", form(thread, "channel"));
	EXPECT_EQ("1796801459.180535", form(thread, "ts"));

	/* Back from the hit: the results as they were (the query row under
	 * the banner, no new search), then home. */
	ASSERT_NO_FATAL_FAILURE(tap_header());
	ASSERT_TRUE(e2e_wait([&] { return on_search(); }, E2E_DEADLINE_MS));
	settle();
	EXPECT_EQ(1u, count_calls(*fake_, "search.messages"));
	app_.screenshot("search-back-to-results");
	ASSERT_NO_FATAL_FAILURE(tap_header());
	ASSERT_TRUE(e2e_wait([&] { return on_home(); }, E2E_DEADLINE_MS));

	/* A match outside any thread opens its channel. */
	ASSERT_NO_FATAL_FAILURE(tap_search_entry());
	app_.type("oat milk");
	app_.key("Return");
	ASSERT_TRUE(
	    e2e_wait([&] { return count_calls(*fake_, "search.messages") == 2; }, E2E_DEADLINE_MS));
	settle();
	ASSERT_NO_FATAL_FAILURE(tap_row(0));
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	EXPECT_EQ("screen=channel\nchannel=C07RANDOM01\n", ui_state());
	EXPECT_EQ(0, app_.close());
}

/* Every one of the fifty stored messages of the busy channel is reached by
 * taps, page after page, without a request for a page; a bot's posts show
 * in #incidents; #ops' night across a day change is split by a day strip
 * where the day changes in the user's zone (Berlin), not in UTC. */
TEST_F(EndToEnd, EveryStoredMessageIsReachedByTapsWithBotPostsAndDaysInTheUsersZone)
{
	/* At the smallest text size: what #incidents and #ops show below is
	 * read from the page each opens on, which holds all of #incidents'
	 * bot posts and #ops' day change only when a page holds this much
	 * (the taps find their targets as at any size). */
	app_.write_settings("text_size=20\n");
	geo_ = ui_size_geometry(UI_SIZE_SMALLEST_PX);
	start_and_settle();
	std::string cache = e2e_read(app_.data_dir() + "/cache");
	auto stored = [&](int row) {
		std::vector<std::string> ts;
		for (int j = 0; j < 50; j++) {
			std::string key =
			    "c" + std::to_string(row) + ".m" + std::to_string(j) + ".ts=";
			size_t at = cache.find(key);
			if (at == std::string::npos)
				break;
			at += key.size();
			ts.push_back(cache.substr(at, cache.find('\n', at) - at));
		}
		return ts;
	};
	EXPECT_NE(std::string::npos, cache.find("tz_offset=3600\n")) << "Sam's zone, Europe/Berlin";
	const std::vector<std::string> busy = stored(ROW_ENGBACK);
	ASSERT_EQ(50u, busy.size());

	fake_->reset();
	ASSERT_NO_FATAL_FAILURE(tap_row(ROW_ENGBACK));
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	/* It opens on the page of its first unread message; the walk starts
	 * from the newest ("newest", left of "write", when not shown). */
	if (newest_shown()) {
		std::vector<XRect> f = app_.footer_buttons();
		app_.tap(f[f.size() - 3]);
		ASSERT_TRUE(e2e_wait([&] { return on_channel() && !newest_shown(); },
		                     E2E_DEADLINE_MS))
		    << app_.parts();
		settle(300);
	}
	std::vector<std::string> reached;
	for (int page = 0; page < 12 && reached.size() < busy.size(); page++) {
		SCOPED_TRACE(page);
		ASSERT_FALSE(day_strips().empty()) << "every page says its day";
		EXPECT_EQ(app_.header().h + geo_->banner_height, day_strips()[0].y);
		/* Oldest at the top: read bottom up, newest first. */
		std::vector<std::string> rows = tap_every_row();
		ASSERT_FALSE(rows.empty());
		reached.insert(reached.end(), rows.rbegin(), rows.rend());
		if (page == 0)
			app_.screenshot("busy-page-1");
		if (reached.size() < busy.size()) {
			ASSERT_NO_FATAL_FAILURE(tap_older());
			settle(300);
		}
	}
	EXPECT_EQ(busy, reached) << "newest first, each once";
	/* The pages were stored: only the opening's pass asked, for the
	 * newest page. */
	auto asked = calls(*fake_, "conversations.history");
	ASSERT_EQ(1u, asked.size());
	EXPECT_EQ("", form(asked[0], "latest"));

	/* #incidents: the deploy bot's posts are rows like any other. */
	ASSERT_NO_FATAL_FAILURE(tap_header());
	ASSERT_TRUE(e2e_wait([&] { return on_home(); }, E2E_DEADLINE_MS));
	ASSERT_NO_FATAL_FAILURE(tap_row(ROW_INCIDENTS));
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	app_.screenshot("incidents");
	std::ifstream in(workspace_);
	json w = json::parse(in);
	std::set<std::string> bots, shown;
	for (const auto &m : w["messages"]["C07INCIDENT"])
		if (m.value("subtype", "") == "bot_message")
			bots.insert(m["ts"].get<std::string>());
	ASSERT_GE(bots.size(), 4u);
	for (const std::string &t : tap_every_row())
		shown.insert(t);
	for (const std::string &t : bots)
		EXPECT_EQ(1u, shown.count(t)) << "bot post " << t;

	/* #ops in Berlin: 15 December, then 17 December from the page at 23:40
	 * UTC on the 16th on (00:40 in Berlin). */
	ASSERT_NO_FATAL_FAILURE(tap_header());
	ASSERT_TRUE(e2e_wait([&] { return on_home(); }, E2E_DEADLINE_MS));
	ASSERT_NO_FATAL_FAILURE(tap_row(ROW_OPS));
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	app_.screenshot("ops-days");
	std::string page_ts;
	for (const auto &m : w["messages"]["C07OPS00001"])
		if (m.value("username", "") == "PagerDuty" && m.contains("replies"))
			page_ts = m["ts"];
	ASSERT_FALSE(page_ts.empty());
	std::vector<XRect> strips = day_strips();
	/* Never opened, all of it is unread: the "new" line (a strip of its
	 * own) sits right under the first day, above the first message. */
	ASSERT_GE(strips.size(), 2u);
	EXPECT_EQ(strips[0].y + strips[0].h, strips[1].y) << "the \"new\" line";
	if (strips[0].y + strips[0].h == strips[1].y)
		strips.erase(strips.begin() + 1);
	ASSERT_EQ(2u, strips.size()) << "two days in Berlin (three in UTC)";
	std::vector<XRect> rows = message_rows();
	const XRect *below = nullptr;
	for (const XRect &r : rows)
		if (!below && r.y >= strips[1].y + strips[1].h)
			below = &r;
	ASSERT_NE(nullptr, below);
	size_t before = count_calls(*fake_, "conversations.replies");
	app_.tap(*below);
	ASSERT_TRUE(
	    e2e_wait([&] { return count_calls(*fake_, "conversations.replies") == before + 1; },
	             E2E_DEADLINE_MS));
	EXPECT_EQ(page_ts, form(calls(*fake_, "conversations.replies")[before], "ts"))
	    << "the first row of the newer day is the page of 23:40 UTC";
	EXPECT_EQ(0, app_.close());
}

TEST_F(EndToEnd, DirectMessageComposeWithTheKeyboardSendAndMarkRead)
{
	start_and_settle();
	fake_->reset();

	/* An unknown name costs no request. */
	ASSERT_NO_FATAL_FAILURE(tap_dm_entry());
	app_.type("nobody");
	app_.key("Return");
	settle();
	EXPECT_EQ(0u, count_calls(*fake_, "conversations.open"));

	/* "@José" and "marcus" are display names met in the first pass. Home
	 * again (the header leads back from the list an unknown name leaves
	 * shown), and "refresh" repaints it: an empty entry again. */
	if (!on_home()) {
		ASSERT_NO_FATAL_FAILURE(tap_header());
	}
	ASSERT_TRUE(e2e_wait([&] { return on_home(); }, E2E_DEADLINE_MS)) << app_.parts();
	ASSERT_NO_FATAL_FAILURE(tap_refresh());
	settle();
	ASSERT_NO_FATAL_FAILURE(tap_dm_entry());
	app_.type("@MARCUS");
	app_.key("Return");
	ASSERT_TRUE(e2e_wait([&] { return count_calls(*fake_, "conversations.open") == 1; },
	                     E2E_DEADLINE_MS));
	json open = calls(*fake_, "conversations.open")[0];
	EXPECT_EQ("U07MARCUS06", form(open, "users"));
	EXPECT_EQ("true", form(open, "return_im"));
	settle();
	app_.screenshot("compose");
	/* The keyboard panel is up: four rows of keys. */
	const KeyRows keys = app_.keys();
	ASSERT_EQ(4u, keys.rows.size()) << app_.parts();
	ASSERT_EQ(1u, app_.entry_bars().size()) << app_.parts();
	const EntryBar compose = app_.entry_bars()[0];

	/* Type "Hi!" on the keyboard: shift, h, i, 123, !, then send. */
	app_.tap(keys.rows[2][0]);
	app_.tap(keys.rows[1][5]);
	app_.tap(keys.rows[0][7]);
	app_.tap(keys.rows[3][0]); /* 123 */
	app_.tap(keys.rows[3][3]); /* ! in the symbol layer (where "." is) */
	settle(300);
	app_.screenshot("compose-typed");
	app_.tap(compose.button); /* send */
	ASSERT_TRUE(e2e_wait([&] { return count_calls(*fake_, "chat.postMessage") == 1; },
	                     E2E_DEADLINE_MS));
	json post = calls(*fake_, "chat.postMessage")[0];
	EXPECT_EQ("Hi!", form(post, "text"));
	std::string dm = form(post, "channel");
	EXPECT_EQ('D', dm[0]);
	EXPECT_EQ("", form(post, "thread_ts"));
	/* The message shows at once under the user's own name, as the service
	 * keeps it, and is saved. */
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	EXPECT_EQ("screen=channel\nchannel=" + dm + "\n", ui_state());
	std::string cache = e2e_read(app_.data_dir() + "/cache");
	EXPECT_NE(std::string::npos, cache.find(".m0.sender=Sam\n"));
	EXPECT_NE(std::string::npos, cache.find(".m0.markup=Hi!\n"));
	auto stored = fake_->messages(dm);
	ASSERT_FALSE(stored.empty());
	app_.screenshot("sent");

	/* Sending marked it read up to the message sent. */
	const size_t marks = count_calls(*fake_, "conversations.mark");
	EXPECT_EQ(1u, marks);
	EXPECT_EQ(fake_->marks().value(dm, ""), stored.back()["ts"].get<std::string>());
	/* Two taps on "mark read" within four seconds send one request. */
	ASSERT_NO_FATAL_FAILURE(tap_mark_read());
	settle(300);
	ASSERT_NO_FATAL_FAILURE(tap_mark_read());
	settle();
	EXPECT_EQ(marks + 1, count_calls(*fake_, "conversations.mark"));
	EXPECT_EQ(0, app_.close());
}

/* A revoked sign-in shows the notice; "set up again" there forgets the
 * token (every other setting stays), closes the window and ends with the
 * status the launcher answers by starting again: into the setup. */
TEST_F(EndToEnd, InvalidAuthAfterSuccessShowsTheRegrabNoticeAndSetsUpAgain)
{
	start_and_settle();
	fake_->add_faults(json::array(
	    {{{"method", "conversations.history"}, {"count", -1}, {"action", "invalid_auth"}}}));
	ASSERT_NO_FATAL_FAILURE(tap_refresh()); /* "refresh": the list, then a pass */
	ASSERT_TRUE(e2e_wait([&] { return !on_home(); }, E2E_DEADLINE_MS));
	settle();
	/* The notice has nothing to tap but its header and "set up again"
	 * over its right end. */
	const XRect head = app_.header();
	ASSERT_GT(head.h, 0) << app_.parts();
	for (const XRect &r : app_.widgets())
		EXPECT_LT(r.y, head.h) << "unexpected widget at " << r.x << "," << r.y;
	std::vector<XRect> buttons = app_.header_buttons();
	ASSERT_EQ(1u, buttons.size()) << app_.parts();
	EXPECT_GT(buttons[0].x, head.x + head.w) << "right of the title";
	EXPECT_GT(buttons[0].x + buttons[0].w, app_.canvas().w - head.x - 16) << "at the right end";
	app_.screenshot("regrab");

	app_.tap(buttons[0]);
	ASSERT_TRUE(e2e_wait([&] { return !app_.running(); }, E2E_DEADLINE_MS));
	EXPECT_EQ(75, app_.close()) << "the launcher's cue to start again";
	const std::string cfg = e2e_read(app_.config_path());
	EXPECT_EQ(cfg.find(USER_TOKEN), std::string::npos) << cfg;
	EXPECT_NE(cfg.find("\ntoken=\n"), std::string::npos) << cfg;
	EXPECT_NE(cfg.find("data_dir=" + app_.data_dir() + "\n"), std::string::npos) << cfg;
	EXPECT_NE(cfg.find("watch_limit=8\n"), std::string::npos) << cfg;

	/* Started again: the setup (its "quit" over the header's right end). */
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	ASSERT_TRUE(e2e_wait(
	    [&] {
		    std::vector<XRect> b = app_.header_buttons();
		    return app_.header().h == 0 && b.size() == 1 &&
		           b[0].x > app_.canvas().w / 2;
	    },
	    E2E_DEADLINE_MS))
	    << app_.parts();
	app_.screenshot("set-up-again");
	EXPECT_EQ(0, app_.close());
}

TEST_F(EndToEnd, RateLimitEndsThePassAndDefersTheNext)
{
	fake_->add_faults(json::array({{{"method", "conversations.history"},
	                                {"count", 4},
	                                {"action", "ratelimit"},
	                                {"retry_after", "5"}}}));
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	/* One conversation, four attempts 5 s apart (a background call takes
	 * 20 s at most, transfers included, and makes four requests at most),
	 * then the pass ends. */
	ASSERT_TRUE(e2e_wait([&] { return count_calls(*fake_, "conversations.history") == 4; },
	                     E2E_DEADLINE_MS));
	ASSERT_NO_FATAL_FAILURE(tap_refresh()); /* a new pass right away is deferred */
	ASSERT_TRUE(e2e_wait([&] { return count_calls(*fake_, "conversations.list") == 2; },
	                     E2E_DEADLINE_MS));
	settle();
	EXPECT_EQ(4u, count_calls(*fake_, "conversations.history"));
	/* Once the deferral is over, "refresh" refreshes every conversation. */
	sleep(5);
	ASSERT_NO_FATAL_FAILURE(tap_refresh());
	ASSERT_TRUE(
	    e2e_wait([&] { return count_calls(*fake_, "conversations.history") == 4 + ROW_COUNT; },
	             E2E_DEADLINE_MS));
	EXPECT_EQ(0, app_.close());
}

/* With refresh_every set, refresh passes run by themselves, with no tap:
 * three whole passes, the start-up one and two more. */
TEST_F(EndToEnd, RefreshPassesRunByThemselvesEveryRefreshEverySeconds)
{
	app_.write_config(std::string("# tidewick config v1\ntoken=") + USER_TOKEN +
	                  "\ndata_dir=" + app_.data_dir() + "\nwatch_limit=8\nrefresh_every=1\n");
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	ASSERT_TRUE(
	    e2e_wait([&] { return count_calls(*fake_, "conversations.history") >= 3 * ROW_COUNT; },
	             E2E_DEADLINE_MS));
	EXPECT_EQ(1u, count_calls(*fake_, "conversations.list")) << "only passes, no home reload";
	EXPECT_EQ(0, app_.close());
}

/* The screen saver's end asks for a pass at once: the device's
 * lipc-wait-event (a stand-in on the PATH) says the screen saver started,
 * then, when the test lets it, that it ended; with passes otherwise an
 * hour apart, the pass that follows is the wake-up's. */
TEST_F(EndToEnd, TheScreenSaverEndingRunsAPassAtOnce)
{
	app_.write_config(std::string("# tidewick config v1\ntoken=") + USER_TOKEN + "\ndata_dir=" +
	                  app_.data_dir() + "\nwatch_limit=8\nrefresh_every=3600\n");
	const std::string wake = app_.dir() + "/wake";
	const std::string tool = app_.dir() + "/bin/lipc-wait-event";
	std::ofstream(tool) << "#!/bin/sh\necho goingToScreenSaver 1\n"
	                    << "while [ ! -e '" << wake << "' ]; do sleep 0.1; done\n"
	                    << "echo outOfScreenSaver 1\nexec sleep 600\n";
	ASSERT_EQ(0, chmod(tool.c_str(), 0755));
	start_and_settle();
	const size_t before = count_calls(*fake_, "conversations.history");
	EXPECT_EQ(before, (size_t)ROW_COUNT) << "one pass at start-up, no other";
	std::ofstream(wake) << "now\n";
	ASSERT_TRUE(e2e_wait(
	    [&] { return count_calls(*fake_, "conversations.history") == before + ROW_COUNT; },
	    E2E_DEADLINE_MS));
	settle();
	EXPECT_EQ(before + ROW_COUNT, count_calls(*fake_, "conversations.history"));
	EXPECT_EQ(0, app_.close());
}

/* A Retry-After of five minutes never holds the window: the refresh pass
 * and a search each end at their first answer, saying when to try again,
 * and the window goes on answering taps and closes at once. */
TEST_F(EndToEnd, ALongRetryAfterNeverFreezesTheWindow)
{
	fake_->add_faults(json::array({{{"method", "conversations.history"},
	                                {"count", 1},
	                                {"action", "ratelimit"},
	                                {"retry_after", "300"}},
	                               {{"method", "search.messages"},
	                                {"count", -1},
	                                {"action", "ratelimit"},
	                                {"retry_after", "300"}}}));
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	ASSERT_TRUE(e2e_wait([&] { return count_calls(*fake_, "conversations.history") == 1; },
	                     E2E_DEADLINE_MS));
	settle();
	EXPECT_EQ(1u, count_calls(*fake_, "conversations.history"));
	app_.screenshot("ratelimited-pass-deferred");
	ASSERT_NO_FATAL_FAILURE(tap_search_entry());
	app_.type("vegan");
	app_.key("Return");
	ASSERT_TRUE(
	    e2e_wait([&] { return count_calls(*fake_, "search.messages") == 1; }, E2E_DEADLINE_MS));
	settle();
	EXPECT_EQ(1u, count_calls(*fake_, "search.messages"));
	app_.screenshot("ratelimited-search-try-again");
	ASSERT_NO_FATAL_FAILURE(tap_row(ROW_ENGBACK));
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	EXPECT_EQ(0, app_.close());
}

/* A search the service holds never holds the window: while the fake still
 * holds search.messages, a conversation opens and the header leads back
 * home; the answer that comes after is dropped, the home screen stays. */
TEST_F(EndToEnd, AStalledSearchNeverHoldsTheWindow)
{
	start_and_settle();
	app_.screenshot("home-refresh-control");
	fake_->add_faults(json::array({{{"method", "search.messages"}, {"action", "hold"}}}));
	ASSERT_NO_FATAL_FAILURE(tap_search_entry());
	app_.type("vegan");
	app_.key("Return");
	ASSERT_TRUE(e2e_wait([&] { return fake_->held() == 1; }, E2E_DEADLINE_MS));
	app_.screenshot("search-held-loading");

	ASSERT_NO_FATAL_FAILURE(tap_row(ROW_ENGBACK));
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	EXPECT_EQ(1, fake_->held()) << "the channel opened while the search was held";
	ASSERT_NO_FATAL_FAILURE(tap_header());
	ASSERT_TRUE(e2e_wait([&] { return on_home(); }, E2E_DEADLINE_MS));
	EXPECT_EQ(1, fake_->held()) << "back answered while the search was held";
	app_.screenshot("search-abandoned-home");

	fake_->release();
	ASSERT_TRUE(e2e_wait([&] { return fake_->held() == 0; }, E2E_DEADLINE_MS));
	settle();
	EXPECT_TRUE(on_home()) << "the late answer shows nothing";
	EXPECT_EQ(1u, count_calls(*fake_, "search.messages"));
	EXPECT_EQ(0, app_.close());
}

TEST_F(EndToEnd, AnErrorOnOneConversationShowsStaleDataAndSavesTheOthers)
{
	/* The first conversation of the pass fails, the others answer. */
	fake_->add_faults(json::array({{{"method", "conversations.history"},
	                                {"action", "error"},
	                                {"error", "channel_not_found"}}}));
	start_and_settle();
	app_.screenshot("stale-banner");
	auto history = calls(*fake_, "conversations.history");
	ASSERT_EQ((size_t)ROW_COUNT, history.size());
	std::string failed = form(history[0], "channel");
	std::string cache = e2e_read(app_.data_dir() + "/cache");
	for (int i = 0; i < ROW_COUNT; i++) {
		bool has_messages =
		    cache.find("c" + std::to_string(i) + ".m0.ts=") != std::string::npos;
		EXPECT_EQ(CONVERSATIONS[i] != failed, has_messages) << CONVERSATIONS[i];
	}
	EXPECT_EQ(0, app_.close());
}

TEST_F(EndToEnd, NoCredentialReachesStandardErrorOrAnyFileButTheConfig)
{
	app_.write_config(std::string("token=") + SESSION_TOKEN + "\ncookie.d=" + SESSION_D +
	                  "\ncookie.d-s=1700000000\ndata_dir=" + app_.data_dir() +
	                  "\nwatch_limit=8\n");
	/* Failures make the client log: every one of them must be masked. */
	fake_->add_faults(json::array({{{"method", "conversations.history"},
	                                {"count", 2},
	                                {"action", "error"},
	                                {"error", "channel_not_found"}}}));
	start_and_settle();
	ASSERT_NO_FATAL_FAILURE(tap_row(ROW_ENGBACK));
	settle();
	/* The top of the page (a failed history may leave it empty). */
	std::vector<XRect> top = app_.rows(geo_->separator_height);
	if (!top.empty())
		app_.tap(top[0]);
	settle();
	EXPECT_EQ(0, app_.close());
	for (auto &r : fake_->requests()) {
		std::string cookie;
		for (auto &h : r["headers"])
			if (h[0] == "Cookie")
				cookie = h[1];
		EXPECT_NE(std::string::npos, cookie.find(std::string("d=") + SESSION_D));
	}
	std::string err = e2e_read(app_.stderr_path());
	EXPECT_NE(std::string::npos, err.find("slack: method conversations.history error"));
	const std::string secrets[] = {SESSION_TOKEN, "3333-4444-sample", SESSION_D,
	                               "sample%2Fcookie"};
	/* Everything the program wrote: the data directory and its stderr. */
	std::string files = e2e_sh("find " + app_.data_dir() + " " + app_.stderr_path() +
	                           " -type f ! -name tidewick.cfg");
	std::istringstream list(files);
	std::string path;
	while (std::getline(list, path)) {
		std::string text = e2e_read(path);
		for (const std::string &s : secrets)
			EXPECT_EQ(std::string::npos, text.find(s)) << s << " in " << path;
	}
}

} // namespace
