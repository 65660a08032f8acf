/* The real tidewick executable in a mid-size workspace (the loopback
 * fake's big workspace) on a private Xvfb display: the first start fills
 * the home list with the user's newest conversations, the picker changes
 * it by taps, a restart and a refresh keep the choice, a message from
 * another person makes its row unread and "mark read" clears it. */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

#include "app.h"
#include "screens/sizes.h"
#include "support/fake_slack.h"
#include "support/xvfb.h"

using nlohmann::json;

namespace
{

const char *const USER_TOKEN = "xoxp-1111-2222-sample";

/* The user's conversations by newest activity: the first start's eight. */
const std::vector<std::string> NEWEST = {"D08P000002",  "C08PLATFRM1", "D08P000037",  "G08MPIM0003",
                                         "C08LEADS001", "D08P000053",  "C08KESTREL1", "D08P000045"};

/* The separator under a row: thinner than any row. */
const int SEPARATOR_H = ui_size_geometry(UI_SIZE_DEFAULT_PX)->separator_height;

std::string form(const json &request, const std::string &key)
{
	for (auto &kv : request["form"])
		if (kv[0] == key)
			return kv[1];
	return "";
}

/* The conversations asked for their newest fifty (a refresh, not a probe
 * of the first start's fill nor a quote). */
std::set<std::string> refreshed(FakeSlack &fake)
{
	std::set<std::string> out;
	for (auto &r : fake.requests())
		if (r["method"] == "conversations.history" && form(r, "limit") == "50")
			out.insert(form(r, "channel"));
	return out;
}

/* The watch file: who chose, then the ids. */
std::vector<std::string> watch_lines(const std::string &path)
{
	std::istringstream in(e2e_read(path));
	std::vector<std::string> out;
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("by=", 0) == 0 || line.rfind("watch=", 0) == 0)
			out.push_back(line);
	return out;
}

/* key=value of the cache file's entry for a conversation ("" when absent). */
std::string cache_value(const std::string &cache, const std::string &id, const std::string &key)
{
	size_t at = cache.find(".id=" + id + "\n");
	if (at == std::string::npos)
		return "";
	size_t start = cache.rfind('\n', at);
	std::string prefix = cache.substr(start + 1, at - start - 1);
	std::string needle = "\n" + prefix + "." + key + "=";
	size_t v = cache.find(needle);
	if (v == std::string::npos)
		return "";
	v += needle.size();
	return cache.substr(v, cache.find('\n', v) - v);
}

class Workspace : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(0, xvfb_start(1236, 1648));
	}

	void SetUp() override
	{
		fake_ = std::make_unique<FakeSlack>(FakeSlack::big_workspace(), 47811);
		app_.write_config(std::string("# tidewick config v1\ntoken=") + USER_TOKEN +
		                  "\ndata_dir=" + app_.data_dir() +
		                  "\nwatch_limit=8\nrefresh_every=0\n");
	}

	void TearDown() override
	{
		app_.kill_now();
	}

	/* No request for a moment: the program has handled what it was given. */
	void settle(int quiet_ms = 700)
	{
		size_t n = fake_->requests().size();
		long long still = e2e_now_ms();
		e2e_wait(
		    [&] {
			    size_t now = fake_->requests().size();
			    if (now != n) {
				    n = now;
				    still = e2e_now_ms();
			    }
			    return e2e_now_ms() - still >= quiet_ms;
		    },
		    60000, 100);
	}

	bool refreshed_all(const std::vector<std::string> &ids)
	{
		std::set<std::string> got = refreshed(*fake_);
		for (auto &id : ids)
			if (!got.count(id))
				return false;
		return true;
	}

	/* The search and new-DM entry bars at the foot of home. */
	bool on_home()
	{
		const std::vector<EntryBar> bars = app_.entry_bars();
		return bars.size() == 2 && bars[1].bar.y + bars[1].bar.h == app_.canvas().h;
	}

	/* "previous" and "next" at the footer's ends, the position between
	 * (no "write"). */
	bool on_picker()
	{
		return app_.footer_buttons().size() == 2 && app_.entry_bars().empty();
	}

	/* The rows of the list shown, top to bottom (home: conversations with
	 * their newest message; the picker: one line each, under its note,
	 * which takes no tap). */
	std::vector<XRect> rows()
	{
		return app_.rows(SEPARATOR_H);
	}
	/* Taps the n-th row (0-based) of the list shown. */
	void tap_row(size_t n)
	{
		std::vector<XRect> r = rows();
		ASSERT_LT(n, r.size()) << app_.parts();
		app_.tap(r[n]);
	}
	/* Home's header buttons, left to right: "quit", "refresh", "edit
	 * list", "A−", "A+"; a channel's: "mark read". */
	void tap_header_button(size_t n, size_t of)
	{
		std::vector<XRect> b = app_.header_buttons();
		ASSERT_EQ(of, b.size()) << app_.parts();
		app_.tap(b[n]);
	}

	std::string watch_path() const
	{
		return app_.data_dir() + "/watch";
	}
	std::string cache() const
	{
		return e2e_read(app_.data_dir() + "/cache");
	}

	App app_;
	std::unique_ptr<FakeSlack> fake_;
};

