/* Replays message objects recorded from public sources, when the shared
 * folder beside the repository holds them (../shared/realworld, or the
 * folder TIDEWICK_SHARED_DIR names; the test skips itself without them):
 * each object through shape, and the recorded workspace through the fake
 * workspace, the real transport and the history merge. Nothing of the
 * recordings is kept here: every expectation is derived from the object
 * itself (its blocks' labels, its flags), so the checks hold for any
 * recording of the same shapes. */
#include "merge/blocks.h"
#include "merge/merge.h"
#include "merge/quote_cache.h"
#include "merge/shape.h"

#include "client/http.h"
#include "client/slack.h"
#include "client/slack_hooks.h"
#include "client/users_cache.h"
#include "client/users_cache_hooks.h"
#include "support/fake_slack.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pango/pango.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>

using json = nlohmann::json;

namespace
{

std::string shared_file(const char *name)
{
	const char *dir = getenv("TIDEWICK_SHARED_DIR");
	std::string base = dir && dir[0] ? dir : TW_SOURCE_DIR "/../shared";
	return base + "/realworld/" + name;
}

bool load(const std::string &path, json *out)
{
	std::ifstream in(path);
	if (!in)
		return false;
	*out = json::parse(in, nullptr, false);
	return !out->is_discarded();
}

void expect_valid(const std::string &markup)
{
	EXPECT_TRUE(g_utf8_validate(markup.c_str(), (gssize)markup.size(), nullptr)) << markup;
	EXPECT_TRUE(pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr))
	    << markup;
}

/* The markup of plain text as the screens get it: "&", "<", ">" escaped. */
std::string escaped(const std::string &s)
{
	std::string r;
	for (char c : s)
		r += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
	return r;
}

bool is_bot_post(const json &m)
{
	return m.value("subtype", "") == "bot_message" || m.contains("bot_id");
}

/* What a person must find in the body, read from the blocks themselves:
 * button labels and header texts without shortcodes. */
std::vector<std::string> labels_in(const json &blocks)
{
	std::vector<std::string> out;
	if (!blocks.is_array())
		return out;
	for (const auto &b : blocks) {
		std::vector<json> texts;
		if (b.value("type", "") == "header" && b.contains("text"))
			texts.push_back(b["text"]);
		if (b.value("type", "") == "actions")
			for (const auto &e : b.value("elements", json::array()))
				if (e.value("type", "") == "button" && e.contains("text"))
					texts.push_back(e["text"]);
		for (const auto &t : texts) {
			std::string s = t.value("text", "");
			if (s.find(':') == std::string::npos && !s.empty())
				out.push_back(escaped(s));
		}
	}
	return out;
}

const std::regex BOT_ID("B[A-Z0-9]{6,}");

