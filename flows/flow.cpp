/* The user-visible flows of the model (home list, opening, paging,
 * sending, mark read, the text size). Each flow puts progress in the
 * banner, calls the service, changes the model, saves, repaints and clears
 * the banner, or reports the failure (flows/report); the screens are
 * reached through flows/view. The thread and search views are
 * flows/thread_view and flows/search_view. */
#include "flows/flow.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "client/users_cache.h"
#include "client/users_file.h"
#include "core/text.h"
#include "flows/compose.h"
#include "flows/history.h"
#include "flows/loop.h"
#include "flows/paint.h"
#include "flows/report.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "flows/search_view.h"
#include "flows/thread_view.h"
#include "flows/unreads.h"
#include "flows/view.h"
#include "merge/merge.h"
#include "merge/resolve.h"
#include "merge/shape.h"
#include "model/cache.h"
#include "model/clock.h"
#include "model/directory.h"
#include "model/settings.h"

/* ---- shared shape of the flows ---- */

int flow_save(const struct model *m, const struct config *cfg)
{
	if (!cfg || !cfg->data_dir[0])
		return -1;
	int rc = model_save(m, cfg->data_dir);
	if (rc == 0)
		screen_table_record(m, cfg->data_dir);
	/* The names learnt meanwhile, for the next start, and the
	 * conversations with unread messages read since. */
	users_file_save_if_changed(cfg->data_dir);
	unreads_save_if_changed(cfg->data_dir);
	return rc;
}

int flow_save_screen(const struct model *m, const struct config *cfg)
{
	if (!cfg || !cfg->data_dir[0])
		return -1;
	return screen_table_record(m, cfg->data_dir) < 0 ? -1 : 0;
}

int flow_load(struct model *m, const char *data_dir)
{
	if (!m || !data_dir || !data_dir[0])
		return -1;
	slack_session_reset();
	model_rehydrate(m, data_dir);
	roster_load(m, data_dir);
	unreads_load(data_dir);
	return screen_table_restore(m, data_dir);
}

/* The end of an answer body. */
static const char *body_end(const char *body)
{
	return body + strlen(body);
}

/* A visited conversation's kind and name from a conversations.info
 * answer: a channel's name, a DM's person (users.info when not cached). */
static void name_from_info(struct channel_entry *e, const char *body, const struct call_ctx *ctx)
{
	const char *ch, *ch_end;
	if (!body || !json_member_object(body, body_end(body), "channel", &ch, &ch_end))
		return;
	e->kind = roster_kind(ch, ch_end);
	char name[MODEL_NAME_CAP] = "", user[MODEL_ID_CAP] = "";
	json_member_string(ch, ch_end, "name", name, sizeof name);
	json_member_string(ch, ch_end, "user", user, sizeof user);
	if (e->kind == CONV_IM && user[0])
		resolve_user(ctx, user, name, sizeof name);
	if (name[0])
		text_copy(e->name, sizeof e->name, name);
}

/* The user's own time zone from a users.info answer of the user's id
 * (tz_offset, seconds east of UTC): 1 with *offset set. Without one the
 * zone stays as it was (the cache file keeps it), else the device's local
 * time is used. */
static int zone_of(const char *body, int32_t *offset)
{
	const char *user, *user_end;
	return body && json_member_object(body, body_end(body), "user", &user, &user_end) &&
	       json_member_int32(user, user_end, "tz_offset", offset) == 1 && *offset > -86400 &&
	       *offset < 86400;
}

/* ---- the home list: sign-in, the list, the first fill, names ---- */

/* What a flow's caller reads back from its job chain. Without a worker a
 * chain has run to its end when loop_submit returns, and its result is
 * here; with one the caller gets 0 (queued). */
struct chain_result {
	uint32_t next, last; /* the chain numbers handed out, the last ended */
	int32_t rc;          /* how the last one ended */
};

static uint32_t chain_begin(struct chain_result *c)
{
	return ++c->next;
}

static void chain_end(struct chain_result *c, uint32_t seq, int rc)
{
	c->last = seq;
	c->rc = rc;
}

/* The result of chain seq when it has ended, else 0 (still queued). */
static int chain_rc(const struct chain_result *c, uint32_t seq)
{
	return c->last == seq ? c->rc : 0;
}

/* What a job of the home chain asks. */
enum home_phase {
	HOME_AUTH = 0,  /* auth.test */
	HOME_LIST = 1,  /* one page of conversations.list */
	HOME_PROBE = 2, /* one probe of the default fill */
	HOME_NAMES = 3, /* users.info of unknown people and of the user */
};

#define HOME_PEOPLE (MODEL_MAX_CHANNELS + 1)

/* The home chain in progress: copies of what the worker reads, its
 * answers. */
