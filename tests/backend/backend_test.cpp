/* The provisioning backend: its checks, store and pacing as functions, and
 * its server on a loopback port (in this process, on a clock the test
 * moves), reached through cpp-httplib's client; the executable's command
 * line, signals and log; and blobs sealed with OpenSSL going through it to
 * the device's own crypto. */
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "backend/blob_store.h"
#include "backend/rate_limit.h"
#include "backend/server.h"
#include "backend/upload_check.h"
#include "backend_support.h"
#include "core/config_store.h"
#include "tools/fake_backend/seal.h"

using nlohmann::json;

namespace
{

const char *const CODE = "K7QW3MPA";
const char *const OTHER_CODE = "ZZ2389AB";
const int64_t T0 = 5000000; /* the test clock's start, ms */

/* A well-formed blob: base64 of n arbitrary bytes. */
std::string blob_of(size_t n, unsigned char seed = 1)
{
	std::string raw(n, '\0');
	for (size_t i = 0; i < n; i++)
		raw[i] = (char)(seed * 37 + i * 11);
	return seal_base64(raw);
}

/* ---- checks ---- */

TEST(BackendCheck, CodeIsEightCharactersOfTheDeviceAlphabet)
{
	struct row {
		const char *code;
		int ok;
	} rows[] = {
	    {"K7QW3MPA", 1}, {"ABCDEFGH", 1},  {"23456789", 1}, {"ZZZZZZZZ", 1},
	    {"K7QW3MP", 0},  {"K7QW3MPAB", 0}, {"", 0},         {"k7qw3mpa", 0},
	    {"K7QW3MPI", 0}, {"K7QW3MPL", 0},  {"K7QW3MPO", 0}, {"K7QW3MP0", 0},
	    {"K7QW3MP1", 0}, {"K7QW 3MP", 0},  {"K7QW3MP-", 0}, {"K7QW3MP\xc3", 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.code);
		EXPECT_EQ(r.ok, check_code(r.code, strlen(r.code)));
	}
	/* A NUL inside the eight bytes is not a code character. */
	EXPECT_EQ(0, check_code("K7QW\0MPA", 8));
	EXPECT_EQ(0, check_code(nullptr, 8));
}

TEST(BackendCheck, Base64IsStrictAndReportsTheDecodedLength)
{
	struct row {
		const char *text;
		int ok;
		size_t decoded;
	} rows[] = {
	    {"", 1, 0},         {"QUJD", 1, 3},  {"QUI=", 1, 2},     {"QQ==", 1, 1},
	    {"QUJDRA==", 1, 4}, {"a+/9", 1, 3},  {"QUJ", 0, 0},      {"QUJDR", 0, 0},
	    {"QUJD\n", 0, 0},   {"QU JD", 0, 0}, {"QUJ*", 0, 0},     {"Q===", 0, 0},
	    {"====", 0, 0},     {"QU=D", 0, 0},  {"QQ==QUJD", 0, 0}, {"QUJD\r\n", 0, 0},
	    {"QUJ-", 0, 0},     {"QUJ_", 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		size_t n = 99;
		EXPECT_EQ(r.ok, check_base64(r.text, strlen(r.text), &n));
		if (r.ok) {
			EXPECT_EQ(r.decoded, n);
		}
	}
}

/* ---- store and pacing as functions ---- */

TEST(BlobStore, HandsOutOnceThenKeepsOnlyATombstoneUntilTheWindowEnds)
{
	blob_store *store = blob_store_new(1000, 4);
	ASSERT_NE(nullptr, store);
	char out[64];
	size_t len = 7;
	EXPECT_EQ(BLOB_TAKE_NONE, blob_store_take(store, CODE, out, sizeof out, &len, 0));
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, CODE, "QUJD", 4, 0));
	EXPECT_EQ(BLOB_PUT_PENDING, blob_store_put(store, CODE, "WFla", 4, 10));
	EXPECT_EQ(1, blob_store_pending(store));
	/* Too small a buffer hands out nothing and keeps the blob. */
	EXPECT_EQ(BLOB_TAKE_INVALID, blob_store_take(store, CODE, out, 3, &len, 20));
	ASSERT_EQ(BLOB_TAKE_FOUND, blob_store_take(store, CODE, out, sizeof out, &len, 30));
	EXPECT_EQ("QUJD", std::string(out, len));
	EXPECT_EQ(0, blob_store_pending(store));
	EXPECT_EQ(1, blob_store_tombstones(store));
	EXPECT_EQ(BLOB_TAKE_GONE, blob_store_take(store, CODE, out, sizeof out, &len, 40));
	EXPECT_EQ(BLOB_PUT_FETCHED, blob_store_put(store, CODE, "QUJD", 4, 50));
	/* The window counts from the upload: at 1000 everything is gone. */
	EXPECT_EQ(BLOB_TAKE_GONE, blob_store_take(store, CODE, out, sizeof out, &len, 999));
	EXPECT_EQ(BLOB_TAKE_NONE, blob_store_take(store, CODE, out, sizeof out, &len, 1000));
	EXPECT_EQ(0, blob_store_tombstones(store));
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, CODE, "QUJD", 4, 1000));
	/* Bad arguments. */
	EXPECT_EQ(BLOB_PUT_INVALID, blob_store_put(store, "k7qw3mpa", "QUJD", 4, 0));
	EXPECT_EQ(BLOB_PUT_INVALID, blob_store_put(store, OTHER_CODE, "", 0, 0));
	EXPECT_EQ(BLOB_TAKE_INVALID, blob_store_take(store, "SHORT", out, sizeof out, &len, 0));
	blob_store_free(store);
}

