/* tidewick-backend: the provisioning backend a user runs on a computer next
 * to the Kindle. Parses the command line, starts the server, prints where it
 * listens and serves until SIGINT or SIGTERM (exit 0). Exit 2 on a usage
 * error, 1 when the server cannot start. */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <charconv>
#include <string>
#include <string_view>
#include <thread>

#include "backend/server.h"
#include "core/text.h"

namespace
{

const char usage[] =
    "usage: tidewick-backend [--listen ADDR] [--port N] [--cert FILE --key FILE] [--rate SECONDS]\n"
    "  --listen ADDR    address to listen on (default " BACKEND_DEFAULT_LISTEN
    ": every interface)\n"
    "  --port N         TCP port (default 8080; 0 picks a free one)\n"
    "  --cert, --key    PEM certificate and private key: serve HTTPS instead of HTTP\n"
    "  --rate SECONDS   least time between two polls, or two uploads, of one client\n"
    "                   network, a /24 or /64 (default 1; 0 = no limit)\n";

bool parse_port(std::string_view s, int *out)
{
	int v = 0;
	auto r = std::from_chars(s.data(), s.data() + s.size(), v);
	if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < 0 || v > 65535)
		return false;
	*out = v;
	return true;
}

/* Decimal seconds, e.g. "1", "0.5", "2.25", into milliseconds. */
bool parse_seconds(std::string_view s, int64_t *out_ms)
{
	double v = 0;
	auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
	if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !(v >= 0) || v > 86400)
		return false;
	*out_ms = (int64_t)(v * 1000 + 0.5);
	return true;
}

bool set_text(char *field, size_t cap, std::string_view v)
{
	if (v.empty() || v.size() >= cap)
		return false;
	return text_copy_n(field, cap, v.data(), v.size()) == 0;
}

/* Options that take a value, as a table. */
struct option_row {
	const char *name;
	bool (*apply)(backend_options *o, std::string_view v);
};
const option_row option_rows[] = {
    {"--listen", [](backend_options *o,
                    std::string_view v) { return set_text(o->listen, sizeof o->listen, v); }},
    {"--port", [](backend_options *o, std::string_view v) { return parse_port(v, &o->port); }},
    {"--cert",
     [](backend_options *o, std::string_view v) { return set_text(o->cert, sizeof o->cert, v); }},
    {"--key",
     [](backend_options *o, std::string_view v) { return set_text(o->key, sizeof o->key, v); }},
    {"--rate",
     [](backend_options *o, std::string_view v) { return parse_seconds(v, &o->rate_ms); }},
};

/* 0 parsed, 1 help asked, -1 a usage error (reported on stderr). Every
 * option takes one value, so the arguments go by pairs. */
int parse_args(int argc, char **argv, backend_options *o)
{
	for (int i = 1; i < argc; i += 2) {
		std::string_view arg = argv[i];
		if (arg == "--help" || arg == "-h")
			return 1;
		const option_row *row = nullptr;
		for (const option_row &r : option_rows)
			if (arg == r.name)
				row = &r;
		if (!row) {
			fprintf(stderr, "tidewick-backend: unknown argument %s\n", argv[i]);
			return -1;
		}
		if (i + 1 >= argc || !row->apply(o, argv[i + 1])) {
			fprintf(stderr, "tidewick-backend: %s needs a valid value\n", row->name);
			return -1;
		}
	}
	if (!o->cert[0] != !o->key[0]) {
		fprintf(stderr, "tidewick-backend: --cert and --key go together\n");
		return -1;
	}
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	backend_options opt;
	backend_options_defaults(&opt);
	int parsed = parse_args(argc, argv, &opt);
	if (parsed != 0) {
		fputs(usage, parsed > 0 ? stdout : stderr);
		return parsed > 0 ? 0 : 2;
	}

	/* Every thread the server starts inherits this mask, so that the
	 * signals reach only the waiting thread below. */
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGINT);
	sigaddset(&stop_signals, SIGTERM);
	sigaddset(&stop_signals, SIGHUP);
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
	signal(SIGPIPE, SIG_IGN);

	char err[BACKEND_ERROR_CAP];
	backend_server *server = backend_server_new(&opt, err, sizeof err);
	if (!server) {
		fprintf(stderr, "tidewick-backend: %s\n", err);
		return 1;
	}
	const char *scheme = backend_server_tls(server) ? "https" : "http";
	int port = backend_server_port(server);
	bool v6 = strchr(opt.listen, ':') != nullptr;
	printf("tidewick-backend listening on %s://%s%s%s:%d\n", scheme, v6 ? "[" : "", opt.listen,
	       v6 ? "]" : "", port);
	fflush(stdout);
	fprintf(stderr,
	        "tidewick-backend: open %s://localhost:%d/ in a browser on this computer; "
	        "the Kindle's backend_url is %s://<this computer's address>:%d\n",
	        scheme, port, scheme, port);

	std::atomic<bool> woke{false};
	std::thread waiter([server, &stop_signals, &woke] {
		int sig = 0;
		sigwait(&stop_signals, &sig);
		woke = true;
		backend_server_stop(server);
	});
	int rc = backend_server_run(server);
	/* A run that ended on its own leaves the waiter blocked: wake it. */
	if (!woke)
		pthread_kill(waiter.native_handle(), SIGTERM);
	waiter.join();
	backend_server_free(server);
	return rc == 0 ? 0 : 1;
}
