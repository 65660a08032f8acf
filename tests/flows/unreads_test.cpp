/* Unread first, without a display: the unreads screen lists every
 * conversation of the user's with unread messages in a mid-size workspace
 * (not only the watched ones), mentions first, with counts and previews;
 * a mark, here or on another client, takes a conversation off; failures
 * skip a conversation or end the scan; with a running loop the scan runs
 * on the worker and the screen fills as it goes. The real transport
 * against the loopback fake's big workspace, a recording view. */
#include "flows/unreads.h"

#include "flows/flows_fixture.h"
#include "flows/loop.h"
#include "flows/pass.h"
#include "flows/pick.h"
#include "flows/roster.h"
#include "flows/wire.h"
#include "model/directory.h"

#include <poll.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <set>

using namespace flowtest;

namespace
{

const char SELF[] = "U08NOOR0001";

/* What the workspace file says is unread: per conversation of the user's
 * (member channels not archived, group DMs, DMs with a message), the
 * others' top-level messages after last_read, joins and leaves left out;
 * and those of them that mention the user. Read from the file itself, not
 * through the program. */
struct expected_unread {
	int count = 0;
	int mentions = 0;
	std::string newest;
};

std::map<std::string, expected_unread> unread_in_file()
{
	std::ifstream in(FakeSlack::big_workspace());
	const json w = json::parse(in);
	std::map<std::string, expected_unread> out;
	auto consider = [&](const json &conv) {
		const std::string id = conv["id"];
		if (conv.value("is_member", true) == false || conv.value("is_archived", false))
			return;
		if (!w["messages"].contains(id))
			return;
		const std::string last_read = conv.value("last_read", "0000000000.000000");
		expected_unread e;
		for (const json &msg : w["messages"][id]) {
			const std::string ts = msg["ts"], sub = msg.value("subtype", "");
			if (ts <= last_read || msg.value("user", "") == SELF ||
			    sub == "channel_join" || sub == "channel_leave")
				continue;
			e.count++;
			if (msg.value("text", "").find(std::string("<@") + SELF + ">") !=
			    std::string::npos)
				e.mentions++;
			e.newest = std::max(e.newest, ts);
		}
		if (e.count > 0)
			out[id] = e;
	};
	for (const char *kind : {"channels", "mpims", "ims"})
		for (const json &conv : w[kind])
			consider(conv);
	return out;
}

class Unreads : public Flows
{
      protected:
	Unreads() : Flows(FakeSlack::big_workspace())
	{
	}
	void SetUp() override
	{
		Flows::SetUp();
		unreads_reset();
		ASSERT_EQ(flow_home(m.get(), cfg.get(), &transport), 0);
		view.clear();
		fake.reset();
	}
	void TearDown() override
	{
		unreads_reset();
		Flows::TearDown();
	}
	int open()
	{
		return flow_unreads_open(m.get(), cfg.get(), &transport);
	}
	/* The last unreads screen's rows with their counts and mentions. */
	std::map<std::string, std::pair<int, int>> rows_shown() const
	{
		std::map<std::string, std::pair<int, int>> out;
		const shown &s = view.last();
		for (size_t i = 0; i < s.rows.size(); i++)
			out[s.rows[i]] = {s.unread[i], s.marked[i]};
		return out;
	}
};

TEST_F(Unreads, EveryConversationWithUnreadMessagesIsListedMentionsFirst)
{
	const auto expected = unread_in_file();
	ASSERT_GT(expected.size(), 20u); /* the workspace holds many: more than home shows */
	ASSERT_EQ(open(), 0);
	ASSERT_EQ(view.current(), SCREEN_UNREADS);
	EXPECT_FALSE(unreads_scanning());

	const shown &s = view.last();
	std::map<std::string, std::pair<int, int>> want;
	for (const auto &[id, e] : expected)
		want[id] = {e.count, e.mentions};
	EXPECT_EQ(rows_shown(), want);

	/* Mentions first, then the newest unread message first. */
	std::vector<std::string> order;
	for (const auto &[id, e] : expected)
		order.push_back(id);
	std::sort(order.begin(), order.end(), [&](const std::string &a, const std::string &b) {
		const expected_unread &x = expected.at(a), &y = expected.at(b);
		if ((x.mentions > 0) != (y.mentions > 0))
			return x.mentions > 0;
		return x.newest > y.newest;
	});
	EXPECT_EQ(s.rows, order);
	EXPECT_GT(s.marked.at(0), 0);
	EXPECT_EQ(s.note, std::to_string(expected.size()) +
	                      " conversations with unread messages — tap one to read it");

	/* Every conversation of the user's was asked, and none that is not. */
	std::set<std::string> asked_ids;
	for (auto &r : asked("conversations.info"))
		asked_ids.insert(r["channel"]);
	for (const auto &[id, e] : expected)
		EXPECT_TRUE(asked_ids.count(id)) << id;
	for (const char *other : {"C08FALCON24", "C08EXECST01", "C08X000001"})
		EXPECT_FALSE(asked_ids.count(other)) << other;
}

TEST_F(Unreads, ARowShowsItsNewestUnreadMessageOnOneLineWithItsSender)
{
	ASSERT_EQ(open(), 0);
	const shown &s = view.last();
	const auto at = std::find(s.rows.begin(), s.rows.end(), "D08P000002");
	ASSERT_NE(at, s.rows.end());
	const size_t i = (size_t)(at - s.rows.begin());
	const std::string &preview = s.bodies[i];
	EXPECT_EQ(preview.rfind("<b>", 0), 0u) << preview;
	EXPECT_NE(preview.find("</b>: are you around for a quick call about kestrel?"),
	          std::string::npos)
	    << preview;
	EXPECT_EQ(preview.find("U08P000002"), std::string::npos) << "named, not an id";
	EXPECT_EQ(preview.find('\n'), std::string::npos);
	EXPECT_FALSE(s.times[i].empty());
	/* The DM is named after its person. */
	EXPECT_EQ(s.titles[i].back(), '@');
	EXPECT_EQ(s.titles[i].find("D08"), std::string::npos) << s.titles[i];
	/* A mention reads as the person's name. */
	const auto dev = std::find(s.rows.begin(), s.rows.end(), "C08DEVTOOL1");
	ASSERT_NE(dev, s.rows.end());
	const std::string &mention = s.bodies[(size_t)(dev - s.rows.begin())];
	EXPECT_EQ(mention.find("U08NOOR0001"), std::string::npos) << mention;
	EXPECT_NE(mention.find("Noor does anyone know who owns kestrel?"), std::string::npos)
	    << mention;
}

TEST_F(Unreads, AMarkHereOrOnAnotherClientTakesAConversationOff)
{
	ASSERT_EQ(open(), 0);
	ASSERT_NE(unreads_find("D08P000002"), nullptr);
	ASSERT_NE(unreads_find("C08KESTREL1"), nullptr);
	const std::string newest = unreads_find("D08P000002")->newest;

	/* Here: the mark of the channel screen. */
	ASSERT_EQ(flow_mark_read(m.get(), cfg.get(), &transport, "D08P000002", newest.c_str()), 0);
	EXPECT_EQ(unreads_find("D08P000002"), nullptr);
	/* A mark short of the newest unread message leaves it listed. */
	const struct unread_entry *k = unreads_find("C08KESTREL1");
	ASSERT_NE(k, nullptr);
	unreads_read("C08KESTREL1", k->last_read);
	EXPECT_NE(unreads_find("C08KESTREL1"), nullptr);

	/* Elsewhere: the next scan learns it. */
	fake.mark("C08KESTREL1");
	ASSERT_EQ(open(), 0);
	EXPECT_EQ(unreads_find("C08KESTREL1"), nullptr);
	EXPECT_EQ(rows_shown().count("C08KESTREL1"), 0u);
	/* A new message from someone else puts a read conversation on. */
	fake.post("C08GENERAL1", "U08P000003", std::string("ping <@") + SELF + ">");
	ASSERT_EQ(open(), 0);
	const struct unread_entry *g = unreads_find("C08GENERAL1");
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->count, 1);
	EXPECT_EQ(g->mentions, 1);
}

