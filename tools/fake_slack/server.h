// server: the HTTP side of fake_slack: the Web API routes, the fault script,
// the request log and the /_fake control endpoints, on 127.0.0.1 only.
#ifndef TIDEWICK_TOOLS_FAKE_SLACK_SERVER_H
#define TIDEWICK_TOOLS_FAKE_SLACK_SERVER_H

#include <string>

struct server_options {
	std::string workspace; // workspace file (required)
	int port = 0;          // 0 picks a free port
	std::string faults;    // initial fault script, or ""
	std::string log;       // request log appended as JSON lines, or ""
};

// Loads the files, binds, prints "fake_slack listening on 127.0.0.1:PORT"
// and serves until fake_server_stop. Returns the process exit status: 0
// after a stop, 1 when a file cannot be loaded or the port cannot be bound
// (with a reason on standard error).
int fake_server_run(const server_options *options);

// Ends fake_server_run from another thread: wakes stalled answers, closes
// idle keep-alive connections and stops accepting. Safe to call repeatedly.
void fake_server_stop(void);

// 1 once fake_server_run has returned.
int fake_server_finished(void);

#endif
