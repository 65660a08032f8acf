/* The provisioning backend's HTTP(S) server on cpp-httplib behind the
 * connection guard: routes, the request log, the expiry sweeper and the
 * start and stop of the listener. State shared by the worker threads (blob
 * store, rate tables) sits behind one mutex. */
#include "backend/server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "backend/blob_store.h"
#include "backend/conn_guard.h"
#include "backend/rate_limit.h"
#include "backend/upload_check.h"
#include "backend/www_files.h"
#include "core/text.h"

namespace
{

/* Headers of every answer: nothing cached, nothing sniffed, no referrer,
 * and a page that may load and contact nothing but this server. */
const httplib::Headers common_headers = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
};

/* Media types of the page's files, by extension. */
struct media_type {
	const char *ext;
	const char *type;
};
const media_type media_types[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
};

const char *media_type_of(std::string_view name)
{
	for (const media_type &m : media_types) {
		std::string_view ext(m.ext);
		if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext)
			return m.type;
	}
	return "application/octet-stream";
}

/* Texts of the plain answers to the device and of refused uploads; the
 * helper page words its own messages from the error names. */
struct refusal {
	int status;
	const char *error;
	const char *message;
};
const refusal refusals[] = {
    {400, "bad_request", "malformed request"},
    {400, "bad_id", "the id is 64 lower-case hex digits"},
    {400, "bad_receipt", "the receipt is 32 lower-case hex digits"},
    {400, "bad_blob", "the blob is not standard base64 of a sealed configuration"},
    {404, "none", "nothing uploaded under this id"},
    {408, "too_slow", "the request did not arrive in time"},
    {410, "gone", "the configuration under this id was already fetched"},
    {413, "too_large", "the request is too large"},
    {415, "bad_type", "uploads are JSON (Content-Type: application/json)"},
    {429, "too_fast", "too many requests; slow down"},
    {431, "too_large", "the request is too large"},
    {503, "full", "too many uploads are waiting; try again in a few minutes"},
};

const refusal *refusal_named(std::string_view error)
{
	for (const refusal &r : refusals)
		if (error == r.error)
			return &r;
	return &refusals[0];
}

const refusal *refusal_of_status(int status)
{
	for (const refusal &r : refusals)
		if (r.status == status)
			return &r;
	return nullptr;
}

/* Route names for the log: a request is logged by its known path only, so
 * that nothing a client puts in a path or query (an id, a receipt) reaches
 * the log. */
const char *const logged_paths[] = {
    "/", "/v2/blob", "/v2/status", "/favicon.ico", "/_test/polls", "/_test/requests"};

std::string logged_path(std::string path)
{
	while (path.size() > 1 && path[1] == '/')
		path.erase(0, 1);
	for (const char *p : logged_paths)
		if (path == p)
			return path;
	for (size_t i = 0; i < WWW_FILE_COUNT; i++)
		if (path.size() > 1 && path.compare(1, std::string::npos, www_files[i].name) == 0)
			return path;
	return "(other)";
}

/* A client-chosen word for the log: printable ASCII stays, anything else
 * becomes \xNN, and it is cut to max bytes (marked with "..."). */
std::string log_escape(std::string_view text, size_t max)
{
	static const char hex[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < text.size() && i < max; i++) {
		unsigned char c = (unsigned char)text[i];
		if (c > 0x20 && c < 0x7f && c != '\\') {
			out += (char)c;
		} else {
			out += "\\x";
			out += hex[c >> 4];
			out += hex[c & 15];
		}
	}
	if (text.size() > max)
		out += "...";
	return out.empty() ? "-" : out;
}

int64_t monotonic_ms(void *)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void stderr_log(void *, const char *line)
{
	char stamp[32] = "";
	time_t t = time(nullptr);
	struct tm tm;
	if (localtime_r(&t, &tm))
		strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
	fprintf(stderr, "%s tidewick-backend: %s\n", stamp, line);
	fflush(stderr);
}

} // namespace

