/* Name and quote resolution and the merge of history answers: merges of
 * answers with the real key order through a recording substitute transport
 * (exact requests and their counts), then the real transport against the
 * loopback fake workspace. */
#include "support/models.h"
#include "merge/merge.h"

#include "client/json.h"
#include "client/slack.h"
#include "client/slack_hooks.h"
#include "client/users_cache.h"
#include "client/users_cache_hooks.h"
#include "merge/quote_cache.h"
#include "model/clock.h"
#include "model/clock_hooks.h"
#include "merge/resolve.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

/* ---- a recording substitute transport ---- */

std::string url_decode(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '%' && i + 2 < s.size()) {
			out += (char)std::stoi(s.substr(i + 1, 2), nullptr, 16);
			i += 2;
		} else {
			out += s[i] == '+' ? ' ' : s[i];
		}
	}
	return out;
}

struct request {
	std::string method;
	std::string body;
	std::vector<std::pair<std::string, std::string>> form;
	std::string param(const std::string &key) const
	{
		for (const auto &kv : form)
			if (kv.first == key)
				return kv.second;
		return "<absent>";
	}
};

struct substitute {
	std::vector<request> requests;
	/* Answers a request: the body, or "" for a failed transfer. */
	std::function<std::string(const request &)> answer;

	size_t count(const std::string &method) const
	{
		size_t n = 0;
		for (const auto &r : requests)
			n += r.method == method;
		return n;
	}
};

int substitute_post(void *handle, const char *url, const char *body, const char *const *,
		    char **body_out, long *status_out, int *retry_after_out)
{
	auto *s = static_cast<substitute *>(handle);
	request r;
	const char *api = strstr(url, "/api/");
	r.method = api ? api + 5 : url;
	r.body = body;
	std::string b = body;
	size_t pos = 0;
	while (pos <= b.size()) {
		size_t amp = b.find('&', pos);
		std::string kv = b.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
		size_t eq = kv.find('=');
		r.form.emplace_back(url_decode(kv.substr(0, eq)),
				    eq == std::string::npos ? "" : url_decode(kv.substr(eq + 1)));
		if (amp == std::string::npos)
			break;
		pos = amp + 1;
	}
	s->requests.push_back(r);
	std::string answer = s->answer ? s->answer(r) : "";
	if (answer.empty())
		return -1;
	*body_out = strdup(answer.c_str());
	*status_out = 200;
	*retry_after_out = 0;
	return 0;
}

/* users.info answer in the service's key order; display_name may be "". */
std::string user_answer(const std::string &id, const std::string &name,
			const std::string &display)
{
	return "{\"ok\":true,\"user\":{\"id\":\"" + id +
	       "\",\"team_id\":\"T01\",\"name\":\"" + name +
	       "\",\"deleted\":false,\"color\":\"9f69e7\",\"real_name\":\"" + name +
	       " Real\",\"tz\":\"Europe\\/Paris\",\"profile\":{\"title\":\"\",\"real_name\":\"" +
	       name + " Real\",\"display_name\":\"" + display +
	       "\",\"status_text\":\"\",\"team\":\"T01\"},\"is_admin\":false,\"is_bot\":false," +
	       "\"updated\":1700000000}}";
}

/* A one-message history answer as a quote fetch receives it. */
std::string quote_answer(const std::string &ts, const std::string &user, const std::string &text)
{
	return "{\"ok\":true,\"latest\":\"" + ts + "\",\"oldest\":\"" + ts +
	       "\",\"messages\":[{\"client_msg_id\":\"q1\",\"type\":\"message\",\"text\":\"" + text +
	       "\",\"user\":\"" + user + "\",\"ts\":\"" + ts +
	       "\",\"team\":\"T01\"}],\"has_more\":false,\"pin_count\":0}";
}

class Merge : public ::testing::Test {
protected:
	void SetUp() override
	{
		users_cache_reset();
		quote_cache_reset();
		slack_set_log(nullptr, nullptr);
		snprintf(cfg.token, sizeof cfg.token, "xoxp-1111-2222-sample");
		transport.post_form = substitute_post;
		transport.handle = &sub;
		ctx = {&cfg, &transport};
		entry = new_entry();
		users["U01"] = user_answer("U01", "ann", "Ann");
		users["U02"] = user_answer("U02", "bob", "");
		users["U05"] = user_answer("U05", "cy", "Cy \\u00e9");
		sub.answer = [this](const request &r) -> std::string {
			if (r.method == "users.info") {
				auto it = users.find(r.param("user"));
				return it != users.end() ? it->second
							 : "{\"ok\":false,\"error\":\"user_not_found\"}";
			}
			if (r.method == "conversations.history") {
				auto it = quotes.find(r.param("channel") + "/" + r.param("latest"));
				return it != quotes.end() ? it->second
							  : "{\"ok\":true,\"messages\":[],\"has_more\":false}";
			}
			return "{\"ok\":false,\"error\":\"unexpected\"}";
		};
	}
	void TearDown() override
	{
		slack_set_log(default_log, nullptr);
		users_cache_reset();
		quote_cache_reset();
	}

	void merge(const std::string &body)
	{
		save = repaint = 0;
		merge_body(entry.get(), body.c_str(), &save, &repaint, &ctx);
	}
	std::vector<std::string> stored_ts() const
	{
		std::vector<std::string> v;
		for (int i = 0; i < entry->count; i++)
			v.push_back(entry->messages[i].ts);
		return v;
	}
	std::string rendered(const char *text, const char *quote_author = nullptr,
			     const char *quote_text = nullptr)
	{
		/* The markup the renderer makes of text, with a fixed quote. */
		struct fixed {
			const char *author, *text;
		} q = {quote_author, quote_text};
		struct render_options opt = {};
		opt.format_flags = RENDER_BOLD | RENDER_ITALIC | RENDER_STRIKE; /* as shape asks */
		opt.user = &q;
		opt.fetch_quote = [](void *user, const char *, const char *, char *a, size_t ac,
				     char *t, size_t tc) -> int {
			auto *f = static_cast<fixed *>(user);
			if (!f->author)
				return 1;
			snprintf(a, ac, "%s", f->author);
			snprintf(t, tc, "%s", f->text);
			return 0;
		};
		std::vector<char> out(16384);
		render_mrkdwn(text, out.data(), out.size(), &opt);
		return out.data();
	}

	struct config cfg = {};
	struct http_transport transport = {};
	substitute sub;
	struct call_ctx ctx = {};
	entry_ptr entry;
	std::map<std::string, std::string> users;  /* id -> users.info answer */
	std::map<std::string, std::string> quotes; /* "C/ts" -> history answer */
	int save = 0, repaint = 0;
};

/* A history answer in the service's key order: nested "edited", "files"
 * and "attachments" before the message's own keys; "blocks" (the rich text
 * the service derives from the text, which is what shows), "reactions"
 * and "root" after them; every "/" escaped, non-ASCII as \u escapes. */
