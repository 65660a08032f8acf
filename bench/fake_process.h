/* The loopback fake workspace (tools/fake_slack) as a child process of a
 * bench: started on a free port of 127.0.0.1 with a workspace file of
 * tools/fake_slack, stopped at the end, and its control endpoints
 * (/_fake/...) asked through a transport. Header-only: each bench is one
 * program. */
#ifndef TIDEWICK_BENCH_FAKE_PROCESS_H
#define TIDEWICK_BENCH_FAKE_PROCESS_H

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "client/http.h"

namespace fake_process
{

inline pid_t pid = -1;
inline std::string control; /* http://127.0.0.1:PORT/_fake/ */

/* Starts fake_slack on the workspace file (a name in tools/fake_slack),
 * with its request log at log_path when one is given; the Web API base
 * ("http://127.0.0.1:PORT/api/"). Ends the bench, naming who, when the
 * fake does not start. */
inline std::string start(const char *who, const char *workspace, const std::string &log_path = "")
{
	int out[2];
	if (pipe(out) != 0)
		exit(1);
	pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		close(out[0]);
		const std::string bin = std::string(TW_BINARY_DIR) + "/tools/fake_slack/fake_slack";
		const std::string ws = std::string(TW_BENCH_DIR) + "/../tools/fake_slack/" + workspace;
		if (log_path.empty())
			execl(bin.c_str(), bin.c_str(), "--workspace", ws.c_str(), "--port", "0",
			      (char *)nullptr);
		else
			execl(bin.c_str(), bin.c_str(), "--workspace", ws.c_str(), "--port", "0", "--log",
			      log_path.c_str(), (char *)nullptr);
		_exit(127);
	}
	close(out[1]);
	FILE *f = fdopen(out[0], "r");
	char line[256] = "";
	if (!f || !fgets(line, sizeof line, f)) {
		fprintf(stderr, "%s: fake_slack did not start\n", who);
		exit(1);
	}
	const char *colon = strrchr(line, ':');
	if (!colon)
		exit(1);
	const std::string base = "http://127.0.0.1:" + std::to_string(atoi(colon + 1));
	control = base + "/_fake/";
	return base + "/api/";
}

inline void stop(void)
{
	if (pid > 0) {
		kill(pid, SIGTERM);
		waitpid(pid, nullptr, 0);
		pid = -1;
	}
}

/* One control request (POST with body, else GET); its answer body. */
inline std::string call(struct http_transport *t, const char *path, const char *body)
{
	char *out = nullptr;
	long status = 0;
	int retry = 0;
	const std::string url = control + path;
	if (body)
		t->post_form(t->handle, url.c_str(), body, nullptr, &out, &status, &retry);
	else
		t->get(t->handle, url.c_str(), nullptr, &out, &status, &retry);
	std::string s = out ? out : "";
	free(out);
	return s;
}

} // namespace fake_process

#endif
