/* The real tidewick executable driven by taps alone, as on the device,
 * against the loopback fake workspace on a private Xvfb: every text entry
 * opens the on-screen keyboard aimed at it, "hide" and a tap bring it and
 * take it away, the buttons beside the entries submit what the keys typed,
 * and "write" / "reply" lead to compose for a channel and for a thread
 * whose messages reach the service. Nothing is typed on a hardware
 * keyboard. */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string.h>

#include <algorithm>

#include "app.h"
#include "screens/sizes.h"
#include "support/fake_slack.h"
#include "support/xvfb.h"

using nlohmann::json;

namespace
{

std::string form(const json &request, const std::string &key)
{
	for (auto &kv : request["form"])
		if (kv[0] == key)
			return kv[1];
	return "";
}

std::vector<json> calls(FakeSlack &fake, const std::string &method)
{
	std::vector<json> out;
	for (auto &r : fake.requests())
		if (r["method"] == method && form(r, "inclusive") != "true")
			out.push_back(r);
	return out;
}

/* The letter keys of the keyboard's first three rows (shift is the first
 * key of the third row), by their place in the row. */
const char *const key_rows[3] = {"qwertyuiop", "asdfghjkl", "^zxcvbnm"};

/* Sizes of what the default text size draws that no window tells. */
const struct ui_geometry *const geo = ui_size_geometry(UI_SIZE_DEFAULT_PX);

class Touch : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(0, xvfb_start(1236, 1648));
	}

	void SetUp() override
	{
		fake_ = std::make_unique<FakeSlack>("", 47811);
		app_.write_config("# tidewick config v1\ntoken=xoxp-1111-2222-sample\ndata_dir=" +
		                  app_.data_dir() + "\nwatch_limit=8\nrefresh_every=0\n");
		/* No settings file: the default text size. */
		ASSERT_TRUE(app_.start());
		ASSERT_TRUE(app_.wait_window());
		ASSERT_TRUE(e2e_wait([&] { return on_home(); }, E2E_DEADLINE_MS)) << app_.parts();
		settle();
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
		    30000, 100);
	}

	/* The search and new DM bars stacked at the foot of home. */
	bool on_home()
	{
		const std::vector<EntryBar> bars = app_.entry_bars();
		return bars.size() == 2 && bars[1].bar.y + bars[1].bar.h == app_.canvas().h &&
		       bars[0].bar.y + bars[0].bar.h == bars[1].bar.y;
	}
	/* The footer's buttons: "older" and "newer" at its ends, "write" or
	 * "reply" left of "newer" ("newest" left of that when shown). */
	bool pager_shown()
	{
		return app_.footer_buttons().size() >= 3;
	}
	XRect write_button()
	{
		std::vector<XRect> f = app_.footer_buttons();
		return f.size() >= 3 ? f[f.size() - 2] : XRect{0, 0, 0, 0};
	}
	/* The message rows of the page shown, top to bottom: strips between
	 * the banner and the footer, taller than a day strip. */
	std::vector<XRect> message_rows()
	{
		return app_.rows(geo->strip_height);
	}
	/* A channel has "mark read" over its header, a thread has nothing. */
	bool mark_read_shown()
	{
		return app_.header_buttons().size() == 1;
	}
	bool on_channel()
	{
		return pager_shown() && mark_read_shown();
	}
	bool on_thread()
	{
		return pager_shown() && app_.header_buttons().empty();
	}
	bool keyboard_up()
	{
		return !app_.keys().rows.empty();
	}
	/* The entry bar whose entry is at y, or nullptr. */
	const EntryBar *bar_at(const std::vector<EntryBar> &bars, int y)
	{
		for (const EntryBar &b : bars)
			if (b.entry.y == y)
				return &b;
		return nullptr;
	}
	/* The lowest entry bar above the keyboard, or {}: where an entry at
	 * the foot rises to. */
	EntryBar lifted_bar()
	{
		const KeyRows k = app_.keys();
		EntryBar found = {};
		for (const EntryBar &b : app_.entry_bars())
			if (k.panel.h > 0 && b.bar.y + b.bar.h <= k.panel.y && b.bar.y > found.bar.y)
				found = b;
		return found;
	}
	/* The compose field's bar (its lines and "send"): right under the
	 * banner when nothing is answered, lower with the message answered
	 * above it. */
	EntryBar compose_bar()
	{
		std::vector<EntryBar> bars = app_.entry_bars();
		return bars.size() == 1 ? bars[0] : EntryBar{};
	}
	int under_banner()
	{
		return app_.header().h + geo->banner_height;
	}

	/* Taps an entry, then waits for the keyboard. */
	void open_keyboard_on(const XRect &entry)
	{
		app_.tap(entry);
		ASSERT_TRUE(e2e_wait([&] { return keyboard_up(); }, E2E_DEADLINE_MS))
		    << "no keyboard:" << app_.parts();
	}

	/* The key at (row, column) of the keyboard shown. */
	XRect key_at(size_t row, size_t col)
	{
		KeyRows k = app_.keys();
		if (row < k.rows.size() && col < k.rows[row].size())
			return k.rows[row][col];
		ADD_FAILURE() << "no key at " << row << ", " << col << ":" << app_.parts();
		return {0, 0, 0, 0};
	}
	XRect letter_key(char c)
	{
		for (size_t r = 0; r < 3; r++)
			if (const char *at = strchr(key_rows[r], c))
				return key_at(r, (size_t)(at - key_rows[r]));
		ADD_FAILURE() << "no key for " << c;
		return {0, 0, 0, 0};
	}
	/* The bottom row: 123, àé, space (its widest key), ".", ",", then
	 * "new line" on a field of lines, and "hide" last. */
	XRect space_key()
	{
		KeyRows k = app_.keys();
		if (k.rows.size() != 4)
			return {0, 0, 0, 0};
		return *std::max_element(k.rows[3].begin(), k.rows[3].end(),
		                         [](const XRect &a, const XRect &b) { return a.w < b.w; });
	}
	XRect hide_key()
	{
		KeyRows k = app_.keys();
		return k.rows.size() == 4 ? k.rows[3].back() : XRect{0, 0, 0, 0};
	}

	/* Types lower-case letters and spaces with the keys (their places
	 * stay while typing: found once). */
	void type_keys(const std::string &text)
	{
		const XRect space = space_key();
		std::vector<XRect> letters;
		for (char c : text)
			letters.push_back(c == ' ' ? space : letter_key(c));
		for (const XRect &k : letters)
			app_.tap(k);
	}

	void hide_keyboard()
	{
		app_.tap(hide_key());
		ASSERT_TRUE(e2e_wait([&] { return !keyboard_up(); }, E2E_DEADLINE_MS))
		    << "keyboard stays";
	}

	std::string ui_state()
	{
		return e2e_read(app_.data_dir() + "/ui-state");
	}

	App app_;
	std::unique_ptr<FakeSlack> fake_;
};

