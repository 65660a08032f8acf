/* The flows with the loop's worker running, as in the program: a test
 * driver starts the loop and pumps loop_dispatch from the test's thread
 * (the main thread), the worker calls the loopback fake workspace with its
 * own transport, and the fake holds chosen answers until the test lets
 * them go. The tests assert on the order of what happened (what the fake
 * received, what the view showed, which done ran first), never on time;
 * the pump's long timeout is only a safety net. And, without a worker, the
 * start that goes on past a conversation the service refuses, the banner
 * of passes by themselves, and edits and deletions made elsewhere. */
#include "flows/flow.h"

#include "flows/flows_fixture.h"
#include "flows/loop.h"
#include "flows/paint.h"
#include "flows/pass.h"
#include "flows/pick.h"
#include "flows/pick_hooks.h"
#include "flows/roster.h"
#include "flows/thread_view.h"
#include "flows/unreads.h"
#include "flows/wire.h"
#include "model/cache.h"

#include <poll.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>

using namespace flowtest;

namespace
{

const char busy[] = "C07ENGBACK1";

/* ---- a test driver: the test's thread pumps the loop ---- */

void drv_watch(void *, int)
{
}

void drv_arm(void *, int32_t)
{
}

/* A user job of the test: one auth.test on the worker's transport. */
struct user_call {
	loop_job job{};
	const config *cfg = nullptr;
	const http_transport *t = nullptr;
	slack_result r{};
	int rc = 7;
	int done = 0;
	int cancelled = -1;
	int pass_running_at_done = -1; /* pass_running() when its done ran */
};

void user_work(loop_job *j)
{
	user_call *c = static_cast<user_call *>(j->user);
	c->rc = slack_auth_test(c->cfg, c->t, &c->r);
}

void user_done(loop_job *j)
{
	user_call *c = static_cast<user_call *>(j->user);
	c->done++;
	c->cancelled = j->cancelled;
	c->pass_running_at_done = pass_running();
}

struct after_home_args {
	const config *cfg;
	const http_transport *t;
	model *m;
} after_home;

class Async : public FlowsAtHome
{
      protected:
	void TearDown() override
	{
		/* Held answers go before the loop stops (the worker may wait on
		 * one), then the loop drops what is left. */
		try {
			fake.release();
		} catch (...) {
		}
		loop_stop();
		loop_set_transport(nullptr);
		http_transport_cleanup(&worker_t);
		free(user.r.body);
		FlowsAtHome::TearDown();
	}

	/* The worker starts, with its own transport. */
	void start_loop()
	{
		ASSERT_EQ(http_transport_init(&worker_t), 0);
		loop_set_transport(&worker_t);
		static const loop_driver driver = {drv_watch, drv_arm, nullptr, nullptr};
		ASSERT_EQ(loop_start(&driver), 0);
	}

	/* Runs finished jobs' dones on this thread until pred holds; false
	 * when it never did (a safety net of a minute, never the assertion's
	 * subject). */
	bool pump_until(const std::function<bool()> &pred)
	{
		for (int i = 0; i < 600; i++) {
			if (pred())
				return true;
			struct pollfd p = {loop_fd(), POLLIN, 0};
			poll(&p, 1, 100);
			loop_dispatch();
		}
		return pred();
	}

	/* The worker starts with the service holding its next
	 * conversations.history answer, and the screens' taps are wired. */
	void start_holding_history(struct ui_actions *actions)
	{
		start_loop();
		fake.add_faults(
		    json::parse(R"([{"method":"conversations.history","action":"hold"}])"));
		*actions = {};
		wire_callbacks(actions, m.get(), cfg.get(), &transport);
	}

	/* Home shown with the deploy bot known by name, the worker started
	 * and the service holding its next conversations.open answer. */
	void start_holding_dm_open(struct ui_actions *actions)
	{
		home();
		model_paint(m.get(), cfg.get());
		users_cache_put_person("U07DEPLOY10", "deploybot", "", "");
		*actions = {};
		wire_callbacks(actions, m.get(), cfg.get(), &transport);
		start_loop();
		fake.add_faults(json::parse(R"([{"method":"conversations.open","action":"hold"}])"));
	}

	/* A user job of the test, queued now. */
	void submit_user_call()
	{
		user.cfg = cfg.get();
		user.t = &worker_t;
		user.job.work = user_work;
		user.job.done = user_done;
		user.job.user = &user;
		user.job.priority = LOOP_USER;
		ASSERT_EQ(loop_submit(&user.job), 0);
	}

	http_transport worker_t{};
	user_call user;
};

/* A pass by itself is a chain of background jobs: it returns at once while
 * the service holds its first answer, shows no "loading…", and when the
 * answers come the model is merged, saved and the home screen repainted
 * once, on this thread. */
TEST_F(Async, APassRunsOnTheWorkerWithoutABannerAndMergesOnTheMainThread)
{
	home();
	model_paint(m.get(), cfg.get());
	view.clear();
	fake.add_faults(json::parse(R"([{"method":"conversations.history","action":"hold"}])"));
	start_loop();

	ASSERT_EQ(pass_background(cfg.get(), &transport, m.get()), 0);
	EXPECT_EQ(pass_running(), 1);
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	/* The first answer is held: nothing merged, nothing shown, no banner. */
	for (int i = 0; i < m->count; i++)
		EXPECT_EQ(m->channels[i].count, 0) << m->channels[i].id;
	EXPECT_TRUE(view.screens.empty());
	EXPECT_TRUE(view.banners.empty());

	fake.release();
	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));
	EXPECT_EQ((int)history().size(), m->count);
	EXPECT_EQ(asked("conversations.info").size(), (size_t)m->count);
	EXPECT_TRUE(view.banners.empty()) << view.banner();
	ASSERT_EQ(view.screens.size(), 1u) << "one repaint at the end";
	EXPECT_EQ(view.screens[0].screen, SCREEN_HOME);
	int filled = 0;
	for (int i = 0; i < m->count; i++)
		filled += m->channels[i].count > 0;
	EXPECT_EQ(filled, m->count);
	EXPECT_NE(file("cache").find("c0.m0.ts="), std::string::npos) << "saved";
}

