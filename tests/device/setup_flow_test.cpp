/* Tests of the first-run setup flow: the state machine on a scripted
 * transport and an injected clock, the redeem steps on blobs sealed with
 * OpenSSL, real files for the saved configuration, and the code generator
 * on real entropy files. */
#include "client/slack_hooks.h"
#include "device/setup_flow.h"

#include "setup_flow_fixture.h"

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
		EXPECT_EQ(script.get_urls[0], r.base + "/v2/blob?id=" + test_id(flow.code));
	}
}

TEST_F(SetupFlow, WithoutAnyBackendNothingIsSentAndTheSetupScreenSaysWhatToSet)
{
	/* The shipped program has no backend built in. */
	setup_flow_set_default_backend("");
	cfg.backend_url[0] = '\0';
	start();
	EXPECT_EQ(setup_flow_backend(&flow), nullptr);
	for (int64_t t = T0; t < T0 + 30; t++)
		EXPECT_EQ(setup_flow_tick(&flow, t), SETUP_WAITING);
	EXPECT_TRUE(script.get_urls.empty());
	/* The sentence names the key and the file, and fits one banner line
	 * at the largest text size. */
	EXPECT_NE(std::string(SETUP_MSG_NO_BACKEND).find("backend_url="), std::string::npos);
	EXPECT_NE(std::string(SETUP_MSG_NO_BACKEND).find(SETUP_CONFIG_NAME), std::string::npos);
	EXPECT_LE(strlen(SETUP_MSG_NO_BACKEND), 56u);
	/* The config's backend_url is enough. */
	snprintf(cfg.backend_url, sizeof cfg.backend_url, "%s", "http://10.1.2.3:9");
	start();
	EXPECT_STREQ(setup_flow_backend(&flow), "http://10.1.2.3:9");
	setup_flow_tick(&flow, flow.next_poll);
	EXPECT_EQ(script.get_urls.size(), 1u);
	EXPECT_EQ(setup_flow_backend(nullptr), nullptr);
}

/* ---- the lookup id ---- */

TEST_F(SetupFlow, LookupIdIsTheSlowSaltedDerivationOpenSslComputes)
{
	setup_flow_set_iterations(0, 0);
	char id[SETUP_LOOKUP_ID_CAP];
	ASSERT_EQ(setup_flow_lookup_id("K7QW3MPA", id), 0);
	EXPECT_EQ(std::string(id), seal_lookup_id("K7QW3MPA", 500000));
	EXPECT_EQ(strlen(id), 64u);
	/* One character apart: an unrelated id; fewer iterations: another id. */
	char other[SETUP_LOOKUP_ID_CAP];
	ASSERT_EQ(setup_flow_lookup_id("K7QW3MPB", other), 0);
	EXPECT_STRNE(id, other);
	EXPECT_NE(std::string(id), seal_lookup_id("K7QW3MPA", 1));
	/* Only the first eight bytes count; shorter codes and NULL fail. */
	setup_flow_set_iterations(kLookupIterations, 0);
	ASSERT_EQ(setup_flow_lookup_id("K7QW3MPA\n", other), 0);
	EXPECT_EQ(std::string(other), test_id("K7QW3MPA"));
	EXPECT_EQ(setup_flow_lookup_id("K7QW3MP", other), -1);
	EXPECT_EQ(setup_flow_lookup_id(nullptr, other), -1);
	EXPECT_EQ(setup_flow_lookup_id("K7QW3MPA", nullptr), -1);
}

TEST_F(SetupFlow, PollsCarryOnlyTheIdDerivedOncePerCode)
{
	start();
	EXPECT_STREQ(flow.lookup_id, "") << "derived before the first poll was due";
	int64_t now = flow.next_poll;
	ASSERT_EQ(setup_flow_tick(&flow, now), SETUP_WAITING);
	std::string first = test_id(flow.code);
	EXPECT_EQ(std::string(flow.lookup_id), first);
	/* Were the id derived again for a later poll, this count would give
	 * another one. */
	setup_flow_set_iterations(1, 0);
	for (int i = 0; i < 3; i++) {
		now = flow.next_poll;
		ASSERT_EQ(setup_flow_tick(&flow, now), SETUP_WAITING);
	}
	ASSERT_EQ(script.get_urls.size(), 4u);
	for (const std::string &url : script.get_urls) {
		EXPECT_EQ(url.substr(url.find("/v2/blob?id=")), "/v2/blob?id=" + first);
		EXPECT_EQ(url.find(flow.code), std::string::npos) << url;
	}
	/* A new code gets its own id, derived at its first poll. */
	std::string old_code = flow.code;
	script.gets.push_back({0, 410, "", 0});
	ASSERT_EQ(setup_flow_tick(&flow, flow.next_poll), SETUP_FAILED);
	ASSERT_EQ(setup_flow_restart(&flow, flow.next_poll), 0);
	ASSERT_NE(old_code, flow.code);
	EXPECT_STREQ(flow.lookup_id, "");
	setup_flow_tick(&flow, flow.next_poll);
	EXPECT_EQ(script.get_urls.back().substr(script.get_urls.back().find("?id=") + 4),
	          seal_lookup_id(flow.code, 1));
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
	std::string flipped_nonce = raw;
	flipped_nonce[0] ^= 0x80;
	std::string other = flow.code;
	other[0] = other[0] == 'A' ? 'B' : 'A';
	struct Row {
		const char *name;
		std::string body;
	} rows[] = {
	    {"another code", sealed(web_config(), other)},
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
	    {"skipped head",
	     {248, 249, 250, 251, 252, 253, 254, 255, 0, 1, 2, 3, 4, 5, 6, 7},
	     "ABCDEFGH"},
	    {"modulo 31", {31, 62, 247, 30, 93, 32, 60, 124}, "AA99AB8A"},
	    /* Two usable bytes per pool: four refills make one code. */
	    {"mostly unusable",
	     {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
	      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 9,   23},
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
