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

#include "app.h"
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

/* Centres of the keys on the 1236 x 1648 panel: rows of 113-pixel keys
 * 121 apart, the first row from x 17, the next two from 77 (shift is the
 * first key of the third row); the bottom row holds 123, àé, space, ".",
 * ",", "new line" and "hide". */
struct tap_point {
	int x, y;
};

const char *const key_rows[3] = {"qwertyuiop", "asdfghjkl", "^zxcvbnm"};

tap_point letter_key(char c)
{
	for (int r = 0; r < 3; r++)
		if (const char *at = strchr(key_rows[r], c))
			return {(r == 0 ? 17 : 77) + 121 * (int)(at - key_rows[r]) + 56,
			        1256 + 96 * r + 44};
	ADD_FAILURE() << "no key for " << c;
	return {0, 0};
}

const tap_point space_key = {259 + 177, 1588};
const tap_point hide_key = {1106 + 56, 1588};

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
		/* The taps below aim at the smallest text size's geometry. */
		app_.write_settings("text_size=20\n");
		ASSERT_TRUE(app_.start());
		ASSERT_TRUE(app_.wait_window());
		ASSERT_TRUE(e2e_wait([&] { return on_home(); }, 30000));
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

	bool on_home()
	{
		return app_.has_subwindow(0, 1552, 1116, 40) &&
		       app_.has_subwindow(0, 1600, 1116, 40);
	}
	/* "older" and "newer" at the footer's ends, "write" or "reply" between. */
	bool pager_shown()
	{
		return app_.has_subwindow(8, 1588, 402, 56) &&
		       app_.has_subwindow(626, 1588, 184, 56) &&
		       app_.has_subwindow(826, 1588, 402, 56);
	}
	/* A channel has "mark read" in its header, a thread has not. */
	bool on_channel()
	{
		return pager_shown() && app_.has_subwindow(1036, 2, 192, 44);
	}
	bool on_thread()
	{
		return pager_shown() && !app_.has_subwindow(1036, 2, 192, 44);
	}
	bool keyboard_up()
	{
		return app_.has_subwindow(1106, 1544, 113, 88);
	}
	/* An entry (1116 wide, height h) at y, as the window shows it. */
	bool entry_at(int y, int h = 40)
	{
		return app_.has_subwindow(0, y, 1116, h);
	}

	/* Taps an entry, then waits for the keyboard. */
	void open_keyboard_on(int x, int y)
	{
		app_.tap(x, y);
		ASSERT_TRUE(e2e_wait([&] { return keyboard_up(); }, E2E_DEADLINE_MS))
		    << "no keyboard";
	}

	/* Types lower-case letters and spaces with the keys. */
	void type_keys(const std::string &text)
	{
		for (char c : text) {
			tap_point p = c == ' ' ? space_key : letter_key(c);
			app_.tap(p.x, p.y);
		}
	}

	void hide_keyboard()
	{
		app_.tap(hide_key.x, hide_key.y);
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
	ASSERT_TRUE(entry_at(1552));
	open_keyboard_on(600, 1572);
	EXPECT_TRUE(entry_at(1184));
	EXPECT_FALSE(entry_at(1552));
	type_keys("vegan");
	app_.screenshot("touch-home-search-keyboard");
	/* "hide" puts it back; a tap on it brings the keyboard back. */
	hide_keyboard();
	EXPECT_TRUE(entry_at(1552));
	open_keyboard_on(600, 1572);
	EXPECT_TRUE(entry_at(1184));
	app_.tap(1176, 1184 + 24); /* "search", risen with the entry */
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "search.messages").size() == 1; },
	                     E2E_DEADLINE_MS));
	EXPECT_EQ("vegan", form(calls(*fake_, "search.messages")[0], "query"));
	settle();
	EXPECT_FALSE(keyboard_up());
	app_.screenshot("touch-search-results");

	/* The search screen's query entry: the keyboard opens below it. */
	ASSERT_TRUE(entry_at(88, 36));
	open_keyboard_on(600, 106);
	EXPECT_TRUE(entry_at(88, 36));
	type_keys(" milk");
	app_.screenshot("touch-search-keyboard");
	app_.tap(1176, 110); /* "search" */
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "search.messages").size() == 2; },
	                     E2E_DEADLINE_MS));
	EXPECT_EQ("vegan milk", form(calls(*fake_, "search.messages")[1], "query"));
	settle();

	/* Home again: the new DM entry, a name typed on the keys. */
	app_.tap(300, 24);
	ASSERT_TRUE(e2e_wait([&] { return on_home(); }, 20000));
	settle();
	open_keyboard_on(600, 1620);
	EXPECT_TRUE(entry_at(1184));
	EXPECT_FALSE(entry_at(1600));
	type_keys("marcus");
	app_.screenshot("touch-new-dm-keyboard");
	app_.tap(1176, 1184 + 24); /* "new DM" */
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "conversations.open").size() == 1; },
	                     E2E_DEADLINE_MS));
	EXPECT_EQ("U07MARCUS06", form(calls(*fake_, "conversations.open")[0], "users"));
	/* Compose for the new conversation, keyboard open; hidden and back. */
	ASSERT_TRUE(e2e_wait([&] { return keyboard_up() && entry_at(88, 64); }, E2E_DEADLINE_MS));
	hide_keyboard();
	open_keyboard_on(600, 120);
	type_keys("yo");
	app_.tap(1176, 124); /* "send" */
	ASSERT_TRUE(e2e_wait([&] { return calls(*fake_, "chat.postMessage").size() == 1; },
	                     E2E_DEADLINE_MS));
	json post = calls(*fake_, "chat.postMessage")[0];
	EXPECT_EQ("yo", form(post, "text"));
	EXPECT_EQ('D', form(post, "channel")[0]);
	EXPECT_EQ(0, app_.close());
}

TEST_F(Touch, WriteInAChannelAndReplyInAThread)
{
	app_.tap(300, 88 + 22); /* the first conversation of the home list */
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	std::string state = ui_state();
	ASSERT_EQ(0u, state.find("screen=channel\nchannel="));
	std::string channel = state.substr(strlen("screen=channel\nchannel="));
	channel.pop_back();
	app_.screenshot("touch-channel");

	app_.tap(718, 1616); /* "write" */
	ASSERT_TRUE(e2e_wait([&] { return keyboard_up() && entry_at(88, 64); }, E2E_DEADLINE_MS));
	app_.tap(letter_key('^').x, letter_key('^').y); /* shift */
	type_keys("hi there");
	app_.screenshot("touch-compose-channel");
	app_.tap(1176, 124); /* "send" */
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

	/* The echo heads the channel; its row opens its thread. */
	ASSERT_TRUE(e2e_wait([&] { return on_channel(); }, E2E_DEADLINE_MS));
	settle();
	/* Inside the first row whether or not a day strip (36 high) heads it. */
	app_.tap(300, 132);
	ASSERT_TRUE(e2e_wait([&] { return on_thread(); }, E2E_DEADLINE_MS));
	auto replies = calls(*fake_, "conversations.replies");
	ASSERT_EQ(1u, replies.size());
	std::string thread = form(replies[0], "ts");
	EXPECT_EQ(form(post, "channel"), form(replies[0], "channel"));
	settle();
	app_.screenshot("touch-thread");

	app_.tap(718, 1616); /* "reply" */
	ASSERT_TRUE(e2e_wait([&] { return keyboard_up() && entry_at(88, 64); }, E2E_DEADLINE_MS));
	type_keys("ok");
	app_.screenshot("touch-compose-reply");
	app_.tap(1176, 124);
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
