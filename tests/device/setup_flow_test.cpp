/* Tests of the first-run setup flow: the state machine on a scripted
 * transport and an injected clock, the redeem steps on blobs sealed with
 * OpenSSL, real files for the saved configuration, the code generator on
 * real entropy files, and the whole flow over the real transport against
 * the loopback fake backend. */
#include "device/setup_flow.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/http.h"
#include "client/slack.h"
#include "core/config_store.h"
#include "support/fake_backend.h"
#include "tools/fake_backend/seal.h"

namespace fs = std::filesystem;

namespace {

const int64_t T0 = 1700000000; /* the injected clock's start */
const std::string kAlphabet = SETUP_CODE_ALPHABET;

const char kMsgCorrupt[] = "the upload is corrupted — run the helper page again";
const char kMsgDecrypt[] = "the blob did not decrypt — the code or the capture is wrong";
const char kMsgParse[] = "the decrypted blob is not a valid config";
const char kMsgIncomplete[] = "the capture is incomplete — the cookie set needs d and dbd";
const char kMsgRejected[] = "Slack rejected the credentials — re-capture them on the laptop";
const char kMsgSave[] = "could not save the config on the device";
const char kMsgGone[] = "the code was already redeemed elsewhere — relaunch to get a new one";

const char kToken[] = "xoxc-1111-SECRETTOKENVALUE-2222";
const char kCookieD[] = "xoxd-SECRETCOOKIEVALUE%2Bq%3D%3D";
const char kCookieDs[] = "1700009999";
const char kUserToken[] = "xoxp-3333-SECRETUSERTOKEN-4444";

/* A complete web-client capture. */
std::string web_config()
{
	return std::string("# captured\ntoken=") + kToken + "\ncookie.d=" + kCookieD +
	       "\ncookie.d-s=" + kCookieDs +
	       "\nwatch_limit=5\nfull_refresh_every=12\nbackend_url=\ndata_dir=/mnt/us/tw\n";
}

struct TempDir {
	fs::path path;
	TempDir()
	{
		char tmpl[] = "/tmp/tw-setup-XXXXXX";
		const char *made = mkdtemp(tmpl);
		EXPECT_NE(made, nullptr);
		path = made ? made : "/tmp";
	}
	~TempDir()
	{
		std::error_code ec;
		fs::remove_all(path, ec);
	}
};

std::string read_file(const fs::path &p)
{
	std::ifstream in(p, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &p, const std::string &bytes)
{
	std::ofstream out(p, std::ios::binary);
	out << bytes;
}

/* A transport whose GET answers come from a script (404 once it runs out)
 * and whose POST plays the service's auth.test. Every request is recorded. */
struct Script {
	struct Answer {
		int rc;
		long status;
		std::string body;
		int retry_after;
	};
	std::deque<Answer> gets;
	std::vector<std::string> get_urls;
	int auth_rc = 0;
	std::string auth_body = "{\"ok\":true,\"user_id\":\"U1\"}";
	std::vector<std::string> post_urls, post_bodies, post_cookies;
};

char *heap_text(const std::string &s)
{
	char *p = static_cast<char *>(malloc(s.size() + 1));
	memcpy(p, s.c_str(), s.size() + 1);
	return p;
}

int scripted_get(void *handle, const char *url, const char *const *, char **body_out,
		 long *status_out, int *retry_after_out)
{
	Script *s = static_cast<Script *>(handle);
	s->get_urls.push_back(url);
	Script::Answer a = {0, 404, "not found", 0};
	if (!s->gets.empty()) {
		a = s->gets.front();
		s->gets.pop_front();
	}
	*body_out = nullptr;
	if (a.rc != 0)
		return a.rc;
	*body_out = heap_text(a.body);
	*status_out = a.status;
	*retry_after_out = a.retry_after;
	return 0;
}

int scripted_post(void *handle, const char *url, const char *body, const char *const *headers,
		  char **body_out, long *status_out, int *retry_after_out)
{
	Script *s = static_cast<Script *>(handle);
	s->post_urls.push_back(url);
	s->post_bodies.push_back(body ? body : "");
	std::string cookies;
	for (int i = 0; headers && headers[i]; i++)
		cookies += headers[i];
	s->post_cookies.push_back(cookies);
	*body_out = nullptr;
	if (s->auth_rc != 0)
		return s->auth_rc;
	*body_out = heap_text(s->auth_body);
	*status_out = 200;
	*retry_after_out = 0;
	return 0;
}

void no_sleep(void *, int)
{
}

class SetupFlow : public ::testing::Test
{
      protected:
	TempDir dir;
	Script script;
	struct http_transport transport = {scripted_post, scripted_get, &script};
	struct config cfg = {};
	struct setup_flow flow = {};

	void SetUp() override
	{
		setup_flow_reset();
		setup_flow_set_entropy_path(nullptr);
		setup_flow_jitter_seed(0x9E3779B9u);
		slack_set_sleep(no_sleep, nullptr);
		slack_session_reset();
		slack_set_api_base(nullptr);
	}
	void TearDown() override
	{
		setup_flow_reset();
		setup_flow_set_entropy_path(nullptr);
		slack_set_sleep(nullptr, nullptr);
		slack_set_log(default_log, nullptr);
	}

	void start(int64_t now = T0)
	{
		ASSERT_EQ(setup_flow_init(&flow, &cfg, &transport, dir.path.c_str(), now), 0);
	}
	/* Runs a redeem of body and checks that it failed with want, leaving
	 * the caller's record and the data directory as they were. */
	void expect_redeem_fails(const std::string &body, const char *want)
	{
		struct config before = cfg;
		EXPECT_EQ(setup_flow_redeem(&flow, body.c_str()), -1);
		EXPECT_EQ(flow.state, SETUP_FAILED);
		EXPECT_STREQ(flow.message, want);
		EXPECT_EQ(memcmp(&before, &cfg, sizeof cfg), 0) << "the caller's config changed";
		EXPECT_TRUE(fs::is_empty(dir.path)) << "something was written";
	}
	std::string sealed(const std::string &text, const std::string &code = "")
	{
		std::string b = seal_blob(code.empty() ? flow.code : code, text);
		EXPECT_FALSE(b.empty());
		return b;
	}
};

bool code_is_valid(const char *code)
{
	if (strlen(code) != SETUP_CODE_LEN)
		return false;
	for (const char *p = code; *p; p++)
		if (kAlphabet.find(*p) == std::string::npos)
			return false;
	return true;
}

} // namespace

/* ---- init, ticks and the schedule ---- */

TEST_F(SetupFlow, InitRefusesEachMissingArgument)
{
	struct Row {
		const char *name;
		bool flow, cfg, transport, dir;
	} rows[] = {
		{"flow", false, true, true, true},
		{"config", true, false, true, true},
		{"transport", true, true, false, true},
		{"data_dir", true, true, true, false},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_EQ(setup_flow_init(r.flow ? &flow : nullptr, r.cfg ? &cfg : nullptr,
					  r.transport ? &transport : nullptr,
					  r.dir ? dir.path.c_str() : nullptr, T0),
			  -1);
	}
	EXPECT_EQ(setup_flow_tick(nullptr, T0), -1);
	EXPECT_EQ(setup_flow_restart(nullptr, T0), -1);
	EXPECT_EQ(setup_flow_redeem(nullptr, "x"), -1);
}

TEST_F(SetupFlow, InitStartsWaitingWithACodeAndATenMinuteWindow)
{
	memset(&flow, 0x5A, sizeof flow);
	std::string long_dir(300, 'd');
	ASSERT_EQ(setup_flow_init(&flow, &cfg, &transport, long_dir.c_str(), T0), 0);
	EXPECT_EQ(flow.state, SETUP_WAITING);
	EXPECT_TRUE(code_is_valid(flow.code)) << flow.code;
	EXPECT_STREQ(flow.message, "");
	EXPECT_EQ(flow.deadline, T0 + 600);
	EXPECT_GE(flow.next_poll, T0 + 2);
	EXPECT_LE(flow.next_poll, T0 + 5);
	EXPECT_EQ(flow.config, &cfg);
	EXPECT_EQ(flow.transport, &transport);
	EXPECT_EQ(std::string(flow.data_dir), std::string(255, 'd'));
}

TEST_F(SetupFlow, FirstPollComesWhenDueAndNotBefore)
{
	start();
	for (int64_t t = T0; t < flow.next_poll; t++)
		EXPECT_EQ(setup_flow_tick(&flow, t), SETUP_WAITING);
	EXPECT_TRUE(script.get_urls.empty());
	EXPECT_EQ(setup_flow_tick(&flow, flow.next_poll), SETUP_WAITING);
	ASSERT_EQ(script.get_urls.size(), 1u);
}

TEST_F(SetupFlow, ConfiguredBackendReplacesTheCompiledDefault)
{
	struct Row {
		const char *backend_url;
		std::string base;
	} rows[] = {
		{"", TW_EXPECTED_BACKEND_URL},
		{"http://10.1.2.3:9/prov", "http://10.1.2.3:9/prov"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.backend_url);
		script.get_urls.clear();
		snprintf(cfg.backend_url, sizeof cfg.backend_url, "%s", r.backend_url);
		start();
		setup_flow_tick(&flow, flow.next_poll);
		ASSERT_EQ(script.get_urls.size(), 1u);
		EXPECT_EQ(script.get_urls[0], r.base + "/blob?code=" + flow.code);
	}
}

TEST_F(SetupFlow, EachAnswerLeadsToItsStateAndNextPoll)
{
	struct Row {
		const char *name;
		int rc;
		long status;
		int retry_after;
		int state;
		int min_wait, max_wait; /* next poll, seconds after the tick */
		const char *message;
	} rows[] = {
		{"transport failure", -1, 0, 0, SETUP_WAITING, 2, 5, ""},
		{"404 nothing yet", 0, 404, 0, SETUP_WAITING, 2, 5, ""},
		{"500", 0, 500, 0, SETUP_WAITING, 2, 5, ""},
		{"429", 0, 429, 0, SETUP_WAITING, 30, 30, ""},
		{"429 with a short Retry-After", 0, 429, 1, SETUP_WAITING, 30, 30, ""},
		{"410", 0, 410, 0, SETUP_FAILED, -1, -1, kMsgGone},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		start();
		script.gets.push_back({r.rc, r.status, "answer body", r.retry_after});
		int32_t before = flow.next_poll;
		int64_t now = flow.next_poll + 1;
		EXPECT_EQ(setup_flow_tick(&flow, now), r.state);
		EXPECT_EQ(flow.state, r.state);
		EXPECT_STREQ(flow.message, r.message);
		if (r.min_wait >= 0) {
			EXPECT_GE(flow.next_poll, now + r.min_wait);
			EXPECT_LE(flow.next_poll, now + r.max_wait);
		} else {
			EXPECT_EQ(flow.next_poll, before);
		}
	}
	EXPECT_TRUE(script.post_urls.empty()) << "no answer above may reach the service";
}

TEST_F(SetupFlow, PollsEveryTwoToFiveSecondsWhileNothingIsUploaded)
{
	start();
	std::set<int64_t> waits;
	int64_t now = flow.next_poll;
	for (int i = 0; i < 100; i++) {
		ASSERT_EQ(setup_flow_tick(&flow, now), SETUP_WAITING);
		int64_t wait = flow.next_poll - now;
		ASSERT_GE(wait, 2);
		ASSERT_LE(wait, 5);
		waits.insert(wait);
		now = flow.next_poll;
		if (now >= flow.deadline)
			break;
	}
	EXPECT_EQ(waits.size(), 4u) << "the jitter should use all of 0..3";
}

TEST_F(SetupFlow, SeededJitterRepeatsItsSchedule)
{
	auto schedule = [&] {
		setup_flow_jitter_seed(42);
		start();
		std::vector<int32_t> polls{flow.next_poll};
		for (int i = 0; i < 20; i++) {
			setup_flow_tick(&flow, flow.next_poll);
			polls.push_back(flow.next_poll);
		}
		return polls;
	};
	std::vector<int32_t> first = schedule();
	EXPECT_EQ(schedule(), first);
}

TEST_F(SetupFlow, DeadlineExpiresTheFlowAtExactlySixHundredSeconds)
{
	start();
	EXPECT_EQ(setup_flow_tick(&flow, T0 + 599), SETUP_WAITING);
	size_t polls = script.get_urls.size();
	EXPECT_EQ(setup_flow_tick(&flow, T0 + 600), SETUP_EXPIRED);
	EXPECT_EQ(script.get_urls.size(), polls) << "an expired tick made a request";
	/* Terminal: ticks change nothing and make no request. */
	script.gets.push_back({0, 410, "", 0});
	EXPECT_EQ(setup_flow_tick(&flow, T0 + 1), SETUP_EXPIRED);
	EXPECT_EQ(script.get_urls.size(), polls);
	EXPECT_EQ(setup_flow_restart(&flow, T0 + 700), -1);
	EXPECT_EQ(flow.state, SETUP_EXPIRED);
}

TEST_F(SetupFlow, RestartGivesANewCodeButKeepsTheWindowOfInit)
{
	setup_flow_seed(7);
	start();
	script.gets.push_back({0, 410, "", 0});
	ASSERT_EQ(setup_flow_tick(&flow, flow.next_poll), SETUP_FAILED);

	std::string old_code = flow.code;
	int64_t now = T0 + 300;
	ASSERT_EQ(setup_flow_restart(&flow, now), 0);
	EXPECT_EQ(flow.state, SETUP_WAITING);
	EXPECT_STREQ(flow.message, "");
	EXPECT_NE(old_code, flow.code);
	EXPECT_TRUE(code_is_valid(flow.code));
	EXPECT_EQ(flow.deadline, T0 + 600);
	EXPECT_GE(flow.next_poll, now + 2);
	EXPECT_LE(flow.next_poll, now + 5);

	EXPECT_EQ(setup_flow_restart(&flow, T0 + 599), 0);
	EXPECT_EQ(setup_flow_restart(&flow, T0 + 600), -1);
	EXPECT_EQ(flow.state, SETUP_EXPIRED);
}

TEST_F(SetupFlow, FailedFlowKeepsPollingUntilRestartedOrExpired)
{
	start();
	script.gets.push_back({0, 410, "", 0});
	ASSERT_EQ(setup_flow_tick(&flow, flow.next_poll), SETUP_FAILED);
	EXPECT_EQ(setup_flow_tick(&flow, flow.next_poll), SETUP_FAILED);
	EXPECT_EQ(script.get_urls.size(), 2u);
	EXPECT_EQ(setup_flow_tick(&flow, flow.deadline), SETUP_EXPIRED);
}

/* ---- redeeming ---- */

TEST_F(SetupFlow, BadUploadsFailAsCorruptedWithoutReachingTheService)
{
	start();
	std::string good = sealed(web_config());
	std::string short_blob = seal_base64(seal_raw(flow.code, web_config()).substr(0, 28));
	struct Row {
		const char *name;
		std::string body;
	} rows[] = {
		{"empty body", ""},
		{"trailing line break", good + "\n"},
		{"blank inside", good.substr(0, 8) + " " + good.substr(8)},
		{"url-safe alphabet", std::string(40, '-')},
		{"padding in the middle", "QQ==" + good},
		{"28 bytes decoded", short_blob},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		expect_redeem_fails(r.body, kMsgCorrupt);
	}
	EXPECT_TRUE(script.post_urls.empty());
}

TEST_F(SetupFlow, TwentyNineBytesProceedToDecryption)
{
	start();
	/* One byte of plaintext: it decrypts, so the failure is the parse. */
	std::string raw = seal_raw(flow.code, "x");
	ASSERT_EQ(raw.size(), 29u);
	expect_redeem_fails(seal_base64(raw), kMsgParse);
}

TEST_F(SetupFlow, BlobsThatDoNotOpenUnderTheCodeFailToDecrypt)
{
	start();
	std::string raw = seal_raw(flow.code, web_config());
	std::string flipped_cipher = raw, flipped_nonce = raw;
	flipped_cipher[20] ^= 0x40;
	flipped_nonce[0] ^= 0x80;
	std::string other = flow.code;
	other[0] = other[0] == 'A' ? 'B' : 'A';
	struct Row {
		const char *name;
		std::string body;
	} rows[] = {
		{"another code", sealed(web_config(), other)},
		{"flipped ciphertext bit", seal_base64(flipped_cipher)},
		{"flipped nonce bit", seal_base64(flipped_nonce)},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		expect_redeem_fails(r.body, kMsgDecrypt);
	}
	EXPECT_TRUE(script.post_urls.empty());
}

TEST_F(SetupFlow, IncompleteOrInvalidConfigsNeverReachTheService)
{
	start();
	struct Row {
		const char *name;
		std::string text;
		const char *message;
	} rows[] = {
		{"line without equals sign", "token=xoxc-1\nnonsense\n", kMsgParse},
		{"empty token", "token=\ncookie.d=abc\n", kMsgIncomplete},
		{"web token without d", "token=xoxc-1\ncookie.d-s=1\ncookie.dbd=2\n", kMsgIncomplete},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		expect_redeem_fails(sealed(r.text), r.message);
	}
	EXPECT_TRUE(script.post_urls.empty());
}

TEST_F(SetupFlow, RejectedCredentialsAreNotSaved)
{
	start();
	std::string body = sealed(web_config());
	struct Row {
		const char *name;
		int rc;
		std::string answer;
	} rows[] = {
		{"invalid_auth", 0, "{\"ok\":false,\"error\":\"invalid_auth\"}"},
		{"transport failure", -1, ""},
	};
	slack_set_log([](void *, const char *) {}, nullptr);
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		script.auth_rc = r.rc;
		script.auth_body = r.answer;
		size_t calls = script.post_urls.size();
		expect_redeem_fails(body, kMsgRejected);
		EXPECT_GT(script.post_urls.size(), calls) << "auth.test was not called";
	}
}

