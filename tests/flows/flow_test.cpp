/* Every flow and the refresh pass without a display: the real transport
 * against the loopback fake workspace, a recording view in place of the
 * screens, a fixed clock. Each test checks what would be shown (screen,
 * title, rows, banner), what the fake received and what was saved. */
#include "flows/flow.h"

#include "flows/flows_fixture.h"
#include "flows/paint.h"
#include "flows/pass.h"
#include "flows/pick.h"
#include "flows/roster.h"
#include "flows/thread_view.h"
#include "flows/wire.h"
#include "model/cache.h"
#include "model/model_hooks.h"

#include <string.h>

#include <algorithm>
#include <set>

using namespace flowtest;

namespace
{

const char busy[] = "C07ENGBACK1";

class FlowsFromFake : public FlowsAtHome
{
      protected:
	/* The busy channel opened and refreshed, then a clean record. */
	void open_busy()
	{
		home();
		model_open_channel(m.get(), busy);
		model_paint(m.get(), cfg.get());
		ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
		fake.reset();
		view.clear();
	}
	int flow_home_now()
	{
		return flow_home(m.get(), cfg.get(), &transport);
	}
};

/* ---- home ---- */

TEST_F(FlowsFromFake, AFirstStartWatchesTheUsersConversationsWithTheNewestActivity)
{
	ASSERT_EQ(flow_home_now(), 0);
	auto reqs = asked();
	ASSERT_GE(reqs.size(), 3u);
	EXPECT_EQ(reqs[0]["_method"], "auth.test");
	EXPECT_EQ(reqs[1]["_method"], "conversations.list");
	EXPECT_EQ(reqs[1]["types"], "public_channel,private_channel,mpim,im");
	EXPECT_EQ(reqs[1]["exclude_archived"], "true");
	EXPECT_EQ(reqs[1]["limit"], "200");
	/* One question per candidate: a DM's latest message from
	 * conversations.info, a channel's from a one-message history. */
	std::set<std::string> probed;
	for (size_t i = 2; i < reqs.size(); i++) {
		const std::string &method = reqs[i]["_method"];
		if (method == "users.info")
			continue;
		if (method == "conversations.history") {
			EXPECT_EQ(reqs[i]["limit"], "1");
		} else {
			EXPECT_EQ(method, "conversations.info");
		}
		EXPECT_TRUE(probed.insert(reqs[i]["channel"]).second) << "asked once";
	}
	EXPECT_EQ(probed.count("C07SUPPORT1"), 0u) << "a channel the user has not joined";
	EXPECT_EQ(probed.count("C07LAUNCH25"), 0u) << "an archived channel";

	/* What the screen shows is the model, in model order: eight of them. */
	ASSERT_EQ(view.current(), SCREEN_HOME);
	EXPECT_EQ(view.last().rows, model_ids());
	EXPECT_EQ(m->count, 8);
	for (int i = 0; i < m->count; i++) {
		const struct channel_entry *e = &m->channels[i];
		SCOPED_TRACE(e->id);
		EXPECT_NE(e->name[0], '\0');
		EXPECT_NE(e->kind, CONV_UNKNOWN);
		if (e->id[0] == 'D') {
			EXPECT_NE(e->name[0], 'U') << "a DM is named by its user's name";
		}
	}
	if (const struct channel_entry *elena = entry("D07ELENA001")) {
		EXPECT_STREQ(elena->name, "Elena M\xc3\xa1rquez");
	}
	EXPECT_EQ(view.banners.front(), "loading…");
	EXPECT_EQ(view.banners.back(), "");
	EXPECT_NE(std::find(view.banners.begin(), view.banners.end(), "loading conversations… 12"),
	          view.banners.end());
	EXPECT_EQ(file("ui-state"), "screen=home\nchannel=\n");
	EXPECT_EQ(file("watch").rfind("# tidewick watch v1\nby=default\nwatch=", 0), 0u);
	for (const auto &id : model_ids())
		EXPECT_NE(file("cache").find("id=" + id + "\n"), std::string::npos) << id;

	/* The next start asks nothing more: the fill is kept. */
	fake.reset();
	ASSERT_EQ(flow_home_now(), 0);
	std::vector<std::string> want = {"auth.test", "conversations.list", "users.info"};
	EXPECT_EQ(methods(), want);
}

TEST_F(FlowsFromFake, AFailedHomeSaysWhatWentWrongOrShowsTheRegrabNotice)
{
	struct row {
		const char *why;
		json faults;
		bool succeed_first;
		int screen;
		const char *banner;
	} rows[] = {
	    {"the service refuses",
	     json::parse(
	         R"([{"method":"conversations.list","action":"error","error":"missing_scope"}])"),
	     false, SCREEN_NONE,
	     "The token may not do this — use the web client's token (missing_scope)"},
	    {"invalid_auth before any success", json::parse(R"([{"action":"invalid_auth"}])"),
	     false, SCREEN_NONE,
	     "Slack no longer accepts the sign-in — capture the credentials again (invalid_auth)"},
	    {"invalid_auth after a success: the cookie set was revoked",
	     json::parse(R"([{"action":"invalid_auth","count":-1}])"), true, SCREEN_REGRAB,
	     "loading…"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.why);
		slack_session_reset();
		fake.reset();
		if (r.succeed_first) {
			ASSERT_EQ(flow_home_now(), 0);
		}
		view.clear();
		fake.add_faults(r.faults);
		EXPECT_EQ(flow_home_now(), -1);
		EXPECT_EQ(view.current(), r.screen);
		EXPECT_EQ(view.banner(), r.banner);
	}
}

/* ---- paging ---- */

TEST_F(FlowsFromFake, PagesMoveThroughTheStoredMessagesFirstAndFetchOnlyPastTheirEnd)
{
	open_busy();
	struct channel_entry *e = entry(busy);
	ASSERT_NE(e, nullptr);
	ASSERT_EQ(e->count, 50);
	ASSERT_EQ(e->has_more, 1);
	model_paint(m.get(), cfg.get());
	/* Oldest first: it opens on the newest page, the last. */
	ASSERT_EQ(view.last().page, 4);
	ASSERT_EQ(view.last().pages, 5); /* 50 rows, 10 a page */
	EXPECT_EQ(view.last().newest, 1);
	std::vector<std::string> seen = view.last().page_rows();
	fake.reset();

	/* Every stored message is reached without a request, in order. */
	for (int page = 3; page >= 0; page--) {
		ASSERT_EQ(flow_page(m.get(), cfg.get(), &transport, busy, 1), 0);
		EXPECT_EQ(view.last().page, page);
		std::vector<std::string> rows = view.last().page_rows();
		seen.insert(seen.begin(), rows.begin(), rows.end());
	}
	EXPECT_TRUE(history().empty());
	ASSERT_EQ(seen.size(), 50u);
	for (int i = 0; i < 50; i++)
		EXPECT_EQ(seen[(size_t)i], e->messages[49 - i].ts) << i;
	EXPECT_EQ(view.banners, std::vector<std::string>{}) << "no call, no progress text";

	/* Past the oldest stored one: the page before it, ending with the
	 * message before it. */
	const std::string oldest_kept = e->messages[49].ts;
	ASSERT_EQ(flow_page(m.get(), cfg.get(), &transport, busy, 1), 0);
	auto reqs = history();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0]["latest"], oldest_kept);
	EXPECT_EQ(reqs[0].count("oldest"), 0u);
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	EXPECT_EQ(view.last().title, "#eng-backend");
	ASSERT_FALSE(view.last().page_rows().empty());
	EXPECT_LT(ts_cmp(view.last().page_rows()[0].c_str(), oldest_kept.c_str()), 0);
	EXPECT_EQ(view.banners, (std::vector<std::string>{"loading…", ""}));

	EXPECT_EQ(view.last().has_newer, 0);
	/* The position stays true: the number counts from the oldest held,
	 * and the five pages held after it are still there. */
	EXPECT_EQ(view.last().pages - view.last().page, 6) << "the page before the one shown";
	EXPECT_GT(view.last().page, 0);
	/* The older page joined the held run: nothing was let go or skipped. */
	ASSERT_GT(e->count, 50);
	for (int i = 0; i < e->count; i++)
		EXPECT_EQ(e->messages[i].flags & MSG_GAP_BELOW, 0u) << i;
	EXPECT_EQ(e->messages[50].ts, view.last().page_rows().back());

	/* Back towards the newest: all held, no request. */
	fake.reset();
	const int last = view.last().pages - 1;
	for (int page = view.last().page + 1; page <= last; page++) {
		ASSERT_EQ(flow_page(m.get(), cfg.get(), &transport, busy, 0), 0);
		EXPECT_EQ(view.last().page, page);
	}
	EXPECT_EQ(view.last().newest, 1);
	EXPECT_EQ(view.last().page_rows().back(), e->messages[0].ts);
	EXPECT_TRUE(history().empty());
	EXPECT_EQ(flow_page(m.get(), cfg.get(), &transport, busy, 0), 1) << "nothing newer";
	EXPECT_TRUE(history().empty());
	EXPECT_NE(file("cache").find("sender="), std::string::npos);

	/* Another conversation opens on its newest page. */
	model_open_channel(m.get(), "C07GENERAL1");
	model_paint(m.get(), cfg.get());
	EXPECT_EQ(view.last().page, view.last().pages - 1);
	EXPECT_EQ(view.last().newest, 1);
}