TEST_F(Touch, EveryEntryOpensTheKeyboardAndItsButtonSubmitsWhatTheKeysTyped)
{
	/* The home search entry rises above the keyboard with its button. */
	const EntryBar search = app_.entry_bars()[0];
	open_keyboard_on(search.entry);
	EntryBar risen = lifted_bar();
	EXPECT_EQ(search.entry.w, risen.entry.w) << app_.parts();
	EXPECT_LT(risen.bar.y, search.bar.y) << "the search bar rose";
	EXPECT_FALSE(on_home());
	type_keys("vegan");
	app_.screenshot("touch-home-search-keyboard");
	/* "hide" puts it back; a tap on it brings the keyboard back. */
	hide_keyboard();
	EXPECT_TRUE(on_home()) << app_.parts();
	open_keyboard_on(app_.entry_bars()[0].entry);
	risen = lifted_bar();
	EXPECT_LT(risen.bar.y, search.bar.y) << app_.parts();
	app_.tap(risen.button); /* "search", risen with the entry */
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "search.messages").size() == 1; },
	                     E2E_DEADLINE_MS));
	EXPECT_EQ("vegan", form(calls(*fake_, "search.messages")[0], "query"));
	settle();
	EXPECT_FALSE(keyboard_up());
	app_.screenshot("touch-search-results");

	/* The search screen's query entry, under the banner: the keyboard
	 * opens below it, the entry stays. */
	std::vector<EntryBar> bars = app_.entry_bars();
	ASSERT_EQ(1u, bars.size()) << app_.parts();
	const EntryBar query = bars[0];
	EXPECT_EQ(under_banner(), query.bar.y);
	open_keyboard_on(query.entry);
	EXPECT_NE(nullptr, bar_at(app_.entry_bars(), query.entry.y)) << app_.parts();
	EXPECT_LE(query.bar.y + query.bar.h, app_.keys().panel.y);
	type_keys(" milk");
	app_.screenshot("touch-search-keyboard");
	app_.tap(query.button); /* "search" */
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "search.messages").size() == 2; },
	                     E2E_DEADLINE_MS));
	EXPECT_EQ("vegan milk", form(calls(*fake_, "search.messages")[1], "query"));
	settle();

	/* Home again: the new DM entry, a name typed on the keys. */
	app_.tap(app_.header());
	ASSERT_TRUE(e2e_wait([&] { return on_home(); }, E2E_DEADLINE_MS));
	settle();
	const EntryBar dm = app_.entry_bars()[1];
	open_keyboard_on(dm.entry);
	risen = lifted_bar();
	EXPECT_LT(risen.bar.y, dm.bar.y) << "the new DM bar rose:" << app_.parts();
	EXPECT_EQ(nullptr, bar_at(app_.entry_bars(), dm.entry.y));
	type_keys("marcus");
	app_.screenshot("touch-new-dm-keyboard");
	app_.tap(risen.button); /* "new DM" */
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "conversations.open").size() == 1; },
	                     E2E_DEADLINE_MS));
	EXPECT_EQ("U07MARCUS06", form(calls(*fake_, "conversations.open")[0], "users"));
	/* Compose for the new conversation (nothing answered yet: its field
	 * right under the banner), keyboard open; hidden and back. */
	ASSERT_TRUE(e2e_wait([&] { return keyboard_up() && compose_bar().bar.y == under_banner(); },
	                     E2E_DEADLINE_MS))
	    << app_.parts();
	hide_keyboard();
	const EntryBar compose = compose_bar();
	open_keyboard_on(compose.entry);
	type_keys("yo");
	app_.tap(compose.button); /* "send" */
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "chat.postMessage").size() == 1; },
	                     E2E_DEADLINE_MS));
	json post = calls(*fake_, "chat.postMessage")[0];
	EXPECT_EQ("yo", form(post, "text"));
	EXPECT_EQ('D', form(post, "channel")[0]);
	EXPECT_EQ(0, app_.close());
}

