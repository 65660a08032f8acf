/* Tidewick's entry point, the one file that includes every layer: loads
 * the configuration, opens the window and installs the screens as the
 * flows' view, runs first-run setup when no token is configured, then the
 * normal run (cached state painted first, the watchdog, the loop's worker,
 * then the event loop at once while the sign-in, the home list and the
 * refresh passes the schedule asks for run as background jobs) and the
 * ordered shutdown. The GTK side of the loop is
 * here: a watch on its pipe, one timeout for its timers, and a watch on
 * the screen saver's events. Exit status 0 after a normal run or a window
 * closed during setup, 1 on start-up failures. */
#include <glib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "client/http.h"
#include "client/slack.h"
#include "core/config_store.h"
#include "core/text.h"
#include "device/power.h"
#include "device/setup_flow.h"
#include "flows/compose.h"
#include "flows/flow.h"
#include "flows/loop.h"
#include "flows/paint.h"
#include "flows/pass.h"
#include "flows/schedule.h"
#include "flows/view.h"
#include "flows/wire.h"
#include "model/clock.h"
#include "model/model.h"
#include "model/settings.h"
#include "render/render_mrkdwn.h"
#include "screens/refresh.h"
#include "screens/ui.h"

static struct model model;              /* the one model, never freed */
static struct http_transport transport;        /* the main thread's */
static struct http_transport worker_transport; /* the loop's worker's */

static int64_t now_seconds(void)
{
	return (int64_t)time(NULL);
}

/* Sleeps whole seconds while letting the window redraw what it is asked
 * to; false as soon as the window has been closed. */
static bool pause_seconds(int seconds)
{
	for (int i = 0; i < seconds * 10; i++) {
		ui_flush();
		if (!ui_is_open())
			return false;
		usleep(100 * 1000);
	}
	ui_flush();
	return ui_is_open() != 0;
}

/* ---- the loop's GTK side: only the pipe and the timer cross ---- */

static guint loop_watch_source;  /* the watch on the loop's pipe, 0 for none */
static guint loop_timer_source;  /* the one timeout for the loop's timers */
static guint power_watch_source; /* the watch on the screen saver's events */

static gboolean on_loop_pipe(GIOChannel *, GIOCondition, gpointer)
{
	loop_dispatch();
	return TRUE;
}

static gboolean on_loop_timer(gpointer)
{
	loop_timer_source = 0; /* this source ends; loop_tick may arm another */
	loop_tick();
	return FALSE;
}

static guint watch_fd(int fd, GIOFunc fn, gpointer data)
{
	GIOChannel *channel = g_io_channel_unix_new(fd);
	guint source =
	    g_io_add_watch(channel, (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), fn, data);
	g_io_channel_unref(channel); /* the watch keeps its own reference */
	return source;
}

static void gtk_loop_watch(void *, int fd)
{
	loop_watch_source = watch_fd(fd, on_loop_pipe, NULL);
}

static void gtk_loop_unwatch(void *, int)
{
	if (loop_watch_source)
		g_source_remove(loop_watch_source);
	loop_watch_source = 0;
}

static void gtk_loop_arm(void *, int32_t ms)
{
	if (loop_timer_source)
		g_source_remove(loop_timer_source);
	loop_timer_source = ms >= 0 ? g_timeout_add((guint)ms, on_loop_timer, NULL) : 0;
}

static const struct loop_driver gtk_loop = {gtk_loop_watch, gtk_loop_arm, gtk_loop_unwatch, NULL};

/* ---- the refresh passes the schedule asks for ---- */

#define PASS_TIMER "refresh pass"

static struct schedule passes;

static void pass_due(void *user);

/* Sets the pass timer for the next pass the schedule wants, or none. */
static void plan_pass(const struct config *cfg)
{
	const int64_t now = clock_now();
	const int64_t next = schedule_next(&passes, schedule_every(cfg->refresh_every), now);
	if (next == SCHEDULE_NEVER) {
		loop_timer_cancel(PASS_TIMER);
		return;
	}
	const int64_t seconds = next - now;
	const int32_t ms = seconds >= INT32_MAX / 1000 ? INT32_MAX : (int32_t)(seconds * 1000);
	loop_timer_set(PASS_TIMER, ms, pass_due, (void *)cfg);
}

/* The pass timer: a background pass (flows/pass: a chain of jobs on the
 * loop's worker; no banner unless it fails). A pass or a home chain still
 * running plans the next one when it ends. */
static void pass_due(void *user)
{
	const struct config *cfg = (const struct config *)user;
	if (!ui_is_open() || pass_running() || flow_home_running())
		return;
	pass_background(cfg, &transport, &model);
}

/* A pass ended: the schedule learns how a whole one went (failures back
 * off, the service's wait holds), and the next one is planned (a pass
 * due while another ran waited for this end). */