TEST_F(FlowsFromFake, NothingNewerThanTheNewestHeldCostsNoCall)
{
	open_busy();
	struct channel_entry *e = entry(busy);
	ASSERT_NE(e, nullptr);
	fake.reset();
	view.clear();
	ASSERT_EQ(flow_page(m.get(), cfg.get(), &transport, busy, 0), 1);
	EXPECT_TRUE(history().empty());
	EXPECT_EQ(e->has_more, 1);
	EXPECT_TRUE(view.screens.empty());
	EXPECT_TRUE(view.banners.empty());
	EXPECT_EQ(flow_page(m.get(), cfg.get(), &transport, "C0NOTWATCHED", 1), -1);
}

/* ---- sending ---- */

TEST_F(FlowsFromFake, ATopLevelMessageIsPostedEchoedAsYouOpenedAndSaved)
{
	home();
	ASSERT_EQ(flow_send(m.get(), cfg.get(), &transport, "C07RANDOM01", "hello <there> & you",
	                    nullptr),
	          0);
	auto reqs = asked("chat.postMessage");
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0]["channel"], "C07RANDOM01");
	EXPECT_EQ(reqs[0]["text"], "hello <there> & you");
	EXPECT_EQ(reqs[0].count("thread_ts"), 0u);
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	EXPECT_EQ(view.last().channel, "C07RANDOM01");
	ASSERT_FALSE(view.last().authors.empty());
	/* The conversation's newest page was asked again at once: the message
	 * shows as the service has it, under the user's own name, with what
	 * others wrote meanwhile below it and nothing missing. */
	EXPECT_EQ(view.last().authors.back(), "Sam");
	json stored = fake.messages("C07RANDOM01");
	EXPECT_EQ(view.last().rows.back(), stored.back()["ts"].get<std::string>());
	EXPECT_EQ(view.banners, (std::vector<std::string>{"sending…", ""}));
	EXPECT_EQ(file("ui-state"), "screen=channel\nchannel=C07RANDOM01\n");
	EXPECT_NE(file("cache").find(".m0.sender=Sam\n"), std::string::npos);
	const struct channel_entry *e = entry("C07RANDOM01");
	ASSERT_NE(e, nullptr);
	for (int i = 0; i < e->count; i++)
		EXPECT_EQ(e->messages[i].flags & MSG_GAP_BELOW, 0u) << i;
	/* Sending reads the conversation: marked up to the message sent, on
	 * the service and here. */
	const std::string sent = stored.back()["ts"];
	EXPECT_EQ(fake.marks().value("C07RANDOM01", ""), sent);
	EXPECT_STREQ(e->last_read, sent.c_str());
	EXPECT_EQ(e->unread, 0);
}