TEST_F(Workspace, TheHomeListIsTheUsersChoiceKeptAcrossRestartsWithUnreadMarks)
{
	/* First start: the newest eight of the user's conversations. */
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	ASSERT_TRUE(e2e_wait([&] { return refreshed_all(NEWEST); }, 120000));
	settle();
	ASSERT_TRUE(on_home());
	std::vector<std::string> want = {"by=default"};
	for (auto &id : NEWEST)
		want.push_back("watch=" + id);
	EXPECT_EQ(want, watch_lines(watch_path()));
	/* Bruno's two unread messages, from the service's read position. */
	EXPECT_EQ("2", cache_value(cache(), "D08P000002", "unread"));
	app_.screenshot("workspace-home-unread");

	/* The picker: eng-platform off (its second row), general on (the third). */
	ASSERT_NO_FATAL_FAILURE(tap_header_button(2, 5)); /* "edit list" */
	ASSERT_TRUE(e2e_wait([&] { return on_picker(); }, 30000));
	settle();
	app_.screenshot("workspace-picker");
	ASSERT_NO_FATAL_FAILURE(tap_row(1));
	ASSERT_TRUE(e2e_wait(
	    [&] {
		    auto lines = watch_lines(watch_path());
		    return !lines.empty() && lines[0] == "by=user";
	    },
	    10000));
	settle(300);
	ASSERT_NO_FATAL_FAILURE(tap_row(2));
	std::vector<std::string> chosen = {"by=user"};
	for (auto &id : NEWEST)
		if (id != "C08PLATFRM1")
			chosen.push_back("watch=" + id);
	chosen.push_back("watch=C08GENERAL1");
	ASSERT_TRUE(e2e_wait([&] { return watch_lines(watch_path()) == chosen; }, 10000));
	settle(300);
	/* Full again: a tap on the next page changes nothing. */
	app_.tap(app_.footer_buttons().back()); /* "next" */
	settle(300);
	ASSERT_NO_FATAL_FAILURE(tap_row(0));
	settle(300);
	app_.screenshot("workspace-picker-full");
	EXPECT_EQ(chosen, watch_lines(watch_path()));

	/* The header leads home; the newcomer is asked for its messages. */
	fake_->reset();
	app_.tap(app_.header());
	ASSERT_TRUE(e2e_wait([&] { return on_home(); }, 10000));
	ASSERT_TRUE(e2e_wait([&] { return refreshed(*fake_).count("C08GENERAL1") == 1; }, 10000));
	settle();
	EXPECT_EQ(std::set<std::string>{"C08GENERAL1"}, refreshed(*fake_));
	EXPECT_EQ("", cache_value(cache(), "C08PLATFRM1", "kind")) << "no longer held";
	EXPECT_NE("", cache_value(cache(), "C08GENERAL1", "m0.ts"));
	ASSERT_EQ(0, app_.close());

	/* A restart keeps the choice and asks no probe. */
	fake_->reset();
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	std::vector<std::string> ids;
	for (size_t i = 1; i < chosen.size(); i++)
		ids.push_back(chosen[i].substr(6));
	ASSERT_TRUE(e2e_wait([&] { return refreshed_all(ids); }, 60000));
	settle();
	EXPECT_EQ(chosen, watch_lines(watch_path()));
	for (auto &r : fake_->requests())
		EXPECT_NE("1", form(r, "limit")) << "no probe after the first start";

	/* Another person writes in #general (read to its newest): unread
	 * after a refresh ("refresh" in the header), read again after "mark
	 * read". */
	EXPECT_EQ("0", cache_value(cache(), "C08GENERAL1", "unread"));
	fake_->post("C08GENERAL1", "U08P000002", "standup moved to 10:30");
	size_t before = fake_->requests().size();
	ASSERT_NO_FATAL_FAILURE(tap_header_button(1, 5)); /* "refresh" */
	ASSERT_TRUE(e2e_wait([&] { return fake_->requests().size() >= before + 16; }, 30000));
	settle();
	EXPECT_EQ(chosen, watch_lines(watch_path())) << "a refresh keeps the choice";
	EXPECT_EQ("1", cache_value(cache(), "C08GENERAL1", "unread"));
	app_.screenshot("workspace-home-general-unread");
	ASSERT_NO_FATAL_FAILURE(tap_row(7)); /* #general, the eighth row */
	settle(300);
	ASSERT_NO_FATAL_FAILURE(tap_header_button(0, 1)); /* "mark read" */
	ASSERT_TRUE(e2e_wait([&] { return fake_->marks().count("C08GENERAL1") == 1; }, 10000));
	settle(300);
	EXPECT_EQ("0", cache_value(cache(), "C08GENERAL1", "unread"));
	app_.tap(app_.header());
	settle(300);
	app_.screenshot("workspace-home-read");
	EXPECT_EQ(0, app_.close());
}

} // namespace