struct home_job {
	struct loop_job job;
	struct model *m;
	const struct config *cfg;
	const struct http_transport *t;
	int32_t phase; /* enum home_phase */
	uint32_t seq;
	/* The list. */
	struct roster_list_read list;
	/* The default fill: the probes, the one asked. */
	struct watch_list fill;
	int32_t probes, probe;
	char probe_id[ROSTER_FILL_PROBES][MODEL_ID_CAP];
	int32_t probe_kind[ROSTER_FILL_PROBES];
	char probe_ts[MODEL_TS_CAP];
	/* Names. */
	char self[MODEL_ID_CAP];
	char people[HOME_PEOPLE][MODEL_ID_CAP];
	int32_t npeople;
	int32_t tz_offset, tz_known;
	/* The worker's answer. */
	int32_t rc;
	struct slack_result r;
};

static struct home_job *home_active;
static struct chain_result home_chain;
static flow_end_fn home_end_fn;
static void *home_end_user;

/* The chain is over (0 the home list shown, -1 failed). Frees it. */
static void home_finish(struct home_job *h, int rc)
{
	home_active = nullptr;
	chain_end(&home_chain, h->seq, rc);
	free(h->r.body);
	free(h);
	if (home_end_fn)
		home_end_fn(home_end_user, rc);
}

static void home_work(struct loop_job *job)
{
	struct home_job *h = (struct home_job *)job->user;
	const struct http_transport *t = loop_transport(h->t);
	free(h->r.body);
	memset(&h->r, 0, sizeof h->r);
	switch (h->phase) {
	case HOME_AUTH:
		h->rc = slack_auth_test(h->cfg, t, &h->r);
		break;
	case HOME_LIST:
		h->rc = roster_list_ask(h->cfg, t, &h->list, &h->r);
		break;
	case HOME_PROBE:
		h->rc = roster_probe_ask(h->cfg, t, h->probe_id[h->probe], h->probe_kind[h->probe],
		                         h->probe_ts, sizeof h->probe_ts, &h->r);
		break;
	case HOME_NAMES:
		/* The cache keeps what each answer names; a failure only leaves
		 * the id shown. */
		for (int32_t i = 0; i < h->npeople; i++) {
			const struct call_ctx ctx = {h->cfg, t};
			char who[USER_NAME_CAP];
			resolve_user(&ctx, h->people[i], who, sizeof who);
		}
		h->tz_known = 0;
		h->rc = 0;
		if (h->self[0] && slack_users_info(h->cfg, t, &h->r, h->self) == 0)
			h->tz_known = zone_of(h->r.body, &h->tz_offset);
		break;
	default:
		h->rc = -1;
		break;
	}
}

/* The fill's next probe, or the fill decided and the names asked. */
static void home_next_probe(struct home_job *h);
/* The watch list decided: the model follows it; the names. */
static void home_names(struct home_job *h);

static void home_done(struct loop_job *job)
{
	struct home_job *h = (struct home_job *)job->user;
	if (job->cancelled) {
		/* Cut by a tap's job: the same request again, after it. */
		loop_submit(job);
		return;
	}
	const int failed = h->rc < 0 || (h->rc != 0 && h->phase != HOME_PROBE);
	if (failed && h->phase != HOME_NAMES) {
		if (h->phase == HOME_LIST)
			roster_list_failed(&h->list);
		report_failure(&h->r);
		h->r.body = nullptr;
		home_finish(h, -1);
		return;
	}
	switch (h->phase) {
	case HOME_AUTH: {
		char self[MODEL_ID_CAP] = "", handle[USER_NAME_CAP] = "";
		json_member_string(h->r.body, body_end(h->r.body), "user_id", self, sizeof self);
		json_member_string(h->r.body, body_end(h->r.body), "user", handle, sizeof handle);
		roster_set_self(self, handle);
		text_copy(h->self, sizeof h->self, self);
		h->phase = HOME_LIST;
		memset(&h->list, 0, sizeof h->list);
		loop_submit(job);
		return;
	}
	case HOME_LIST: {
		if (roster_list_take(&h->list, h->r.body, 1)) {
			loop_submit(job);
			return;
		}
		if (roster_watch()->origin != WATCH_NONE) {
			home_names(h);
			return;
		}
		/* Nothing chosen yet: what the cache holds stays watched (it is
		 * what the user saw), and the conversations with the newest
		 * activity fill the rest. Decided whole before anything is kept. */
		watch_list_clear(&h->fill);
		for (int32_t i = 0; i < model_entries_in_use(h->m); i++)
			watch_list_add(&h->fill, h->m->channels[i].id, h->m->watch_limit);
		int32_t idx[ROSTER_FILL_PROBES];
		h->probes = roster_fill_probes(&h->fill, h->m->watch_limit, idx, ROSTER_FILL_PROBES);
		for (int32_t k = 0; k < h->probes; k++) {
			const struct directory_entry *d = directory_at(idx[k]);
			text_copy(h->probe_id[k], sizeof h->probe_id[k], d->id);
			h->probe_kind[k] = d->kind;
		}
		h->probe = -1;
		home_next_probe(h);
		return;
	}
	case HOME_PROBE:
		/* A conversation refused for its own sake (rc 1) is skipped. */
		if (h->rc == 0)
			roster_probe_store(h->probe_id[h->probe], h->probe_ts);
		home_next_probe(h);
		return;
	default:
		break;
	}
	/* HOME_NAMES: the names are in the cache now. */
	roster_name_people(h->m, nullptr);
	if (h->tz_known) {
		h->m->tz_offset = h->tz_offset;
		h->m->tz_known = 1;
	}
	view_banner_set("");
	flow_save(h->m, h->cfg);
	model_paint(h->m, h->cfg);
	home_finish(h, 0);
}