TEST_F(FlowsFromFake, SendingWhereOthersWroteMarksTheConversationRead)
{
	home();
	/* Someone writes in #general; the user answers in it. */
	fake.post("C07GENERAL1", "U07ELENA002", "anyone?");
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	ASSERT_GT(entry("C07GENERAL1")->unread, 0);
	ASSERT_EQ(flow_send(m.get(), cfg.get(), &transport, "C07GENERAL1", "me", nullptr), 0);
	const std::string sent = fake.messages("C07GENERAL1").back()["ts"];
	EXPECT_EQ(fake.marks().value("C07GENERAL1", ""), sent);
	EXPECT_EQ(entry("C07GENERAL1")->unread, 0);
	EXPECT_STREQ(entry("C07GENERAL1")->last_read, sent.c_str());
	/* A failed mark leaves the message sent: the next one marks. */
	fake.add_faults(json{{"method", "conversations.mark"}, {"action", "error"},
	                     {"error", "invalid_timestamp"}});
	EXPECT_EQ(flow_send(m.get(), cfg.get(), &transport, "C07GENERAL1", "again", nullptr), 0);
	EXPECT_EQ(fake.messages("C07GENERAL1").back()["text"], "again");
}

TEST_F(FlowsFromFake, AThreadReplyShowsTheThreadAgainAndStoresNothing)
{
	home();
	const std::string before = file("cache");
	ASSERT_EQ(
	    flow_send(m.get(), cfg.get(), &transport, "C07GENERAL1", "me too", "1796801459.180535"),
	    0);
	auto reqs = asked();
	ASSERT_EQ(reqs.size(), 2u);
	EXPECT_EQ(reqs[0]["_method"], "chat.postMessage");
	EXPECT_EQ(reqs[0]["thread_ts"], "1796801459.180535");
	EXPECT_EQ(reqs[1]["_method"], "conversations.replies");
	ASSERT_EQ(view.current(), SCREEN_THREAD);
	EXPECT_EQ(view.last().thread_ts, "1796801459.180535");
	EXPECT_EQ(view.last().bodies.back(), "me too");
	EXPECT_EQ(file("cache"), before);
}

TEST_F(FlowsFromFake, AMessageSentWithoutTheServicesCopyCarriesTheUsersOwnName)
{
	home();
	/* The post is stored but its answer lacks the message, and the read
	 * after it fails: the conversation keeps the text as typed, under the
	 * name the user's messages carry everywhere else, never "you". */
	fake.add_faults(json::array(
	    {json{{"method", "chat.postMessage"}, {"action", "without"}, {"members", {"message"}}},
	     json{{"method", "conversations.history"}, {"action", "server_error"}, {"count", -1}}}));
	ASSERT_EQ(flow_send(m.get(), cfg.get(), &transport, "C07RANDOM01", "typed here", nullptr), 0);
	const std::string sent = fake.messages("C07RANDOM01").back()["ts"];
	const struct channel_entry *e = entry("C07RANDOM01");
	ASSERT_NE(e, nullptr);
	const struct message_entry *msg = nullptr;
	for (int i = 0; i < e->count; i++)
		if (sent == e->messages[i].ts)
			msg = &e->messages[i];
	ASSERT_NE(msg, nullptr);
	EXPECT_STREQ(msg->sender, "Sam");
	EXPECT_STREQ(msg->markup, "typed here");
	EXPECT_NE(file("cache").find(".sender=Sam\n"), std::string::npos);
	EXPECT_EQ(file("cache").find(".sender=you\n"), std::string::npos);
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	EXPECT_EQ(view.last().rows.back(), sent);
	EXPECT_EQ(view.last().authors.back(), "Sam");
}

TEST_F(FlowsFromFake, AFailedSendPutsTheErrorInTheBanner)
{
	home();
	EXPECT_EQ(flow_send(m.get(), cfg.get(), &transport, "C0NOSUCH", "x", nullptr), -1);
	EXPECT_EQ(view.banner(),
	          "Conversation not found — it may be deleted or private (channel_not_found)");
	EXPECT_TRUE(view.screens.empty());
	EXPECT_EQ(flow_send(m.get(), cfg.get(), &transport, "C07GENERAL1", "", nullptr), -1);
	EXPECT_EQ(asked().size(), 1u) << "an empty text is refused before any call";
}

/* ---- mark read ---- */

