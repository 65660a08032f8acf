// fake_slack: a loopback stand-in for the Slack Web API, for tests and the
// demo. Usage: fake_slack --workspace FILE [--port N] [--faults FILE] [--log FILE]
#include "server.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

static void usage(void)
{
	fprintf(stderr,
	        "usage: fake_slack --workspace FILE [--port N] [--faults FILE] [--log FILE]\n");
}

static bool parse_port(const char *text, int *port)
{
	char *end = nullptr;
	long v = strtol(text, &end, 10);
	if (end == text || *end != '\0' || v < 0 || v > 65535)
		return false;
	*port = static_cast<int>(v);
	return true;
}

int main(int argc, char **argv)
{
	server_options opts;
	struct {
		const char *flag;
		std::string *target;
	} files[] = {
	    {"--workspace", &opts.workspace}, {"--faults", &opts.faults}, {"--log", &opts.log}};
	for (int i = 1; i < argc; i++) {
		bool known = false;
		if (i + 1 >= argc) {
			usage();
			return 2;
		}
		for (auto &f : files) {
			if (strcmp(argv[i], f.flag) == 0) {
				*f.target = argv[++i];
				known = true;
			}
		}
		if (!known && strcmp(argv[i], "--port") == 0) {
			if (!parse_port(argv[++i], &opts.port)) {
				fprintf(stderr, "fake_slack: bad port %s\n", argv[i]);
				return 2;
			}
			known = true;
		}
		if (!known) {
			usage();
			return 2;
		}
	}
	if (opts.workspace.empty()) {
		usage();
		return 2;
	}

	// SIGTERM and SIGINT are taken by one thread with sigwait; every other
	// thread (the server's included) inherits the blocked mask.
	signal(SIGPIPE, SIG_IGN);
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGTERM);
	sigaddset(&stop_signals, SIGINT);
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

	std::thread stopper([&stop_signals]() {
		int sig = 0;
		sigwait(&stop_signals, &sig);
		// The server may not be accepting yet: repeat until it has returned.
		while (!fake_server_finished()) {
			fake_server_stop();
			usleep(10000);
		}
	});
	int status = fake_server_run(&opts);
	// Releases the signal thread when the server ended on its own (a thread
	// that has already returned from sigwait ignores this).
	pthread_kill(stopper.native_handle(), SIGTERM);
	stopper.join();
	return status;
}