static void on_pass_end(void *user, int whole, int ok, int32_t retry_after)
{
	if (whole)
		schedule_ended(&passes, clock_now(), ok, retry_after);
	plan_pass((const struct config *)user);
}

/* The home chain ended (signed in and listed, or failed): a pass follows
 * at once (at start-up whatever refresh_every says; after "refresh" it is
 * the pass the user asked for, with "loading…"), and its end plans the
 * next. */
static void on_home_end(void *user, int)
{
	const struct config *cfg = (const struct config *)user;
	if (!ui_is_open() || pass_running())
		return;
	loop_timer_cancel(PASS_TIMER);
	pass_background(cfg, &transport, &model);
}

/* The screen saver started (no passes) or ended (a pass at once). */
static gboolean on_power_events(GIOChannel *, GIOCondition, gpointer user)
{
	const int event = power_events_read();
	if (event == POWER_EVENT_SLEEP)
		schedule_sleep(&passes);
	else if (event == POWER_EVENT_WAKE)
		schedule_wake(&passes);
	if (event != POWER_EVENT_NONE)
		plan_pass((const struct config *)user);
	if (event == POWER_EVENT_ENDED) {
		power_watch_source = 0;
		return FALSE;
	}
	return TRUE;
}

/* The saves of the flows go to the config's data_dir; a config without one
 * keeps its files in the chosen default directory all the same. */
static void apply_data_dir(struct config *cfg, const char *data_dir)
{
	if (!cfg->data_dir[0])
		text_copy(cfg->data_dir, sizeof cfg->data_dir, data_dir);
}

/* How first-run setup ended. */
enum setup_end {
	SETUP_END_CONFIGURED = 0, /* the config record holds a token: the normal run */
	SETUP_END_FAILED = 1,     /* exit 1 */
	SETUP_END_CLOSED = 2,     /* the window was closed: exit as a normal close */
};

/* Seconds the setup screen explains a missing backend before the program
 * ends (closing the window ends it at once). */
#define SETUP_NO_BACKEND_SECONDS 60

/* Every way out once the window exists: the watchdog stopped and the
 * screen-saver veto withdrawn, whatever happened before (both are harmless
 * when nothing was started), so the device may sleep again. */
static int leave(int status)
{
	power_watchdog_stop();
	power_veto_clear();
	return status;
}

/* The exit status that asks the launcher to start the program again:
 * "set up again" forgot the saved sign-in, so that start is the setup. */
#define EXIT_SETUP_AGAIN 75

static const char *config_path;
static int setup_again_asked;

/* "set up again" on the revoked notice: the token and the cookies leave
 * the config file (every other setting stays, saved atomically); the
 * window then closes and the program ends with EXIT_SETUP_AGAIN. -1, with
 * a banner, when the file cannot be written. */
static int setup_again(void *)
{
	static struct config c;
	config_load(config_path, &c);
	memset(c.token, 0, sizeof c.token);
	memset(c.cookies, 0, sizeof c.cookies);
	c.cookie_count = 0;
	if (config_save(config_path, &c) != 0) {
		fprintf(stderr, "tidewick: could not write %s to forget the sign-in\n", config_path);
		ui_banner_set("could not forget the saved sign-in — try again");
		return -1;
	}
	setup_again_asked = 1;
	return 0;
}

/* The window was closed during setup: the device may sleep again. */
static int setup_closed(struct http_transport *t)
{
	power_watchdog_stop();
	power_veto_clear();
	http_transport_cleanup(t);
	return SETUP_END_CLOSED;
}

/* First-run setup: show a code, poll for the sealed configuration, redeem
 * it. A failed attempt restarts at once with a new code, and its reason
 * stays in the banner beside that code until the next attempt. Closing
 * the window ends setup at any point. */