/* What was found is kept in the data directory: after a restart the
 * screen shows it at once, before the scan asks anything, and the scan
 * then brings it up to date (and the file with it). A damaged line is
 * skipped, the others kept. */
TEST_F(Unreads, WhatWasFoundShowsAtOnceAfterARestart)
{
	ASSERT_EQ(open(), 0);
	const shown before = view.last();
	ASSERT_GT(before.rows.size(), 5u);
	const std::string kept = file("unreads");
	ASSERT_NE(kept.find("\nc=D08P000002 "), std::string::npos) << kept;

	/* A restart: a new model from the same directory. */
	unreads_reset();
	m = new_model();
	model_init(m.get(), 8);
	ASSERT_EQ(flow_load(m.get(), dir.c_str()), 0);
	EXPECT_EQ(unreads_count(), (int32_t)before.rows.size());
	fake.reset();
	fake.mark("C08KESTREL1"); /* read elsewhere meanwhile */
	view.clear();
	fake.add_faults(json{{"method", "conversations.info"}, {"action", "error"},
	                     {"error", "ratelimited"}, {"count", 1}});
	ASSERT_EQ(open(), 0);
	ASSERT_FALSE(view.screens.empty());
	const shown &first = view.screens.front();
	EXPECT_EQ(first.rows, before.rows) << "shown at once, as it was";
	EXPECT_EQ(first.bodies, before.bodies);
	EXPECT_EQ(first.unread, before.unread);
	/* The scan ran again (cut short by the rate limit at its first
	 * call): the second open brings it up to date, and the file too. */
	fake.clear_faults();
	ASSERT_EQ(open(), 0);
	EXPECT_EQ(rows_shown().count("C08KESTREL1"), 0u);
	EXPECT_EQ(file("unreads").find("\nc=C08KESTREL1 "), std::string::npos);

	/* A damaged file: the sound lines stay, the others are skipped. */
	std::string damaged = file("unreads");
	const size_t line = damaged.find("\nc=D08P000002 ");
	ASSERT_NE(line, std::string::npos);
	damaged.insert(line + 1, "c=C0BROKEN 4 x 0 0 - - 1.0 text\nc=\nc=C0NOTS 1 1 0 0 - - - t\n");
	std::ofstream(dir + "/unreads", std::ios::binary) << damaged;
	ASSERT_EQ(unreads_load(dir.c_str()), 0);
	EXPECT_EQ(unreads_count(), (int32_t)rows_shown().size());
	EXPECT_NE(unreads_find("D08P000002"), nullptr);
	EXPECT_EQ(unreads_find("C0BROKEN"), nullptr);
	EXPECT_EQ(unreads_find("C0NOTS"), nullptr);
}

