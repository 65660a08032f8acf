/* Tap latency while a call stalls: the flows run in this process with the
 * loop's worker started (as main runs them, without a display), against
 * tools/fake_slack on a free loopback port, which holds chosen answers
 * until released.
 *
 * 1. A search the service holds (a user job on the worker): the time of
 *    the tap that submits it, then of "back" (the header tap) while the
 *    answer is still held.
 * 1b. A new DM whose conversations.open the service holds (a chain of
 *    user jobs): the tap that submits it, then "back" while it is held.
 * 2. A refresh pass whose first history answer is held (a background
 *    job): opening a watched conversation and going back home, taps in
 *    turn, while the answer is held.
 * 3. The same taps with nothing held, for comparison.
 *
 * The time of a tap runs from the call of its ui_actions slot to its
 * return (the screen shown through a view that records it). Before the
 * worker, such a tap waited for the held call; the target is 100 ms.
 *
 * Usage: tap_bench [--runs=N] (taps per figure, default 60). Google
 * Benchmark flags (--benchmark_*, as scripts/bench passes them) are
 * accepted and ignored: this program prints its own table. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/fake_process.h"
#include "bench/loop_pump.h"
#include "client/http.h"
#include "client/slack.h"
#include "client/slack_hooks.h"
#include "client/users_cache.h"
#include "core/config_store.h"
#include "flows/flow.h"
#include "flows/loop.h"
#include "flows/pass.h"
#include "flows/pick.h"
#include "flows/roster.h"
#include "flows/view.h"
#include "flows/wire.h"
#include "model/model.h"

namespace
{

int current = SCREEN_NONE;

void on_home(const struct ui_channel_item *, int)
{
	current = SCREEN_HOME;
}

void on_channel(const char *, const char *, const struct ui_message_item *, int, int, int,
                const struct ui_anchor *, const char *, struct ui_page *shown)
{
	if (shown)
		*shown = ui_page{};
	current = SCREEN_CHANNEL;
}

int on_current(void)
{
	return current;
}

const struct view_ops bench_view = {
    .show_home = on_home, .show_channel = on_channel, .current_screen = on_current};

int held(struct http_transport *t)
{
	const std::string s = fake_process::call(t, "held", nullptr);
	const size_t at = s.find("\"held\":");
	return at == std::string::npos ? -1 : atoi(s.c_str() + at + 7);
}

double now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct figure {
	const char *name;
	std::vector<double> ms;
};

void print(const figure &f)
{
	std::vector<double> v = f.ms;
	if (v.empty()) {
		printf("%-44s  no taps\n", f.name);
		return;
	}
	std::sort(v.begin(), v.end());
	const double med = v[v.size() / 2];
	const double p99 = v[std::min(v.size() - 1, (size_t)(v.size() * 0.99))];
	printf("%-44s  median %8.3f ms  p99 %8.3f ms  max %8.3f ms  n %zu  %s\n", f.name, med,
	       p99, v.back(), v.size(), v.back() <= 100.0 ? "(<= 100 ms)" : "(OVER 100 ms)");
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 60;
	for (int i = 1; i < argc; i++)
		if (strncmp(argv[i], "--runs=", 7) == 0)
			runs = atoi(argv[i] + 7) > 0 ? atoi(argv[i] + 7) : runs;
	char tmpl[] = "/tmp/tw-tap-bench-XXXXXX";
	if (!mkdtemp(tmpl))
		return 1;
	const std::string dir = tmpl;
	const std::string api = fake_process::start("tap_bench", "sample_workspace.json");
	atexit(fake_process::stop);
	slack_set_api_base(api.c_str());
	slack_set_log(nullptr, nullptr);
	view_install(&bench_view);

	static struct config cfg;
	snprintf(cfg.token, sizeof cfg.token, "xoxp-1111-2222-sample");
	snprintf(cfg.data_dir, sizeof cfg.data_dir, "%s", dir.c_str());
	struct http_transport t, worker_t, control_t;
	if (http_transport_init(&t) != 0 || http_transport_init(&worker_t) != 0 ||
	    http_transport_init(&control_t) != 0)
		return 1;
	static struct model m;
	model_init(&m, 8);
	struct watch_list *w = roster_watch();
	watch_list_clear(w);
	w->origin = WATCH_USER;
	for (const char *id : {"C07GENERAL1", "C07ENGBACK1", "C07RANDOM01", "C07INCIDENT",
	                       "C07LEADS001", "C07OPS00001", "D07ELENA001", "D07AIKO0001"})
		watch_list_add(w, id, 8);
	/* The home list and a first pass, before the worker: the model holds
	 * what a running program holds. */
	if (flow_home(&m, &cfg, &t) != 0 || pass_run(&cfg, &t, &m) != 0) {
		fprintf(stderr, "tap_bench: the start failed\n");
		return 1;
	}
	struct ui_actions actions = {};
	wire_callbacks(&actions, &m, &cfg, &t);
	loop_set_transport(&worker_t);
	if (loop_pump::start() != 0)
		return 1;

	figure submit = {"search submitted, answer held", {}};
	figure back = {"back, search answer held", {}};
	figure dm_submit = {"new DM, conversations.open held", {}};
	figure dm_back = {"back, conversations.open held", {}};
	figure open_bg = {"open a conversation, pass answer held", {}};
	figure back_bg = {"back home, pass answer held", {}};
	figure open_idle = {"open a conversation, nothing held", {}};
	figure back_idle = {"back home, nothing held", {}};

	/* 1. A held search. */
	fake_process::call(&control_t, "faults", R"([{"method":"search.messages","count":-1,"action":"hold"}])");
	for (int i = 0; i < runs; i++) {
		double t0 = now_ms();
		actions.search_submit(actions.user_data, "deploy");
		submit.ms.push_back(now_ms() - t0);
		if (!loop_pump::until([&] { return held(&control_t) == 1; })) {
			fprintf(stderr, "tap_bench: the search was never held\n");
			return 1;
		}
		t0 = now_ms();
		actions.bare_tap(actions.user_data);
		back.ms.push_back(now_ms() - t0);
		fake_process::call(&control_t, "release", "");
		loop_pump::until([&] { return held(&control_t) == 0; });
		loop_dispatch();
	}
	fake_process::call(&control_t, "reset", "");

	/* 1b. A held new DM (a person the users cache knows). */
	users_cache_put_person("U07DEPLOY10", "deploybot", "", "");
	fake_process::call(&control_t, "faults",
	                   R"([{"method":"conversations.open","count":-1,"action":"hold"}])");
	for (int i = 0; i < runs; i++) {
		double t0 = now_ms();
		actions.new_dm(actions.user_data, "deploybot");
		dm_submit.ms.push_back(now_ms() - t0);
		if (!loop_pump::until([&] { return held(&control_t) == 1; })) {
			fprintf(stderr, "tap_bench: the new DM was never held\n");
			return 1;
		}
		t0 = now_ms();
		actions.bare_tap(actions.user_data);
		dm_back.ms.push_back(now_ms() - t0);
		fake_process::call(&control_t, "release", "");
		loop_pump::until([] { return flow_pick_busy() == 0; });
	}
	fake_process::call(&control_t, "reset", "");

	/* 2. A pass whose first history answer is held. */
	fake_process::call(&control_t, "faults",
	          R"([{"method":"conversations.history","count":1,"action":"hold"}])");
	pass_background(&cfg, &t, &m);
	if (!loop_pump::until([&] { return held(&control_t) == 1; })) {
		fprintf(stderr, "tap_bench: the pass was never held\n");
		return 1;
	}
	for (int i = 0; i < runs; i++) {
		double t0 = now_ms();
		actions.open_channel(actions.user_data, "C07ENGBACK1");
		open_bg.ms.push_back(now_ms() - t0);
		t0 = now_ms();
		actions.bare_tap(actions.user_data);
		back_bg.ms.push_back(now_ms() - t0);
		loop_dispatch();
	}
	const int still = held(&control_t);
	fake_process::call(&control_t, "release", "");
	loop_pump::until([] { return pass_running() == 0; });

	/* 3. Nothing held. */
	for (int i = 0; i < runs; i++) {
		loop_pump::until([] { return pass_running() == 0; });
		double t0 = now_ms();
		actions.open_channel(actions.user_data, "C07ENGBACK1");
		open_idle.ms.push_back(now_ms() - t0);
		t0 = now_ms();
		actions.bare_tap(actions.user_data);
		back_idle.ms.push_back(now_ms() - t0);
	}
	loop_pump::until([] { return pass_running() == 0; });

	printf("Tap latency while a call stalls (in-process, the worker running; target <= 100 "
	       "ms)\n");
	for (const figure *f :
	     {&submit, &back, &dm_submit, &dm_back, &open_bg, &back_bg, &open_idle, &back_idle})
		print(*f);
	printf("the pass's answer was still held after the taps: %s\n", still == 1 ? "yes" : "no");
	loop_stop();
	http_transport_cleanup(&control_t);
	http_transport_cleanup(&worker_t);
	http_transport_cleanup(&t);
	std::filesystem::remove_all(dir);
	return 0;
}
