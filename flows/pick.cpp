/* The picker's two lists (the watch list, people for a new DM) and the new
 * DM flow: pages of rows handed to the view, taps turned into changes of
 * the watch list or a DM opened. */
#include "flows/pick.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "client/json.h"
#include "client/slack.h"
#include "client/users_cache.h"
#include "client/users_file.h"
#include "core/text.h"
#include "flows/compose.h"
#include "flows/flow.h"
#include "flows/history.h"
#include "flows/loop.h"
#include "flows/paint.h"
#include "flows/pass.h"
#include "flows/pick_hooks.h"
#include "flows/report.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "flows/unreads.h"
#include "flows/view.h"
#include "merge/merge.h"

#define UNKNOWN_USER "unknown user — not in the cached users"
#define LIST_FULL "the watch list is full — remove one first"

/* Rows of the watch list: a directory index, or -(k + 1) for entry k of
 * the watch list when the directory does not list it (a read that failed,
 * a channel left meanwhile): it is shown so that it can be taken off. */
#define WATCH_ROWS (WATCH_MAX + DIRECTORY_CAP)
static int32_t rows[WATCH_ROWS];
/* What each row shows: its name and, for people, where it sorts. */
static char row_names[WATCH_ROWS][USER_NAME_CAP];
static struct ui_pick_item items[WATCH_ROWS];

static struct {
	int32_t mode; /* enum pick_mode */
	int32_t page;
	int32_t people; /* people listed */
	char ids[PICK_PEOPLE_CAP][USER_ID_CAP];
	char names[PICK_PEOPLE_CAP][USER_NAME_CAP];
} pick;

int pick_mode(void)
{
	return pick.mode;
}

/* ---- the note ---- */

void pick_watch_note(int watched, int limit, char *out, size_t cap)
{
	if (!out || cap == 0)
		return;
	if (watched >= limit)
		snprintf(out, cap,
		         "%d of %d watched: the list is full — tap a watched one to remove it",
		         watched, limit);
	else
		snprintf(out, cap, "%d of %d watched — tap to add or remove", watched, limit);
}

/* ---- the watch list ---- */