TEST_F(FlowsFromFake, MarkReadIsDebouncedForFourSecondsPerWatchedChannel)
{
	home();
	const char *ts = "1796801459.180535";
	EXPECT_EQ(flow_mark_read(m.get(), cfg.get(), &transport, "C07GENERAL1", ts), 0);
	now += 3;
	EXPECT_EQ(flow_mark_read(m.get(), cfg.get(), &transport, "C07GENERAL1", ts), 1);
	EXPECT_EQ(asked("conversations.mark").size(), 1u);
	now += 2;
	EXPECT_EQ(flow_mark_read(m.get(), cfg.get(), &transport, "C07GENERAL1", ts), 0);
	EXPECT_EQ(asked("conversations.mark").size(), 2u);
	EXPECT_EQ(fake.marks()["C07GENERAL1"], ts);
	EXPECT_EQ(view.banner(), "");
	EXPECT_TRUE(view.screens.empty());
}

/* ---- new direct message ---- */

TEST_F(FlowsFromFake, ANewDirectMessageOpensComposeForACachedUserOnly)
{
	home();
	char id[MODEL_ID_CAP] = "";
	EXPECT_EQ(flow_new_dm(m.get(), cfg.get(), &transport, "nobody", id, sizeof id), -1);
	EXPECT_EQ(view.banner(), "unknown user — not in the cached users");
	EXPECT_TRUE(asked().empty());

	users_cache_put("U07ZOE00011", "Zo\xc3\xab");
	ASSERT_EQ(flow_new_dm(m.get(), cfg.get(), &transport, "@ZO\xc3\x8b", id, sizeof id), -1)
	    << "only ASCII letters compare without case";
	ASSERT_TRUE(asked().empty());
	ASSERT_EQ(flow_new_dm(m.get(), cfg.get(), &transport, "@zo\xc3\xab", id, sizeof id), 0);
	auto reqs = asked("conversations.open");
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0]["users"], "U07ZOE00011");
	EXPECT_EQ(reqs[0]["return_im"], "true");
	EXPECT_EQ(id[0], 'D');
	ASSERT_EQ(view.current(), SCREEN_COMPOSE);
	EXPECT_EQ(view.last().channel, id);
	ASSERT_NE(entry(id), nullptr);
	EXPECT_STREQ(entry(id)->name, "Zo\xc3\xab");
	EXPECT_EQ(file("ui-state"), std::string("screen=channel\nchannel=") + id + "\n");
}

/* #ops holds every shape of post and a night across a day change. In the
 * user's zone (Sam: Europe/Berlin, +1 h, from users.info) the page at 23:40
 * UTC on the 16th is already the 17th; without a known zone the device's
 * local time (UTC here) is used. */
TEST_F(FlowsFromFake, TheOpsChannelShowsEveryPostWithDaysAndTimesInTheUsersZone)
{
	home();
	EXPECT_EQ(m->tz_known, 1);
	EXPECT_EQ(m->tz_offset, 3600);
	ASSERT_EQ(model_watch(m.get(), "C07OPS00001", "ops"), 0);
	model_open_channel(m.get(), "C07OPS00001");
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	model_paint(m.get(), cfg.get());
	const shown &ops = view.last();
	ASSERT_EQ(ops.screen, SCREEN_CHANNEL);

	/* Every message the service lists but the join and the leave. */
	json listed = fake.messages("C07OPS00001");
	size_t visible = 0;
	for (const auto &msg : listed)
		visible += msg.value("subtype", "") != "channel_join" &&
			   msg.value("subtype", "") != "channel_leave";
	const size_t broadcasts = 1; /* a reply also sent to the channel */
	ASSERT_EQ(ops.rows.size(), visible + broadcasts);

	auto row_of = [&](const std::string &author, const std::string &body_part) -> int {
		for (size_t i = 0; i < ops.rows.size(); i++)
			if (ops.authors[i] == author && ops.bodies[i].find(body_part) != std::string::npos)
				return (int)i;
		return -1;
	};
	const int page = row_of("PagerDuty", "Disk usage 91%");
	ASSERT_GE(page, 0);
	EXPECT_EQ(ops.days[(size_t)page], "Thursday 17 December 2026");
	EXPECT_EQ(ops.times[(size_t)page], "00:40");
	EXPECT_EQ(ops.metas[(size_t)page], "3 replies, last 17 Dec 2026 01:12");
	EXPECT_EQ(ops.thread_of[(size_t)page], ops.rows[(size_t)page]);
	const int handover = row_of("Priya Raman", "on-call handover");
	ASSERT_GE(handover, 0);
	EXPECT_EQ(ops.days[(size_t)handover], "Tuesday 15 December 2026");
	EXPECT_EQ(ops.times[(size_t)handover], "19:05 (edited)");
	EXPECT_NE(ops.bodies[(size_t)handover].find("@backend-oncall"), std::string::npos);
	/* A post with nothing but its bot id is named "bot", never by the id. */
	for (const char *bot : {"Grafana alerts", "Grafana", "bot", "Statuspage"})
		EXPECT_EQ(std::count(ops.authors.begin(), ops.authors.end(), bot), 1) << bot;
	EXPECT_GE(row_of("PagerDuty", "Resolved #4521"), 0) << "an attachment with a fallback only";
	EXPECT_GE(row_of("Statuspage", "All systems operational"), 0) << "attachments only";
	EXPECT_GE(row_of("Priya Raman", "search-2 disk usage, last 24 h \xc2\xb7 search-2-disk.png \xc2\xb7 PNG"), 0)
		<< "a file share without text";
	const int broadcast = row_of("Priya Raman", "cleanup job was disabled");
	ASSERT_GE(broadcast, 0);
	EXPECT_EQ(ops.metas[(size_t)broadcast], "\xe2\x86\xaa replied to a thread");
	EXPECT_EQ(ops.thread_of[(size_t)broadcast], ops.rows[(size_t)page]) << "a tap opens its thread";
	const int night = row_of("Priya Raman", "back to sleep");
	ASSERT_GE(night, 0);
	EXPECT_NE(ops.metas[(size_t)night].find("\xe2\x9c\x85 3"), std::string::npos) << ops.metas[(size_t)night];
	EXPECT_NE(ops.metas[(size_t)night].find("\U0001F4A4 1"), std::string::npos) << "zzz";

	/* The zone is kept in the cache file; without it, the device's time. */
	EXPECT_NE(file("cache").find("tz_offset=3600\n"), std::string::npos);
	m->tz_known = 0;
	const char *was = getenv("TZ");
	std::string saved = was ? was : "";
	setenv("TZ", "UTC", 1);
	tzset();
	model_paint(m.get(), cfg.get());
	EXPECT_EQ(view.last().days[(size_t)page], "Wednesday 16 December 2026");
	EXPECT_EQ(view.last().times[(size_t)page], "23:40");
	if (was)
		setenv("TZ", saved.c_str(), 1);
	else
		unsetenv("TZ");
	tzset();
}