TEST(BlobStore, IsBoundedAndFreesRoomAsEntriesExpire)
{
	blob_store *store = blob_store_new(1000, 2);
	ASSERT_NE(nullptr, store);
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, "AAAAAAAA", "QUJD", 4, 0));
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, "BBBBBBBB", "QUJD", 4, 500));
	EXPECT_EQ(BLOB_PUT_FULL, blob_store_put(store, "CCCCCCCC", "QUJD", 4, 999));
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, "CCCCCCCC", "QUJD", 4, 1000));
	blob_store_sweep(store, 1500);
	EXPECT_EQ(1, blob_store_pending(store));
	blob_store_free(store);
}

TEST(RateLimit, RefusesPollsSoonerThanTheIntervalPerAddress)
{
	rate_limit *rl = rate_limit_new(1000, 2);
	ASSERT_NE(nullptr, rl);
	struct step {
		const char *addr;
		int64_t at;
		int allowed;
	} steps[] = {
	    {"10.0.0.1", 0, 1},    {"10.0.0.1", 1, 0},    {"10.0.0.2", 1, 1},
	    {"10.0.0.1", 999, 0},  {"10.0.0.1", 1000, 1}, /* one interval after the accepted poll */
	    {"10.0.0.3", 1000, 0},                        /* table full of recent clients */
	    {"10.0.0.3", 1001, 1},                        /* 10.0.0.2 lapsed and was dropped */
	};
	for (const step &s : steps) {
		SCOPED_TRACE(std::string(s.addr) + " at " + std::to_string(s.at));
		EXPECT_EQ(s.allowed, rate_limit_allow(rl, s.addr, s.at));
	}
	EXPECT_EQ(500, rate_limit_wait(rl, "10.0.0.1", 1500));
	EXPECT_EQ(0, rate_limit_wait(rl, "10.0.0.9", 1500));
	rate_limit_sweep(rl, 3000);
	EXPECT_EQ(0, rate_limit_clients(rl));
	rate_limit_free(rl);

	rate_limit *open = rate_limit_new(0, 0);
	EXPECT_EQ(1, rate_limit_allow(open, "10.0.0.1", 0));
	EXPECT_EQ(1, rate_limit_allow(open, "10.0.0.1", 0));
	rate_limit_free(open);
}

/* ---- the server in this process, on the test's clock ---- */

struct TestClock {
	std::atomic<int64_t> ms{T0};
};

int64_t read_clock(void *user)
{
	return static_cast<TestClock *>(user)->ms.load();
}

struct LogSink {
	std::mutex lock;
	std::string text;
};

