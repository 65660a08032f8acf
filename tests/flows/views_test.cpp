/* The thread and search views without a display: the real transport
 * against the loopback fake workspace, a recording view in place of the
 * screens. Each test checks what would be shown (title, rows, pages,
 * banner) and what the fake was asked. */
#include "flows/search_view.h"
#include "flows/thread_view.h"

#include "flows/flows_fixture.h"
#include "flows/paint.h"

using namespace flowtest;

namespace
{

class ThreadView : public FlowsAtHome
{
};

class SearchView : public FlowsAtHome
{
};

class Views : public FlowsAtHome
{
};

/* ---- the thread view ---- */

TEST_F(ThreadView, ShowsTheParentAndRepliesTitledByTheWatchedName)
{
	home();
	users_cache_put("U07ELENA002", "Elena");
	ASSERT_EQ(
	    thread_view_open(m.get(), cfg.get(), &transport, "C07GENERAL1", "1796801459.180535", 0),
	    0);
	ASSERT_EQ(view.current(), SCREEN_THREAD);
	EXPECT_EQ(view.last().title, "#general") << "the screen says: thread in #general";
	EXPECT_EQ(view.last().channel, "C07GENERAL1");
	ASSERT_GE(view.last().rows.size(), 2u);
	EXPECT_EQ(view.last().rows[0], "1796801459.180535");
	auto reqs = asked("conversations.replies");
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0]["limit"], "50");
	for (const auto &a : view.last().authors)
		EXPECT_FALSE(a.empty());
	/* No users.info from a thread: unknown authors show their ids. */
	EXPECT_TRUE(asked("users.info").empty());
	EXPECT_EQ(view.banners, (std::vector<std::string>{"loading…", ""}));

	/* Without a name in the model the directory names it; with neither,
	 * the id does. */
	entry("C07GENERAL1")->name[0] = '\0';
	ASSERT_EQ(
	    thread_view_open(m.get(), cfg.get(), &transport, "C07GENERAL1", "1796801459.180535", 0),
	    0);
	EXPECT_EQ(view.last().title, "#general");
	directory_reset();
	ASSERT_EQ(
	    thread_view_open(m.get(), cfg.get(), &transport, "C07GENERAL1", "1796801459.180535", 0),
	    0);
	EXPECT_EQ(view.last().title, "C07GENERAL1");

	/* A thread the service does not know: what happened and its code, no screen. */
	view.clear();
	EXPECT_EQ(thread_view_open(m.get(), cfg.get(), &transport, "C07GENERAL1", "1.000001", 0),
	          -1);
	EXPECT_EQ(view.banner(), "Thread not found — it may have been deleted (thread_not_found)");
	EXPECT_TRUE(view.screens.empty());
}

/* A thread longer than a page, and longer than one answer: older and newer
 * move through the fetched replies, and only past their end ask again. */
TEST_F(ThreadView, PagesMoveThroughTheRepliesAndFetchOnlyPastTheirEnd)
{
	home();
	const std::string root = "1796801459.180535"; /* #general's party thread */
	for (int i = 0; i < 52; i++)
		fake.post({{"channel", "C07GENERAL1"},
		           {"user", "U07ZOE00011"},
		           {"text", "reply " + std::to_string(i)},
		           {"thread_ts", root}});
	const size_t before = asked("conversations.replies").size();
	auto replies = [&] { return asked("conversations.replies").size() - before; };
	ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, "C07GENERAL1", root.c_str(), 0),
	          0);
	ASSERT_EQ(view.last().rows.size(), 50u);
	EXPECT_EQ(view.last().rows[0], root);
	EXPECT_EQ(view.last().has_newer, 1) << "more replies on the server";
	EXPECT_EQ(view.last().has_older, 0);
	const int pages = view.last().pages;
	ASSERT_EQ(pages, 5);
	for (int p = 1; p < pages; p++) {
		ASSERT_EQ(thread_view_page(m.get(), cfg.get(), &transport, 0), 0);
		EXPECT_EQ(view.last().page, p);
	}
	EXPECT_EQ(replies(), 1u) << "no request within the replies";
	const std::string last = view.last().rows.back();
	ASSERT_EQ(thread_view_page(m.get(), cfg.get(), &transport, 0), 0);
	ASSERT_EQ(replies(), 2u);
	EXPECT_EQ(asked("conversations.replies").back()["oldest"], last);
	EXPECT_EQ(view.last().page, 0);
	ASSERT_FALSE(view.last().rows.empty());
	EXPECT_GT(ts_cmp(view.last().rows[0].c_str(), last.c_str()), 0) << "the replies after it";
	EXPECT_EQ(view.last().has_older, 1);
	EXPECT_EQ(thread_view_page(m.get(), cfg.get(), &transport, 0), 1) << "nothing newer";
	/* Back before this window: the thread again, from its last page. */
	ASSERT_EQ(thread_view_page(m.get(), cfg.get(), &transport, 1), 0);
	EXPECT_EQ(replies(), 3u);
	EXPECT_EQ(view.last().rows[0], root);
	EXPECT_EQ(view.last().page, view.last().pages - 1);
	/* No thread shown: nothing to page. */
	model_paint(m.get(), cfg.get());
	EXPECT_EQ(thread_view_page(m.get(), cfg.get(), &transport, 0), -1);
}

/* ---- the search view ---- */

/* Search results page through what the answer held, then ask for the
 * service's next result page, and back. */