/* A user job arriving while the pass's call is held cuts that call: the
 * user job runs and its done comes while the pass still runs; the pass asks
 * the cut request again and ends whole. */
TEST_F(Async, AUserJobPreemptsThePassWhichAsksTheCutRequestAgain)
{
	home();
	fake.add_faults(json::parse(R"([{"method":"conversations.history","action":"hold"}])"));
	start_loop();
	ASSERT_EQ(pass_background(cfg.get(), &transport, m.get()), 0);
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));

	submit_user_call();
	ASSERT_TRUE(pump_until([&] { return user.done == 1; }));
	EXPECT_EQ(user.cancelled, 0);
	EXPECT_EQ(user.rc, 0);
	EXPECT_EQ(user.pass_running_at_done, 1) << "the tap's answer came first";

	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));
	auto got = methods();
	ASSERT_GE(got.size(), 3u);
	EXPECT_EQ(got[0], "conversations.history");
	EXPECT_EQ(got[1], "auth.test");
	EXPECT_EQ(got[2], "conversations.history");
	auto reqs = history();
	ASSERT_EQ((int)reqs.size(), m->count + 1);
	EXPECT_EQ(reqs[0]["channel"], reqs[1]["channel"]) << "the cut request asked again";
	for (int i = 0; i < m->count; i++)
		EXPECT_GT(m->channels[i].count, 0) << m->channels[i].id;
	EXPECT_TRUE(view.banners.empty()) << view.banner();
}

/* Opening a watched conversation shows its cached messages at once; a
 * background pass of that one conversation follows, and its answer
 * repaints the screen the user still looks at. Opened again while the
 * answer is held, and left for home before it comes, the answer only
 * updates the model. */
TEST_F(Async, OpeningAWatchedConversationPaintsTheCacheThenRefreshesIt)
{
	home();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	const int32_t held_before = entry(busy)->count;
	ASSERT_GT(held_before, 0);
	fake.reset();
	const std::string news = fake.post(busy, "U07AIKO0004", "fresh from elsewhere");
	view.clear();
	struct ui_actions actions;
	start_holding_history(&actions);
	ASSERT_EQ(actions.open_channel(actions.user_data, busy), 0);
	/* The cache at once: the screen is there before any answer. */
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	EXPECT_EQ(view.screens.size(), 1u);
	EXPECT_EQ(view.last().rows.back(), entry(busy)->messages[0].ts);
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	auto reqs = history();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0]["channel"], busy);

	/* Back home before the answer: the answer updates the model only. */
	actions.bare_tap(actions.user_data);
	ASSERT_EQ(view.current(), SCREEN_HOME);
	const size_t shown = view.screens.size();
	fake.release();
	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));
	EXPECT_NE(msg_find(entry(busy), news.c_str()), nullptr) << "merged";
	for (size_t i = shown; i < view.screens.size(); i++)
		EXPECT_NE(view.screens[i].screen, SCREEN_CHANNEL) << "the channel is not shown again";
	EXPECT_EQ(view.current(), SCREEN_HOME);
	EXPECT_TRUE(view.banners.empty()) << view.banner();
}

/* A conversation whose first unread message lies older than what is held
 * opens at once at the oldest message held, without the "new" line; the
 * older pages come as a job, and then the screen moves to that message
 * with the line above it. When the user turned the page meanwhile, the
 * page stays where the user put it. */
class AsyncUnread : public Async
{
      protected:
	void open_with_first_unread_unheld(bool turn)
	{
		home();
		const std::vector<std::string> listed = this->listed(busy);
		ASSERT_GT(listed.size(), 120u);
		const std::string mark = listed[listed.size() - 80], first = listed[listed.size() - 79];
		fake.mark(busy, mark);
		ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
		const struct channel_entry *e = entry(busy);
		ASSERT_NE(e, nullptr);
		ASSERT_GT(ts_cmp(e->messages[e->count - 1].ts, first.c_str()), 0)
		    << "the first unread message is not held yet";
		fake.reset();
		fake.mark(busy, mark);
		view.clear();
		struct ui_actions actions;
		start_holding_history(&actions);
		ASSERT_EQ(actions.open_channel(actions.user_data, busy), 0);
		ASSERT_EQ(view.current(), SCREEN_CHANNEL);
		EXPECT_EQ(view.last().new_above, "");
		EXPECT_EQ(view.last().page_rows().front(), e->messages[e->count - 1].ts)
		    << "at once: the oldest message held";
		ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
		auto reqs = history();
		ASSERT_EQ(reqs.size(), 1u);
		EXPECT_EQ(reqs[0].count("latest"), 1u) << "the page before the oldest held";
		std::vector<std::string> turned;
		if (turn) {
			ASSERT_EQ(actions.page(actions.user_data, 0), 0);
			turned = view.last().page_rows();
			ASSERT_NE(turned.front(), view.screens.front().page_rows().front());
		}
		fake.release();
		ASSERT_TRUE(pump_until([] { return flow_reading() == 0 && pass_running() == 0; }));
		ASSERT_NE(msg_find(entry(busy), first.c_str()), nullptr) << "fetched";
		ASSERT_EQ(view.current(), SCREEN_CHANNEL);
		const shown &s = view.last();
		if (turn) {
			EXPECT_EQ(s.page_rows(), turned) << "the page the user turned to stays";
			EXPECT_EQ(s.new_above, "");
		} else {
			EXPECT_EQ(s.new_above, first);
			const auto page = s.page_rows();
			EXPECT_NE(std::find(page.begin(), page.end(), first), page.end())
			    << "the page holds the first unread message";
		}
		EXPECT_EQ(view.banner(), "");
	}
};