const char realistic_history[] =
	"{\"ok\":true,\"messages\":["
	/* edited{user,ts} before the message's own ts */
	"{\"client_msg_id\":\"c1\",\"type\":\"message\",\"text\":\"see "
	"<https:\\/\\/acme.slack.com\\/archives\\/C1\\/p1700000100000100> &amp; more\","
	"\"edited\":{\"user\":\"U09\",\"ts\":\"1700000999.000000\"},\"user\":\"U01\","
	"\"ts\":\"1700000300.000300\",\"blocks\":[{\"type\":\"rich_text\",\"block_id\":\"b1\","
	"\"elements\":[{\"type\":\"rich_text_section\",\"elements\":[{\"type\":\"text\","
	"\"text\":\"see \"},{\"type\":\"link\",\"url\":"
	"\"https:\\/\\/acme.slack.com\\/archives\\/C1\\/p1700000100000100\"},"
	"{\"type\":\"text\",\"text\":\" & more\"}]}]}],\"team\":\"T01\","
	"\"reactions\":[{\"name\":\"thumbsup\",\"users\":[\"U05\"],\"count\":1}]},"
	/* a system message */
	"{\"type\":\"message\",\"subtype\":\"channel_join\",\"ts\":\"1700000250.000250\","
	"\"user\":\"U03\",\"text\":\"<@U03> has joined the channel\"},"
	/* files[{…user…}] before the message's own user and ts */
	"{\"type\":\"message\",\"text\":\"caf\\u00e9 \\u4eca\\u65e5\\u306f \\ud83d\\ude00 a\\/b\","
	"\"files\":[{\"id\":\"F1\",\"created\":1700000000,\"name\":\"x.png\",\"user\":\"U66\","
	"\"ts\":\"1700000001.000001\",\"subtype\":\"file\"}],\"user\":\"U02\","
	"\"ts\":\"1700000200.000200\",\"team\":\"T01\"},"
	/* an old bot message: attachments with text and a numeric ts first */
	"{\"text\":\"bot says\",\"username\":\"deploy\",\"bot_id\":\"B1\","
	"\"attachments\":[{\"fallback\":\"f\",\"text\":\"attached\",\"id\":1,\"ts\":1700000000}],"
	"\"type\":\"message\",\"subtype\":\"bot_message\",\"ts\":\"1700000150.000150\"},"
	/* a thread reply shown in the channel, its root after its own keys */
	"{\"type\":\"message\",\"text\":\"reply <@U02>\",\"user\":\"U01\",\"ts\":\"1700000100.000100\","
	"\"thread_ts\":\"1700000050.000050\",\"root\":{\"text\":\"root text\",\"user\":\"U05\","
	"\"ts\":\"1700000050.000050\"}},"
	/* no user of its own: the nested file's user must not be taken */
	"{\"type\":\"message\",\"files\":[{\"id\":\"F2\",\"user\":\"U66\"}],\"text\":\"anon\","
	"\"ts\":\"1700000050.000050\"}"
	"],\"has_more\":true,\"pin_count\":0,\"channel_actions_ts\":null,"
	"\"channel_actions_count\":0,\"response_metadata\":{\"next_cursor\":\"bmV4dA==\"}}";

TEST_F(Merge, ARealisticAnswerIsReadFromEachMessagesOwnMembers)
{
	quotes["C1/1700000100.000100"] =
		quote_answer("1700000100.000100", "U05", "quoted \\u00e9 words");
	merge(realistic_history);
	EXPECT_EQ(save, 1);
	EXPECT_EQ(repaint, 1);
	EXPECT_EQ(entry->has_more, 1);
	EXPECT_STREQ(entry->newest_seen, "1700000300.000300");
	/* Everything but the join: the bot's post too. */
	ASSERT_EQ(stored_ts(), (std::vector<std::string>{"1700000300.000300", "1700000200.000200",
							  "1700000150.000150", "1700000100.000100",
							  "1700000050.000050"}));
	EXPECT_STREQ(entry->messages[0].sender, "Ann");
	EXPECT_STREQ(entry->messages[1].sender, "bob Real"); /* empty display_name */
	EXPECT_STREQ(entry->messages[2].sender, "deploy");   /* the bot's username */
	EXPECT_STREQ(entry->messages[3].sender, "Ann");
	EXPECT_STREQ(entry->messages[4].sender, "?");

	EXPECT_EQ(entry->messages[0].markup,
		  rendered("see <https://acme.slack.com/archives/C1/p1700000100000100> &amp; more",
			   "Cy \xc3\xa9", "quoted \xc3\xa9 words"));
	EXPECT_EQ(entry->messages[0].flags, MSG_EDITED);
	EXPECT_STREQ(entry->messages[0].reactions, "\xf0\x9f\x91\x8d 1");
	/* The file is named under the text. */
	EXPECT_EQ(entry->messages[1].markup,
		  rendered("caf\xc3\xa9 \xe4\xbb\x8a\xe6\x97\xa5\xe3\x81\xaf \xf0\x9f\x98\x80 a/b") +
			  "\n\xf0\x9f\x93\x8e x.png");
	EXPECT_EQ(entry->messages[2].flags, MSG_BOT);
	EXPECT_STREQ(entry->messages[2].markup, "bot says\nattached");
	EXPECT_NE(strstr(entry->messages[3].markup, "bob Real"), nullptr); /* the mention */
	EXPECT_STREQ(entry->messages[3].thread_ts, "1700000050.000050");
	EXPECT_STREQ(entry->messages[4].markup, "anon\n\xf0\x9f\x93\x8e file");

	/* One users.info per user that was needed, none for nested users. */
	EXPECT_EQ(sub.count("users.info"), 3u);
	for (const char *u : {"U01", "U02", "U05"}) {
		size_t n = 0;
		for (const auto &r : sub.requests)
			n += r.method == "users.info" && r.param("user") == u;
		EXPECT_EQ(n, 1u) << u;
	}
	ASSERT_EQ(sub.count("conversations.history"), 1u);
	for (const auto &r : sub.requests) {
		if (r.method == "conversations.history") {
			EXPECT_EQ(r.body, "token=xoxp-1111-2222-sample&channel=C1&latest=1700000100.000100"
					  "&oldest=1700000100.000100&inclusive=true&limit=1");
		}
	}
}

TEST_F(Merge, MergingTheSameAnswerAgainChangesNothingAndCallsNothing)
{
	merge(realistic_history);
	const size_t calls = sub.requests.size();
	const std::string first = entry->messages[0].markup;
	merge(realistic_history);
	EXPECT_EQ(save, 0);
	EXPECT_EQ(repaint, 0);
	EXPECT_EQ(sub.requests.size(), calls);
	EXPECT_EQ(entry->count, 5);
	EXPECT_EQ(entry->messages[0].markup, first);
}