TEST_F(SearchView, PagesMoveThroughTheResultsThenAskForTheNextResultPage)
{
	home();
	page_size = 5;
	ASSERT_EQ(search_view_open(m.get(), cfg.get(), &transport, "the"), 0);
	const size_t first_results = view.last().rows.size();
	ASSERT_EQ(first_results, 20u) << "the service's default count";
	EXPECT_EQ(view.last().has_older, 1) << "a next result page";
	for (int p = 1; p < 4; p++)
		ASSERT_EQ(search_view_page(m.get(), cfg.get(), &transport, 1), 0);
	EXPECT_EQ(view.last().page, 3);
	EXPECT_EQ(asked("search.messages").size(), 1u);
	ASSERT_EQ(search_view_page(m.get(), cfg.get(), &transport, 1), 0);
	auto reqs = asked("search.messages");
	ASSERT_EQ(reqs.size(), 2u);
	EXPECT_EQ(reqs[1]["page"], "2");
	EXPECT_EQ(reqs[1]["query"], "the");
	EXPECT_EQ(view.last().page, 0);
	EXPECT_EQ(view.last().has_newer, 1) << "a previous result page";
	ASSERT_EQ(search_view_page(m.get(), cfg.get(), &transport, 0), 0);
	reqs = asked("search.messages");
	ASSERT_EQ(reqs.size(), 3u);
	EXPECT_EQ(reqs[2].count("page"), 0u) << "the first result page";
	EXPECT_EQ(view.last().page, view.last().pages - 1);
	page_size = 10;
}

TEST_F(SearchView, ShowsMatchesAndTellsThreadRepliesFromChannelMessages)
{
	home();
	ASSERT_EQ(search_view_open(m.get(), cfg.get(), &transport, "vegan"), 0);
	ASSERT_EQ(view.current(), SCREEN_SEARCH);
	EXPECT_EQ(view.last().query, "vegan");
	ASSERT_FALSE(view.last().rows.empty());
	EXPECT_EQ(view.last().rows[0].substr(0, 12), "C07GENERAL1/");
	EXPECT_EQ(view.last().thread_of[0], "1796801459.180535") << "read from the permalink";
	EXPECT_EQ(view.last().titles[0], "#general");
	/* Each result tells who wrote it and when. */
	for (size_t i = 0; i < view.last().rows.size(); i++) {
		EXPECT_FALSE(view.last().authors[i].empty()) << i;
		const std::string &when = view.last().times[i];
		ASSERT_GE(when.size(), 5u) << i;
		EXPECT_EQ(when[when.size() - 3], ':') << "ends with its time: " << when;
	}

	ASSERT_EQ(search_view_open(m.get(), cfg.get(), &transport, "oat milk"), 0);
	ASSERT_FALSE(view.last().rows.empty());
	EXPECT_EQ(view.last().rows[0].substr(0, 12), "C07RANDOM01/");
	EXPECT_EQ(view.last().thread_of[0], "<none>");

	ASSERT_EQ(search_view_open(m.get(), cfg.get(), &transport, "zzzz-nothing-matches"), 0);
	EXPECT_TRUE(view.last().rows.empty());
	EXPECT_EQ(asked("search.messages").size(), 3u);
}

/* The thread and search views keep whole bodies (the service allows
 * 40,000 characters), name bots and apps by their profile or username and
 * a DM's hit by its person, never by an id. */
TEST_F(Views, KeepWholeBodiesAndNameBotsAndPeople)
{
	home();
	const std::string root = "1796801459.180535"; /* #general's party thread */
	std::string long_text;
	while (long_text.size() < 42000)
		long_text += "word ";
	long_text += "THE-END";
	fake.post({{"channel", "C07GENERAL1"},
	           {"user", "U07ZOE00011"},
	           {"text", long_text},
	           {"thread_ts", root}});
	fake.post({{"channel", "C07GENERAL1"},
	           {"subtype", "bot_message"},
	           {"bot_id", "B07BACKUP01"},
	           {"username", "Nightly Backup"},
	           {"text", "backup of the party photos done"},
	           {"thread_ts", root}});
	fake.post({{"channel", "C07GENERAL1"},
	           {"subtype", "bot_message"},
	           {"bot_id", "B07BACKUP01"},
	           {"text", "a post with nothing but its bot id"},
	           {"thread_ts", root}});
	ASSERT_EQ(thread_view_open(m.get(), cfg.get(), &transport, "C07GENERAL1", root.c_str(), 0),
	          0);
	const shown &t = view.last();
	const auto n = t.rows.size();
	ASSERT_GE(n, 3u);
	EXPECT_EQ(t.bodies[n - 3], long_text) << "whole, not cut at 2,048 bytes or the field";
	EXPECT_EQ(t.authors[n - 2], "Nightly Backup");
	EXPECT_EQ(t.authors[n - 1], "bot");

	/* A hit in a DM is named by its person, with a users.info call. */
	fake.post({{"channel", "D07DEPLOY01"},
	           {"user", "U07DEPLOY10"},
	           {"text", "zebra-crossing 4.3.0 deployed"}});
	ASSERT_EQ(search_view_open(m.get(), cfg.get(), &transport, "zebra-crossing"), 0);
	ASSERT_EQ(view.last().rows.size(), 1u);
	EXPECT_EQ(view.last().titles[0], "Deploy Bot");
	EXPECT_EQ(view.last().authors[0], "Deploy Bot");
	ASSERT_EQ(search_view_open(m.get(), cfg.get(), &transport, "THE-END"), 0);
	ASSERT_EQ(view.last().rows.size(), 1u);
	EXPECT_EQ(view.last().bodies[0], long_text);
	ASSERT_EQ(search_view_open(m.get(), cfg.get(), &transport, "party photos"), 0);
	ASSERT_EQ(view.last().rows.size(), 1u);
	EXPECT_EQ(view.last().authors[0], "Nightly Backup");
}

} // namespace