/* ---- the refresh pass ---- */

TEST_F(FlowsFromFake, APassAsksEveryConversationFromItsMarkMostRecentlyUsedFirst)
{
	home();
	/* Distinct lru values: the busy channel most recent. */
	for (int i = 0; i < m->count; i++)
		m->channels[i].lru = 100 + i;
	entry(busy)->lru = 1000;
	/* Two others with equal times keep their model order. */
	std::vector<int> others;
	for (int i = 0; i < m->count; i++)
		if (m->channels[i].id != std::string(busy))
			others.push_back(i);
	m->channels[others[1]].lru = m->channels[others[4]].lru = 50;
	std::vector<int> order;
	for (int i = 0; i < m->count; i++)
		order.push_back(i);
	std::stable_sort(order.begin(), order.end(),
	                 [&](int a, int b) { return m->channels[a].lru > m->channels[b].lru; });
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	auto reqs = history();
	ASSERT_EQ(reqs.size(), (size_t)m->count);
	EXPECT_EQ(reqs[0]["channel"], busy);
	for (int i = 0; i < m->count; i++)
		EXPECT_EQ(reqs[i]["channel"], m->channels[order[i]].id) << i;
	for (auto &r : reqs) {
		EXPECT_EQ(r["limit"], "50");
		EXPECT_EQ(r.count("oldest"), 0u) << "no mark yet";
	}
	EXPECT_EQ(view.banners, (std::vector<std::string>{"loading…", ""}));
	/* The home screen was showing: it is repainted once. */
	ASSERT_EQ(view.screens.size(), 1u);
	EXPECT_EQ(view.screens[0].screen, SCREEN_HOME);

	/* The next pass asks for each newest page again (new messages, edits
	 * and deletions), one history request each: nothing is missing. */
	fake.reset();
	model_paint(m.get(), cfg.get());
	view.clear();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	reqs = history();
	EXPECT_EQ(reqs.size(), (size_t)m->count);
	for (auto &r : reqs) {
		EXPECT_EQ(r.count("oldest"), 0u);
		EXPECT_EQ(r.count("latest"), 0u);
	}
	EXPECT_TRUE(view.screens.empty()) << "nothing changed, nothing repainted";
}

TEST_F(FlowsFromFake, APassRepaintsOnlyTheModelsScreenAndSavesWhatChanged)
{
	home();
	model_paint(m.get(), cfg.get());
	view.clear();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	ASSERT_EQ(view.current(), SCREEN_HOME);
	EXPECT_EQ(view.screens.size(), 1u);
	EXPECT_NE(file("cache").find("c0.m0.ts="), std::string::npos);

	/* On the thread screen the changes are saved but not painted. */
	ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, "C07GENERAL1",
	                           "1796801459.180535", 0),
	          0);
	struct slack_result r = {};
	ASSERT_EQ(
	    slack_chat_post_message(cfg.get(), &transport, &r, "C07GENERAL1", "news", nullptr), 0);
	free(r.body);
	ASSERT_EQ(view.current(), SCREEN_THREAD);
	view.clear();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_TRUE(view.screens.empty());
	EXPECT_NE(file("cache").find("markup=news\n"), std::string::npos);
}

TEST_F(FlowsFromFake, ARateLimitDefersLaterPassesByRetryAfterAndSavesNothing)
{
	home();
	for (int i = 0; i < m->count; i++)
		m->channels[i].lru = 100 - i; /* model order */
	const std::string before = file("cache");
	fake.add_faults(json::parse(
	    R"([{"method":"conversations.history","skip":1,"action":"ratelimit","retry_after":"30"}])"));
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), -1);
	auto reqs = history();
	/* Thirty seconds are more than a call waits: the second conversation's
	 * call ended at its first answer, without sleeping. */
	ASSERT_EQ(reqs.size(), 2u);
	EXPECT_EQ(reqs[1]["channel"], m->channels[1].id);
	EXPECT_TRUE(sleeps.empty());
	EXPECT_EQ(view.banner(), "Slack asks us to slow down — try again in 30 s (ratelimited)");
	EXPECT_EQ(file("cache"), before);

	fake.reset();
	view.clear();
	now += 10;
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_TRUE(asked().empty()) << "deferred: no request";
	EXPECT_EQ(view.banners, std::vector<std::string>{"Slack asks us to slow down — try again in 20 s (ratelimited)"});
	now += 21;
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_EQ(history().size(), (size_t)m->count);
	EXPECT_EQ(view.banner(), "");
}

