/* First-run setup from end to end: the helper page in Debian's Chromium
 * (driven by tests/backend/browser/drive.mjs), the backend's test build on
 * a loopback port, and the real tidewick program under Xvfb polling it and
 * then talking to the loopback fake workspace; the code the device shows is
 * chosen by the test through the program's entropy source. Also blobs
 * sealed by the page opened with the device's own crypto, the page's lookup
 * id against the device's, and everything the server received searched for
 * the code. */
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <openssl/evp.h>

#include <regex>

#include "../e2e/app.h"
#include "../e2e/device_entropy.h"
#include "backend_support.h"
#include "core/config_store.h"
#include "support/fake_slack.h"
#include "support/xvfb.h"
#include "tools/fake_backend/seal.h"

using nlohmann::json;

namespace
{

/* Credentials the sample workspace of the fake accepts. */
const char *const SESSION_TOKEN = "xoxc-3333-4444-sample";
const char *const SESSION_D = "xoxd-sample%2Fcookie%3D%3D";
const char *const SESSION_DS = "1700000000";

/* Runs the page driver with request; its JSON answer, or null with the
 * driver's error in *err. */
json drive(const json &request, std::string *err)
{
	std::string dir = make_temp_dir("tidewick-drive");
	std::string path = dir + "/request.json";
	std::ofstream(path) << request.dump();
	std::string out, error;
	int rc = run_to_end(TW_NODE, {std::string(TW_BROWSER_DIR) + "/drive.mjs", path}, &out,
	                    &error, 120000);
	remove_tree(dir);
	if (err)
		*err = "exit " + std::to_string(rc) + ": " + error;
	if (rc != 0)
		return json();
	return json::parse(out, nullptr, false);
}

/* Every request of the page went to the backend's origin. */
void expect_only_origin(const json &result, int port)
{
	std::string origin = "http://localhost:" + std::to_string(port) + "/";
	ASSERT_TRUE(result["requests"].is_array());
	EXPECT_FALSE(result["requests"].empty());
	for (const auto &u : result["requests"]) {
		std::string url = u.get<std::string>();
		EXPECT_EQ(0u, url.rfind(origin, 0)) << url;
	}
}

std::string page_url(int port)
{
	/* localhost: a secure context, so WebCrypto is there over plain HTTP. */
	return "http://localhost:" + std::to_string(port);
}

/* The lookup ids the device polled with, from the test build's hook. */
std::vector<std::string> polled_ids(int port)
{
	std::vector<std::string> ids;
	httplib::Client c("127.0.0.1", port);
	auto res = c.Get("/_test/polls");
	if (!res || res->status != 200)
		return ids;
	std::istringstream in(res->body);
	std::string line;
	while (std::getline(in, line))
		if (!line.empty())
			ids.push_back(line);
	return ids;
}

/* Every request the backend received (page and device), as its test build
 * recorded them. */
std::string received_requests(int port)
{
	httplib::Client c("127.0.0.1", port);
	auto res = c.Get("/_test/requests");
	return res && res->status == 200 ? res->body : std::string();
}

std::string hex_of(const unsigned char *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < n; i++) {
		out += digits[p[i] >> 4];
		out += digits[p[i] & 15];
	}
	return out;
}

std::string lower(std::string s)
{
	for (char &c : s)
		c = (char)tolower((unsigned char)c);
	return s;
}

/* Forms of the code that a careless client or server would send or keep,
 * and quick derivations from which the code can be read back at once. */
std::vector<std::string> quick_forms(const std::string &code)
{
	std::vector<std::string> out{code, lower(code),
	                             hex_of((const unsigned char *)code.data(), 8)};
	out.push_back(seal_base64(code));
	out.push_back(seal_base64(code).substr(0, 10));
	unsigned char d[32];
	unsigned int n = 0;
	EVP_Digest(code.data(), code.size(), d, &n, EVP_sha256(), nullptr);
	out.push_back(hex_of(d, n));
	out.push_back(seal_base64(std::string((const char *)d, n)));
	for (uint32_t iterations : {1u, 1000u, 10000u, 200000u})
		out.push_back(seal_lookup_id(code, iterations));
	return out;
}

const char *const DEVICE_CODE = "K7QW3MPA";
const char *const NEXT_CODE = "ZZ2389AB";

DeviceEntropy entropy;

mode_t file_mode(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

/* ---- the page's seal and the device's crypto, without the device ---- */

class PageSeal : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(backend.start(TW_BACKEND_TESTHOOKS_EXE,
		                          {"--listen", "127.0.0.1", "--port", "0"}))
		    << backend.log();
	}
	BackendProcess backend;
};