struct backend_server {
	backend_options opt;
	conn_guard *guard = nullptr;
	httplib::Server *http = nullptr; /* the guard's server */
	int port = 0;

	std::mutex lock; /* guards store, the rate tables and the test records */
	blob_store *store = nullptr;
	rate_limit *poll_rate = nullptr;
	rate_limit *upload_rate = nullptr;
#ifdef TIDEWICK_BACKEND_TESTHOOKS
	std::vector<std::string> polls;    /* valid ids polled, in order (test builds only) */
	std::vector<std::string> requests; /* every request as received (test builds only) */
#endif

	std::mutex log_lock; /* one log call at a time */

	/* Run and stop: see backend_server_stop. */
	std::mutex run_lock;
	bool stop_requested = false;
	std::atomic<int> run_state{0}; /* 0 not started, 1 running, 2 returned */

	/* The sweeper thread forgets expired blobs while no request comes. */
	std::thread sweeper;
	std::mutex sweep_lock;
	std::condition_variable sweep_wake;
	bool sweep_stop = false;

	int64_t now()
	{
		return opt.clock(opt.clock_user);
	}
	void log(const std::string &line)
	{
		std::lock_guard<std::mutex> g(log_lock);
		opt.log(opt.log_user, line.c_str());
	}
};

namespace
{

void answer_refusal(httplib::Response &res, const char *error, bool json)
{
	const refusal *r = refusal_named(error);
	res.status = r->status;
	if (json) {
		nlohmann::json body = {{"ok", false}, {"error", r->error}, {"message", r->message}};
		res.set_content(body.dump(), "application/json");
	} else {
		res.set_content(std::string(r->message) + "\n", "text/plain; charset=utf-8");
	}
}

/* 429 with the seconds until addr's next turn on limiter rl. Call with
 * s->lock held. */
void answer_too_fast(backend_server *s, rate_limit *rl, const httplib::Request &req,
                     httplib::Response &res, int64_t now, bool json)
{
	int64_t wait = rate_limit_wait(rl, req.remote_addr.c_str(), now);
	res.set_header("Retry-After", std::to_string(wait > 0 ? (wait + 999) / 1000 : 1));
	answer_refusal(res, "too_fast", json);
	(void)s;
}

/* The one value of a query parameter, or nullptr when it is missing or
 * given more than once. */
const std::string *single_param(const httplib::Request &req, const char *name)
{
	if (req.get_param_value_count(name) != 1)
		return nullptr;
	return &req.params.find(name)->second;
}

/* GET /v2/blob?id=ID, the device's poll: 429 when this client polls
 * sooner than the set rate, 400 for a missing or malformed id, then 200
 * with the blob once, 410 after that, 404 when nothing is there. */
void handle_poll(backend_server *s, const httplib::Request &req, httplib::Response &res)
{
	/* httplib answers HEAD through the GET route; a HEAD must not spend
	 * the blob that only a GET receives. */
	if (req.method == "HEAD") {
		res.status = 405;
		res.set_header("Allow", "GET");
		return;
	}
	std::string blob;
	int result = BLOB_TAKE_INVALID;
	{
		std::lock_guard<std::mutex> g(s->lock);
		int64_t now = s->now();
		if (!rate_limit_allow(s->poll_rate, req.remote_addr.c_str(), now)) {
			answer_too_fast(s, s->poll_rate, req, res, now, false);
			return;
		}
		const std::string *id = single_param(req, "id");
		if (!id || !check_lookup_id(id->data(), id->size())) {
			answer_refusal(res, "bad_id", false);
			return;
		}
#ifdef TIDEWICK_BACKEND_TESTHOOKS
		s->polls.push_back(*id);
#endif
		blob.resize(s->opt.max_upload);
		size_t len = 0;
		result =
		    blob_store_take(s->store, id->c_str(), blob.data(), blob.size(), &len, now);
		blob.resize(len);
	}
	switch (result) {
	case BLOB_TAKE_FOUND:
		res.status = 200;
		res.set_content(std::move(blob), "text/plain; charset=us-ascii");
		break;
	case BLOB_TAKE_GONE:
		answer_refusal(res, "gone", false);
		break;
	case BLOB_TAKE_NONE:
		answer_refusal(res, "none", false);
		break;
	default:
		answer_refusal(res, "bad_request", false);
		break;
	}
}

/* POST /v2/blob with {"id": ID, "blob": BASE64}: 201 with a receipt when
 * accepted, whether the blob was filed or the id already held one (which
 * is never replaced); 400 for a malformed body, id or blob; 413 for a body
 * over the limit; 415 when it is not JSON; 429 when this client uploads
 * sooner than the set rate; 503 when the store, or this client's share of
 * it, is full. */
void handle_upload(backend_server *s, const httplib::Request &req, httplib::Response &res)
{
	std::string type = req.get_header_value("Content-Type");
	if (!check_json_type(type.data(), type.size())) {
		answer_refusal(res, "bad_type", true);
		return;
	}
	if (req.body.size() > s->opt.max_upload) {
		answer_refusal(res, "too_large", true);
		return;
	}
	{
		std::lock_guard<std::mutex> g(s->lock);
		int64_t now = s->now();
		if (!rate_limit_allow(s->upload_rate, req.remote_addr.c_str(), now)) {
			answer_too_fast(s, s->upload_rate, req, res, now, true);
			return;
		}
	}
	char id[CHECK_ID_CAP];
	std::string blob;
	switch (upload_read(req.body.data(), req.body.size(), id, &blob)) {
	case UPLOAD_OK:
		break;
	case UPLOAD_BAD_ID:
		answer_refusal(res, "bad_id", true);
		return;
	case UPLOAD_BAD_BLOB:
		answer_refusal(res, "bad_blob", true);
		return;
	default:
		answer_refusal(res, "bad_request", true);
		return;
	}
	int result;
	int64_t expires_in;
	char receipt[BLOB_RECEIPT_CAP];
	{
		std::lock_guard<std::mutex> g(s->lock);
		result = blob_store_put(s->store, id, blob.data(), blob.size(),
		                        req.remote_addr.c_str(), s->now(), receipt);
		expires_in = s->opt.window_ms / 1000;
	}
	OPENSSL_cleanse(blob.data(), blob.size());
	if (result == BLOB_PUT_STORED || result == BLOB_PUT_KEPT) {
		res.status = 201;
		nlohmann::json ok = {
		    {"ok", true}, {"expires_in", expires_in}, {"receipt", receipt}};
		res.set_content(ok.dump(), "application/json");
	} else if (result == BLOB_PUT_FULL || result == BLOB_PUT_OWNER_FULL) {
		answer_refusal(res, "full", true);
	} else {
		answer_refusal(res, "bad_request", true);
	}
}

/* GET /v2/status?receipt=R, the page's question after an upload: 200 with
 * the state of the blob filed under that upload's id ("waiting",
 * "fetched", or "none" once expired or for an unknown receipt); 400 for a
 * malformed receipt. Receipts are random, so this tells nothing to
 * whoever did not make the upload. */
void handle_status(backend_server *s, const httplib::Request &req, httplib::Response &res)
{
	const std::string *receipt = single_param(req, "receipt");
	if (!receipt || !check_receipt(receipt->data(), receipt->size())) {
		answer_refusal(res, "bad_receipt", true);
		return;
	}
	int state;
	{
		std::lock_guard<std::mutex> g(s->lock);
		state = blob_store_status(s->store, receipt->c_str(), s->now());
	}
	static const char *const names[] = {"waiting", "fetched", "none"};
	static_assert(sizeof names / sizeof names[0] == BLOB_STATUS_NONE + 1, "one per status");
	if (state < 0 || state > 2) {
		answer_refusal(res, "bad_receipt", true);
		return;
	}
	res.status = 200;
	nlohmann::json body = {{"ok", true}, {"state", names[state]}};
	res.set_content(body.dump(), "application/json");
}

void serve_file(const www_file *f, httplib::Response &res)
{
	res.status = 200;
	res.set_content((const char *)f->data, f->size, media_type_of(f->name));
}

const www_file *file_named(const char *name)
{
	for (size_t i = 0; i < WWW_FILE_COUNT; i++)
		if (strcmp(www_files[i].name, name) == 0)
			return &www_files[i];
	return nullptr;
}

#ifdef TIDEWICK_BACKEND_TESTHOOKS
/* A request as it arrived: method, target, headers and body. */
std::string request_text(const httplib::Request &req)
{
	std::string out = req.method + " " + req.target + "\n";
	for (const auto &h : req.headers)
		out += h.first + ": " + h.second + "\n";
	return out + "\n" + req.body;
}
#endif

void add_routes(backend_server *s)
{
	httplib::Server &h = *s->http;
	if (const www_file *index = file_named("index.html"))
		h.Get("/", [index](const httplib::Request &, httplib::Response &res) {
			serve_file(index, res);
		});
	for (size_t i = 0; i < WWW_FILE_COUNT; i++) {
		const www_file *f = &www_files[i];
		h.Get(
		    std::string("/") + f->name,
		    [f](const httplib::Request &, httplib::Response &res) { serve_file(f, res); });
	}
	/* The device asks for "<backend_url>/v2/blob": a backend_url written
	 * with a trailing slash gives "//v2/blob", which is the same request. */
	h.Get("/+v2/blob", [s](const httplib::Request &req, httplib::Response &res) {
		handle_poll(s, req, res);
	});
	h.Post("/v2/blob", [s](const httplib::Request &req, httplib::Response &res) {
		handle_upload(s, req, res);
	});
	h.Get("/v2/status", [s](const httplib::Request &req, httplib::Response &res) {
		handle_status(s, req, res);
	});
	/* A body announced over the limit is refused before it is read, and
	 * the connection ends after the answer. */
	h.set_pre_routing_handler([s](const httplib::Request &req, httplib::Response &res) {
#ifdef TIDEWICK_BACKEND_TESTHOOKS
		if (req.path != "/_test/requests") {
			std::lock_guard<std::mutex> g(s->lock);
			s->requests.push_back(request_text(req));
		}
#endif
		std::string length = req.get_header_value("Content-Length");
		if (length.size() > 18 || (!length.empty() && strtoull(length.c_str(), nullptr,
		                                                       10) > s->opt.max_upload)) {
			answer_refusal(res, "too_large", req.path != "/");
			res.set_header("Connection", "close");
			conn_guard_close_after();
			return httplib::Server::HandlerResponse::Handled;
		}
		return httplib::Server::HandlerResponse::Unhandled;
	});
#ifdef TIDEWICK_BACKEND_TESTHOOKS
	/* Test builds only: the ids the device polled with, one a line, and
	 * every request received before this one, each ended by a line with a
	 * single NUL. */
	h.Get("/_test/polls", [s](const httplib::Request &, httplib::Response &res) {
		std::string out;
		{
			std::lock_guard<std::mutex> g(s->lock);
			for (const std::string &c : s->polls)
				out += c + "\n";
		}
		res.set_content(out, "text/plain");
	});
	h.Get("/_test/requests", [s](const httplib::Request &, httplib::Response &res) {
		std::string out;
		{
			std::lock_guard<std::mutex> g(s->lock);
			for (const std::string &r : s->requests)
				out += r + std::string("\n\0\n", 3);
		}
		res.set_content(out, "application/octet-stream");
	});
#endif
	/* A request that broke a limit of the connection guard gets the
	 * guard's status; answers without a body (unknown paths, oversized
	 * bodies) get a short text. */
	h.set_error_handler(httplib::Server::HandlerWithResponse(
	    [](const httplib::Request &, httplib::Response &res) {
		    int fault = conn_guard_fault();
		    if (fault != CONN_FAULT_NONE) {
			    res.status = fault;
			    res.body.clear();
		    }
		    if (!res.body.empty())
			    return httplib::Server::HandlerResponse::Unhandled;
		    /* A request httplib could not take (malformed, too large,
		     * too slow): what follows it on the connection is not a
		     * request to trust. */
		    if (res.status != 404 && res.status != 405) {
			    res.set_header("Connection", "close");
			    conn_guard_close_after();
		    }
		    const refusal *r = refusal_of_status(res.status);
		    std::string text = res.status == 404   ? "not found"
		                       : res.status == 405 ? "method not allowed"
		                       : r                 ? r->message
		                                           : "request refused";
		    res.set_content(text + "\n", "text/plain; charset=utf-8");
		    return httplib::Server::HandlerResponse::Handled;
	    }));
	h.set_exception_handler(
	    [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
		    res.status = 500;
		    res.set_content("internal error\n", "text/plain; charset=utf-8");
	    });
	h.set_logger([s](const httplib::Request &req, const httplib::Response &res) {
		s->log(log_escape(req.method, 16) + " " + logged_path(req.path) + " " +
		       std::to_string(res.status) + " " + log_escape(req.remote_addr, 64));
	});
}

void sweep_loop(backend_server *s)
{
	std::unique_lock<std::mutex> wait_lock(s->sweep_lock);
	while (!s->sweep_stop) {
		s->sweep_wake.wait_for(wait_lock, std::chrono::seconds(1));
		std::lock_guard<std::mutex> g(s->lock);
		int64_t now = s->now();
		blob_store_sweep(s->store, now);
		rate_limit_sweep(s->poll_rate, now);
		rate_limit_sweep(s->upload_rate, now);
	}
}

void set_error(char *err, size_t cap, const std::string &text)
{
	if (err && cap > 0)
		text_copy(err, cap, text.c_str());
}

void free_parts(backend_server *s)
{
	conn_guard_free(s->guard);
	s->guard = nullptr;
	s->http = nullptr;
	blob_store_free(s->store);
	s->store = nullptr;
	rate_limit_free(s->poll_rate);
	rate_limit_free(s->upload_rate);
	s->poll_rate = s->upload_rate = nullptr;
}

} // namespace