TEST_F(FlowsFromFake, ALongRetryAfterDefersPassesByAtMostFiveMinutes)
{
	home();
	fake.add_faults(json::parse(
	    R"([{"method":"conversations.history","action":"ratelimit","retry_after":"900"}])"));
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), -1);
	EXPECT_EQ(history().size(), 1u);
	EXPECT_TRUE(sleeps.empty());
	EXPECT_EQ(view.banner(), "Slack asks us to slow down — try again in 5 min (ratelimited)");
	fake.reset();
	now += 299;
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_TRUE(asked().empty());
	EXPECT_EQ(view.banner(), "Slack asks us to slow down — try again in 1 s (ratelimited)");
	now += 1;
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_EQ(history().size(), (size_t)m->count);
}

TEST_F(FlowsFromFake, AServerErrorDefersByAJitteredWaitOfAtMostEightSeconds)
{
	home();
	fake.add_faults(json::parse(
	    R"([{"method":"conversations.history","count":-1,"action":"server_error","status":503}])"));
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), -1);
	/* Retried within the call's 10 s of waiting, all for one conversation. */
	auto reqs = history();
	ASSERT_GE(reqs.size(), 2u);
	ASSERT_LE(reqs.size(), 4u);
	for (auto &r : reqs)
		EXPECT_EQ(r["channel"], reqs[0]["channel"]);
	int waited = 0;
	for (int w : sleeps)
		waited += w;
	EXPECT_LE(waited, 10);
	EXPECT_EQ(view.banner().rfind("Slack is having trouble — try again in ", 0), 0u)
	    << view.banner();
	EXPECT_NE(view.banner().find(" s (server_error)"), std::string::npos) << view.banner();
	fake.reset();
	now += 9;
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_EQ(history().size(), (size_t)m->count);
}

/* A tap's call never sleeps through a long Retry-After: it ends at once and
 * the banner says when to try again; a short one is waited out. */
TEST_F(FlowsFromFake, ATapThatIsRateLimitedSaysWhenToTryAgain)
{
	home();
	const struct {
		const char *retry_after;
		int count;
		int rc;
		std::vector<int> sleeps;
		const char *banner;
	} rows[] = {
	    {"300", 1, -1, {}, "Slack asks us to slow down — try again in 5 min (ratelimited)"},
	    {"45", 1, -1, {}, "Slack asks us to slow down — try again in 45 s (ratelimited)"},
	    {"7200", 1, -1, {}, "Slack asks us to slow down — try again in 2 h (ratelimited)"},
	    {"2", 1, 0, {2}, ""},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.retry_after);
		fake.reset();
		view.clear();
		sleeps.clear();
		json rule = {{"method", "chat.postMessage"},
		             {"count", row.count},
		             {"action", "ratelimit"},
		             {"retry_after", row.retry_after}};
		fake.add_faults(json::array({rule}));
		EXPECT_EQ(
		    flow_send(m.get(), cfg.get(), &transport, "C07GENERAL1", "hello", nullptr),
		    row.rc);
		EXPECT_EQ(sleeps, row.sleeps);
		EXPECT_EQ(asked("chat.postMessage").size(), row.sleeps.size() + 1);
		EXPECT_EQ(view.banner(), row.banner);
	}
}

TEST_F(FlowsFromFake, OneFailingConversationEndsThePassStaleWhileTheOthersAreSaved)
{
	home();
	model_paint(m.get(), cfg.get());
	view.clear();
	fake.add_faults(json::parse(
	    R"([{"method":"conversations.history","action":"error","error":"channel_not_found"}])"));
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_EQ(view.banner(), "stale — showing cached data");
	EXPECT_EQ(history().size(), (size_t)m->count);
	int filled = 0;
	for (int i = 0; i < m->count; i++)
		filled += m->channels[i].count > 0;
	EXPECT_GE(filled, m->count - 2);
	EXPECT_EQ(view.current(), SCREEN_HOME) << "repainted";
}

TEST_F(FlowsFromFake, ARevokedCookieSetDuringAPassShowsTheRegrabNotice)
{
	home();
	/* invalid_auth means a revoked cookie set once the method has worked. */
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	fake.reset();
	fake.add_faults(json::parse(
	    R"([{"method":"conversations.history","count":-1,"action":"invalid_auth"}])"));
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), -1);
	EXPECT_EQ(view.current(), SCREEN_REGRAB);
	EXPECT_EQ(history().size(), 1u);
}

TEST_F(FlowsFromFake, AfterTheReleaseNoPassRunsAndTheModelIsSaved)
{
	home();
	model_open_channel(m.get(), busy);
	ASSERT_EQ(pass_release(cfg.get(), m.get()), 0);
	EXPECT_EQ(file("ui-state"), std::string("screen=channel\nchannel=") + busy + "\n");
	EXPECT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	EXPECT_TRUE(asked().empty());
	EXPECT_TRUE(view.banners.empty());
}

/* ---- home rows ---- */

