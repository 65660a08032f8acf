/* The home list in a mid-size workspace: the flows run in this process, as
 * main runs them but without a display, against tools/fake_slack with its
 * big workspace (370 conversations, 75 of them the user's) on a free
 * loopback port, its request log read after each phase.
 *
 * 1. First start (an empty data directory, watch limit 8): sign-in, every
 *    list page, the default fill, the names of the watched DMs; requests
 *    by method, TCP connections, and the time to the full home list.
 * 2. The first refresh pass after it (names of message authors asked
 *    once), then a steady pass: requests per watched conversation (target
 *    at most 2) and connections (target 1).
 * 3. A restart from the data directory: the home list painted from the
 *    cache, with the number of requests made before that paint (target 0),
 *    and the time to it.
 *
 * Usage: workspace_bench [--runs=N]. Google Benchmark flags
 * (--benchmark_*, as scripts/bench passes them) are accepted and ignored:
 * this program prints its own tables (medians of N runs, default 5). */
#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/fake_process.h"
#include "client/http.h"
#include "client/slack.h"
#include "client/slack_hooks.h"
#include "client/users_cache.h"
#include "client/users_cache_hooks.h"
#include "core/config_store.h"
#include "flows/flow.h"
#include "flows/paint.h"
#include "flows/pass.h"
#include "flows/pass_hooks.h"
#include "flows/roster_hooks.h"
#include "flows/view.h"
#include "merge/quote_cache.h"
#include "model/model.h"

namespace
{

std::string log_path;

/* Starts the fake on a free port with a request log; its API base. */
std::string start_fake(const std::string &dir)
{
	log_path = dir + "/requests.log";
	return fake_process::start("workspace_bench", "big_workspace.json", log_path);
}

/* The logged requests from line `from` on. */
std::vector<nlohmann::json> requests_from(size_t from)
{
	std::vector<nlohmann::json> out;
	std::ifstream in(log_path);
	std::string line;
	for (size_t i = 0; std::getline(in, line); i++)
		if (i >= from && !line.empty())
			out.push_back(nlohmann::json::parse(line));
	return out;
}

size_t logged(void)
{
	return requests_from(0).size();
}

std::string form(const nlohmann::json &r, const char *key)
{
	for (auto &kv : r["form"])
		if (kv[0] == key)
			return kv[1];
	return "";
}

double now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* The view: only whether (and when) the home list was shown. */
double home_shown_at = -1;
size_t requests_at_paint = 0;
void on_home(const struct ui_channel_item *, int)
{
	if (home_shown_at < 0) {
		home_shown_at = now_ms();
		requests_at_paint = logged();
	}
}
const struct view_ops bench_view = {.show_home = on_home};

struct phase {
	std::map<std::string, int> methods;
	std::set<std::string> connections;
	std::map<std::string, int> per_conversation; /* history and info */
	size_t total = 0;
};

phase summarise(size_t from)
{
	phase p;
	for (auto &r : requests_from(from)) {
		p.total++;
		std::string m = r["method"];
		p.methods[m]++;
		p.connections.insert(r["connection"].dump());
		if ((m == "conversations.history" && form(r, "limit") == "50") ||
		    m == "conversations.info")
			p.per_conversation[form(r, "channel")]++;
	}
	return p;
}

void print_phase(const char *title, const phase &p, const std::vector<double> &ms)
{
	std::vector<double> s = ms;
	std::sort(s.begin(), s.end());
	printf("%-34s %4zu requests, %zu connection(s), median %.1f ms (%.1f–%.1f, n=%zu)\n", title,
	       p.total, p.connections.size(), s[s.size() / 2], s.front(), s.back(), s.size());
	for (auto &[m, n] : p.methods)
		printf("    %-26s %d\n", m.c_str(), n);
	if (!p.per_conversation.empty()) {
		int most = 0;
		for (auto &[id, n] : p.per_conversation)
			most = std::max(most, n);
		printf(
		    "    at most %d history/info requests per conversation (%zu conversations)\n",
		    most, p.per_conversation.size());
	}
}

void reset_modules(void)
{
	roster_reset();
	users_cache_reset();
	quote_cache_reset();
	pass_reset();
	slack_session_reset();
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 5;
	for (int i = 1; i < argc; i++)
		if (strncmp(argv[i], "--runs=", 7) == 0)
			runs = std::max(1, atoi(argv[i] + 7));
	char tmpl[] = "/tmp/tw-wsbench-XXXXXX";
	if (!mkdtemp(tmpl))
		return 1;
	const std::string root = tmpl;
	const std::string base = start_fake(root);
	atexit(fake_process::stop);
	slack_set_api_base(base.c_str());
	slack_set_log(nullptr, nullptr);
	view_install(&bench_view);

	static struct config cfg;
	static struct model m;
	snprintf(cfg.token, sizeof cfg.token, "xoxp-1111-2222-sample");
	std::vector<double> first_ms, pass1_ms, pass2_ms, paint_ms;
	phase first, pass1, pass2;
	size_t before_paint_max = 0;
	int home_count = 0;
	for (int run = 0; run < runs; run++) {
		const std::string dir = root + "/data" + std::to_string(run);
		std::filesystem::create_directories(dir);
		snprintf(cfg.data_dir, sizeof cfg.data_dir, "%s", dir.c_str());
		reset_modules();
		struct http_transport t = {};
		if (http_transport_init(&t) != 0)
			return 1;
		model_init(&m, 8);
		flow_load(&m, dir.c_str());

		size_t from = logged();
		double t0 = now_ms();
		if (flow_home(&m, &cfg, &t) != 0) {
			fprintf(stderr, "workspace_bench: the first start failed\n");
			return 1;
		}
		first_ms.push_back(now_ms() - t0);
		first = summarise(from);
		home_count = m.count;

		from = logged();
		t0 = now_ms();
		pass_run(&cfg, &t, &m);
		pass1_ms.push_back(now_ms() - t0);
		pass1 = summarise(from);

		from = logged();
		t0 = now_ms();
		pass_run(&cfg, &t, &m);
		pass2_ms.push_back(now_ms() - t0);
		pass2 = summarise(from);
		pass_release(&cfg, &m);
		http_transport_cleanup(&t);

		/* The restart: load and paint as main does, before any call. */
		reset_modules();
		model_init(&m, 8);
		home_shown_at = -1;
		from = logged();
		t0 = now_ms();
		flow_load(&m, dir.c_str());
		model_paint(&m, &cfg);
		if (home_shown_at < 0 || m.count != home_count) {
			fprintf(stderr,
			        "workspace_bench: the restart did not paint the home list\n");
			return 1;
		}
		paint_ms.push_back(home_shown_at - t0);
		before_paint_max = std::max(before_paint_max, requests_at_paint - from);
	}
	printf("big workspace: 370 conversations listed, the user's 75; watch limit 8 (%d "
	       "watched)\n",
	       home_count);
	print_phase("first start to a full home list", first, first_ms);
	print_phase("first refresh pass", pass1, pass1_ms);
	print_phase("steady refresh pass", pass2, pass2_ms);
	std::sort(paint_ms.begin(), paint_ms.end());
	printf("%-34s %4zu requests before the paint, median %.2f ms (n=%zu)\n",
	       "restart: home painted from cache", before_paint_max, paint_ms[paint_ms.size() / 2],
	       paint_ms.size());
	std::filesystem::remove_all(root);
	return 0;
}
