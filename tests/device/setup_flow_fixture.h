/* Shared by the setup flow's test programs: the scripted transport (GET
 * answers from a script, POST playing auth.test), the fixture that resets
 * the module's generators and the slack hooks, the captures and messages.
 * Included by one test source each; everything has internal linkage. */
#ifndef TIDEWICK_TESTS_DEVICE_SETUP_FLOW_FIXTURE_H
#define TIDEWICK_TESTS_DEVICE_SETUP_FLOW_FIXTURE_H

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
#include "client/slack_hooks.h"
#include "core/config_store.h"
#include "device/setup_flow.h"
#include "tools/fake_backend/seal.h"

namespace fs = std::filesystem;

namespace
{

const int64_t T0 = 1700000000; /* the injected clock's start */
/* Lookup-id iterations of the scripted tests, so that each new code does
 * not cost a full derivation; the real count has tests of its own. */
const uint32_t kLookupIterations = 1000;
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
inline std::string web_config()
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

inline std::string read_file(const fs::path &p)
{
	std::ifstream in(p, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path &p, const std::string &bytes)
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

inline char *heap_text(const std::string &s)
{
	char *p = static_cast<char *>(malloc(s.size() + 1));
	memcpy(p, s.c_str(), s.size() + 1);
	return p;
}

inline int scripted_get(void *handle, const char *url, const char *const *, char **body_out,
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

inline int scripted_post(void *handle, const char *url, const char *body,
                         const char *const *headers, char **body_out, long *status_out,
                         int *retry_after_out)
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

inline void no_sleep(void *, int)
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
		setup_flow_set_iterations(kLookupIterations, 0);
		slack_set_sleep(no_sleep, nullptr);
		slack_session_reset();
		slack_set_api_base(nullptr);
	}
	void TearDown() override
	{
		setup_flow_reset();
		setup_flow_set_entropy_path(nullptr);
		setup_flow_set_iterations(0, 0);
		setup_flow_set_default_backend(nullptr);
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

/* The id the device polls with for code at the scripted tests' count,
 * derived by OpenSSL. */
inline std::string test_id(const std::string &code)
{
	return seal_lookup_id(code, kLookupIterations);
}

inline bool code_is_valid(const char *code)
{
	if (strlen(code) != SETUP_CODE_LEN)
		return false;
	for (const char *p = code; *p; p++)
		if (kAlphabet.find(*p) == std::string::npos)
			return false;
	return true;
}

} // namespace

#endif
