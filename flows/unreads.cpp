/* The unreads scan and screen: one background job per conversation asks
 * for its read state and the messages after it; the main thread keeps the
 * conversations that hold unread messages in screen order and shows them. */
#include "flows/unreads.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client/json.h"
#include "client/slack.h"
#include "client/users_cache.h"
#include "client/users_file.h"
#include "core/data_store.h"
#include "core/text.h"
#include "flows/dates.h"
#include "flows/loop.h"
#include "flows/paint.h"
#include "flows/report.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "flows/view.h"
#include "merge/resolve.h"
#include "model/clock.h"

/* The raw text of a preview taken from an answer: enough for one line. */
#define RAW_TEXT_CAP 1024
/* People named in one preview at most (users.info for those not known). */
#define PREVIEW_PEOPLE 4

/* ---- what was found ---- */

static struct unread_entry found[UNREADS_CAP];
static int32_t found_count;
static int found_changed; /* since the last load or save */

/* ---- the scan ---- */

/* One conversation asked on the worker: the inputs copied in by the main
 * thread, the answer read into the rest. */
struct scan_job {
	struct loop_job job;
	const struct config *cfg;
	const struct http_transport *t;
	char self[MODEL_ID_CAP];
	char id[MODEL_ID_CAP];
	int32_t kind;
	/* results */
	int32_t failed; /* 1: a call failed (error below) */
	char error[SLACK_ERROR_CAP];
	char last_read[MODEL_TS_CAP];
	int32_t service_count; /* unread_count_display, -1 none */
	int32_t count, more, mentions;
	char first[MODEL_TS_CAP], newest[MODEL_TS_CAP];
	char sender[USER_NAME_CAP]; /* who wrote the newest unread message */
	char text[RAW_TEXT_CAP];    /* its raw text */
};

static struct {
	int32_t running;
	int32_t next, total;
	char ids[DIRECTORY_CAP][MODEL_ID_CAP];
	int32_t kinds[DIRECTORY_CAP];
	const struct config *cfg;
	const struct http_transport *t;
	struct scan_job job;
	struct http_transport worker; /* the worker's own transport */
	int32_t worker_ready;
	struct model *m; /* whose read states follow what the scan learns */
} scan;

static struct {
	int32_t page;
} screen;

static void (*on_change)(void);

void unreads_on_change(void (*fn)(void))
{
	on_change = fn;
}

/* 1 when an unread message of text mentions the user: <@id> or <@id|…>. */
static int mentions_self(const char *text, const char *self)
{
	if (!self[0])
		return 0;
	const size_t n = strlen(self);
	for (const char *p = strstr(text, "<@"); p; p = strstr(p + 2, "<@"))
		if (strncmp(p + 2, self, n) == 0 && (p[2 + n] == '>' || p[2 + n] == '|'))
			return 1;
	return 0;
}

/* Messages that are no one's words: joins and leaves. */
static int counts(const char *subtype)
{
	return strcmp(subtype, "channel_join") != 0 && strcmp(subtype, "channel_leave") != 0 &&
	       strcmp(subtype, "group_join") != 0 && strcmp(subtype, "group_leave") != 0;
}

/* Names the people a preview shows (its sender, the people it mentions)
 * so that the main thread finds them in the users cache. On the worker:
 * the users cache takes its own lock. */
static void name_people(const struct call_ctx *ctx, const char *text)
{
	int named = 0;
	for (const char *p = strstr(text, "<@"); p && named < PREVIEW_PEOPLE;
	     p = strstr(p + 2, "<@")) {
		char id[MODEL_ID_CAP];
		size_t k = 0;
		for (const char *q = p + 2; *q && *q != '>' && *q != '|' && k + 1 < sizeof id; q++)
			id[k++] = *q;
		id[k] = '\0';
		char name[USER_NAME_CAP];
		if (id[0] == 'U' || id[0] == 'W') {
			resolve_user(ctx, id, name, sizeof name);
			named++;
		}
	}
}

