/* Loopback provisioning backend for tests: serves a configuration sealed
 * under a one-time code the test names, filed under that code's lookup id,
 * to the device polling with that id, and lets a test script the answers
 * through control endpoints. See README.md. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "seal.h"

namespace
{

/* A configuration waiting to be sealed under `code` for the device that
 * polls with `id`. */
struct Pending {
	std::string text;
	std::string code;    /* sealed under this code */
	std::string id;      /* handed to polls with this lookup id */
	bool wrong_code;     /* sealed under a code other than the poller's */
	std::string corrupt; /* "", "tag", "base64", "newline" or "short" */
	bool gone;           /* the poll answers 410, as if fetched elsewhere */
};

struct Stored {
	std::string blob;
	bool fetched;
};

std::mutex lock;
bool have_pending = false;
Pending pending;
std::map<std::string, Stored> stored; /* by the lookup id that fetches it */
std::vector<std::string> polled;      /* every id polled, in order */
long throttle_left = 0;               /* polls still answered 429 */

const char *const corrupt_kinds[] = {"", "tag", "base64", "newline", "short"};

/* A different code of the same length: the first character moved to the
 * next one of the device's alphabet. */
std::string other_code(std::string code)
{
	static const std::string alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
	if (code.empty())
		return "X";
	size_t at = alphabet.find(code[0]);
	code[0] = alphabet[at == std::string::npos ? 0 : (at + 1) % alphabet.size()];
	return code;
}

std::string make_blob(const Pending &p, const std::string &code)
{
	std::string raw = seal_raw(p.wrong_code ? other_code(code) : code, p.text);
	if (raw.empty())
		return {};
	if (p.corrupt == "tag")
		raw.back() = (char)(raw.back() ^ 1);
	else if (p.corrupt == "short")
		raw.resize(SEAL_NONCE_LEN + SEAL_TAG_LEN);
	std::string blob = seal_base64(raw);
	if (p.corrupt == "base64")
		blob = blob.substr(0, blob.size() / 2) + "*" + blob.substr(blob.size() / 2);
	else if (p.corrupt == "newline")
		blob += "\n";
	return blob;
}

bool parse_count(const std::string &text, long *out)
{
	char *end = nullptr;
	errno = 0;
	long v = strtol(text.c_str(), &end, 10);
	if (text.empty() || *end || errno || v < 0)
		return false;
	*out = v;
	return true;
}

void serve_blob(const httplib::Request &req, httplib::Response &res)
{
	std::lock_guard<std::mutex> hold(lock);
	std::string id = req.get_param_value("id");
	polled.push_back(id);
	if (throttle_left > 0) {
		throttle_left--;
		res.status = 429;
		res.set_header("Retry-After", "1");
		res.set_content("slow down\n", "text/plain");
		return;
	}
	auto it = stored.find(id);
	if (it == stored.end() && have_pending && pending.id == id) {
		std::string blob = make_blob(pending, pending.code);
		if (blob.empty()) {
			res.status = 500;
			res.set_content("sealing failed\n", "text/plain");
			return;
		}
		it = stored.emplace(id, Stored{blob, pending.gone}).first;
		have_pending = false;
	}
	if (it == stored.end()) {
		res.status = 404;
		res.set_content("nothing uploaded under this id\n", "text/plain");
		return;
	}
	if (it->second.fetched) {
		res.status = 410;
		res.set_content("already fetched\n", "text/plain");
		return;
	}
	it->second.fetched = true;
	res.status = 200;
	res.set_content(it->second.blob, "text/plain");
}

void set_config(const httplib::Request &req, httplib::Response &res)
{
	Pending p{req.body,
	          req.get_param_value("code"),
	          req.get_param_value("id"),
	          req.get_param_value("wrong_code") == "1",
	          req.get_param_value("corrupt"),
	          req.get_param_value("answer") == "410"};
	bool known = false;
	for (const char *kind : corrupt_kinds)
		known = known || p.corrupt == kind;
	if (p.id.empty() && !p.code.empty())
		p.id = seal_lookup_id(p.code);
	long throttle = 0;
	if (!known || p.code.empty() || p.id.empty() ||
	    (req.has_param("throttle") &&
	     !parse_count(req.get_param_value("throttle"), &throttle))) {
		res.status = 400;
		res.set_content("bad option\n", "text/plain");
		return;
	}
	std::lock_guard<std::mutex> hold(lock);
	pending = p;
	have_pending = true;
	if (req.has_param("throttle"))
		throttle_left = throttle;
	stored.erase(p.id);
	res.set_content("ok\n", "text/plain");
}

void set_throttle(const httplib::Request &req, httplib::Response &res)
{
	long n = 0;
	if (!parse_count(req.get_param_value("n"), &n)) {
		res.status = 400;
		res.set_content("bad n\n", "text/plain");
		return;
	}
	std::lock_guard<std::mutex> hold(lock);
	throttle_left = n;
	res.set_content("ok\n", "text/plain");
}

void list_requests(const httplib::Request &, httplib::Response &res)
{
	std::lock_guard<std::mutex> hold(lock);
	std::string out;
	for (const std::string &code : polled)
		out += code + "\n";
	res.set_content(out, "text/plain");
}

void reset_all(const httplib::Request &, httplib::Response &res)
{
	std::lock_guard<std::mutex> hold(lock);
	have_pending = false;
	pending = Pending{};
	stored.clear();
	polled.clear();
	throttle_left = 0;
	res.set_content("ok\n", "text/plain");
}

int usage()
{
	fprintf(stderr, "usage: fake_backend [--port N]   (N = 0 picks a free port)\n");
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	long port = 0;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--port") == 0 && i + 1 < argc &&
		    parse_count(argv[i + 1], &port) && port <= 65535)
			i++;
		else
			return usage();
	}
	signal(SIGPIPE, SIG_IGN);

	httplib::Server server;
	server.Get("/+v2/blob", serve_blob);
	server.Post("/_fake/config", set_config);
	server.Post("/_fake/throttle", set_throttle);
	server.Post("/_fake/reset", reset_all);
	server.Get("/_fake/requests", list_requests);

	int bound = (int)port;
	if (port == 0)
		bound = server.bind_to_any_port("127.0.0.1");
	else if (!server.bind_to_port("127.0.0.1", (int)port))
		bound = -1;
	if (bound <= 0) {
		fprintf(stderr, "fake_backend: cannot listen on 127.0.0.1:%ld\n", port);
		return 1;
	}
	printf("fake_backend listening on 127.0.0.1:%d\n", bound);
	fflush(stdout);
	return server.listen_after_bind() ? 0 : 1;
}