TEST_F(Unreads, FailuresSkipAConversationOrEndTheScan)
{
	struct fault_case {
		const char *name;
		json rule;
		bool listed_dm;  /* D08P000002 still listed */
		bool whole_scan; /* every conversation asked */
	};
	const fault_case cases[] = {
	    {"one conversation not found",
	     {{"method", "conversations.history"}, {"action", "error"}, {"count", 1}},
	     true,
	     true},
	    {"rate limited",
	     {{"method", "conversations.info"},
	      {"action", "ratelimit"},
	      {"retry_after", "30"},
	      {"count", -1}},
	     false,
	     false},
	    {"signed out",
	     {{"method", "*"}, {"action", "invalid_auth"}, {"count", -1}},
	     false,
	     false},
	};
	const size_t all = unread_in_file().size();
	for (const fault_case &c : cases) {
		SCOPED_TRACE(c.name);
		unreads_reset();
		fake.reset();
		fake.add_faults(c.rule);
		open();
		EXPECT_FALSE(unreads_scanning());
		std::set<std::string> asked_ids;
		for (auto &r : asked("conversations.info"))
			asked_ids.insert(r["channel"]);
		const size_t infos = asked_ids.size();
		if (c.whole_scan) {
			EXPECT_EQ(infos, (size_t)unreads_to_scan());
			EXPECT_GE(unreads_count(), (int32_t)all - 1);
		} else {
			/* One conversation's failure ends it: no other one asked. */
			EXPECT_LE(infos, 1u);
			EXPECT_EQ(unreads_count(), 0);
		}
		EXPECT_EQ(unreads_find("D08P000002") != nullptr, c.listed_dm);
	}
}

