/* The Web API call and its wrappers. The call's own logic
 * (checks, encoding, retries, error codes, log masking) runs against a
 * scripted transport that records what it was asked to send; the wire
 * behaviour runs through the real curl transport against the loopback
 * fake workspace. */
#include "client/slack.h"
#include "client/slack_hooks.h"

#include "client/http.h"
#include "client/json.h"
#include "client/users_cache.h"
#include "client/users_cache_hooks.h"
#include "support/fake_slack.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

/* ---- a scripted transport ---- */

struct canned {
	int rc;
	long status;
	int retry_after;
	std::string body;
	long took_ms = 0; /* how far the transfer moves the test clock */
};

struct sent {
	std::string url;
	std::string body;
	std::vector<std::string> headers;
	long limit_ms = 0; /* the transfer limit the call gave this request */
};

/* The clock of the calls' time limits in these tests: scripted transfers
 * move it, real transfers only where a test asks for the real clock
 * beneath (real_transfers), so that limits are computed exactly. The
 * waits the sleep hook records count as spent by the call itself. */
long long slept_ms;

struct script {
	std::deque<canned> replies;
	std::vector<sent> requests;
};

int scripted_post(void *handle, const char *url, const char *body, const char *const *headers,
                  char **body_out, long *status_out, int *retry_after_out)
{
	script *s = static_cast<script *>(handle);
	sent r{url ? url : "", body ? body : "", {}};
	for (size_t i = 0; headers && headers[i]; i++)
		r.headers.emplace_back(headers[i]);
	r.limit_ms = http_thread_limit();
	s->requests.push_back(r);
	*body_out = nullptr;
	*status_out = 0;
	*retry_after_out = 0;
	if (s->replies.empty())
		return -1;
	canned c = s->replies.front();
	if (s->replies.size() > 1)
		s->replies.pop_front();
	slept_ms += c.took_ms;
	if (c.rc != 0)
		return -1;
	*body_out = strdup(c.body.c_str());
	*status_out = c.status;
	*retry_after_out = c.retry_after;
	return 0;
}

struct log_capture {
	std::vector<std::string> lines;
};

void capture_log(void *user, const char *line)
{
	static_cast<log_capture *>(user)->lines.emplace_back(line);
}

bool real_transfers;

long long test_clock(void *)
{
	return slept_ms + (real_transfers ? http_clock_ms() : 0);
}

void record_sleep(void *user, int seconds)
{
	static_cast<std::vector<int> *>(user)->push_back(seconds);
}

void use_test_clock()
{
	slept_ms = 0;
	real_transfers = false;
	slack_set_clock(test_clock, nullptr);
}

void restore_clock_and_limits()
{
	slack_set_clock(nullptr, nullptr);
	slack_limits_set(0, 0);
	http_thread_limit_set(0);
}

const char *const user_token = "xoxp-1111-2222-secretuserpart";
const char *const session_token = "xoxc-3333-4444-secretsessionpart";

void set_cookie(config *cfg, const char *name, const char *value)
{
	int i = cfg->cookie_count++;
	snprintf(cfg->cookies[i].name, sizeof cfg->cookies[i].name, "%s", name);
	snprintf(cfg->cookies[i].value, sizeof cfg->cookies[i].value, "%s", value);
}

class SlackCall : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		memset(&cfg, 0, sizeof cfg);
		snprintf(cfg.token, sizeof cfg.token, "%s", user_token);
		t.post_form = scripted_post;
		t.get = nullptr;
		t.handle = &s;
		slack_set_log(capture_log, &log);
		slack_set_sleep(record_sleep, &sleeps);
		use_test_clock();
		slack_seed(12345);
		slack_session_reset();
		slack_set_api_base("https://api.example.test/api/");
	}
	void TearDown() override
	{
		free(r.body);
		slack_set_log(default_log, nullptr);
		slack_set_sleep(nullptr, nullptr);
		restore_clock_and_limits();
		slack_set_api_base(nullptr);
		slack_session_reset();
	}

	void reply(long status, const std::string &body, int retry_after = 0)
	{
		s.replies.push_back({0, status, retry_after, body});
	}
	int call(const char *method, std::vector<slack_param> params = {})
	{
		free(r.body);
		r.body = nullptr;
		return slack_call(&cfg, &t, method, params.empty() ? nullptr : params.data(),
		                  (int)params.size(), &r);
	}

	config cfg;
	script s;
	http_transport t;
	slack_result r{};
	log_capture log;
	std::vector<int> sleeps;
};

TEST_F(SlackCall, SuccessHandsOverTheBodyAndPostsToTheMethodUrl)
{
	reply(200, "{\"ok\":true,\"user_id\":\"U1\"}");
	ASSERT_EQ(call("auth.test"), 0);
	EXPECT_EQ(r.ok, 1);
	EXPECT_STREQ(r.error, "");
	ASSERT_NE(r.body, nullptr);
	EXPECT_STREQ(r.body, "{\"ok\":true,\"user_id\":\"U1\"}");
	EXPECT_EQ(r.likely_revoked, 0);
	ASSERT_EQ(s.requests.size(), 1u);
	EXPECT_EQ(s.requests[0].url, "https://api.example.test/api/auth.test");
	EXPECT_EQ(s.requests[0].body, std::string("token=") + "xoxp-1111-2222-secretuserpart");
	EXPECT_TRUE(log.lines.empty());
}

TEST_F(SlackCall, EarlyFailuresSendNothingAndLogOnce)
{
	std::string big(5000, 'v');
	struct row {
		const char *name;
		const char *method;
		std::vector<slack_param> params;
		void (*setup)(config *, http_transport *);
		const char *code;
		const char *logged_method;
	} rows[] = {
	    {"absent method", nullptr, {}, nullptr, "invalid_argument", "(none)"},
	    {"empty method", "", {}, nullptr, "invalid_argument", ""},
	    {"transport without post",
	     "auth.test",
	     {},
	     [](config *, http_transport *tr) { tr->post_form = nullptr; },
	     "invalid_argument",
	     "auth.test"},
	    {"outside the list", "chat.delete", {}, nullptr, "method_not_allowed", "chat.delete"},
	    {"a method the program never calls", "emoji.list", {}, nullptr, "method_not_allowed",
	     "emoji.list"},
	    {"case matters", "Auth.test", {}, nullptr, "method_not_allowed", "Auth.test"},
	    {"no parameters at all",
	     "conversations.replies",
	     {},
	     nullptr,
	     "missing_channel",
	     "conversations.replies"},
	    {"second required missing",
	     "conversations.replies",
	     {{"channel", "C1"}},
	     nullptr,
	     "missing_ts",
	     "conversations.replies"},
	    {"required with empty value",
	     "conversations.replies",
	     {{"channel", "C1"}, {"ts", ""}},
	     nullptr,
	     "missing_ts",
	     "conversations.replies"},
	    {"required with absent value",
	     "conversations.mark",
	     {{"channel", "C1"}, {"ts", nullptr}},
	     nullptr,
	     "missing_ts",
	     "conversations.mark"},
	    {"empty token",
	     "auth.test",
	     {},
	     [](config *c, http_transport *) { c->token[0] = 0; },
	     "no_token",
	     "auth.test"},
	    {"session token without d",
	     "auth.test",
	     {},
	     [](config *c, http_transport *) {
		     snprintf(c->token, sizeof c->token, "%s", session_token);
		     set_cookie(c, "d-s", "1700000000");
	     },
	     "cookie_set_incomplete",
	     "auth.test"},
	    {"cookie header over 4095 bytes",
	     "auth.test",
	     {},
	     [](config *c, http_transport *) {
		     snprintf(c->token, sizeof c->token, "%s", session_token);
		     std::string v(2047, 'c');
		     set_cookie(c, "d", v.c_str());
		     set_cookie(c, "b", v.c_str());
	     },
	     "cookie_overflow",
	     "auth.test"},
	    {"body over 8191 bytes",
	     "search.messages",
	     {{"query", big.c_str()}, {"cursor", big.c_str()}},
	     nullptr,
	     "body_overflow",
	     "search.messages"},
	};
	for (const row &rw : rows) {
		SCOPED_TRACE(rw.name);
		SetUp();
		if (rw.setup)
			rw.setup(&cfg, &t);
		EXPECT_EQ(call(rw.method, rw.params), -1);
		EXPECT_EQ(r.ok, 0);
		EXPECT_STREQ(r.error, rw.code);
		EXPECT_EQ(r.body, nullptr);
		EXPECT_EQ(r.retry_after, 0);
		EXPECT_EQ(s.requests.size(), 0u);
		ASSERT_EQ(log.lines.size(), 1u);
		EXPECT_EQ(log.lines[0],
		          std::string("slack: method ") + rw.logged_method + " error " + rw.code);
		log.lines.clear();
		t.post_form = scripted_post;
	}
}