void backend_options_defaults(struct backend_options *o)
{
	if (!o)
		return;
	memset(o, 0, sizeof *o);
	text_copy(o->listen, sizeof o->listen, BACKEND_DEFAULT_LISTEN);
	o->port = BACKEND_DEFAULT_PORT;
	o->rate_ms = RATE_LIMIT_DEFAULT_MS;
	o->window_ms = BLOB_STORE_WINDOW_MS;
	o->max_blobs = BLOB_STORE_DEFAULT_MAX;
	o->max_blobs_per_client = BLOB_STORE_DEFAULT_MAX / BLOB_STORE_SHARE;
	o->max_upload = BACKEND_MAX_UPLOAD;
	conn_limits_defaults(&o->conn, o->max_upload);
}

struct backend_server *backend_server_new(const struct backend_options *o, char *err,
                                          size_t err_cap)
{
	set_error(err, err_cap, "");
	if (!o || o->port < 0 || o->port > 65535 || !o->listen[0] || o->rate_ms < 0 ||
	    o->max_upload == 0 || o->conn.body_max < o->max_upload) {
		set_error(err, err_cap, "bad options");
		return nullptr;
	}
	if (!o->cert[0] != !o->key[0]) {
		set_error(err, err_cap, "TLS needs both --cert and --key");
		return nullptr;
	}
	auto s = std::make_unique<backend_server>();
	s->opt = *o;
	if (!s->opt.clock)
		s->opt.clock = monotonic_ms;
	if (!s->opt.log)
		s->opt.log = stderr_log;
	s->store = blob_store_new(o->window_ms, o->max_blobs, o->max_blobs_per_client);
	s->poll_rate = rate_limit_new(o->rate_ms, 0);
	s->upload_rate = rate_limit_new(o->rate_ms, 0);
	if (!s->store || !s->poll_rate || !s->upload_rate) {
		free_parts(s.get());
		set_error(err, err_cap, "out of memory or no random bytes");
		return nullptr;
	}
	s->opt.window_ms = o->window_ms > 0 ? o->window_ms : BLOB_STORE_WINDOW_MS;
	s->guard = conn_guard_new(&o->conn, o->cert, o->key);
	if (!s->guard) {
		free_parts(s.get());
		set_error(err, err_cap,
		          o->cert[0] ? "cannot load the TLS certificate and key" : "out of memory");
		return nullptr;
	}
	s->http = conn_guard_http(s->guard);
	/* httplib's default sets SO_REUSEPORT, which lets a second backend
	 * bind the same port and split the polls between two stores: only
	 * allow quick rebinding after a restart. */
	s->http->set_socket_options([](socket_t sock) {
		int yes = 1;
		setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
		setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
	});
	s->http->set_default_headers(common_headers);
	s->http->set_payload_max_length(o->max_upload);
	add_routes(s.get());
	int port = o->port;
	if (port == 0)
		port = s->http->bind_to_any_port(o->listen);
	else if (!s->http->bind_to_port(o->listen, port))
		port = -1;
	if (port <= 0) {
		free_parts(s.get());
		set_error(err, err_cap,
		          std::string("cannot listen on ") + o->listen + " port " +
		              std::to_string(o->port));
		return nullptr;
	}
	s->port = port;
	s->sweeper = std::thread(sweep_loop, s.get());
	return s.release();
}