TEST_F(Merge, JoinsAndLeavesAreLeftOutAndTheNewestPageSaysWhatIsNewest)
{
	merge("{\"ok\":true,\"messages\":[{\"type\":\"message\",\"subtype\":\"channel_join\","
	      "\"ts\":\"1700000500.000001\",\"user\":\"U03\",\"text\":\"joined\"},"
	      "{\"type\":\"message\",\"text\":\"hi\",\"user\":\"U01\",\"ts\":\"1700000400.000001\"}],"
	      "\"has_more\":false}");
	EXPECT_EQ(save, 1);
	EXPECT_EQ(stored_ts(), std::vector<std::string>{"1700000400.000001"});
	EXPECT_STREQ(entry->newest_seen, "1700000400.000001");

	/* A newer leave on top of the same page: nothing to show, nothing
	 * changed. */
	merge("{\"ok\":true,\"messages\":[{\"type\":\"message\",\"subtype\":\"channel_leave\","
	      "\"ts\":\"1700000600.000001\",\"user\":\"U03\",\"text\":\"left\"},"
	      "{\"type\":\"message\",\"text\":\"hi\",\"user\":\"U01\",\"ts\":\"1700000400.000001\"}],"
	      "\"has_more\":false}");
	EXPECT_EQ(save, 0);
	EXPECT_EQ(repaint, 0);
	EXPECT_EQ(entry->count, 1);

	/* The newest message deleted: the newest page says so. */
	merge("{\"ok\":true,\"messages\":[{\"type\":\"message\",\"text\":\"older\",\"user\":\"U01\","
	      "\"ts\":\"1700000300.000001\"}],\"has_more\":false}");
	EXPECT_EQ(save, 1);
	EXPECT_EQ(repaint, 1);
	EXPECT_EQ(stored_ts(), std::vector<std::string>{"1700000300.000001"});
	EXPECT_STREQ(entry->newest_seen, "1700000300.000001");
}

TEST_F(Merge, AnEditedMessageReplacesTheHeldOneAndAnUnchangedOneIsLeftAlone)
{
	merge("{\"ok\":true,\"messages\":[{\"type\":\"message\",\"text\":\"one\",\"user\":\"U01\","
	      "\"ts\":\"5.000100\"}],\"has_more\":false}");
	ASSERT_EQ(entry->count, 1);
	merge("{\"ok\":true,\"messages\":[{\"type\":\"message\",\"text\":\"changed\",\"user\":\"U02\","
	      "\"edited\":{\"user\":\"U02\",\"ts\":\"6.0\"},\"ts\":\"5.000100\"}],\"has_more\":true}");
	EXPECT_EQ(save, 1);
	EXPECT_EQ(repaint, 1);
	EXPECT_STREQ(entry->messages[0].sender, "bob Real");
	EXPECT_STREQ(entry->messages[0].markup, "changed");
	/* Nothing is held below it: has_more speaks there, not a gap mark. */
	EXPECT_EQ(entry->messages[0].flags, MSG_EDITED);
	merge("{\"ok\":true,\"messages\":[{\"type\":\"message\",\"text\":\"changed\",\"user\":\"U02\","
	      "\"edited\":{\"user\":\"U02\",\"ts\":\"6.0\"},\"ts\":\"5.000100\"}],\"has_more\":true}");
	EXPECT_EQ(save, 0);
	EXPECT_EQ(repaint, 0);
}

TEST_F(Merge, HasMoreOfAnEmptyNewestPage)
{
	struct row {
		int before;
		const char *answer;
		int after, repaint;
	} rows[] = {
		/* Nothing in it but more: it speaks of nothing. */
		{0, "{\"ok\":true,\"messages\":[],\"has_more\":true}", 0, 0},
		/* An empty conversation has nothing older either. */
		{1, "{\"ok\":true,\"messages\":[],\"has_more\":false}", 0, 1},
		{1, "{\"ok\":true,\"messages\":[],\"has_more\":true}", 1, 0},
		/* Not said, or not a boolean: taken as more, changes nothing. */
		{1, "{\"ok\":true,\"messages\":[]}", 1, 0},
		{1, "{\"ok\":true,\"messages\":[],\"has_more\":null}", 1, 0},
		{0, "{\"ok\":true,\"has_more\":true}", 0, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.answer);
		entry->has_more = r.before;
		merge(r.answer);
		EXPECT_EQ(entry->has_more, r.after);
		EXPECT_EQ(repaint, r.repaint);
		EXPECT_EQ(save, r.repaint);
		EXPECT_EQ(entry->count, 0);
		EXPECT_STREQ(entry->newest_seen, "");
	}
}

TEST_F(Merge, MalformedAnswersEndTheScanWithoutHarm)
{
	const char *rows[] = {
		"",
		"not json",
		"{\"ok\":true,\"messages\":[{\"ts\":\"1.0\",\"text\":\"cut",
		"{\"ok\":true,\"messages\":\"{\\\"ts\\\":\\\"1.0\\\"}\"}",
		"{\"ok\":true,\"messages\":[{\"ts\":1.5,\"text\":\"number ts\"}]}",
		"{\"ok\":true,\"messages\":[{\"text\":\"no ts\",\"user\":\"U01\"}]}",
		/* A cut answer is not merged at all, not even its whole messages:
		 * the mark would pass over the ones cut away. */
		"{\"ok\":true,\"messages\":[{\"type\":\"message\",\"text\":\"whole\","
		"\"user\":\"U01\",\"ts\":\"2.0\"},{\"ts\":\"1.0\",\"text\":\"cut",
		/* An object after the array is never one of its messages. */
		"{\"ok\":true,\"messages\":[],\"response_metadata\":{\"ts\":\"9.0\","
		"\"text\":\"x\",\"user\":\"U01\"}}",
	};
	for (const char *r : rows) {
		SCOPED_TRACE(r);
		merge(r);
		EXPECT_EQ(entry->count, 0);
		EXPECT_EQ(save, 0);
	}
	EXPECT_TRUE(sub.requests.empty());
	merge_body(entry.get(), nullptr, &save, &repaint, &ctx);
	merge_body(nullptr, "{}", &save, &repaint, &ctx);
}

TEST_F(Merge, AnUnknownSenderCostsOneUsersInfoAndFallsBackToItsId)
{
	users_cache_put("U02", "Cached Bob");
	merge("{\"ok\":true,\"messages\":["
	      "{\"type\":\"message\",\"text\":\"a\",\"user\":\"U404\",\"ts\":\"3.0\"},"
	      "{\"type\":\"message\",\"text\":\"b\",\"user\":\"U02\",\"ts\":\"2.0\"},"
	      "{\"type\":\"message\",\"text\":\"c\",\"user\":\"U01\",\"ts\":\"1.5\"},"
	      "{\"type\":\"message\",\"text\":\"d\",\"user\":\"U01\",\"ts\":\"1.0\"},"
	      "{\"type\":\"message\",\"text\":\"e\",\"user\":\"\",\"ts\":\"0.5\"}],"
	      "\"has_more\":false}");
	ASSERT_EQ(entry->count, 5);
	EXPECT_STREQ(entry->messages[0].sender, "U404");
	EXPECT_STREQ(entry->messages[1].sender, "Cached Bob");
	EXPECT_STREQ(entry->messages[2].sender, "Ann");
	EXPECT_STREQ(entry->messages[3].sender, "Ann");
	EXPECT_STREQ(entry->messages[4].sender, "?");
	ASSERT_EQ(sub.count("users.info"), 2u);
	EXPECT_EQ(sub.requests[0].param("user"), "U404");
	EXPECT_EQ(sub.requests[1].param("user"), "U01");
}