TEST_F(SlackCall, AbsentArgumentsAreInvalid)
{
	EXPECT_EQ(slack_call(nullptr, &t, "auth.test", nullptr, 0, &r), -1);
	EXPECT_STREQ(r.error, "invalid_argument");
	EXPECT_EQ(slack_call(&cfg, nullptr, "auth.test", nullptr, 0, &r), -1);
	EXPECT_STREQ(r.error, "invalid_argument");
	EXPECT_EQ(log.lines.size(), 2u);
	log.lines.clear();
	EXPECT_EQ(slack_call(&cfg, &t, "auth.test", nullptr, 0, nullptr), -1);
	EXPECT_TRUE(log.lines.empty()) << "no result: nothing else happens, not even a log line";
	EXPECT_TRUE(s.requests.empty());
}

TEST_F(SlackCall, BodyOf8191BytesIsSentAnd8192IsRefused)
{
	reply(200, "{\"ok\":true}");
	/* "token=xoxp-1111-2222-secretuserpart" + "&query=" + value */
	size_t fixed = strlen("token=") + strlen(user_token) + strlen("&query=");
	std::string fits(8191 - fixed, 'q');
	ASSERT_EQ(call("search.messages", {{"query", fits.c_str()}}), 0);
	ASSERT_EQ(s.requests.size(), 1u);
	EXPECT_EQ(s.requests[0].body.size(), 8191u);
	std::string over = fits + "q";
	EXPECT_EQ(call("search.messages", {{"query", over.c_str()}}), -1);
	EXPECT_STREQ(r.error, "body_overflow");
	/* An encoded byte that would straddle the end counts whole. */
	std::string straddle = fits.substr(2) + " ";
	EXPECT_EQ(call("search.messages", {{"query", straddle.c_str()}}), -1);
	EXPECT_STREQ(r.error, "body_overflow");
	EXPECT_EQ(s.requests.size(), 1u);
}

TEST_F(SlackCall, CookieHeaderOf4095BytesIsSentAnd4096IsRefused)
{
	reply(200, "{\"ok\":true}");
	snprintf(cfg.token, sizeof cfg.token, "%s", session_token);
	/* "Cookie: d=" + 2047 + "; b=" + rest */
	std::string first(2047, 'd');
	std::string rest(4095 - strlen("Cookie: d=") - 2047 - strlen("; b="), 'b');
	set_cookie(&cfg, "d", first.c_str());
	set_cookie(&cfg, "b", rest.c_str());
	ASSERT_EQ(call("auth.test"), 0) << r.error;
	ASSERT_EQ(s.requests.size(), 1u);
	ASSERT_EQ(s.requests[0].headers.size(), 1u);
	EXPECT_EQ(s.requests[0].headers[0].size(), 4095u);
	snprintf(cfg.cookies[1].value, sizeof cfg.cookies[1].value, "%sb", rest.c_str());
	EXPECT_EQ(call("auth.test"), -1);
	EXPECT_STREQ(r.error, "cookie_overflow");
	EXPECT_EQ(s.requests.size(), 1u);
}

TEST_F(SlackCall, FormEncodingKeepsOnlyUnreservedBytes)
{
	reply(200, "{\"ok\":true}");
	struct row {
		const char *value;
		const char *encoded;
	} rows[] = {
	    {"a b&c", "a%20b%26c"},
	    {"AZaz09-._~", "AZaz09-._~"},
	    {"é", "%C3%A9"},
	    {"今日は", "%E4%BB%8A%E6%97%A5%E3%81%AF"},
	    {"😀", "%F0%9F%98%80"},
	    {"a+b=c/d?e%f", "a%2Bb%3Dc%2Fd%3Fe%25f"},
	    {"\"<\n>\"", "%22%3C%0A%3E%22"},
	};
	for (const row &rw : rows) {
		SCOPED_TRACE(rw.value);
		s.requests.clear();
		ASSERT_EQ(call("search.messages", {{"query", rw.value}}), 0);
		ASSERT_EQ(s.requests.size(), 1u);
		EXPECT_EQ(s.requests[0].body,
		          std::string("token=") + user_token + "&query=" + rw.encoded);
	}
}

TEST_F(SlackCall, EmptyOrAbsentPairsAreNotSentAndOrderIsKept)
{
	reply(200, "{\"ok\":true}");
	ASSERT_EQ(call("conversations.history", {{"channel", "C1"},
	                                         {"cursor", ""},
	                                         {"oldest", nullptr},
	                                         {nullptr, "x"},
	                                         {"", "y"},
	                                         {"latest", "1700000000.000100"},
	                                         {"limit", "50"}}),
	          0);
	EXPECT_EQ(s.requests.at(0).body, std::string("token=") + user_token +
	                                     "&channel=C1&latest=1700000000.000100&limit=50");
}

TEST_F(SlackCall, CookieHeaderGoesOnlyWithASessionToken)
{
	reply(200, "{\"ok\":true}");
	set_cookie(&cfg, "d", "xoxd-sample%2Fcookie%3D%3D");
	set_cookie(&cfg, "d-s", "1700000000");
	ASSERT_EQ(call("auth.test"), 0);
	EXPECT_TRUE(s.requests.at(0).headers.empty()) << "user token: no cookies";
	snprintf(cfg.token, sizeof cfg.token, "%s", session_token);
	ASSERT_EQ(call("auth.test"), 0);
	EXPECT_EQ(s.requests.at(1).headers,
	          std::vector<std::string>{"Cookie: d=xoxd-sample%2Fcookie%3D%3D; d-s=1700000000"});
	EXPECT_EQ(s.requests.at(1).body, std::string("token=") + session_token);
	/* A prefix that merely resembles the user one is a session token. */
	snprintf(cfg.token, sizeof cfg.token, "xoxp_1234");
	ASSERT_EQ(call("auth.test"), 0);
	EXPECT_EQ(s.requests.at(2).headers.size(), 1u);
}