static void scan_work(struct loop_job *job)
{
	struct scan_job *s = (struct scan_job *)job->user;
	struct call_ctx ctx = {s->cfg, s->t};
	struct slack_result r;
	memset(&r, 0, sizeof r);
	if (slack_conversations_info(s->cfg, s->t, &r, s->id) != 0) {
		s->failed = 1;
		text_copy(s->error, sizeof s->error, r.error);
		free(r.body);
		return;
	}
	roster_take_read_state(r.body, s->last_read, sizeof s->last_read, &s->service_count);
	free(r.body);
	if (!s->last_read[0] || s->service_count == 0)
		return; /* nothing known, or the service says nothing is unread */
	memset(&r, 0, sizeof r);
	if (slack_conversations_history(s->cfg, s->t, &r, s->id, nullptr, s->last_read, nullptr,
	                                UNREADS_HISTORY_LIMIT) != 0) {
		s->failed = 1;
		text_copy(s->error, sizeof s->error, r.error);
		free(r.body);
		return;
	}
	const char *end = r.body + strlen(r.body);
	int more = 0;
	json_member_bool(r.body, end, "has_more", &more);
	s->more = more;
	struct json_walk w;
	const char *obj, *oend;
	char user[MODEL_ID_CAP] = "";
	json_walk_member(&w, r.body, end, "messages");
	while (json_walk_next(&w, &obj, &oend)) {
		char ts[MODEL_TS_CAP] = "", who[MODEL_ID_CAP] = "", subtype[MODEL_TS_CAP] = "";
		json_member_string(obj, oend, "ts", ts, sizeof ts);
		json_member_string(obj, oend, "user", who, sizeof who);
		json_member_string(obj, oend, "subtype", subtype, sizeof subtype);
		/* Only what is newer than the mark (the page may hold it). */
		if (!ts[0] || ts_cmp(ts, s->last_read) <= 0 || !counts(subtype) ||
		    strcmp(who, s->self) == 0)
			continue;
		static thread_local char text[RAW_TEXT_CAP * 4];
		text[0] = '\0';
		json_member_string(obj, oend, "text", text, sizeof text);
		s->count++;
		if (mentions_self(text, s->self))
			s->mentions++;
		if (!s->newest[0]) {
			/* Newest first: the preview is the first one met. */
			text_copy(s->newest, sizeof s->newest, ts);
			text_copy(s->text, sizeof s->text, text);
			text_copy(user, sizeof user, who);
			if (!who[0])
				json_member_string(obj, oend, "username", s->sender,
				                   sizeof s->sender);
		}
		text_copy(s->first, sizeof s->first, ts);
	}
	free(r.body);
	if (user[0] && !resolve_user(&ctx, user, s->sender, sizeof s->sender))
		text_copy(s->sender, sizeof s->sender, user);
	name_people(&ctx, s->text);
}

/* Mentions first, then the newest unread message first. */
static int before(const struct unread_entry *a, const struct unread_entry *b)
{
	if ((a->mentions > 0) != (b->mentions > 0))
		return a->mentions > 0;
	return ts_cmp(a->newest, b->newest) > 0;
}

static int32_t find_index(const char *id)
{
	for (int32_t i = 0; i < found_count; i++)
		if (strcmp(found[i].id, id) == 0)
			return i;
	return -1;
}

static void remove_at(int32_t i)
{
	memmove(&found[i], &found[i + 1], (size_t)(found_count - i - 1) * sizeof found[0]);
	found_count--;
	found_changed = 1;
}

/* Puts e in its place in screen order (replacing the entry of its id). */
static void put(const struct unread_entry *e)
{
	const int32_t had = find_index(e->id);
	if (had >= 0)
		remove_at(had);
	if (found_count >= UNREADS_CAP)
		return;
	int32_t at = 0;
	while (at < found_count && !before(e, &found[at]))
		at++;
	memmove(&found[at + 1], &found[at], (size_t)(found_count - at) * sizeof found[0]);
	found[at] = *e;
	found_count++;
	found_changed = 1;
}