TEST_F(Merge, EachDistinctPermalinkIsFetchedOnceAndKept)
{
	quotes["C1/1700000001.000001"] = quote_answer("1700000001.000001", "U01", "first");
	quotes["C2/1700000002.000002"] = quote_answer("1700000002.000002", "U01", "second");
	const std::string p1 = "<https:\\/\\/acme.slack.com\\/archives\\/C1\\/p1700000001000001>";
	const std::string p2 = "<https:\\/\\/acme.slack.com\\/archives\\/C2\\/p1700000002000002>";
	const std::string p3 = "<https:\\/\\/acme.slack.com\\/archives\\/C3\\/p1700000003000003>";
	auto msg = [](const std::string &ts, const std::string &text) {
		return "{\"type\":\"message\",\"text\":\"" + text + "\",\"user\":\"U01\",\"ts\":\"" + ts +
		       "\"}";
	};
	merge("{\"ok\":true,\"messages\":[" + msg("10.0", p1) + "," + msg("9.0", "again " + p1) +
	      "," + msg("8.0", p2) + "," + msg("7.0", p3) + "," + msg("6.0", p3) +
	      "],\"has_more\":false}");
	ASSERT_EQ(entry->count, 5);
	std::vector<std::string> fetched;
	for (const auto &r : sub.requests)
		if (r.method == "conversations.history")
			fetched.push_back(r.param("channel") + "/" + r.param("oldest"));
	EXPECT_EQ(fetched, (std::vector<std::string>{"C1/1700000001.000001", "C2/1700000002.000002",
						      "C3/1700000003.000003"}));
	EXPECT_EQ(entry->messages[0].markup,
		  rendered("<https://acme.slack.com/archives/C1/p1700000001000001>", "Ann", "first"));
	EXPECT_EQ(entry->messages[4].markup,
		  rendered("<https://acme.slack.com/archives/C3/p1700000003000003>"));

	/* The next merges (the newest page rendered again by every refresh)
	 * find the quotes kept; a failed one is asked again only once it is
	 * old enough. */
	int64_t now = 1000;
	clock_set([](void *u) { return *static_cast<int64_t *>(u); }, &now);
	quote_cache_reset();
	merge("{\"ok\":true,\"messages\":[" + msg("11.0", p1) + "," + msg("7.0", p3) +
	      "],\"has_more\":false}");
	EXPECT_EQ(sub.count("conversations.history"), 5u);
	merge("{\"ok\":true,\"messages\":[" + msg("12.0", p1) + "," + msg("7.0", p3) +
	      "],\"has_more\":false}");
	EXPECT_EQ(sub.count("conversations.history"), 5u);
	now += QUOTE_RETRY_SECONDS;
	merge("{\"ok\":true,\"messages\":[" + msg("13.0", p1) + "," + msg("7.0", p3) +
	      "],\"has_more\":false}");
	EXPECT_EQ(sub.count("conversations.history"), 6u);
	EXPECT_EQ(sub.requests.back().param("channel"), "C3");
	clock_set(nullptr, nullptr);
}

TEST_F(Merge, TheQuoteFetcherIsInstalledOnlyDuringTheMerge)
{
	merge("{\"ok\":true,\"messages\":[],\"has_more\":false}");
	char a[96], b[256];
	EXPECT_EQ(quote_cache_fetch(nullptr, "C1", "1.000001", a, sizeof a, b, sizeof b), 1);
	EXPECT_EQ(sub.count("conversations.history"), 0u);
}

TEST_F(Merge, EveryMessageOfAnAnswerIsKeptInOrderWhateverTheAnswerOrder)
{
	std::string body = "{\"ok\":true,\"messages\":[";
	for (int i = 0; i < 70; i++) {
		int s = (i * 37) % 70; /* a shuffled order */
		body += std::string(i ? "," : "") + "{\"type\":\"message\",\"text\":\"m" +
			std::to_string(s) + "\",\"user\":\"U01\",\"ts\":\"" +
			std::to_string(1700000000 + s) + ".000001\"}";
	}
	merge(body + "],\"has_more\":true}");
	ASSERT_EQ(entry->count, 70);
	for (int i = 0; i < 70; i++)
		EXPECT_EQ(entry->messages[i].ts, std::to_string(1700000069 - i) + ".000001");
	EXPECT_STREQ(entry->newest_seen, "1700000069.000001");
	EXPECT_EQ(entry->has_more, 1);
	EXPECT_EQ(sub.count("users.info"), 1u);
}

TEST_F(Merge, QuoteFetchReadsTheWantedMessageOnly)
{
	quotes["C1/5.000001"] =
		"{\"ok\":true,\"messages\":[{\"type\":\"message\",\"text\":\"other\",\"user\":\"U02\","
		"\"edited\":{\"user\":\"U09\",\"ts\":\"5.000001\"},\"ts\":\"4.000001\"},"
		"{\"type\":\"message\",\"files\":[{\"user\":\"U66\",\"text\":\"file\"}],"
		"\"text\":\"the \\u00e9 one\",\"user\":\"U01\",\"ts\":\"5.000001\"}],\"has_more\":false}";
	char name[96] = "untouched", text[256] = "untouched";
	ASSERT_EQ(quote_fetch(&ctx, "C1", "5.000001", name, sizeof name, text, sizeof text), 0);
	EXPECT_STREQ(name, "Ann");
	EXPECT_STREQ(text, "the \xc3\xa9 one");
	ASSERT_EQ(sub.count("conversations.history"), 1u);
	EXPECT_EQ(sub.requests[0].form,
		  (std::vector<std::pair<std::string, std::string>>{{"token", "xoxp-1111-2222-sample"},
								    {"channel", "C1"},
								    {"latest", "5.000001"},
								    {"oldest", "5.000001"},
								    {"inclusive", "true"},
								    {"limit", "1"}}));
}

TEST_F(Merge, QuoteFetchFailsWithoutTouchingItsOutputs)
{
	quotes["C1/6.000001"] = "{\"ok\":true,\"messages\":[{\"text\":\"x\",\"edited\":{\"ts\":"
				"\"6.000001\"},\"user\":\"U01\",\"ts\":\"6.000002\"}],\"has_more\":false}";
	quotes["C1/7.000001"] = "{\"ok\":false,\"error\":\"channel_not_found\"}";
	struct row {
		const char *ts;
		const char *why;
	} rows[] = {
		{"6.000001", "only a nested ts matches"},
		{"7.000001", "the service refuses"},
		{"8.000001", "no such message"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.why);
		char name[96] = "untouched", text[256] = "untouched";
		EXPECT_EQ(quote_fetch(&ctx, "C1", r.ts, name, sizeof name, text, sizeof text), -1);
		EXPECT_STREQ(name, "untouched");
		EXPECT_STREQ(text, "untouched");
	}
	sub.answer = [](const request &) { return std::string(); }; /* transfer fails */
	char name[96] = "untouched", text[256] = "untouched";
	EXPECT_EQ(quote_fetch(&ctx, "C1", "6.000002", name, sizeof name, text, sizeof text), -1);
	EXPECT_STREQ(name, "untouched");
	EXPECT_EQ(quote_fetch(nullptr, "C1", "6.000002", name, sizeof name, text, sizeof text), -1);
}