TEST_F(AsyncUnread, OpensAtTheFirstUnreadOnceTheOlderPagesCome)
{
	open_with_first_unread_unheld(false);
}

TEST_F(AsyncUnread, APageTurnedMeanwhileStaysWhereTheUserPutIt)
{
	open_with_first_unread_unheld(true);
}

/* The same for a conversation not watched: its visit reads the newest
 * page, then the older pages as a job of their own, and it opens at the
 * first unread message with the line. */
TEST_F(AsyncUnread, AVisitedConversationReadsOnToItsFirstUnread)
{
	home();
	const std::vector<std::string> listed = this->listed(busy);
	ASSERT_GT(listed.size(), 120u);
	const std::string mark = listed[listed.size() - 80], first = listed[listed.size() - 79];
	m = new_model();
	model_init(m.get(), 8); /* nothing watched: the conversation is visited */
	fake.reset();
	fake.mark(busy, mark);
	view.clear();
	start_loop();
	struct ui_actions actions = {};
	wire_callbacks(&actions, m.get(), cfg.get(), &transport);
	ASSERT_EQ(actions.open_channel(actions.user_data, busy), 0);
	ASSERT_TRUE(pump_until([] { return flow_reading() == 0 && pass_running() == 0; }));
	ASSERT_EQ(m->visit.id, std::string(busy));
	EXPECT_NE(msg_find(&m->visit, first.c_str()), nullptr) << "fetched";
	bool older = false;
	for (auto &h : history())
		older = older || h.count("latest");
	EXPECT_TRUE(older) << "an older page was asked for";
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	const shown &s = view.last();
	EXPECT_EQ(s.new_above, first);
	const auto page = s.page_rows();
	EXPECT_NE(std::find(page.begin(), page.end(), first), page.end());
	EXPECT_EQ(view.banner(), "");
}

/* Taps whose answers the model keeps and taps whose views it does not,
 * each left by "back" while the service holds the answer: an older page
 * comes into the model (the channel is not shown again); a thread's rows
 * are dropped (the thread screen never shows). Without "back", the same
 * older page turns the screen to it. */
TEST_F(Async, BackLeavesAHeldPageToTheModelAndDropsAHeldThread)
{
	home();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	struct ui_actions actions = {};
	wire_callbacks(&actions, m.get(), cfg.get(), &transport);
	fake.reset();
	start_loop();

	/* Older past the held messages, answer held, then back. */
	ASSERT_EQ(actions.open_channel(actions.user_data, busy), 0);
	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));
	while (view.last().page > 0)
		ASSERT_EQ(actions.page(actions.user_data, 1), 0);
	const int32_t held_before = entry(busy)->count;
	fake.add_faults(json::parse(R"([{"method":"conversations.history","action":"hold"}])"));
	view.clear();
	ASSERT_EQ(actions.page(actions.user_data, 1), 0);
	EXPECT_EQ(view.banners, std::vector<std::string>{"loading…"});
	EXPECT_TRUE(view.screens.empty()) << "nothing shown until the answer";
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	actions.bare_tap(actions.user_data);
	ASSERT_EQ(view.current(), SCREEN_HOME);
	EXPECT_EQ(view.banner(), "") << "back clears what the screen waited for";
	const size_t shown = view.screens.size();
	fake.release();
	ASSERT_TRUE(pump_until([&] { return entry(busy)->count > held_before; }));
	ASSERT_TRUE(pump_until([] { return flow_reading() == 0; }));
	EXPECT_EQ(view.screens.size(), shown) << "the late page is not shown";
	EXPECT_EQ(view.banner(), "");
	EXPECT_NE(file("cache").find(entry(busy)->messages[entry(busy)->count - 1].ts),
	          std::string::npos)
	    << "kept and saved";

	/* The same without "back": the screen turns to the page fetched. */
	ASSERT_EQ(actions.open_channel(actions.user_data, busy), 0);
	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));
	while (view.last().page > 0)
		ASSERT_EQ(actions.page(actions.user_data, 1), 0);
	const int32_t count = entry(busy)->count;
	ASSERT_EQ(actions.page(actions.user_data, 1), 0);
	ASSERT_TRUE(pump_until([] { return flow_reading() == 0; }));
	ASSERT_GT(entry(busy)->count, count);
	EXPECT_EQ(view.current(), SCREEN_CHANNEL);
	EXPECT_EQ(view.banner(), "");

	/* A thread held, then back: its rows never show. */
	fake.add_faults(json::parse(R"([{"method":"conversations.replies","action":"hold"}])"));
	view.clear();
	ASSERT_EQ(actions.open_thread(actions.user_data, busy, entry(busy)->messages[0].ts), 0);
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	EXPECT_EQ(view.current(), SCREEN_CHANNEL);
	actions.bare_tap(actions.user_data);
	ASSERT_EQ(view.current(), SCREEN_HOME);
	fake.release();
	ASSERT_TRUE(pump_until([&] { return fake.held() == 0; }));
	/* A user job queued after it: its done comes after the thread's. */
	submit_user_call();
	ASSERT_TRUE(pump_until([&] { return user.done == 1; }));
	for (const auto &sh : view.screens)
		EXPECT_NE(sh.screen, SCREEN_THREAD);
	EXPECT_EQ(view.current(), SCREEN_HOME);
}