static int lower(int c)
{
	return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

/* Names compared by ASCII letters without case, then byte for byte. */
static int compare_text(const char *a, const char *b)
{
	for (size_t i = 0;; i++) {
		int x = lower((unsigned char)a[i]), y = lower((unsigned char)b[i]);
		if (x != y || !x)
			return x != y ? x - y : strcmp(a, b);
	}
}

/* The name a directory row shows: a channel's or a group's name; a DM's
 * person (from the directory once named, else the users cache), else the
 * person's id, else the conversation's. 1 when it is a name, 0 an id. */
static int row_name(const struct directory_entry *d, char *out, size_t cap)
{
	if (d->kind != CONV_IM || (d->flags & DIR_PERSON)) {
		text_copy(out, cap, d->name[0] ? d->name : d->id);
		return d->name[0] != 0;
	}
	if (d->user[0] && users_cache_get(d->user, out, cap))
		return 1;
	text_copy(out, cap, d->user[0] ? d->user : d->id);
	return 0;
}

static int is_person(const struct directory_entry *d)
{
	return d->kind == CONV_IM || d->kind == CONV_MPIM;
}

/* The watch list's rows: entries the directory does not list first, then
 * channels by name, then people (DMs and group DMs) by name, those whose
 * person is not named yet last. */
static int32_t watch_rows(void)
{
	const struct watch_list *w = roster_watch();
	int32_t n = 0;
	for (int32_t k = 0; k < w->count; k++) {
		const struct directory_entry *d = directory_find(w->ids[k]);
		if (!d || !directory_is_mine(d))
			rows[n++] = -(k + 1);
	}
	const int32_t listed = n;
	n += directory_order(rows + n, DIRECTORY_CAP);
	static int32_t named[WATCH_ROWS];
	for (int32_t i = listed; i < n; i++) {
		const struct directory_entry *d = directory_at(rows[i]);
		named[i] = d ? row_name(d, row_names[i], sizeof row_names[i]) : 0;
	}
	/* Sorted by position so that names follow their rows. */
	static int32_t order[WATCH_ROWS];
	for (int32_t i = listed; i < n; i++)
		order[i - listed] = i;
	std::stable_sort(order, order + (n - listed), [](int32_t a, int32_t b) {
		const struct directory_entry *x = directory_at(rows[a]), *y = directory_at(rows[b]);
		const int px = x && is_person(x), py = y && is_person(y);
		if (px != py)
			return px < py;
		if (named[a] != named[b])
			return named[a] > named[b];
		return compare_text(row_names[a], row_names[b]) < 0;
	});
	static int32_t sorted_rows[WATCH_ROWS];
	static char sorted_names[WATCH_ROWS][USER_NAME_CAP];
	for (int32_t i = 0; i < n - listed; i++) {
		sorted_rows[i] = rows[order[i]];
		memcpy(sorted_names[i], row_names[order[i]], sizeof sorted_names[i]);
	}
	for (int32_t i = 0; i < n - listed; i++) {
		rows[listed + i] = sorted_rows[i];
		memcpy(row_names[listed + i], sorted_names[i], sizeof row_names[0]);
	}
	return n;
}

/* Unread messages of a conversation, as the unreads scan or the model
 * knows them; 0 when none is known. */
static int32_t unread_of(const struct model *m, const char *id)
{
	const struct unread_entry *u = unreads_find(id);
	if (u)
		return u->count;
	const struct channel_entry *e = model_find(m, id);
	return e && e->unread > 0 ? e->unread : 0;
}

static void show_watch_page(struct model *m)
{
	const struct watch_list *w = roster_watch();
	const int32_t total = watch_rows();
	for (int32_t k = 0; k < total; k++) {
		const int32_t row = rows[k];
		struct ui_pick_item *it = &items[k];
		if (row < 0) {
			const char *id = w->ids[-row - 1];
			const struct channel_entry *e = model_find(m, id);
			it->id = id;
			it->name = e && e->name[0] ? e->name : id;
			it->is_dm = e ? model_is_dm(e) : id[0] == 'D';
			it->marked = 1;
			it->unread = unread_of(m, id);
			continue;
		}
		const struct directory_entry *d = directory_at(row);
		it->id = d->id;
		it->name = row_names[k];
		it->is_dm = is_person(d);
		it->marked = watch_list_has(w, d->id);
		it->unread = unread_of(m, d->id);
	}
	char note[PICK_NOTE_CAP];
	pick_watch_note(w->count, m->watch_limit, note, sizeof note);
	struct ui_page shown;
	view_show_picker("Watch list", note, items, total, pick.page, &shown);
	pick.page = shown.page;
}

/* The model the watch list page shows marks from, for a repaint when the
 * unreads scan learns more. */
static struct model *shown_model;

static void unreads_changed(void)
{
	if (pick.mode == PICK_WATCH && shown_model && view_current_screen() == SCREEN_PICKER)
		show_watch_page(shown_model);
}

/* ---- the picker's reads: a chain of user jobs ---- */

/* The people named per job: a tap's calls share LOOP_USER_LIMIT_MS. */
#define NAMES_PER_JOB 8

/* What a job of the picker's chain asks. */
enum pick_phase {
	PICK_READ_LIST = 0,  /* one page of conversations.list (no read was complete) */
	PICK_READ_PROBE = 1, /* one probe of a DM with a deactivated person */
	PICK_READ_NAMES = 2, /* users.info of DM partners not named yet */
	PICK_READ_OVER = 3,
};

/* The chain in progress: copies of what the worker asks (it never reads
 * the directory), its answers. */
struct pick_job {
	struct loop_job job;
	struct model *m;
	const struct config *cfg;
	const struct http_transport *t;
	uint32_t token; /* what the screen waited for when the picker opened */
	uint32_t seq;
	int32_t phase;   /* enum pick_phase */
	int32_t scanned; /* the unreads scan started at the opening */
	/* The list. */
	struct roster_list_read list;
	/* The probes. */
	char probe_id[ROSTER_FILL_PROBES][MODEL_ID_CAP];
	int32_t probe_kind[ROSTER_FILL_PROBES];
	int32_t probes, probe;
	char probe_ts[MODEL_TS_CAP];
	/* The people to name, the first `named` asked. */
	char people[DIRECTORY_CAP][USER_ID_CAP];
	int32_t npeople, named;
	/* The worker's answer. */
	int32_t rc;
	struct slack_result r;
};

static struct pick_job *pick_active; /* one chain at a time */
static uint32_t pick_seq, pick_last; /* chains begun, the last ended */
static int32_t pick_last_rc;

/* The directory's DMs not named after their person yet, into idx. */
static int32_t unnamed_people(int32_t *idx, int32_t cap)
{
	int32_t k = 0;
	for (int32_t i = 0; i < directory_count() && k < cap; i++) {
		const struct directory_entry *d = directory_at(i);
		if (d && d->kind == CONV_IM && !(d->flags & DIR_PERSON) && directory_is_mine(d))
			idx[k++] = i;
	}
	return k;
}

/* Names what the users cache knows (no call); then the people it does
 * not know, to be asked, into j. Returns how many are to be asked. */
static int32_t plan_names(struct pick_job *j)
{
	static int32_t idx[DIRECTORY_CAP];
	const int32_t k = unnamed_people(idx, DIRECTORY_CAP);
	roster_name_entries(idx, k, nullptr);
	j->npeople = j->named = 0;
	for (int32_t i = 0; i < k; i++) {
		const struct directory_entry *d = directory_at(idx[i]);
		if (d && !(d->flags & DIR_PERSON) && d->user[0] && !users_cache_refused(d->user))
			text_copy(j->people[j->npeople++], sizeof j->people[0], d->user);
	}
	return j->npeople;
}

/* The first phase from `from` on that has something to ask, planned into
 * j; PICK_READ_OVER when none has. */
static int32_t plan_from(struct pick_job *j, int32_t from)
{
	if (from <= PICK_READ_LIST && !directory_complete() && !flow_home_running() &&
	    !roster_listing()) {
		/* (A home chain or another read of the list meanwhile makes
		 * it whole.) */
		memset(&j->list, 0, sizeof j->list);
		return PICK_READ_LIST;
	}
	if (from <= PICK_READ_PROBE) {
		/* Only a DM with a deactivated person that holds a message is
		 * the user's: those never asked are asked now. */
		j->probes = j->probe = 0;
		for (int32_t i = 0; i < directory_count() && j->probes < ROSTER_FILL_PROBES; i++) {
			const struct directory_entry *d = directory_at(i);
			if (!(d->flags & DIR_USER_DELETED) || (d->flags & DIR_PROBED))
				continue;
			text_copy(j->probe_id[j->probes], sizeof j->probe_id[0], d->id);
			j->probe_kind[j->probes++] = d->kind;
		}
		if (j->probes > 0)
			return PICK_READ_PROBE;
	}
	if (from <= PICK_READ_NAMES && plan_names(j) > 0)
		return PICK_READ_NAMES;
	return PICK_READ_OVER;
}

/* 1 while the screen still waits for the chain: the watch list shown and
 * left by nothing since. */
static int pick_waited(const struct pick_job *j)
{
	return j->token == screen_table_token() && pick.mode == PICK_WATCH &&
	       view_current_screen() == SCREEN_PICKER;
}

/* The unread marks of conversations not watched: found in the background
 * while a loop runs, the page shown again as they come (never a wait). */
static void scan_unreads(const struct config *cfg, const struct http_transport *t)
{
	if (!loop_running())
		return;
	unreads_on_change(unreads_changed);
	unreads_scan(cfg, t);
}

static void pick_free(struct pick_job *j)
{
	if (pick_active == j)
		pick_active = nullptr;
	free(j->r.body);
	free(j);
}

/* The chain is over (0 whole, -1 a call failed): the page shown again
 * with what it brought when the screen still waits. */
static void pick_finish(struct pick_job *j, int rc)
{
	const int waited = pick_waited(j);
	struct model *m = j->m;
	const struct config *cfg = j->cfg;
	const struct http_transport *t = j->t;
	const int scanned = j->scanned;
	pick_last = j->seq;
	pick_last_rc = rc;
	if (rc != 0) {
		if (waited) {
			report_failure(&j->r);
			j->r.body = nullptr;
		}
		pick_free(j);
		return;
	}
	pick_free(j);
	if (!waited)
		return;
	view_banner_set("");
	show_watch_page(m);
	if (!scanned)
		scan_unreads(cfg, t);
}

static void pick_work(struct loop_job *job)
{
	struct pick_job *j = (struct pick_job *)job->user;
	const struct call_ctx ctx = {j->cfg, loop_transport(j->t)};
	free(j->r.body);
	memset(&j->r, 0, sizeof j->r);
	switch (j->phase) {
	case PICK_READ_LIST:
		j->rc = roster_list_ask(j->cfg, ctx.transport, &j->list, &j->r);
		break;
	case PICK_READ_PROBE:
		j->rc = roster_probe_ask(j->cfg, ctx.transport, j->probe_id[j->probe],
		                         j->probe_kind[j->probe], j->probe_ts, sizeof j->probe_ts,
		                         &j->r);
		break;
	case PICK_READ_NAMES:
		/* The users cache keeps what each answer names; a failure only
		 * leaves the id shown. */
		for (int32_t i = j->named; i < j->npeople && i < j->named + NAMES_PER_JOB; i++) {
			char who[USER_NAME_CAP];
			resolve_user(&ctx, j->people[i], who, sizeof who);
		}
		j->rc = 0;
		break;
	default:
		j->rc = -1;
		break;
	}
}

/* The next phase's first job, or the end of the chain. */
static void pick_next(struct pick_job *j, int32_t from)
{
	j->phase = plan_from(j, from);
	if (j->phase == PICK_READ_OVER)
		pick_finish(j, 0);
	else
		loop_submit(&j->job);
}

static void pick_done(struct loop_job *job)
{
	struct pick_job *j = (struct pick_job *)job->user;
	if (job->cancelled) {
		/* Never ran: nothing to say (a list read begun ends with what
		 * it read). */
		if (j->phase == PICK_READ_LIST)
			roster_list_failed(&j->list);
		pick_last = j->seq;
		pick_last_rc = -1;
		pick_free(j);
		return;
	}
	switch (j->phase) {
	case PICK_READ_LIST: {
		if (j->rc != 0) {
			roster_list_failed(&j->list);
			pick_finish(j, -1);
			return;
		}
		if (roster_list_take(&j->list, j->r.body, pick_waited(j))) {
			loop_submit(job);
			return;
		}
		/* The rows as listed now, while the rest is asked. */
		if (pick_waited(j))
			show_watch_page(j->m);
		pick_next(j, PICK_READ_PROBE);
		return;
	}
	case PICK_READ_PROBE:
		if (j->rc < 0) {
			pick_finish(j, -1);
			return;
		}
		/* One refused for its own sake (1) stays unasked. */
		if (j->rc == 0)
			roster_probe_store(j->probe_id[j->probe], j->probe_ts);
		if (++j->probe < j->probes) {
			loop_submit(job);
			return;
		}
		pick_next(j, PICK_READ_NAMES);
		return;
	case PICK_READ_NAMES: {
		j->named += NAMES_PER_JOB;
		static int32_t idx[DIRECTORY_CAP];
		roster_name_entries(idx, unnamed_people(idx, DIRECTORY_CAP), nullptr);
		users_file_save_if_changed(j->cfg->data_dir);
		if (j->named < j->npeople) {
			loop_submit(job);
			return;
		}
		pick_finish(j, 0);
		return;
	}
	default:
		pick_finish(j, -1);
		return;
	}
}

static void pick_drop(struct loop_job *job)
{
	pick_free((struct pick_job *)job->user);
}

int flow_pick_open(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m || !cfg || !t)
		return -1;
	shown_model = m;
	pick.mode = PICK_WATCH;
	pick.page = 0;
	if (pick_active) {
		/* A chain still runs (the picker left and opened again): this
		 * screen waits for it now. */
		show_watch_page(m);
		pick_active->token = screen_table_token();
		view_banner_set("loading…");
		return 0;
	}
	struct pick_job *j = (struct pick_job *)calloc(1, sizeof *j);
	if (!j) {
		show_watch_page(m);
		return -1;
	}
	/* Planned first: the DMs the users cache can name are named now. */
	j->phase = plan_from(j, PICK_READ_LIST);
	/* What is held, at once; the rows fill as the answers come. */
	show_watch_page(m);
	/* With the list read whole, the unread marks are looked for at once. */
	j->scanned = directory_complete();
	if (j->scanned)
		scan_unreads(cfg, t);
	if (j->phase == PICK_READ_OVER) {
		free(j);
		view_banner_set("");
		return 0;
	}
	j->m = m;
	j->cfg = cfg;
	j->t = t;
	j->token = screen_table_token();
	j->job.work = pick_work;
	j->job.done = pick_done;
	j->job.drop = pick_drop;
	j->job.user = j;
	j->job.priority = LOOP_USER;
	j->seq = ++pick_seq;
	const uint32_t seq = j->seq;
	pick_active = j;
	view_banner_set("loading…");
	loop_submit(&j->job);
	/* Without a worker the chain has run to its end. */
	return pick_last == seq ? pick_last_rc : 0;
}

