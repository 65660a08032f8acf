/* The first-run setup flow over the real transport: polling the loopback
 * fake backend (tools/fake_backend) and checking credentials with the
 * loopback fake workspace (tools/fake_slack); and the fake backend's own
 * contract. */
#include "client/slack_hooks.h"
#include "device/setup_flow.h"

#include "setup_flow_fixture.h"
#include "support/fake_backend.h"
#include "support/fake_slack.h"

/* ---- over the real transport, against the loopback fake backend ---- */

/* A transport whose GET is the real one (on its own handle) and whose POST
 * is the script. */
namespace
{
struct Pair {
	Script *script;
	void *curl;
};
int pair_get(void *handle, const char *url, const char *const *headers, char **body_out,
             long *status_out, int *retry_after_out)
{
	return http_get(static_cast<Pair *>(handle)->curl, url, headers, body_out, status_out,
	                retry_after_out);
}
int pair_post(void *handle, const char *url, const char *body, const char *const *headers,
              char **body_out, long *status_out, int *retry_after_out)
{
	return scripted_post(static_cast<Pair *>(handle)->script, url, body, headers, body_out,
	                     status_out, retry_after_out);
}
} // namespace

class SetupFlowLoopback : public SetupFlow
{
      protected:
	FakeBackend backend;
	struct http_transport real = {};
	Pair pair = {};
	bool up = false;

	void SetUp() override
	{
		SetupFlow::SetUp();
		ASSERT_TRUE(backend.start()) << FakeBackend::binary_path();
		ASSERT_EQ(http_transport_init(&real), 0);
		up = true;
		/* Real polls; auth.test still answered by the script. */
		pair = {&script, real.handle};
		transport = {pair_post, pair_get, &pair};
		snprintf(cfg.backend_url, sizeof cfg.backend_url, "%s", backend.url().c_str());
	}
	void TearDown() override
	{
		if (up)
			http_transport_cleanup(&real);
		SetupFlow::TearDown();
	}
	/* How the next configuration reaches this flow's current code. */
	FakeBackendOptions for_flow(FakeBackendOptions o = {})
	{
		o.code = flow.code;
		o.id = test_id(flow.code);
		return o;
	}
	/* Ticks once a simulated second until the state changes or n ticks. */
	int run_until_change(int64_t *now, int n)
	{
		int state = flow.state;
		for (int i = 0; i < n && flow.state == state; i++)
			setup_flow_tick(&flow, ++*now);
		return flow.state;
	}
};

TEST_F(SetupFlowLoopback, PollsUntilTheUploadArrivesThenSavesIt)
{
	int64_t now = T0;
	start(now);
	EXPECT_EQ(run_until_change(&now, 20), SETUP_WAITING);
	std::vector<std::string> polled = backend.requests();
	ASSERT_GE(polled.size(), 3u) << "20 seconds should hold several polls";
	for (const std::string &id : polled)
		EXPECT_EQ(id, test_id(flow.code));

	ASSERT_TRUE(backend.set_config(web_config(), for_flow()));
	EXPECT_EQ(run_until_change(&now, 10), SETUP_DONE) << flow.message;
	EXPECT_STREQ(cfg.token, kToken);
	EXPECT_TRUE(fs::exists(dir.path / "tidewick.cfg"));
	/* The blob was handed out once; the backend now answers 410. */
	std::string body;
	EXPECT_EQ(backend.request("GET", "/v2/blob?id=" + test_id(flow.code), "", &body), 410);
}

TEST_F(SetupFlowLoopback, BackendAnswersDriveTheFlow)
{
	struct Row {
		const char *name;
		FakeBackendOptions options;
		int state;
		const char *message;
	} rows[] = {
	    {"answered elsewhere", {"", false, "", true, -1, ""}, SETUP_FAILED, kMsgGone},
	    {"sealed under another code", {"", true, "", false, -1, ""}, SETUP_FAILED, kMsgDecrypt},
	    {"trailing line break",
	     {"", false, "newline", false, -1, ""},
	     SETUP_FAILED,
	     kMsgCorrupt},
	    {"tampered tag", {"", false, "tag", false, -1, ""}, SETUP_FAILED, kMsgDecrypt},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		ASSERT_TRUE(backend.reset());
		int64_t now = T0;
		start(now);
		ASSERT_TRUE(backend.set_config(web_config(), for_flow(r.options)));
		EXPECT_EQ(run_until_change(&now, 10), r.state);
		EXPECT_STREQ(flow.message, r.message);
		EXPECT_FALSE(fs::exists(dir.path / "tidewick.cfg"));
	}
	EXPECT_TRUE(script.post_urls.empty());
}

