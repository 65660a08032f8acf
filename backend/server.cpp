/* The provisioning backend's HTTP(S) server on cpp-httplib: routes, the
 * request log, the expiry sweeper and the start and stop of the listener.
 * State shared by the worker threads (blob store, rate table) sits behind
 * one mutex. */
#include "backend/server.h"

#include <stdio.h>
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
#include <nlohmann/json.hpp>

#include "backend/blob_store.h"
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
    {400, "bad_code", "the code is 8 characters of ABCDEFGHJKMNPQRSTUVWXYZ23456789"},
    {400, "bad_blob", "the blob is not standard base64 of a sealed configuration"},
    {404, "none", "nothing uploaded for this code"},
    {409, "pending", "a configuration already waits for this code"},
    {410, "gone", "the configuration for this code was already fetched"},
    {413, "too_large", "the request is too large"},
    {415, "bad_type", "uploads are JSON (Content-Type: application/json)"},
    {429, "too_fast", "polling too fast"},
    {503, "full", "too many uploads are waiting; try again in a few minutes"},
};

const refusal *refusal_named(std::string_view error)
{
	for (const refusal &r : refusals)
		if (error == r.error)
			return &r;
	return &refusals[0];
}

/* Route names for the log: a request is logged by its known path only, so
 * that nothing a client puts in a path or query reaches the log. */
const char *const logged_paths[] = {"/", "/blob", "/favicon.ico", "/_test/polls"};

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
	std::unique_ptr<httplib::Server> http; /* an SSLServer when TLS */
	bool tls = false;
	int port = 0;

	std::mutex lock; /* guards store, rate and polls */
	blob_store *store = nullptr;
	rate_limit *rate = nullptr;
#ifdef TIDEWICK_BACKEND_TESTHOOKS
	std::vector<std::string> polls; /* valid codes polled, in order (test builds only) */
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

/* GET /blob?code=CODE, the device's poll: 429 when this client polls
 * sooner than the set rate, 400 for a missing or malformed code, then 200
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
		if (!rate_limit_allow(s->rate, req.remote_addr.c_str(), now)) {
			int64_t wait = rate_limit_wait(s->rate, req.remote_addr.c_str(), now);
			res.set_header("Retry-After",
			               std::to_string(wait > 0 ? (wait + 999) / 1000 : 1));
			answer_refusal(res, "too_fast", false);
			return;
		}
		if (req.get_param_value_count("code") != 1) {
			answer_refusal(res, "bad_code", false);
			return;
		}
		const std::string &code = req.params.find("code")->second;
		if (!check_code(code.data(), code.size())) {
			answer_refusal(res, "bad_code", false);
			return;
		}
#ifdef TIDEWICK_BACKEND_TESTHOOKS
		s->polls.push_back(code);
#endif
		blob.resize(s->opt.max_upload);
		size_t len = 0;
		result =
		    blob_store_take(s->store, code.data(), blob.data(), blob.size(), &len, now);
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

/* POST /blob with {"code": CODE, "blob": BASE64}: 201 when kept; 400 for
 * a malformed body, code or blob; 409 while this code holds an unfetched
 * blob; 410 once it was fetched; 503 when the store is full. */