static int toggle(struct model *m, const struct config *cfg, const char *id)
{
	struct watch_list *w = roster_watch();
	int rc = 0;
	if (watch_list_has(w, id)) {
		watch_list_remove(w, id);
	} else if (w->count >= m->watch_limit || watch_list_add(w, id, m->watch_limit) != 0) {
		view_banner_set(LIST_FULL);
		rc = 1;
	}
	if (rc == 0) {
		/* The choice first, then the model that follows it. */
		w->origin = WATCH_USER;
		watch_list_save(w, cfg->data_dir);
		roster_apply(m);
		flow_save(m, cfg);
	}
	show_watch_page(m);
	return rc;
}

/* ---- people ---- */

/* 1 when needle is in hay, ASCII letters without case. */
static int contains_nocase(const char *hay, const char *needle)
{
	size_t n = strlen(needle);
	if (n == 0)
		return 1;
	for (; *hay; hay++) {
		size_t i = 0;
		while (i < n && hay[i] &&
		       lower((unsigned char)hay[i]) == lower((unsigned char)needle[i]))
			i++;
		if (i == n)
			return 1;
	}
	return 0;
}

static int compare_names(const void *pa, const void *pb)
{
	const struct users_cache_person *a = (const struct users_cache_person *)pa;
	const struct users_cache_person *b = (const struct users_cache_person *)pb;
	for (size_t i = 0;; i++) {
		int x = lower((unsigned char)a->name[i]), y = lower((unsigned char)b->name[i]);
		if (x != y || !x)
			return x != y ? x - y : strcmp(a->id, b->id);
	}
}

