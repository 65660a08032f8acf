/* What a background refresh pass costs the e-ink panel and the service,
 * run as the program runs it: the real screens in a window on a private
 * Xvfb, the flows in this process with the loop's worker making the calls,
 * against tools/fake_slack (the sample workspace) on a free loopback port,
 * with 8 watched conversations.
 *
 * 1. On home, a pass that finds nothing new; a pass after one message was
 *    posted (through the fake's /_fake/post) into a conversation on home.
 * 2. On an open channel (its newest page), a pass that finds nothing new;
 *    a pass after one message was posted into that conversation.
 * For each: the refresh requests the screens made (full and partial), the
 * area they cover in pixels and as a share of the panel. Targets: 0 for a
 * pass that finds nothing new; at most the changed rows (on home: one
 * row) for one message; never a full refresh.
 * 3. The steady pass's requests and the connections they used, as
 *    requests per hour at the default interval (refresh_every 60 s).
 *    Targets: at most 2 per conversation per pass, one connection.
 *
 * Usage: refresh_bench [--runs=N] (passes per case, default 3). Google
 * Benchmark flags (--benchmark_*, as scripts/bench passes them) are
 * accepted and ignored: this program prints its own table. */
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "bench/fake_process.h"
#include "bench/loop_pump.h"
#include "client/http.h"
#include "client/slack.h"
#include "client/slack_hooks.h"
#include "core/config_store.h"
#include "flows/flow.h"
#include "flows/loop.h"
#include "flows/pass.h"
#include "flows/roster.h"
#include "flows/view.h"
#include "flows/wire.h"
#include "model/model.h"
#include "screens/refresh.h"
#include "screens/ui.h"
#include "tests/support/xvfb.h"

/* The Xvfb starter is test-support code; the benchmark builds it in. */
#include "tests/support/xvfb.cpp"

