/* The ui_actions adapters: each unpacks the static wiring record into the
 * arguments of one flow; the header tap goes back one step as the screen
 * table says; "refresh" runs the home list and a pass. */
#include "flows/wire.h"

#include <stdio.h>

#include "flows/compose.h"
#include "flows/flow.h"
#include "flows/loop.h"
#include "flows/paint.h"
#include "flows/pass.h"
#include "flows/pick.h"
#include "flows/screen_table.h"
#include "flows/search_view.h"
#include "flows/thread_view.h"
#include "flows/unreads.h"
#include "flows/view.h"

/* The ui_actions user data: what every adapter hands to its flow. */
static struct {
	struct model *m;
	const struct config *cfg;
	const struct http_transport *t;
} wiring;

/* The screen a search hit opened (the channel or the thread screen),
 * whose way back leads to the results as they were; SCREEN_NONE when the
 * screen shown was not opened from them. */
static int32_t from_results = SCREEN_NONE;

/* Records where a tap on the search screen leads (a thread opened from
 * that channel later leaves the way back as it is). The target is noted
 * at the tap: a thread or an unwatched conversation shows when its answer
 * comes. */
static void note_from_results(int was, int target, int rc)
{
	if (was != SCREEN_SEARCH)
		return;
	from_results = rc == 0 ? target : SCREEN_NONE;
}

/* A conversation opened: shown at once (a watched one from what is held);
 * with a worker, a background pass of a watched one follows (without one
 * it would hold the tap: the schedule's passes bring what is new). */
static int wire_open_channel(void *, const char *channel)
{
	const int was = view_current_screen();
	screen_table_token_bump();
	const struct channel_entry *e = channel ? model_find(wiring.m, channel) : nullptr;
	const bool watched = e && e != &wiring.m->visit;
	char chan[MODEL_ID_CAP] = "";
	if (watched)
		snprintf(chan, sizeof chan, "%s", channel); /* the tapped widget may go */
	const int rc = flow_open(wiring.m, wiring.cfg, wiring.t, channel);
	note_from_results(was, SCREEN_CHANNEL, rc);
	if (rc == 0 && watched && loop_running())
		pass_one(wiring.cfg, wiring.t, wiring.m, chan);
	return rc;
}

static int wire_open_thread(void *, const char *channel, const char *ts)
{
	const int was = view_current_screen();
	screen_table_token_bump();
	const int rc = thread_view_open(wiring.m, wiring.cfg, wiring.t, channel, ts, 0);
	note_from_results(was, SCREEN_THREAD, rc);
	return rc;
}

static int wire_send(void *, const char *channel, const char *thread_ts, const char *text)
{
	return flow_send(wiring.m, wiring.cfg, wiring.t, channel, text, thread_ts);
}

static int wire_search_submit(void *, const char *query)
{
	screen_table_token_bump();
	return search_view_open(wiring.m, wiring.cfg, wiring.t, query);
}

static int wire_new_dm(void *, const char *name)
{
	char id[MODEL_ID_CAP];
	return flow_new_dm(wiring.m, wiring.cfg, wiring.t, name, id, sizeof id);
}

/* The pager of the screen shown: the channel's, the thread's ("older"
 * towards the parent) or the search results' ("older" the next ones). */
static int wire_page(void *, int32_t older)
{
	switch (view_current_screen()) {
	case SCREEN_THREAD:
		return thread_view_page(wiring.m, wiring.cfg, wiring.t, older);
	case SCREEN_SEARCH:
		return search_view_page(wiring.m, wiring.cfg, wiring.t, older);
	default:
		return flow_page(wiring.m, wiring.cfg, wiring.t, wiring.m->open_channel_id, older);
	}
}

static int wire_newest(void *)
{
	return flow_newest(wiring.m, wiring.cfg, wiring.t);
}

static int wire_mark_read(void *, const char *channel, const char *ts)
{
	return flow_mark_read(wiring.m, wiring.cfg, wiring.t, channel, ts);
}

static int wire_choose(void *)
{
	screen_table_token_bump();
	return flow_pick_open(wiring.m, wiring.cfg, wiring.t);
}

static int wire_pick(void *, const char *id)
{
	return flow_pick(wiring.m, wiring.cfg, wiring.t, id);
}