void keep_log(void *user, const char *line)
{
	auto *sink = static_cast<LogSink *>(user);
	std::lock_guard<std::mutex> g(sink->lock);
	sink->text += line;
	sink->text += '\n';
}

class BackendServer : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		backend_options_defaults(&opt);
		snprintf(opt.listen, sizeof opt.listen, "127.0.0.1");
		opt.port = 0;
		opt.clock = read_clock;
		opt.clock_user = &clock;
		opt.log = keep_log;
		opt.log_user = &sink;
	}
	void TearDown() override
	{
		stop();
	}

	/* Starts the server with opt as the test left it. */
	void start()
	{
		char err[BACKEND_ERROR_CAP];
		server = backend_server_new(&opt, err, sizeof err);
		ASSERT_NE(nullptr, server) << err;
		runner = std::thread([this] { run_result = backend_server_run(server); });
		client =
		    std::make_unique<httplib::Client>("127.0.0.1", backend_server_port(server));
		client->set_connection_timeout(5);
		client->set_read_timeout(10);
	}
	void stop()
	{
		if (!server)
			return;
		backend_server_stop(server);
		runner.join();
		EXPECT_EQ(0, run_result);
		backend_server_free(server);
		server = nullptr;
	}

	void advance(int64_t ms)
	{
		clock.ms += ms;
	}

	/* A poll one pacing interval after the last one; the status. */
	int poll(const std::string &code, std::string *body = nullptr)
	{
		advance(opt.rate_ms);
		return poll_now("/blob?code=" + code, body);
	}
	int poll_now(const std::string &target, std::string *body = nullptr)
	{
		auto res = client->Get(target.c_str());
		if (!res)
			return -1;
		if (body)
			*body = res->body;
		last_headers = res->headers;
		return res->status;
	}
	int upload(const std::string &code, const std::string &blob, std::string *body = nullptr)
	{
		return post(json({{"code", code}, {"blob", blob}}).dump(), "application/json",
		            body);
	}
	int post(const std::string &payload, const char *type, std::string *body = nullptr)
	{
		auto res = client->Post("/blob", payload, type);
		if (!res)
			return -1;
		if (body)
			*body = res->body;
		return res->status;
	}
	int pending()
	{
		int p = -1;
		backend_server_counts(server, &p, nullptr);
		return p;
	}
	int tombstones()
	{
		int t = -1;
		backend_server_counts(server, nullptr, &t);
		return t;
	}
	std::string log()
	{
		std::lock_guard<std::mutex> g(sink.lock);
		return sink.text;
	}
	/* The log once it holds n lines: the server logs a request after it
	 * has answered it, so the last line may trail the answer a little. */
	std::string log_of(size_t n)
	{
		std::string text;
		for (int i = 0; i < 500; i++) {
			text = log();
			if ((size_t)std::count(text.begin(), text.end(), '\n') >= n)
				break;
			usleep(10 * 1000);
		}
		return text;
	}

	backend_options opt;
	TestClock clock;
	LogSink sink;
	backend_server *server = nullptr;
	std::thread runner;
	int run_result = -1;
	std::unique_ptr<httplib::Client> client;
	httplib::Headers last_headers;
};

TEST_F(BackendServer, AnswersEachPollAsTheDeviceExpects)
{
	start();
	std::string blob = blob_of(64);
	std::string body;
	EXPECT_EQ(404, poll(CODE));
	EXPECT_EQ(201, upload(CODE, blob, &body));
	EXPECT_EQ(true, json::parse(body)["ok"]);
	EXPECT_EQ(404, poll(OTHER_CODE));
	ASSERT_EQ(200, poll(CODE, &body));
	EXPECT_EQ(blob, body) << "the body is the blob alone, no line break";
	EXPECT_EQ(0, pending());
	EXPECT_EQ(1, tombstones());
	EXPECT_EQ(410, poll(CODE));
	EXPECT_EQ(410, poll(CODE));
}

TEST_F(BackendServer, AHeadRequestDoesNotSpendTheBlob)
{
	start();
	std::string blob = blob_of(40), body;
	ASSERT_EQ(201, upload(CODE, blob));
	advance(opt.rate_ms);
	auto head = client->Head((std::string("/blob?code=") + CODE).c_str());
	ASSERT_TRUE(head);
	EXPECT_EQ(405, head->status);
	EXPECT_EQ(1, pending());
	ASSERT_EQ(200, poll(CODE, &body));
	EXPECT_EQ(blob, body);
}