void handle_upload(backend_server *s, const httplib::Request &req, httplib::Response &res)
{
	std::string type = req.get_header_value("Content-Type");
	if (type.compare(0, 16, "application/json") != 0) {
		answer_refusal(res, "bad_type", true);
		return;
	}
	nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
	if (body.is_discarded() || !body.is_object() || !body.contains("code") ||
	    !body.contains("blob") || !body["code"].is_string() || !body["blob"].is_string()) {
		answer_refusal(res, "bad_request", true);
		return;
	}
	const std::string &code = body["code"].get_ref<const std::string &>();
	const std::string &blob = body["blob"].get_ref<const std::string &>();
	if (!check_code(code.data(), code.size())) {
		answer_refusal(res, "bad_code", true);
		return;
	}
	size_t decoded = 0;
	if (!check_base64(blob.data(), blob.size(), &decoded) || decoded < CHECK_BLOB_MIN_BYTES) {
		answer_refusal(res, "bad_blob", true);
		return;
	}
	int result;
	int64_t expires_in;
	{
		std::lock_guard<std::mutex> g(s->lock);
		result = blob_store_put(s->store, code.data(), blob.data(), blob.size(), s->now());
		expires_in = s->opt.window_ms / 1000;
	}
	static const char *const errors[] = {"", "pending", "gone", "full"};
	if (result == BLOB_PUT_STORED) {
		res.status = 201;
		nlohmann::json ok = {{"ok", true}, {"expires_in", expires_in}};
		res.set_content(ok.dump(), "application/json");
	} else if (result > 0 && result < (int)(sizeof errors / sizeof errors[0])) {
		answer_refusal(res, errors[result], true);
	} else {
		answer_refusal(res, "bad_request", true);
	}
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
	/* The device asks for "<backend_url>/blob": a backend_url written
	 * with a trailing slash gives "//blob", which is the same request. */
	h.Get("/+blob", [s](const httplib::Request &req, httplib::Response &res) {
		handle_poll(s, req, res);
	});
	h.Post("/blob", [s](const httplib::Request &req, httplib::Response &res) {
		handle_upload(s, req, res);
	});
#ifdef TIDEWICK_BACKEND_TESTHOOKS
	/* Test builds only: the codes the device polled with, one a line. */
	h.Get("/_test/polls", [s](const httplib::Request &, httplib::Response &res) {
		std::string out;
		{
			std::lock_guard<std::mutex> g(s->lock);
			for (const std::string &c : s->polls)
				out += c + "\n";
		}
		res.set_content(out, "text/plain");
	});
#endif
	/* Answers without a body (unknown paths, oversized bodies) get a
	 * short text. */
	h.set_error_handler(httplib::Server::HandlerWithResponse(
	    [](const httplib::Request &, httplib::Response &res) {
		    if (!res.body.empty())
			    return httplib::Server::HandlerResponse::Unhandled;
		    const char *text = res.status == 404   ? "not found\n"
		                       : res.status == 405 ? "method not allowed\n"
		                       : res.status == 413 ? "the request is too large\n"
		                                           : "request refused\n";
		    res.set_content(text, "text/plain; charset=utf-8");
		    return httplib::Server::HandlerResponse::Handled;
	    }));
	h.set_exception_handler(
	    [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
		    res.status = 500;
		    res.set_content("internal error\n", "text/plain; charset=utf-8");
	    });
	h.set_logger([s](const httplib::Request &req, const httplib::Response &res) {
		s->log(req.method + " " + logged_path(req.path) + " " + std::to_string(res.status) +
		       " " + req.remote_addr);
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
		rate_limit_sweep(s->rate, now);
	}
}

void set_error(char *err, size_t cap, const std::string &text)
{
	if (err && cap > 0)
		text_copy(err, cap, text.c_str());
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
	o->max_upload = BACKEND_MAX_UPLOAD;
}

struct backend_server *backend_server_new(const struct backend_options *o, char *err,
                                          size_t err_cap)
{
	set_error(err, err_cap, "");
	if (!o || o->port < 0 || o->port > 65535 || !o->listen[0] || o->rate_ms < 0 ||
	    o->max_upload == 0) {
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
	s->store = blob_store_new(o->window_ms, o->max_blobs);
	s->rate = rate_limit_new(o->rate_ms, 0);
	if (!s->store || !s->rate) {
		blob_store_free(s->store);
		rate_limit_free(s->rate);
		set_error(err, err_cap, "out of memory or no random bytes");
		return nullptr;
	}
	s->opt.window_ms = o->window_ms > 0 ? o->window_ms : BLOB_STORE_WINDOW_MS;
	if (o->cert[0]) {
		auto ssl = std::make_unique<httplib::SSLServer>(o->cert, o->key);
		if (!ssl->is_valid()) {
			blob_store_free(s->store);
			rate_limit_free(s->rate);
			set_error(err, err_cap, "cannot load the TLS certificate and key");
			return nullptr;
		}
		s->http = std::move(ssl);
		s->tls = true;
	} else {
		s->http = std::make_unique<httplib::Server>();
	}
	/* httplib's default sets SO_REUSEPORT, which lets a second backend
	 * bind the same port and split the polls between two stores: only
	 * allow quick rebinding after a restart. */
	s->http->set_socket_options([](socket_t sock) {
		int yes = 1;
		setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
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
		blob_store_free(s->store);
		rate_limit_free(s->rate);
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
	return s && s->tls ? 1 : 0;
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
		s->http->stop();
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
	s->http.reset();
	blob_store_free(s->store);
	rate_limit_free(s->rate);
	delete s;
}