TEST_F(Unreads, PagesTurnAndTheHeaderGoesBackHome)
{
	ASSERT_EQ(open(), 0);
	const int total = unreads_count();
	ASSERT_GT(total, page_size);
	EXPECT_EQ(view.last().page, 0);
	ASSERT_EQ(flow_unreads_page(1), 0);
	EXPECT_EQ(view.last().page, 1);
	EXPECT_EQ(view.last().page_rows().front(), view.last().rows[(size_t)page_size]);
	/* Past the last page it stays on the last. */
	for (int i = 0; i < 5; i++)
		flow_unreads_page(1);
	EXPECT_EQ(view.last().page, view.last().pages - 1);
	ASSERT_EQ(flow_unreads_page(0), 0);
	EXPECT_EQ(view.last().page, view.last().pages - 2);

	/* The picker's pager taps reach the unreads pages on this screen. */
	struct ui_actions a = {};
	wire_callbacks(&a, m.get(), cfg.get(), &transport);
	a.pick_page(a.user_data, 0);
	EXPECT_EQ(view.last().screen, SCREEN_UNREADS);
	EXPECT_EQ(view.last().page, view.last().pages - 3);
	/* A row's tap opens its conversation; the header goes back home. */
	a.bare_tap(a.user_data);
	EXPECT_EQ(view.current(), SCREEN_HOME);
}

/* The loop with a driver: the scan runs on the worker, each finished job
 * handed back through the pipe, as under GTK. */
struct pipe_driver {
	int fd = -1;
};

void watch(void *user, int fd)
{
	static_cast<pipe_driver *>(user)->fd = fd;
}
void arm(void *, int32_t)
{
}

TEST_F(Unreads, OnTheWorkerTheScreenFillsAsTheScanGoes)
{
	pipe_driver d;
	const struct loop_driver driver = {watch, arm, nullptr, &d};
	ASSERT_EQ(loop_start(&driver), 0);
	ASSERT_EQ(open(), 0);
	/* Shown at once, empty, while the scan runs. */
	ASSERT_EQ(view.current(), SCREEN_UNREADS);
	EXPECT_TRUE(unreads_scanning());
	EXPECT_TRUE(view.last().rows.empty());
	std::vector<size_t> sizes;
	for (int spins = 0; unreads_scanning() && spins < 100000; spins++) {
		struct pollfd p = {d.fd, POLLIN, 0};
		/* A generous wait: a safety net, not what is checked. */
		if (poll(&p, 1, 60000) <= 0)
			break;
		if (loop_dispatch() > 0)
			sizes.push_back(view.last().rows.size());
	}
	loop_stop();
	ASSERT_FALSE(unreads_scanning());
	const size_t all = unread_in_file().size();
	EXPECT_EQ((size_t)unreads_count(), all);
	EXPECT_EQ(view.last().rows.size(), all);
	/* It grew in steps, never all at once at the end. */
	ASSERT_FALSE(sizes.empty());
	EXPECT_LT(*std::min_element(sizes.begin(), sizes.end()), all / 2);
	EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
	/* The next open shows what was found at once, before any call. */
	view.clear();
	fake.reset();
	const struct loop_driver again = {watch, arm, nullptr, &d};
	ASSERT_EQ(loop_start(&again), 0);
	ASSERT_EQ(open(), 0);
	ASSERT_FALSE(view.screens.empty());
	EXPECT_EQ(view.screens.front().rows.size(), all);
	loop_stop();
	unreads_release();
}