/* The preview: the sender, then the text rendered as a message is (names
 * from the users cache and the directory), on one line. */
static void make_preview(const struct scan_job *s, char *out, size_t cap)
{
	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_cached;
	size_t len = 0;
	char *markup = render_mrkdwn_dup(s->text, &opt, &len);
	paint_preview(s->sender, markup ? markup : "", markup ? len : 0, out, cap);
	free(markup);
}

static void show_page(void);
static void submit_next(void);

/* Errors after which asking the next conversation is no use. */
static int stops_scan(const char *error)
{
	static const char *const codes[] = {"ratelimited",      "invalid_auth",
	                                    "not_authed",       "token_revoked",
	                                    "account_inactive", "cookie_set_likely_revoked",
	                                    "request_timeout"};
	for (const char *c : codes)
		if (strcmp(error, c) == 0)
			return 1;
	return 0;
}

static void scan_done(struct loop_job *job)
{
	struct scan_job *s = (struct scan_job *)job->user;
	if (!scan.running)
		return;
	if (job->cancelled) {
		/* Cut for a tap: asked again. */
		if (loop_running())
			submit_next();
		return;
	}
	scan.next++;
	bool changed = false;
	if (s->failed) {
		if (stops_scan(s->error))
			scan.next = scan.total;
	} else {
		int32_t count = s->count;
		if (s->service_count >= 0 && (s->kind == CONV_IM || s->kind == CONV_MPIM))
			count = s->service_count;
		if (scan.m) {
			struct channel_entry *e = model_find(scan.m, s->id);
			if (e && s->last_read[0])
				model_read_state(e, s->last_read, s->service_count);
		}
		const int32_t had = find_index(s->id);
		if (count <= 0 || !s->newest[0]) {
			if (had >= 0) {
				remove_at(had);
				changed = true;
			}
		} else {
			struct unread_entry e;
			memset(&e, 0, sizeof e);
			text_copy(e.id, sizeof e.id, s->id);
			e.kind = s->kind;
			e.count = count;
			e.more = s->more;
			e.mentions = s->mentions;
			text_copy(e.last_read, sizeof e.last_read, s->last_read);
			text_copy(e.first, sizeof e.first, s->first);
			text_copy(e.newest, sizeof e.newest, s->newest);
			make_preview(s, e.preview, sizeof e.preview);
			put(&e);
			changed = true;
		}
	}
	if (scan.next >= scan.total) {
		scan.running = 0;
		changed = true;
		if (scan.cfg) {
			users_file_save_if_changed(scan.cfg->data_dir);
			unreads_save_if_changed(scan.cfg->data_dir);
		}
	}
	if (changed && view_current_screen() == SCREEN_UNREADS)
		show_page();
	else if (changed && on_change)
		on_change();
	if (scan.running && loop_running())
		submit_next();
}

static const struct http_transport *worker_transport(void)
{
	if (!loop_running())
		return scan.t;
	if (!scan.worker_ready && http_transport_init(&scan.worker) == 0)
		scan.worker_ready = 1;
	return scan.worker_ready ? &scan.worker : nullptr;
}

/* Submits the job of conversation scan.next (ends the scan past the last). */
static void submit_next(void)
{
	const struct http_transport *t = worker_transport();
	if (scan.next >= scan.total || !t) {
		scan.running = 0;
		return;
	}
	struct scan_job *s = &scan.job;
	struct loop_job keep = s->job;
	memset(s, 0, sizeof *s);
	s->job = keep;
	s->job.work = scan_work;
	s->job.done = scan_done;
	s->job.drop = nullptr;
	s->job.user = s;
	s->job.priority = LOOP_BACKGROUND;
	s->job.uncut = 0;
	s->cfg = scan.cfg;
	s->t = t;
	text_copy(s->self, sizeof s->self, roster_self_id());
	text_copy(s->id, sizeof s->id, scan.ids[scan.next]);
	s->kind = scan.kinds[scan.next];
	s->service_count = -1;
	if (loop_submit(&s->job) != 0)
		scan.running = 0;
}

