/* The provisioning backend: its checks, store and pacing as functions, and
 * its server on a loopback port (in this process, on a clock the test
 * moves), reached through cpp-httplib's client; the executable's command
 * line, signals and log; and blobs sealed with OpenSSL going through it to
 * the device's own crypto. */
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "backend/blob_store.h"
#include "backend/conn_guard.h"
#include "backend/rate_limit.h"
#include "backend/server.h"
#include "backend/upload_check.h"
#include "backend_support.h"
#include "core/config_store.h"
#include "tools/fake_backend/seal.h"

using nlohmann::json;

namespace
{

/* Lookup ids as the device and the page send them: 64 lower-case hex. */
const std::string ID(64, 'a');
const std::string OTHER_ID = std::string(63, 'b') + "7";
const int64_t T0 = 5000000; /* the test clock's start, ms */

/* A well-formed blob: base64 of n arbitrary bytes. */
std::string blob_of(size_t n, unsigned char seed = 1)
{
	std::string raw(n, '\0');
	for (size_t i = 0; i < n; i++)
		raw[i] = (char)(seed * 37 + i * 11);
	return seal_base64(raw);
}

/* A distinct valid id per number. */
std::string id_of(int n)
{
	char buf[65];
	snprintf(buf, sizeof buf, "%064x", n);
	return buf;
}

/* ---- checks ---- */

TEST(BackendCheck, IdsAndReceiptsAreExactLengthsOfLowerCaseHex)
{
	struct row {
		std::string text;
		int id, receipt;
	} rows[] = {
	    {std::string(64, 'a'), 1, 0}, {id_of(12345), 1, 0},
	    {std::string(63, 'a'), 0, 0}, {std::string(65, 'a'), 0, 0},
	    {std::string(64, 'A'), 0, 0}, {std::string(63, 'a') + "g", 0, 0},
	    {std::string(32, '0'), 0, 1}, {std::string(31, 'f') + "F", 0, 0},
	    {"K7QW3MPA", 0, 0},           {"", 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		EXPECT_EQ(r.id, check_lookup_id(r.text.data(), r.text.size()));
		EXPECT_EQ(r.receipt, check_receipt(r.text.data(), r.text.size()));
	}
	/* A NUL inside is not a hex digit. */
	std::string nul = std::string(32, 'a') + '\0' + std::string(31, 'a');
	EXPECT_EQ(0, check_lookup_id(nul.data(), nul.size()));
	EXPECT_EQ(0, check_lookup_id(nullptr, 64));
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

TEST(BackendCheck, OnlyApplicationJsonIsJson)
{
	struct row {
		const char *type;
		int ok;
	} rows[] = {
	    {"application/json", 1},
	    {"application/json; charset=utf-8", 1},
	    {"Application/JSON", 1},
	    {" application/json ;charset=UTF-8", 1},
	    {"application/jsonx", 0},
	    {"application/json-seq", 0},
	    {"application/json+x", 0},
	    {"application/jso", 0},
	    {"text/plain", 0},
	    {"application/x-www-form-urlencoded", 0},
	    {"", 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.type);
		EXPECT_EQ(r.ok, check_json_type(r.type, strlen(r.type)));
	}
}

TEST(BackendCheck, UploadBodiesAreReadStrictly)
{
	std::string blob = blob_of(40);
	struct row {
		const char *name;
		std::string body;
		int result;
	} rows[] = {
	    {"id and blob", json({{"id", ID}, {"blob", blob}}).dump(), UPLOAD_OK},
	    {"an extra member", json({{"id", ID}, {"blob", blob}, {"x", 1}}).dump(), UPLOAD_OK},
	    {"not JSON", "id=" + ID, UPLOAD_BAD_REQUEST},
	    {"cut short", json({{"id", ID}, {"blob", blob}}).dump().substr(0, 40),
	     UPLOAD_BAD_REQUEST},
	    {"an array", json::array({ID, blob}).dump(), UPLOAD_BAD_REQUEST},
	    {"no id", json({{"blob", blob}}).dump(), UPLOAD_BAD_REQUEST},
	    {"a code instead of an id", json({{"code", "K7QW3MPA"}, {"blob", blob}}).dump(),
	     UPLOAD_BAD_REQUEST},
	    {"id as a number", "{\"id\": 12, \"blob\": \"" + blob + "\"}", UPLOAD_BAD_REQUEST},
	    {"blob as an array", "{\"id\": \"" + ID + "\", \"blob\": [1]}", UPLOAD_BAD_REQUEST},
	    {"upper-case id", json({{"id", std::string(64, 'A')}, {"blob", blob}}).dump(),
	     UPLOAD_BAD_ID},
	    {"short id", json({{"id", ID.substr(1)}, {"blob", blob}}).dump(), UPLOAD_BAD_ID},
	    {"blob with a line break", json({{"id", ID}, {"blob", blob + "\n"}}).dump(),
	     UPLOAD_BAD_BLOB},
	    {"blob of 28 bytes", json({{"id", ID}, {"blob", blob_of(28)}}).dump(), UPLOAD_BAD_BLOB},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		char id[CHECK_ID_CAP] = "x";
		std::string out = "y";
		EXPECT_EQ(r.result, upload_read(r.body.data(), r.body.size(), id, &out));
		if (r.result == UPLOAD_OK) {
			EXPECT_EQ(ID, id);
			EXPECT_EQ(blob, out);
		} else {
			EXPECT_STREQ("", id);
			EXPECT_EQ("", out);
		}
	}
}

/* ---- store and pacing as functions ---- */

TEST(BlobStore, HandsOutOnceThenKeepsOnlyATombstoneUntilTheWindowEnds)
{
	blob_store *store = blob_store_new(1000, 4, 4);
	ASSERT_NE(nullptr, store);
	char out[64], receipt[BLOB_RECEIPT_CAP], second[BLOB_RECEIPT_CAP];
	size_t len = 7;
	const char *me = "10.0.0.1";
	EXPECT_EQ(BLOB_TAKE_NONE, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 0));
	ASSERT_EQ(BLOB_PUT_STORED, blob_store_put(store, ID.c_str(), "QUJD", 4, me, 0, receipt));
	EXPECT_TRUE(check_receipt(receipt, strlen(receipt)));
	EXPECT_EQ(BLOB_STATUS_WAITING, blob_store_status(store, receipt, 5));
	/* A second upload under the id is taken, with a receipt of its own,
	 * but the first blob stays. */
	EXPECT_EQ(BLOB_PUT_KEPT, blob_store_put(store, ID.c_str(), "WFla", 4, me, 10, second));
	EXPECT_STRNE(receipt, second);
	EXPECT_EQ(1, blob_store_pending(store));
	EXPECT_EQ(BLOB_STATUS_WAITING, blob_store_status(store, second, 15));
	/* Too small a buffer hands out nothing and keeps the blob. */
	EXPECT_EQ(BLOB_TAKE_INVALID, blob_store_take(store, ID.c_str(), out, 3, &len, 20));
	ASSERT_EQ(BLOB_TAKE_FOUND, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 30));
	EXPECT_EQ("QUJD", std::string(out, len));
	EXPECT_EQ(0, blob_store_pending(store));
	EXPECT_EQ(1, blob_store_tombstones(store));
	EXPECT_EQ(BLOB_STATUS_FETCHED, blob_store_status(store, receipt, 35));
	EXPECT_EQ(BLOB_STATUS_FETCHED, blob_store_status(store, second, 35));
	EXPECT_EQ(BLOB_TAKE_GONE, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 40));
	EXPECT_EQ(BLOB_PUT_KEPT, blob_store_put(store, ID.c_str(), "QUJD", 4, me, 50, second));
	/* The window counts from the upload: at 1000 everything is gone. */
	EXPECT_EQ(BLOB_TAKE_GONE, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 999));
	EXPECT_EQ(BLOB_TAKE_NONE, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 1000));
	EXPECT_EQ(BLOB_STATUS_NONE, blob_store_status(store, receipt, 1000));
	EXPECT_EQ(0, blob_store_tombstones(store));
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, ID.c_str(), "QUJD", 4, me, 1100, receipt));
	/* Bad arguments. */
	EXPECT_EQ(BLOB_PUT_INVALID,
	          blob_store_put(store, std::string(64, 'A').c_str(), "QUJD", 4, me, 0, receipt));
	EXPECT_STREQ("", receipt);
	EXPECT_EQ(BLOB_PUT_INVALID, blob_store_put(store, OTHER_ID.c_str(), "", 0, me, 0, receipt));
	EXPECT_EQ(BLOB_TAKE_INVALID, blob_store_take(store, "SHORT", out, sizeof out, &len, 0));
	EXPECT_EQ(BLOB_STATUS_INVALID, blob_store_status(store, "SHORT", 0));
	EXPECT_EQ(BLOB_STATUS_NONE, blob_store_status(store, std::string(32, '0').c_str(), 0));
	blob_store_free(store);
}