/* A thread kept shows at once while the service holds its answer, without
 * "loading…"; the user turns a page meanwhile, and the answer, when it
 * comes, shows at the page turned to. */
TEST_F(Async, AKeptThreadShowsAtOnceAndItsAnswerAtThePageTurnedTo)
{
	home();
	const std::string root = "1796801459.180535"; /* #general's party thread */
	for (int i = 0; i < 25; i++)
		fake.post("C07GENERAL1", "U07ZOE00011", "reply " + std::to_string(i), root);
	ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, "C07GENERAL1", root.c_str(), 0),
	          0);
	const shown kept = view.last();
	ASSERT_GE(kept.pages, 3);
	fake.edit("C07GENERAL1", kept.rows[1], "edited while away");

	start_loop();
	fake.add_faults(json::parse(R"([{"method":"conversations.replies","action":"hold"}])"));
	view.clear();
	ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, "C07GENERAL1", root.c_str(), 0),
	          0);
	ASSERT_EQ(view.screens.size(), 1u) << "shown before any answer";
	EXPECT_EQ(view.last().rows, kept.rows);
	EXPECT_EQ(view.last().bodies, kept.bodies);
	EXPECT_EQ(view.last().page, 0);
	EXPECT_TRUE(view.banners.empty()) << "no loading… wait";
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	ASSERT_EQ(thread_view_page(m.get(), cfg.get(), &transport, 0), 0);
	ASSERT_EQ(view.last().page, 1);

	fake.release();
	ASSERT_TRUE(pump_until([&] { return view.screens.size() == 3; }));
	EXPECT_EQ(view.last().screen, SCREEN_THREAD);
	EXPECT_EQ(view.last().page, 1) << "where the user turned to";
	ASSERT_EQ(view.last().rows, kept.rows);
	EXPECT_EQ(view.last().bodies[1].rfind("edited while away", 0), 0u) << "the answer's rows";
	EXPECT_EQ(view.banner(), "");
}

/* A send held by the service never holds the screen: "back" is answered
 * at once, and the late answer puts the message into the conversation
 * (saved, marked read) without showing the channel again. Without "back"
 * the channel shows the message sent. */
TEST_F(Async, ASendHeldByTheServiceLeavesTheScreenFreeAndTheMessageKept)
{
	home();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	struct ui_actions actions = {};
	wire_callbacks(&actions, m.get(), cfg.get(), &transport);
	start_loop();
	ASSERT_EQ(actions.open_channel(actions.user_data, busy), 0);
	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));

	fake.reset();
	fake.add_faults(json::parse(R"([{"method":"chat.postMessage","action":"hold"}])"));
	view.clear();
	ASSERT_EQ(actions.send(actions.user_data, busy, "", "sent while the network crawls"), 0);
	EXPECT_EQ(view.banner(), "sending…");
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	actions.bare_tap(actions.user_data);
	ASSERT_EQ(view.current(), SCREEN_HOME) << "back answered while the post is held";
	const size_t shown = view.screens.size();
	fake.release();
	std::string ts;
	ASSERT_TRUE(pump_until([&] {
		for (int32_t i = 0; i < entry(busy)->count; i++)
			if (strstr(entry(busy)->messages[i].markup, "sent while the network crawls"))
				ts = entry(busy)->messages[i].ts;
		return !ts.empty() && !asked("conversations.mark").empty();
	}));
	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));
	EXPECT_EQ(view.current(), SCREEN_HOME);
	EXPECT_EQ(view.screens.size(), shown) << "the channel is not shown again";
	EXPECT_EQ(asked("conversations.mark")[0]["ts"], ts);
	EXPECT_NE(file("cache").find(ts), std::string::npos) << "kept and saved";

	/* Without "back": the channel shows the message sent. */
	ASSERT_EQ(actions.open_channel(actions.user_data, busy), 0);
	ASSERT_TRUE(pump_until([] { return pass_running() == 0 && flow_reading() == 0; }));
	view.clear();
	ASSERT_EQ(actions.send(actions.user_data, busy, "", "and one more"), 0);
	ASSERT_TRUE(pump_until([&] { return !view.screens.empty() && view.banner().empty(); }));
	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));
	EXPECT_EQ(view.current(), SCREEN_CHANNEL);
	std::string more;
	for (int32_t i = 0; i < entry(busy)->count; i++)
		if (strstr(entry(busy)->messages[i].markup, "and one more"))
			more = entry(busy)->messages[i].ts;
	ASSERT_FALSE(more.empty());
	const std::vector<std::string> page = view.last().page_rows();
	EXPECT_NE(std::find(page.begin(), page.end(), more), page.end())
	    << "the message sent is on the page shown";
}

/* "mark read" held by the service never holds the screen either: back is
 * answered at once, and the late answer moves the read position (saved)
 * without showing anything. */