TEST_F(BackendServer, AnswersABackendUrlWrittenWithATrailingSlash)
{
	start();
	std::string blob = blob_of(40), body;
	ASSERT_EQ(201, upload(CODE, blob));
	advance(opt.rate_ms);
	EXPECT_EQ(200, poll_now(std::string("//blob?code=") + CODE, &body));
	EXPECT_EQ(blob, body);
	EXPECT_NE(std::string::npos, log_of(2).find("GET /blob 200"));
}

TEST_F(BackendServer, RefusesASecondUploadForACodeAndKeepsTheFirst)
{
	start();
	std::string first = blob_of(40, 1), second = blob_of(40, 2), body;
	EXPECT_EQ(201, upload(CODE, first));
	EXPECT_EQ(409, upload(CODE, second, &body));
	EXPECT_EQ("pending", json::parse(body)["error"]);
	ASSERT_EQ(200, poll(CODE, &body));
	EXPECT_EQ(first, body);
	EXPECT_EQ(410, upload(CODE, second, &body));
	EXPECT_EQ("gone", json::parse(body)["error"]);
	EXPECT_EQ(410, poll(CODE));
}

TEST_F(BackendServer, ForgetsBlobsAndTombstonesWhenTheWindowEnds)
{
	opt.window_ms = 600000;
	start();
	/* A blob fetched just inside its window. */
	ASSERT_EQ(201, upload(CODE, blob_of(40)));
	advance(600000 - 1 - opt.rate_ms);
	EXPECT_EQ(200, poll(CODE));
	/* A blob whose window ended is gone without a trace: 404, not 410. */
	ASSERT_EQ(201, upload(OTHER_CODE, blob_of(40)));
	advance(600000 - opt.rate_ms);
	EXPECT_EQ(404, poll(OTHER_CODE));
	/* The tombstone of the first ended too; the code may be used again. */
	EXPECT_EQ(404, poll(CODE));
	EXPECT_EQ(201, upload(CODE, blob_of(40, 3)));
	EXPECT_EQ(1, pending());
	EXPECT_EQ(0, tombstones());
}

TEST_F(BackendServer, SweepsExpiredBlobsWithoutAnyRequest)
{
	opt.window_ms = 1000;
	start();
	ASSERT_EQ(201, upload(CODE, blob_of(40)));
	ASSERT_EQ(1, pending());
	advance(1000);
	/* The sweeper wakes once a second of real time. */
	bool gone = false;
	for (int i = 0; i < 100 && !gone; i++) {
		gone = pending() == 0;
		if (!gone)
			usleep(50 * 1000);
	}
	EXPECT_TRUE(gone);
}

TEST_F(BackendServer, PacesPollsPerClientAddress)
{
	start();
	int port = backend_server_port(server);
	std::string target = std::string("/blob?code=") + CODE;
	EXPECT_EQ(404, poll_now(target));
	std::string body;
	EXPECT_EQ(429, poll_now(target, &body));
	EXPECT_NE(std::string::npos, body.find("too fast"));
	auto retry = last_headers.find("Retry-After");
	ASSERT_NE(last_headers.end(), retry);
	EXPECT_EQ("1", retry->second);
	/* Another address is paced on its own. */
	EXPECT_EQ(404, get_from("127.0.0.2", port, target, nullptr));
	EXPECT_EQ(429, get_from("127.0.0.2", port, target, nullptr));
	advance(opt.rate_ms - 1);
	EXPECT_EQ(429, poll_now(target));
	advance(1);
	EXPECT_EQ(404, poll_now(target));
	/* Polls that were refused did not move the pacing. */
	advance(opt.rate_ms);
	EXPECT_EQ(404, get_from("127.0.0.2", port, target, nullptr));
	/* A malformed poll counts as a poll: no free probing. */
	advance(opt.rate_ms);
	EXPECT_EQ(400, poll_now("/blob?code=bad"));
	EXPECT_EQ(429, poll_now(target));
	/* Uploads are not paced. */
	EXPECT_EQ(201, upload(CODE, blob_of(40)));
	EXPECT_EQ(201, upload(OTHER_CODE, blob_of(40)));
}

