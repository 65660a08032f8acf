/* The draft kept across restarts, without a display: typed text saved a
 * moment after the typing stops (not per key), at once at shutdown, handed
 * to the screens at start-up and cleared by sending, here and in the
 * file. The real transport against the loopback fake, a recording view,
 * the loop's timers on a test clock. */
#include "flows/compose.h"

#include "flows/flow.h"
#include "flows/flows_fixture.h"
#include "flows/loop.h"
#include "flows/wire.h"

#include <filesystem>

using namespace flowtest;

namespace
{

long long ms_now;

long long test_ms(void *)
{
	return ms_now;
}

class Drafts : public FlowsAtHome
{
      protected:
	void SetUp() override
	{
		FlowsAtHome::SetUp();
		compose_reset();
		loop_timers_reset();
		ms_now = 1000;
		loop_set_clock(test_ms, nullptr);
	}
	void TearDown() override
	{
		compose_reset();
		loop_timers_reset();
		loop_set_clock(nullptr, nullptr);
		FlowsAtHome::TearDown();
	}
	bool saved() const
	{
		return std::filesystem::exists(dir + "/draft");
	}
	/* Typing through the wiring, as the compose field reports it. */
	void type(const char *channel, const char *thread, const char *text)
	{
		struct ui_actions a = {};
		wire_callbacks(&a, m.get(), cfg.get(), &transport);
		ASSERT_NE(a.draft, nullptr);
		a.draft(a.user_data, channel, thread, text);
	}
};

TEST_F(Drafts, TypingIsSavedAfterAPauseAndReadBackAfterARestart)
{
	type("C07RANDOM01", "", "h");
	type("C07RANDOM01", "", "hello");
	type("C07RANDOM01", "", "hello\nsecond line");
	EXPECT_FALSE(saved()) << "no write per key";
	ms_now += COMPOSE_SAVE_DELAY_MS - 1;
	loop_tick();
	EXPECT_FALSE(saved());
	ms_now += 1;
	loop_tick();
	ASSERT_TRUE(saved());

	/* A restart: the screens get the draft back. */
	compose_reset();
	view = recording{};
	compose_load(dir.c_str());
	ASSERT_EQ(view.drafts.size(), 1u);
	EXPECT_EQ(view.drafts[0].channel, "C07RANDOM01");
	EXPECT_EQ(view.drafts[0].kept_thread, "");
	EXPECT_EQ(view.drafts[0].draft, "hello\nsecond line");

	/* Sending it clears it: here, in the file and on the screens. */
	ASSERT_EQ(
	    flow_send(m.get(), cfg.get(), &transport, "C07RANDOM01", "hello\nsecond line", nullptr),
	    0);
	EXPECT_STREQ(compose_kept()->text, "");
	EXPECT_EQ(view.drafts.back().draft, "<none>");
	compose_reset();
	view = recording{};
	compose_load(dir.c_str());
	EXPECT_TRUE(view.drafts.empty());
	EXPECT_STREQ(compose_kept()->channel, "");
}

TEST_F(Drafts, OnlyTheConversationSentToLosesItsDraftAndShutdownSavesAtOnce)
{
	type("C07GENERAL1", "1797000000.000100", "a reply in progress");
	/* Sent elsewhere, or top-level in the same conversation: kept. */
	ASSERT_EQ(flow_send(m.get(), cfg.get(), &transport, "C07RANDOM01", "other", nullptr), 0);
	ASSERT_EQ(flow_send(m.get(), cfg.get(), &transport, "C07GENERAL1", "top", nullptr), 0);
	EXPECT_STREQ(compose_kept()->text, "a reply in progress");
	/* The program ends before the pause is over: saved all the same. */
	EXPECT_FALSE(saved());
	flow_views_release();
	ASSERT_TRUE(saved());
	compose_reset();
	compose_load(dir.c_str());
	EXPECT_STREQ(compose_kept()->thread_ts, "1797000000.000100");
	EXPECT_STREQ(compose_kept()->text, "a reply in progress");
	/* A failed send keeps it. */
	fake.add_faults(
	    json{{"method", "chat.postMessage"}, {"action", "error"}, {"error", "is_archived"}});
	EXPECT_EQ(flow_send(m.get(), cfg.get(), &transport, "C07GENERAL1", "a reply in progress",
	                    "1797000000.000100"),
	          -1);
	EXPECT_STREQ(compose_kept()->text, "a reply in progress");
	/* Emptying the field drops the draft. */
	type("C07GENERAL1", "1797000000.000100", "");
	flow_views_release();
	compose_reset();
	compose_load(dir.c_str());
	EXPECT_STREQ(compose_kept()->channel, "");
}

} // namespace