static void home_next_probe(struct home_job *h)
{
	if (++h->probe < h->probes) {
		char banner[96];
		snprintf(banner, sizeof banner, "choosing conversations… %d/%d", (int)h->probe + 1,
		         (int)h->probes);
		view_banner_set(banner);
		h->phase = HOME_PROBE;
		loop_submit(&h->job);
		return;
	}
	roster_fill_rank(&h->fill, h->m->watch_limit);
	h->fill.origin = WATCH_DEFAULT;
	struct watch_list *w = roster_watch();
	*w = h->fill;
	watch_list_save(w, h->cfg->data_dir);
	home_names(h);
}

static void home_names(struct home_job *h)
{
	roster_apply(h->m);
	h->npeople = roster_people_unknown(h->m, h->people, HOME_PEOPLE);
	h->phase = HOME_NAMES;
	loop_submit(&h->job);
}

static void home_drop(struct loop_job *job)
{
	struct home_job *h = (struct home_job *)job->user;
	home_active = nullptr;
	free(h->r.body);
	free(h);
}

void flow_set_home_end(flow_end_fn fn, void *user)
{
	home_end_fn = fn;
	home_end_user = fn ? user : nullptr;
}

int flow_home_running(void)
{
	return home_active ? 1 : 0;
}

/* ---- reads the screen waits for: a history task as user jobs ---- */

/* What a read is for. */
enum read_kind {
	READ_OLDER = 0,  /* "older" past the held messages */
	READ_NEWER = 1,  /* "newer" past the held messages */
	READ_NEWEST = 2, /* "newest": the newest page */
	READ_VISIT = 3,  /* an unwatched conversation opened: named, its newest page */
	READ_SENT = 4,   /* after a send: the newest page, quietly (no banner, a
	                    failure leaves the gap marked for the next read) */
	READ_UNREAD = 5, /* opened where the first unread message lies older than
	                    what is held: older pages until it is held */
};

/* One read in progress: copies of what the worker reads, its answer. */
struct read_job {
	struct loop_job job;
	struct model *m;
	const struct config *cfg;
	const struct http_transport *t;
	int32_t kind;  /* enum read_kind */
	int32_t here;  /* the conversation's page was shown at the start */
	int32_t info;  /* 1: the next request is conversations.info (a name,
	                  the read position) */
	int32_t have_read, unread; /* the read position from that answer */
	char last_read[MODEL_TS_CAP];
	int32_t pages;                   /* READ_UNREAD: older pages fetched */
	char opened_at[UI_TS_CAP];       /* READ_UNREAD: the first row shown at the start */
	uint32_t token; /* what the screen waited for at the start */
	uint32_t seq;
	char chan[MODEL_ID_CAP];
	struct history_task task;
	int32_t rc;
	struct slack_result r;
	struct merge_batch batch;
	int save, repaint;
};

static struct read_job *reading; /* one read at a time */
static struct chain_result read_chain;

/* Older pages fetched at most to reach the first unread message. */
#define OPEN_OLDER_PAGES 3

/* 1 when e's first unread message lies older than the run held and older
 * pages can be fetched. */
static int first_unread_unheld(const struct channel_entry *e)
{
	if (!e->last_read[0])
		return 0;
	const int32_t n = history_run(e);
	return n > 0 && ts_cmp(e->messages[n - 1].ts, e->last_read) > 0 && history_can_older(e);
}

static int open_at_first_unread(const struct call_ctx *ctx, struct channel_entry *e, int *save);
static int read_start(struct model *m, const struct config *cfg, const struct http_transport *t,
                      const struct channel_entry *e, int32_t kind, int32_t here, int32_t info,
                      const struct history_task *task);
static void read_to_first_unread(struct model *m, const struct config *cfg,
                                 const struct http_transport *t, const struct channel_entry *e);

static void read_finish(struct read_job *j, int rc)
{
	if (reading == j)
		reading = nullptr;
	chain_end(&read_chain, j->seq, rc);
	free(j->r.body);
	merge_batch_free(&j->batch);
	free(j);
}