TEST_F(PageSeal, BlobsSealedByThePageOpenWithTheDeviceCrypto)
{
	/* Multi-byte text, equals signs in values and the longest cookie the
	 * device takes: the bytes must come back exactly. */
	std::string text =
	    "# tidewick config v1\ntoken=xoxc-9-é—›\ncookie.d=" + std::string(2047, 'x') +
	    "\ncookie.dbd=a=b==\n";
	std::string err;
	json sealed = drive({{"url", page_url(backend.port())},
	                     {"action", "seal"},
	                     {"code", "K7QW3MPA"},
	                     {"text", text}},
	                    &err);
	ASSERT_TRUE(sealed.is_object()) << err;
	std::string blob = sealed["blob"];
	/* The page's lookup id is OpenSSL's, which the device's derivation
	 * matches (setup_flow_test). */
	EXPECT_EQ(seal_lookup_id("K7QW3MPA"), sealed["lookupId"].get<std::string>());
	std::string opened;
	ASSERT_EQ(0, open_blob("K7QW3MPA", blob, &opened));
	EXPECT_EQ(text, opened);
	EXPECT_EQ(-2, open_blob("K7QW3MPB", blob, &opened));
	/* A fresh nonce every time: the same text never seals the same. */
	json again = drive({{"url", page_url(backend.port())},
	                    {"action", "seal"},
	                    {"code", "K7QW3MPA"},
	                    {"text", text}},
	                   &err);
	ASSERT_TRUE(again.is_object()) << err;
	EXPECT_NE(blob, again["blob"].get<std::string>());
	EXPECT_NE(blob.substr(0, 16), again["blob"].get<std::string>().substr(0, 16));
}

TEST_F(PageSeal, TheFormBuildsAConfigThatTheDeviceParses)
{
	std::string err;
	std::string shot = std::string(TW_BINARY_DIR) + "/e2e-screens";
	mkdir(shot.c_str(), 0755);
	json result =
	    drive({{"url", page_url(backend.port())},
	           {"action", "upload"},
	           {"until", "sent"},
	           {"screenshot", shot + "/helper-page-waiting.png"},
	           {"fields",
	            {{"code", "k7qw3mpa"},
	             {"token", std::string("  ") + SESSION_TOKEN + "\n"},
	             {"cookiePaste", std::string("Cookie: b=abc; d=") + SESSION_D +
	                                 "; lc=1; d-s=" + SESSION_DS + "; dbd=eyJ0ZXN0Ijox"},
	             {"dataDir", "/mnt/us/tidewick-alt"},
	             {"watchLimit", "5"}}}},
	          &err);
	ASSERT_TRUE(result.is_object()) << err;
	EXPECT_EQ("wait", result["status"]["kind"]) << result["status"]["text"];
	EXPECT_EQ("waiting for the device…", result["status"]["text"]);
	expect_only_origin(result, backend.port());
	/* Only the lookup id and the sealed blob left the browser. */
	ASSERT_EQ(1u, result["uploads"].size());
	const json &up = result["uploads"][0];
	EXPECT_EQ(json({"blob", "id"}), up["keys"]);
	const std::string id = seal_lookup_id("K7QW3MPA");
	EXPECT_EQ(id, up["id"]);
	std::string sent = up["blob"];
	EXPECT_EQ(std::string::npos, sent.find("xoxc"));
	EXPECT_EQ(std::string::npos, up["raw"].get<std::string>().find("K7QW3MPA"));

	/* Fetch it as the device would and open it with the device's code;
	 * each fetch comes from a network prefix (/24) of its own, so that
	 * the per-prefix pacing lets them follow one another at once. */
	std::string blob;
	ASSERT_EQ(200, get_from("127.0.5.5", backend.port(), "/v2/blob?id=" + id, &blob));
	EXPECT_EQ(sent, blob);
	std::string text;
	ASSERT_EQ(0, open_blob("K7QW3MPA", blob, &text));
	struct config cfg;
	ASSERT_EQ(0, config_parse(text.c_str(), &cfg)) << text;
	EXPECT_STREQ(SESSION_TOKEN, cfg.token);
	EXPECT_STREQ("/mnt/us/tidewick-alt", cfg.data_dir);
	EXPECT_EQ(5, cfg.watch_limit);
	ASSERT_EQ(3, cfg.cookie_count) << text;
	const char *names[] = {"d", "d-s", "dbd"};
	const char *values[] = {SESSION_D, SESSION_DS, "eyJ0ZXN0Ijox"};
	for (int i = 0; i < 3; i++) {
		EXPECT_STREQ(names[i], cfg.cookies[i].name);
		EXPECT_STREQ(values[i], cfg.cookies[i].value);
	}
	/* A second fetch under the id: gone. */
	EXPECT_EQ(410, get_from("127.0.6.6", backend.port(), "/v2/blob?id=" + id, nullptr));
}

