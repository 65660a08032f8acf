/* The held messages of a conversation stay one run with the service's:
 * after a send from an older page, a restart and a refresh pass, after a
 * cache written with a hole by an earlier version, and when a hole is too
 * large for one pass. The real transport against the loopback fake
 * workspace; what is held is compared with what the fake stores. */
#include "flows/history.h"

#include "flows/flow.h"
#include "flows/flows_fixture.h"
#include "flows/paint.h"
#include "flows/pass.h"
#include "flows/roster.h"
#include "model/cache.h"

#include <string.h>

#include <algorithm>
#include <fstream>

using namespace flowtest;

namespace
{

const char busy[] = "C07ENGBACK1";

class History : public Flows
{
      protected:
	void home()
	{
		struct watch_list *w = roster_watch();
		watch_list_clear(w);
		w->origin = WATCH_USER;
		for (const char *id : {"C07GENERAL1", busy, "C07RANDOM01"})
			ASSERT_EQ(watch_list_add(w, id, 8), 0);
		ASSERT_EQ(flow_home(m.get(), cfg.get(), &transport), 0);
		ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	}
	/* The messages the fake holds that the channel screen shows, newest
	 * first: top-level ones and replies also sent to the channel, joins,
	 * leaves and hidden records left out. */
	std::vector<std::string> service(const char *channel)
	{
		std::vector<std::string> out;
		auto visible = [](const json &msg) {
			std::string sub = msg.value("subtype", "");
			bool joins = sub.size() > 5 && (sub.rfind("_join") == sub.size() - 5 ||
			                                  sub.rfind("_leave") == sub.size() - 6);
			return !joins && !msg.value("hidden", false);
		};
		for (const auto &msg : fake.messages(channel)) {
			if (visible(msg))
				out.push_back(msg["ts"]);
			if (msg.contains("replies"))
				for (const auto &rep : msg["replies"])
					if (rep.value("subtype", "") == "thread_broadcast")
						out.push_back(rep["ts"]);
		}
		std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
			return ts_cmp(a.c_str(), b.c_str()) > 0;
		});
		return out;
	}
	/* "" when the held messages are one slice of the service's, newest
	 * first, with a gap only where one is marked; else what is wrong. */
	std::string contiguous(const struct channel_entry *e, bool gaps_allowed = false)
	{
		const std::vector<std::string> all = service(e->id);
		int32_t n = model_messages_in_use(e);
		if (n == 0)
			return "nothing held";
		auto at = std::find(all.begin(), all.end(), std::string(e->messages[0].ts));
		if (at == all.end())
			return std::string("not on the service: ") + e->messages[0].ts;
		for (int32_t j = 1; j < n; j++) {
			const std::string ts = e->messages[j].ts;
			++at;
			if (at != all.end() && *at == ts)
				continue;
			if (!(e->messages[j - 1].flags & MSG_GAP_BELOW) || !gaps_allowed)
				return "missing between " + std::string(e->messages[j - 1].ts) + " and " + ts;
			at = std::find(all.begin(), all.end(), ts);
			if (at == all.end())
				return "not on the service: " + ts;
		}
		return "";
	}
	void restart()
	{
		ASSERT_EQ(flow_save(m.get(), cfg.get()), 0);
		model_release(m.get());
		model_init(m.get(), 8);
		ASSERT_EQ(flow_load(m.get(), dir.c_str()), 0);
	}
};

TEST_F(History, ASendFromAnOlderPageThenARestartThenAPassLosesNothing)
{
	page_size = 20;
	home();
	model_open_channel(m.get(), busy);
	model_paint(m.get(), cfg.get());
	struct channel_entry *e = model_find(m.get(), busy);
	ASSERT_NE(e, nullptr);
	const int32_t newest_page = e->count;
	/* "older" four times: past the held page into fetched ones. */
	for (int k = 0; k < 4; k++)
		ASSERT_EQ(flow_page(m.get(), cfg.get(), &transport, busy, 1), 0) << k;
	ASSERT_GT(e->count, newest_page) << "the taps reached past the newest page";
	EXPECT_EQ(contiguous(e), "");

	ASSERT_EQ(flow_send(m.get(), cfg.get(), &transport, busy, "from an older page", nullptr),
	          0);
	const std::vector<std::string> all = service(busy);
	EXPECT_EQ(e->messages[0].ts, all[0]) << "the sent message on top";
	EXPECT_EQ(contiguous(e), "");
	/* The newest page shows the sent message over what came before it. */
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	ASSERT_GE(view.last().rows.size(), 2u);
	EXPECT_EQ(view.last().rows[0], all[0]);
	EXPECT_EQ(view.last().rows[1], all[1]);

	restart();
	e = model_find(m.get(), busy);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->count, CACHE_SAVE_MESSAGES);
	EXPECT_EQ(contiguous(e), "");

	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_EQ(contiguous(e), "");
	EXPECT_EQ(e->messages[0].ts, all[0]);
}