TEST_F(Async, AMarkHeldByTheServiceLeavesTheScreenFreeAndMovesTheReadPosition)
{
	home();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	struct ui_actions actions = {};
	wire_callbacks(&actions, m.get(), cfg.get(), &transport);
	start_loop();
	ASSERT_EQ(actions.open_channel(actions.user_data, busy), 0);
	ASSERT_TRUE(pump_until([] { return pass_running() == 0; }));
	const std::string newest = entry(busy)->messages[0].ts;
	ASSERT_NE(newest, std::string(entry(busy)->last_read));

	fake.reset();
	fake.add_faults(json::parse(R"([{"method":"conversations.mark","action":"hold"}])"));
	ASSERT_EQ(actions.mark_read(actions.user_data, busy, newest.c_str()), 0);
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	actions.bare_tap(actions.user_data);
	ASSERT_EQ(view.current(), SCREEN_HOME) << "back answered while the mark is held";
	EXPECT_NE(newest, std::string(entry(busy)->last_read)) << "read only once the service took it";
	const size_t shown = view.screens.size();
	fake.release();
	ASSERT_TRUE(pump_until([&] { return newest == entry(busy)->last_read; }));
	EXPECT_EQ(view.current(), SCREEN_HOME);
	EXPECT_EQ(view.screens.size(), shown);
	EXPECT_NE(file("cache").find("last_read=" + newest), std::string::npos) << "saved";
}

/* ---- a new DM and the picker ---- */

/* The DM with deploybot: not watched, one message in the workspace. */
const char bot_dm[] = "D07DEPLOY01";

/* A new DM whose conversations.open the service holds: the tap returns at
 * once with "loading…" and nothing shown over home; back is answered; the
 * late answer visits the DM with its history (saved) and shows nothing,
 * nor opens it. Without back, the answer opens compose for the DM. */
TEST_F(Async, ANewDmHeldByTheServiceLeavesBackAnsweredAndTheDmKept)
{
	struct ui_actions actions;
	start_holding_dm_open(&actions);
	view.clear();

	ASSERT_EQ(actions.new_dm(actions.user_data, "Deploybot"), 0);
	EXPECT_EQ(view.banners, std::vector<std::string>{"loading…"});
	EXPECT_TRUE(view.screens.empty()) << "nothing shown until the answer";
	EXPECT_EQ(flow_pick_busy(), 1);
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	actions.bare_tap(actions.user_data);
	ASSERT_EQ(view.current(), SCREEN_HOME) << "back answered while the open is held";
	EXPECT_EQ(view.banner(), "") << "back clears what the screen waited for";
	const size_t shown = view.screens.size();
	fake.release();
	ASSERT_TRUE(pump_until([] { return flow_pick_busy() == 0; }));

	/* In the model, visited with its history and saved; not shown, not
	 * opened. */
	EXPECT_STREQ(m->visit.id, bot_dm);
	EXPECT_EQ(m->visit.kind, CONV_IM);
	EXPECT_EQ(m->visit.count, 1) << "its one message";
	ASSERT_EQ(history().size(), 1u);
	EXPECT_EQ(history()[0]["channel"], bot_dm);
	EXPECT_STREQ(m->open_channel_id, "");
	EXPECT_EQ(view.screens.size(), shown) << "nothing shown over home";
	EXPECT_EQ(view.current(), SCREEN_HOME);
	EXPECT_EQ(view.banner(), "");
	EXPECT_EQ(file("ui-state").find(bot_dm), std::string::npos) << "home stays the screen";

	/* Without back: compose opens for the DM when the answer comes. */
	fake.reset();
	view.clear();
	ASSERT_EQ(actions.new_dm(actions.user_data, "@deploybot"), 0);
	EXPECT_TRUE(view.screens.empty());
	ASSERT_TRUE(pump_until([] { return flow_pick_busy() == 0; }));
	ASSERT_EQ(view.current(), SCREEN_COMPOSE);
	ASSERT_EQ(view.screens.size(), 1u);
	EXPECT_EQ(view.last().channel, bot_dm);
	EXPECT_EQ(view.last().title, "deploybot");
	EXPECT_STREQ(m->open_channel_id, bot_dm);
	EXPECT_EQ(view.banner(), "");
	EXPECT_EQ(asked("conversations.open").size(), 1u);
	EXPECT_NE(file("ui-state").find(bot_dm), std::string::npos) << "the DM is the screen now";
}

/* A new DM held while the user opens an unwatched conversation: the late
 * DM does not take the visitor's place from under the screen shown. */
TEST_F(Async, ALateNewDmLeavesTheConversationOpenedMeanwhile)
{
	struct ui_actions actions;
	start_holding_dm_open(&actions);
	ASSERT_EQ(actions.new_dm(actions.user_data, "deploybot"), 0);
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	/* The other DM opened, unwatched, while the open is held (its calls
	 * wait behind it on the worker). */
	ASSERT_EQ(actions.open_channel(actions.user_data, "D07LINNEA01"), 0);
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	fake.release();
	ASSERT_TRUE(pump_until([] { return flow_pick_busy() == 0 && flow_reading() == 0; }));
	EXPECT_STREQ(m->visit.id, "D07LINNEA01");
	EXPECT_STREQ(m->open_channel_id, "D07LINNEA01");
	EXPECT_EQ(view.current(), SCREEN_CHANNEL);
	EXPECT_EQ(view.last().channel, "D07LINNEA01");
	EXPECT_GT(m->visit.count, 0);
}

/* A failing conversations.open says so in the banner (as any failed call
 * does) and changes nothing: no visit, no screen, no file. Refused for the
 * people list's tap the same way. */