TEST_F(Merge, QuoteFetchNamesAnUnknownAuthorByIdOrQuestionMark)
{
	quotes["C1/1.000001"] = quote_answer("1.000001", "U404", "x");
	quotes["C1/2.000001"] = quote_answer("2.000001", "", "y");
	char name[96], text[256];
	ASSERT_EQ(quote_fetch(&ctx, "C1", "1.000001", name, sizeof name, text, sizeof text), 0);
	EXPECT_STREQ(name, "U404");
	ASSERT_EQ(quote_fetch(&ctx, "C1", "2.000001", name, sizeof name, text, sizeof text), 0);
	EXPECT_STREQ(name, "?");
	EXPECT_STREQ(text, "y");
}

TEST_F(Merge, ResolversUseTheCacheFirstAndTheNetworkOnlyWhenAllowed)
{
	char out[96];
	EXPECT_EQ(resolve_cached(nullptr, "U01", out, sizeof out), 0);
	EXPECT_EQ(sub.requests.size(), 0u);
	EXPECT_EQ(resolve_user(&ctx, "", out, sizeof out), 0);
	EXPECT_EQ(resolve_user(&ctx, nullptr, out, sizeof out), 0);
	EXPECT_EQ(sub.requests.size(), 0u);
	ASSERT_EQ(resolve_mention(&ctx, "U01", out, sizeof out), 1);
	EXPECT_STREQ(out, "Ann");
	ASSERT_EQ(resolve_user(&ctx, "U01", out, sizeof out), 1);
	ASSERT_EQ(resolve_cached(nullptr, "U01", out, sizeof out), 1);
	EXPECT_EQ(sub.count("users.info"), 1u);
	/* A person the service cannot name is asked once a session. */
	EXPECT_EQ(resolve_user(&ctx, "U404", out, sizeof out), 0);
	EXPECT_EQ(resolve_user(&ctx, "U404", out, sizeof out), 0);
	EXPECT_EQ(resolve_mention(&ctx, "U404", out, sizeof out), 0);
	EXPECT_EQ(sub.count("users.info"), 2u);
	/* Channel mentions reach the mention resolver too: no request. */
	EXPECT_EQ(resolve_mention(&ctx, "C07GENERAL1", out, sizeof out), 0);
	EXPECT_EQ(resolve_mention(&ctx, "D1", out, sizeof out), 0);
	EXPECT_EQ(sub.count("users.info"), 2u);
	ASSERT_EQ(resolve_mention(&ctx, "W05", out, sizeof out), 0);
	EXPECT_EQ(sub.count("users.info"), 3u);
}

} // namespace

/* ---- the real transport against the loopback fake workspace ---- */

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "support/fake_slack.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

namespace {

using nlohmann::json;

class MergeFromFake : public ::testing::Test {
protected:
	void SetUp() override
	{
		users_cache_reset();
		quote_cache_reset();
		slack_set_log(nullptr, nullptr);
		ASSERT_EQ(http_transport_init(&transport), 0);
		slack_set_api_base(fake.api_base().c_str());
		snprintf(cfg.token, sizeof cfg.token, "xoxp-1111-2222-sample");
		ctx = {&cfg, &transport};
		entry = new_entry();
		std::ifstream in(FakeSlack::sample_workspace());
		workspace = json::parse(in);
	}
	void TearDown() override
	{
		http_transport_cleanup(&transport);
		slack_set_api_base(nullptr);
		slack_set_log(default_log, nullptr);
		users_cache_reset();
		quote_cache_reset();
	}

	/* One history call; the answer body, parsed by a real JSON parser too. */
	std::string history(const char *channel, const char *oldest, const char *latest,
			    const char *limit)
	{
		struct slack_result r = {};
		int rc = slack_conversations_history(&cfg, &transport, &r, channel, nullptr, oldest,
						     latest, limit);
		std::string body = r.body ? r.body : "";
		free(r.body);
		EXPECT_EQ(rc, 0) << r.error;
		return body;
	}
	void merge(const std::string &body)
	{
		save = repaint = 0;
		merge_body(entry.get(), body.c_str(), &save, &repaint, &ctx);
	}

	/* The name users.info gives: display_name, real_name, name. */
	std::string display_of(const std::string &id) const
	{
		for (const auto &u : workspace["users"])
			if (u["id"] == id)
				for (const char *k : {"display_name", "real_name", "name"})
					if (u.contains(k) && !u[k].get<std::string>().empty())
						return u[k];
		return "";
	}
	std::string sender_of(const std::string &id) const
	{
		std::string name = display_of(id);
		return !name.empty() ? name : !id.empty() ? id : "?";
	}

	/* The markup rendering gives when names and quotes come straight from
	 * the workspace file: what merging must produce through the wire. */
	std::string expected_markup(const std::string &text)
	{
		struct render_options opt = {};
		opt.format_flags = RENDER_BOLD | RENDER_ITALIC | RENDER_STRIKE; /* as shape asks */
		opt.user = this;
		opt.resolve_mention = [](void *user, const char *id, char *out, size_t cap) -> int {
			std::string name = static_cast<MergeFromFake *>(user)->display_of(id);
			if (name.empty())
				return 0;
			text_copy(out, cap, name.c_str());
			return 1;
		};
		opt.fetch_quote = [](void *user, const char *channel, const char *ts, char *author,
				     size_t acap, char *body, size_t bcap) -> int {
			auto *self = static_cast<MergeFromFake *>(user);
			const json &msgs = self->workspace["messages"][channel];
			auto visible = [&](const json &m) {
				return m["ts"] == ts && !m.contains("thread_ts") ? true
				       : m["ts"] == ts && m.value("subtype", "") == "thread_broadcast";
			};
			for (const auto &m : msgs) {
				std::vector<json> candidates{m};
				if (m.contains("replies"))
					for (const auto &r : m["replies"])
						candidates.push_back(r);
				for (const auto &c : candidates) {
					if (!visible(c))
						continue;
					text_copy(author, acap, self->sender_of(c.value("user", "")).c_str());
					text_copy(body, bcap, c.value("text", "").c_str());
					return 0;
				}
			}
			return 1;
		};
		std::vector<char> out(16384);
		render_mrkdwn(text.c_str(), out.data(), out.size(), &opt);
		return out.data();
	}