/* ---- the device ---- */

class SetupEndToEnd : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(0, xvfb_start(1236, 1648));
		std::string err;
		ASSERT_TRUE(entropy.install(&err)) << err;
	}

	void SetUp() override
	{
		ASSERT_TRUE(entropy.next_code(DEVICE_CODE));
		fake = std::make_unique<FakeSlack>("", 47811);
		ASSERT_TRUE(backend.start(TW_BACKEND_TESTHOOKS_EXE,
		                          {"--listen", "127.0.0.1", "--port", "0"}))
		    << backend.log();
		/* No token: the program runs first-run setup against this backend. */
		app.write_config("# tidewick config v1\nbackend_url=" + backend.url() +
		                 "\ndata_dir=" + app.data_dir() + "\n");
	}

	void TearDown() override
	{
		app.kill_now();
	}

	/* Waits for the device to poll with an id other than those in seen;
	 * the id, or "" when none came in time. */
	std::string wait_new_id(const std::vector<std::string> &seen, int timeout_ms = 120000)
	{
		std::string id;
		e2e_wait(
		    [&] {
			    for (const std::string &c : polled_ids(backend.port()))
				    if (std::find(seen.begin(), seen.end(), c) == seen.end())
					    id = c;
			    return !id.empty();
		    },
		    timeout_ms, 100);
		return id;
	}

	bool fake_saw(const std::string &method)
	{
		for (const auto &r : fake->requests())
			if (r["method"] == method)
				return true;
		return false;
	}

	/* Nothing the backend logged or left on disk holds a code or a
	 * credential. */
	void expect_backend_kept_no_secret(const std::vector<std::string> &secrets)
	{
		std::string log = backend.log();
		EXPECT_NE(std::string::npos, log.find("GET /v2/blob 200"));
		for (const std::string &s : secrets) {
			SCOPED_TRACE(s);
			EXPECT_EQ(std::string::npos, log.find(s));
		}
		EXPECT_TRUE(backend.files_written().empty());
	}

	App app;
	std::unique_ptr<FakeSlack> fake;
	BackendProcess backend;
};

TEST_F(SetupEndToEnd, TheCodeTypedOnThePageProvisionsTheDevice)
{
	ASSERT_TRUE(app.start());
	ASSERT_TRUE(app.wait_window());
	/* The device polls with its code's lookup id only. */
	const std::string id = seal_lookup_id(DEVICE_CODE);
	ASSERT_EQ(id, wait_new_id({}));
	app.screenshot("setup-code-shown");

	std::string err;
	std::string shot = std::string(TW_BINARY_DIR) + "/e2e-screens";
	mkdir(shot.c_str(), 0755);
	json result = drive({{"url", page_url(backend.port())},
	                     {"action", "upload"},
	                     {"waitingScreenshot", shot + "/helper-page-waiting.png"},
	                     {"screenshot", shot + "/helper-page-picked-up.png"},
	                     {"fields",
	                      {{"code", lower(DEVICE_CODE)},
	                       {"token", SESSION_TOKEN},
	                       {"d", SESSION_D},
	                       {"ds", SESSION_DS}}}},
	                    &err);
	ASSERT_TRUE(result.is_object()) << err;
	/* The page waited for the device, then saw it pick the upload up and
	 * says what to do should the device show an error. */
	ASSERT_EQ(2u, result["states"].size()) << result.dump();
	EXPECT_EQ("waiting for the device…", result["states"][0]["text"]);
	EXPECT_EQ("ok", result["status"]["kind"]) << result["status"]["text"];
	EXPECT_EQ("picked up by the device", result["status"]["text"]);
	EXPECT_NE(std::string::npos, result["status"]["help"].get<std::string>().find(
	                                 "the code the Kindle shows now"));
	expect_only_origin(result, backend.port());
	ASSERT_EQ(1u, result["uploads"].size());
	EXPECT_EQ(id, result["uploads"][0]["id"]);
	std::string blob = result["uploads"][0]["blob"];

	/* The device fetched it, checks it with the workspace, saves it and
	 * goes on into the normal run. */
	ASSERT_TRUE(e2e_wait([&] { return fake_saw("conversations.list"); }, 60000))
	    << e2e_read(app.stderr_path());
	EXPECT_TRUE(fake_saw("auth.test"));
	EXPECT_EQ(0600u, file_mode(app.config_path()));
	struct config saved;
	ASSERT_EQ(0, config_load(app.config_path().c_str(), &saved));
	EXPECT_STREQ(SESSION_TOKEN, saved.token);
	ASSERT_EQ(2, saved.cookie_count);
	EXPECT_STREQ("d", saved.cookies[0].name);
	EXPECT_STREQ(SESSION_D, saved.cookies[0].value);
	EXPECT_STREQ("d-s", saved.cookies[1].name);
	app.screenshot("setup-done");

	/* The id was spent: another fetch is refused with 410. */
	EXPECT_EQ(410, get_from("127.0.7.7", backend.port(), "/v2/blob?id=" + id, nullptr));
	expect_backend_kept_no_secret({DEVICE_CODE, lower(DEVICE_CODE), id, blob.substr(0, 24),
	                               blob.substr(blob.size() - 24), SESSION_TOKEN, SESSION_D,
	                               "xoxc-", "xoxd-"});

	/* Nothing the server received from the page or the device, nothing it
	 * logged and nothing its test hooks show holds the code or a quick
	 * derivation of it. The only value derived from the code is the
	 * lookup id of the full 500000 iterations: every long hex run is that
	 * id or a receipt the server handed out. */
	std::string seen = received_requests(backend.port()) + backend.log();
	for (const std::string &c : polled_ids(backend.port()))
		seen += c + "\n";
	ASSERT_NE(std::string::npos, seen.find("POST /v2/blob"));
	ASSERT_NE(std::string::npos, seen.find("GET /v2/blob?id="));
	ASSERT_NE(std::string::npos, seen.find("GET /v2/status?receipt="));
	for (const std::string &form : quick_forms(DEVICE_CODE)) {
		SCOPED_TRACE(form);
		EXPECT_EQ(std::string::npos, seen.find(form));
	}
	std::regex hex_run("[0-9a-fA-F]{32,}");
	int ids = 0;
	for (auto it = std::sregex_iterator(seen.begin(), seen.end(), hex_run);
	     it != std::sregex_iterator(); ++it) {
		std::string run = it->str();
		SCOPED_TRACE(run);
		if (run.size() == 64) {
			EXPECT_EQ(id, run);
			ids++;
		} else {
			EXPECT_EQ(32u, run.size()) << "neither an id nor a receipt";
		}
	}
	EXPECT_GE(ids, 2);
	EXPECT_EQ(0, app.close());
	EXPECT_EQ(0, backend.stop());
}