static void read_work(struct loop_job *job)
{
	struct read_job *j = (struct read_job *)job->user;
	const struct call_ctx ctx = {j->cfg, loop_transport(j->t)};
	free(j->r.body);
	memset(&j->r, 0, sizeof j->r);
	merge_batch_free(&j->batch);
	if (!j->info) {
		j->rc = history_fetch(&j->task, &ctx, &j->r, &j->batch);
		return;
	}
	j->rc = slack_conversations_info(j->cfg, ctx.transport, &j->r, j->chan);
	/* A DM's person named into the cache here: the done reads it. */
	const char *ch, *ch_end;
	char user[MODEL_ID_CAP] = "", who[USER_NAME_CAP];
	if (j->rc == 0 && j->r.body &&
	    json_member_object(j->r.body, body_end(j->r.body), "channel", &ch, &ch_end) &&
	    json_member_string(ch, ch_end, "user", user, sizeof user) && user[0])
		resolve_user(&ctx, user, who, sizeof who);
}

/* The read is over: saved, and shown when the screen still waits for it;
 * else the model alone holds the answer. */
static void read_show(struct read_job *j)
{
	struct model *m = j->m;
	const struct config *cfg = j->cfg;
	const bool waited = j->token == screen_table_token();
	if (j->save || j->kind == READ_VISIT)
		flow_save(m, cfg);
	if (!waited)
		return;
	if (j->kind != READ_SENT)
		view_banner_set("");
	const bool on_it =
	    view_current_screen() == SCREEN_CHANNEL && strcmp(m->open_channel_id, j->chan) == 0;
	if (j->kind == READ_NEWEST || j->kind == READ_SENT || j->kind == READ_UNREAD) {
		if (on_it)
			model_paint(m, cfg);
		return;
	}
	/* The screen goes on from where the user was: the page before the
	 * one shown (older messages came before it) or after it (newer ones
	 * came after it). */
	if ((j->kind == READ_OLDER || j->kind == READ_NEWER) && j->here && on_it)
		paint_turn(j->chan, j->kind == READ_OLDER);
	if (view_current_screen() == screen_table_model_screen(m) &&
	    (j->kind != READ_VISIT || on_it))
		model_paint(m, cfg);
}

static void read_done(struct loop_job *job)
{
	struct read_job *j = (struct read_job *)job->user;
	struct channel_entry *e = model_find(j->m, j->chan);
	const bool waited = j->token == screen_table_token();
	if (job->cancelled || !e) {
		read_finish(j, -1);
		return;
	}
	if (j->rc != 0) {
		if (waited && j->kind != READ_SENT) {
			report_failure(&j->r);
			j->r.body = nullptr;
			if (j->kind == READ_OLDER || j->kind == READ_NEWER)
				report_first_paint(j->m, j->cfg);
			else
				model_paint(j->m, j->cfg);
		}
		read_finish(j, -1);
		return;
	}
	if (j->info) {
		/* The name from the answer (the person from the cache). */
		if (!e->name[0])
			name_from_info(e, j->r.body, nullptr);
		j->have_read = roster_take_read_state(j->r.body, j->last_read, sizeof j->last_read,
		                                      &j->unread) == 0;
		j->info = 0;
		history_begin(&j->task, HISTORY_NEWEST, e, HISTORY_FILL_PAGES);
		loop_submit(job);
		return;
	}
	const int over = history_step(&j->task, e, &j->batch, &j->save, &j->repaint);
	merge_batch_free(&j->batch);
	if (!over) {
		loop_submit(job);
		return;
	}
	int further = 0;
	if (j->kind == READ_VISIT) {
		/* At the first unread message of what the read brought. */
		if (j->have_read)
			model_read_state(e, j->last_read, j->unread);
		const struct call_ctx ctx = {j->cfg, j->t};
		further = open_at_first_unread(loop_running() ? nullptr : &ctx, e, &j->save);
	} else if (j->kind == READ_UNREAD) {
		/* Another older page while the first unread message is not held
		 * yet; then the screen moves to it, unless the user turned the
		 * page meanwhile. */
		if (first_unread_unheld(e) && ++j->pages < OPEN_OLDER_PAGES &&
		    history_begin(&j->task, HISTORY_OLDER, e, 0) == 0) {
			loop_submit(job);
			return;
		}
		const bool on_it = waited && view_current_screen() == SCREEN_CHANNEL &&
		                   strcmp(j->m->open_channel_id, j->chan) == 0;
		if (on_it && strcmp(paint_shown_page().first_ts, j->opened_at) == 0)
			open_at_first_unread(nullptr, e, &j->save);
	}
	read_show(j);
	const bool waited_visit = j->kind == READ_VISIT && waited;
	struct model *m = j->m;
	const struct config *cfg = j->cfg;
	const struct http_transport *t = j->t;
	read_finish(j, 0);
	/* The first unread message lies older than the pages read: they are
	 * fetched next, the oldest held shown meanwhile. */
	if (further && waited_visit && loop_running())
		read_to_first_unread(m, cfg, t, e);
}

static void read_drop(struct loop_job *job)
{
	struct read_job *j = (struct read_job *)job->user;
	if (reading == j)
		reading = nullptr;
	free(j->r.body);
	merge_batch_free(&j->batch);
	free(j);
}