	/* What a message shows, read with a real JSON parser: the sender, and
	 * the texts in the order the body shows them (rendered) with the file
	 * lines, as merge/shape documents it. */
	static bool is_bot(const json &m)
	{
		return m.value("subtype", "") == "bot_message" || m.contains("bot_id");
	}
	std::string expected_sender(const json &m) const
	{
		if (!is_bot(m))
			return sender_of(m.value("user", ""));
		if (!m.value("username", "").empty())
			return m["username"];
		if (m.contains("bot_profile") && !m["bot_profile"].value("name", "").empty())
			return m["bot_profile"]["name"];
		if (!display_of(m.value("user", "")).empty())
			return display_of(m["user"]);
		return "bot"; /* never the bot id */
	}
	/* The service texts of a message (text, attachment pieces), for the
	 * mentions and permalinks they hold. */
	static std::vector<std::string> texts_of(const json &m)
	{
		std::vector<std::string> out{m.value("text", "")};
		for (const auto &a : m.value("attachments", json::array())) {
			for (const char *k : {"pretext", "title", "text", "fallback"})
				out.push_back(a.value(k, ""));
			for (const auto &f : a.value("fields", json::array()))
				for (const char *k : {"title", "value"})
					out.push_back(f.value(k, ""));
		}
		return out;
	}
	static std::string escaped(const std::string &s)
	{
		std::string out;
		for (char c : s)
			out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
		return out;
	}
	std::string expected_body(const json &m)
	{
		std::string body = expected_markup(m.value("text", ""));
		auto line = [&](const std::string &piece) {
			body += (body.empty() ? "" : "\n") + piece;
		};
		for (const auto &a : m.value("attachments", json::array())) {
			bool any = false;
			for (const char *k : {"pretext", "title", "text"}) {
				if (a.value(k, "").empty())
					continue;
				const std::string r = expected_markup(a[k]);
				line(std::string(k) == "title" ? "<b>" + r + "</b>" : r);
				any = true;
			}
			for (const auto &f : a.value("fields", json::array())) {
				const std::string t = expected_markup(f.value("title", "")),
						  v = expected_markup(f.value("value", ""));
				if (!t.empty() || !v.empty()) {
					line((t.empty() ? "" : "<b>" + t + "</b> ") + v);
					any = true;
				}
			}
			if (!any && !a.value("fallback", "").empty())
				line(expected_markup(a["fallback"]));
		}
		for (const auto &f : m.value("files", json::array())) {
			std::string name = f.value("name", ""), title = f.value("title", "");
			std::string kind = f.value("pretty_type", "");
			if (kind.empty())
				kind = f.value("filetype", "");
			if (kind.empty())
				kind = f.value("mimetype", "");
			std::string l = "\xf0\x9f\x93\x8e ";
			int shown = 0;
			for (const std::string &part : {title != name ? title : "", name, kind})
				if (!part.empty())
					l += (shown++ ? " \xc2\xb7 " : "") + escaped(part);
			line(shown ? l : l + "file");
		}
		if (body.empty()) {
			std::string what = m.value("subtype", "message without text");
			std::replace(what.begin(), what.end(), '_', ' ');
			body = "<i>" + escaped(what) + "</i>";
		}
		return body;
	}

	/* The form values of the fake's recorded requests of one method. */
	std::vector<std::map<std::string, std::string>> requests_of(const std::string &method)
	{
		std::vector<std::map<std::string, std::string>> out;
		for (const auto &r : fake.requests()) {
			if (r["method"] != method)
				continue;
			std::map<std::string, std::string> form;
			for (const auto &kv : r["form"])
				form[kv[0]] = kv[1];
			out.push_back(form);
		}
		return out;
	}

	/* Merges one history page into a fresh entry and compares every
	 * stored field with what a real JSON parser reads from the same
	 * answer; checks the requests the merge made. Returns the answer's
	 * oldest ts (for the next page) and adds the number of distinct
	 * permalinks to *quotes. */
	std::string check_page(const char *channel, const char *latest, size_t *quotes)
	{
		SCOPED_TRACE(std::string(channel) + " before " + (latest ? latest : "now"));
		users_cache_reset();
		quote_cache_reset();
		entry = new_entry();
		const std::string body = history(channel, nullptr, latest, "50");
		EXPECT_FALSE(body.empty());
		if (body.empty())
			return "";
		fake.reset(); /* count only the requests the merge makes */
		merge(body);

		const json answer = json::parse(body);
		std::vector<json> kept;
		std::string newest, oldest;
		for (const auto &m : answer["messages"]) {
			std::string ts = m["ts"];
			if (newest.empty() || ts_cmp(ts.c_str(), newest.c_str()) > 0)
				newest = ts;
			if (oldest.empty() || ts_cmp(ts.c_str(), oldest.c_str()) < 0)
				oldest = ts;
			static const std::set<std::string> left_out = {"channel_join", "channel_leave",
								       "group_join", "group_leave"};
			if (!left_out.count(m.value("subtype", "")))
				kept.push_back(m);
		}
		std::sort(kept.begin(), kept.end(), [](const json &a, const json &b) {
			return ts_cmp(a["ts"].get<std::string>().c_str(), b["ts"].get<std::string>().c_str()) > 0;
		});
		EXPECT_EQ(save, newest.empty() ? 0 : 1);
		EXPECT_EQ(entry->has_more, answer["has_more"].get<bool>() ? 1 : 0);
		EXPECT_EQ(entry->newest_seen, newest);
		EXPECT_EQ((size_t)entry->count, kept.size());
		if ((size_t)entry->count != kept.size())
			return oldest;

		std::set<std::string> authors, mentioned;
		std::set<std::pair<std::string, std::string>> permalinks;
		const std::regex mention("<@(U[A-Z0-9]+)");
		const std::regex link(
			"<https://acme\\.slack\\.com/archives/([A-Z0-9]+)/p([0-9]{10})([0-9]{6})");
		for (size_t i = 0; i < kept.size(); i++) {
			const json &m = kept[i];
			const std::string user = m.value("user", "");
			const struct message_entry *got = &entry->messages[i];
			SCOPED_TRACE(m["ts"].get<std::string>() + " " + m.value("text", ""));
			EXPECT_EQ(got->ts, m["ts"].get<std::string>());
			EXPECT_EQ(got->sender, expected_sender(m));
			EXPECT_EQ(got->markup, expected_body(m));
			const uint32_t flags = (m.contains("edited") ? MSG_EDITED : 0u) |
					       (m.value("subtype", "") == "thread_broadcast" ? MSG_BROADCAST : 0u) |
					       (is_bot(m) ? MSG_BOT : 0u);
			EXPECT_EQ(got->flags, flags);
			EXPECT_EQ(got->thread_ts, m.value("thread_ts", ""));
			EXPECT_EQ(got->reply_count, m.value("reply_count", 0));
			EXPECT_EQ(got->latest_reply, m.value("latest_reply", ""));
			EXPECT_EQ(got->reactions[0] != '\0', m.contains("reactions"));
			/* A person's message, or a bot's named by nothing but its user,
			 * costs that user's name. */
			if (!user.empty() && (!is_bot(m) || (m.value("username", "").empty() &&
							    !(m.contains("bot_profile") &&
							      !m["bot_profile"].value("name", "").empty()))))
				authors.insert(user);
			for (const std::string &text : texts_of(m)) {
				for (std::sregex_iterator it(text.begin(), text.end(), mention), e; it != e; ++it)
					mentioned.insert((*it)[1]);
				for (std::sregex_iterator it(text.begin(), text.end(), link), e; it != e; ++it)
					permalinks.insert(
						{(*it)[1], std::string((*it)[2]) + "." + std::string((*it)[3])});
			}
		}
		*quotes += permalinks.size();

		/* users.info: once per user that was needed, never twice. */
		std::multiset<std::string> asked;
		for (const auto &form : requests_of("users.info"))
			asked.insert(form.at("user"));
		for (const auto &u : asked)
			EXPECT_EQ(asked.count(u), 1u) << u;
		for (const auto &u : authors)
			EXPECT_EQ(asked.count(u), 1u) << u;
		for (const auto &u : asked)
			EXPECT_TRUE(authors.count(u) || mentioned.count(u)) << u;

		/* conversations.history: one exact request per distinct permalink. */
		std::set<std::pair<std::string, std::string>> fetched;
		for (const auto &form : requests_of("conversations.history")) {
			EXPECT_EQ(form.size(), 6u);
			EXPECT_EQ(form.at("latest"), form.at("oldest"));
			EXPECT_EQ(form.at("inclusive"), "true");
			EXPECT_EQ(form.at("limit"), "1");
			EXPECT_TRUE(fetched.insert({form.at("channel"), form.at("latest")}).second)
				<< "fetched twice: " << form.at("latest");
		}
		EXPECT_EQ(fetched, permalinks);
		return oldest;
	}