/* The people known, those whose names hold typed (else all), by name.
 * 1 when someone's name holds typed. */
static int list_people(const char *typed)
{
	static struct users_cache_person all[USERS_CACHE_SLOTS], shown[USERS_CACHE_SLOTS];
	const int n = users_cache_people(all, USERS_CACHE_SLOTS);
	int kept = 0, matched = 0;
	for (int pass = 0; pass < 2 && kept == 0; pass++) {
		matched = pass == 0;
		for (int i = 0; i < n; i++) {
			const struct users_cache_person *p = &all[i];
			if (strcmp(p->id, roster_self_id()) == 0)
				continue;
			if (pass == 0 && !contains_nocase(p->name, typed) &&
			    !contains_nocase(p->real_name, typed) &&
			    !contains_nocase(p->handle, typed))
				continue;
			shown[kept++] = *p;
		}
	}
	qsort(shown, (size_t)kept, sizeof shown[0], compare_names);
	pick.people = kept < PICK_PEOPLE_CAP ? kept : PICK_PEOPLE_CAP;
	for (int i = 0; i < pick.people; i++) {
		text_copy(pick.ids[i], sizeof pick.ids[i], shown[i].id);
		text_copy(pick.names[i], sizeof pick.names[i], shown[i].name);
	}
	return matched;
}