TEST_F(SlackCall, RateLimitIsRetriedThriceThenTheServicesErrorAndLastBodyReturned)
{
	reply(429, "{\"ok\":false,\"error\":\"ratelimited\",\"n\":1}", 3);
	reply(429, "{\"ok\":false,\"error\":\"ratelimited\",\"n\":2}", 1);
	reply(429, "{\"ok\":false,\"error\":\"ratelimited\",\"n\":3}", 5);
	reply(429, "{\"ok\":false,\"error\":\"ratelimited\",\"n\":4}", 7);
	EXPECT_EQ(call("auth.test"), -1);
	EXPECT_EQ(s.requests.size(), 4u);
	EXPECT_EQ(sleeps, (std::vector<int>{3, 1, 5}));
	EXPECT_STREQ(r.error, "ratelimited");
	ASSERT_NE(r.body, nullptr);
	EXPECT_STREQ(r.body, "{\"ok\":false,\"error\":\"ratelimited\",\"n\":4}");
	EXPECT_EQ(r.retry_after, 7);
	EXPECT_EQ(log.lines, std::vector<std::string>{"slack: method auth.test error ratelimited"});
}

/* One call takes at most 10 s in all, and a retry needs a second left
 * after its wait: a Retry-After past what is left ends the call at once
 * with that answer, its Retry-After kept for the caller to say when to
 * try again. */
TEST_F(SlackCall, ARetryAfterPastTheWaitLeftEndsTheCallAtOnce)
{
	const struct {
		const char *name;
		long status;
		std::vector<int> retry_afters; /* one per answer, the last one repeats */
		std::vector<int> sleeps;
		const char *error;
		int retry_after;
	} rows[] = {
	    {"five minutes", 429, {300}, {}, "ratelimited", 300},
	    {"a day, past the old cap", 429, {86400}, {}, "ratelimited", 86400},
	    {"one second more than the budget", 429, {11}, {}, "ratelimited", 11},
	    {"the whole limit leaves no time to try again", 429, {10}, {}, "ratelimited", 10},
	    {"nine seconds, then one more", 429, {9, 1}, {9}, "ratelimited", 1},
	    {"eight seconds, then one more", 429, {8, 1, 5}, {8, 1}, "ratelimited", 5},
	    {"three of four", 429, {4, 4, 4}, {4, 4}, "ratelimited", 4},
	    {"a server error that names its wait", 503, {120}, {}, "server_error", 120},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		s.requests.clear();
		s.replies.clear();
		sleeps.clear();
		log.lines.clear();
		int n = 0;
		for (int ra : row.retry_afters) {
			n++;
			reply(row.status,
			      row.status == 429 ? "{\"ok\":false,\"error\":\"ratelimited\",\"n\":" +
			                              std::to_string(n) + "}"
			                        : "<html>busy " + std::to_string(n) + "</html>",
			      ra);
		}
		EXPECT_EQ(call("auth.test"), -1);
		EXPECT_EQ(sleeps, row.sleeps);
		EXPECT_EQ(s.requests.size(), row.sleeps.size() + 1);
		EXPECT_STREQ(r.error, row.error);
		EXPECT_EQ(r.retry_after, row.retry_after);
		ASSERT_NE(r.body, nullptr) << "the last answer is kept";
		EXPECT_NE(std::string(r.body).find(std::to_string(row.sleeps.size() + 1)),
		          std::string::npos)
		    << r.body;
		EXPECT_EQ(log.lines.size(), 1u);
	}
}

TEST_F(SlackCall, WithoutRetryAfterTheWaitsAreJitteredAndCutToTheBudget)
{
	for (uint32_t seed : {1u, 7u, 99u, 123456u, 0xFFFFFFFFu, 42u, 4242u, 31337u}) {
		SCOPED_TRACE(seed);
		sleeps.clear();
		s.requests.clear();
		s.replies.clear();
		reply(503, "<html>busy</html>");
		slack_seed(seed);
		EXPECT_EQ(call("auth.test"), -1);
		EXPECT_STREQ(r.error, "server_error");
		EXPECT_EQ(r.retry_after, 0);
		ASSERT_GE(sleeps.size(), 1u);
		ASSERT_LE(sleeps.size(), 3u);
		EXPECT_EQ(s.requests.size(), sleeps.size() + 1);
		int total = 0;
		for (size_t i = 0; i < sleeps.size(); i++) {
			EXPECT_GE(sleeps[i], 0);
			EXPECT_LE(sleeps[i], 8 << i);
			total += sleeps[i];
		}
		EXPECT_LE(total, 9) << "a second is kept for the last try";
		/* Fewer than three waits only when the limit ran out. */
		if (sleeps.size() < 3) {
			EXPECT_EQ(total, 9);
		}
	}
}

/* Time limits count transfers too: every transfer gets what is left of
 * the call's 10 s, a retry needs its wait and a second more, and slow
 * answers use up the limit as waits do. */
TEST_F(SlackCall, TransfersAndWaitsShareTheCallsLimit)
{
	struct answer {
		long status;
		int retry_after;
		long took_ms;
	};
	const struct {
		const char *name;
		std::vector<answer> answers;
		std::vector<long> limits; /* given to each transfer */
		std::vector<int> sleeps;
		const char *error;
		int retry_after;
	} rows[] = {
	    {"a slow 503 with Retry-After, then too little left",
	     {{503, 2, 6000}, {503, 2, 500}},
	     {10000, 2000},
	     {2},
	     "server_error",
	     2},
	    {"slow rate limits until the limit is spent",
	     {{429, 1, 3000}, {429, 1, 3000}, {429, 1, 2000}},
	     {10000, 6000, 2000},
	     {1, 1},
	     "ratelimited",
	     1},
	    {"a Retry-After that fits before a slow answer but not after it",
	     {{429, 5, 4500}},
	     {10000},
	     {},
	     "ratelimited",
	     5},
	    {"a jittered wait is cut to leave a second",
	     {{503, 0, 7500}, {503, 0, 1000}},
	     {10000, 1500},
	     {1},
	     "server_error",
	     0},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		s.requests.clear();
		s.replies.clear();
		sleeps.clear();
		slept_ms = 0;
		for (const answer &a : row.answers)
			s.replies.push_back({0, a.status, a.retry_after,
			                     a.status == 429
			                         ? "{\"ok\":false,\"error\":\"ratelimited\"}"
			                         : "<html>busy</html>",
			                     a.took_ms});
		EXPECT_EQ(call("auth.test"), -1);
		std::vector<long> limits;
		for (const sent &q : s.requests)
			limits.push_back(q.limit_ms);
		EXPECT_EQ(limits, row.limits);
		EXPECT_EQ(sleeps, row.sleeps);
		EXPECT_STREQ(r.error, row.error);
		EXPECT_EQ(r.retry_after, row.retry_after);
		EXPECT_LE(slept_ms, 10000) << "the call ended within its limit";
	}
	EXPECT_EQ(http_thread_limit(), 0) << "the thread's transfer limit is put back";
}

/* The calls of one action share its limit (a user's tap: 10 s in all);
 * one that finds nothing left sends nothing. Without a shared limit each
 * call has its own, the thread's call limit (a background pass: 20 s). */