	FakeSlack fake;
	json workspace;
	struct config cfg = {};
	struct http_transport transport = {};
	struct call_ctx ctx = {};
	entry_ptr entry;
	int save = 0, repaint = 0;
};

/* Merges one history page into a fresh entry and compares every stored
 * field with what a real JSON parser reads from the same answer; checks
 * the requests the merge made. Returns the answer's oldest ts (for the
 * next page) and adds the number of distinct permalinks to *quotes. */

TEST_F(MergeFromFake, EveryConversationMergesAsARealParserReadsIt)
{
	size_t quotes = 0;
	std::string older = check_page("C07ENGBACK1", nullptr, &quotes);
	for (int page = 0; page < 2 && !HasFatalFailure(); page++)
		older = check_page("C07ENGBACK1", older.c_str(), &quotes);
	std::vector<std::string> ids;
	for (const auto &c : workspace["channels"])
		ids.push_back(c["id"]);
	for (const auto &d : workspace["ims"])
		ids.push_back(d["id"]);
	for (const auto &id : ids) {
		if (id == "C07ENGBACK1" || HasFatalFailure())
			continue;
		check_page(id.c_str(), nullptr, &quotes);
	}
	EXPECT_GT(quotes, 2u) << "the sample should quote messages";
}

TEST_F(MergeFromFake, EscapedNonAsciiTextArrivesAsUtf8)
{
	merge(history("C07GENERAL1", nullptr, nullptr, nullptr));
	ASSERT_GT(entry->count, 5);
	std::string all;
	for (int i = 0; i < entry->count; i++)
		all += std::string(entry->messages[i].sender) + "\n" + entry->messages[i].markup + "\n";
	for (const char *s : {"Caf\xc3\xa9 Ol\xc3\xa9", "\xe3\x82\x88\xe3\x81\x86\xe3\x81\x93\xe3\x81\x9d",
			      "\xf0\x9f\x8d\x95", "Elena M\xc3\xa1rquez", "\xe2\x80\x94"})
		EXPECT_NE(all.find(s), std::string::npos) << s;
	EXPECT_EQ(all.find("\\u"), std::string::npos);
	EXPECT_EQ(all.find("\\/"), std::string::npos);
}

TEST_F(MergeFromFake, TheNewestPageAgainAddsOnlyTheNewMessage)
{
	merge(history("C07GENERAL1", nullptr, nullptr, "50"));
	const int before = entry->count;
	const std::string mark = entry->newest_seen;
	struct slack_result r = {};
	ASSERT_EQ(slack_chat_post_message(&cfg, &transport, &r, "C07GENERAL1",
					  "fresh \xc3\xa9 news & <@U07AIKO0004>", nullptr),
		  0);
	char posted[MODEL_TS_CAP] = "";
	json_member_string(r.body, r.body + strlen(r.body), "ts", posted, sizeof posted);
	free(r.body);
	ASSERT_GT(ts_cmp(posted, mark.c_str()), 0);

	merge(history("C07GENERAL1", nullptr, nullptr, "50"));
	EXPECT_EQ(save, 1);
	EXPECT_EQ(repaint, 1);
	ASSERT_EQ(entry->count, before + 1);
	EXPECT_STREQ(entry->messages[0].ts, posted);
	EXPECT_STREQ(entry->newest_seen, posted);
	EXPECT_STREQ(entry->messages[0].sender, "Sam");
	EXPECT_EQ(entry->messages[0].markup,
		  expected_markup("fresh \xc3\xa9 news &amp; <@U07AIKO0004>"));
	for (int i = 0; i < entry->count; i++)
		EXPECT_EQ(entry->messages[i].flags & MSG_GAP_BELOW, 0u) << i;

	/* Nothing new: the same page changes nothing. */
	merge(history("C07GENERAL1", nullptr, nullptr, "50"));
	EXPECT_EQ(save, 0);
	EXPECT_EQ(repaint, 0);
	EXPECT_EQ(entry->count, before + 1);
}

TEST_F(MergeFromFake, AnOlderPageExtendsTheHeldRunBelowItsOldestMessage)
{
	merge(history("C07ENGBACK1", nullptr, nullptr, "50"));
	ASSERT_EQ(entry->has_more, 1);
	const std::string newest = entry->messages[0].ts;
	const std::string oldest_kept = entry->messages[entry->count - 1].ts;
	const int count = entry->count;
	const std::string body = history("C07ENGBACK1", nullptr, oldest_kept.c_str(), "50");
	save = repaint = 0;
	const struct merge_span older = {oldest_kept.c_str(), nullptr};
	merge_page(entry.get(), body.c_str(), &older, &save, &repaint, &ctx);
	EXPECT_GT(entry->count, count);
	EXPECT_EQ(entry->messages[0].ts, newest);
	for (int i = 1; i < entry->count; i++) {
		EXPECT_GT(ts_cmp(entry->messages[i - 1].ts, entry->messages[i].ts), 0);
		EXPECT_EQ(entry->messages[i].flags & MSG_GAP_BELOW, 0u) << i;
	}
}

TEST_F(MergeFromFake, FailingUsersInfoLeavesTheUserIds)
{
	fake.add_faults(json::parse(
		R"([{"method":"users.info","count":-1,"action":"error","error":"user_not_found"}])"));
	merge(history("C07GENERAL1", nullptr, nullptr, "50"));
	ASSERT_GT(entry->count, 0);
	std::set<std::string> authors;
	for (int i = 0; i < entry->count; i++) {
		EXPECT_EQ(entry->messages[i].sender[0], 'U') << entry->messages[i].sender;
		authors.insert(entry->messages[i].sender);
	}
	/* Each unknown author asked once, however many messages they wrote,
	 * and not again when the page is merged again. */
	std::multiset<std::string> asked;
	for (auto &form : requests_of("users.info"))
		asked.insert(form["user"]);
	for (const auto &a : authors)
		EXPECT_EQ(asked.count(a), 1u) << a;
	ASSERT_LT(authors.size(), (size_t)entry->count) << "some author wrote more than one";
	const size_t calls = requests_of("users.info").size();
	merge(history("C07GENERAL1", nullptr, nullptr, "50"));
	EXPECT_EQ(requests_of("users.info").size(), calls);
}

} // namespace

/* ---- the span an answer covers ---- */