TEST_F(History, WhatOthersWroteBeforeASendIsFetchedWithItOrMarkedUntilThePass)
{
	home();
	model_open_channel(m.get(), busy);
	struct channel_entry *e = model_find(m.get(), busy);
	ASSERT_NE(e, nullptr);
	fake.post(busy, "U07AIKO0004", "meanwhile one");
	fake.post(busy, "U07AIKO0004", "meanwhile two");
	ASSERT_EQ(flow_send(m.get(), cfg.get(), &transport, busy, "mine", nullptr), 0);
	std::vector<std::string> all = service(busy);
	EXPECT_EQ(contiguous(e), "");
	EXPECT_EQ(e->messages[1].ts, all[1]);
	EXPECT_EQ(e->messages[2].ts, all[2]);

	/* The newest page cannot be fetched after the send: the sent message
	 * shows alone over a marked hole, which the next pass fetches. */
	fake.post(busy, "U07AIKO0004", "meanwhile three");
	fake.add_faults(json::parse(R"([{"method":"conversations.history","count":1,)"
	                            R"("action":"error","error":"internal_error"}])"));
	ASSERT_EQ(flow_send(m.get(), cfg.get(), &transport, busy, "mine again", nullptr), 0);
	all = service(busy);
	EXPECT_EQ(e->messages[0].ts, all[0]);
	EXPECT_EQ(e->messages[0].flags & MSG_GAP_BELOW, MSG_GAP_BELOW);
	EXPECT_EQ(contiguous(e, true), "");
	EXPECT_EQ(view.last().rows.size(), 1u);
	EXPECT_EQ(view.last().has_older, 1);
	restart();
	e = model_find(m.get(), busy);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->messages[0].flags & MSG_GAP_BELOW, MSG_GAP_BELOW) << "kept over a restart";
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_EQ(contiguous(e), "");
	EXPECT_EQ(e->messages[1].ts, all[1]);
}

TEST_F(History, ACacheWithAHoleIsMendedByThePass)
{
	/* What an earlier version saved after that send: the sent message
	 * straight over messages four pages down. */
	home();
	const std::vector<std::string> all = service(busy);
	ASSERT_GT(all.size(), 120u);
	std::string text = "# tidewick cache v2\nc0.id=" + std::string(busy) +
	                   "\nc0.name=eng-backend\nc0.has_more=1\n";
	std::vector<std::string> kept = {all[0]};
	for (size_t i = 100; i < 110; i++)
		kept.push_back(all[i]);
	for (size_t j = 0; j < kept.size(); j++)
		text += "c0.m" + std::to_string(j) + ".ts=" + kept[j] + "\nc0.m" + std::to_string(j) +
		        ".sender=x\nc0.m" + std::to_string(j) + ".markup=old\n";
	model_release(m.get());
	model_init(m.get(), 8);
	std::ofstream(dir + "/cache") << text;
	ASSERT_EQ(flow_load(m.get(), dir.c_str()), 0);
	struct channel_entry *e = model_find(m.get(), busy);
	ASSERT_NE(e, nullptr);
	ASSERT_NE(contiguous(e), "");

	/* The pass asks for the newest page, finds that it does not reach what
	 * is held, and pages down the hole with the service's cursor. */
	fake.reset();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_EQ(contiguous(e), "");
	EXPECT_EQ(e->messages[0].ts, all[0]);
	EXPECT_EQ(msg_find(e, all[60].c_str()) != nullptr, true) << "the lost messages are back";
	std::vector<std::map<std::string, std::string>> reqs;
	for (auto &r : history())
		if (r["channel"] == busy)
			reqs.push_back(r);
	ASSERT_GE(reqs.size(), 2u);
	EXPECT_EQ(reqs[0].count("cursor"), 0u);
	EXPECT_EQ(reqs[1].count("cursor"), 0u) << "a hole is asked by its bounds first";
	for (size_t k = 2; k < reqs.size(); k++)
		EXPECT_EQ(reqs[k].count("cursor"), 1u) << "then paged with the cursor";
}

TEST_F(History, AHoleTooLargeForOnePassStaysMarkedAndIsFetchedOnTheNextRead)
{
	home();
	struct channel_entry *e = model_find(m.get(), busy);
	ASSERT_NE(e, nullptr);
	const std::vector<std::string> all = service(busy);
	/* Hold only the newest message and three old ones, the hole marked. */
	while (e->count > 1)
		msg_remove(e, e->count - 1);
	for (size_t i = all.size() - 3; i < all.size(); i++) {
		struct message_entry *msg = msg_open_slot(e, all[i].c_str());
		msg_set_markup(msg, "old", 3);
	}
	e->messages[0].flags |= MSG_GAP_BELOW;
	e->has_more = 0;
	ASSERT_EQ(contiguous(e, true), "");

	/* The channel screen shows the run down to the hole, and more to
	 * come below it. */
	model_open_channel(m.get(), busy);
	model_paint(m.get(), cfg.get());
	EXPECT_EQ(view.last().rows.size(), 1u);
	EXPECT_EQ(view.last().has_older, 1);

	/* One older tap fetches one page of the hole. */
	fake.reset();
	ASSERT_EQ(flow_page(m.get(), cfg.get(), &transport, busy, 1), 0);
	EXPECT_EQ(history().size(), 1u);
	EXPECT_EQ(contiguous(e, true), "");
	EXPECT_GT(view.last().rows.size(), 1u);

	/* Passes page down the rest, a few pages each, until it is closed. */
	for (int pass = 0; pass < 4 && contiguous(e) != ""; pass++)
		ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_EQ(contiguous(e), "");
	EXPECT_EQ(e->has_more, 0);
}

} // namespace