TEST_F(SlackCall, CallsOfOneActionShareItsLimit)
{
	EXPECT_EQ(slack_action_left(), -1);
	slack_limits_set(12000, 0);
	EXPECT_EQ(slack_action_left(), 12000);
	s.replies.push_back({0, 200, 0, "{\"ok\":true}", 8000});
	EXPECT_EQ(call("auth.test"), 0);
	EXPECT_EQ(slack_action_left(), 4000);
	s.replies.clear();
	s.replies.push_back({0, 200, 0, "{\"ok\":true}", 4000});
	EXPECT_EQ(call("conversations.list"), 0);
	EXPECT_EQ(slack_action_left(), 0);
	EXPECT_EQ(call("auth.test"), -1);
	EXPECT_STREQ(r.error, "request_timeout");
	ASSERT_EQ(s.requests.size(), 2u) << "nothing is sent with no time left";
	EXPECT_EQ(s.requests[0].limit_ms, 10000) << "a call never takes more than its own limit";
	EXPECT_EQ(s.requests[1].limit_ms, 4000);

	slack_limits_set(0, 20000);
	EXPECT_EQ(slack_action_left(), -1);
	s.replies.clear();
	s.replies.push_back({0, 200, 0, "{\"ok\":true}", 15000});
	EXPECT_EQ(call("auth.test"), 0);
	EXPECT_EQ(call("auth.test"), 0);
	ASSERT_EQ(s.requests.size(), 4u);
	EXPECT_EQ(s.requests[2].limit_ms, 20000);
	EXPECT_EQ(s.requests[3].limit_ms, 20000) << "each call has the whole call limit";
}

TEST_F(SlackCall, AnswersWithoutUsableOkMapByStatus)
{
	struct row {
		long status;
		const char *body;
		size_t requests;
		const char *code;
	} rows[] = {
	    {502, "<html>bad gateway</html>", 4, "server_error"},
	    {500, "", 4, "server_error"},
	    {429, "ratelimited", 4, "ratelimited"},
	    {200, "<html>login</html>", 1, "bad_response"},
	    {404, "not found", 1, "bad_response"},
	    {600, "odd", 1, "server_error"},
	    {200, "{\"ok\":\"true\"}", 1, "bad_response"},
	    {200, "{\"ok\":tru", 1, "bad_response"},
	    {200, "{\"ok\":trueish}", 1, "bad_response"},
	    {200, "{\"ok\":1}", 1, "bad_response"},
	    {200, "{\"ok\":fals,\"error\":\"x\"}", 1, "bad_response"},
	    {429, "{\"ok\":fals", 4, "ratelimited"},
	    {200, "{\"ok\"", 1, "bad_response"},
	    {200, "", 1, "bad_response"},
	};
	for (const row &rw : rows) {
		SCOPED_TRACE(rw.body);
		s.requests.clear();
		s.replies.clear();
		log.lines.clear();
		sleeps.clear();
		reply(rw.status, rw.body);
		EXPECT_EQ(call("auth.test"), -1);
		/* Retried ones: up to four requests, fewer when the 10 s of
		 * jittered waits ran out. */
		if (rw.requests == 1) {
			EXPECT_EQ(s.requests.size(), 1u);
		} else {
			EXPECT_GE(s.requests.size(), 2u);
		}
		EXPECT_LE(s.requests.size(), rw.requests);
		EXPECT_EQ(s.requests.size(), sleeps.size() + 1);
		EXPECT_STREQ(r.error, rw.code);
		ASSERT_NE(r.body, nullptr);
		EXPECT_STREQ(r.body, rw.body);
		EXPECT_EQ(log.lines.size(), 1u);
	}
}

TEST_F(SlackCall, OkTrueCountsWhateverTheStatus)
{
	/* "ok" is read as every boolean of an answer: any JSON blanks before
	 * the whole literal. */
	for (const char *body : {"{\"ok\": true}", "{\"ok\":\ttrue}", "{\n  \"ok\" :\r\n true\n}"}) {
		SCOPED_TRACE(body);
		s.requests.clear();
		s.replies.clear();
		sleeps.clear();
		reply(500, body);
		EXPECT_EQ(call("auth.test"), 0);
		EXPECT_EQ(r.ok, 1);
		EXPECT_EQ(s.requests.size(), 1u);
		EXPECT_TRUE(sleeps.empty());
	}
}

TEST_F(SlackCall, ServiceErrorsAreCopiedCutOrReplaced)
{
	std::string long_error(100, 'e');
	struct row {
		std::string body;
		std::string code;
	} rows[] = {
	    {"{\"ok\":false,\"error\":\"channel_not_found\"}", "channel_not_found"},
	    {"{\"error\":\"not_in_channel\",\"ok\":false}", "not_in_channel"},
	    {"{\"ok\":false}", "unknown_error"},
	    {"{\"ok\":false,\"error\":\"\"}", "unknown_error"},
	    {"{\"ok\":false,\"error\":17}", "unknown_error"},
	    {"{\"ok\":false,\"error\":\"" + long_error + "\"}", long_error.substr(0, 63)},
	};
	for (const row &rw : rows) {
		SCOPED_TRACE(rw.body);
		s.replies.clear();
		reply(200, rw.body);
		EXPECT_EQ(call("auth.test"), -1);
		EXPECT_EQ(std::string(r.error), rw.code);
		EXPECT_EQ(r.likely_revoked, 0);
	}
}

TEST_F(SlackCall, TransportFailureIsNotRetried)
{
	s.replies.push_back({-1, 0, 0, ""});
	EXPECT_EQ(call("auth.test"), -1);
	EXPECT_STREQ(r.error, "transport_failed");
	EXPECT_EQ(r.body, nullptr);
	EXPECT_EQ(s.requests.size(), 1u);
	EXPECT_TRUE(sleeps.empty());

	/* After a rate limit, a failing transport ends the call without a body. */
	s.replies.clear();
	s.requests.clear();
	reply(429, "{\"ok\":false,\"error\":\"ratelimited\"}", 2);
	s.replies.push_back({-1, 0, 0, ""});
	EXPECT_EQ(call("auth.test"), -1);
	EXPECT_STREQ(r.error, "transport_failed");
	EXPECT_EQ(r.body, nullptr);
	EXPECT_EQ(r.retry_after, 0);
	EXPECT_EQ(s.requests.size(), 2u);
}

TEST_F(SlackCall, InvalidAuthAfterASuccessMeansTheCookieSetWasRevoked)
{
	const char *invalid = "{\"ok\":false,\"error\":\"invalid_auth\"}";
	reply(200, invalid);
	EXPECT_EQ(call("auth.test"), -1);
	EXPECT_STREQ(r.error, "invalid_auth");
	EXPECT_EQ(r.likely_revoked, 0);

	s.replies.clear();
	reply(200, "{\"ok\":true}");
	ASSERT_EQ(call("auth.test"), 0);
	s.replies.clear();
	reply(200, invalid);
	EXPECT_EQ(call("auth.test"), -1);
	EXPECT_STREQ(r.error, "cookie_set_likely_revoked");
	EXPECT_EQ(r.likely_revoked, 1);
	ASSERT_NE(r.body, nullptr);
	EXPECT_STREQ(r.body, invalid);
	/* The flag is per method. */
	EXPECT_EQ(call("conversations.list"), -1);
	EXPECT_STREQ(r.error, "invalid_auth");
	slack_session_reset();
	EXPECT_EQ(call("auth.test"), -1);
	EXPECT_STREQ(r.error, "invalid_auth");
	EXPECT_EQ(log.lines.back(), "slack: method auth.test error invalid_auth");
}