namespace
{

/* "11 10 9* 5" : held messages newest first, "*" a gap below. */
void hold(struct channel_entry *e, const std::string &text)
{
	std::istringstream in(text);
	for (std::string w; in >> w;) {
		const bool gap = w.back() == '*';
		if (gap)
			w.pop_back();
		struct message_entry *msg = msg_open_slot(e, (w + ".0").c_str());
		msg_set_markup(msg, ("m" + w).c_str(), w.size() + 1);
		if (gap)
			msg->flags |= MSG_GAP_BELOW;
	}
}

std::string held(const struct channel_entry *e)
{
	std::string s;
	for (int j = 0; j < e->count; j++) {
		std::string ts = e->messages[j].ts;
		s += (j ? " " : "") + ts.substr(0, ts.find('.'));
		if (e->messages[j].flags & MSG_GAP_BELOW)
			s += "*";
		if (std::string(e->messages[j].markup) != "m" + ts.substr(0, ts.find('.')))
			s += "'"; /* the answer's text */
	}
	return s;
}

/* An answer: its shown messages, its oldest ts (hidden ones included). */
void batch_of(struct merge_batch *b, const std::string &text, const std::string &oldest,
              int has_more)
{
	memset(b, 0, sizeof *b);
	std::istringstream in(text);
	std::vector<std::string> ts;
	for (std::string w; in >> w;)
		ts.push_back(w);
	b->msgs = static_cast<struct message_entry *>(calloc(ts.size() + 1, sizeof b->msgs[0]));
	for (const auto &w : ts) {
		struct message_entry *msg = &b->msgs[b->count++];
		snprintf(msg->ts, sizeof msg->ts, "%s.0", w.c_str());
		msg_set_markup(msg, ("m" + w).c_str(), w.size() + 1);
		if (w.size() > 1 && w[0] == '9' && w[1] == '9')
			msg_set_markup(msg, "edited", 6);
	}
	b->has_more = has_more;
	if (!ts.empty()) {
		snprintf(b->newest, sizeof b->newest, "%s.0", ts.front().c_str());
		snprintf(b->newest_any, sizeof b->newest_any, "%s.0", ts.front().c_str());
	}
	std::string low = oldest.empty() ? (ts.empty() ? "" : ts.back()) : oldest;
	if (!low.empty())
		snprintf(b->oldest, sizeof b->oldest, "%s.0", low.c_str());
}

} // namespace

TEST(MergeSpan, TheHeldMessagesStayOneRunWithTheServices)
{
	struct row {
		const char *what;
		const char *before;
		int has_more_before;
		const char *latest, *oldest; /* the request ("" none) */
		const char *answer, *answer_oldest;
		int more;
		const char *after;
		int has_more_after;
	} rows[] = {
		{"newest page overlapping the held run", "9 8 7", 1, "", "", "11 10 9 8", "", 1,
		 "11 10 9 8 7", 1},
		{"newest page far above the held run: a gap", "5 4 3", 1, "", "", "11 10 9", "", 1,
		 "11 10 9* 5 4 3", 1},
		{"a message sent from an older page", "30* 9 8", 1, "", "", "30 12 11 10", "", 1,
		 "30 12 11 10* 9 8", 1},
		{"the same, the gap within one page", "30* 9 8", 1, "", "", "30 12 11 10 9", "", 1,
		 "30 12 11 10 9 8", 1},
		{"deleted inside the newest page", "9 8 7", 1, "", "", "9 7", "", 1, "9 7", 1},
		{"deleted below a whole conversation", "9 8 7", 1, "", "", "9", "", 0, "9", 0},
		{"an edit replaces the text", "99 8", 0, "", "", "99 8", "", 0, "99' 8", 0},
		{"a hidden record is the answer's oldest", "9 8 7", 1, "", "", "10 9", "6", 1,
		 "10 9", 1},
		{"gap filled to its bottom", "11 10* 5 4", 0, "10", "5", "9 8 7 6", "", 0,
		 "11 10 9 8 7 6 5 4", 0},
		{"gap filled in part", "11 10* 5 4", 0, "10", "5", "9 8", "", 1, "11 10 9 8* 5 4", 0},
		{"gap: only hidden records in the page", "11 10* 5 4", 0, "10", "5", "", "8", 1,
		 "11 10* 5 4", 0},
		{"gap: nothing at all in it", "11 10* 5 4", 0, "10", "5", "", "", 0, "11 10 5 4", 0},
		{"a cursor's page below the one before", "11 10 9 8* 5 4", 0, "8", "5", "7 6", "", 0,
		 "11 10 9 8 7 6 5 4", 0},
		{"older page", "9 8 7", 1, "7", "", "6 5", "", 1, "9 8 7 6 5", 1},
		{"older page reaching the start", "9 8 7", 1, "7", "", "6 5", "", 0, "9 8 7 6 5", 0},
		{"older page of hidden records only", "9 8 7", 1, "7", "", "", "6", 1, "9 8 7", 1},
		{"newer page after let-go messages", "5 4", 1, "", "5", "8 7 6", "", 1, "8 7 6 5 4", 1},
		{"newer page below a held newest run", "20 19 5 4", 1, "", "5", "8 7 6", "", 1,
		 "20 19* 8 7 6 5 4", 1},
		{"newer page reaching the newest", "20 19* 5 4", 1, "", "5", "8 7 6", "", 0,
		 "8 7 6 5 4", 1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		entry_ptr e = new_entry();
		hold(e.get(), r.before);
		e->has_more = r.has_more_before;
		struct merge_batch b;
		batch_of(&b, r.answer, r.answer_oldest, r.more);
		const std::string latest = r.latest[0] ? std::string(r.latest) + ".0" : "";
		const std::string oldest = r.oldest[0] ? std::string(r.oldest) + ".0" : "";
		const struct merge_span span = {latest.c_str(), oldest.c_str()};
		int save = 0, repaint = 0;
		merge_apply(e.get(), &b, &span, &save, &repaint);
		merge_batch_free(&b);
		EXPECT_EQ(held(e.get()), r.after);
		EXPECT_EQ(e->has_more, r.has_more_after);
		EXPECT_EQ(save, held(e.get()) != r.before || r.has_more_after != r.has_more_before ||
		                    std::string(r.answer).size() > 0);
	}
}

TEST(MergeSpan, TheNewestPageSaysWhatTheNewestMessageIs)
{
	entry_ptr e = new_entry();
	struct merge_batch b;
	const struct merge_span head = {"", ""};
	batch_of(&b, "9 8", "", 0);
	merge_apply(e.get(), &b, &head, nullptr, nullptr);
	merge_batch_free(&b);
	EXPECT_STREQ(e->newest_seen, "9.0");
	/* An older page never moves it back; the newest page does. */
	const struct merge_span older = {"8.0", ""};
	batch_of(&b, "7", "", 0);
	merge_apply(e.get(), &b, &older, nullptr, nullptr);
	merge_batch_free(&b);
	EXPECT_STREQ(e->newest_seen, "9.0");
	batch_of(&b, "8 7", "", 0);
	merge_apply(e.get(), &b, &head, nullptr, nullptr);
	merge_batch_free(&b);
	EXPECT_STREQ(e->newest_seen, "8.0");
	EXPECT_EQ(held(e.get()), "8 7");
}