static void show_people_page(void)
{
	for (int32_t k = 0; k < pick.people; k++)
		items[k] = {pick.ids[k], pick.names[k], 1, 0, 0};
	struct ui_page shown;
	view_show_picker("New DM", "People known here — tap one to write to them", items,
	                 pick.people, pick.page, &shown);
	pick.page = shown.page;
}

/* ---- a new DM: a chain of user jobs ---- */

/* What a job of the new DM asks. */
enum dm_phase {
	DM_OPEN = 0,    /* conversations.open */
	DM_HISTORY = 1, /* one request of the DM's history */
};

/* A new DM in progress: copies of what the worker asks, its answers. */
struct dm_job {
	struct loop_job job;
	struct model *m;
	const struct config *cfg;
	const struct http_transport *t;
	uint32_t token; /* what the screen waited for at the tap */
	uint32_t seq;
	int32_t phase; /* enum dm_phase */
	char who[MODEL_ID_CAP];
	/* From conversations.open: the DM and where the user read to. */
	char id[MODEL_ID_CAP], last_read[MODEL_TS_CAP];
	int32_t unread, have_read;
	/* Its history. */
	struct history_task task;
	struct merge_batch batch;
	int32_t save, repaint, history_failed;
	/* The worker's answer. */
	int32_t rc;
	struct slack_result r;
};