int unreads_scan(const struct config *cfg, const struct http_transport *t)
{
	if (!cfg || !t)
		return -1;
	if (scan.running)
		return 1;
	scan.cfg = cfg;
	scan.t = t;
	scan.total = 0;
	scan.next = 0;
	/* Copies of the ids: the directory may be read again meanwhile. */
	int32_t order[DIRECTORY_CAP];
	const int32_t n = directory_order(order, DIRECTORY_CAP);
	for (int32_t i = 0; i < n; i++) {
		const struct directory_entry *d = directory_at(order[i]);
		if (!d)
			continue;
		text_copy(scan.ids[scan.total], sizeof scan.ids[0], d->id);
		scan.kinds[scan.total] = d->kind;
		scan.total++;
	}
	scan.running = 1;
	if (loop_running()) {
		submit_next();
	} else {
		while (scan.running)
			submit_next();
	}
	return 0;
}

int unreads_scanning(void)
{
	return scan.running;
}

int32_t unreads_scanned(void)
{
	return scan.next;
}

int32_t unreads_to_scan(void)
{
	return scan.total;
}

/* ---- what was found ---- */

int32_t unreads_count(void)
{
	return found_count;
}

const struct unread_entry *unreads_at(int32_t i)
{
	return i >= 0 && i < found_count ? &found[i] : nullptr;
}

const struct unread_entry *unreads_find(const char *id)
{
	if (!id)
		return nullptr;
	const int32_t i = find_index(id);
	return i >= 0 ? &found[i] : nullptr;
}

void unreads_read(const char *id, const char *ts)
{
	if (!id || !ts || !ts[0])
		return;
	const int32_t i = find_index(id);
	if (i >= 0 && ts_cmp(ts, found[i].newest) >= 0)
		remove_at(i);
}

void unreads_note_read(const char *id, const char *last_read)
{
	unreads_read(id, last_read);
}

/* ---- the file ---- */

/* One line a conversation, in screen order:
 *   c=<id> <kind> <count> <more> <mentions> <last_read> <first> <newest> <preview>
 * a ts not known written "-", the preview (one line of markup) the rest. */
#define UNREADS_LINE_MAX (UNREADS_PREVIEW_CAP + 192)

static int take_entry(void *, const char *value, size_t)
{
	struct unread_entry e;
	memset(&e, 0, sizeof e);
	char last_read[MODEL_TS_CAP + 1], first[MODEL_TS_CAP + 1];
	int used = -1;
	/* Field widths one below each buffer: a longer field fails the match. */
	if (sscanf(value, "%31s %d %d %d %d %31s %31s %31s %n", e.id, &e.kind, &e.count, &e.more,
	           &e.mentions, last_read, first, e.newest, &used) != 8 ||
	    used < 0)
		return 0;
	static_assert(MODEL_ID_CAP == 32 && MODEL_TS_CAP == 32, "the widths above");
	if (!e.id[0] || e.kind < CONV_UNKNOWN || e.kind > CONV_IM || e.count <= 0 ||
	    (e.more != 0 && e.more != 1) || e.mentions < 0 || e.mentions > e.count ||
	    strcmp(e.newest, "-") == 0)
		return 0;
	if (strcmp(last_read, "-") != 0)
		text_copy(e.last_read, sizeof e.last_read, last_read);
	if (strcmp(first, "-") != 0)
		text_copy(e.first, sizeof e.first, first);
	const char *preview = value + used;
	if (strlen(preview) >= sizeof e.preview || find_index(e.id) >= 0)
		return 0;
	memcpy(e.preview, preview, strlen(preview) + 1);
	put(&e);
	return 1;
}