/* Starts a read of e (its first request planned by the caller into
 * task, or conversations.info first with info). Without a worker it has
 * run to its end on return: 0, or -1 failed; with one 0 once queued (a
 * read already in flight: this tap waits for it, 0). */
static int read_start(struct model *m, const struct config *cfg, const struct http_transport *t,
                      const struct channel_entry *e, int32_t kind, int32_t here, int32_t info,
                      const struct history_task *task)
{
	if (reading)
		return 0;
	struct read_job *j = (struct read_job *)calloc(1, sizeof *j);
	if (!j)
		return -1;
	j->m = m;
	j->cfg = cfg;
	j->t = t;
	j->kind = kind;
	j->here = here;
	j->info = info;
	j->token = screen_table_token();
	text_copy(j->chan, sizeof j->chan, e->id);
	text_copy(j->opened_at, sizeof j->opened_at, paint_shown_page().first_ts);
	if (task)
		j->task = *task;
	j->job.work = read_work;
	j->job.done = read_done;
	j->job.drop = read_drop;
	j->job.user = j;
	j->job.priority = LOOP_USER;
	j->seq = chain_begin(&read_chain);
	const uint32_t seq = j->seq;
	reading = j;
	if (kind != READ_SENT)
		view_banner_set("loading…");
	loop_submit(&j->job);
	return chain_rc(&read_chain, seq);
}

int flow_reading(void)
{
	return reading ? 1 : 0;
}

/* Where a conversation opens: at its first unread message, with the "new"
 * line above it, older pages fetched first (at most OPEN_OLDER_PAGES, and
 * only with ctx) while that message lies older than what is held; with
 * nothing unread (or the read position unknown), at the newest page. When
 * the pages fetched do not reach it, at the oldest message held, without
 * the line: 1 when older pages could still reach it (a job fetches them:
 * read_to_first_unread), else 0. A failed page is left for the pager to
 * try again. */
static int open_at_first_unread(const struct call_ctx *ctx, struct channel_entry *e, int *save)
{
	paint_set_anchor(e->id, nullptr, nullptr);
	if (!e->last_read[0])
		return 0;
	for (int fetched = 0;; fetched++) {
		const int32_t n = history_run(e);
		if (n <= 0 || ts_cmp(e->messages[0].ts, e->last_read) <= 0)
			return 0; /* nothing unread */
		const bool all_unread = ts_cmp(e->messages[n - 1].ts, e->last_read) > 0;
		if (all_unread && history_can_older(e)) {
			struct slack_result r;
			int repaint = 0;
			if (fetched < OPEN_OLDER_PAGES && ctx &&
			    history_older(ctx, e, &r, save, &repaint) == 0)
				continue;
			/* Not reached: the oldest held, no line. */
			const struct ui_anchor at = {UI_ANCHOR_AT, e->messages[n - 1].ts, 0};
			paint_set_anchor(e->id, &at, nullptr);
			return fetched < OPEN_OLDER_PAGES;
		}
		int32_t j = n - 1;
		while (j > 0 && ts_cmp(e->messages[j].ts, e->last_read) <= 0)
			j--;
		const struct ui_anchor at = {UI_ANCHOR_AT, e->messages[j].ts, 0};
		paint_set_anchor(e->id, &at, e->messages[j].ts);
		return 0;
	}
}

/* The older pages between the oldest message held and the first unread
 * one, as a job (at most OPEN_OLDER_PAGES): when they come and the screen
 * still shows the page it opened at, it moves to that message. */
static void read_to_first_unread(struct model *m, const struct config *cfg,
                                 const struct http_transport *t, const struct channel_entry *e)
{
	struct history_task task;
	if (history_begin(&task, HISTORY_OLDER, e, 0) == 0)
		read_start(m, cfg, t, e, READ_UNREAD, 1, 0, &task);
}

/* ---- flows ---- */

int flow_home(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m || !cfg || !t)
		return -1;
	if (home_active)
		return 0; /* one at a time: the one running shows the list */
	struct home_job *h = (struct home_job *)calloc(1, sizeof *h);
	if (!h)
		return -1;
	h->m = m;
	h->cfg = cfg;
	h->t = t;
	h->phase = HOME_AUTH;
	h->job.work = home_work;
	h->job.done = home_done;
	h->job.drop = home_drop;
	h->job.user = h;
	h->job.priority = LOOP_BACKGROUND;
	h->seq = chain_begin(&home_chain);
	const uint32_t seq = h->seq;
	home_active = h;
	view_banner_set("loading…");
	loop_submit(&h->job);
	/* Without a worker the chain has run to its end. */
	return chain_rc(&home_chain, seq);
}