TEST_F(SlackCall, LogLinesNeverCarryTokensOrCookieValues)
{
	const char *secrets[] = {"secretuserpart", "topsecretcookie", "sessioncookie",
	                         "abcdefsecret"};
	std::string method = std::string("xoxp-") + "1111-abcdefsecret";
	reply(200, "{\"ok\":false,\"error\":\"bad d=topsecretcookie;d-s=sessioncookie\"}");
	testing::internal::CaptureStderr();
	slack_set_log(default_log, nullptr);
	EXPECT_EQ(call(method.c_str()), -1);
	EXPECT_EQ(call("auth.test"), -1);
	std::string err = testing::internal::GetCapturedStderr();
	slack_set_log(capture_log, &log);
	EXPECT_EQ(call("auth.test"), -1);
	ASSERT_EQ(log.lines.size(), 1u);
	EXPECT_NE(err.find("slack: method xoxp-[REDACTED] error method_not_allowed\n"),
	          std::string::npos)
	    << err;
	EXPECT_NE(err.find("slack: method auth.test error bad d=[REDACTED];d-s=[REDACTED]\n"),
	          std::string::npos)
	    << err;
	for (const char *secret : secrets) {
		SCOPED_TRACE(secret);
		EXPECT_EQ(err.find(secret), std::string::npos);
		EXPECT_EQ(log.lines[0].find(secret), std::string::npos);
	}
}

TEST_F(SlackCall, LongLogLinesAreCutToTheLineCapacity)
{
	std::string method(400, 'm');
	EXPECT_EQ(call(method.c_str()), -1);
	ASSERT_EQ(log.lines.size(), 1u);
	EXPECT_EQ(log.lines[0].size(), (size_t)SLACK_LOG_CAP - 1);
	EXPECT_EQ(log.lines[0].rfind("slack: method mmm", 0), 0u);
	/* A switched-off sink gets nothing and the call still fails cleanly. */
	slack_set_log(nullptr, &log);
	EXPECT_EQ(call(method.c_str()), -1);
	EXPECT_EQ(log.lines.size(), 1u);
}

/* ---- wrappers ---- */

TEST_F(SlackCall, WrappersSendTheirParametersInOrder)
{
	reply(200, "{\"ok\":true}");
	struct row {
		const char *name;
		std::function<int(const config *, const http_transport *, slack_result *)> call;
		const char *url_method;
		const char *params;
	} rows[] = {
	    {"auth", slack_auth_test, "auth.test", ""},
	    {"search",
	     [](auto c, auto tr, auto res) {
		     return slack_search_messages(c, tr, res, "a b", "2");
	     },
	     "search.messages", "&query=a%20b&page=2"},
	    {"list",
	     [](auto c, auto tr, auto res) {
		     return slack_conversations_list(c, tr, res, "im,public_channel", nullptr,
		                                     "200", "true");
	     },
	     "conversations.list", "&types=im%2Cpublic_channel&limit=200&exclude_archived=true"},
	    {"info",
	     [](auto c, auto tr, auto res) { return slack_conversations_info(c, tr, res, "C1"); },
	     "conversations.info", "&channel=C1"},
	    {"open",
	     [](auto c, auto tr, auto res) {
		     return slack_conversations_open(c, tr, res, "U1", "", "true");
	     },
	     "conversations.open", "&users=U1&return_im=true"},
	    {"open by channel",
	     [](auto c, auto tr, auto res) {
		     return slack_conversations_open(c, tr, res, nullptr, "D1", nullptr);
	     },
	     "conversations.open", "&channel=D1"},
	    {"history",
	     [](auto c, auto tr, auto res) {
		     return slack_conversations_history(c, tr, res, "C1", "cu", "1.0", "2.0", "50");
	     },
	     "conversations.history", "&channel=C1&cursor=cu&oldest=1.0&latest=2.0&limit=50"},
	    {"replies",
	     [](auto c, auto tr, auto res) {
		     return slack_conversations_replies(c, tr, res, "C1", "1.5", nullptr, "1.0", "",
		                                        "20");
	     },
	     "conversations.replies", "&channel=C1&ts=1.5&oldest=1.0&limit=20"},
	    {"mark",
	     [](auto c, auto tr, auto res) {
		     return slack_conversations_mark(c, tr, res, "C1", "1.5");
	     },
	     "conversations.mark", "&channel=C1&ts=1.5"},
	    {"post",
	     [](auto c, auto tr, auto res) {
		     return slack_chat_post_message(c, tr, res, "C1", "hi & bye", "1.5");
	     },
	     "chat.postMessage", "&channel=C1&text=hi%20%26%20bye&thread_ts=1.5"},
	    {"user", [](auto c, auto tr, auto res) { return slack_users_info(c, tr, res, "U1"); },
	     "users.info", "&user=U1"},
	};
	for (const row &rw : rows) {
		SCOPED_TRACE(rw.name);
		s.requests.clear();
		free(r.body);
		r.body = nullptr;
		ASSERT_EQ(rw.call(&cfg, &t, &r), 0);
		ASSERT_EQ(s.requests.size(), 1u);
		EXPECT_EQ(s.requests[0].url,
		          std::string("https://api.example.test/api/") + rw.url_method);
		EXPECT_EQ(s.requests[0].body, std::string("token=") + user_token + rw.params);
	}
}

TEST_F(SlackCall, WrapperArgumentChecksComeBeforeAnyRequest)
{
	reply(200, "{\"ok\":true}");
	r.ok = 1;
	r.retry_after = 9;
	EXPECT_EQ(slack_conversations_open(&cfg, &t, &r, "", nullptr, "true"), -1);
	EXPECT_STREQ(r.error, "missing_users");
	EXPECT_EQ(r.ok, 0);
	EXPECT_EQ(r.retry_after, 0);
	EXPECT_EQ(r.body, nullptr);
	EXPECT_EQ(slack_chat_post_message(&cfg, &t, &r, "C1", "", nullptr), -1);
	EXPECT_STREQ(r.error, "missing_text");
	EXPECT_EQ(slack_chat_post_message(&cfg, &t, &r, nullptr, "hello", nullptr), -1);
	EXPECT_STREQ(r.error, "missing_channel");
	EXPECT_TRUE(s.requests.empty());
	EXPECT_EQ(log.lines, (std::vector<std::string>{
	                         "slack: method conversations.open error missing_users",
	                         "slack: method chat.postMessage error missing_text",
	                         "slack: method chat.postMessage error missing_channel"}));
	EXPECT_EQ(slack_chat_post_message(&cfg, &t, nullptr, "C1", "", nullptr), -1);
	EXPECT_EQ(log.lines.size(), 3u);
}

TEST_F(SlackCall, UsersInfoCachesTheFirstNonEmptyName)
{
	struct row {
		const char *name;
		std::string body;
		const char *cached; /* nullptr: nothing cached */
	} rows[] = {
	    {"display name",
	     "{\"ok\":true,\"user\":{\"id\":\"U7\",\"name\":\"zoe\",\"real_name\":\"Zo\\u00eb T\","
	     "\"profile\":{\"real_name\":\"Zo\\u00eb T\",\"display_name\":\"zo\\u00eb\"}}}",
	     "zoë"},
	    {"empty display name gives the real name",
	     "{\"ok\":true,\"user\":{\"id\":\"U7\",\"name\":\"zoe\",\"real_name\":\"Zoe T\","
	     "\"profile\":{\"display_name\":\"\"}}}",
	     "Zoe T"},
	    {"only a handle", "{\"ok\":true,\"user\":{\"id\":\"U7\",\"name\":\"zoe\"}}", "zoe"},
	    {"only a real name in the profile",
	     "{\"ok\":true,\"user\":{\"id\":\"U7\",\"profile\":{\"real_name\":\"Zoe T\"}}}",
	     "Zoe T"},
	    {"no names", "{\"ok\":true,\"user\":{\"id\":\"U7\",\"name\":\"\"}}", nullptr},
	    {"no id", "{\"ok\":true,\"user\":{\"name\":\"zoe\"}}", nullptr},
	};
	for (const row &rw : rows) {
		SCOPED_TRACE(rw.name);
		users_cache_reset();
		s.replies.clear();
		reply(200, rw.body);
		free(r.body);
		r.body = nullptr;
		ASSERT_EQ(slack_users_info(&cfg, &t, &r, "U7"), 0);
		ASSERT_NE(r.body, nullptr);
		char out[USER_NAME_CAP] = "";
		EXPECT_EQ(users_cache_get("U7", out, sizeof out), rw.cached ? 1 : 0);
		if (rw.cached) {
			EXPECT_STREQ(out, rw.cached);
		}
	}
	users_cache_reset();
	s.replies.clear();
	reply(200, "{\"ok\":false,\"error\":\"user_not_found\",\"id\":\"U7\",\"name\":\"x\"}");
	free(r.body);
	r.body = nullptr;
	EXPECT_EQ(slack_users_info(&cfg, &t, &r, "U7"), -1);
	EXPECT_EQ(users_cache_get("U7", nullptr, 0), 0);
	users_cache_reset();
}