TEST_F(Async, AFailingNewDmReportsInTheBannerAndChangesNothing)
{
	home();
	model_paint(m.get(), cfg.get());
	users_cache_put_person("U07DEPLOY10", "deploybot", "", "");
	flow_save(m.get(), cfg.get());
	const std::string cache = file("cache"), state = file("ui-state");
	struct ui_actions actions = {};
	wire_callbacks(&actions, m.get(), cfg.get(), &transport);
	start_loop();
	fake.add_faults(json::parse(
	    R"([{"method":"conversations.open","count":2,"action":"error","error":"user_not_found"}])"));
	view.clear();
	ASSERT_EQ(actions.new_dm(actions.user_data, "deploybot"), 0);
	ASSERT_TRUE(pump_until([] { return flow_pick_busy() == 0; }));
	EXPECT_EQ(view.banner(), "User not found — check the name (user_not_found)");
	EXPECT_TRUE(view.screens.empty());
	EXPECT_EQ(view.current(), SCREEN_HOME);
	EXPECT_STREQ(m->visit.id, "");
	EXPECT_STREQ(m->open_channel_id, "");
	EXPECT_TRUE(history().empty()) << "no history asked";
	EXPECT_EQ(file("cache"), cache);
	EXPECT_EQ(file("ui-state"), state);

	/* From the people list: the picker stays, the banner says why. */
	ASSERT_EQ(actions.new_dm(actions.user_data, "nobody-by-that-name"), -1);
	ASSERT_EQ(view.current(), SCREEN_PICKER);
	ASSERT_EQ(pick_mode(), PICK_PEOPLE);
	view.clear();
	ASSERT_EQ(actions.pick(actions.user_data, "U07DEPLOY10"), 0);
	ASSERT_TRUE(pump_until([] { return flow_pick_busy() == 0; }));
	EXPECT_EQ(view.banner(), "User not found — check the name (user_not_found)");
	EXPECT_TRUE(view.screens.empty());
	EXPECT_EQ(view.current(), SCREEN_PICKER);
	EXPECT_STREQ(m->visit.id, "");
	EXPECT_EQ(asked("conversations.open").size(), 2u);
}

/* The picker with no complete read of the user's conversations and
 * conversations.list held: it shows at once from what is held (the watch
 * list); back is answered; the late answer fills the directory (the DMs
 * named, the users file saved) without showing the picker. Without back,
 * the rows fill when the answer comes. */
TEST_F(Async, ThePickerShowsWhatIsHeldAtOnceAndFillsWhenTheListComes)
{
	home();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0); /* nothing new to fill */
	model_paint(m.get(), cfg.get());
	struct ui_actions actions = {};
	wire_callbacks(&actions, m.get(), cfg.get(), &transport);
	start_loop();
	const std::vector<std::string> watched = model_ids();

	for (const bool back : {true, false}) {
		SCOPED_TRACE(back ? "back" : "waiting");
		directory_reset();
		fake.reset();
		fake.add_faults(
		    json::parse(R"([{"method":"conversations.list","action":"hold"}])"));
		view.clear();
		ASSERT_EQ(actions.choose(actions.user_data), 0);
		ASSERT_EQ(view.current(), SCREEN_PICKER) << "shown before any answer";
		ASSERT_EQ(view.screens.size(), 1u);
		EXPECT_EQ(std::set<std::string>(view.last().rows.begin(), view.last().rows.end()),
		          std::set<std::string>(watched.begin(), watched.end()))
		    << "the watch list, as held";
		EXPECT_EQ(view.banner(), "loading…");
		ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
		if (back) {
			actions.bare_tap(actions.user_data);
			ASSERT_EQ(view.current(), SCREEN_HOME)
			    << "back answered while the list is held";
			EXPECT_EQ(view.banner(), "");
		}
		const size_t shown = view.screens.size();
		fake.release();
		ASSERT_TRUE(pump_until([] { return flow_pick_busy() == 0; }));

		/* The directory whole either way: every conversation of the
		 * user's, the DMs' people named and kept. */
		EXPECT_EQ(directory_complete(), 1);
		const struct directory_entry *d = directory_find(bot_dm);
		ASSERT_NE(d, nullptr);
		EXPECT_TRUE(d->flags & DIR_PERSON);
		EXPECT_NE(file("users").find("U07DEPLOY10"), std::string::npos) << "users file";
		EXPECT_NE(directory_find("C07DESIGN01"), nullptr) << "a channel not watched";
		if (back) {
			EXPECT_EQ(view.screens.size(), shown) << "the picker is not shown again";
			EXPECT_EQ(view.current(), SCREEN_HOME);
			EXPECT_EQ(view.banner(), "");
			continue;
		}
		/* Waited for: the rows filled, the banner cleared. */
		ASSERT_GT(view.screens.size(), shown);
		ASSERT_EQ(view.current(), SCREEN_PICKER);
		EXPECT_EQ(view.banner(), "");
		std::vector<std::string> rows = view.last().rows;
		EXPECT_GT(rows.size(), watched.size());
		EXPECT_NE(std::find(rows.begin(), rows.end(), bot_dm), rows.end());
		const size_t at =
		    (size_t)(std::find(rows.begin(), rows.end(), bot_dm) - rows.begin());
		EXPECT_EQ(view.last().titles[at], std::string(d->name) + "@") << "named";
		/* The unread marks' scan follows the list; let it end here. */
		ASSERT_TRUE(pump_until([] { return unreads_scanning() == 0; }));
	}
	unreads_on_change(nullptr);
	unreads_release();
}

/* ---- without a worker ---- */

/* A first start goes on past a conversation the service refuses for its
 * own sake (any error of that conversation's probe): it is skipped, the
 * others fill the list. A rate limit or a server error stops the start as
 * before (the Retry-After in the banner). */