int flow_open(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *channel)
{
	if (!m || !channel || !channel[0])
		return -1;
	/* The id may belong to the tapped widget, which the next screen
	 * destroys. */
	char chan[MODEL_ID_CAP];
	text_copy(chan, sizeof chan, channel);
	struct channel_entry *e = model_find(m, chan);
	if (e && e != &m->visit) {
		model_open_channel(m, chan);
		/* At the first unread message: older pages may cost calls, made
		 * here only without a worker (the flows' own runs); with one the
		 * tap never waits on them, and the conversation opens at the
		 * oldest message held when the first unread lies older. */
		int save = 0, further = 0;
		if (cfg && t && !loop_running()) {
			struct call_ctx ctx = {cfg, t};
			open_at_first_unread(&ctx, e, &save);
		} else {
			further = open_at_first_unread(nullptr, e, &save);
		}
		if (save)
			flow_save(m, cfg);
		int rc = model_paint(m, cfg);
		flow_save_screen(m, cfg);
		if (further && cfg && t)
			read_to_first_unread(m, cfg, t, e);
		return rc;
	}
	if (!cfg || !t)
		return -1;
	/* Not watched: it is visited, named and shown with its history, and
	 * no watched conversation gives way. */
	const struct directory_entry *d = directory_find(chan);
	e = model_visit(m, chan, nullptr);
	if (d) {
		e->kind = d->kind;
		if (d->kind != CONV_IM || (d->flags & DIR_PERSON))
			text_copy(e->name, sizeof e->name, d->name);
	}
	model_open_channel(m, chan);
	model_paint(m, cfg);
	/* conversations.info first: its name when it has none, and where the
	 * user read to, so that it opens at the first unread message. */
	struct history_task task;
	history_begin(&task, HISTORY_NEWEST, e, HISTORY_FILL_PAGES);
	return read_start(m, cfg, t, e, READ_VISIT, 0, 1, &task);
}

int flow_page(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *channel, int older)
{
	if (!m || !cfg || !t || !channel || !channel[0])
		return -1;
	struct channel_entry *e = model_find(m, channel);
	if (!e)
		return -1;
	/* Within the stored messages a page turn is only a repaint. */
	const struct ui_page at = paint_shown_page();
	const bool here =
	    view_current_screen() == SCREEN_CHANNEL && strcmp(m->open_channel_id, channel) == 0;
	if (here && (older ? at.page > 0 : !at.newest)) {
		paint_turn(channel, older);
		model_paint(m, cfg);
		return 0;
	}
	/* Nothing that way: no call, no progress text. */
	struct history_task task;
	if (history_begin(&task, older ? HISTORY_OLDER : HISTORY_NEWER, e, 0) != 0)
		return 1;
	return read_start(m, cfg, t, e, older ? READ_OLDER : READ_NEWER, here, 0, &task);
}

int flow_newest(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m || !cfg || !t)
		return -1;
	if (view_current_screen() == SCREEN_THREAD)
		return thread_view_newest(m, cfg, t);
	if (view_current_screen() != SCREEN_CHANNEL)
		return -1;
	struct channel_entry *e = model_find(m, m->open_channel_id);
	if (!e)
		return -1;
	paint_set_anchor(e->id, nullptr, nullptr);
	if (history_can_newer(e)) {
		struct history_task task;
		history_begin(&task, HISTORY_NEWEST, e, HISTORY_FILL_PAGES);
		return read_start(m, cfg, t, e, READ_NEWEST, 1, 0, &task);
	}
	return model_paint(m, cfg);
}

/* ---- sending: one job, never cut ---- */

/* A send in progress: copies of what the worker posts, its answers. */
struct send_job {
	struct loop_job job;
	struct model *m;
	const struct config *cfg;
	const struct http_transport *t;
	uint32_t token; /* what the screen waited for at the tap */
	uint32_t seq;
	char chan[MODEL_ID_CAP], thread[MODEL_TS_CAP];
	struct incoming_message echo; /* the text; its ts from the answer */
	char self[MODEL_ID_CAP];        /* the signed-in user, "" not known */
	char self_name[MSG_SENDER_CAP]; /* their name as their messages carry it */
	int32_t rc, shaped;
	struct slack_result r;
	struct message_entry sent; /* the answer's message, rendered */
};

static struct chain_result send_chain;

static void send_free(struct send_job *j)
{
	free(j->r.body);
	msg_release(&j->sent);
	free(j);
}

/* On the worker: the post, then (for a message in the conversation) the
 * message as the service keeps it, rendered, and the read mark up to it. */