/* ---- over the wire: the real curl transport and the fake workspace ---- */

using json = nlohmann::json;

const char *const sample_user_token = "xoxp-1111-2222-sample";
const char *const sample_session_token = "xoxc-3333-4444-sample";
const char *const sample_d = "xoxd-sample%2Fcookie%3D%3D";

class SlackWire : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		fake = new FakeSlack();
	}
	static void TearDownTestSuite()
	{
		delete fake;
		fake = nullptr;
	}
	void SetUp() override
	{
		ASSERT_NE(fake, nullptr);
		fake->reset();
		ASSERT_EQ(http_transport_init(&t), 0);
		memset(&cfg, 0, sizeof cfg);
		snprintf(cfg.token, sizeof cfg.token, "%s", sample_user_token);
		slack_set_api_base(fake->api_base().c_str());
		slack_set_log(capture_log, &log);
		slack_set_sleep(record_sleep, &sleeps);
		use_test_clock();
		slack_seed(4242);
		slack_session_reset();
		users_cache_reset();
	}
	void TearDown() override
	{
		free(r.body);
		http_set_timeout(0);
		http_set_body_limit(0);
		http_transport_cleanup(&t);
		slack_set_log(default_log, nullptr);
		slack_set_sleep(nullptr, nullptr);
		restore_clock_and_limits();
		slack_set_api_base(nullptr);
		slack_session_reset();
		users_cache_reset();
	}

	void use_session_token(const char *d)
	{
		snprintf(cfg.token, sizeof cfg.token, "%s", sample_session_token);
		cfg.cookie_count = 0;
		set_cookie(&cfg, "d", d);
		set_cookie(&cfg, "d-s", "1700000000");
	}
	void fresh()
	{
		free(r.body);
		r.body = nullptr;
		sleeps.clear();
		log.lines.clear();
	}
	int auth_test()
	{
		fresh();
		return slack_auth_test(&cfg, &t, &r);
	}
	static std::string header_of(const json &request, const std::string &name)
	{
		for (const json &h : request["headers"]) {
			std::string n = h[0].get<std::string>();
			std::transform(n.begin(), n.end(), n.begin(),
			               [](unsigned char c) { return (char)tolower(c); });
			if (n == name)
				return h[1].get<std::string>();
		}
		return "(absent)";
	}

	static FakeSlack *fake;
	http_transport t{};
	config cfg;
	slack_result r{};
	log_capture log;
	std::vector<int> sleeps;
};

FakeSlack *SlackWire::fake;

TEST_F(SlackWire, CookieHeaderTravelsOnlyWithTheSessionToken)
{
	ASSERT_EQ(auth_test(), 0) << r.error;
	use_session_token(sample_d);
	ASSERT_EQ(auth_test(), 0) << r.error;
	/* auth.test has worked in this process, so a refused cookie set reads
	 * as revoked. */
	use_session_token("xoxd-wrong");
	EXPECT_EQ(auth_test(), -1);
	EXPECT_STREQ(r.error, "cookie_set_likely_revoked");
	EXPECT_EQ(r.likely_revoked, 1);
	json reqs = fake->requests();
	ASSERT_EQ(reqs.size(), 3u);
	EXPECT_EQ(header_of(reqs[0], "cookie"), "(absent)");
	EXPECT_EQ(header_of(reqs[1], "cookie"), std::string("d=") + sample_d + "; d-s=1700000000");
	EXPECT_EQ(header_of(reqs[2], "cookie"), "d=xoxd-wrong; d-s=1700000000");
	for (const json &q : reqs) {
		EXPECT_EQ(q["http_method"], "POST");
		EXPECT_EQ(q["method"], "auth.test");
		EXPECT_EQ(header_of(q, "authorization"), "(absent)");
		EXPECT_EQ(header_of(q, "content-type"), "application/x-www-form-urlencoded");
		EXPECT_EQ(header_of(q, "sec-fetch-mode"), "navigate");
	}
	EXPECT_EQ(reqs[1]["form"], json::parse(R"([["token","xoxc-3333-4444-sample"]])"));
}

TEST_F(SlackWire, PostedTextArrivesByteForByte)
{
	const char *text = "a b&c=d+e%f é 今日は 😀 <&>";
	fresh();
	ASSERT_EQ(slack_chat_post_message(&cfg, &t, &r, "C07GENERAL1", text, nullptr), 0)
	    << r.error;
	json reqs = fake->requests();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0]["form"], json::array({json::array({"token", sample_user_token}),
	                                        json::array({"channel", "C07GENERAL1"}),
	                                        json::array({"text", text})}));
	const char *end = r.body + strlen(r.body);
	char ts[32];
	ASSERT_EQ(json_member_string(r.body, end, "ts", ts, sizeof ts), 1);
	bool found = false;
	for (const json &m : fake->messages("C07GENERAL1"))
		if (m.value("ts", "") == ts)
			found = true;
	EXPECT_TRUE(found) << "posted ts " << ts;
	/* The answer echoes the text with the service's escaping and \u forms. */
	char echoed[256];
	const char *message = nullptr, *message_end = nullptr;
	ASSERT_EQ(json_member_object(r.body, end, "message", &message, &message_end), 1);
	ASSERT_EQ(json_member_string(message, message_end, "text", echoed, sizeof echoed), 1);
	EXPECT_STREQ(echoed, "a b&amp;c=d+e%f é 今日は 😀 &lt;&amp;&gt;");
}