static struct dm_job *dm_pending; /* the DM the screen waits for */
static uint32_t dm_seq, dm_last;  /* DMs begun, the last ended */
static int32_t dm_last_rc;
static char dm_opened[MODEL_ID_CAP]; /* the last one's id, when it opened */

static void dm_work(struct loop_job *job)
{
	struct dm_job *j = (struct dm_job *)job->user;
	const struct call_ctx ctx = {j->cfg, loop_transport(j->t)};
	free(j->r.body);
	memset(&j->r, 0, sizeof j->r);
	merge_batch_free(&j->batch);
	if (j->phase == DM_HISTORY) {
		j->rc = history_fetch(&j->task, &ctx, &j->r, &j->batch);
		return;
	}
	j->rc = slack_conversations_open(j->cfg, ctx.transport, &j->r, j->who, NULL, "true");
	if (j->rc != 0)
		return;
	const char *end = j->r.body + strlen(j->r.body);
	const char *channel = NULL, *channel_end = NULL;
	if (json_member_object(j->r.body, end, "channel", &channel, &channel_end))
		json_member_string(channel, channel_end, "id", j->id, sizeof j->id);
	j->have_read =
	    roster_take_read_state(j->r.body, j->last_read, sizeof j->last_read, &j->unread) == 0;
	free(j->r.body);
	j->r.body = NULL;
}

static void dm_free(struct dm_job *j)
{
	if (dm_pending == j)
		dm_pending = NULL;
	free(j->r.body);
	merge_batch_free(&j->batch);
	free(j);
}

