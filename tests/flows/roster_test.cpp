/* The user's conversations as a user of a mid-size workspace meets them,
 * without a display: the first start's home list (every list page, the
 * default fill), the picker and the kept choice, restarts and refresh
 * passes that keep it, unread marks moved by other clients, a conversation
 * opened without being watched, a new DM by any of a person's names, and
 * a start that fails part-way keeping every cached message. The real
 * transport against the loopback fake's big workspace, a recording view. */
#include "support/models.h"
#include "flows/flow.h"

#include "flows/flows_fixture.h"
#include "flows/paint.h"
#include "flows/pass.h"
#include "flows/pick.h"
#include "flows/pick_hooks.h"
#include "flows/roster.h"
#include "model/cache.h"

#include <string.h>

#include <algorithm>
#include <set>

using namespace flowtest;

namespace
{

/* The user's live conversations by newest activity (the fixture's
 * README): what a first start with room for eight watches, in this order. */
const std::vector<std::string> newest_eight = {
    "D08P000002",  "C08PLATFRM1", "D08P000037",  "G08MPIM0003",
    "C08LEADS001", "D08P000053",  "C08KESTREL1", "D08P000045",
};

/* The channels the user is in and that are not archived. */
const std::set<std::string> member_channels = {
    "C08GENERAL1", "C08PLATFRM1", "C08LEADS001", "C08KESTREL1", "C08HIRING01", "C08ONCALL01",
    "C08MOBILE01", "C08DESCRIT1", "C08DEVTOOL1", "C08RUNNING1", "C08NOOR1ON1",
};

/* Conversations that are never the user's. */
const char *const never_mine[] = {
    "C08FALCON24", /* archived */
    "C08OFFSITE1", /* archived */
    "C08HARBOR01", /* archived */
    "C08INC11031", /* private, archived */
    "C08EXECST01", /* private, the user is not in it */
    "D08GONE0003", /* a deactivated person's DM without a message */
};

class Big : public Flows
{
      protected:
	Big() : Flows(FakeSlack::big_workspace())
	{
	}