static int give_entry(const void *, int32_t i, char *out, size_t cap)
{
	if (i >= found_count)
		return -1;
	const struct unread_entry *e = &found[i];
	if (strpbrk(e->preview, "\r\n") || strpbrk(e->id, " ") || !e->newest[0])
		return 0;
	const int n = snprintf(out, cap, "%s %d %d %d %d %s %s %s %s", e->id, e->kind, e->count,
	                       e->more, e->mentions, e->last_read[0] ? e->last_read : "-",
	                       e->first[0] ? e->first : "-", e->newest, e->preview);
	return n < 0 ? -1 : n;
}

static const struct data_store_row file_rows[] = {
    DATA_STORE_LINES_ROW("c", take_entry, give_entry),
};
static const struct data_store_file unreads_file = {
    "unreads", "# tidewick unreads v1", file_rows, sizeof file_rows / sizeof file_rows[0],
    UNREADS_LINE_MAX};

int unreads_load(const char *data_dir)
{
	if (!data_dir || !data_dir[0])
		return -1;
	found_count = 0;
	const int rc = data_store_load(data_dir, &unreads_file, found) < 0 ? -1 : 0;
	found_changed = 0;
	return rc;
}

int unreads_save_if_changed(const char *data_dir)
{
	if (!found_changed)
		return 0;
	if (!data_dir || !data_dir[0] || data_store_save(data_dir, &unreads_file, found) != 0)
		return -1;
	found_changed = 0;
	return 0;
}

/* ---- the screen ---- */

static void show_page(void)
{
	static struct ui_unread_item items[UNREADS_CAP];
	static char names[UNREADS_CAP][DIRECTORY_LABEL_CAP];
	static char times[UNREADS_CAP][DATES_DAY_CAP + DATES_TIME_CAP + 1];
	const struct date_zone z = paint_zone(scan.m);
	const int64_t now = clock_now();
	for (int32_t i = 0; i < found_count; i++) {
		const struct unread_entry *e = &found[i];
		/* The name as home and the picker show it: the sigil follows. */
		const struct directory_entry *d = directory_find(e->id);
		const char *name = e->id;
		char person[USER_NAME_CAP];
		if (d && d->kind == CONV_IM) {
			if (d->flags & DIR_PERSON)
				name = d->name;
			else if (d->user[0] && users_cache_get(d->user, person, sizeof person))
				name = person;
			else if (d->user[0])
				name = d->user;
		} else if (d && d->name[0]) {
			name = d->name;
		}
		text_copy(names[i], sizeof names[i], name);
		char day[DATES_DAY_CAP], at[DATES_TIME_CAP];
		dates_short_day(&z, e->newest, now, day);
		dates_time(&z, e->newest, at);
		snprintf(times[i], sizeof times[i], "%s%s%s", day, day[0] ? " " : "", at);
		items[i].id = e->id;
		items[i].name = names[i];
		items[i].is_dm = e->kind == CONV_IM || e->kind == CONV_MPIM;
		items[i].count = e->count;
		items[i].mentions = e->mentions;
		items[i].preview = e->preview;
		items[i].time = times[i];
	}
	char note[UNREADS_NOTE_CAP];
	if (scan.running)
		snprintf(note, sizeof note,
		         "%ld with unread messages — looking through %ld of %ld…",
		         (long)found_count, (long)scan.next + 1, (long)scan.total);
	else if (found_count == 0)
		snprintf(note, sizeof note, "Nothing unread");
	else
		snprintf(note, sizeof note, "%ld %s with unread messages — tap one to read it",
		         (long)found_count, found_count == 1 ? "conversation" : "conversations");
	struct ui_page shown;
	view_show_unreads(note, items, found_count, screen.page, &shown);
	screen.page = shown.page;
}

/* The user's conversations read for the screen when no read was whole: a
 * chain of user jobs, one list page each, after which the scan starts
 * when the screen still waits for it. */