static void dm_finish(struct dm_job *j, int rc)
{
	dm_last = j->seq;
	dm_last_rc = rc;
	if (rc == 0)
		text_copy(dm_opened, sizeof dm_opened, j->id);
	dm_free(j);
}

/* 1 while the screen still waits for this DM (no back, no other screen,
 * no later new DM). */
static int dm_waited(const struct dm_job *j)
{
	return j->token == screen_table_token() && dm_pending == j;
}

/* The DM held with its history: read state, saved and, when the screen
 * still waits, opened and composed to. */
static void dm_end(struct dm_job *j, struct channel_entry *e)
{
	struct model *m = j->m;
	const struct config *cfg = j->cfg;
	const int waited = dm_waited(j);
	if (j->have_read)
		model_read_state(e, j->last_read, j->unread);
	if (waited) {
		pick.mode = PICK_NONE;
		model_open_channel(m, j->id);
	}
	flow_save(m, cfg);
	if (!waited) {
		dm_finish(j, 0);
		return;
	}
	if (j->history_failed) {
		report_failure(&j->r);
		j->r.body = NULL;
	} else {
		view_banner_set("");
	}
	char id[MODEL_ID_CAP], title[DIRECTORY_LABEL_CAP];
	text_copy(id, sizeof id, j->id);
	roster_label(m, id, title, sizeof title);
	dm_finish(j, 0);
	/* What the user had begun writing to them, if anything. */
	const struct draft *d = compose_kept();
	const bool drafted = strcmp(d->channel, id) == 0 && !d->thread_ts[0] && d->text[0];
	view_show_compose(id, title, NULL, NULL, NULL, drafted ? d->text : NULL);
}

/* 1 when the DM may take the visitor's place: it is watched, or the
 * visitor is not what the user has open (a conversation opened after the
 * tap keeps its place). */
static int dm_may_visit(const struct model *m, const char *id, int waited)
{
	const struct channel_entry *e = model_find(m, id);
	if (waited || (e && e != &m->visit))
		return 1;
	return !m->visit.id[0] || strcmp(m->visit.id, id) == 0 ||
	       strcmp(m->open_channel_id, m->visit.id) != 0;
}

static void dm_done(struct loop_job *job)
{
	struct dm_job *j = (struct dm_job *)job->user;
	const int waited = dm_waited(j);
	if (job->cancelled) {
		dm_finish(j, -1);
		return;
	}
	if (j->phase == DM_OPEN) {
		if (j->rc != 0 || !j->id[0]) {
			/* Said only while the screen waits for it. */
			if (waited && j->rc != 0) {
				report_failure(&j->r);
				j->r.body = NULL;
				report_first_paint(j->m, j->cfg);
			} else if (waited) {
				view_banner_set(UNKNOWN_USER);
			}
			dm_finish(j, -1);
			return;
		}
		if (!dm_may_visit(j->m, j->id, waited)) {
			dm_finish(j, -1);
			return;
		}
		char display[USER_NAME_CAP];
		if (!users_cache_get(j->who, display, sizeof display))
			text_copy(display, sizeof display, j->who);
		struct channel_entry *e = model_visit(j->m, j->id, display);
		e->kind = CONV_IM;
		/* Its history, so that the DM shows what was said before. */
		if (history_begin(&j->task, HISTORY_NEWEST, e, HISTORY_FILL_PAGES) != 0) {
			dm_end(j, e);
			return;
		}
		j->phase = DM_HISTORY;
		loop_submit(job);
		return;
	}
	/* DM_HISTORY: the entry looked up afresh (another visit may have
	 * taken the visitor's place meanwhile). */
	struct channel_entry *e = model_find(j->m, j->id);
	if (!e) {
		dm_finish(j, -1);
		return;
	}
	if (j->rc != 0) {
		j->history_failed = 1;
		dm_end(j, e);
		return;
	}
	const int over = history_step(&j->task, e, &j->batch, &j->save, &j->repaint);
	merge_batch_free(&j->batch);
	if (!over) {
		loop_submit(job);
		return;
	}
	dm_end(j, e);
}