static void send_work(struct loop_job *job)
{
	struct send_job *j = (struct send_job *)job->user;
	const struct call_ctx ctx = {j->cfg, loop_transport(j->t)};
	j->rc = slack_chat_post_message(j->cfg, ctx.transport, &j->r, j->chan, j->echo.text,
	                                j->thread[0] ? j->thread : NULL);
	if (j->rc != 0)
		return;
	json_member_string(j->r.body, body_end(j->r.body), "ts", j->echo.ts, sizeof j->echo.ts);
	if (!j->echo.ts[0])
		return;
	/* The message as the service keeps it (the answer's "message"), so
	 * it reads the same as when a refresh brings it: the user's own name,
	 * the text rendered as every message is. */
	const char *obj, *end;
	if (json_member_object(j->r.body, body_end(j->r.body), "message", &obj, &end)) {
		struct render_options opt;
		memset(&opt, 0, sizeof opt);
		opt.resolve_mention = resolve_mention;
		opt.user = (void *)&ctx;
		text_copy(j->sent.ts, sizeof j->sent.ts, j->echo.ts);
		shape_fill(&j->sent, obj, end, &ctx, &opt);
		j->shaped = 1;
	} else {
		/* Without it, the text as typed under the name every message of
		 * the user's carries ("you" only while the user is not known). */
		if (j->self[0])
			resolve_sender(&ctx, j->self, j->self_name, sizeof j->self_name);
		else
			text_copy(j->self_name, sizeof j->self_name, "you");
	}
	if (j->thread[0])
		return; /* a reply: kept with its thread, the conversation unread as it was */
	/* What the user wrote they have read: marked up to the message sent
	 * (a failed mark is made again by the next one). */
	struct slack_result mark;
	if (slack_conversations_mark(j->cfg, ctx.transport, &mark, j->chan, j->echo.ts) == 0)
		free(mark.body);
	else
		free(mark.body);
}

static void send_finish(struct send_job *j, int rc)
{
	chain_end(&send_chain, j->seq, rc);
	send_free(j);
}

static void send_done(struct loop_job *job)
{
	struct send_job *j = (struct send_job *)job->user;
	struct model *m = j->m;
	const struct config *cfg = j->cfg;
	const bool waited = j->token == screen_table_token();
	if (job->cancelled || j->rc != 0) {
		/* Not sent: the draft stays; said when the screen still waits. */
		if (waited)
			report_failure(&j->r);
		else
			free(j->r.body);
		j->r.body = nullptr;
		send_finish(j, -1);
		return;
	}
	/* Sent: its draft is no more. */
	compose_sent(cfg, j->chan, j->thread);
	if (j->thread[0]) {
		/* The root held in the channel counts the reply at once. */
		struct channel_entry *held = model_find(m, j->chan);
		struct message_entry *root = held ? msg_find(held, j->thread) : nullptr;
		if (root && j->echo.ts[0] && ts_cmp(j->echo.ts, root->latest_reply) > 0) {
			root->reply_count++;
			text_copy(root->latest_reply, sizeof root->latest_reply, j->echo.ts);
			flow_save(m, cfg);
		}
		if (j->echo.ts[0])
			thread_view_replied(cfg, j->chan, j->thread, j->shaped ? &j->sent : nullptr,
			                    &j->echo, j->self_name);
		/* Show the thread again at its end, so the reply appears and the
		 * entry is emptied instead of inviting a second send. */
		view_banner_set("");
		if (waited)
			thread_view_open(m, cfg, j->t, j->chan, j->thread, 1);
		send_finish(j, 0);
		return;
	}
	/* An unwatched conversation is visited (never taking a watched one's
	 * place) when the user still waits on it; else the message goes to
	 * the conversation only when it is held. */
	struct channel_entry *e = model_find(m, j->chan);
	if (waited) {
		e = model_visit(m, j->chan, NULL);
		model_open_channel(m, j->chan);
	}
	if (!e) {
		send_finish(j, 0);
		return;
	}
	struct message_entry *sent = nullptr;
	if (j->shaped && (sent = msg_open_slot(e, j->echo.ts)) != nullptr) {
		msg_move(sent, &j->sent);
	} else if (j->echo.ts[0]) {
		/* Without the answer's message: the text as typed. */
		struct render_options opt;
		memset(&opt, 0, sizeof opt);
		opt.resolve_mention = resolve_cached;
		msg_insert(e, &j->echo, j->self_name, &opt);
	}
	/* What others wrote since the last look lies below the new message:
	 * marked as not fetched, then fetched with the newest page. */
	sent = msg_find(e, j->echo.ts);
	if (sent && sent == &e->messages[0] && model_messages_in_use(e) > 1)
		sent->flags |= MSG_GAP_BELOW;
	if (j->echo.ts[0]) {
		model_mark_read(e, j->echo.ts);
		unreads_read(j->chan, j->echo.ts);
	}
	char chan[MODEL_ID_CAP];
	text_copy(chan, sizeof chan, j->chan);
	const struct http_transport *t = j->t;
	view_banner_set("");
	flow_save(m, cfg);
	if (waited) {
		paint_set_anchor(chan, nullptr, nullptr);
		model_paint(m, cfg);
	}
	send_finish(j, 0);
	/* The gap below the sent message: the newest page, read quietly (a
	 * read already in flight leaves it to the next one). */
	struct history_task task;
	history_begin(&task, HISTORY_NEWEST, e, HISTORY_FILL_PAGES);
	read_start(m, cfg, t, e, READ_SENT, 0, 0, &task);
}

static void send_drop(struct loop_job *job)
{
	send_free((struct send_job *)job->user);
}