TEST_F(SlackWire, FaultsGiveTheDocumentedCodesRetriesAndWaits)
{
	struct row {
		const char *name;
		const char *rules;
		int rc;
		const char *code;
		size_t requests;
		std::vector<int> sleeps; /* empty with jitter: only the count is checked */
		size_t jittered;
		int retry_after;
	} rows[] = {
	    {"rate limited throughout: thirty seconds end the call at once",
	     R"([{"method":"*","count":-1,"action":"ratelimit"}])",
	     -1,
	     "ratelimited",
	     1,
	     {},
	     0,
	     30},
	    {"mixed-case header, then success",
	     R"([{"method":"*","count":2,"action":"ratelimit","retry_after":"3","header_name":"ReTry-AfTer"}])",
	     0,
	     "",
	     3,
	     {3, 3},
	     0,
	     0},
	    {"a second wait past the budget ends the call",
	     R"([{"method":"*","count":-1,"action":"ratelimit","retry_after":"7"}])",
	     -1,
	     "ratelimited",
	     2,
	     {7},
	     0,
	     7},
	    {"a long retry-after ends the call at once",
	     R"([{"method":"*","count":-1,"action":"ratelimit","retry_after":"1000"}])",
	     -1,
	     "ratelimited",
	     1,
	     {},
	     0,
	     1000},
	    {"date form is no number",
	     R"([{"method":"*","count":-1,"action":"ratelimit","retry_after":"Wed, 21 Oct 2015 07:28:00 GMT"}])",
	     -1,
	     "ratelimited",
	     4,
	     {},
	     3,
	     0},
	    {"negative reads 0",
	     R"([{"method":"*","count":-1,"action":"ratelimit","retry_after":"-5"}])",
	     -1,
	     "ratelimited",
	     4,
	     {},
	     3,
	     0},
	    {"plain-text 429",
	     R"([{"method":"*","count":-1,"action":"ratelimit","plain":true}])",
	     -1,
	     "ratelimited",
	     1,
	     {},
	     0,
	     30},
	    {"server error throughout",
	     R"([{"method":"*","count":-1,"action":"server_error","status":502}])",
	     -1,
	     "server_error",
	     4,
	     {},
	     3,
	     0},
	    {"server error twice, then success",
	     R"([{"method":"*","count":2,"action":"server_error"}])",
	     0,
	     "",
	     3,
	     {},
	     2,
	     0},
	    {"service error",
	     R"([{"method":"*","action":"error","error":"channel_not_found"}])",
	     -1,
	     "channel_not_found",
	     1,
	     {},
	     0,
	     0},
	    {"service error with 500 is retried",
	     R"([{"method":"*","count":-1,"action":"error","error":"fatal_error","status":500}])",
	     -1,
	     "fatal_error",
	     4,
	     {},
	     3,
	     0},
	    {"invalid auth",
	     R"([{"method":"*","action":"invalid_auth"}])",
	     -1,
	     "invalid_auth",
	     1,
	     {},
	     0,
	     0},
	    {"html with 200",
	     R"([{"method":"*","action":"html"}])",
	     -1,
	     "bad_response",
	     1,
	     {},
	     0,
	     0},
	    {"malformed",
	     R"([{"method":"*","action":"malformed"}])",
	     -1,
	     "bad_response",
	     1,
	     {},
	     0,
	     0},
	    {"long error",
	     R"([{"method":"*","action":"long_error"}])",
	     -1,
	     "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0",
	     1,
	     {},
	     0,
	     0},
	    {"ok true with 500",
	     R"([{"method":"*","action":"status_ok_true","status":500}])",
	     0,
	     "",
	     1,
	     {},
	     0,
	     0},
	};
	for (const row &rw : rows) {
		SCOPED_TRACE(rw.name);
		fake->reset();
		slack_session_reset();
		fake->add_faults(json::parse(rw.rules));
		EXPECT_EQ(auth_test(), rw.rc);
		EXPECT_STREQ(r.error, rw.code);
		EXPECT_EQ(r.ok, rw.rc == 0 ? 1 : 0);
		if (rw.jittered) {
			/* Jittered waits: at most that many, 9 s in all (a second
			 * is kept for the last try); fewer only when the limit ran
			 * out. */
			ASSERT_GE(sleeps.size(), 1u);
			ASSERT_LE(sleeps.size(), rw.jittered);
			EXPECT_EQ(fake->requests().size(), sleeps.size() + 1);
			int total = 0;
			for (size_t i = 0; i < sleeps.size(); i++) {
				EXPECT_GE(sleeps[i], 0);
				EXPECT_LE(sleeps[i], 8 << i);
				total += sleeps[i];
			}
			EXPECT_LE(total, 9);
			if (sleeps.size() < rw.jittered) {
				EXPECT_EQ(total, 9);
			}
		} else {
			EXPECT_EQ(fake->requests().size(), rw.requests);
			EXPECT_EQ(sleeps, rw.sleeps);
		}
		EXPECT_EQ(r.retry_after, rw.retry_after);
		ASSERT_NE(r.body, nullptr) << "a response arrived, so the body is kept";
		EXPECT_EQ(log.lines.size(), rw.rc == 0 ? 0u : 1u);
	}
}

TEST_F(SlackWire, BrokenBodiesNeverPassForSuccessUnlessOkCameFirst)
{
	struct row {
		const char *name;
		const char *method;
		const char *action;
		int rc;
		const char *code;
	} rows[] = {
	    /* conversations.replies answers "ok" after its messages. */
	    {"truncated, ok cut away", "conversations.replies", "truncated", -1, "bad_response"},
	    {"nul before ok", "conversations.replies", "nul", -1, "bad_response"},
	    /* conversations.history answers "ok" first. */
	    {"truncated after ok", "conversations.history", "truncated", 0, ""},
	    {"nul after ok", "conversations.history", "nul", 0, ""},
	};
	for (const row &rw : rows) {
		SCOPED_TRACE(rw.name);
		fake->reset();
		fake->add_faults(json::array({{{"method", rw.method}, {"action", rw.action}}}));
		fresh();
		const slack_param p[] = {{"channel", "C07GENERAL1"}, {"ts", "1796801459.180535"}};
		EXPECT_EQ(slack_call(&cfg, &t, rw.method, p, 2, &r), rw.rc);
		EXPECT_STREQ(r.error, rw.code);
		ASSERT_NE(r.body, nullptr);
		EXPECT_EQ(fake->requests().size(), 1u);
	}
}

/* Limits pushed far out: what counts is that "ok" at the very end of a
 * large answer is found, not how fast the machine moves 20 MB. */
TEST_F(SlackWire, TwentyMegabyteAnswerWithOkAtTheEndSucceeds)
{
	http_set_body_limit(32u * 1024 * 1024);
	http_set_timeout(3600);
	fake->add_faults(json::parse(R"([{"method":"*","action":"large"}])"));
	ASSERT_EQ(auth_test(), 0) << r.error;
	EXPECT_EQ(strlen(r.body), 20u * 1024 * 1024);
}

TEST_F(SlackWire, AnswerPastTheBodyLimitFailsAsTooLargeWithoutRetry)
{
	fake->add_faults(json::parse(R"([{"method":"*","action":"large"}])"));
	EXPECT_EQ(auth_test(), -1);
	EXPECT_STREQ(r.error, "response_too_large");
	EXPECT_EQ(r.body, nullptr);
	EXPECT_TRUE(sleeps.empty());
	EXPECT_EQ(fake->requests().size(), 1u);
	EXPECT_EQ(log.lines,
	          std::vector<std::string>{"slack: method auth.test error response_too_large"});
}

TEST_F(SlackWire, StalledServiceIsATransportFailureWithoutRetry)
{
	http_set_timeout(2);
	fake->add_faults(json::parse(R"([{"method":"*","action":"stall","seconds":30}])"));
	EXPECT_EQ(auth_test(), -1);
	EXPECT_STREQ(r.error, "transport_failed");
	EXPECT_EQ(r.body, nullptr);
	EXPECT_TRUE(sleeps.empty());
	EXPECT_EQ(log.lines,
	          std::vector<std::string>{"slack: method auth.test error transport_failed"});
}

/* The call's limit reaches the real transfer: a stalled answer ends when
 * the call's limit does, though the transport's own limit is far away. */
TEST_F(SlackWire, AStalledAnswerEndsWithTheCallsLimit)
{
	http_set_timeout(3600);
	real_transfers = true;
	slack_limits_set(0, 1500);
	fake->add_faults(json::parse(R"([{"method":"*","action":"stall","seconds":60}])"));
	const long long before = http_clock_ms();
	EXPECT_EQ(auth_test(), -1);
	EXPECT_STREQ(r.error, "transport_failed");
	EXPECT_EQ(fake->requests().size(), 1u);
	EXPECT_TRUE(sleeps.empty());
	EXPECT_LT(http_clock_ms() - before, 50000) << "safety net only";
}

