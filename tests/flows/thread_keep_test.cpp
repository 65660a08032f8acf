/* Threads read without the network: the thread view against the loopback
 * fake workspace through the real transport, the threads kept in a real
 * data directory, a restart being the views released and a fresh model
 * loaded from the files. Each test opens threads while the service
 * answers, then again after a restart while it fails or is gone. */
#include "flows/thread_view.h"

#include "flows/flows_fixture.h"
#include "flows/report.h"

using namespace flowtest;

namespace
{

const char general[] = "C07GENERAL1";
const char party[] = "1796801459.180535"; /* #general's thread with replies */

class ThreadKeep : public FlowsAtHome
{
      protected:
	/* A restart: the views and what they kept in memory released, a new
	 * model loaded from the data directory. */
	void restart()
	{
		flow_views_release();
		m = new_model();
		model_init(m.get(), 8);
		ASSERT_EQ(flow_load(m.get(), dir.c_str()), 0);
		view.clear();
	}
	/* The rows of a thread screen as a user reads them. */
	static std::vector<std::string> seen(const shown &s)
	{
		std::vector<std::string> out;
		for (size_t i = 0; i < s.rows.size(); i++)
			out.push_back(s.rows[i] + " " + s.authors[i] + " " + s.times[i] + ": " +
			              s.bodies[i]);
		return out;
	}
	std::vector<const shown *> thread_screens() const
	{
		std::vector<const shown *> out;
		for (const auto &s : view.screens)
			if (s.screen == SCREEN_THREAD)
				out.push_back(&s);
		return out;
	}
};

/* Read once while the service answered, a thread opens after a restart
 * from what was kept when the service fails in any way: the same rows,
 * names, times and bodies at once, said to be stale, without "loading…".
 * While the service answers, the kept rows show first and the answer
 * replaces them. */
TEST_F(ThreadKeep, AThreadReadOnceReadsAfterARestartWhateverTheServiceDoes)
{
	home();
	users_cache_put("U07ELENA002", "Elena");
	ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, party, 0), 0);
	const shown online = view.last();
	ASSERT_GE(online.rows.size(), 3u);
	EXPECT_EQ(online.rows[0], party);
	EXPECT_NE(file("threads").find(std::string("thread=") + general + "\t" + party),
	          std::string::npos);

	/* Answered: the kept rows at once, then the answer with an edit made
	 * meanwhile. */
	restart();
	fake.edit(general, online.rows[1], "edited since");
	ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, party, 0), 0);
	auto screens = thread_screens();
	ASSERT_EQ(screens.size(), 2u);
	EXPECT_EQ(seen(*screens[0]), seen(online)) << "the kept rows first";
	EXPECT_EQ(screens[1]->bodies[1].rfind("edited since", 0), 0u) << "then the answer";
	EXPECT_EQ(view.banners, std::vector<std::string>{""}) << "no loading… wait";
	const shown answered = view.last();

	const struct {
		const char *name;
		const char *faults; /* "" : the fake stopped */
	} failures[] = {
	    {"server error", R"([{"method":"conversations.replies","count":-1,"action":"server_error","status":500}])"},
	    {"malformed answer", R"([{"method":"conversations.replies","count":-1,"action":"malformed"}])"},
	    {"the service gone", ""},
	};
	for (const auto &f : failures) {
		SCOPED_TRACE(f.name);
		restart();
		if (f.faults[0])
			fake.add_faults(json::parse(f.faults));
		else
			fake.stop();
		EXPECT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, party, 0), 0);
		ASSERT_EQ(thread_screens().size(), 1u);
		EXPECT_EQ(view.current(), SCREEN_THREAD);
		EXPECT_EQ(seen(view.last()), seen(answered));
		EXPECT_EQ(view.last().page, 0) << "from the parent, as asked";
		EXPECT_EQ(view.banners, std::vector<std::string>{REPORT_STALE_TEXT});
		/* Its newest page from what was kept, without a call. */
		view.clear();
		EXPECT_EQ(thread_view_newest(m.get(), cfg.get(), &transport), 0);
		EXPECT_EQ(view.last().newest, 1);
		if (f.faults[0])
			fake.clear_faults();
	}
	/* Without a data directory nothing is kept, nothing read. */
	restart();
	cfg->data_dir[0] = '\0';
	EXPECT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, party, 0), -1);
	EXPECT_TRUE(thread_screens().empty());
}

/* A thread nothing was kept of fails as before; one the service no longer
 * has is forgotten; revoked credentials still show the regrab notice. */