TEST(RealWorld, EveryRecordedShapeShowsItsContent)
{
	json rec;
	if (!load(shared_file("real_messages.json"), &rec))
		GTEST_SKIP() << "no recorded messages at " << shared_file("real_messages.json");
	users_cache_reset();
	struct render_options opt = {};
	opt.resolve_mention = resolve_cached;
	opt.format_flags = RENDER_BOLD | RENDER_ITALIC | RENDER_STRIKE; /* as shape renders */
	int shown = 0;
	for (const auto &c : rec["cases"]) {
		const json &m = c["msg"];
		SCOPED_TRACE(c.value("id", "?") + ": " + c.value("shape", ""));
		const std::string obj = m.dump();
		const char *end = obj.c_str() + obj.size();
		struct message_head head;
		shape_head(obj.c_str(), end, &head);
		const std::string subtype = m.value("subtype", "");
		const bool tombstone = subtype == "tombstone" && m.value("reply_count", 0) > 0;
		const bool expect_visible =
		    m.value("hidden", false) ? tombstone
		                             : subtype != "channel_join" && subtype != "channel_leave";
		ASSERT_EQ(shape_visible(&head), expect_visible ? 1 : 0);
		if (!expect_visible)
			continue;
		shown++;
		struct message_entry msg = {};
		shape_fill(&msg, obj.c_str(), end, nullptr, &opt);
		const std::string body = msg.markup;
		msg_release(&msg);
		expect_valid(body);
		EXPECT_FALSE(body.empty());
		if (getenv("TIDEWICK_REALWORLD_PRINT")) /* to look at them */
			printf("== %s [%s]\n%s\n", c.value("id", "?").c_str(), msg.sender, body.c_str());
		EXPECT_EQ(body.find("&lt;!date"), std::string::npos) << body;
		EXPECT_EQ(body.find("&lt;http"), std::string::npos) << body;
		if (tombstone) {
			EXPECT_EQ(body, "This message was deleted.");
			EXPECT_STREQ(msg.thread_ts, m.value("thread_ts", "").c_str());
			EXPECT_GT(msg.reply_count, 0);
		}
		/* Blocks that hold content win over a placeholder text. */
		char *blocks = blocks_markup(obj.c_str(), end, &opt, nullptr);
		if (blocks && !tombstone) {
			EXPECT_EQ(body.rfind(blocks, 0), 0u) << body;
			EXPECT_EQ(body.find("This content can't be displayed."), std::string::npos);
		}
		free(blocks);
		for (const std::string &label : labels_in(m.value("blocks", json())))
			EXPECT_NE(body.find(label), std::string::npos) << label << " in " << body;
		for (const auto &f : m.value("files", json::array())) {
			if (f.value("mode", "") == "hidden_by_limit") {
				EXPECT_NE(body.find("plan"), std::string::npos) << body;
			}
		}
		/* A bot or an app is never "?" nor its bot id. */
		if (is_bot_post(m)) {
			EXPECT_STRNE(msg.sender, "?");
			EXPECT_FALSE(std::regex_match(msg.sender, BOT_ID)) << msg.sender;
			if (m.contains("bot_profile") && !m["bot_profile"].value("name", "").empty() &&
			    !m.contains("username")) {
				EXPECT_EQ(msg.sender, m["bot_profile"]["name"].get<std::string>());
			}
		}
	}
	EXPECT_GT(shown, 10);
}

/* The recorded workspace through the fake workspace, the real transport
 * and the merge: every message the service would show arrives and shows. */
TEST(RealWorld, TheRecordedWorkspaceMergesThroughTheFake)
{
	json ws;
	const std::string path = shared_file("real_workspace.json");
	if (!load(path, &ws))
		GTEST_SKIP() << "no recorded workspace at " << path;
	FakeSlack fake(path);
	users_cache_reset();
	quote_cache_reset();
	struct http_transport transport = {};
	ASSERT_EQ(http_transport_init(&transport), 0);
	slack_set_api_base(fake.api_base().c_str());
	struct config cfg = {};
	snprintf(cfg.token, sizeof cfg.token, "%s", ws["tokens"][0].get<std::string>().c_str());
	struct call_ctx ctx = {&cfg, &transport};
	for (const auto &[channel, messages] : ws["messages"].items()) {
		SCOPED_TRACE(channel);
		struct slack_result r = {};
		ASSERT_EQ(slack_conversations_history(&cfg, &transport, &r, channel.c_str(), nullptr,
		                                      nullptr, nullptr, "100"),
		          0);
		auto entry = std::make_unique<struct channel_entry>();
		int save = 0, repaint = 0;
		merge_body(entry.get(), r.body, &save, &repaint, &ctx);
		free(r.body);
		size_t expected = 0;
		for (const auto &m : messages) {
			const std::string subtype = m.value("subtype", "");
			const bool hidden = m.value("hidden", false);
			const bool has_replies = !m.value("replies", json::array()).empty();
			if (hidden ? subtype == "tombstone" && has_replies
			           : subtype != "channel_join" && subtype != "channel_leave")
				expected++;
			for (const auto &reply : m.value("replies", json::array()))
				expected += reply.value("subtype", "") == "thread_broadcast";
		}
		ASSERT_EQ((size_t)entry->count, expected);
		for (int i = 0; i < entry->count; i++) {
			const struct message_entry *msg = &entry->messages[i];
			SCOPED_TRACE(msg->ts);
			expect_valid(msg->markup);
			EXPECT_NE(msg->markup[0], '\0');
			EXPECT_STRNE(msg->sender, "?");
			EXPECT_FALSE(std::regex_match(msg->sender, BOT_ID)) << msg->sender;
		}
		model_entry_release(entry.get());
	}
	slack_set_api_base(nullptr);
	http_transport_cleanup(&transport);
	users_cache_reset();
	quote_cache_reset();
}

} // namespace