TEST_F(BackendServer, NoPacingAtARateOfZero)
{
	opt.rate_ms = 0;
	start();
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(404, poll_now(std::string("/blob?code=") + CODE));
}

TEST_F(BackendServer, RefusesMalformedPolls)
{
	start();
	const char *const targets[] = {
	    "/blob",
	    "/blob?code=",
	    "/blob?code=k7qw3mpa",
	    "/blob?code=K7QW3MP",
	    "/blob?code=K7QW3MPAA",
	    "/blob?code=K7QW3MPO",
	    "/blob?code=K7QW3MP1",
	    "/blob?code=K7QW%003MP",
	    "/blob?code=K7QW3MPA&code=ZZ2389AB",
	    "/blob?cod=K7QW3MPA",
	};
	for (const char *t : targets) {
		SCOPED_TRACE(t);
		advance(opt.rate_ms);
		EXPECT_EQ(400, poll_now(t));
	}
	EXPECT_EQ(0, pending());
}

TEST_F(BackendServer, RefusesMalformedUploadsAndStoresNothing)
{
	start();
	std::string big_blob = blob_of(48000); /* 64000 characters of base64 */
	struct row {
		const char *name;
		std::string payload;
		const char *type;
		int status;
	} rows[] = {
	    {"not JSON", "code=K7QW3MPA", "application/json", 400},
	    {"a JSON array", "[\"K7QW3MPA\", \"QUJD\"]", "application/json", 400},
	    {"no code", json({{"blob", blob_of(40)}}).dump(), "application/json", 400},
	    {"no blob", json({{"code", CODE}}).dump(), "application/json", 400},
	    {"code as a number", "{\"code\": 12345678, \"blob\": \"" + blob_of(40) + "\"}",
	     "application/json", 400},
	    {"lower-case code", json({{"code", "k7qw3mpa"}, {"blob", blob_of(40)}}).dump(),
	     "application/json", 400},
	    {"code with O", json({{"code", "K7QW3MPO"}, {"blob", blob_of(40)}}).dump(),
	     "application/json", 400},
	    {"blob with a line break", json({{"code", CODE}, {"blob", blob_of(40) + "\n"}}).dump(),
	     "application/json", 400},
	    {"blob with a star", json({{"code", CODE}, {"blob", "QUJ*" + blob_of(40)}}).dump(),
	     "application/json", 400},
	    {"blob without padding", json({{"code", CODE}, {"blob", "QUJDRA"}}).dump(),
	     "application/json", 400},
	    {"blob of 28 bytes", json({{"code", CODE}, {"blob", blob_of(28)}}).dump(),
	     "application/json", 400},
	    {"blob as an array", "{\"code\": \"K7QW3MPA\", \"blob\": [1]}", "application/json",
	     400},
	    {"plain text", json({{"code", CODE}, {"blob", blob_of(40)}}).dump(), "text/plain", 415},
	    {"form", "code=K7QW3MPA&blob=QUJD", "application/x-www-form-urlencoded", 415},
	    {"body over 64 KiB", json({{"code", CODE}, {"blob", big_blob + blob_of(1200)}}).dump(),
	     "application/json", 413},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_EQ(r.status, post(r.payload, r.type));
	}
	EXPECT_EQ(0, pending());
	/* The smallest blob the device opens, and one near the size limit. */
	EXPECT_EQ(201, upload(CODE, blob_of(29)));
	EXPECT_EQ(201, upload(OTHER_CODE, big_blob));
	std::string body;
	ASSERT_EQ(200, poll(OTHER_CODE, &body));
	EXPECT_EQ(big_blob, body);
}