TEST(BlobStore, IsBoundedAndNoAddressTakesMoreThanItsShare)
{
	blob_store *store = blob_store_new(1000, 4, 2);
	ASSERT_NE(nullptr, store);
	char r[BLOB_RECEIPT_CAP];
	const char *a = "10.0.0.1", *b = "10.0.0.2", *c = "10.0.0.3";
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(1).c_str(), "QUJD", 4, a, 0, r));
	/* A kept upload counts against the share like a stored one. */
	EXPECT_EQ(BLOB_PUT_KEPT, blob_store_put(store, id_of(1).c_str(), "QUJD", 4, a, 100, r));
	EXPECT_EQ(BLOB_PUT_OWNER_FULL,
	          blob_store_put(store, id_of(2).c_str(), "QUJD", 4, a, 200, r));
	EXPECT_EQ(2, blob_store_owner_receipts(store, a));
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(3).c_str(), "QUJD", 4, b, 300, r));
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(4).c_str(), "QUJD", 4, b, 400, r));
	EXPECT_EQ(BLOB_PUT_FULL, blob_store_put(store, id_of(5).c_str(), "QUJD", 4, c, 500, r));
	/* Room comes back as uploads expire. */
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(5).c_str(), "QUJD", 4, c, 1000, r));
	EXPECT_EQ(1, blob_store_owner_receipts(store, a));
	/* At 1050 the upload of 1000 is gone with its blob; the kept upload
	 * of 100 still counts for its window. */
	blob_store_sweep(store, 1050);
	EXPECT_EQ(4, blob_store_receipts(store));
	EXPECT_EQ(3, blob_store_pending(store));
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