int backend_server_port(const struct backend_server *s)
{
	return s ? s->port : 0;
}

int backend_server_tls(const struct backend_server *s)
{
	return s ? conn_guard_tls(s->guard) : 0;
}

void backend_server_counts(struct backend_server *s, int *pending, int *tombstones)
{
	int p = 0, t = 0;
	if (s) {
		std::lock_guard<std::mutex> g(s->lock);
		p = blob_store_pending(s->store);
		t = blob_store_tombstones(s->store);
	}
	if (pending)
		*pending = p;
	if (tombstones)
		*tombstones = t;
}

int backend_server_connections(struct backend_server *s, const char *addr)
{
	return s ? conn_guard_connections(s->guard, addr) : 0;
}

int backend_server_run(struct backend_server *s)
{
	if (!s)
		return -1;
	{
		std::lock_guard<std::mutex> g(s->run_lock);
		if (s->stop_requested)
			return 0;
		s->run_state = 1;
	}
	bool ok = s->http->listen_after_bind();
	bool stopped;
	{
		std::lock_guard<std::mutex> g(s->run_lock);
		stopped = s->stop_requested;
		s->run_state = 2;
	}
	return ok || stopped ? 0 : -1;
}

/* httplib's stop only acts on a listener that has started, so a stop that
 * races the start of run is repeated until run has returned. */
void backend_server_stop(struct backend_server *s)
{
	if (!s)
		return;
	int state;
	{
		std::lock_guard<std::mutex> g(s->run_lock);
		s->stop_requested = true;
		state = s->run_state;
	}
	while (state == 1) {
		conn_guard_stop(s->guard);
		usleep(10 * 1000);
		state = s->run_state;
	}
}

void backend_server_free(struct backend_server *s)
{
	if (!s)
		return;
	{
		std::lock_guard<std::mutex> g(s->sweep_lock);
		s->sweep_stop = true;
	}
	s->sweep_wake.notify_all();
	if (s->sweeper.joinable())
		s->sweeper.join();
	free_parts(s);
	delete s;
}