TEST_F(Async, AFirstStartSkipsAConversationWhoseProbeFails)
{
	const struct {
		const char *method;
		const char *error;
	} rows[] = {
	    {"conversations.info", "missing_scope"},
	    {"conversations.info", "channel_not_found"},
	    {"conversations.history", "channel_not_found"},
	    {"conversations.history", "some_new_error"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.method) + " " + row.error);
		roster_reset();
		watch_list_clear(roster_watch());
		model_init(m.get(), 8);
		fake.reset();
		view.clear();
		json rule = {{"method", row.method}, {"action", "error"}, {"error", row.error}};
		fake.add_faults(json::array({rule}));
		ASSERT_EQ(flow_home(m.get(), cfg.get(), &transport), 0);
		EXPECT_EQ(roster_watch()->origin, WATCH_DEFAULT);
		EXPECT_EQ(m->count, 8) << "the others fill the list";
		EXPECT_EQ(view.current(), SCREEN_HOME);
		EXPECT_EQ(view.banner(), "");
		/* The refused conversation was asked once and is not watched. */
		std::string refused;
		for (const auto &r : fake.requests())
			if (!r["fault"].is_null())
				for (const auto &kv : r["form"])
					if (kv[0] == "channel")
						refused = kv[1];
		ASSERT_FALSE(refused.empty());
		EXPECT_EQ(model_find(m.get(), refused.c_str()), nullptr);
	}

	roster_reset();
	watch_list_clear(roster_watch());
	model_init(m.get(), 8);
	fake.reset();
	fake.add_faults(json::parse(
	    R"([{"method":"conversations.info","action":"ratelimit","retry_after":"120"}])"));
	EXPECT_EQ(flow_home(m.get(), cfg.get(), &transport), -1);
	EXPECT_EQ(roster_watch()->origin, WATCH_NONE) << "nothing decided";
	EXPECT_EQ(view.banner(), "Slack asks us to slow down — try again in 2 min (ratelimited)");
}

/* A pass by itself shows no "loading…"; one that fails for a conversation
 * says "stale — showing cached data", and that clears as soon as the
 * service answers again — at the next pass's first answer. A conversation
 * whose read position is refused is skipped like one whose history is. */
/* The home chain's end starts a pass, as app/main does. */
void pass_after_home(void *, int)
{
	if (!pass_running())
		pass_background(after_home.cfg, after_home.t, after_home.m);
}

/* "refresh" on home: the list is read again first and the pass follows it
 * (shown with "loading…" from the tap to the pass's end), never beside it;
 * one pass, not one beside the list and another after it. */
TEST_F(Async, RefreshReadsTheListThenRunsThePassShown)
{
	home();
	model_paint(m.get(), cfg.get());
	after_home = {cfg.get(), &transport, m.get()};
	flow_set_home_end(pass_after_home, nullptr);
	fake.add_faults(json::parse(R"([{"method":"conversations.list","action":"hold"}])"));
	start_loop();
	view.clear();
	ui_actions actions{};
	wire_callbacks(&actions, m.get(), cfg.get(), &transport);
	ASSERT_EQ(actions.refresh(actions.user_data), 0);
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	/* The list is held: the pass waits for it, the banner says so. */
	EXPECT_EQ(pass_running(), 0);
	EXPECT_TRUE(history().empty());
	EXPECT_EQ(view.banner(), "loading…");
	fake.release();
	ASSERT_TRUE(pump_until([] { return flow_home_running() == 0 && pass_running() == 0; }));
	flow_set_home_end(nullptr, nullptr);

	const std::vector<std::string> asked = methods();
	size_t last_list = 0, first_read = asked.size();
	for (size_t i = 0; i < asked.size(); i++) {
		if (asked[i] == "auth.test" || asked[i] == "conversations.list")
			last_list = i;
		if ((asked[i] == "conversations.history" || asked[i] == "conversations.info") &&
		    first_read == asked.size())
			first_read = i;
	}
	ASSERT_LT(first_read, asked.size()) << "no pass ran";
	EXPECT_LT(last_list, first_read) << "the pass ran beside the list";
	/* One pass: every watched conversation asked once. */
	std::map<std::string, int> per;
	for (auto &r : history())
		per[r["channel"]]++;
	EXPECT_EQ(per.size(), (size_t)m->count);
	for (auto &[id, n] : per)
		EXPECT_EQ(n, 1) << id;
	EXPECT_EQ(view.banner(), "") << "the pass ended shown: the banner cleared";
}

/* A conversation opened while "refresh" waits for the list: its own pass
 * may still run when the list ends (the home end then starts no pass);
 * whichever ends last, the refresh's pass runs after both, shown. */
TEST_F(Async, ARefreshWaitingForTheListStillRunsWhenAConversationsPassEndsLast)
{
	home();
	model_paint(m.get(), cfg.get());
	after_home = {cfg.get(), &transport, m.get()};
	flow_set_home_end(pass_after_home, nullptr);
	fake.add_faults(
	    json::parse(R"([{"method":"conversations.history","count":1,"action":"hold"}])"));
	start_loop();
	ui_actions actions{};
	wire_callbacks(&actions, m.get(), cfg.get(), &transport);
	ASSERT_EQ(actions.refresh(actions.user_data), 0);
	ASSERT_EQ(flow_home_running(), 1);
	ASSERT_EQ(pass_running(), 0) << "the refresh's pass waits for the list";
	/* The conversation's pass is queued behind the list's first request;
	 * its history answer, held, keeps the worker (and so the list) until
	 * released. */
	ASSERT_EQ(pass_one(cfg.get(), &transport, m.get(), busy), 0);
	ASSERT_TRUE(pump_until([&] { return fake.held() == 1; }));
	view.clear();
	const size_t before = fake.requests().size();
	fake.release();
	ASSERT_TRUE(pump_until([] { return flow_home_running() == 0 && pass_running() == 0; }));
	flow_set_home_end(nullptr, nullptr);

	/* After the release: the list's end, the opened conversation's pass,
	 * then one pass of every watched conversation. */
	std::set<std::string> asked;
	for (auto &r : history())
		asked.insert(r["channel"]);
	EXPECT_EQ(asked.size(), (size_t)m->count);
	EXPECT_GT(fake.requests().size(), before);
	ASSERT_FALSE(view.banners.empty());
	EXPECT_NE(std::find(view.banners.begin(), view.banners.end(), "loading…"),
	          view.banners.end())
	    << "the refresh's pass was not shown";
	EXPECT_EQ(view.banner(), "");
}

