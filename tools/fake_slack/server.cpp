// server: cpp-httplib with its connection loop replaced, so that every
// request's header lines are seen in the order the client sent them and
// every connection has an id (for /_fake/connections).
#include "server.h"

#include "slack_json.h"
#include "workspace.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

// Control answers keep their keys in the documented order.
using njson = nlohmann::ordered_json;

/* ---- fault script ----------------------------------------------------- */

// One rule of the fault script: applies to requests for `method` ("*" for
// any), lets `skip` of them pass first, then acts `count` times (-1: always).
struct fault_rule {
	// Compared with the method name taken from the /api/ path; "*" matches every method.
	std::string method;
	// Matching requests still to let through; pick_fault counts it down, so GET /_fake/faults
	// shows what is left.
	long skip = 0;
	// Times still to act: 0 leaves the rule inert, and -1 is never decremented.
	long count = 1;
	std::string action;
	ojson params; // the rule as posted, for the action's own parameters
};

// 1 when `action` names a row of the fault table (below).
static bool known_action(const std::string &action);

/* ---- shared state ----------------------------------------------------- */

static struct {
	std::mutex lock; // guards everything below
	// Workspace that /api calls and /_fake edits act on; /_fake/reset replaces it whole.
	Workspace ws;
	// Kept so /_fake/reset can reload the same file.
	std::string ws_path;
	std::vector<njson> requests; // the request log since start or reset
	// Numbers log entries; the first entry after start or reset gets 1.
	long seq = 0;
	// Ids of the connections that carried at least one /api request; its size is what
	// /_fake/connections reports.
	std::set<uint64_t> api_connections;
	// Rules in posted order; pick_fault lets the earliest due rule act.
	std::vector<fault_rule> faults;
	// Optional log opened for append; each API request is written to it as one JSON line.
	FILE *log = nullptr;

	std::mutex stop_lock;
	std::condition_variable stop_cv; // wakes stalls, holds and keep-alive waits
	int held = 0;                    // answers held now (under stop_lock)
	uint64_t releases = 0;           // /_fake/release calls (under stop_lock)
	// Set by fake_server_stop; the connection loop, the idle wait and every stop_cv wait check it.
	std::atomic<bool> stopping{false};
	// Set after run_server returns, whether it failed at startup or served; main polls it through
	// fake_server_finished.
	std::atomic<bool> finished{false};
	std::mutex socks_lock;
	std::set<int> socks; // open client connections
	// Source of connection ids; pre-increment makes them start at 1, so a t_conn of 0 means no
	// connection.
	std::atomic<uint64_t> next_conn{0};
	// Set under g.lock only between binding and the end of listening, so fake_server_stop calls
	// stop() only on a live server.
	httplib::Server *server = nullptr;
} g;

// Id of the connection this thread serves; handlers run on the connection's thread, so handle_api
// reads it to tag the log entry.
static thread_local uint64_t t_conn = 0;
// Points at the current connection's capture while the loop runs and is null otherwise; handle_api
// takes header order from it.
static thread_local std::string *t_capture = nullptr;

static int64_t now_ms()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Sleeps up to `seconds`; returns early (false) when the server stops.
static bool wait_unless_stopped(double seconds)
{
	// Checking stopping under stop_lock, which fake_server_stop also takes to set it, means a stop
	// cannot slip in between the check and the sleep.
	std::unique_lock<std::mutex> lk(g.stop_lock);
	// wait_for with a predicate returns the predicate's value, so this is true only when the full
	// time passed without a stop.
	return !g.stop_cv.wait_for(lk, std::chrono::duration<double>(seconds),
	                           [] { return g.stopping.load(); });
}

/* ---- the connection loop ---------------------------------------------- */

// A socket stream that keeps a copy of every byte handed to the parser since
// the current request began.
class capture_stream : public httplib::Stream
{
      public:
	// The socket is not owned here; process_and_close_socket closes it.
	explicit capture_stream(int sock) : sock_(sock)
	{
	}

	bool is_readable() const override
	{
		// Bytes left over from the last recv count as readable without polling.
		return pos_ < buf_.size() || wait(POLLIN, read_timeout_ms);
	}
	bool is_writable() const override
	{
		return wait(POLLOUT, write_timeout_ms);
	}

	ssize_t read(char *ptr, size_t size) override
	{
		// Refills only when the previous chunk is used up, with one recv of at most 4096 bytes;
		// bytes beyond the current request stay in buf_ for the next one.
		if (pos_ >= buf_.size()) {
			if (!wait(POLLIN, read_timeout_ms))
				return -1;
			char tmp[4096];
			ssize_t n;
			do {
				n = recv(sock_, tmp, sizeof tmp, 0);
			} while (n < 0 && errno == EINTR);
			// 0 (peer closed) and errors are passed on unchanged, which ends the request.
			if (n <= 0)
				return n;
			buf_.assign(tmp, static_cast<size_t>(n));
			pos_ = 0;
		}
		// Hands over at most what the caller asked for, so one 4096-byte recv can serve many small
		// reads.
		size_t n = std::min(size, buf_.size() - pos_);
		memcpy(ptr, buf_.data() + pos_, n);
		// Only bytes given to the parser are captured, so a pipelined next request is not mixed
		// into this request's copy.
		capture.append(buf_.data() + pos_, n);
		pos_ += n;
		return static_cast<ssize_t>(n);
	}