	int home()
	{
		return flow_home(m.get(), cfg.get(), &transport);
	}
	int pass()
	{
		return pass_run(cfg.get(), &transport, m.get());
	}
	struct channel_entry *entry(const char *id)
	{
		return model_find(m.get(), id);
	}
	/* As after a restart: nothing in memory, the data directory loaded. */
	void restart()
	{
		roster_reset();
		users_cache_reset();
		quote_cache_reset();
		pass_reset();
		m = new_model();
		model_init(m.get(), 8);
		ASSERT_EQ(flow_load(m.get(), dir.c_str()), 0);
	}
	/* The watch file's ids and who chose them. */
	std::pair<std::string, std::vector<std::string>> watch_file()
	{
		std::istringstream in(file("watch"));
		std::string line, by;
		std::vector<std::string> ids;
		while (std::getline(in, line)) {
			if (line.rfind("by=", 0) == 0)
				by = line.substr(3);
			else if (line.rfind("watch=", 0) == 0)
				ids.push_back(line.substr(6));
		}
		return {by, ids};
	}
	/* Every message ts the model holds, per conversation. */
	std::map<std::string, std::set<std::string>> held() const
	{
		std::map<std::string, std::set<std::string>> out;
		for (int i = 0; i < m->count; i++) {
			const struct channel_entry *e = &m->channels[i];
			for (int k = 0; k < e->count; k++)
				out[e->id].insert(e->messages[k].ts);
		}
		return out;
	}
	/* Every row of the picker, page by page from the first. */
	std::vector<std::pair<std::string, int>> all_picker_rows()
	{
		std::vector<std::pair<std::string, int>> rows;
		for (int guard = 0; guard < 100; guard++) {
			const shown &s = view.last();
			EXPECT_EQ(s.screen, SCREEN_PICKER);
			for (int i = s.first; i < s.end; i++)
				rows.push_back({s.rows[(size_t)i], s.marked[(size_t)i]});
			if (!s.has_newer)
				break;
			EXPECT_EQ(flow_pick_page(m.get(), cfg.get(), &transport, 1), 0);
		}
		return rows;
	}
	int tap(const char *id)
	{
		return flow_pick(m.get(), cfg.get(), &transport, id);
	}
	/* The number of requests of each method for each conversation. */
	std::map<std::string, int> per_conversation(const char *method)
	{
		std::map<std::string, int> out;
		for (auto &r : asked(method))
			out[r["channel"]]++;
		return out;
	}
};

/* ---- the first start ---- */

TEST_F(Big, AFirstStartReadsEveryListPageAndWatchesTheNewestOfTheUsersConversations)
{
	ASSERT_EQ(home(), 0);
	EXPECT_EQ(model_ids(), newest_eight);
	ASSERT_EQ(view.current(), SCREEN_HOME);
	EXPECT_EQ(view.last().rows, newest_eight);

	/* Every page of the list, with the cursor of the one before. */
	auto lists = asked("conversations.list");
	ASSERT_EQ(lists.size(), 2u) << "370 conversations, 200 a page";
	for (auto &l : lists) {
		EXPECT_EQ(l["types"], "public_channel,private_channel,mpim,im");
		EXPECT_EQ(l["exclude_archived"], "true");
		EXPECT_EQ(l["limit"], "200");
	}
	EXPECT_EQ(lists[0].count("cursor"), 0u);
	EXPECT_FALSE(lists[1]["cursor"].empty());
	EXPECT_NE(std::find(view.banners.begin(), view.banners.end(), "loading conversations… 357"),
	          view.banners.end())
	    << "the count read so far in the banner";

	/* The fill asked only about the user's own conversations, each once:
	 * channels with a one-message history, DMs and group DMs with
	 * conversations.info. */
	std::set<std::string> asked_about;
	for (auto &r : asked("conversations.history")) {
		EXPECT_EQ(r["limit"], "1");
		EXPECT_EQ(member_channels.count(r["channel"]), 1u) << r["channel"];
		EXPECT_TRUE(asked_about.insert(r["channel"]).second);
	}
	for (auto &r : asked("conversations.info")) {
		EXPECT_NE(r["channel"][0], 'C') << r["channel"];
		EXPECT_TRUE(asked_about.insert(r["channel"]).second);
	}
	EXPECT_EQ(asked_about.size(), 11u + 4u + 61u);
	EXPECT_EQ(fake.connections(), 1) << "every request on the one connection";

	/* DMs are named after their person, a group DM after the others. */
	EXPECT_STREQ(entry("D08P000002")->name, "Bruno");
	EXPECT_EQ(entry("D08P000002")->kind, CONV_IM);
	EXPECT_EQ(entry("G08MPIM0003")->kind, CONV_MPIM);
	EXPECT_EQ(entry("C08LEADS001")->kind, CONV_PRIVATE);
	EXPECT_STREQ(entry("C08PLATFRM1")->name, "eng-platform");
	EXPECT_EQ(view.last().titles[0], "Bruno@");
	EXPECT_EQ(view.last().titles[1], "eng-platform#");

	auto [by, ids] = watch_file();
	EXPECT_EQ(by, "default");
	EXPECT_EQ(ids, newest_eight);

	/* The next start asks no more than the sign-in and the list, and
	 * names its DMs from the users file. */
	restart();
	EXPECT_EQ(model_ids(), newest_eight) << "painted from the cache before any request";
	fake.reset();
	ASSERT_EQ(home(), 0);
	EXPECT_EQ(methods(), (std::vector<std::string>{"auth.test", "conversations.list",
	                                               "conversations.list", "users.info"}))
	    << "the sign-in, the list, the user's own zone";
	EXPECT_EQ(asked("users.info")[0]["user"], "U08NOOR0001");
	EXPECT_EQ(model_ids(), newest_eight);
	EXPECT_STREQ(entry("D08P000002")->name, "Bruno");
}

/* ---- the picker ---- */

TEST_F(Big, ThePickerListsTheUsersConversationsAndATapChangesTheKeptChoice)
{
	ASSERT_EQ(home(), 0);
	ASSERT_EQ(pass(), 0);
	const auto before = held();
	fake.reset();
	view.clear();

	ASSERT_EQ(flow_pick_open(m.get(), cfg.get(), &transport), 0);
	ASSERT_EQ(view.current(), SCREEN_PICKER);
	EXPECT_EQ(view.last().title, "Watch list");
	EXPECT_EQ(view.last().note,
	          "8 of 8 watched: the list is full — tap a watched one to remove it");
	EXPECT_EQ(view.last().page, 0);
	EXPECT_EQ(view.last().page_rows().size(), (size_t)page_size);
	EXPECT_EQ(view.last().has_older, 0);
	EXPECT_EQ(view.last().has_newer, 1);
	const std::vector<std::string> titles = view.last().titles;
	const std::vector<int> unread = view.last().unread;

	/* Channels by name, then people (group DMs and DMs) by name; the
	 * watched marked. */
	auto rows = all_picker_rows();
	std::vector<std::string> ids;
	std::set<std::string> marked;
	for (auto &[id, mark] : rows) {
		ids.push_back(id);
		if (mark)
			marked.insert(id);
	}
	EXPECT_EQ(marked, std::set<std::string>(newest_eight.begin(), newest_eight.end()));
	EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "once each";
	EXPECT_EQ(ids.front(), "C08DESCRIT1") << "design-crit, first by name";
	ASSERT_EQ(titles.size(), ids.size());
	auto folded = [](std::string t) {
		t.pop_back(); /* the sigil */
		for (char &ch : t)
			ch = (char)tolower((unsigned char)ch);
		return t;
	};
	for (size_t i = 0; i < ids.size(); i++) {
		SCOPED_TRACE(titles[i]);
		EXPECT_EQ(ids[i][0] == 'C', i < 11) << "channels first";
		EXPECT_EQ(titles[i].back(), i < 11 ? '#' : '@');
		EXPECT_EQ(titles[i].find("U08"), std::string::npos) << "named after the person";
		if (i > 0 && i != 11) {
			EXPECT_LE(folded(titles[i - 1]), folded(titles[i])) << "by name";
		}
	}
	/* The unread ones carry their count, as the model knows it. */
	for (size_t i = 0; i < ids.size(); i++) {
		const struct channel_entry *e = entry(ids[i].c_str());
		EXPECT_EQ(unread[i], e && e->unread > 0 ? e->unread : 0) << ids[i];
	}
	EXPECT_GT(std::count_if(unread.begin(), unread.end(), [](int u) { return u > 0; }), 0);
	for (const char *id : never_mine)
		EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << id;
	for (auto &id : ids)
		EXPECT_NE(id.rfind("C08X", 0), 0u) << "a channel the user has not joined: " << id;
	EXPECT_EQ(std::count(ids.begin(), ids.end(), "D08GONE0001"), 1)
	    << "a deactivated person's DM with messages is the user's";
	EXPECT_EQ(ids.size(), 11u + 4u + 60u);
	ASSERT_EQ(flow_pick_page(m.get(), cfg.get(), &transport, 0), 0);
	EXPECT_EQ(view.last().has_older, 1);

	/* Full: a ninth is refused and nothing changes. */
	fake.reset();
	EXPECT_EQ(tap("C08GENERAL1"), 1);
	EXPECT_EQ(view.banner(), "the watch list is full — remove one first");
	EXPECT_EQ(watch_file().first, "default");
	EXPECT_EQ(model_ids(), newest_eight);

	/* Off, then another on: kept at once, the user's choice from now. */
	EXPECT_EQ(tap("D08P000045"), 0);
	EXPECT_EQ(view.last().note, "7 of 8 watched — tap to add or remove");
	EXPECT_EQ(tap("C08GENERAL1"), 0);
	std::vector<std::string> chosen(newest_eight.begin(), newest_eight.end() - 1);
	chosen.push_back("C08GENERAL1");
	EXPECT_EQ(watch_file(), std::make_pair(std::string("user"), chosen));
	EXPECT_EQ(model_ids(), chosen);
	EXPECT_EQ(entry("C08GENERAL1")->count, 0);
	EXPECT_TRUE(asked("conversations.history").empty()) << "taps only change the list";

	/* Leaving asks the newcomer alone for its messages; the others keep
	 * theirs. */
	ASSERT_EQ(flow_pick_leave(m.get(), cfg.get(), &transport), 0);
	EXPECT_EQ(view.current(), SCREEN_HOME);
	EXPECT_EQ(view.last().rows, chosen);
	EXPECT_EQ(per_conversation("conversations.history"),
	          (std::map<std::string, int>{{"C08GENERAL1", 1}}));
	EXPECT_GT(entry("C08GENERAL1")->count, 0);
	for (size_t i = 0; i + 1 < chosen.size(); i++)
		EXPECT_EQ(held()[chosen[i]], before.at(chosen[i])) << chosen[i];

	/* A restart and refresh passes keep the choice and its messages. */
	const auto kept = held();
	restart();
	EXPECT_EQ(model_ids(), chosen);
	EXPECT_EQ(held(), kept);
	fake.reset();
	ASSERT_EQ(home(), 0);
	ASSERT_EQ(pass(), 0);
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(model_ids(), chosen);
	EXPECT_EQ(watch_file(), std::make_pair(std::string("user"), chosen));
	for (auto &[id, ts] : kept)
		EXPECT_TRUE(
		    std::includes(held()[id].begin(), held()[id].end(), ts.begin(), ts.end()))
		    << id;
	for (auto &r : asked("users.info"))
		EXPECT_EQ(r["user"], "U08NOOR0001")
		    << "only the user's own zone: the people are known from the users file";
}

/* ---- unread ---- */

TEST_F(Big, UnreadFollowsTheServicesReadPositionAndAMarkMadeHere)
{
	ASSERT_EQ(home(), 0);
	ASSERT_EQ(pass(), 0);
	/* As the fixture's read positions say. */
	EXPECT_EQ(entry("D08P000002")->unread, 2) << "Bruno's two unread messages";
	EXPECT_EQ(entry("C08PLATFRM1")->unread, 0);
	EXPECT_EQ(entry("C08KESTREL1")->unread, 2);
	EXPECT_EQ(entry("D08P000045")->unread, 0);

	/* Another person writes; another client of the user's reads. */
	fake.post("C08PLATFRM1", "U08P000002", "the build is green again");
	fake.mark("C08KESTREL1");
	fake.mark("D08P000002");
	fake.post("D08P000002", "U08P000002", "one more thing");
	fake.post("D08P000045", "U08P000045", "are you around?");
	fake.post("D08P000045", "U08P000045", "never mind");
	const size_t before = fake.requests().size();
	const int connections = fake.connections();
	view.clear();
	ASSERT_EQ(pass(), 0);

	struct row {
		const char *id;
		int unread;
		const char *why;
	} rows[] = {
	    {"C08PLATFRM1", 1, "a message after the position: a channel is unread, no count"},
	    {"C08KESTREL1", 0, "read on another client"},
	    {"D08P000002", 1, "read on another client, then one more"},
	    {"D08P000045", 2, "a DM counts its unread messages"},
	};
	ASSERT_EQ(view.current(), SCREEN_HOME);
	const shown &home_rows = view.last();
	for (const row &r : rows) {
		SCOPED_TRACE(r.why);
		EXPECT_EQ(entry(r.id)->unread, r.unread) << r.id;
		auto at = std::find(home_rows.rows.begin(), home_rows.rows.end(), r.id);
		ASSERT_NE(at, home_rows.rows.end());
		EXPECT_EQ(home_rows.unread[at - home_rows.rows.begin()], r.unread);
	}

	/* The pass cost at most two requests a conversation, on the same
	 * connection. */
	auto log = fake.requests();
	std::map<std::string, int> per;
	for (size_t i = before; i < log.size(); i++) {
		std::string method = log[i]["method"];
		if (method == "users.info")
			continue;
		EXPECT_TRUE(method == "conversations.history" || method == "conversations.info")
		    << method;
		for (auto &kv : log[i]["form"])
			if (kv[0] == "channel")
				per[kv[1]]++;
	}
	EXPECT_EQ(per.size(), newest_eight.size());
	for (auto &[id, n] : per)
		EXPECT_EQ(n, 2) << id;
	EXPECT_EQ(fake.connections(), connections) << "no new connection";

	/* A mark made here clears the row at once, without waiting for a pass. */
	const struct channel_entry *dm = entry("D08P000045");
	const std::string newest = dm->messages[0].ts;
	ASSERT_EQ(flow_mark_read(m.get(), cfg.get(), &transport, "D08P000045", newest.c_str()), 0);
	EXPECT_EQ(entry("D08P000045")->unread, 0);
	EXPECT_EQ(fake.marks()["D08P000045"], newest);
	model_paint(m.get(), cfg.get());
	auto at = std::find(view.last().rows.begin(), view.last().rows.end(), "D08P000045");
	ASSERT_NE(at, view.last().rows.end());
	EXPECT_EQ(view.last().unread[at - view.last().rows.begin()], 0);
	/* And it is kept: a restart paints it read. */
	restart();
	EXPECT_EQ(entry("D08P000045")->unread, 0);
	EXPECT_EQ(entry("C08PLATFRM1")->unread, 1);
}

/* ---- a conversation that is not watched ---- */

TEST_F(Big, AConversationOpenedWithoutBeingWatchedShowsItsHistoryAndPushesNoneOff)
{
	ASSERT_EQ(home(), 0);
	ASSERT_EQ(pass(), 0);
	const auto kept = held();
	view.clear();

	/* A search hit in a channel the user is in but does not watch. */
	ASSERT_EQ(flow_open(m.get(), cfg.get(), &transport, "C08GENERAL1"), 0);
	ASSERT_EQ(view.current(), SCREEN_CHANNEL);
	EXPECT_EQ(view.last().channel, "C08GENERAL1");
	EXPECT_EQ(view.last().title, "#general");
	EXPECT_FALSE(view.last().rows.empty()) << "its history, not \"No messages cached yet\"";
	EXPECT_EQ(model_ids(), newest_eight);
	EXPECT_EQ(held(), kept);

	/* A pass while it is open refreshes it and keeps every watched one. */
	fake.post("C08GENERAL1", "U08P000002", "lunch at noon");
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(view.last().screen, SCREEN_CHANNEL);
	EXPECT_EQ(view.last().bodies.back(), "lunch at noon") << "the newest at the bottom";
	EXPECT_EQ(model_ids(), newest_eight);

	/* A channel the fill never asked about, named by conversations.info;
	 * it takes the visitor's place, not a watched one's. */
	ASSERT_EQ(flow_open(m.get(), cfg.get(), &transport, "C08X000005"), 0);
	EXPECT_STREQ(m->visit.id, "C08X000005");
	EXPECT_NE(view.last().title, "C08X000005");
	EXPECT_EQ(model_ids(), newest_eight);
	EXPECT_EQ(model_find(m.get(), "C08GENERAL1"), nullptr);

	/* Opening a watched one asks nothing. */
	const size_t before = fake.requests().size();
	ASSERT_EQ(flow_open(m.get(), cfg.get(), &transport, "C08PLATFRM1"), 0);
	EXPECT_EQ(view.last().channel, "C08PLATFRM1");
	EXPECT_EQ(fake.requests().size(), before);
}

/* ---- a new DM ---- */

TEST_F(Big, ANewDmFindsAPersonByAnyNameAfterARestartOrListsThePeopleKnown)
{
	ASSERT_EQ(home(), 0);
	restart();
	ASSERT_EQ(home(), 0);
	fake.reset();
	struct row {
		const char *typed;
		const char *dm;
	} rows[] = {
	    {"BRUNO", "D08P000002"},        /* display name, any case */
	    {"bruno becker", "D08P000002"}, /* real name */
	    {"@bruno", "D08P000002"},       /* user name */
	    {"Thiago", "D08P000045"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.typed);
		char id[MODEL_ID_CAP] = "";
		ASSERT_EQ(flow_new_dm(m.get(), cfg.get(), &transport, r.typed, id, sizeof id), 0);
		EXPECT_STREQ(id, r.dm);
		ASSERT_EQ(view.current(), SCREEN_COMPOSE);
		EXPECT_EQ(view.last().channel, r.dm);
		EXPECT_NE(view.last().title, r.dm) << "named after the person";
	}
	EXPECT_EQ(view.last().title, "Thiago");

	/* Part of someone's name: no "unknown user", the people whose names
	 * hold it to pick from. */
	for (const char *part : {"brun", "BECK", "thia"}) {
		SCOPED_TRACE(part);
		view.clear();
		char none[MODEL_ID_CAP] = "";
		EXPECT_EQ(flow_new_dm(m.get(), cfg.get(), &transport, part, none, sizeof none), -1);
		EXPECT_EQ(view.banner(), "");
		ASSERT_EQ(view.current(), SCREEN_PICKER);
		ASSERT_FALSE(view.last().rows.empty());
		for (const std::string &row : view.last().rows)
			EXPECT_TRUE(row == "U08P000002" || row == "U08P000045") << row;
	}

	/* Unknown: the people known, to pick by tap. */
	view.clear();
	char id[MODEL_ID_CAP] = "";
	EXPECT_EQ(flow_new_dm(m.get(), cfg.get(), &transport, "nobody-here", id, sizeof id), -1);
	EXPECT_EQ(view.banner(), "unknown user — not in the cached users");
	ASSERT_EQ(view.current(), SCREEN_PICKER);
	EXPECT_EQ(view.last().title, "New DM");
	ASSERT_FALSE(view.last().rows.empty());
	EXPECT_EQ(std::count(view.last().rows.begin(), view.last().rows.end(), "U08NOOR0001"), 0)
	    << "not the user themselves";
	auto bruno = std::find(view.last().titles.begin(), view.last().titles.end(), "Bruno@");
	ASSERT_NE(bruno, view.last().titles.end());
	const std::string user = view.last().rows[bruno - view.last().titles.begin()];
	EXPECT_EQ(user, "U08P000002");
	ASSERT_EQ(tap(user.c_str()), 0);
	ASSERT_EQ(view.current(), SCREEN_COMPOSE);
	EXPECT_EQ(view.last().channel, "D08P000002");
	EXPECT_EQ(view.last().title, "Bruno");
	EXPECT_EQ(pick_mode(), PICK_NONE);
}

/* ---- a start that fails part-way ---- */

TEST_F(Big, AStartThatFailsPartWayKeepsEveryCachedMessageOfTheWatched)
{
	ASSERT_EQ(home(), 0);
	ASSERT_EQ(pass(), 0);
	const auto cached = held();
	const std::vector<std::string> watched = model_ids();
	ASSERT_EQ(cached.size(), 8u);

	/* After a few calls every call fails: in the sign-in, the list, the
	 * fill (a cache without a watch file, as an older version left it),
	 * and the pass after a start. */
	struct row {
		int skip;
		const char *action;
		bool forget_choice;
	} rows[] = {
	    {0, "invalid_auth", false}, {1, "invalid_auth", false}, {2, "server_error", false},
	    {1, "invalid_auth", true},  {5, "invalid_auth", true},  {40, "server_error", true},
	    {3, "invalid_auth", false}, {9, "server_error", false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.action << " after " << r.skip
		                                << (r.forget_choice ? ", no watch file" : ""));
		if (r.forget_choice)
			std::filesystem::remove(dir + "/watch");
		restart();
		fake.clear_faults();
		fake.add_faults(
		    json{{"method", "*"}, {"skip", r.skip}, {"count", -1}, {"action", r.action}});
		if (home() == 0)
			pass();
		/* What the shutdown saves. */
		ASSERT_EQ(pass_release(cfg.get(), m.get()), 0);
		restart();
		EXPECT_EQ(model_ids(), watched);
		for (auto &[id, ts] : cached) {
			auto now_held = held()[id];
			EXPECT_TRUE(
			    std::includes(now_held.begin(), now_held.end(), ts.begin(), ts.end()))
			    << id << ": " << now_held.size() << " of " << ts.size();
		}
		/* Put the choice back for the next row. */
		fake.clear_faults();
		if (r.forget_choice) {
			ASSERT_EQ(home(), 0);
			ASSERT_EQ(watch_file().second, watched);
		}
	}
}

/* ---- what kind a conversation is ---- */

/* The one reading of a conversation object's kind, as conversations.list,
 * conversations.info and a search match's channel give it. */
TEST(RosterKind, TheFlagsSayWhatKindAConversationIs)
{
	struct row {
		const char *obj;
		int32_t kind;
	} rows[] = {
	    {"{\"id\":\"C1\",\"is_channel\":true,\"is_private\":false}", CONV_CHANNEL},
	    {"{\"id\":\"C2\",\"is_channel\":true,\"is_private\":true}", CONV_PRIVATE},
	    {"{\"id\":\"G1\",\"is_group\":true}", CONV_PRIVATE},
	    /* The service marks a group DM as a private group too. */
	    {"{\"id\":\"G2\",\"is_group\":true,\"is_private\":true,\"is_mpim\":true}", CONV_MPIM},
	    {"{\"id\":\"D1\",\"is_im\":true,\"is_private\":true,\"user\":\"U1\"}", CONV_IM},
	    /* Only the literal true counts. */
	    {"{\"id\":\"D2\",\"is_im\":\"true\"}", CONV_CHANNEL},
	    {"{\"id\":\"D3\",\"is_im\":tru", CONV_CHANNEL},
	    /* A flag of a nested object is not the conversation's. */
	    {"{\"id\":\"C3\",\"topic\":{\"is_im\":true}}", CONV_CHANNEL},
	    {"{}", CONV_CHANNEL},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.obj);
		EXPECT_EQ(roster_kind(r.obj, r.obj + strlen(r.obj)), r.kind);
	}
	EXPECT_EQ(roster_kind(nullptr, nullptr), CONV_CHANNEL);
}

/* ---- the picker's note ---- */

TEST(PickPages, TheNoteSaysHowManyAreWatchedAndWhenTheListIsFull)
{
	struct row {
		int watched, limit;
		const char *note;
	} rows[] = {
	    {0, 8, "0 of 8 watched — tap to add or remove"},
	    {7, 8, "7 of 8 watched — tap to add or remove"},
	    {8, 8, "8 of 8 watched: the list is full — tap a watched one to remove it"},
	    {6, 6, "6 of 6 watched: the list is full — tap a watched one to remove it"},
	};
	for (const row &r : rows) {
		char out[PICK_NOTE_CAP];
		pick_watch_note(r.watched, r.limit, out, sizeof out);
		EXPECT_STREQ(out, r.note);
	}
	char tiny[8];
	pick_watch_note(8, 8, tiny, sizeof tiny);
	EXPECT_EQ(strlen(tiny), 7u) << "cut to the room given";
}

} // namespace