TEST(ConnTable, CountsConnectionsPerAddressUpToTheLimit)
{
	conn_table *t = conn_table_new(2);
	ASSERT_NE(nullptr, t);
	EXPECT_EQ(1, conn_table_enter(t, "10.0.0.1"));
	EXPECT_EQ(1, conn_table_enter(t, "10.0.0.1"));
	EXPECT_EQ(0, conn_table_enter(t, "10.0.0.1"));
	EXPECT_EQ(1, conn_table_enter(t, "10.0.0.2"));
	EXPECT_EQ(2, conn_table_count(t, "10.0.0.1"));
	conn_table_leave(t, "10.0.0.1");
	EXPECT_EQ(1, conn_table_enter(t, "10.0.0.1"));
	conn_table_leave(t, "10.0.0.9"); /* never entered: nothing happens */
	EXPECT_EQ(0, conn_table_count(t, "10.0.0.9"));
	EXPECT_EQ(0, conn_table_enter(t, nullptr));
	conn_table_free(t);
}

/* ---- raw connections, for clients that break the rules ---- */

long long clock_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* One TCP connection from a chosen loopback address. */
class RawConn
{
      public:
	RawConn(const char *source, int port)
	{
		fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_in local = {}, peer = {};
		local.sin_family = peer.sin_family = AF_INET;
		peer.sin_port = htons((uint16_t)port);
		peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (fd_ < 0 || inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
		    bind(fd_, (struct sockaddr *)&local, sizeof local) != 0 ||
		    connect(fd_, (struct sockaddr *)&peer, sizeof peer) != 0) {
			if (fd_ >= 0)
				close(fd_);
			fd_ = -1;
		}
	}
	~RawConn()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	RawConn(const RawConn &) = delete;
	RawConn &operator=(const RawConn &) = delete;

	bool ok() const
	{
		return fd_ >= 0;
	}
	int fd() const
	{
		return fd_;
	}
	/* Sends all of data; false once the server has closed or reset. */
	bool send_all(const std::string &data)
	{
		size_t done = 0;
		while (done < data.size()) {
			ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			done += (size_t)n;
		}
		return true;
	}
	/* Reads until the server closes (or resets), or until timeout_ms:
	 * everything received. */
	std::string read_to_close(int timeout_ms = 30000)
	{
		std::string out;
		long long until = clock_ms() + timeout_ms;
		for (;;) {
			long long left = until - clock_ms();
			if (left <= 0)
				break;
			struct pollfd p = {fd_, POLLIN, 0};
			int r = ::poll(&p, 1, (int)left);
			if (r < 0 && errno == EINTR)
				continue;
			if (r <= 0)
				break;
			char buf[4096];
			ssize_t n = recv(fd_, buf, sizeof buf, 0);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0) {
				closed_ = true;
				break;
			}
			out.append(buf, (size_t)n);
		}
		return out;
	}
	/* Whether the last read_to_close ended with the server's close. */
	bool closed() const
	{
		return closed_;
	}

      private:
	int fd_ = -1;
	bool closed_ = false;
};

/* The status of an HTTP answer text, -1 when it is none. */
int status_of(const std::string &reply)
{
	if (reply.size() < 12 || reply.compare(0, 9, "HTTP/1.1 ") != 0)
		return -1;
	return atoi(reply.substr(9, 3).c_str());
}

/* A socket of this process whose local port is local_port and whose peer
 * port is peer_port: the server's side of a test connection. */