static void dm_drop(struct loop_job *job)
{
	dm_free((struct dm_job *)job->user);
}

/* Opens the DM with user: conversations.open, the visitor named after the
 * person with its read state and history, then compose; a chain of user
 * jobs ("loading…" until it ends). Without a worker it has run to its end
 * on return: 0 with the DM's id in out, or -1; with one 0 once queued. */
static int open_dm(struct model *m, const struct config *cfg, const struct http_transport *t,
                   const char *user, char *out, size_t out_size)
{
	if (out && out_size)
		out[0] = '\0';
	struct dm_job *j = (struct dm_job *)calloc(1, sizeof *j);
	if (!j)
		return -1;
	j->m = m;
	j->cfg = cfg;
	j->t = t;
	j->token = screen_table_token();
	j->phase = DM_OPEN;
	text_copy(j->who, sizeof j->who, user);
	j->job.work = dm_work;
	j->job.done = dm_done;
	j->job.drop = dm_drop;
	j->job.user = j;
	j->job.priority = LOOP_USER;
	j->seq = ++dm_seq;
	const uint32_t seq = j->seq;
	dm_pending = j; /* an earlier one only updates the model */
	view_banner_set("loading…");
	loop_submit(&j->job);
	if (dm_last != seq)
		return 0; /* queued */
	if (dm_last_rc == 0 && out && out_size)
		text_copy(out, out_size, dm_opened);
	return dm_last_rc;
}

int flow_new_dm(struct model *m, const struct config *cfg, const struct http_transport *t,
                const char *name, char *out, size_t out_size)
{
	if (!m || !cfg || !t || !name || !name[0])
		return -1;
	if (name[0] == '@')
		name++;
	/* The text may belong to the entry the next screen destroys. */
	char typed[USER_NAME_CAP];
	text_copy(typed, sizeof typed, name);
	char user[MODEL_ID_CAP];
	if (users_cache_find_by_name(typed, user, sizeof user))
		return open_dm(m, cfg, t, user, out, out_size);
	/* Nobody by that name: the banner says so; someone whose name holds
	 * it: the list says who, without it. */
	const int someone = list_people(typed) && pick.people > 0;
	view_banner_set(someone ? "" : UNKNOWN_USER);
	if (pick.people == 0) {
		report_first_paint(m, cfg);
		return -1;
	}
	pick.mode = PICK_PEOPLE;
	pick.page = 0;
	show_people_page();
	return -1;
}

/* ---- taps ---- */

int flow_pick(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *id)
{
	if (!m || !cfg || !t || !id || !id[0])
		return -1;
	char copy[MODEL_ID_CAP];
	text_copy(copy, sizeof copy, id);
	if (pick.mode == PICK_WATCH)
		return toggle(m, cfg, copy);
	if (pick.mode == PICK_PEOPLE)
		return open_dm(m, cfg, t, copy, NULL, 0);
	return -1;
}

int flow_pick_page(struct model *m, const struct config *cfg, const struct http_transport *t,
                   int forward)
{
	if (!m || !cfg || !t || pick.mode == PICK_NONE)
		return -1;
	pick.page += forward ? 1 : -1;
	if (pick.page < 0)
		pick.page = 0;
	if (pick.mode == PICK_WATCH)
		show_watch_page(m);
	else
		show_people_page();
	return 0;
}

int flow_pick_leave(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m)
		return -1;
	const int was = pick.mode;
	pick.mode = PICK_NONE;
	model_paint(m, cfg);
	if (was == PICK_WATCH)
		pass_fill(cfg, t, m);
	return 0;
}

int flow_pick_busy(void)
{
	return pick_active || dm_pending ? 1 : 0;
}