/* At a start whose list read never ended, the screen reads the list
 * first, as jobs: shown at once with "loading…" while the service holds
 * the answer, "back" answered at once, and the late list only fills the
 * directory (no scan, the screen not shown again). Opened again and left
 * waiting, the scan follows the list and fills the screen. */
TEST_F(Unreads, TheListReadForTheScreenNeverHoldsATap)
{
	pipe_driver d;
	const struct loop_driver driver = {watch, arm, nullptr, &d};
	auto pump_until = [&](const std::function<bool()> &pred) {
		for (int i = 0; i < 600 && !pred(); i++) {
			struct pollfd p = {d.fd, POLLIN, 0};
			poll(&p, 1, 100); /* a safety net of a minute in all */
			loop_dispatch();
		}
		return pred();
	};
	struct ui_actions a = {};
	wire_callbacks(&a, m.get(), cfg.get(), &transport);
	ASSERT_EQ(loop_start(&driver), 0);
	for (bool back : {true, false}) {
		SCOPED_TRACE(back ? "left by back" : "waited for");
		directory_reset();
		ASSERT_FALSE(directory_complete());
		fake.add_faults(json{{"method", "conversations.list"}, {"action", "hold"}});
		view.clear();
		ASSERT_EQ(open(), 0);
		ASSERT_EQ(view.current(), SCREEN_UNREADS);
		EXPECT_EQ(view.banner(), "loading…");
		ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
		const size_t shown_before = view.screens.size();
		if (back) {
			a.bare_tap(a.user_data);
			ASSERT_EQ(view.current(), SCREEN_HOME);
		}
		fake.release();
		ASSERT_TRUE(pump_until([] { return directory_complete() && !unreads_scanning(); }));
		if (back) {
			for (size_t i = shown_before; i < view.screens.size(); i++)
				EXPECT_NE(view.screens[i].screen, SCREEN_UNREADS);
			EXPECT_EQ(view.current(), SCREEN_HOME);
			EXPECT_TRUE(asked("conversations.info").empty()) << "no scan for a screen left";
		} else {
			EXPECT_EQ(view.current(), SCREEN_UNREADS);
			EXPECT_EQ(view.last().rows.size(), unread_in_file().size());
			EXPECT_EQ(view.banner(), "");
		}
		fake.reset();
	}
	loop_stop();
	unreads_release();
}

TEST_F(Unreads, ThePickerShowsUnreadMarksAsTheBackgroundScanFindsThem)
{
	pipe_driver d;
	const struct loop_driver driver = {watch, arm, nullptr, &d};
	ASSERT_EQ(loop_start(&driver), 0);
	ASSERT_EQ(flow_pick_open(m.get(), cfg.get(), &transport), 0);
	ASSERT_EQ(view.current(), SCREEN_PICKER);
	EXPECT_TRUE(unreads_scanning()) << "the picker never waits for the scan";
	for (int spins = 0; unreads_scanning() && spins < 100000; spins++) {
		struct pollfd p = {d.fd, POLLIN, 0};
		if (poll(&p, 1, 60000) <= 0)
			break;
		loop_dispatch();
	}
	loop_stop();
	ASSERT_EQ(view.current(), SCREEN_PICKER);
	/* Every row carries what the workspace says is unread, watched or
	 * not. */
	const auto expected = unread_in_file();
	const shown &s = view.last();
	size_t marked_unwatched = 0;
	for (size_t i = 0; i < s.rows.size(); i++) {
		const auto e = expected.find(s.rows[i]);
		EXPECT_EQ(s.unread[i], e == expected.end() ? 0 : e->second.count) << s.rows[i];
		if (e != expected.end() && !model_find(m.get(), s.rows[i].c_str()))
			marked_unwatched++;
	}
	EXPECT_GT(marked_unwatched, 10u);
	unreads_on_change(nullptr);
	unreads_release();
}

} // namespace