TEST_F(SetupFlowLoopback, ThrottledPollWaitsThirtySecondsThenRestartPollsWithTheNewCode)
{
	int64_t now = T0;
	start(now);
	ASSERT_TRUE(backend.throttle(1));
	int64_t due = flow.next_poll;
	EXPECT_EQ(setup_flow_tick(&flow, due), SETUP_WAITING);
	EXPECT_EQ(flow.next_poll, due + 30);
	ASSERT_EQ(backend.requests().size(), 1u);

	FakeBackendOptions gone;
	gone.gone = true;
	ASSERT_TRUE(backend.set_config(web_config(), for_flow(gone)));
	now = flow.next_poll;
	EXPECT_EQ(setup_flow_tick(&flow, now), SETUP_FAILED);
	std::string first = flow.code;
	ASSERT_EQ(setup_flow_restart(&flow, now + 3), 0);
	ASSERT_TRUE(backend.set_config(web_config(), for_flow()));
	now += 3;
	EXPECT_EQ(run_until_change(&now, 10), SETUP_DONE) << flow.message;
	std::vector<std::string> polled = backend.requests();
	ASSERT_EQ(polled.size(), 3u);
	EXPECT_EQ(polled[0], test_id(first));
	EXPECT_EQ(polled[1], test_id(first));
	EXPECT_EQ(polled[2], test_id(flow.code));
	EXPECT_NE(polled[2], polled[0]);
}

/* ---- the fake backend's own contract, as its README states it ---- */

TEST(FakeBackendTool, ServesAConfigForOneCodeOnlyToItsLookupIdAndOnce)
{
	FakeBackend backend;
	ASSERT_TRUE(backend.start());
	const std::string a = seal_lookup_id("AAAAAAAA"), b = seal_lookup_id("BBBBBBBB");
	std::string body;
	EXPECT_EQ(backend.request("GET", "/v2/blob?id=" + a, "", &body), 404);
	FakeBackendOptions only;
	only.code = "BBBBBBBB";
	ASSERT_TRUE(backend.set_config("token=xoxp-1\n", only));
	EXPECT_EQ(backend.request("GET", "/v2/blob?id=" + a, "", &body), 404);
	EXPECT_EQ(backend.request("GET", "/v2/blob?id=" + b, "", &body), 200);
	EXPECT_EQ(body.size() % 4, 0u);
	struct config cfg = {};
	TempDir dir;
	Script script;
	struct http_transport t = {scripted_post, scripted_get, &script};
	struct setup_flow flow;
	ASSERT_EQ(setup_flow_init(&flow, &cfg, &t, dir.path.c_str(), T0), 0);
	snprintf(flow.code, sizeof flow.code, "BBBBBBBB");
	EXPECT_EQ(setup_flow_redeem(&flow, body.c_str()), 0) << flow.message;
	EXPECT_EQ(backend.request("GET", "/v2/blob?id=" + b, "", &body), 410);
	std::vector<std::string> want{a, a, b, b};
	EXPECT_EQ(backend.requests(), want);
	/* A configuration needs a code to be sealed under. */
	EXPECT_FALSE(backend.set_config("token=xoxp-1\n"));
	ASSERT_TRUE(backend.reset());
	EXPECT_TRUE(backend.requests().empty());
}