TEST_F(BackendServer, HoldsABoundedNumberOfBlobs)
{
	opt.max_blobs = 2;
	start();
	EXPECT_EQ(201, upload("AAAAAAAA", blob_of(40)));
	EXPECT_EQ(201, upload("BBBBBBBB", blob_of(40)));
	std::string body;
	EXPECT_EQ(503, upload("CCCCCCCC", blob_of(40), &body));
	EXPECT_EQ("full", json::parse(body)["error"]);
	/* A tombstone still takes its place until the window ends. */
	EXPECT_EQ(200, poll("AAAAAAAA"));
	EXPECT_EQ(503, upload("CCCCCCCC", blob_of(40)));
	advance(opt.window_ms);
	EXPECT_EQ(201, upload("CCCCCCCC", blob_of(40)));
}

TEST_F(BackendServer, ServesThePageFromMemoryUnderALockedDownPolicy)
{
	start();
	struct row {
		const char *path;
		const char *type;
		const char *contains;
	} rows[] = {
	    {"/", "text/html; charset=utf-8", "<script src=\"/app.js\""},
	    {"/index.html", "text/html; charset=utf-8",
	     "<link rel=\"stylesheet\" href=\"/style.css\">"},
	    {"/app.js", "text/javascript; charset=utf-8", "crypto.subtle"},
	    {"/style.css", "text/css; charset=utf-8", "@media"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.path);
		auto res = client->Get(r.path);
		ASSERT_TRUE(res);
		EXPECT_EQ(200, res->status);
		EXPECT_EQ(r.type, res->get_header_value("Content-Type"));
		EXPECT_NE(std::string::npos, res->body.find(r.contains));
		std::string csp = res->get_header_value("Content-Security-Policy");
		EXPECT_NE(std::string::npos, csp.find("default-src 'none'"));
		EXPECT_NE(std::string::npos, csp.find("connect-src 'self'"));
		EXPECT_EQ("no-store", res->get_header_value("Cache-Control"));
	}
	/* Nothing else is served: no files from the disk, no test hooks in
	 * this build. */
	for (const char *path :
	     {"/_test/polls", "/../CMakeLists.txt", "/www/app.js", "/etc/passwd"}) {
		SCOPED_TRACE(path);
		auto res = client->Get(path);
		ASSERT_TRUE(res);
		EXPECT_EQ(404, res->status);
	}
}

TEST_F(BackendServer, LogNamesRoutesAndStatusesButNoCodeBlobOrCredential)
{
	start();
	const std::string token = "xoxc-4444-log-probe-token";
	const std::string cookie = "xoxd-log%2Fprobe%3D%3D";
	std::string config = "# tidewick config v1\ntoken=" + token + "\ncookie.d=" + cookie + "\n";
	std::string blob = seal_blob(CODE, config);
	ASSERT_FALSE(blob.empty());
	EXPECT_EQ(201, upload(CODE, blob));
	EXPECT_EQ(409, upload(CODE, blob));
	EXPECT_EQ(200, poll(CODE));
	EXPECT_EQ(410, poll(CODE));
	/* Codes where a careless log would print them. */
	poll_now(std::string("/") + CODE);
	poll_now(std::string("/blob/") + CODE + "?code=" + CODE);
	advance(opt.rate_ms);
	poll_now(std::string("/blob?code=") + CODE + "&note=" + token);
	post("{\"code\": \"" + std::string(CODE) + "\", \"blob\": \"" + blob + "\"",
	     "application/json");

	std::string text = log_of(8);
	EXPECT_EQ(8, std::count(text.begin(), text.end(), '\n')) << text;
	EXPECT_NE(std::string::npos, text.find("POST /blob 201 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET /blob 200 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET /blob 410 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET (other) 404"));
	for (const std::string &secret :
	     {std::string(CODE), std::string("k7qw3mpa"), blob, blob.substr(0, 16),
	      blob.substr(blob.size() / 2, 16), token, cookie}) {
		SCOPED_TRACE(secret);
		EXPECT_EQ(std::string::npos, text.find(secret));
	}
}

