/* Tidewick's entry point, the one file that includes every layer: loads
 * the configuration, opens the window and installs the screens as the
 * flows' view, runs first-run setup when no token is configured, then the
 * normal run (cached state painted first, the watchdog, home data, one
 * refresh pass, the event loop) and the ordered shutdown. Exit status 0
 * after a normal run, 1 on start-up failures. */
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "client/http.h"
#include "core/config_store.h"
#include "core/text.h"
#include "device/power.h"
#include "device/setup_flow.h"
#include "flows/flow.h"
#include "flows/paint.h"
#include "flows/pass.h"
#include "flows/view.h"
#include "flows/wire.h"
#include "model/model.h"
#include "screens/refresh.h"
#include "screens/ui.h"

static struct model model; /* the one model, never freed */

/* The screens the flows reach through flows/view. */
static const struct view_ops screens = {
    .banner_set = ui_banner_set,
    .show_home = ui_show_home,
    .show_channel = ui_show_channel,
    .show_thread = ui_show_thread,
    .show_compose = ui_show_compose_in,
    .show_search = ui_show_search,
    .show_regrab = ui_show_regrab,
    .current_screen = ui_current_screen,
    .show_picker = ui_show_picker,
};

static int64_t now_seconds(void)
{
	return (int64_t)time(NULL);
}

/* Sleeps whole seconds while letting the window redraw what it is asked to. */
static void pause_seconds(int seconds)
{
	for (int i = 0; i < seconds * 10; i++) {
		ui_flush();
		usleep(100 * 1000);
	}
}

/* The saves of the flows go to the config's data_dir; a config without one
 * keeps its files in the chosen default directory all the same. */
static void apply_data_dir(struct config *cfg, const char *data_dir)
{
	if (!cfg->data_dir[0])
		text_copy(cfg->data_dir, sizeof cfg->data_dir, data_dir);
}

/* First-run setup: show a code, poll for the sealed configuration, redeem
 * it. 0 when the config record now holds a token, 1 on exit paths. */
static int run_setup(struct config *cfg, const char *data_dir)
{
	static struct setup_flow flow;
	struct http_transport setup_transport;
	if (http_transport_init(&setup_transport) != 0)
		return 1;
	if (setup_flow_init(&flow, cfg, &setup_transport, data_dir, now_seconds()) != 0) {
		http_transport_cleanup(&setup_transport);
		return 1;
	}
	power_watchdog_start();
	int fresh = 1;
	for (;;) {
		int state = setup_flow_tick(&flow, now_seconds());
		if (state == SETUP_DONE)
			break;
		if (state == SETUP_FAILED) {
			ui_show_setup(flow.code, NULL, flow.message);
			pause_seconds(3);
			if (setup_flow_restart(&flow, now_seconds()) != 0)
				break;
			fresh = 1;
			continue;
		}
		if (state == SETUP_EXPIRED) {
			ui_show_setup(
			    flow.code, NULL,
			    "the code window lapsed — relaunch Tidewick from KUAL to start again");
			pause_seconds(5);
			power_watchdog_stop();
			http_transport_cleanup(&setup_transport);
			return 1;
		}
		if (fresh) {
			ui_show_setup(flow.code, "waiting for the upload…", NULL);
			fresh = 0;
		}
		pause_seconds(1);
	}
	http_transport_cleanup(&setup_transport);
	return cfg->token[0] ? 0 : 1;
}

int main(int argc, char **argv)
{
	struct screen_metrics metrics = {1236, 1648};
	struct ui_actions actions;
	memset(&actions, 0, sizeof actions);
	static struct config cfg;
	static struct http_transport transport;

	const char *path = argc > 1 ? argv[1] : CONFIG_DEFAULT_PATH;
	config_load(path, &cfg);
	char data_dir[CONFIG_DIR_CAP];
	text_copy(data_dir, sizeof data_dir,
	          cfg.data_dir[0] ? cfg.data_dir : CONFIG_DEFAULT_DATA_DIR);
	if (cfg.full_refresh_every > 0)
		refresh_full_every(cfg.full_refresh_every);
	wire_callbacks(&actions, &model, &cfg, &transport);
	if (ui_init(&argc, &argv, &metrics, &actions) != 0)
		return 1;
	view_install(&screens);

	if (!cfg.token[0] && run_setup(&cfg, data_dir) != 0)
		return 1;
	apply_data_dir(&cfg, data_dir);

	if (http_transport_init(&transport) != 0)
		return 1;
	model_init(&model, cfg.watch_limit);
	flow_load(&model, data_dir);
	model_paint(&model, &cfg);
	ui_flush();
	power_watchdog_start();
	flow_home(&model, &cfg, &transport);
	pass_run(&cfg, &transport, &model);

	ui_run();

	/* The device may sleep again before the final save, however slow. */
	power_watchdog_stop();
	power_veto_clear();
	pass_release(&cfg, &model);
	http_transport_cleanup(&transport);
	return 0;
}