int server_side_socket(int local_port, int peer_port)
{
	for (int fd = 3; fd < 1024; fd++) {
		struct sockaddr_in a = {}, b = {};
		socklen_t la = sizeof a, lb = sizeof b;
		if (getsockname(fd, (struct sockaddr *)&a, &la) != 0 ||
		    getpeername(fd, (struct sockaddr *)&b, &lb) != 0 || a.sin_family != AF_INET)
			continue;
		if (ntohs(a.sin_port) == local_port && ntohs(b.sin_port) == peer_port)
			return fd;
	}
	return -1;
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
	int poll(const std::string &id, std::string *body = nullptr)
	{
		advance(opt.rate_ms);
		return poll_now("/v2/blob?id=" + id, body);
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
	int upload(const std::string &id, const std::string &blob, std::string *body = nullptr)
	{
		return post(json({{"id", id}, {"blob", blob}}).dump(), "application/json", body);
	}
	/* An upload one pacing interval after the last one; the status. */
	int post(const std::string &payload, const char *type, std::string *body = nullptr)
	{
		advance(opt.rate_ms);
		return post_now(payload, type, body);
	}
	int post_now(const std::string &payload, const char *type, std::string *body = nullptr)
	{
		auto res = client->Post("/v2/blob", payload, type);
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
	EXPECT_EQ(404, poll(ID));
	EXPECT_EQ(201, upload(ID, blob, &body));
	EXPECT_EQ(true, json::parse(body)["ok"]);
	EXPECT_EQ(404, poll(OTHER_ID));
	ASSERT_EQ(200, poll(ID, &body));
	EXPECT_EQ(blob, body) << "the body is the blob alone, no line break";
	EXPECT_EQ(0, pending());
	EXPECT_EQ(1, tombstones());
	EXPECT_EQ(410, poll(ID));
	EXPECT_EQ(410, poll(ID));
}

TEST_F(BackendServer, AHeadRequestDoesNotSpendTheBlob)
{
	start();
	std::string blob = blob_of(40), body;
	ASSERT_EQ(201, upload(ID, blob));
	advance(opt.rate_ms);
	auto head = client->Head(("/v2/blob?id=" + ID).c_str());
	ASSERT_TRUE(head);
	EXPECT_EQ(405, head->status);
	EXPECT_EQ(1, pending());
	ASSERT_EQ(200, poll(ID, &body));
	EXPECT_EQ(blob, body);
}

TEST_F(BackendServer, AnswersABackendUrlWrittenWithATrailingSlash)
{
	start();
	std::string blob = blob_of(40), body;
	ASSERT_EQ(201, upload(ID, blob));
	advance(opt.rate_ms);
	EXPECT_EQ(200, poll_now(std::string("//v2/blob?id=") + ID, &body));
	EXPECT_EQ(blob, body);
	EXPECT_NE(std::string::npos, log_of(2).find("GET /v2/blob 200"));
}

TEST_F(BackendServer, UploadAnswersNeverTellWhetherABlobWaitsAndNeverReplaceIt)
{
	start();
	std::string first = blob_of(40, 1), second = blob_of(40, 2), body;
	/* A fresh id, an id whose blob waits, an id whose blob was fetched:
	 * the same answer each time, only the receipt differs. */
	auto answer = [&](const std::string &id, const std::string &blob) {
		std::string text;
		int status = upload(id, blob, &text);
		json j = json::parse(text, nullptr, false);
		EXPECT_TRUE(j.is_object()) << text;
		std::string receipt = j.value("receipt", "");
		EXPECT_TRUE(check_receipt(receipt.data(), receipt.size())) << text;
		j.erase("receipt");
		return std::to_string(status) + " " + j.dump();
	};
	std::string fresh = answer(ID, first);
	EXPECT_EQ("201 {\"expires_in\":600,\"ok\":true}", fresh);
	EXPECT_EQ(fresh, answer(ID, second));
	ASSERT_EQ(200, poll(ID, &body));
	EXPECT_EQ(first, body) << "the blob that waited was replaced";
	EXPECT_EQ(fresh, answer(ID, second));
	EXPECT_EQ(410, poll(ID));
	EXPECT_EQ(fresh, answer(OTHER_ID, second));
	EXPECT_EQ(1, pending());
}
TEST_F(BackendServer, ForgetsBlobsAndTombstonesWhenTheWindowEnds)
{
	opt.window_ms = 600000;
	start();
	/* A blob fetched just inside its window. */
	ASSERT_EQ(201, upload(ID, blob_of(40)));
	advance(600000 - 1 - opt.rate_ms);
	EXPECT_EQ(200, poll(ID));
	/* A blob whose window ended is gone without a trace: 404, not 410. */
	ASSERT_EQ(201, upload(OTHER_ID, blob_of(40)));
	advance(600000 - opt.rate_ms);
	EXPECT_EQ(404, poll(OTHER_ID));
	/* The tombstone of the first ended too; the code may be used again. */
	EXPECT_EQ(404, poll(ID));
	EXPECT_EQ(201, upload(ID, blob_of(40, 3)));
	EXPECT_EQ(1, pending());
	EXPECT_EQ(0, tombstones());
}

TEST_F(BackendServer, SweepsExpiredBlobsWithoutAnyRequest)
{
	opt.window_ms = 1000;
	start();
	ASSERT_EQ(201, upload(ID, blob_of(40)));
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
	std::string target = "/v2/blob?id=" + ID;
	EXPECT_EQ(404, poll_now(target));
	std::string body;
	EXPECT_EQ(429, poll_now(target, &body));
	EXPECT_NE(std::string::npos, body.find("slow down"));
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
	EXPECT_EQ(400, poll_now("/v2/blob?id=bad"));
	EXPECT_EQ(429, poll_now(target));
}
TEST_F(BackendServer, NoPacingAtARateOfZero)
{
	opt.rate_ms = 0;
	start();
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(404, poll_now(std::string("/v2/blob?id=") + ID));
}

TEST_F(BackendServer, RefusesMalformedPolls)
{
	start();
	const std::string targets[] = {
	    "/v2/blob",
	    "/v2/blob?id=",
	    "/v2/blob?id=" + std::string(64, 'A'),
	    "/v2/blob?id=" + ID.substr(1),
	    "/v2/blob?id=" + ID + "a",
	    "/v2/blob?id=" + ID.substr(0, 30) + "%00" + ID.substr(33),
	    "/v2/blob?id=" + ID + "&id=" + OTHER_ID,
	    "/v2/blob?code=K7QW3MPA",
	    "/v2/blob?i=" + ID,
	};
	for (const std::string &t : targets) {
		SCOPED_TRACE(t);
		advance(opt.rate_ms);
		EXPECT_EQ(400, poll_now(t));
	}
	/* The old request line with the code in the clear is gone. */
	advance(opt.rate_ms);
	EXPECT_EQ(404, poll_now("/blob?code=K7QW3MPA"));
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
	    {"not JSON", "id=" + ID, "application/json", 400},
	    {"no blob", json({{"id", ID}}).dump(), "application/json", 400},
	    {"a code, no id", json({{"code", "K7QW3MPA"}, {"blob", blob_of(40)}}).dump(),
	     "application/json", 400},
	    {"upper-case id", json({{"id", std::string(64, 'A')}, {"blob", blob_of(40)}}).dump(),
	     "application/json", 400},
	    {"blob with a star", json({{"id", ID}, {"blob", "QUJ*" + blob_of(40)}}).dump(),
	     "application/json", 400},
	    {"blob of 28 bytes", json({{"id", ID}, {"blob", blob_of(28)}}).dump(),
	     "application/json", 400},
	    {"plain text", json({{"id", ID}, {"blob", blob_of(40)}}).dump(), "text/plain", 415},
	    {"JSON-like type", json({{"id", ID}, {"blob", blob_of(40)}}).dump(),
	     "application/jsonx", 415},
	    {"form", "id=" + ID + "&blob=QUJD", "application/x-www-form-urlencoded", 415},
	    {"body over 64 KiB", json({{"id", ID}, {"blob", big_blob + blob_of(1200)}}).dump(),
	     "application/json", 413},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_EQ(r.status, post(r.payload, r.type));
	}
	EXPECT_EQ(0, pending());
	/* The smallest blob the device opens, one near the size limit, and
	 * a type with parameters in other letter case. */
	EXPECT_EQ(201, upload(ID, blob_of(29)));
	EXPECT_EQ(201, post(json({{"id", OTHER_ID}, {"blob", big_blob}}).dump(),
	                    "Application/JSON; charset=utf-8"));
	std::string body;
	ASSERT_EQ(200, poll(OTHER_ID, &body));
	EXPECT_EQ(big_blob, body);
}
TEST_F(BackendServer, HoldsABoundedNumberOfBlobs)
{
	opt.max_blobs = 2;
	opt.max_blobs_per_client = 2;
	start();
	EXPECT_EQ(201, upload(id_of(1), blob_of(40)));
	EXPECT_EQ(201, upload(id_of(2), blob_of(40)));
	std::string body;
	EXPECT_EQ(503, upload(id_of(3), blob_of(40), &body));
	EXPECT_EQ("full", json::parse(body)["error"]);
	/* A tombstone still takes its place until the window ends. */
	EXPECT_EQ(200, poll(id_of(1)));
	EXPECT_EQ(503, upload(id_of(3), blob_of(40)));
	advance(opt.window_ms);
	EXPECT_EQ(201, upload(id_of(3), blob_of(40)));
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

TEST_F(BackendServer, LogNamesRoutesAndStatusesButNoIdReceiptBlobOrCredential)
{
	start();
	const std::string token = "xoxc-4444-log-probe-token";
	const std::string cookie = "xoxd-log%2Fprobe%3D%3D";
	std::string config = "# tidewick config v1\ntoken=" + token + "\ncookie.d=" + cookie + "\n";
	std::string blob = seal_blob("K7QW3MPA", config);
	ASSERT_FALSE(blob.empty());
	std::string answer;
	EXPECT_EQ(201, upload(ID, blob, &answer));
	std::string receipt = json::parse(answer).value("receipt", "");
	EXPECT_EQ(201, upload(ID, blob));
	EXPECT_EQ(200, poll(ID));
	EXPECT_EQ(410, poll(ID));
	EXPECT_EQ(200, poll_now("/v2/status?receipt=" + receipt));
	/* Ids where a careless log would print them. */
	poll_now("/" + ID);
	poll_now("/v2/blob/" + ID + "?id=" + ID);
	advance(opt.rate_ms);
	poll_now("/v2/blob?id=" + ID + "&note=" + token);
	post("{\"id\": \"" + ID + "\", \"blob\": \"" + blob + "\"", "application/json");

	std::string text = log_of(9);
	EXPECT_EQ(9, std::count(text.begin(), text.end(), '\n')) << text;
	EXPECT_NE(std::string::npos, text.find("POST /v2/blob 201 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET /v2/blob 200 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET /v2/blob 410 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET /v2/status 200 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET (other) 404"));
	for (const std::string &secret : {ID, ID.substr(0, 16), receipt, blob, blob.substr(0, 16),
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
	std::string blob = seal_blob("K7QW3MPA", config);
	std::string id = seal_lookup_id("K7QW3MPA");
	ASSERT_EQ(201, upload(id, blob));
	std::string fetched, text;
	ASSERT_EQ(200, poll(id, &fetched));
	ASSERT_EQ(0, open_blob("K7QW3MPA", fetched, &text));
	EXPECT_EQ(config, text);
	struct config cfg;
	ASSERT_EQ(0, config_parse(text.c_str(), &cfg));
	EXPECT_STREQ("xoxc-1111-openssl", cfg.token);
	EXPECT_EQ(2, cfg.cookie_count);
	EXPECT_EQ(4, cfg.watch_limit);
	/* Under another code the same blob does not open. */
	EXPECT_EQ(-2, open_blob("ZZ2389AB", fetched, &text));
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

/* ---- clients that break the rules ---- */

TEST_F(BackendServer, PacesUploadsPerClientAddress)
{
	start();
	int port = backend_server_port(server);
	std::string body;
	EXPECT_EQ(201, upload(id_of(1), blob_of(40)));
	EXPECT_EQ(429, post_now(json({{"id", id_of(2)}, {"blob", blob_of(40)}}).dump(),
	                        "application/json", &body));
	EXPECT_EQ("too_fast", json::parse(body)["error"]);
	/* Another address uploads on its own schedule; polls are paced apart
	 * from uploads, so a device and a page on one computer do not meet. */
	std::string payload = json({{"id", id_of(3)}, {"blob", blob_of(40)}}).dump();
	RawConn other("127.0.0.2", port);
	ASSERT_TRUE(other.ok());
	ASSERT_TRUE(other.send_all("POST /v2/blob HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
	                           "Content-Type: application/json\r\nContent-Length: " +
	                           std::to_string(payload.size()) + "\r\n\r\n" + payload));
	EXPECT_EQ(201, status_of(other.read_to_close()));
	EXPECT_EQ(404, poll_now("/v2/blob?id=" + id_of(9)));
	advance(opt.rate_ms);
	EXPECT_EQ(201, upload(id_of(2), blob_of(40)));
	EXPECT_EQ(3, pending());
}

TEST_F(BackendServer, OneAddressCannotFillTheStore)
{
	start();
	int port = backend_server_port(server);
	int stored = 0, status = 201;
	/* The default share: 16 of the 256 uploads. */
	for (int i = 0; i < 40 && status == 201; i++) {
		status = upload(id_of(100 + i), blob_of(40));
		stored += status == 201;
	}
	EXPECT_EQ(503, status);
	EXPECT_EQ(16, stored);
	std::string payload = json({{"id", id_of(1)}, {"blob", blob_of(40)}}).dump();
	RawConn other("127.0.0.2", port);
	ASSERT_TRUE(other.ok());
	ASSERT_TRUE(other.send_all("POST /v2/blob HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
	                           "Content-Type: application/json\r\nContent-Length: " +
	                           std::to_string(payload.size()) + "\r\n\r\n" + payload));
	EXPECT_EQ(201, status_of(other.read_to_close()));
	/* The share comes back when the window of the uploads ends. */
	advance(opt.window_ms);
	EXPECT_EQ(201, upload(id_of(2), blob_of(40)));
}

TEST_F(BackendServer, BodiesAreLimitedHoweverFramed)
{
	start();
	int port = backend_server_port(server);
	const std::string head =
	    "POST /v2/blob HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
	/* A chunked body that would be 32 MiB: the server answers 413 after
	 * the limit and closes; the client gives up sending at most after
	 * 4 MiB (it is bounded either way). */
	{
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		ASSERT_TRUE(c.send_all(head + "Transfer-Encoding: chunked\r\n\r\n"));
		std::string chunk = "1000\r\n" + std::string(4096, 'A') + "\r\n";
		std::string opening = "1000\r\n{\"id\":\"" + ID + "\",\"blob\":\"" +
		                      std::string(4096 - 17 - ID.size(), 'A') + "\r\n";
		bool open = c.send_all(opening);
		for (int i = 0; open && i < 1024; i++)
			open = c.send_all(chunk);
		std::string reply = c.read_to_close();
		EXPECT_TRUE(status_of(reply) == 413 || !open) << reply.substr(0, 200);
		if (!reply.empty()) {
			EXPECT_EQ(413, status_of(reply)) << reply.substr(0, 200);
		}
	}
	/* A Content-Length over the limit is refused before the body. */
	{
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		ASSERT_TRUE(c.send_all(head + "Content-Length: 33554432\r\n\r\n"));
		EXPECT_EQ(413, status_of(c.read_to_close()));
	}
	EXPECT_EQ(0, pending());
	/* A chunked upload within the limit is taken. */
	{
		std::string payload = json({{"id", ID}, {"blob", blob_of(40)}}).dump();
		char size[32];
		snprintf(size, sizeof size, "%zx", payload.size() / 2);
		std::string rest = payload.substr(payload.size() / 2);
		char size2[32];
		snprintf(size2, sizeof size2, "%zx", rest.size());
		advance(opt.rate_ms);
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		ASSERT_TRUE(c.send_all(head +
		                       "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
		                       size + "\r\n" + payload.substr(0, payload.size() / 2) +
		                       "\r\n" + size2 + "\r\n" + rest + "\r\n0\r\n\r\n"));
		EXPECT_EQ(201, status_of(c.read_to_close()));
	}
	EXPECT_EQ(1, pending());
}

TEST_F(BackendServer, HeadsOverTheLimitGet431)
{
	start();
	int port = backend_server_port(server);
	std::string many;
	for (int i = 0; i < 100; i++)
		many += "X-Filler-" + std::to_string(i) + ": x\r\n";
	const std::string heads[] = {
	    "GET / HTTP/1.1\r\nHost: x\r\n" + many + "\r\n",
	    "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(9000, 'y') + "\r\n\r\n",
	    "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n",
	};
	for (const std::string &h : heads) {
		SCOPED_TRACE(h.substr(0, 40));
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		c.send_all(h);
		EXPECT_EQ(431, status_of(c.read_to_close()));
	}
	/* 10 MB of headers: the server answers and closes long before; the
	 * client stops at the first refused send. */
	{
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		bool open = c.send_all("GET / HTTP/1.1\r\nHost: x\r\n");
		std::string line = "X-Filler: " + std::string(90, 'z') + "\r\n";
		for (int i = 0; open && i < 100000; i++)
			open = c.send_all(line);
		std::string reply = c.read_to_close();
		EXPECT_TRUE(reply.empty() || status_of(reply) == 431) << reply.substr(0, 100);
		EXPECT_FALSE(open) << "the server read 10 MB of headers";
	}
	/* A usual request still works. */
	auto res = client->Get("/");
	ASSERT_TRUE(res);
	EXPECT_EQ(200, res->status);
}

TEST_F(BackendServer, SlowAndIdleClientsDoNotStarveOthers)
{
	/* Short limits keep the test short; nothing below depends on how
	 * fast this machine is (waits are failure guards only). */
	opt.conn.request_ms = 1500;
	opt.conn.idle_ms = 1000;
	opt.conn.per_address = 4;
	start();
	int port = backend_server_port(server);
	/* Eight clients dripping a request a byte at a time, and 64 clients
	 * connected without a word, each group from its own address. */
	std::vector<std::unique_ptr<RawConn>> drips, idle;
	for (int i = 0; i < 8; i++) {
		drips.push_back(std::make_unique<RawConn>("127.0.0.2", port));
		ASSERT_TRUE(drips.back()->ok());
		drips.back()->send_all("G");
	}
	for (int i = 0; i < 64; i++) {
		idle.push_back(std::make_unique<RawConn>("127.0.0.3", port));
		ASSERT_TRUE(idle.back()->ok());
	}
	/* Every poll of another client is answered. */
	for (int i = 0; i < 5; i++) {
		SCOPED_TRACE(i);
		advance(opt.rate_ms);
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		ASSERT_TRUE(c.send_all("GET /v2/blob?id=" + ID +
		                       " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
		EXPECT_EQ(404, status_of(c.read_to_close()));
	}
	/* An address holds at most four connections; the rest were refused
	 * at once. */
	EXPECT_LE(backend_server_connections(server, "127.0.0.2"), 4);
	EXPECT_LE(backend_server_connections(server, "127.0.0.3"), 4);
	/* A drip that never ends is cut at the request's time limit with 408;
	 * an idle connection is closed. */
	int answered_408 = 0, refused = 0;
	for (auto &d : drips) {
		d->send_all("E");
		std::string reply = d->read_to_close();
		EXPECT_TRUE(d->closed());
		answered_408 += status_of(reply) == 408;
		refused += status_of(reply) == 503;
	}
	/* Four were let in (a fifth only if one of them had already been cut
	 * off when it came), the rest refused. */
	EXPECT_GE(answered_408, 4);
	EXPECT_EQ(8, answered_408 + refused);
	for (auto &c : idle) {
		std::string reply = c->read_to_close();
		EXPECT_TRUE(c->closed());
		EXPECT_TRUE(reply.empty() || status_of(reply) == 503) << reply;
	}
}

TEST_F(BackendServer, LogsAStrangeMethodEscaped)
{
	start();
	int port = backend_server_port(server);
	RawConn c("127.0.0.1", port);
	ASSERT_TRUE(c.ok());
	ASSERT_TRUE(c.send_all("\x1b[2J\x1b]0;owned\x07GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
	EXPECT_EQ(400, status_of(c.read_to_close()));
	std::string text = log_of(1);
	EXPECT_EQ(std::string::npos, text.find('\x1b')) << text;
	EXPECT_EQ(std::string::npos, text.find('\x07')) << text;
	EXPECT_EQ(0u, text.find("\\x1b[2J\\x1b]0;owned\\x07GE... (other) 400")) << text;
	/* What followed the broken request line was not read as a request. */
	EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
}

TEST_F(BackendServer, AnswersGoOutWithoutNagleDelay)
{
	start();
	int port = backend_server_port(server);
	RawConn c("127.0.0.1", port);
	ASSERT_TRUE(c.ok());
	ASSERT_TRUE(c.send_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
	struct pollfd p = {c.fd(), POLLIN, 0};
	ASSERT_EQ(1, ::poll(&p, 1, 30000));
	struct sockaddr_in mine = {};
	socklen_t len = sizeof mine;
	ASSERT_EQ(0, getsockname(c.fd(), (struct sockaddr *)&mine, &len));
	int fd = server_side_socket(port, ntohs(mine.sin_port));
	ASSERT_GE(fd, 0) << "the server's end of the connection was not found";
	int nodelay = 0;
	socklen_t n = sizeof nodelay;
	ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &n));
	EXPECT_NE(0, nodelay);
}

TEST_F(BackendServer, AReceiptTellsOnlyWhatBecameOfItsUpload)
{
	start();
	std::string answer, body;
	ASSERT_EQ(201, upload(ID, blob_of(40), &answer));
	std::string receipt = json::parse(answer)["receipt"];
	auto state = [&](const std::string &r) {
		std::string text;
		int status = poll_now("/v2/status?receipt=" + r, &text);
		json j = json::parse(text, nullptr, false);
		return std::to_string(status) + " " +
		       (j.is_object() ? j.value("state", "?") : text);
	};
	EXPECT_EQ("200 waiting", state(receipt));
	EXPECT_EQ("200 none", state(std::string(32, '0')));
	EXPECT_EQ(200, poll(ID));
	EXPECT_EQ("200 fetched", state(receipt));
	/* Status questions are not paced: the page may ask while the device
	 * polls from the same address. */
	EXPECT_EQ("200 fetched", state(receipt));
	EXPECT_EQ(400, poll_now("/v2/status?receipt=" + ID));
	EXPECT_EQ(400, poll_now("/v2/status"));
	advance(opt.window_ms);
	EXPECT_EQ("200 none", state(receipt));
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
	    tls.Post("/v2/blob", json({{"id", ID}, {"blob", blob}}).dump(), "application/json");
	ASSERT_TRUE(up) << httplib::to_string(up.error());
	EXPECT_EQ(201, up->status);
	advance(opt.rate_ms);
	auto res = tls.Get(("/v2/blob?id=" + ID).c_str());
	ASSERT_TRUE(res);
	EXPECT_EQ(200, res->status);
	EXPECT_EQ(blob, res->body);
	/* Plain HTTP to the TLS port gets no HTTP answer. */
	advance(opt.rate_ms);
	EXPECT_EQ(-1, poll_now("/v2/blob?id=" + ID));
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
	auto up = c.Post("/v2/blob", json({{"id", ID}, {"blob", blob}}).dump(), "application/json");
	ASSERT_TRUE(up);
	EXPECT_EQ(201, up->status);
	auto first = c.Get(("/v2/blob?id=" + ID).c_str());
	auto second = c.Get(("/v2/blob?id=" + ID).c_str());
	ASSERT_TRUE(first && second);
	EXPECT_EQ(200, first->status);
	EXPECT_EQ(blob, first->body);
	/* Half a second of pacing: the second poll, right behind, is refused. */
	EXPECT_EQ(429, second->status);
	EXPECT_EQ(0, p.stop());
	std::string log = p.log();
	EXPECT_NE(std::string::npos, log.find("open http://localhost:"));
	EXPECT_NE(std::string::npos, log.find("GET /v2/blob 200"));
	EXPECT_EQ(std::string::npos, log.find(ID));
	EXPECT_EQ(std::string::npos, log.find(blob.substr(0, 16)));
	EXPECT_TRUE(p.files_written().empty());
}

} // namespace