TEST_F(SetupEndToEnd, AWrongCodeOnThePageFailsToDecryptAndTheDeviceStartsAgain)
{
	ASSERT_TRUE(app.start());
	ASSERT_TRUE(app.wait_window());
	const std::string id = seal_lookup_id(DEVICE_CODE);
	ASSERT_EQ(id, wait_new_id({}));
	/* After the failure the device draws this code. */
	ASSERT_TRUE(entropy.next_code(NEXT_CODE));
	/* The user types a code off by one character; the upload is filed
	 * under the device's id all the same, as if that mistyped code had
	 * been the device's: the device fetches a blob sealed under another
	 * code. */
	std::string wrong = DEVICE_CODE;
	wrong[0] = 'A';
	std::string err;
	json result =
	    drive({{"url", page_url(backend.port())},
	           {"action", "upload"},
	           {"uploadId", id},
	           {"fields", {{"code", wrong}, {"token", SESSION_TOKEN}, {"d", SESSION_D}}}},
	          &err);
	ASSERT_TRUE(result.is_object()) << err;
	/* The page saw the pickup and tells the user what to do next. */
	EXPECT_EQ("picked up by the device", result["status"]["text"]) << result.dump();
	EXPECT_NE(std::string::npos,
	          result["status"]["help"].get<std::string>().find("start over here"));

	/* The device fetched the blob, could not open it, showed why and drew
	 * a new code, whose id it now polls with. Screens along the way are
	 * kept for a person to look at. */
	ASSERT_TRUE(e2e_wait(
	    [&] { return backend.log().find("GET /v2/blob 200") != std::string::npos; }, 30000));
	std::string next;
	for (int shot = 0; shot < 40 && next.empty(); shot++) {
		app.screenshot("setup-wrong-code-" + std::to_string(shot));
		next = wait_new_id({id}, 500);
	}
	if (next.empty())
		next = wait_new_id({id});
	EXPECT_EQ(seal_lookup_id(NEXT_CODE), next);
	/* Nothing reached the workspace and the config is still token-less. */
	EXPECT_FALSE(fake_saw("auth.test"));
	struct config still;
	ASSERT_EQ(0, config_load(app.config_path().c_str(), &still));
	EXPECT_STREQ("", still.token);
	EXPECT_TRUE(app.running());
	expect_backend_kept_no_secret(
	    {DEVICE_CODE, wrong, NEXT_CODE, id, next, SESSION_TOKEN, SESSION_D});
}

} // namespace