TEST_F(BackendServer, HandsOutAnOpenSslSealedBlobThatTheDeviceCryptoOpens)
{
	start();
	std::string config = "# tidewick config v1\ntoken=xoxc-1111-openssl\nwatch_limit=4\n"
	                     "cookie.d=xoxd-a%2Fb%3D%3D\ncookie.d-s=1700000000\n";
	std::string blob = seal_blob(CODE, config);
	ASSERT_EQ(201, upload(CODE, blob));
	std::string fetched, text;
	ASSERT_EQ(200, poll(CODE, &fetched));
	ASSERT_EQ(0, open_blob(CODE, fetched, &text));
	EXPECT_EQ(config, text);
	struct config cfg;
	ASSERT_EQ(0, config_parse(text.c_str(), &cfg));
	EXPECT_STREQ("xoxc-1111-openssl", cfg.token);
	EXPECT_EQ(2, cfg.cookie_count);
	EXPECT_EQ(4, cfg.watch_limit);
	/* Under another code the same blob does not open. */
	EXPECT_EQ(-2, open_blob(OTHER_CODE, fetched, &text));
}

TEST_F(BackendServer, AStopBeforeTheRunEndsItAtOnce)
{
	char err[BACKEND_ERROR_CAP];
	backend_server *s = backend_server_new(&opt, err, sizeof err);
	ASSERT_NE(nullptr, s) << err;
	backend_server_stop(s);
	EXPECT_EQ(0, backend_server_run(s));
	backend_server_free(s);
}