TEST_F(Async, APassByItselfShowsOnlyFailuresAndStaleClearsAtTheNextAnswer)
{
	home();
	model_paint(m.get(), cfg.get());
	view.clear();
	ASSERT_EQ(pass_background(cfg.get(), &transport, m.get()), 0);
	EXPECT_TRUE(view.banners.empty());

	const char *const rules[] = {
	    R"([{"method":"conversations.history","action":"error","error":"channel_not_found"}])",
	    R"([{"method":"conversations.info","action":"error","error":"missing_scope"}])",
	};
	for (const char *rule : rules) {
		SCOPED_TRACE(rule);
		fake.reset();
		view.clear();
		fake.add_faults(json::parse(rule));
		ASSERT_EQ(pass_background(cfg.get(), &transport, m.get()), 0);
		EXPECT_EQ(view.banners, std::vector<std::string>{"stale — showing cached data"});
		EXPECT_EQ(history().size(), (size_t)m->count) << "the others were asked";

		view.clear();
		fake.reset();
		ASSERT_EQ(pass_background(cfg.get(), &transport, m.get()), 0);
		EXPECT_EQ(view.banners, std::vector<std::string>{""}) << "cleared once, at once";
	}
}

/* What another client edits or deletes reads so after the next pass: the
 * new text marked "(edited)", the deleted message gone from the model and
 * from the screen. */
TEST_F(Async, EditsAndDeletionsMadeElsewhereShowAfterAPass)
{
	home();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	struct channel_entry *e = entry(busy);
	ASSERT_GE(e->count, 3);
	const std::string edited = e->messages[0].ts;
	const std::string deleted = e->messages[1].ts;
	fake.edit(busy, edited, "rewritten on the phone");
	fake.remove(busy, deleted);
	model_open_channel(m.get(), busy);
	model_paint(m.get(), cfg.get());
	view.clear();

	ASSERT_EQ(pass_background(cfg.get(), &transport, m.get()), 0);
	e = entry(busy);
	EXPECT_EQ(msg_find(e, deleted.c_str()), nullptr);
	const struct message_entry *got = msg_find(e, edited.c_str());
	ASSERT_NE(got, nullptr);
	ASSERT_EQ(view.screens.size(), 1u) << "repainted once";
	const shown &s = view.last();
	EXPECT_EQ(std::find(s.rows.begin(), s.rows.end(), deleted), s.rows.end());
	auto at = std::find(s.rows.begin(), s.rows.end(), edited);
	ASSERT_NE(at, s.rows.end());
	const size_t row = (size_t)(at - s.rows.begin());
	EXPECT_NE(s.bodies[row].find("rewritten on the phone"), std::string::npos) << s.bodies[row];
	EXPECT_NE(s.times[row].find(" (edited)"), std::string::npos) << s.times[row];
	EXPECT_EQ(file("cache").find(deleted), std::string::npos) << "saved without it";

	/* The fake refuses what it does not hold. */
	EXPECT_THROW(fake.remove(busy, deleted), std::runtime_error);
	EXPECT_THROW(fake.edit("C07NOWHERE0", edited, "x"), std::runtime_error);
}

/* A person users.info could not name is asked once a session: however
 * many of their messages a pass merges, and whatever later passes bring,
 * one call each. */
TEST_F(Async, APersonTheServiceCannotNameIsAskedOnceASession)
{
	home();
	users_cache_reset();
	fake.add_faults(json::parse(
	    R"([{"method":"users.info","count":-1,"action":"error","error":"user_not_found"}])"));
	for (int i = 0; i < 5; i++)
		fake.post(busy, "U07AIKO0004", "note " + std::to_string(i));
	ASSERT_EQ(pass_background(cfg.get(), &transport, m.get()), 0);
	std::map<std::string, int> per_user;
	for (auto &r : asked("users.info"))
		per_user[r["user"]]++;
	ASSERT_FALSE(per_user.empty());
	EXPECT_EQ(per_user.count("U07AIKO0004"), 1u);
	for (const auto &kv : per_user)
		EXPECT_EQ(kv.second, 1) << kv.first;

	/* The next pass (every newest page rendered again) asks none again. */
	const size_t before = asked("users.info").size();
	fake.post(busy, "U07AIKO0004", "one more");
	ASSERT_EQ(pass_background(cfg.get(), &transport, m.get()), 0);
	EXPECT_EQ(asked("users.info").size(), before);
	/* A reset (a new session) forgets them. */
	users_cache_reset();
	ASSERT_EQ(pass_background(cfg.get(), &transport, m.get()), 0);
	EXPECT_GT(asked("users.info").size(), before);
}

} // namespace