struct list_job {
	struct loop_job job;
	const struct config *cfg;
	const struct http_transport *t;
	uint32_t token; /* what the screen waited for at the tap */
	struct roster_list_read list;
	int32_t rc;
	struct slack_result r;
};

static struct list_job *listing; /* one at a time */
static int32_t list_rc;          /* the last read's end: 0, or -1 failed */

static bool list_waited(const struct list_job *j)
{
	return j->token == screen_table_token() && view_current_screen() == SCREEN_UNREADS;
}

static void list_work(struct loop_job *job)
{
	struct list_job *j = (struct list_job *)job->user;
	free(j->r.body);
	memset(&j->r, 0, sizeof j->r);
	j->rc = roster_list_ask(j->cfg, loop_transport(j->t), &j->list, &j->r);
}

static void list_free(struct list_job *j)
{
	if (listing == j)
		listing = nullptr;
	free(j->r.body);
	free(j);
}

static void list_done(struct loop_job *job)
{
	struct list_job *j = (struct list_job *)job->user;
	const bool waited = list_waited(j);
	if (job->cancelled || j->rc != 0) {
		roster_list_failed(&j->list);
		list_rc = -1;
		if (!job->cancelled && waited) {
			report_failure(&j->r);
			j->r.body = nullptr;
		}
		list_free(j);
		return;
	}
	if (roster_list_take(&j->list, j->r.body, waited)) {
		loop_submit(job);
		return;
	}
	list_rc = 0;
	const struct config *cfg = j->cfg;
	const struct http_transport *t = j->t;
	list_free(j);
	if (!waited)
		return;
	view_banner_set("");
	if (directory_count() > 0) {
		unreads_scan(cfg, t);
		if (view_current_screen() == SCREEN_UNREADS)
			show_page();
	}
}

static void list_drop(struct loop_job *job)
{
	struct list_job *j = (struct list_job *)job->user;
	roster_list_failed(&j->list);
	list_free(j);
}

int flow_unreads_open(struct model *m, const struct config *cfg, const struct http_transport *t)
{
	if (!m || !cfg || !t)
		return -1;
	scan.m = m;
	screen.page = 0;
	/* What is known shows at once. */
	show_page();
	if (!directory_complete() && !listing && !roster_listing()) {
		/* The list first (the scan follows it). */
		struct list_job *j = (struct list_job *)calloc(1, sizeof *j);
		if (!j)
			return -1;
		j->cfg = cfg;
		j->t = t;
		j->token = screen_table_token();
		j->job.work = list_work;
		j->job.done = list_done;
		j->job.drop = list_drop;
		j->job.user = j;
		j->job.priority = LOOP_USER;
		listing = j;
		list_rc = 0;
		view_banner_set("loading…");
		loop_submit(&j->job);
		/* Without a worker the read and the scan have run. */
		return loop_running() ? 0 : list_rc;
	}
	if (directory_count() > 0 && view_current_screen() == SCREEN_UNREADS) {
		unreads_scan(cfg, t);
		if (view_current_screen() == SCREEN_UNREADS)
			show_page();
	}
	return 0;
}

int flow_unreads_page(int forward)
{
	if (view_current_screen() != SCREEN_UNREADS)
		return -1;
	screen.page += forward ? 1 : -1;
	if (screen.page < 0)
		screen.page = 0;
	show_page();
	return 0;
}

/* ---- lifecycle ---- */

void unreads_release(void)
{
	scan.running = 0;
	if (scan.worker_ready)
		http_transport_cleanup(&scan.worker);
	scan.worker_ready = 0;
}

void unreads_reset(void)
{
	unreads_release();
	found_count = 0;
	found_changed = 0;
	scan.next = scan.total = 0;
	scan.m = nullptr;
	scan.cfg = nullptr;
	scan.t = nullptr;
	screen.page = 0;
}