int flow_send(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *channel, const char *text, const char *thread_ts)
{
	if (!m || !cfg || !t || !channel || !channel[0] || !text || !text[0])
		return -1;
	/* The text may belong to an entry that the next screen destroys. */
	struct send_job *j = (struct send_job *)calloc(1, sizeof *j);
	if (!j)
		return -1;
	j->m = m;
	j->cfg = cfg;
	j->t = t;
	j->token = screen_table_token();
	text_copy(j->chan, sizeof j->chan, channel);
	text_copy(j->thread, sizeof j->thread, thread_ts);
	text_copy(j->self, sizeof j->self, roster_self_id());
	text_copy(j->echo.text, sizeof j->echo.text, text);
	j->job.work = send_work;
	j->job.done = send_done;
	j->job.drop = send_drop;
	j->job.user = j;
	j->job.priority = LOOP_USER;
	j->job.uncut = 1;
	j->seq = chain_begin(&send_chain);
	const uint32_t seq = j->seq;
	view_banner_set("sending…");
	loop_submit(&j->job);
	/* Without a worker the send has run to its end. */
	return chain_rc(&send_chain, seq);
}

/* ---- mark read: one job ---- */

/* A mark in progress: copies of what the worker sends, its answer. */
struct mark_job {
	struct loop_job job;
	struct model *m;
	const struct config *cfg;
	const struct http_transport *t;
	uint32_t token; /* what the screen waited for at the tap */
	uint32_t seq;
	char chan[MODEL_ID_CAP], mark[MODEL_TS_CAP];
	int32_t rc;
	struct slack_result r;
};

static struct chain_result mark_chain;

static void mark_work(struct loop_job *job)
{
	struct mark_job *j = (struct mark_job *)job->user;
	j->rc = slack_conversations_mark(j->cfg, loop_transport(j->t), &j->r, j->chan, j->mark);
}

static void mark_finish(struct mark_job *j, int rc)
{
	chain_end(&mark_chain, j->seq, rc);
	free(j->r.body);
	free(j);
}

/* Read here once the service took it: the position moves, the home row is
 * no longer unread. A failure is said only while the screen waits. */
static void mark_done(struct loop_job *job)
{
	struct mark_job *j = (struct mark_job *)job->user;
	const bool waited = j->token == screen_table_token();
	if (job->cancelled || j->rc != 0) {
		if (waited) {
			report_failure(&j->r);
			j->r.body = nullptr;
		}
		mark_finish(j, -1);
		return;
	}
	struct channel_entry *e = model_find(j->m, j->chan);
	if (e) {
		model_mark_read(e, j->mark);
		flow_save(j->m, j->cfg);
	}
	unreads_read(j->chan, j->mark);
	if (waited)
		view_banner_set("");
	mark_finish(j, 0);
}

static void mark_drop(struct loop_job *job)
{
	struct mark_job *j = (struct mark_job *)job->user;
	free(j->r.body);
	free(j);
}

int flow_mark_read(struct model *m, const struct config *cfg, const struct http_transport *t,
                   const char *channel, const char *ts)
{
	if (!m || !cfg || !t || !channel || !channel[0] || !ts || !ts[0])
		return -1;
	int64_t now = clock_now();
	struct channel_entry *e = model_find(m, channel);
	if (e) {
		if (e->mark_last != 0 && now - e->mark_last <= 4)
			return 1;
		e->mark_last = (int32_t)now;
	}
	/* Copies: the id and ts may belong to the tapped button. */
	struct mark_job *j = (struct mark_job *)calloc(1, sizeof *j);
	if (!j)
		return -1;
	j->m = m;
	j->cfg = cfg;
	j->t = t;
	j->token = screen_table_token();
	text_copy(j->chan, sizeof j->chan, channel);
	text_copy(j->mark, sizeof j->mark, ts);
	j->job.work = mark_work;
	j->job.done = mark_done;
	j->job.drop = mark_drop;
	j->job.user = j;
	j->job.priority = LOOP_USER;
	j->seq = chain_begin(&mark_chain);
	const uint32_t seq = j->seq;
	view_banner_set("loading…");
	loop_submit(&j->job);
	/* Without a worker the mark has run to its end. */
	return chain_rc(&mark_chain, seq);
}

void flow_views_release(void)
{
	thread_view_release();
	search_view_release();
	unreads_release();
	compose_flush();
}

int flow_text_size(struct model *m, const struct config *cfg, int32_t px)
{
	if (!m || px <= 0 || px > SETTINGS_TEXT_SIZE_MAX)
		return -1;
	int rc = -1;
	if (cfg && cfg->data_dir[0]) {
		/* Load, change, save: the other settings stay as they are. */
		struct settings s;
		settings_load(cfg->data_dir, &s);
		s.text_size = px;
		rc = settings_save(cfg->data_dir, &s);
	}
	switch (view_current_screen()) {
	case SCREEN_THREAD:
		if (thread_view_redraw(m) != 0)
			model_paint(m, cfg);
		break;
	case SCREEN_SEARCH:
		if (search_view_redraw() != 0)
			model_paint(m, cfg);
		break;
	default:
		model_paint(m, cfg);
		break;
	}
	return rc;
}