TEST_F(SetupFlow, UnwritableDataDirectoryFailsTheSave)
{
	fs::path missing = dir.path / "no" / "such";
	ASSERT_EQ(setup_flow_init(&flow, &cfg, &transport, missing.c_str(), T0), 0);
	expect_redeem_fails(sealed(web_config()), kMsgSave);
	EXPECT_EQ(script.post_urls.size(), 1u);
}

TEST_F(SetupFlow, RedeemSavesTheRecordAndHandsItToTheCaller)
{
	snprintf(cfg.backend_url, sizeof cfg.backend_url, "http://old.example");
	start();
	script.gets.push_back({0, 200, sealed(web_config()), 0});
	EXPECT_EQ(setup_flow_tick(&flow, flow.next_poll), SETUP_DONE);
	EXPECT_STREQ(flow.message, "");

	/* The service saw the captured token and cookie set. */
	ASSERT_EQ(script.post_urls.size(), 1u);
	EXPECT_NE(script.post_urls[0].find("auth.test"), std::string::npos);
	EXPECT_NE(script.post_bodies[0].find(std::string("token=") + kToken), std::string::npos);
	EXPECT_NE(script.post_cookies[0].find(std::string("d=") + kCookieD), std::string::npos);

	fs::path file = dir.path / "tidewick.cfg";
	struct stat st;
	ASSERT_EQ(stat(file.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_FALSE(fs::exists(dir.path / "tidewick.cfg.tmp"));
	EXPECT_EQ(read_file(file), std::string("# tidewick config v1\ntoken=") + kToken +
					   "\nbackend_url=\ndata_dir=/mnt/us/tw\nwatch_limit=5\n"
					   "full_refresh_every=12\ncookie.d=" +
					   kCookieD + "\ncookie.d-s=" + kCookieDs + "\n");

	struct config loaded = {};
	ASSERT_EQ(config_load(file.c_str(), &loaded), 0);
	EXPECT_EQ(memcmp(&loaded, &cfg, sizeof cfg), 0) << "caller's record differs from the file";
	EXPECT_STREQ(cfg.token, kToken);
	EXPECT_STREQ(cfg.backend_url, "");
	EXPECT_EQ(cfg.cookie_count, 2);

	/* Done is final: another redeem changes nothing. */
	std::string before = read_file(file);
	EXPECT_EQ(setup_flow_redeem(&flow, sealed("token=xoxp-other\n").c_str()), -1);
	EXPECT_EQ(flow.state, SETUP_DONE);
	EXPECT_STREQ(cfg.token, kToken);
	EXPECT_EQ(read_file(file), before);
	EXPECT_EQ(setup_flow_tick(&flow, flow.deadline + 10), SETUP_DONE);
}

/* A user token is accepted by the service without the web client's
 * cookies, so a capture without any cookie is complete for it. */
TEST_F(SetupFlow, UserTokenNeedsNoCookies)
{
	start();
	std::string text = std::string("token=") + kUserToken + "\n";
	EXPECT_EQ(setup_flow_redeem(&flow, sealed(text).c_str()), 0);
	EXPECT_EQ(flow.state, SETUP_DONE);
	EXPECT_STREQ(cfg.token, kUserToken);
	EXPECT_EQ(cfg.cookie_count, 0);
	ASSERT_EQ(script.post_cookies.size(), 1u);
	EXPECT_EQ(script.post_cookies[0], "");
	EXPECT_TRUE(fs::exists(dir.path / "tidewick.cfg"));
}

/* Standard error during redeems, a failing and a succeeding one, never
 * shows the token, a cookie value or the code. */
TEST_F(SetupFlow, NoSecretReachesStandardError)
{
	fs::path captured = dir.path / "stderr";
	fflush(stderr);
	int saved = dup(STDERR_FILENO);
	int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	ASSERT_GE(saved, 0);
	ASSERT_GE(fd, 0);
	dup2(fd, STDERR_FILENO);
	close(fd);

	start();
	std::vector<std::string> codes{flow.code};
	script.auth_body = "{\"ok\":false,\"error\":\"invalid_auth\"}";
	script.gets.push_back({0, 200, sealed(web_config()), 0});
	int failed = setup_flow_tick(&flow, flow.next_poll);
	std::string failure_message = flow.message;
	setup_flow_restart(&flow, T0 + 100);
	codes.push_back(flow.code);
	script.auth_body = "{\"ok\":true}";
	script.gets.push_back({0, 200, sealed(web_config()), 0});
	int done = setup_flow_tick(&flow, flow.next_poll);

	fflush(stderr);
	dup2(saved, STDERR_FILENO);
	close(saved);
	EXPECT_EQ(failed, SETUP_FAILED);
	EXPECT_EQ(failure_message, kMsgRejected);
	EXPECT_EQ(done, SETUP_DONE);

	std::string text = read_file(captured);
	/* The capture works: the failed call's masked log line is there. */
	EXPECT_NE(text.find("auth.test"), std::string::npos) << text;
	std::vector<std::string> secrets{kToken, "SECRETTOKENVALUE", kCookieD, "SECRETCOOKIEVALUE",
					 kCookieDs};
	secrets.insert(secrets.end(), codes.begin(), codes.end());
	for (const std::string &s : secrets) {
		SCOPED_TRACE(s);
		EXPECT_EQ(text.find(s), std::string::npos) << text;
		EXPECT_EQ(failure_message.find(s), std::string::npos);
	}
}

/* ---- the one-time code ---- */

TEST_F(SetupFlow, CodesUseOnlyTheAlphabetFromTheSystemSource)
{
	std::set<std::string> seen;
	for (int i = 0; i < 2000; i++) {
		start();
		ASSERT_TRUE(code_is_valid(flow.code)) << flow.code;
		ASSERT_EQ(strpbrk(flow.code, "ILO01"), nullptr) << flow.code;
		seen.insert(flow.code);
	}
	EXPECT_EQ(setup_flow_last_code_source(), 1);
	EXPECT_GT(seen.size(), 1990u) << "codes repeat far too often";
}

TEST_F(SetupFlow, PoolBytesOf248AndAboveAreSkipped)
{
	fs::path pool = dir.path / "pool";
	setup_flow_set_entropy_path(pool.c_str());
	struct Row {
		const char *name;
		std::vector<int> bytes; /* repeated to 32 */
		const char *code;
	} rows[] = {
		{"skipped head", {248, 249, 250, 251, 252, 253, 254, 255, 0, 1, 2, 3, 4, 5, 6, 7},
		 "ABCDEFGH"},
		{"modulo 31", {31, 62, 247, 30, 93, 32, 60, 124}, "AA99AB8A"},
		/* Two usable bytes per pool: four refills make one code. */
		{"mostly unusable", {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
				     255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
				     255, 255, 255, 255, 9, 23},
		 "K2K2K2K2"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		std::string bytes;
		while (bytes.size() < 32)
			for (int b : r.bytes)
				if (bytes.size() < 32)
					bytes += (char)b;
		write_file(pool, bytes);
		start();
		EXPECT_STREQ(flow.code, r.code);
		EXPECT_EQ(setup_flow_last_code_source(), 1);
	}
}

TEST_F(SetupFlow, ShortOrMissingEntropyIsCompletedFromTheDigest)
{
	fs::path pool = dir.path / "pool";
	setup_flow_set_entropy_path(pool.c_str());
	write_file(pool, std::string("\x00\x01\x02\x03\x04", 5));
	start();
	EXPECT_EQ(setup_flow_last_code_source(), 2);
	EXPECT_EQ(std::string(flow.code).substr(0, 5), "ABCDE");
	EXPECT_TRUE(code_is_valid(flow.code)) << flow.code;

	std::set<std::string> codes;
	write_file(pool, "");
	for (int i = 0; i < 20; i++) {
		start();
		EXPECT_EQ(setup_flow_last_code_source(), 2);
		EXPECT_TRUE(code_is_valid(flow.code)) << flow.code;
		codes.insert(flow.code);
	}
	fs::remove(pool);
	start();
	EXPECT_EQ(setup_flow_last_code_source(), 2);
	codes.insert(flow.code);
	/* The counter changes the digest on every refill. */
	EXPECT_EQ(codes.size(), 21u);
}

TEST_F(SetupFlow, SeededCodesRepeatAndFollowTheXorshiftStream)
{
	auto codes = [&](uint32_t seed) {
		setup_flow_seed(seed);
		std::vector<std::string> out;
		for (int i = 0; i < 5; i++) {
			start();
			out.push_back(flow.code);
			EXPECT_EQ(setup_flow_last_code_source(), 3);
		}
		return out;
	};
	std::vector<std::string> first = codes(2463534242u);
	EXPECT_EQ(codes(2463534242u), first);
	EXPECT_NE(codes(1u), first);

	/* An independent model of the generator: eight states per refill,
	 * least significant byte first, bytes of 248 and up skipped. */
	uint32_t x = 2463534242u;
	std::string model;
	std::vector<uint8_t> pool;
	while (model.size() < SETUP_CODE_LEN) {
		if (pool.empty()) {
			for (int i = 0; i < 8; i++) {
				x ^= x << 13;
				x ^= x >> 17;
				x ^= x << 5;
				for (int b = 0; b < 4; b++)
					pool.push_back((uint8_t)(x >> (8 * b)));
			}
		}
		uint8_t b = pool.front();
		pool.erase(pool.begin());
		if (b < 248)
			model += kAlphabet[b % 31];
	}
	EXPECT_EQ(first[0], model);

	setup_flow_reset();
	start();
	EXPECT_EQ(setup_flow_last_code_source(), 1);
}

/* ---- over the real transport, against the loopback fake backend ---- */

/* A transport whose GET is the real one (on its own handle) and whose POST
 * is the script. */
namespace {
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
	for (const std::string &c : polled)
		EXPECT_EQ(c, flow.code);

	ASSERT_TRUE(backend.set_config(web_config()));
	EXPECT_EQ(run_until_change(&now, 10), SETUP_DONE) << flow.message;
	EXPECT_STREQ(cfg.token, kToken);
	EXPECT_TRUE(fs::exists(dir.path / "tidewick.cfg"));
	/* The blob was handed out once; the backend now answers 410. */
	std::string body;
	EXPECT_EQ(backend.request("GET", std::string("/blob?code=") + flow.code, "", &body), 410);
}

TEST_F(SetupFlowLoopback, BackendAnswersDriveTheFlow)
{
	struct Row {
		const char *name;
		FakeBackendOptions options;
		int state;
		const char *message;
	} rows[] = {
		{"answered elsewhere", {"", false, "", true, -1}, SETUP_FAILED, kMsgGone},
		{"sealed under another code", {"", true, "", false, -1}, SETUP_FAILED, kMsgDecrypt},
		{"trailing line break", {"", false, "newline", false, -1}, SETUP_FAILED, kMsgCorrupt},
		{"tampered tag", {"", false, "tag", false, -1}, SETUP_FAILED, kMsgDecrypt},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		ASSERT_TRUE(backend.reset());
		int64_t now = T0;
		start(now);
		ASSERT_TRUE(backend.set_config(web_config(), r.options));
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

	ASSERT_TRUE(backend.set_config(web_config(), {"", false, "", true, -1}));
	now = flow.next_poll;
	EXPECT_EQ(setup_flow_tick(&flow, now), SETUP_FAILED);
	std::string first = flow.code;
	ASSERT_EQ(setup_flow_restart(&flow, now + 3), 0);
	ASSERT_TRUE(backend.set_config(web_config()));
	now += 3;
	EXPECT_EQ(run_until_change(&now, 10), SETUP_DONE) << flow.message;
	std::vector<std::string> polled = backend.requests();
	ASSERT_EQ(polled.size(), 3u);
	EXPECT_EQ(polled[0], first);
	EXPECT_EQ(polled[1], first);
	EXPECT_EQ(polled[2], flow.code);
	EXPECT_NE(polled[2], first);
}

/* ---- the fake backend's own contract, as its README states it ---- */

TEST(FakeBackendTool, ServesAConfigForOneCodeOnlyToThatCodeAndOnce)
{
	FakeBackend backend;
	ASSERT_TRUE(backend.start());
	std::string body;
	EXPECT_EQ(backend.request("GET", "/blob?code=AAAAAAAA", "", &body), 404);
	FakeBackendOptions only;
	only.code = "BBBBBBBB";
	ASSERT_TRUE(backend.set_config("token=xoxp-1\n", only));
	EXPECT_EQ(backend.request("GET", "/blob?code=AAAAAAAA", "", &body), 404);
	EXPECT_EQ(backend.request("GET", "/blob?code=BBBBBBBB", "", &body), 200);
	EXPECT_EQ(body.size() % 4, 0u);
	EXPECT_EQ(backend.request("GET", "/blob?code=BBBBBBBB", "", &body), 410);
	std::vector<std::string> want{"AAAAAAAA", "AAAAAAAA", "BBBBBBBB", "BBBBBBBB"};
	EXPECT_EQ(backend.requests(), want);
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
		o.corrupt = r.corrupt;
		o.throttle = 2;
		ASSERT_TRUE(backend.set_config("token=xoxp-1\n", o));
		std::string body;
		EXPECT_EQ(backend.request("GET", "/blob?code=CCCCCCCC", "", &body), 429);
		EXPECT_EQ(backend.request("GET", "/blob?code=CCCCCCCC", "", &body), 429);
		ASSERT_EQ(backend.request("GET", "/blob?code=CCCCCCCC", "", &body), 200);
		struct setup_flow flow;
		ASSERT_EQ(setup_flow_init(&flow, &cfg, &t, dir.path.c_str(), T0), 0);
		EXPECT_EQ(setup_flow_redeem(&flow, body.c_str()), -1);
		EXPECT_STREQ(flow.message, r.message);
		ASSERT_TRUE(backend.reset());
	}
	EXPECT_FALSE(backend.set_config("x", {"", false, "scramble", false, -1}));
	EXPECT_FALSE(backend.throttle(-1));
}