TEST_F(ThreadKeep, FailuresThatAreNotStaleSayWhatHappened)
{
	home();
	ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, party, 0), 0);
	const size_t kept_rows = view.last().rows.size();

	restart();
	fake.add_faults(json::parse(
	    R"([{"method":"conversations.replies","action":"error","error":"cookie_set_likely_revoked"}])"));
	thread_view_open(m.get(), cfg.get(), &transport, general, party, 0);
	EXPECT_EQ(view.current(), SCREEN_REGRAB);
	EXPECT_NE(file("threads").find(party), std::string::npos) << "kept for after the capture";

	/* Not kept: the failure as it always was, no thread screen. */
	restart();
	fake.add_faults(json::parse(
	    R"([{"method":"conversations.replies","count":-1,"action":"server_error","status":500}])"));
	EXPECT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, "1796800000.000100", 0),
	          -1);
	EXPECT_TRUE(thread_screens().empty());
	EXPECT_NE(view.banner().find("(server_error)"), std::string::npos) << view.banner();
	fake.clear_faults();

	/* Gone from the service: said, and no longer kept. */
	restart();
	fake.add_faults(json::parse(
	    R"([{"method":"conversations.replies","action":"error","error":"thread_not_found"}])"));
	thread_view_open(m.get(), cfg.get(), &transport, general, party, 0);
	ASSERT_EQ(thread_screens().size(), 1u) << "the kept rows showed";
	EXPECT_EQ(thread_screens()[0]->rows.size(), kept_rows);
	EXPECT_EQ(view.banner(), "Thread not found — it may have been deleted (thread_not_found)");
	EXPECT_EQ(file("threads").find(party), std::string::npos);
}

/* Twenty threads are kept: opened one more, the one opened longest ago is
 * no longer readable offline, the others are. */
TEST_F(ThreadKeep, TheThreadOpenedLongestAgoIsNoLongerKept)
{
	home();
	std::vector<std::string> roots;
	for (int i = 0; i < 21; i++)
		roots.push_back(fake.post(general, "U07ZOE00011", "thread " + std::to_string(i)));
	for (size_t i = 0; i < roots.size(); i++) {
		fake.post(general, "U07ELENA002", "reply to " + std::to_string(i), roots[i]);
		ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, roots[i].c_str(), 0),
		          0);
	}
	restart();
	fake.stop();
	EXPECT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, roots[0].c_str(), 0), -1)
	    << "dropped: the first opened";
	EXPECT_TRUE(thread_screens().empty());
	for (size_t i : {(size_t)1, roots.size() - 1}) {
		SCOPED_TRACE(i);
		view.clear();
		ASSERT_EQ(
		    thread_view_open(m.get(), cfg.get(), &transport, general, roots[i].c_str(), 0), 0);
		ASSERT_EQ(view.last().rows.size(), 2u);
		EXPECT_EQ(view.last().rows[0], roots[i]);
		EXPECT_EQ(view.last().bodies[1], "reply to " + std::to_string(i));
		EXPECT_EQ(view.banner(), REPORT_STALE_TEXT);
	}
}

/* A reply sent from the thread is kept with it even when the thread's own
 * answer does not come, so that it is there after a restart: as the
 * service keeps it, or as typed when its answer lacks the copy, under the
 * user's own name either way. */
TEST_F(ThreadKeep, AReplySentIsKeptWithItsThread)
{
	home();
	const json replies_fail = {{"method", "conversations.replies"},
	                           {"count", -1},
	                           {"action", "server_error"},
	                           {"status", 500}};
	const struct {
		const char *name;
		json faults;
	} cases[] = {
	    {"the service's copy", json::array({replies_fail})},
	    {"as typed",
	     json::array({json{{"method", "chat.postMessage"}, {"action", "without"}, {"members", {"message"}}},
	                  replies_fail})},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake.clear_faults();
		ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, party, 1), 0);
		const size_t before = view.last().rows.size();
		fake.add_faults(c.faults);
		view.clear();
		const std::string text = std::string("on my way ") + c.name;
		ASSERT_EQ(flow_send(m.get(), cfg.get(), &transport, general, text.c_str(), party), 0);
		/* The thread shows again at its end, the reply in it, stale. */
		ASSERT_EQ(view.current(), SCREEN_THREAD);
		ASSERT_EQ(view.last().rows.size(), before + 1);
		EXPECT_EQ(view.last().bodies.back(), text);
		EXPECT_EQ(view.last().authors.back(), "Sam");
		EXPECT_EQ(view.banner(), REPORT_STALE_TEXT);

		restart();
		ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, party, 1), 0);
		ASSERT_EQ(view.last().rows.size(), before + 1);
		EXPECT_EQ(view.last().bodies.back(), text);
		EXPECT_EQ(view.last().authors.back(), "Sam");
		EXPECT_EQ(view.last().newest, 1);
		EXPECT_EQ(view.banner(), REPORT_STALE_TEXT);
	}
}

/* A damaged file: the sound lines still read offline, the damaged ones
 * are skipped, nothing crashes. */
TEST_F(ThreadKeep, ADamagedFileShowsWhatIsSound)
{
	home();
	ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, party, 0), 0);
	const shown online = view.last();
	ASSERT_GE(online.rows.size(), 3u);
	std::string bytes = file("threads");
	/* The second row's line broken (an escape no save writes), junk
	 * and a line far too long added. */
	const size_t at = bytes.find("row=" + online.rows[1]);
	ASSERT_NE(at, std::string::npos);
	bytes.insert(bytes.find('\t', at), "\\q");
	bytes += "row=junk\n" + std::string(64 * 1024, 'x') + "\n\x01\x02garbage";
	std::ofstream(dir + "/threads", std::ios::binary) << bytes;

	restart();
	fake.stop();
	ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, general, party, 0), 0);
	std::vector<std::string> want = seen(online);
	want.erase(want.begin() + 1);
	EXPECT_EQ(seen(view.last()), want);
	EXPECT_EQ(view.banner(), REPORT_STALE_TEXT);
}

} // namespace