/* A raised cancel flag ends a call in its transfer or in its wait, without
 * a retry; the flag belongs to the thread that calls. */
TEST_F(SlackWire, ACancelFlagEndsTheCallInItsTransferOrItsWait)
{
	http_set_timeout(3600);
	slack_set_sleep(nullptr, nullptr); /* real, cancellable waits */
	const struct {
		const char *name;
		const char *rules;
	} rows[] = {
	    {"a stalled transfer", R"([{"method":"*","action":"stall","seconds":60}])"},
	    {"the wait of a Retry-After",
	     R"([{"method":"*","count":-1,"action":"ratelimit","retry_after":"8"}])"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		fake->reset();
		fake->add_faults(json::parse(row.rules));
		fresh();
		int32_t flag = 0;
		int rc = 7;
		std::thread caller([&] {
			http_thread_cancel_set(&flag);
			rc = slack_auth_test(&cfg, &t, &r);
			http_thread_cancel_set(nullptr);
		});
		for (int i = 0; i < 2000 && fake->requests().empty(); i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		__atomic_store_n(&flag, 1, __ATOMIC_RELEASE);
		caller.join();
		EXPECT_EQ(rc, -1);
		EXPECT_STREQ(r.error, "cancelled");
		EXPECT_EQ(fake->requests().size(), 1u) << "no retry after a cut";
	}
}

TEST_F(SlackWire, InvalidAuthAfterSuccessesIsARevokedCookieSet)
{
	use_session_token(sample_d);
	fake->add_faults(
	    json::parse(R"([{"method":"*","skip":2,"count":-1,"action":"invalid_auth"}])"));
	ASSERT_EQ(auth_test(), 0);
	fresh();
	ASSERT_EQ(
	    slack_conversations_list(&cfg, &t, &r, "public_channel,im", nullptr, "100", nullptr),
	    0);
	EXPECT_EQ(auth_test(), -1);
	EXPECT_STREQ(r.error, "cookie_set_likely_revoked");
	EXPECT_EQ(r.likely_revoked, 1);
	fresh();
	EXPECT_EQ(slack_users_info(&cfg, &t, &r, "U07ELENA002"), -1);
	EXPECT_STREQ(r.error, "invalid_auth") << "users.info never succeeded";
	EXPECT_EQ(r.likely_revoked, 0);
}

TEST_F(SlackWire, TenCallsShareOneConnection)
{
	for (int i = 0; i < 10; i++) {
		SCOPED_TRACE(i);
		ASSERT_EQ(auth_test(), 0) << r.error;
	}
	EXPECT_EQ(fake->requests().size(), 10u);
	EXPECT_EQ(fake->connections(), 1);
}

TEST_F(SlackWire, CredentialsNeverReachTheLogOrStandardError)
{
	use_session_token(sample_d);
	fake->add_faults(json::parse(
	    R"([{"method":"*","count":-1,"action":"error","error":"leak d=xoxd-sample%2Fcookie%3D%3D xoxc-3333-4444-sample"}])"));
	testing::internal::CaptureStderr();
	slack_set_log(default_log, nullptr);
	EXPECT_EQ(auth_test(), -1);
	std::string err = testing::internal::GetCapturedStderr();
	slack_set_log(capture_log, &log);
	EXPECT_EQ(auth_test(), -1);
	ASSERT_EQ(log.lines.size(), 1u);
	EXPECT_EQ(log.lines[0], "slack: method auth.test error leak d=[REDACTED] xoxc-[REDACTED]");
	EXPECT_NE(err.find(log.lines[0] + "\n"), std::string::npos) << err;
	for (const char *secret : {"xoxd-sample", "cookie%3D", "3333-4444-sample"}) {
		SCOPED_TRACE(secret);
		EXPECT_EQ(err.find(secret), std::string::npos);
		EXPECT_EQ(log.lines[0].find(secret), std::string::npos);
	}
}

TEST_F(SlackWire, UsersInfoFillsTheCacheFromRealAnswers)
{
	struct row {
		const char *id;
		const char *name;
	} rows[] = {
	    {"U07ELENA002", "Elena Márquez"}, /* display name, escaped on the wire */
	    {"U07AIKO0004", "Aiko 愛子"},
	    {"U07PRIYA005", "Priya Raman"}, /* empty display name: the real name */
	};
	for (const row &rw : rows) {
		SCOPED_TRACE(rw.id);
		fresh();
		ASSERT_EQ(slack_users_info(&cfg, &t, &r, rw.id), 0) << r.error;
		char out[USER_NAME_CAP];
		ASSERT_EQ(users_cache_get(rw.id, out, sizeof out), 1);
		EXPECT_STREQ(out, rw.name);
	}
	char id[USER_ID_CAP];
	ASSERT_EQ(users_cache_find_by_name("elena márquez", id, sizeof id), 1);
	EXPECT_STREQ(id, "U07ELENA002");
	/* The real name and the handle find a person too. */
	ASSERT_EQ(users_cache_find_by_name("ELENA", id, sizeof id), 1);
	EXPECT_STREQ(id, "U07ELENA002");
	ASSERT_EQ(users_cache_find_by_name("田中 愛子", id, sizeof id), 1);
	EXPECT_STREQ(id, "U07AIKO0004");
	ASSERT_EQ(users_cache_find_by_name("priya", id, sizeof id), 1);
	EXPECT_STREQ(id, "U07PRIYA005");
	fresh();
	EXPECT_EQ(slack_users_info(&cfg, &t, &r, "U0NOBODY"), -1);
	EXPECT_STREQ(r.error, "user_not_found");
}

TEST_F(SlackWire, WrappersReachEveryMethod)
{
	struct row {
		const char *name;
		std::function<int(const config *, const http_transport *, slack_result *)> call;
		const char *method;
	} rows[] = {
	    {"auth", slack_auth_test, "auth.test"},
	    {"search",
	     [](auto c, auto tr, auto res) {
		     return slack_search_messages(c, tr, res, "deploy", nullptr);
	     },
	     "search.messages"},
	    {"list",
	     [](auto c, auto tr, auto res) {
		     return slack_conversations_list(
		         c, tr, res, "public_channel,private_channel,im", nullptr, "100", nullptr);
	     },
	     "conversations.list"},
	    {"info",
	     [](auto c, auto tr, auto res) {
		     return slack_conversations_info(c, tr, res, "C07GENERAL1");
	     },
	     "conversations.info"},
	    {"open",
	     [](auto c, auto tr, auto res) {
		     return slack_conversations_open(c, tr, res, "U07ELENA002", nullptr, "true");
	     },
	     "conversations.open"},
	    {"history",
	     [](auto c, auto tr, auto res) {
		     return slack_conversations_history(c, tr, res, "C07GENERAL1", nullptr, nullptr,
		                                        nullptr, "5");
	     },
	     "conversations.history"},
	};
	for (const row &rw : rows) {
		SCOPED_TRACE(rw.name);
		fresh();
		EXPECT_EQ(rw.call(&cfg, &t, &r), 0) << r.error;
		ASSERT_NE(r.body, nullptr);
		json last = fake->requests().back();
		EXPECT_EQ(last["method"], rw.method);
		EXPECT_EQ(last["path"], std::string("/api/") + rw.method);
	}
}

} // namespace