TEST(FakeBackendTool, CorruptionsAndThrottlingAreServedAsAsked)
{
	FakeBackend backend;
	ASSERT_TRUE(backend.start());
	struct Row {
		const char *corrupt;
		const char *message;
	} rows[] = {
	    {"short", kMsgCorrupt},
	    {"base64", kMsgCorrupt},
	    {"newline", kMsgCorrupt},
	};
	Script script;
	struct http_transport t = {scripted_post, scripted_get, &script};
	struct config cfg = {};
	TempDir dir;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.corrupt);
		FakeBackendOptions o;
		o.code = "CCCCCCCC";
		o.id = "c0ffee";
		o.corrupt = r.corrupt;
		o.throttle = 2;
		ASSERT_TRUE(backend.set_config("token=xoxp-1\n", o));
		std::string body;
		EXPECT_EQ(backend.request("GET", "/v2/blob?id=c0ffee", "", &body), 429);
		EXPECT_EQ(backend.request("GET", "/v2/blob?id=c0ffee", "", &body), 429);
		ASSERT_EQ(backend.request("GET", "/v2/blob?id=c0ffee", "", &body), 200);
		struct setup_flow flow;
		ASSERT_EQ(setup_flow_init(&flow, &cfg, &t, dir.path.c_str(), T0), 0);
		EXPECT_EQ(setup_flow_redeem(&flow, body.c_str()), -1);
		EXPECT_STREQ(flow.message, r.message);
		ASSERT_TRUE(backend.reset());
	}
	EXPECT_FALSE(backend.set_config("x", {"CCCCCCCC", false, "scramble", false, -1, ""}));
	EXPECT_FALSE(backend.throttle(-1));
}

/* ---- everything real: the transport, the fake backend, the fake workspace ---- */

TEST(SetupFlowEndToEnd, RedeemsAgainstTheLoopbackBackendAndWorkspace)
{
	FakeBackend backend;
	ASSERT_TRUE(backend.start());
	FakeSlack slack;
	slack_set_api_base(slack.api_base().c_str());
	slack_set_sleep(no_sleep, nullptr);
	slack_set_log([](void *, const char *) {}, nullptr);
	setup_flow_set_iterations(kLookupIterations, 0);
	struct http_transport t = {};
	ASSERT_EQ(http_transport_init(&t), 0);

	/* The sample workspace's credentials (tools/fake_slack). */
	const std::string web =
	    "token=xoxc-3333-4444-sample\ncookie.d=xoxd-sample%2Fcookie%3D%3D\n";
	struct Row {
		const char *name;
		std::string text;
		int state;
		const char *message;
	} rows[] = {
	    {"web token and its d cookie", web + "cookie.d-s=1700000000\n", SETUP_DONE, ""},
	    {"user token without cookies", "token=xoxp-1111-2222-sample\n", SETUP_DONE, ""},
	    {"web token with another d cookie",
	     "token=xoxc-3333-4444-sample\ncookie.d=xoxd-other\n", SETUP_FAILED, kMsgRejected},
	    {"unknown token", "token=xoxp-9999-not-in-workspace\n", SETUP_FAILED, kMsgRejected},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		TempDir dir;
		struct config cfg = {};
		snprintf(cfg.backend_url, sizeof cfg.backend_url, "%s", backend.url().c_str());
		struct setup_flow flow;
		ASSERT_EQ(setup_flow_init(&flow, &cfg, &t, dir.path.c_str(), T0), 0);
		FakeBackendOptions to_device;
		to_device.code = flow.code;
		to_device.id = test_id(flow.code);
		ASSERT_TRUE(backend.set_config(r.text, to_device));
		int64_t now = T0;
		while (flow.state == SETUP_WAITING && now < T0 + 20)
			setup_flow_tick(&flow, ++now);
		EXPECT_EQ(flow.state, r.state);
		EXPECT_STREQ(flow.message, r.message);
		EXPECT_EQ(fs::exists(dir.path / "tidewick.cfg"), r.state == SETUP_DONE);
		if (r.state == SETUP_DONE) {
			struct config loaded = {};
			EXPECT_EQ(config_load((dir.path / "tidewick.cfg").c_str(), &loaded), 0);
			EXPECT_EQ(memcmp(&loaded, &cfg, sizeof cfg), 0);
		} else {
			EXPECT_STREQ(cfg.token, "");
		}
		ASSERT_TRUE(backend.reset());
	}
	/* Each capture was checked with the service once. */
	int auth_calls = 0;
	for (const auto &req : slack.requests())
		if (req.value("path", "") == "/api/auth.test")
			auth_calls++;
	EXPECT_EQ(auth_calls, 4);
	http_transport_cleanup(&t);
	slack_set_api_base(nullptr);
	slack_set_sleep(nullptr, nullptr);
	slack_set_log(default_log, nullptr);
	setup_flow_set_iterations(0, 0);
}