	ssize_t write(const char *ptr, size_t size) override
	{
		size_t done = 0;
		// Loops over partial sends, so the result is either the full size or -1.
		while (done < size) {
			if (!wait(POLLOUT, write_timeout_ms))
				return -1;
			// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
			ssize_t n = send(sock_, ptr + done, size - done, MSG_NOSIGNAL);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return -1;
			done += static_cast<size_t>(n);
		}
		return static_cast<ssize_t>(size);
	}

	void get_remote_ip_and_port(std::string &ip, int &port) const override
	{
		sockaddr_storage addr{};
		socklen_t len = sizeof addr;
		if (getpeername(sock_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
			describe(addr, ip, port);
	}
	void get_local_ip_and_port(std::string &ip, int &port) const override
	{
		sockaddr_storage addr{};
		socklen_t len = sizeof addr;
		if (getsockname(sock_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
			describe(addr, ip, port);
	}
	socket_t socket() const override
	{
		return sock_;
	}

	// True when a pipelined request already sits in the buffer; polling the socket for it would
	// wait for bytes already read.
	bool has_buffered() const
	{
		return pos_ < buf_.size();
	}

	// Raw bytes of the current request as the parser consumed them; the loop clears it before each
	// request.
	std::string capture;

      private:
	static constexpr int read_timeout_ms = 30000;
	static constexpr int write_timeout_ms = 30000;

	// Retries poll on EINTR; false on timeout or error.
	bool wait(short events, int timeout_ms) const
	{
		pollfd p{sock_, events, 0};
		int r;
		do {
			r = poll(&p, 1, timeout_ms);
		} while (r < 0 && errno == EINTR);
		return r > 0;
	}
	// Only IPv4 and IPv6 are formatted; any other family yields an empty ip and leaves port as it
	// was.
	static void describe(const sockaddr_storage &addr, std::string &ip, int &port)
	{
		char text[INET6_ADDRSTRLEN] = "";
		if (addr.ss_family == AF_INET) {
			const auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
			inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
			port = ntohs(in->sin_port);
		} else if (addr.ss_family == AF_INET6) {
			const auto *in = reinterpret_cast<const sockaddr_in6 *>(&addr);
			inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
			port = ntohs(in->sin6_port);
		}
		ip = text;
	}

	int sock_;
	std::string buf_;
	size_t pos_ = 0;
};

// httplib's server with its per-connection loop replaced: keep-alive for up
// to 1000 requests with 60 s of idle time, and prompt closing when the
// server stops.
class fake_http_server : public httplib::Server
{
      public:
	// The loop below reads these back through keep_alive_max_count_ and keep_alive_timeout_sec_.
	fake_http_server()
	{
		// Also what the Keep-Alive answer header announces.
		set_keep_alive_max_count(1000);
		set_keep_alive_timeout(60);
	}

      private:
	// Runs on the connection's own thread: registers the socket for stop, numbers the connection,
	// serves requests until close, idle timeout, the request limit or stop, then unregisters and
	// closes it.
	bool process_and_close_socket(socket_t sock) override
	{
		{
			std::lock_guard<std::mutex> lk(g.socks_lock);
			// Registered so fake_server_stop can shut it down and wake a poll or recv blocked
			// here.
			g.socks.insert(sock);
		}
		t_conn = ++g.next_conn;
		capture_stream strm(sock);
		// Set before the first request so handle_api on this thread sees this connection's bytes.
		t_capture = &strm.capture;
		bool ret = false;
		const size_t max_requests = keep_alive_max_count_;
		// At count == max_requests the request is marked as the last, so one connection serves at
		// most 1000 requests.
		for (size_t count = 1; count <= max_requests && !g.stopping; count++) {
			// Pipelined bytes skip the idle wait; otherwise the loop ends when no request starts
			// within the keep-alive time or the server stops.
			if (!strm.has_buffered() && !wait_request(sock, keep_alive_timeout_sec_))
				break;
			// Cleared before parsing, so the capture starts at this request's request line.
			strm.capture.clear();
			bool closed = false;
			// Answers go out uncompressed whatever the client accepts
			// (httplib would compress only the text/* fault pages);
			// the request log still shows the header as sent.
			ret = process_request(
			    strm, count == max_requests, closed,
			    [](httplib::Request &req) { req.headers.erase("Accept-Encoding"); });
			if (!ret || closed)
				break;
		}
		// Cleared before the stream goes out of scope, so the pointer never outlives it.
		t_capture = nullptr;
		{
			std::lock_guard<std::mutex> lk(g.socks_lock);
			// Removed before close, so a stop cannot shut down this descriptor number after it is
			// closed and handed out again.
			g.socks.erase(sock);
		}
		shutdown(sock, SHUT_RDWR);
		close(sock);
		return ret;
	}

	// Waits for the next request in 100 ms steps so that a stop is noticed.
	static bool wait_request(int sock, time_t idle_seconds)
	{
		// idle_seconds * 10 polls of 100 ms each: 60 s allows up to 600 polls, and an EINTR also
		// uses up one step.
		for (time_t waited = 0; waited < idle_seconds * 10 && !g.stopping; waited++) {
			pollfd p{sock, POLLIN, 0};
			int r = poll(&p, 1, 100);
			if (r > 0)
				return true;
			if (r < 0 && errno != EINTR)
				return false;
		}
		return false;
	}
};

// One thread per connection (joined at shutdown), so that stalled answers
// and idle keep-alive connections never starve new clients.
class thread_per_connection : public httplib::TaskQueue
{
      public:
	// Each connection gets a new thread; finished ones are joined first, so the list does not grow
	// without bound.
	void enqueue(std::function<void()> fn) override
	{
		std::lock_guard<std::mutex> lk(lock_);
		reap();
		// Shared by the thread and its list entry, so reap can tell a finished thread from a
		// running one without blocking.
		auto done = std::make_shared<std::atomic<bool>>(false);
		workers_.push_back({std::thread([fn = std::move(fn), done]() {
			                    fn();
			                    *done = true;
		                    }),
		                    done});
	}
	void shutdown() override
	{
		// Joins every worker still listed, so it returns only after all connection threads have
		// ended.
		std::lock_guard<std::mutex> lk(lock_);
		for (auto &w : workers_)
			w.thread.join();
		workers_.clear();
	}

      private:
	struct worker {
		std::thread thread;
		std::shared_ptr<std::atomic<bool>> done;
	};
	// Called under lock_ from enqueue; joining a thread whose done flag is set returns at once.
	void reap()
	{
		for (auto it = workers_.begin(); it != workers_.end();) {
			if (*it->done) {
				it->thread.join();
				it = workers_.erase(it);
			} else {
				++it;
			}
		}
	}
	std::mutex lock_;
	std::list<worker> workers_;
};

/* ---- request parsing -------------------------------------------------- */

static int hexval(char c)
{
	// Value of one hex digit in either case, -1 for any other character.
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

static std::string url_decode(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		// '+' becomes a space and %XY a byte; a '%' without two hex digits stays as is, e.g.
		// "a%2Bb+c%zz" gives "a+b c%zz".
		if (s[i] == '+') {
			out += ' ';
		} else if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 &&
		           hexval(s[i + 2]) >= 0) {
			out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
			i += 2;
		} else {
			out += s[i];
		}
	}
	return out;
}

// application/x-www-form-urlencoded pairs in their order; a piece without
// "=" is a key with an empty value; empty pieces are skipped.
static kv_list parse_form(const std::string &body)
{
	kv_list out;
	size_t pos = 0;
	// pos <= size lets the piece after the last '&' be read; e.g. "a=1&&b&c=x%20y" gives (a,1),
	// (b,""), (c,"x y"), and "" gives nothing.
	while (pos <= body.size()) {
		size_t end = body.find('&', pos);
		if (end == std::string::npos)
			end = body.size();
		// Decoding comes after splitting, so an encoded %26 or %3D stays inside its key or value.
		std::string piece = body.substr(pos, end - pos);
		if (!piece.empty()) {
			size_t eq = piece.find('=');
			if (eq == std::string::npos)
				out.emplace_back(url_decode(piece), "");
			else
				out.emplace_back(url_decode(piece.substr(0, eq)),
				                 url_decode(piece.substr(eq + 1)));
		}
		pos = end + 1;
	}
	return out;
}

// Header lines of the raw request head in the order sent.
static kv_list parse_raw_headers(const std::string &raw)
{
	kv_list out;
	// Starts after the first newline, skipping the request line.
	size_t pos = raw.find('\n');
	while (pos != std::string::npos && pos + 1 < raw.size()) {
		size_t start = pos + 1;
		size_t end = raw.find('\n', start);
		if (end == std::string::npos)
			break;
		std::string line = raw.substr(start, end - start);
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		// A blank line ends the head, so body bytes in the capture are never read as headers.
		if (line.empty())
			break;
		size_t colon = line.find(':');
		if (colon != std::string::npos) {
			std::string value = line.substr(colon + 1);
			size_t b = value.find_first_not_of(" \t");
			size_t e = value.find_last_not_of(" \t");
			// Spaces and tabs are trimmed at both ends, e.g. "X-A:  1 \t" gives ("X-A","1"); an
			// all-blank value becomes "". Lines with no colon are dropped.
			value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
			out.emplace_back(line.substr(0, colon), value);
		}
		pos = end;
	}
	return out;
}

static njson pairs_json(const kv_list &list)
{
	// [key, value] arrays keep the order and duplicates that an object would lose.
	njson out = njson::array();
	for (const auto &kv : list)
		out.push_back(njson::array({kv.first, kv.second}));
	return out;
}

static std::string dump_plain(const njson &j)
{
	// The replace handler substitutes invalid UTF-8 instead of throwing, so raw header or form
	// bytes cannot break the log.
	return j.dump(-1, ' ', false, njson::error_handler_t::replace);
}

/* ---- faults ----------------------------------------------------------- */

// Checks a posted script (one rule or an array of rules) and appends it.
static bool parse_faults(const std::string &text, std::vector<fault_rule> *out, std::string *error)
{
	// Parsing without exceptions: a bad body gives a discarded value.
	ojson j = ojson::parse(text, nullptr, false);
	if (j.is_discarded()) {
		*error = "faults: not JSON";
		return false;
	}
	// A single rule object is taken as a one-rule array.
	if (j.is_object())
		j = ojson::array({j});
	if (!j.is_array()) {
		*error = "faults: expected an array of rules";
		return false;
	}
	// Rules are gathered apart and appended only when all pass, so one bad rule leaves the current
	// script unchanged.
	std::vector<fault_rule> rules;
	for (const auto &r : j) {
		if (!r.is_object()) {
			*error = "faults: every rule must be an object";
			return false;
		}
		fault_rule rule;
		rule.params = r;
		rule.method = r.value("method", std::string("*"));
		// A missing or non-string action becomes "", which known_action refuses.
		rule.action = r.contains("action") && r["action"].is_string()
		                  ? r["action"].get<std::string>()
		                  : "";
		if (!known_action(rule.action)) {
			*error = "faults: unknown action \"" + rule.action + "\"";
			return false;
		}
		// Types and ranges are checked here, so the value() calls below and the actions' reads of
		// status, bytes and seconds get the types they expect.
		if (r.contains("skip") &&
		    (!r["skip"].is_number_integer() || r["skip"].get<long>() < 0)) {
			*error = "faults: skip must be a whole number >= 0";
			return false;
		}
		if (r.contains("count") &&
		    (!r["count"].is_number_integer() || r["count"].get<long>() < -1)) {
			*error = "faults: count must be a whole number >= -1";
			return false;
		}
		if (r.contains("status") &&
		    (!r["status"].is_number_integer() || r["status"].get<int>() < 100 ||
		     r["status"].get<int>() > 599)) {
			*error = "faults: status must be an HTTP status code";
			return false;
		}
		if (r.contains("bytes") &&
		    (!r["bytes"].is_number_integer() || r["bytes"].get<long>() < 0 ||
		     r["bytes"].get<long>() > 512L * 1024 * 1024)) {
			*error = "faults: bytes must be between 0 and 512 MiB";
			return false;
		}
		if (r.contains("seconds") &&
		    (!r["seconds"].is_number() || r["seconds"].get<double>() < 0)) {
			*error = "faults: seconds must be a number >= 0";
			return false;
		}
		rule.skip = r.value("skip", 0L);
		rule.count = r.value("count", 1L);
		rules.push_back(rule);
	}
	out->insert(out->end(), rules.begin(), rules.end());
	return true;
}

// Every rule for the method counts the request towards its skip; the first
// rule that is due acts (and uses up one of its count). Called locked.
static bool pick_fault(const std::string &method, fault_rule *chosen)
{
	bool found = false;
	for (auto &rule : g.faults) {
		// Example: rules [{chat.postMessage, skip 1}, {"*", count -1}]; the first chat.postMessage
		// lowers rule 1's skip to 0 and rule 2 acts; the second is taken by rule 1, whose count
		// drops to 0, and rule 2 is untouched.
		if (rule.count == 0 || (rule.method != "*" && rule.method != method))
			continue;
		// Skips count down on every matching rule, even after another rule has been chosen.
		if (rule.skip > 0) {
			rule.skip--;
			continue;
		}
		if (!found) {
			*chosen = rule;
			found = true;
			// A count of -1 stays -1, so that rule acts on every matching request.
			if (rule.count > 0)
				rule.count--;
		}
	}
	return found;
}

static std::string html_page(int status, const char *title)
{
	std::string code = std::to_string(status);
	return "<!DOCTYPE html>\n<html>\n<head><title>" + code + " " + title +
	       "</title></head>\n<body>\n<center><h1>" + code + " " + title +
	       "</h1></center>\n<hr><center>nginx</center>\n</body>\n</html>\n";
}

static const char *status_title(int status)
{
	// Codes not in the table get the title "Error".
	static const struct {
		int status;
		const char *title;
	} titles[] = {
	    {200, "OK"},          {400, "Bad Request"},         {403, "Forbidden"},
	    {404, "Not Found"},   {429, "Too Many Requests"},   {500, "Internal Server Error"},
	    {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
	for (const auto &t : titles)
		if (t.status == status)
			return t.title;
	return "Error";
}

static api_answer normal_answer(const api_request &areq)
{
	// Takes g.lock itself, so callers must not already hold it.
	std::lock_guard<std::mutex> lk(g.lock);
	return g.ws.call(areq);
}

static api_answer error_answer(const std::string &error)
{
	// Sets only the body; status, headers and content type keep api_answer's own initial values.
	ojson o;
	o["ok"] = false;
	o["error"] = error;
	api_answer a;
	a.body = slack_dump(o);
	return a;
}

// Two NUL bytes in the middle of the answer's first string value (never
// inside an escape sequence).
static void insert_nuls(std::string *body)
{
	// With no string value in the body, the NULs go into its middle.
	size_t at = body->size() / 2;
	size_t key = body->find("\":\"");
	if (key != std::string::npos) {
		// Walks to the closing quote, stepping over each backslash and the character after it, so
		// an escaped quote does not end the value.
		size_t start = key + 3, end = start;
		while (end < body->size() && (*body)[end] != '"')
			end += (*body)[end] == '\\' ? 2 : 1;
		// A trailing backslash can step one past the end; clamped.
		end = std::min(end, body->size());
		at = start + (end - start) / 2;
		for (size_t i = start; i < at;) {
			size_t len = (*body)[i] != '\\'                     ? 1
			             : i + 1 < end && (*body)[i + 1] == 'u' ? 6
			                                                    : 2;
			if (at < i + len) {
				at = i;
				break;
			}
			i += len;
		}
	}
	body->insert(at, std::string("\0\0", 2));
}

/* One function per fault action: its parameters come from the posted rule;
 * a 0 status means the action's default. */

static int status_or(const ojson &s, int dflt)
{
	// parse_faults has already checked a present status is 100 to 599.
	return s.contains("status") ? s["status"].get<int>() : dflt;
}

static api_answer act_ratelimit(const ojson &s, const api_request &)
{
	api_answer out;
	out.status = 429;
	std::string name = s.contains("header_name") && s["header_name"].is_string()
	                       ? s["header_name"].get<std::string>()
	                       : "retry-after";
	// Absent retry_after gives "30"; a string goes verbatim; null sends no header; any other value
	// is sent as its JSON text, e.g. 2.5 as "2.5".
	if (!s.contains("retry_after"))
		out.headers.emplace_back(name, "30");
	else if (s["retry_after"].is_string())
		out.headers.emplace_back(name, s["retry_after"].get<std::string>());
	else if (!s["retry_after"].is_null())
		out.headers.emplace_back(name, s["retry_after"].dump());
	// With plain set, the body is the text "ratelimited" instead of the JSON error.
	if (s.value("plain", false)) {
		out.content_type = "text/plain; charset=utf-8";
		out.body = "ratelimited";
	} else {
		out.body = error_answer("ratelimited").body;
	}
	return out;
}

static api_answer act_server_error(const ojson &s, const api_request &)
{
	api_answer out;
	// Default 503, with an HTML page as the body instead of JSON.
	out.status = status_or(s, 503);
	out.content_type = "text/html; charset=utf-8";
	out.body = html_page(out.status, status_title(out.status));
	return out;
}

static api_answer act_error(const ojson &s, const api_request &)
{
	ojson o;
	o["ok"] = false;
	// Error code defaults to channel_not_found; needed and provided are copied as posted; status
	// defaults to 200.
	o["error"] = s.value("error", std::string("channel_not_found"));
	if (s.contains("needed"))
		o["needed"] = s["needed"];
	if (s.contains("provided"))
		o["provided"] = s["provided"];
	api_answer out;
	out.body = slack_dump(o);
	out.status = status_or(s, 200);
	return out;
}

static api_answer act_invalid_auth(const ojson &, const api_request &)
{
	return error_answer("invalid_auth");
}

static api_answer act_stall(const ojson &s, const api_request &areq)
{
	// Sleeps 35 s by default, less if the server stops, then makes the real call.
	wait_unless_stopped(s.contains("seconds") ? s["seconds"].get<double>() : 35.0);
	return normal_answer(areq);
}

// Holds the answer until /_fake/release (or `seconds`, default 60, as a
// safety net), then answers normally.
static api_answer act_hold(const ojson &s, const api_request &areq)
{
	const double seconds = s.contains("seconds") ? s["seconds"].get<double>() : 60.0;
	{
		std::unique_lock<std::mutex> lk(g.stop_lock);
		// Remembers the release count on entry: any later /_fake/release changes it and wakes this
		// hold, while a hold that starts after a release waits for the next one.
		const uint64_t at = g.releases;
		// Counted under stop_lock, which /_fake/held also takes to read it.
		g.held++;
		g.stop_cv.wait_for(lk, std::chrono::duration<double>(seconds),
		                   [at] { return g.stopping.load() || g.releases != at; });
		g.held--;
	}
	return normal_answer(areq);
}

static api_answer act_truncated(const ojson &, const api_request &areq)
{
	api_answer out = normal_answer(areq);
	// Keeps the first half of the real answer, e.g. 41 bytes become 20, after the call has taken
	// effect.
	out.body.resize(out.body.size() / 2);
	return out;
}

static api_answer act_malformed(const ojson &, const api_request &)
{
	api_answer out;
	out.body = "{\"ok\":tru";
	return out;
}

static api_answer act_html(const ojson &, const api_request &)
{
	api_answer out;
	out.content_type = "text/html; charset=utf-8";
	out.body = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><title>Slack</title></head>\n"
	           "<body><p>Sorry, something went wrong. Please try again.</p></body>\n</html>\n";
	return out;
}

static api_answer act_nul(const ojson &, const api_request &areq)
{
	api_answer out = normal_answer(areq);
	insert_nuls(&out.body);
	return out;
}

static api_answer act_large(const ojson &s, const api_request &)
{
	static const std::string head = "{\"padding\":\"", tail = "\",\"ok\":true}";
	// Default 20 MiB. Example: bytes 100 gives 76 'x' between the 12-byte head and 12-byte tail,
	// 100 bytes in all; 24 or fewer gives just head and tail.
	size_t bytes = s.contains("bytes") ? s["bytes"].get<size_t>() : 20u * 1024 * 1024;
	size_t pad = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
	api_answer out;
	out.body = head + std::string(pad, 'x') + tail;
	return out;
}

static api_answer act_long_error(const ojson &s, const api_request &)
{
	static const char pattern[] = "abcdefghijklmnopqrstuvwxyz0123456789";
	std::string err;
	// 100 characters cycling through the 36-character pattern; a posted error replaces it.
	for (int i = 0; i < 100; i++)
		err += pattern[i % 36];
	return error_answer(s.value("error", err));
}

static api_answer act_status_ok_true(const ojson &s, const api_request &areq)
{
	api_answer out = normal_answer(areq);
	// The real answer, ok value included, sent with an error status (default 500).
	out.status = status_or(s, 500);
	return out;
}

// The normal answer (the call takes effect) with the named top-level
// members left out, as an older or leaner service answers.
static api_answer act_without(const ojson &s, const api_request &areq)
{
	api_answer out = normal_answer(areq);
	ojson o = ojson::parse(out.body, nullptr, false);
	// A body that is not a JSON object, or a rule without members, leaves the answer unchanged.
	if (o.is_discarded() || !o.is_object() || !s.contains("members"))
		return out;
	for (const auto &name : s["members"])
		if (name.is_string())
			o.erase(name.get<std::string>());
	out.body = slack_dump(o);
	return out;
}

// Maps each action name to its answer function; known_action and faulted_answer both search it, so
// adding a row here also makes parse_faults accept the name.
static const struct {
	const char *action;
	api_answer (*answer)(const ojson &params, const api_request &request);
} fault_table[] = {
    {"ratelimit", act_ratelimit},
    {"server_error", act_server_error},
    {"error", act_error},
    {"invalid_auth", act_invalid_auth},
    {"stall", act_stall},
    {"hold", act_hold},
    {"truncated", act_truncated},
    {"malformed", act_malformed},
    {"html", act_html},
    {"nul", act_nul},
    {"large", act_large},
    {"long_error", act_long_error},
    {"status_ok_true", act_status_ok_true},
    {"without", act_without},
};

static bool known_action(const std::string &action)
{
	for (const auto &row : fault_table)
		if (action == row.action)
			return true;
	return false;
}

static api_answer faulted_answer(const fault_rule &rule, const api_request &areq)
{
	for (const auto &row : fault_table)
		if (rule.action == row.action)
			return row.answer(rule.params, areq);
	return normal_answer(areq); /* parse_faults admits known actions only */
}

/* ---- routes ----------------------------------------------------------- */

static void send_answer(httplib::Response &res, const api_answer &a)
{
	res.status = a.status;
	for (const auto &h : a.headers)
		res.headers.emplace(h.first, h.second);
	res.set_content(a.body, a.content_type.c_str());
}

static void send_json(httplib::Response &res, int status, const njson &j)
{
	res.status = status;
	res.set_content(dump_plain(j), "application/json; charset=utf-8");
}

static void handle_api(const httplib::Request &req, httplib::Response &res)
{
	api_request areq;
	// The route's regex group: the text after /api/ up to a '/' or '?', possibly empty.
	areq.method = req.matches[1];
	// Header order comes from the raw capture; httplib's header map is used only when no capture
	// is set.
	areq.headers = t_capture ? parse_raw_headers(*t_capture) : kv_list();
	if (!t_capture)
		for (const auto &h : req.headers)
			areq.headers.emplace_back(h.first, h.second);
	// areq.form gets the body pairs for POST, then the query pairs after them, so the workspace
	// sees both with the body first.
	kv_list body_form = req.method == "POST" ? parse_form(req.body) : kv_list();
	areq.form = body_form;
	size_t q = req.target.find('?');
	kv_list query = q == std::string::npos ? kv_list() : parse_form(req.target.substr(q + 1));
	// The log's form field shows the body pairs for POST and the query pairs otherwise.
	if (req.method != "POST")
		body_form = query;
	areq.form.insert(areq.form.end(), query.begin(), query.end());

	fault_rule rule;
	bool faulted;
	{
		// Picking the fault and logging happen in one locked step, so seq order matches the order
		// rules were consumed.
		std::lock_guard<std::mutex> lk(g.lock);
		faulted = pick_fault(areq.method, &rule);
		njson entry;
		entry["seq"] = ++g.seq;
		entry["method"] = areq.method;
		entry["http_method"] = req.method;
		entry["path"] = req.path;
		entry["form"] = pairs_json(body_form);
		entry["headers"] = pairs_json(areq.headers);
		entry["remote_port"] = req.remote_port;
		entry["time_ms"] = now_ms();
		entry["connection"] = t_conn;
		entry["fault"] = faulted ? njson(rule.action) : njson(nullptr);
		g.requests.push_back(entry);
		g.api_connections.insert(t_conn);
		if (g.log) {
			std::string line = dump_plain(entry) + "\n";
			fwrite(line.data(), 1, line.size(), g.log);
			// Flushed per line, so a reader of the log sees each request as it is served.
			fflush(g.log);
		}
	}
	// Built after g.lock is released: normal_answer takes that lock itself, and a stall or hold
	// must not keep it from other requests.
	send_answer(res, faulted ? faulted_answer(rule, areq) : normal_answer(areq));
}

static void install_routes(httplib::Server &svr)
{
	svr.Post(R"(/api/([^/?]*))", handle_api);
	svr.Get(R"(/api/([^/?]*))", handle_api);

	svr.Get("/_fake/requests", [](const httplib::Request &, httplib::Response &res) {
		std::lock_guard<std::mutex> lk(g.lock);
		njson list = njson::array();
		for (const auto &e : g.requests)
			list.push_back(e);
		send_json(res, 200, list);
	});
	svr.Post("/_fake/reset", [](const httplib::Request &, httplib::Response &res) {
		std::lock_guard<std::mutex> lk(g.lock);
		std::string error;
		Workspace fresh;
		// Loaded into a fresh object first, so a failed reload leaves the current state untouched.
		if (!fresh.load(g.ws_path, &error)) {
			send_json(res, 500, njson{{"ok", false}, {"error", error}});
			return;
		}
		g.ws = std::move(fresh);
		// Held answers and the release count are not reset here.
		g.requests.clear();
		g.seq = 0;
		g.faults.clear();
		g.api_connections.clear();
		send_json(res, 200, njson{{"ok", true}});
	});
	svr.Post("/_fake/faults", [](const httplib::Request &req, httplib::Response &res) {
		std::lock_guard<std::mutex> lk(g.lock);
		std::string error;
		if (!parse_faults(req.body, &g.faults, &error)) {
			send_json(res, 400, njson{{"ok", false}, {"error", error}});
			return;
		}
		// Reports the total number of rules after the append.
		send_json(res, 200, njson{{"ok", true}, {"rules", g.faults.size()}});
	});
	svr.Delete("/_fake/faults", [](const httplib::Request &, httplib::Response &res) {
		std::lock_guard<std::mutex> lk(g.lock);
		g.faults.clear();
		send_json(res, 200, njson{{"ok", true}});
	});
	svr.Get("/_fake/faults", [](const httplib::Request &, httplib::Response &res) {
		std::lock_guard<std::mutex> lk(g.lock);
		njson list = njson::array();
		for (const auto &r : g.faults) {
			// The rule as posted, with skip and count replaced by what remains of them.
			njson params = r.params;
			params["skip"] = r.skip;
			params["count"] = r.count;
			list.push_back(params);
		}
		send_json(res, 200, list);
	});
	svr.Get("/_fake/connections", [](const httplib::Request &, httplib::Response &res) {
		std::lock_guard<std::mutex> lk(g.lock);
		send_json(res, 200, njson{{"accepted", g.api_connections.size()}});
	});
	svr.Get("/_fake/messages", [](const httplib::Request &req, httplib::Response &res) {
		std::lock_guard<std::mutex> lk(g.lock);
		ojson list;
		// An absent channel parameter is passed as an empty string; a refused channel gives 404.
		if (!g.ws.stored_messages(req.get_param_value("channel"), &list)) {
			send_json(res, 404, njson{{"ok", false}, {"error", "channel_not_found"}});
			return;
		}
		res.set_content(list.dump(-1, ' ', false, ojson::error_handler_t::replace),
		                "application/json; charset=utf-8");
	});
	// Another client's doings: a message from any user of the workspace, and
	// the user's read position moved elsewhere. 400 with the error code when
	// the workspace refuses.
	svr.Post("/_fake/post", [](const httplib::Request &req, httplib::Response &res) {
		// Parsed before g.lock is taken, since parsing touches no shared state.
		ojson body = ojson::parse(req.body, nullptr, false);
		std::lock_guard<std::mutex> lk(g.lock);
		std::string ts, channel, error;
		if (body.is_discarded() || !g.ws.post(body, &ts, &channel, &error)) {
			send_json(res, 400,
			          njson{{"ok", false},
			                {"error", body.is_discarded() ? "invalid_json" : error}});
			return;
		}
		send_json(res, 200, njson{{"ok", true}, {"channel", channel}, {"ts", ts}});
	});
	svr.Post("/_fake/mark", [](const httplib::Request &req, httplib::Response &res) {
		ojson body = ojson::parse(req.body, nullptr, false);
		std::lock_guard<std::mutex> lk(g.lock);
		std::string channel, last_read, error;
		if (body.is_discarded() || !g.ws.mark(body, &channel, &last_read, &error)) {
			send_json(res, 400,
			          njson{{"ok", false},
			                {"error", body.is_discarded() ? "invalid_json" : error}});
			return;
		}
		send_json(res, 200,
		          njson{{"ok", true}, {"channel", channel}, {"last_read", last_read}});
	});
	// An edit and a deletion as another client makes them.
	svr.Post("/_fake/edit", [](const httplib::Request &req, httplib::Response &res) {
		ojson body = ojson::parse(req.body, nullptr, false);
		std::lock_guard<std::mutex> lk(g.lock);
		std::string channel, error;
		if (body.is_discarded() || !g.ws.edit(body, &channel, &error)) {
			send_json(res, 400,
			          njson{{"ok", false},
			                {"error", body.is_discarded() ? "invalid_json" : error}});
			return;
		}
		send_json(res, 200, njson{{"ok", true}, {"channel", channel}});
	});
	svr.Post("/_fake/delete", [](const httplib::Request &req, httplib::Response &res) {
		ojson body = ojson::parse(req.body, nullptr, false);
		std::lock_guard<std::mutex> lk(g.lock);
		std::string channel, error;
		if (body.is_discarded() || !g.ws.remove(body, &channel, &error)) {
			send_json(res, 400,
			          njson{{"ok", false},
			                {"error", body.is_discarded() ? "invalid_json" : error}});
			return;
		}
		send_json(res, 200, njson{{"ok", true}, {"channel", channel}});
	});
	// Held answers: how many wait, and all of them let go.
	svr.Get("/_fake/held", [](const httplib::Request &, httplib::Response &res) {
		std::lock_guard<std::mutex> lk(g.stop_lock);
		send_json(res, 200, njson{{"held", g.held}});
	});
	svr.Post("/_fake/release", [](const httplib::Request &, httplib::Response &res) {
		{
			std::lock_guard<std::mutex> lk(g.stop_lock);
			// Bumping the counter wakes every hold that started before this call; /_fake/held
			// drops as they return.
			g.releases++;
		}
		// Notified after unlocking; each waiter rechecks its predicate under stop_lock.
		g.stop_cv.notify_all();
		send_json(res, 200, njson{{"ok", true}});
	});
	svr.Get("/_fake/marks", [](const httplib::Request &, httplib::Response &res) {
		std::lock_guard<std::mutex> lk(g.lock);
		res.set_content(g.ws.marks().dump(), "application/json; charset=utf-8");
	});
}

/* ---- lifecycle -------------------------------------------------------- */

static bool read_file(const std::string &path, std::string *out)
{
	// Binary mode keeps the bytes as they are; false only when the file cannot be opened.
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	return true;
}

static int run_server(const server_options *options)
{
	std::string error;
	if (!g.ws.load(options->workspace, &error)) {
		fprintf(stderr, "fake_slack: %s\n", error.c_str());
		return 1;
	}
	g.ws_path = options->workspace;
	if (!options->faults.empty()) {
		std::string text;
		if (!read_file(options->faults, &text)) {
			fprintf(stderr, "fake_slack: cannot read fault script %s\n",
			        options->faults.c_str());
			return 1;
		}
		if (!parse_faults(text, &g.faults, &error)) {
			fprintf(stderr, "fake_slack: %s: %s\n", options->faults.c_str(),
			        error.c_str());
			return 1;
		}
	}
	if (!options->log.empty()) {
		g.log = fopen(options->log.c_str(), "a");
		if (!g.log) {
			fprintf(stderr, "fake_slack: cannot open log %s\n", options->log.c_str());
			return 1;
		}
	}

	auto svr = std::make_unique<fake_http_server>();
	// Each accepted connection gets its own thread through thread_per_connection.
	svr->new_task_queue = [] { return new thread_per_connection(); };
	// Plain SO_REUSEADDR: a second server on a fixed port must fail, not share it.
	svr->set_socket_options([](socket_t sock) {
		int yes = 1;
		setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
		// Accepted sockets inherit it: an answer written in two parts
		// (headers, body) must not wait for the client's delayed ACK.
		setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
	});
	install_routes(*svr);

	int port = options->port;
	// Port 0 binds any free port and keeps the number returned for the message; any other port is
	// bound as given.
	bool bound = port == 0 ? (port = svr->bind_to_any_port("127.0.0.1")) > 0
	                       : svr->bind_to_port("127.0.0.1", port);
	if (!bound) {
		fprintf(stderr, "fake_slack: cannot listen on 127.0.0.1:%d\n", options->port);
		if (g.log)
			fclose(g.log);
		g.log = nullptr;
		return 1;
	}
	{
		std::lock_guard<std::mutex> lk(g.lock);
		// Published only after binding, under g.lock, which fake_server_stop takes before calling
		// stop().
		g.server = svr.get();
	}
	// Printed and flushed after binding, so whoever reads stdout can connect as soon as the line
	// appears.
	printf("fake_slack listening on 127.0.0.1:%d\n", port);
	fflush(stdout);
	// A stop that arrived before this point skips listening.
	if (!g.stopping)
		svr->listen_after_bind();
	{
		std::lock_guard<std::mutex> lk(g.lock);
		// Cleared before the server is destroyed, so a later fake_server_stop cannot reach it.
		g.server = nullptr;
	}
	svr.reset();
	if (g.log)
		fclose(g.log);
	g.log = nullptr;
	return 0;
}

int fake_server_run(const server_options *options)
{
	int status = run_server(options);
	// Set on every return path, so the stop loop in main ends even after a startup failure.
	g.finished = true;
	return status;
}

void fake_server_stop(void)
{
	{
		std::lock_guard<std::mutex> lk(g.stop_lock);
		// Set under stop_lock, so a stop_cv waiter between its predicate check and its sleep
		// cannot miss it.
		g.stopping = true;
	}
	g.stop_cv.notify_all();
	{
		std::lock_guard<std::mutex> lk(g.socks_lock);
		for (int s : g.socks)
			shutdown(s, SHUT_RDWR);
	}
	std::lock_guard<std::mutex> lk(g.lock);
	// Null before binding and after listening ends; main repeats this call until finished is set.
	if (g.server)
		g.server->stop();
}

int fake_server_finished(void)
{
	return g.finished ? 1 : 0;
}