TEST_F(Touch, WriteInAChannelAndReplyInAThread)
{
	std::vector<XRect> home = app_.rows(geo->separator_height);
	ASSERT_FALSE(home.empty()) << app_.parts();
	app_.tap(home[0]); /* the first conversation of the home list */
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS)) << app_.parts();
	std::string state = ui_state();
	ASSERT_EQ(0u, state.find("screen=channel\nchannel="));
	std::string channel = state.substr(strlen("screen=channel\nchannel="));
	channel.pop_back();
	app_.screenshot("touch-channel");

	/* Compose shows the channel's newest message above the field. */
	app_.tap(write_button()); /* "write" */
	ASSERT_TRUE(e2e_wait([&] { return keyboard_up() && compose_bar().bar.y > under_banner(); },
	                     E2E_DEADLINE_MS))
	    << app_.parts();
	EntryBar compose = compose_bar();
	app_.tap(letter_key('^')); /* shift */
	type_keys("hi there");
	app_.screenshot("touch-compose-channel");
	app_.tap(compose.button); /* "send" */
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "chat.postMessage").size() == 1; },
	                     E2E_DEADLINE_MS));
	json post = calls(*fake_, "chat.postMessage")[0];
	EXPECT_EQ("Hi there", form(post, "text"));
	EXPECT_EQ(channel, form(post, "channel"));
	EXPECT_EQ("", form(post, "thread_ts"));
	bool stored = false;
	for (auto &m : fake_->messages(channel))
		stored = stored || m["text"] == "Hi there";
	EXPECT_TRUE(stored) << "the message is in the workspace";

	/* The echo ends the channel's newest page, at the bottom; the middle
	 * of its row opens its thread. */
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	settle();
	std::vector<XRect> rows = message_rows();
	ASSERT_FALSE(rows.empty()) << app_.parts();
	app_.tap(rows.back());
	ASSERT_TRUE(e2e_wait([&] { return on_thread(); }, E2E_DEADLINE_MS)) << app_.parts();
	auto replies = calls(*fake_, "conversations.replies");
	ASSERT_EQ(1u, replies.size());
	std::string thread = form(replies[0], "ts");
	EXPECT_EQ(form(post, "channel"), form(replies[0], "channel"));
	settle();
	app_.screenshot("touch-thread");

	app_.tap(write_button()); /* "reply" */
	/* The message replied to above the field. */
	ASSERT_TRUE(e2e_wait([&] { return keyboard_up() && compose_bar().bar.y > under_banner(); },
	                     E2E_DEADLINE_MS))
	    << app_.parts();
	compose = compose_bar();
	type_keys("ok");
	app_.screenshot("touch-compose-reply");
	app_.tap(compose.button);
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "chat.postMessage").size() == 2; },
	                     E2E_DEADLINE_MS));
	json reply = calls(*fake_, "chat.postMessage")[1];
	EXPECT_EQ("ok", form(reply, "text"));
	EXPECT_EQ(channel, form(reply, "channel"));
	EXPECT_EQ(thread, form(reply, "thread_ts"));
	/* The thread is shown again with the reply. */
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "conversations.replies").size() == 2; },
	                     E2E_DEADLINE_MS));
	ASSERT_TRUE(e2e_wait([&] { return on_thread(); }, E2E_DEADLINE_MS));
	EXPECT_EQ(0, app_.close());
}

} // namespace