TEST_F(BackendServer, RefusesOptionsItCannotServe)
{
	char err[BACKEND_ERROR_CAP];
	struct row {
		const char *name;
		void (*change)(backend_options *o);
		const char *reason;
	} rows[] = {
	    {"cert without key",
	     [](backend_options *o) { snprintf(o->cert, sizeof o->cert, "/x"); }, "both"},
	    {"missing files",
	     [](backend_options *o) {
		     snprintf(o->cert, sizeof o->cert, "/nonexistent/cert.pem");
		     snprintf(o->key, sizeof o->key, "/nonexistent/key.pem");
	     },
	     "certificate"},
	    {"address of no interface here",
	     [](backend_options *o) { snprintf(o->listen, sizeof o->listen, "192.0.2.1"); },
	     "cannot listen"},
	    {"bad port", [](backend_options *o) { o->port = 70000; }, "bad options"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		backend_options o = opt;
		r.change(&o);
		EXPECT_EQ(nullptr, backend_server_new(&o, err, sizeof err));
		EXPECT_NE(nullptr, strstr(err, r.reason)) << err;
	}
	/* A port in use. */
	start();
	backend_options o = opt;
	o.port = backend_server_port(server);
	EXPECT_EQ(nullptr, backend_server_new(&o, err, sizeof err));
	EXPECT_NE(nullptr, strstr(err, "cannot listen")) << err;
}

/* ---- TLS ---- */

class BackendTls : public BackendServer
{
      protected:
	void SetUp() override
	{
		BackendServer::SetUp();
		dir = make_temp_dir("tidewick-backend-tls");
		cert = dir + "/cert.pem";
		key = dir + "/key.pem";
		std::string err;
		int rc = run_to_end("/usr/bin/openssl",
		                    {"req", "-x509", "-newkey", "ec", "-pkeyopt",
		                     "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
		                     "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
		                     "-keyout", key, "-out", cert},
		                    nullptr, &err);
		ASSERT_EQ(0, rc) << err;
	}
	void TearDown() override
	{
		BackendServer::TearDown();
		remove_tree(dir);
	}
	std::string dir, cert, key;
};

TEST_F(BackendTls, ServesOverHttpsWithTheGivenCertificate)
{
	snprintf(opt.cert, sizeof opt.cert, "%s", cert.c_str());
	snprintf(opt.key, sizeof opt.key, "%s", key.c_str());
	start();
	EXPECT_EQ(1, backend_server_tls(server));
	int port = backend_server_port(server);
	httplib::SSLClient tls("127.0.0.1", port);
	tls.set_ca_cert_path(cert.c_str());
	tls.enable_server_certificate_verification(true);
	std::string blob = blob_of(40);
	auto up =
	    tls.Post("/blob", json({{"code", CODE}, {"blob", blob}}).dump(), "application/json");
	ASSERT_TRUE(up) << httplib::to_string(up.error());
	EXPECT_EQ(201, up->status);
	advance(opt.rate_ms);
	auto res = tls.Get((std::string("/blob?code=") + CODE).c_str());
	ASSERT_TRUE(res);
	EXPECT_EQ(200, res->status);
	EXPECT_EQ(blob, res->body);
	/* Plain HTTP to the TLS port gets no HTTP answer. */
	advance(opt.rate_ms);
	EXPECT_EQ(-1, poll_now(std::string("/blob?code=") + CODE));
}

TEST_F(BackendTls, RefusesAKeyThatDoesNotMatchTheCertificate)
{
	std::string other = dir + "/other.pem";
	ASSERT_EQ(0, run_to_end("/usr/bin/openssl",
	                        {"genpkey", "-algorithm", "EC", "-pkeyopt",
	                         "ec_paramgen_curve:P-256", "-out", other},
	                        nullptr, nullptr));
	snprintf(opt.cert, sizeof opt.cert, "%s", cert.c_str());
	snprintf(opt.key, sizeof opt.key, "%s", other.c_str());
	char err[BACKEND_ERROR_CAP];
	EXPECT_EQ(nullptr, backend_server_new(&opt, err, sizeof err));
	EXPECT_NE(nullptr, strstr(err, "certificate")) << err;
}

/* ---- the executable ---- */

TEST(BackendExecutable, RefusesBadArgumentsWithUsage)
{
	struct row {
		std::vector<std::string> args;
		int status;
		const char *says;
	} rows[] = {
	    {{"--port", "80x"}, 2, "--port needs a valid value"},
	    {{"--port", "65536"}, 2, "--port needs a valid value"},
	    {{"--port"}, 2, "--port needs a valid value"},
	    {{"--rate", "-1"}, 2, "--rate needs a valid value"},
	    {{"--rate", "fast"}, 2, "--rate needs a valid value"},
	    {{"--cert", "/tmp/c.pem"}, 2, "--cert and --key go together"},
	    {{"--verbose"}, 2, "unknown argument --verbose"},
	    {{"--listen", ""}, 2, "--listen needs a valid value"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.says);
		std::string out, err;
		EXPECT_EQ(r.status, run_to_end(TW_BACKEND_EXE, r.args, &out, &err));
		EXPECT_NE(std::string::npos, err.find(r.says)) << err;
		EXPECT_NE(std::string::npos, err.find("usage: tidewick-backend")) << err;
	}
	std::string out;
	EXPECT_EQ(0, run_to_end(TW_BACKEND_EXE, {"--help"}, &out, nullptr));
	EXPECT_NE(std::string::npos, out.find("[--rate SECONDS]"));
}

TEST(BackendExecutable, ServesUntilSigtermThenExitsCleanlyHavingWrittenNothing)
{
	BackendProcess p;
	ASSERT_TRUE(
	    p.start(TW_BACKEND_EXE, {"--listen", "127.0.0.1", "--port", "0", "--rate", "0.5"}))
	    << p.first_line() << p.log();
	EXPECT_EQ("http://127.0.0.1:" + std::to_string(p.port()), p.url());
	httplib::Client c("127.0.0.1", p.port());
	std::string blob = blob_of(40);
	auto up =
	    c.Post("/blob", json({{"code", CODE}, {"blob", blob}}).dump(), "application/json");
	ASSERT_TRUE(up);
	EXPECT_EQ(201, up->status);
	auto first = c.Get((std::string("/blob?code=") + CODE).c_str());
	auto second = c.Get((std::string("/blob?code=") + CODE).c_str());
	ASSERT_TRUE(first && second);
	EXPECT_EQ(200, first->status);
	EXPECT_EQ(blob, first->body);
	/* Half a second of pacing: the second poll, right behind, is refused. */
	EXPECT_EQ(429, second->status);
	EXPECT_EQ(0, p.stop());
	std::string log = p.log();
	EXPECT_NE(std::string::npos, log.find("open http://localhost:"));
	EXPECT_NE(std::string::npos, log.find("GET /blob 200"));
	EXPECT_EQ(std::string::npos, log.find(CODE));
	EXPECT_EQ(std::string::npos, log.find(blob.substr(0, 16)));
	EXPECT_TRUE(p.files_written().empty());
}

} // namespace
