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

/* Names every DM of the directory not yet named after its person
 * (users.info for people the users cache does not know: the first time
 * only, the users file keeps them), so that people sort by name. */
static void name_all_people(const struct config *cfg, const struct http_transport *t)
{
	static int32_t unnamed[DIRECTORY_CAP];
	int32_t k = 0;
	for (int32_t i = 0; i < directory_count() && k < DIRECTORY_CAP; i++) {
		const struct directory_entry *d = directory_at(i);
		if (d && d->kind == CONV_IM && !(d->flags & DIR_PERSON) && directory_is_mine(d))
			unnamed[k++] = i;
	}
	if (k == 0)
		return;
	struct call_ctx ctx = {cfg, t};
	view_banner_set("loading…");
	roster_name_entries(unnamed, k, &ctx);
	users_file_save_if_changed(cfg->data_dir);
	view_banner_set("");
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

int flow_pick_open(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m || !cfg || !t)
		return -1;
	shown_model = m;
	pick.mode = PICK_WATCH;
	pick.page = 0;
	struct slack_result r;
	int rc = 0;
	if (!directory_complete() && roster_read(cfg, t, &r) != 0) {
		/* What is known is shown all the same. */
		report_failure(&r);
		rc = -1;
	} else if (roster_probe_gone(cfg, t, &r) != 0) {
		report_failure(&r);
		rc = -1;
	} else {
		view_banner_set("");
	}
	if (view_current_screen() != SCREEN_REGRAB) {
		name_all_people(cfg, t);
		show_watch_page(m);
		/* The unread marks of conversations not watched: found in the
		 * background while a loop runs, the page shown again as they
		 * come (never a wait here). */
		if (rc == 0 && loop_running()) {
			unreads_on_change(unreads_changed);
			unreads_scan(cfg, t);
		}
	}
	return rc;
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

/* Opens the DM with user: conversations.open, the visitor named after the
 * person with its read state and history, then compose. */
static int open_dm(struct model *m, const struct config *cfg, const struct http_transport *t,
                   const char *user, char *out, size_t out_size)
{
	char who[MODEL_ID_CAP];
	text_copy(who, sizeof who, user);
	view_banner_set("loading…");
	struct slack_result r;
	if (slack_conversations_open(cfg, t, &r, who, NULL, "true") != 0) {
		report_failure(&r);
		report_first_paint(m, cfg);
		return -1;
	}
	char id[MODEL_ID_CAP] = "", last_read[MODEL_TS_CAP];
	int32_t count = -1;
	const char *end = r.body + strlen(r.body);
	const char *channel = NULL, *channel_end = NULL;
	if (json_member_object(r.body, end, "channel", &channel, &channel_end))
		json_member_string(channel, channel_end, "id", id, sizeof id);
	int have_read = roster_take_read_state(r.body, last_read, sizeof last_read, &count) == 0;
	free(r.body);
	if (!id[0]) {
		view_banner_set(UNKNOWN_USER);
		return -1;
	}
	char display[USER_NAME_CAP];
	if (!users_cache_get(who, display, sizeof display))
		text_copy(display, sizeof display, who);
	struct channel_entry *e = model_visit(m, id, display);
	e->kind = CONV_IM;
	model_open_channel(m, id);
	/* Its history, so that the DM shows what was said before. */
	struct call_ctx ctx = {cfg, t};
	int save = 0, repaint = 0;
	if (history_newest(&ctx, e, HISTORY_FILL_PAGES, &r, &save, &repaint) == 0) {
		view_banner_set("");
	} else {
		report_failure(&r);
	}
	if (have_read)
		model_read_state(e, last_read, count);
	flow_save(m, cfg);
	pick.mode = PICK_NONE;
	char title[DIRECTORY_LABEL_CAP];
	roster_label(m, id, title, sizeof title);
	/* What the user had begun writing to them, if anything. */
	const struct draft *d = compose_kept();
	const bool drafted = strcmp(d->channel, id) == 0 && !d->thread_ts[0] && d->text[0];
	view_show_compose(id, title, NULL, NULL, NULL, drafted ? d->text : NULL);
	if (out && out_size)
		text_copy(out, out_size, id);
	return 0;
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