TEST_F(FlowsFromFake, HomeRowsShowTheNewestMessageOnOneLineWithItsTime)
{
	home();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	/* Another client's message: the row shows it after the next pass. */
	fake.post("C07RANDOM01", "U07ELENA002", "lunch at *noon*?\nor later & <outside>");
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	model_paint(m.get(), cfg.get());
	const shown &s = view.last();
	ASSERT_EQ(s.screen, SCREEN_HOME);
	ASSERT_EQ(s.rows.size(), 8u);
	for (size_t i = 0; i < s.rows.size(); i++) {
		SCOPED_TRACE(s.rows[i]);
		const struct channel_entry *e = entry(s.rows[i].c_str());
		ASSERT_NE(e, nullptr);
		if (e->count == 0) {
			EXPECT_EQ(s.bodies[i], "<none>");
			continue;
		}
		EXPECT_EQ(s.bodies[i].find('\n'), std::string::npos);
		EXPECT_EQ(s.bodies[i].rfind("<b>", 0), 0u);
		EXPECT_NE(s.times[i], "<none>");
		EXPECT_FALSE(s.times[i].empty());
	}
	const auto at = std::find(s.rows.begin(), s.rows.end(), "C07RANDOM01");
	ASSERT_NE(at, s.rows.end());
	const size_t r = (size_t)(at - s.rows.begin());
	EXPECT_EQ(s.bodies[r], "<b>Elena Márquez</b>: lunch at <b>noon</b>? or later &amp; "
	                       "&lt;outside&gt;");
}

/* ---- opening at the first unread message ---- */

TEST_F(FlowsFromFake, AConversationOpensAtItsFirstUnreadMessage)
{
	const std::vector<std::string> listed = this->listed(busy);
	ASSERT_GT(listed.size(), 120u); /* more than two history pages */
	const size_t n = listed.size();
	struct open_case {
		const char *name;
		bool watched;    /* opened from home, else visited */
		long read_upto;  /* index of the last message read; -1: never opened */
		bool older_call; /* older pages had to be fetched */
	};
	const open_case cases[] = {
	    {"watched, a few unread", true, (long)n - 6, false},
	    {"visited, a few unread", false, (long)n - 6, false},
	    {"visited, unread beyond the first page", false, (long)n - 80, true},
	    {"visited, never opened", false, -1, true},
	    {"visited, all read", false, (long)n - 1, false},
	    {"watched, all read", true, (long)n - 1, false},
	};
	for (const open_case &c : cases) {
		SCOPED_TRACE(c.name);
		fake.reset();
		const std::string mark =
		    c.read_upto < 0 ? "0000000000.000000" : listed[(size_t)c.read_upto];
		fake.mark(busy, mark);
		m = new_model();
		model_init(m.get(), 8);
		if (c.watched) {
			home(); /* forgets the fake's marks */
			ASSERT_NE(entry(busy), nullptr);
			fake.mark(busy, mark);
			ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
		}
		fake.reset();
		fake.mark(busy, mark);
		ASSERT_EQ(flow_open(m.get(), cfg.get(), &transport, busy), 0);
		const shown &s = view.last();
		ASSERT_EQ(s.screen, SCREEN_CHANNEL);
		const std::vector<std::string> page = s.page_rows();
		if (c.read_upto == (long)n - 1) {
			EXPECT_EQ(s.new_above, "");
			EXPECT_EQ(s.newest, 1);
		} else {
			const std::string first = listed[(size_t)(c.read_upto + 1)];
			EXPECT_EQ(s.new_above, first);
			EXPECT_NE(std::find(page.begin(), page.end(), first), page.end())
			    << "the page holds the first unread message";
			/* Everything from there on is shown: the screen reads on. */
			const auto at = std::find(s.rows.begin(), s.rows.end(), first);
			ASSERT_NE(at, s.rows.end());
			EXPECT_EQ(s.rows.back(), listed.back());
			EXPECT_LE(s.rows.size() - (size_t)(at - s.rows.begin()),
			          n - (size_t)(c.read_upto + 1));
		}
		bool older = false;
		for (auto &h : history())
			older = older || h.count("latest");
		EXPECT_EQ(older, c.older_call);
	}
}

/* ---- replies and the way back from results ---- */

TEST_F(FlowsFromFake, AReplyIsCountedOnItsRootInTheChannelAtOnce)
{
	home();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	const struct channel_entry *e = entry(busy);
	ASSERT_NE(e, nullptr);
	const struct message_entry *root = nullptr;
	for (int i = 0; i < e->count && !root; i++)
		if (e->messages[i].reply_count > 0)
			root = &e->messages[i];
	ASSERT_NE(root, nullptr);
	const std::string ts = root->ts;
	const int before = root->reply_count;
	ASSERT_EQ(flow_send(m.get(), cfg.get(), &transport, busy, "a reply", ts.c_str()), 0);
	const struct message_entry *after = msg_find(entry(busy), ts.c_str());
	ASSERT_NE(after, nullptr);
	EXPECT_EQ(after->reply_count, before + 1);
	const json stored = fake.messages(busy);
	std::string reply_ts;
	for (const json &msg : stored)
		if (msg["ts"] == ts)
			reply_ts = msg["replies"].back()["ts"];
	EXPECT_EQ(after->latest_reply, reply_ts);
	/* The channel shows it so, and the cache keeps it. */
	model_open_channel(m.get(), busy);
	model_paint(m.get(), cfg.get());
	const shown &s = view.last();
	const auto row = std::find(s.rows.begin(), s.rows.end(), ts);
	ASSERT_NE(row, s.rows.end());
	EXPECT_EQ(s.metas[(size_t)(row - s.rows.begin())].rfind(std::to_string(before + 1) + " repl",
	                                                        0),
	          0u);
}