static int run_setup(struct config *cfg, const char *data_dir)
{
	static struct setup_flow flow;
	struct http_transport setup_transport;
	if (http_transport_init(&setup_transport) != 0)
		return SETUP_END_FAILED;
	if (setup_flow_init(&flow, cfg, &setup_transport, data_dir, now_seconds()) != 0) {
		http_transport_cleanup(&setup_transport);
		return SETUP_END_FAILED;
	}
	/* Nobody to ask: say what to set instead of a code that cannot work. */
	if (!setup_flow_backend(&flow)) {
		fprintf(stderr, "setup: no provisioning backend: %s\n", SETUP_MSG_NO_BACKEND);
		ui_show_setup(NULL, NULL, SETUP_MSG_NO_BACKEND);
		bool open = pause_seconds(SETUP_NO_BACKEND_SECONDS);
		http_transport_cleanup(&setup_transport);
		return open ? SETUP_END_FAILED : SETUP_END_CLOSED;
	}
	power_watchdog_start();
	int fresh = 1;
	for (;;) {
		int state = setup_flow_tick(&flow, now_seconds());
		/* A close during a blocking tick (the redeem) is seen now; a
		 * configuration redeemed meanwhile is saved for the next start. */
		ui_flush();
		if (!ui_is_open())
			return setup_closed(&setup_transport);
		if (state == SETUP_DONE)
			break;
		if (state == SETUP_FAILED) {
			char reason[SETUP_MESSAGE_CAP];
			text_copy(reason, sizeof reason, flow.message);
			if (setup_flow_restart(&flow, now_seconds()) != 0)
				continue; /* the window lapsed: shown as expired */
			ui_show_setup(flow.code, "waiting for the upload…", reason);
			fresh = 0;
		} else if (state == SETUP_EXPIRED) {
			ui_show_setup(
			    flow.code, NULL,
			    "the code window lapsed — relaunch Tidewick from KUAL to start again");
			if (!pause_seconds(5))
				return setup_closed(&setup_transport);
			power_watchdog_stop();
			power_veto_clear();
			http_transport_cleanup(&setup_transport);
			return SETUP_END_FAILED;
		} else if (fresh) {
			ui_show_setup(flow.code, "waiting for the upload…", NULL);
			fresh = 0;
		}
		if (!pause_seconds(1))
			return setup_closed(&setup_transport);
	}
	http_transport_cleanup(&setup_transport);
	return cfg->token[0] ? SETUP_END_CONFIGURED : SETUP_END_FAILED;
}

int main(int argc, char **argv)
{
	struct screen_metrics metrics = {0, 0};
	struct ui_actions actions;
	memset(&actions, 0, sizeof actions);
	static struct config cfg;

	const char *path = argc > 1 ? argv[1] : CONFIG_DEFAULT_PATH;
	config_path = path;
	config_load(path, &cfg);
	char data_dir[CONFIG_DIR_CAP];
	text_copy(data_dir, sizeof data_dir,
	          cfg.data_dir[0] ? cfg.data_dir : CONFIG_DEFAULT_DATA_DIR);
	if (cfg.full_refresh_every > 0)
		refresh_full_every(cfg.full_refresh_every);
	/* The text size chosen last; none kept, or a bad one: the default. */
	struct settings kept;
	settings_load(data_dir, &kept);
	ui_text_size_set(kept.text_size);
	wire_callbacks(&actions, &model, &cfg, &transport);
	actions.setup_again = setup_again;
	/* The window fills the panel, whatever its size; the layout follows. */
	if (ui_screen_size(&argc, &argv, &metrics) != 0 ||
	    ui_init(&argc, &argv, &metrics, &actions) != 0)
		return leave(1);
	view_install(ui_view_ops());
	/* An emoji the fonts cannot draw shows as its :shortcode:, not a box.
	 * Each is checked the first time it is rendered: checking all ~1,900
	 * at start-up would cost a Pango layout each on the slow core. */
	render_emoji_set_check(ui_text_drawable);

	if (!cfg.token[0]) {
		int end = run_setup(&cfg, data_dir);
		if (end == SETUP_END_CLOSED)
			return leave(0);
		if (end != SETUP_END_CONFIGURED)
			return leave(1);
	}
	apply_data_dir(&cfg, data_dir);

	/* The cached screen first: the transport (libcurl's and the TLS
	 * library's set-up) is needed only by the first call after it. Setup
	 * leaves its watchdog running into the normal run. */
	model_init(&model, cfg.watch_limit);
	flow_load(&model, data_dir);
	compose_load(data_dir);
	model_paint(&model, &cfg);
	ui_flush();
	if (http_transport_init(&transport) != 0 || http_transport_init(&worker_transport) != 0)
		return leave(1);
	/* The watchdog forks before the worker thread exists. */
	power_watchdog_start();
	loop_set_transport(&worker_transport);
	if (loop_start(&gtk_loop) != 0)
		fprintf(stderr, "tidewick: no worker thread; the work runs as it is asked for\n");
	schedule_init(&passes);
	pass_set_end(on_pass_end, &cfg);
	flow_set_home_end(on_home_end, &cfg);
	if (power_events_fd() >= 0)
		power_watch_source = watch_fd(power_events_fd(), on_power_events, &cfg);
	/* Signed in, listed and named by jobs: the event loop starts now. The
	 * first pass follows the home list (on_home_end). */
	flow_home(&model, &cfg, &transport);

	ui_run();

	/* No pass, no job, no event after the window closed. */
	loop_timer_cancel(PASS_TIMER);
	loop_stop();
	if (power_watch_source)
		g_source_remove(power_watch_source);
	power_watch_source = 0;
	/* The device may sleep again before the final save, however slow. */
	leave(0);
	pass_set_end(nullptr, nullptr);
	flow_set_home_end(nullptr, nullptr);
	pass_release(&cfg, &model);
	flow_views_release();
	http_transport_cleanup(&worker_transport);
	http_transport_cleanup(&transport);
	return setup_again_asked ? EXIT_SETUP_AGAIN : 0;
}