namespace
{

const screen_metrics device = {1236, 1648};
const double panel_area = (double)device.width * device.height;
const int refresh_every = 60; /* the default interval, seconds */

/* The refresh requests of a case. */
struct cost {
	int full = 0, partial = 0;
	double pixels = 0;
};
cost seen;

void count_refresh(void *, int32_t full, const struct ui_rect *r)
{
	if (full || !r) {
		seen.full++;
		seen.pixels += panel_area;
		return;
	}
	seen.partial++;
	seen.pixels += (double)r->w * r->h;
}

/* Finished jobs' dones and GTK's events until pred holds. */
template <class F> bool pump_until(F pred)
{
	return loop_pump::until(pred, [] { ui_flush(); });
}

struct figure {
	const char *name;
	std::vector<cost> runs;
};

void print(const figure &f)
{
	cost worst;
	int full = 0;
	for (const cost &c : f.runs) {
		full += c.full;
		if (c.pixels >= worst.pixels)
			worst = c;
	}
	printf("%-46s  largest: %2d partial, %9.0f px, %6.2f %% of the panel; full refreshes "
	       "in all %zu: %d\n",
	       f.name, worst.partial, worst.pixels, 100.0 * worst.pixels / panel_area,
	       f.runs.size(), full);
}

struct http_transport control_t;
struct config cfg;
struct model m;
struct http_transport t;

/* One background pass as the schedule starts it, its refresh requests. */
cost one_pass(void)
{
	pump_until([] { return pass_running() == 0; });
	seen = cost{};
	pass_background(&cfg, &t, &m);
	if (!pump_until([] { return pass_running() == 0; })) {
		fprintf(stderr, "refresh_bench: a pass did not end\n");
		exit(1);
	}
	return seen;
}

void post(const char *channel, int n)
{
	const std::string body = std::string(R"({"channel":")") + channel +
	                         R"(","user":"U07ELENA002","text":"bench message )" +
	                         std::to_string(n) + "\"}";
	if (fake_process::call(&control_t, "post", body.c_str()).find("\"ok\":true") == std::string::npos) {
		fprintf(stderr, "refresh_bench: the fake refused a message\n");
		exit(1);
	}
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 3;
	for (int i = 1; i < argc; i++)
		if (strncmp(argv[i], "--runs=", 7) == 0)
			runs = atoi(argv[i] + 7) > 0 ? atoi(argv[i] + 7) : runs;
	char tmpl[] = "/tmp/tw-refresh-bench-XXXXXX";
	if (!mkdtemp(tmpl))
		return 1;
	const std::string dir = tmpl;
	const std::string api = fake_process::start("refresh_bench", "sample_workspace.json");
	atexit(fake_process::stop);
	if (xvfb_start(device.width, device.height) != 0) {
		fprintf(stderr, "refresh_bench: cannot start Xvfb\n");
		return 1;
	}
	slack_set_api_base(api.c_str());
	slack_set_log(nullptr, nullptr);
	snprintf(cfg.token, sizeof cfg.token, "xoxp-1111-2222-sample");
	snprintf(cfg.data_dir, sizeof cfg.data_dir, "%s", dir.c_str());
	struct http_transport worker_t;
	if (http_transport_init(&t) != 0 || http_transport_init(&worker_t) != 0 ||
	    http_transport_init(&control_t) != 0)
		return 1;
	model_init(&m, 8);
	struct ui_actions actions = {};
	wire_callbacks(&actions, &m, &cfg, &t);
	if (ui_init(nullptr, nullptr, &device, &actions) != 0) {
		fprintf(stderr, "refresh_bench: cannot open the window\n");
		return 1;
	}
	view_install(ui_view_ops());
	struct watch_list *w = roster_watch();
	watch_list_clear(w);
	w->origin = WATCH_USER;
	for (const char *id : {"C07GENERAL1", "C07ENGBACK1", "C07RANDOM01", "C07INCIDENT",
	                       "C07LEADS001", "C07OPS00001", "D07ELENA001", "D07AIKO0001"})
		watch_list_add(w, id, 8);
	/* The home list and a first pass, before the worker: the model holds
	 * what a running program holds. */
	if (flow_home(&m, &cfg, &t) != 0 || pass_run(&cfg, &t, &m) != 0) {
		fprintf(stderr, "refresh_bench: the start failed\n");
		return 1;
	}
	loop_set_transport(&worker_t);
	if (loop_pump::start() != 0)
		return 1;
	refresh_set_backend(count_refresh, nullptr);
	refresh_full_every(REFRESH_FULL_EVERY_DEFAULT);
	int posted = 0;

	figure home_none = {"home, nothing new", {}};
	figure home_one = {"home, one message in a conversation on home", {}};
	figure chan_none = {"open channel, nothing new", {}};
	figure chan_one = {"open channel, one message in it", {}};

	/* A pass to settle, then the requests of a steady one. */
	one_pass();
	const size_t before = nlohmann::json::parse(fake_process::call(&control_t, "requests", nullptr)).size();
	const int accepted_before =
	    nlohmann::json::parse(fake_process::call(&control_t, "connections", nullptr))["accepted"];
	home_none.runs.push_back(one_pass());
	const int accepted_after =
	    nlohmann::json::parse(fake_process::call(&control_t, "connections", nullptr))["accepted"];
	const nlohmann::json log = nlohmann::json::parse(fake_process::call(&control_t, "requests", nullptr));
	size_t requests = 0;
	std::set<std::string> connections;
	for (size_t i = before; i < log.size(); i++) {
		requests++;
		connections.insert(log[i]["connection"].dump());
	}
	for (int i = 1; i < runs; i++)
		home_none.runs.push_back(one_pass());
	for (int i = 0; i < runs; i++) {
		post("C07RANDOM01", ++posted);
		home_one.runs.push_back(one_pass());
	}

	actions.open_channel(actions.user_data, "C07ENGBACK1");
	pump_until([] { return pass_running() == 0; });
	one_pass();
	for (int i = 0; i < runs; i++)
		chan_none.runs.push_back(one_pass());
	for (int i = 0; i < runs; i++) {
		post("C07ENGBACK1", ++posted);
		chan_one.runs.push_back(one_pass());
	}

	printf("Background refresh passes on the panel (%d x %d, %.0f px; 8 watched "
	       "conversations; the largest of %d passes)\n",
	       device.width, device.height, panel_area, runs);
	for (const figure *f : {&home_none, &home_one, &chan_none, &chan_one})
		print(*f);
	printf("steady pass: %zu requests (%.2f per conversation), %zu connection(s); at the "
	       "default interval (%d s) %zu requests per hour\n",
	       requests, requests / 8.0, connections.size(), refresh_every,
	       requests * (3600 / refresh_every));
	printf("connections the fake accepted: %d before the steady pass (the start's and the "
	       "worker's), %d opened by it\n",
	       accepted_before, accepted_after - accepted_before);
	loop_stop();
	refresh_set_backend(nullptr, nullptr);
	http_transport_cleanup(&control_t);
	http_transport_cleanup(&worker_t);
	http_transport_cleanup(&t);
	std::filesystem::remove_all(dir);
	return 0;
}