TEST_F(FlowsFromFake, BackFromASearchHitReturnsToTheResultsAsTheyWere)
{
	home();
	ASSERT_EQ(pass_run(cfg.get(), &transport, m.get()), 0);
	struct ui_actions a = {};
	wire_callbacks(&a, m.get(), cfg.get(), &transport);
	page_size = 3;
	a.search_submit(a.user_data, "deploy");
	ASSERT_EQ(view.current(), SCREEN_SEARCH);
	a.page(a.user_data, 1); /* the next page of the results */
	const shown results = view.last();
	ASSERT_EQ(results.page, 1);
	ASSERT_GE(results.end, results.first + 1);
	const std::string hit = results.rows[(size_t)results.first];
	const std::string channel = hit.substr(0, hit.find('/'));

	/* A channel: back to the results, the same page; the channel closed. */
	a.open_channel(a.user_data, channel.c_str());
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	fake.reset();
	a.bare_tap(a.user_data);
	ASSERT_EQ(view.current(), SCREEN_SEARCH);
	EXPECT_EQ(view.last().rows, results.rows);
	EXPECT_EQ(view.last().page, results.page);
	EXPECT_TRUE(asked("search.messages").empty()) << "as they were, no new search";
	EXPECT_STREQ(m->open_channel_id, "");

	/* A thread opened from that channel leads back to the channel, then
	 * the results. */
	a.open_channel(a.user_data, busy);
	const struct channel_entry *e = entry(busy);
	ASSERT_NE(e, nullptr);
	a.open_thread(a.user_data, busy, e->messages[0].ts);
	ASSERT_EQ(view.current(), SCREEN_THREAD);
	a.bare_tap(a.user_data);
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	a.bare_tap(a.user_data);
	ASSERT_EQ(view.current(), SCREEN_SEARCH);
	/* From the results, back goes where it always went. */
	a.bare_tap(a.user_data);
	EXPECT_EQ(view.current(), SCREEN_HOME);
	/* A channel opened from home goes back home. */
	a.open_channel(a.user_data, busy);
	a.bare_tap(a.user_data);
	EXPECT_EQ(view.current(), SCREEN_HOME);
}

/* ---- the wiring and the way back ---- */

TEST_F(FlowsFromFake, TheHeaderTapGoesBackAsTheScreenTableSays)
{
	struct ui_actions actions = {};
	wire_callbacks(&actions, m.get(), cfg.get(), &transport);
	ASSERT_NE(actions.bare_tap, nullptr);
	home();

	/* Home: the header tap does nothing; "refresh" gives the home list
	 * again and a refresh pass shown with "loading…". */
	model_paint(m.get(), cfg.get());
	fake.reset();
	view.clear();
	actions.bare_tap(actions.user_data);
	EXPECT_TRUE(asked().empty());
	EXPECT_TRUE(view.screens.empty());
	ASSERT_NE(actions.refresh, nullptr);
	actions.refresh(actions.user_data);
	auto got = methods();
	ASSERT_GE(got.size(), 3u);
	EXPECT_EQ(got[0], "auth.test");
	EXPECT_EQ(got[1], "conversations.list");
	EXPECT_EQ((int)history().size(), m->count);
	EXPECT_EQ(view.banner(), "");
	EXPECT_EQ(view.current(), SCREEN_HOME);

	/* A channel: back home, saved. */
	actions.open_channel(actions.user_data, busy);
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	EXPECT_EQ(file("ui-state"), std::string("screen=channel\nchannel=") + busy + "\n");
	actions.bare_tap(actions.user_data);
	EXPECT_EQ(view.current(), SCREEN_HOME);
	EXPECT_STREQ(m->open_channel_id, "");
	EXPECT_EQ(file("ui-state"), "screen=home\nchannel=\n");

	/* A thread: the model's screen again, no request. */
	actions.open_channel(actions.user_data, busy);
	actions.open_thread(actions.user_data, busy, entry(busy)->messages[0].ts);
	ASSERT_EQ(view.current(), SCREEN_THREAD);
	fake.reset();
	actions.bare_tap(actions.user_data);
	EXPECT_EQ(view.current(), SCREEN_CHANNEL);
	EXPECT_TRUE(asked().empty());
	/* It shows the page it opened at: the first unread message's. */
	const int opened = view.last().page;
	ASSERT_GT(opened, 0);

	/* The other slots reach their flows: a page turn within the stored
	 * messages costs no request. */
	actions.page(actions.user_data, 1);
	EXPECT_TRUE(history().empty());
	EXPECT_EQ(view.last().page, opened - 1);
	/* "newest": back to the newest page, all held, no request. */
	actions.newest(actions.user_data);
	EXPECT_TRUE(history().empty());
	EXPECT_EQ(view.last().page, view.last().pages - 1);
	EXPECT_EQ(view.last().newest, 1);
	actions.search_submit(actions.user_data, "deploy");
	EXPECT_EQ(view.current(), SCREEN_SEARCH);
	actions.mark_read(actions.user_data, busy, entry(busy)->messages[0].ts);
	EXPECT_EQ(asked("conversations.mark").size(), 1u);
	actions.new_dm(actions.user_data, "nobody");
	EXPECT_EQ(view.banner(), "unknown user — not in the cached users");
	actions.send(actions.user_data, busy, nullptr, "from the wiring");
	EXPECT_EQ(asked("chat.postMessage").size(), 1u);
	EXPECT_EQ(view.current(), SCREEN_CHANNEL);
}

} // namespace