static int wire_draft(void *, const char *channel, const char *thread_ts, const char *text)
{
	return compose_draft(wiring.cfg, channel, thread_ts, text);
}

static int wire_unreads(void *)
{
	return flow_unreads_open(wiring.m, wiring.cfg, wiring.t);
}

/* The pager of a list: the unreads screen's, else the picker's. */
static int wire_pick_page(void *, int32_t forward)
{
	if (view_current_screen() == SCREEN_UNREADS)
		return flow_unreads_page(forward);
	return flow_pick_page(wiring.m, wiring.cfg, wiring.t, forward);
}

/* "refresh" on home: the home list again (sign-in, the list, names) and
 * then a refresh pass shown with "loading…", both as background jobs (the
 * pass waits for the list's end: flows/pass). */
static int wire_refresh(void *)
{
	flow_home(wiring.m, wiring.cfg, wiring.t);
	pass_run(wiring.cfg, wiring.t, wiring.m);
	return 0;
}

static int wire_text_size(void *, int32_t px)
{
	return flow_text_size(wiring.m, wiring.cfg, px);
}

/* ---- the way back, one handler per enum screen_back ---- */

static int back_nothing(void)
{
	return 0;
}

static int back_close_channel(void)
{
	wiring.m->open_channel_id[0] = '\0';
	flow_save(wiring.m, wiring.cfg);
	return model_paint(wiring.m, wiring.cfg);
}

static int back_repaint(void)
{
	return model_paint(wiring.m, wiring.cfg);
}

static int back_picked(void)
{
	return flow_pick_leave(wiring.m, wiring.cfg, wiring.t);
}

static int (*const back_handlers[])(void) = {
    back_nothing,       /* BACK_NOTHING */
    back_close_channel, /* BACK_CLOSE_CHANNEL */
    back_repaint,       /* BACK_REPAINT */
    back_picked,        /* BACK_PICKED */
};
static_assert(sizeof back_handlers / sizeof back_handlers[0] == BACK_PICKED + 1, "one per back");

/* The header tap: what the screen waited for is abandoned (a search or a
 * thread in flight is cut and its answer dropped; a history read, a new
 * DM or the picker's reading, whose answers the model keeps, goes on and
 * only updates the model), then the way back. */
static int wire_bare_tap(void *)
{
	screen_table_token_bump();
	const int search = search_view_abandon();
	const int thread = thread_view_abandon();
	if (search || thread || flow_reading() || flow_pick_busy())
		view_banner_set("");
	/* Back from a search hit: the results page as it was. */
	const int here = view_current_screen();
	if (from_results != SCREEN_NONE && here == from_results) {
		from_results = SCREEN_NONE;
		if (here == SCREEN_CHANNEL) {
			wiring.m->open_channel_id[0] = '\0';
			flow_save_screen(wiring.m, wiring.cfg);
		}
		if (search_view_redraw() == 0)
			return 0;
		return model_paint(wiring.m, wiring.cfg);
	}
	if (here == SCREEN_HOME || here == SCREEN_SEARCH)
		from_results = SCREEN_NONE;
	const struct screen_row *row = screen_table_row(view_current_screen());
	if (!row || row->back < 0 ||
	    (size_t)row->back >= sizeof back_handlers / sizeof back_handlers[0])
		return 0;
	return back_handlers[row->back]();
}

void wire_callbacks(struct ui_actions *actions, struct model *m, const struct config *cfg,
                    const struct http_transport *t)
{
	if (!actions)
		return;
	wiring.m = m;
	wiring.cfg = cfg;
	wiring.t = t;
	actions->open_channel = wire_open_channel;
	actions->open_thread = wire_open_thread;
	actions->send = wire_send;
	actions->search_submit = wire_search_submit;
	actions->bare_tap = wire_bare_tap;
	actions->new_dm = wire_new_dm;
	actions->page = wire_page;
	actions->mark_read = wire_mark_read;
	actions->choose = wire_choose;
	actions->pick = wire_pick;
	actions->pick_page = wire_pick_page;
	actions->unreads = wire_unreads;
	actions->text_size = wire_text_size;
	actions->newest = wire_newest;
	actions->refresh = wire_refresh;
	actions->draft = wire_draft;
	actions->user_data = &wiring;
}
