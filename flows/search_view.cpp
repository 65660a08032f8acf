/* The search view: one search.messages answer read into a block of rows
 * (each match with its conversation's title, its thread and its day and
 * time), then the rows shown a page at a time. The call, the reading of
 * its answer and the showing are separate steps. */
#include "flows/search_view.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "client/slack.h"
#include "client/users_cache.h"
#include "core/text.h"
#include "flows/dates.h"
#include "flows/loop.h"
#include "flows/paint.h"
#include "flows/report.h"
#include "flows/roster.h"
#include "flows/screen_table.h"
#include "flows/view.h"
#include "merge/resolve.h"
#include "merge/shape.h"
#include "model/clock.h"

struct search_row {
	struct message_entry msg; /* ts, author (sender) and body (markup) */
	char channel[MODEL_ID_CAP];
	char thread[MODEL_TS_CAP];
	char title[DIRECTORY_LABEL_CAP];
	char when[DATES_DAY_CAP + DATES_TIME_CAP + 2];
};

static struct {
	struct search_row *rows; /* SEARCH_VIEW_ROWS, heap; NULL before the first search */
	int n;
	char query[SEARCH_QUERY_CAP];
	int32_t result_page;  /* the service's page of these rows, from 1 */
	int32_t result_pages; /* the service's page count */
	int32_t page, pages;  /* shown last */
} search_view;

/* Frees the bodies of n rows and the block. */
static void free_rows(struct search_row *rows, int n)
{
	for (int i = 0; rows && i < n; i++)
		msg_release(&rows[i].msg);
	free(rows);
}

/* The thread a search match belongs to: its "thread_ts" member, else the
 * thread_ts query parameter of its permalink (how the service marks a
 * match that is a thread reply). */
static void match_thread(const char *obj, const char *end, char *out, size_t cap)
{
	if (json_member_string(obj, end, "thread_ts", out, cap) && out[0])
		return;
	out[0] = '\0';
	char link[1024] = "";
	if (!json_member_string(obj, end, "permalink", link, sizeof link))
		return;
	const char *q = strchr(link, '?');
	for (const char *p = q; p && *p; p = strchr(p + 1, '&')) {
		if (strncmp(p + 1, "thread_ts=", 10) == 0) {
			const char *v = p + 11;
			text_copy_n(out, cap, v, strcspn(v, "&#"));
			return;
		}
	}
}

/* A match's conversation named as everywhere else: from the model or the
 * directory, else from the match's own channel object; a DM by its person
 * (the directory's, else the match's channel name, which is the person's
 * id), with one users.info call when no cache knows them. */
static void match_title(const struct model *m, const struct call_ctx *ctx, const char *channel,
                        const char *obj, const char *end, char *out, size_t cap)
{
	char name[MODEL_NAME_CAP] = "";
	json_member_string(obj, end, "name", name, sizeof name);
	int32_t kind = roster_kind(obj, end);
	const struct directory_entry *d = directory_find(channel);
	if (d && d->kind == CONV_IM)
		kind = CONV_IM;
	if (kind == CONV_IM) {
		const char *person = d && d->user[0] ? d->user : name;
		char who[USER_NAME_CAP];
		if (person[0] && resolve_user(ctx, person, who, sizeof who)) {
			text_copy(out, cap, who);
			return;
		}
	}
	if (model_find(m, channel) || d) {
		roster_label(m, channel, out, cap);
		return;
	}
	if (kind == CONV_IM) {
		text_copy(out, cap, name[0] ? name : channel);
		return;
	}
	directory_label(kind, channel, name, out, cap);
}

/* The matches of a search.messages answer into rows (at most
 * SEARCH_VIEW_ROWS), rendered with names from the users cache (a DM's
 * person asked through ctx) and dated in the model's zone. Returns how
 * many; *pages is the service's page count (1 when it gives none). */
static int read_matches(const struct model *m, const struct call_ctx *ctx, const char *body,
                        struct search_row *rows, int32_t *pages)
{
	const char *body_end = body + strlen(body);
	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = resolve_cached;
	const struct date_zone z = paint_zone(m);
	const int64_t now = clock_now();

	/* The matches are an array in the answer's "messages" object. */
	const char *matches = NULL, *matches_end = NULL;
	json_member_object(body, body_end, "messages", &matches, &matches_end);
	*pages = 1;
	const char *paging, *paging_end;
	if (matches && json_member_object(matches, matches_end, "paging", &paging, &paging_end))
		json_member_int32(paging, paging_end, "pages", pages);
	int n = 0;
	struct json_walk w;
	const char *obj, *end;
	json_walk_member(&w, matches, matches_end, "matches");
	while (n < SEARCH_VIEW_ROWS && json_walk_next(&w, &obj, &end)) {
		struct message_head head;
		shape_head(obj, end, &head);
		/* A real match carries its channel as an object {"id", "name", …};
		 * a plain string id is accepted too. */
		char channel[MODEL_ID_CAP] = "";
		const char *chan_obj = NULL, *chan_end = NULL;
		if (!json_member_string(obj, end, "channel", channel, sizeof channel) &&
		    json_member_object(obj, end, "channel", &chan_obj, &chan_end))
			json_member_string(chan_obj, chan_end, "id", channel, sizeof channel);
		if (!head.ts[0] || !channel[0])
			continue;
		struct search_row *row = &rows[n];
		text_copy(row->msg.ts, sizeof row->msg.ts, head.ts);
		/* The title first: naming a DM's person fills the cache the
		 * author is then named from. A match names its author by handle
		 * when the cache does not (shape), a bot by its profile or
		 * username. */
		match_title(m, ctx, channel, chan_obj, chan_end, row->title, sizeof row->title);
		shape_fill(&row->msg, obj, end, NULL, &opt);
		text_copy(row->channel, sizeof row->channel, channel);
		match_thread(obj, end, row->thread, sizeof row->thread);
		char day[DATES_DAY_CAP], at[DATES_TIME_CAP];
		dates_day(&z, head.ts, now, day);
		dates_time(&z, head.ts, at);
		snprintf(row->when, sizeof row->when, "%s %s", day, at);
		n++;
	}
	return n;
}

static void show_page(int32_t page)
{
	struct ui_search_item items[SEARCH_VIEW_ROWS];
	for (int i = 0; i < search_view.n; i++) {
		const struct search_row *row = &search_view.rows[i];
		items[i].ts = row->msg.ts;
		items[i].channel = row->channel;
		items[i].title = row->title;
		items[i].thread_ts = row->thread[0] ? row->thread : NULL;
		items[i].body = row->msg.markup;
		items[i].author = row->msg.sender;
		items[i].when = row->when;
	}
	/* The query may be the text of an entry the screen destroys. */
	char query[SEARCH_QUERY_CAP];
	text_copy(query, sizeof query, search_view.query);
	struct ui_page shown = {};
	view_show_search(query, items, search_view.n, search_view.result_page > 1,
	                 search_view.result_page < search_view.result_pages, page, &shown);
	search_view.page = shown.page;
	search_view.pages = shown.pages;
}

/* A search.messages call as a user job: the call and the naming of the
 * people whose DMs matched on the worker, the rows read and shown on the
 * main thread, when the screen still waits for them. */
struct search_job {
	struct loop_job job;
	struct model *m;
	const struct config *cfg;
	const struct http_transport *t;
	char query[SEARCH_QUERY_CAP];
	int32_t result_page, page;
	uint32_t token; /* what the screen waited for at the start */
	int32_t rc;
	struct slack_result r;
};

static struct search_job *pending; /* the search the screen waits for */

/* The people whose DMs the matches name (a DM's channel object names the
 * person's id), asked with users.info when no cache knows them, so that
 * reading the rows on the main thread makes no call. Worker-safe. */
static void name_people(const struct config *cfg, const struct http_transport *t,
                        const char *body)
{
	const char *body_end = body + strlen(body);
	const char *matches = NULL, *matches_end = NULL;
	if (!json_member_object(body, body_end, "messages", &matches, &matches_end))
		return;
	struct json_walk w;
	const char *obj, *end;
	json_walk_member(&w, matches, matches_end, "matches");
	for (int n = 0; n < SEARCH_VIEW_ROWS && json_walk_next(&w, &obj, &end); n++) {
		const char *chan, *chan_end;
		if (!json_member_object(obj, end, "channel", &chan, &chan_end) ||
		    roster_kind(chan, chan_end) != CONV_IM)
			continue;
		char person[MODEL_ID_CAP] = "", who[USER_NAME_CAP];
		json_member_string(chan, chan_end, "name", person, sizeof person);
		const struct call_ctx ctx = {cfg, t};
		if (person[0])
			resolve_user(&ctx, person, who, sizeof who);
	}
}

static void search_work(struct loop_job *job)
{
	struct search_job *s = (struct search_job *)job->user;
	const struct http_transport *t = loop_transport(s->t);
	char number[16];
	snprintf(number, sizeof number, "%ld", (long)s->result_page);
	/* The first result page is asked without a page. */
	s->rc = slack_search_messages(s->cfg, t, &s->r, s->query,
	                              s->result_page > 1 ? number : NULL);
	if (s->rc == 0 && s->r.body)
		name_people(s->cfg, t, s->r.body);
}

static void search_free(struct search_job *s)
{
	if (pending == s)
		pending = NULL;
	free(s->r.body);
	free(s);
}

static void search_done(struct loop_job *job)
{
	struct search_job *s = (struct search_job *)job->user;
	/* Left (back, another screen) or replaced: the answer is dropped, the
	 * view keeps nothing of it. */
	if (job->cancelled || s->token != screen_table_token() || pending != s) {
		search_free(s);
		return;
	}
	if (s->rc != 0) {
		report_failure(&s->r);
		s->r.body = NULL;
		report_first_paint(s->m, s->cfg);
		search_free(s);
		return;
	}
	/* The answer read into a new block of rows. */
	struct search_row *rows =
	    (struct search_row *)calloc(SEARCH_VIEW_ROWS, sizeof(struct search_row));
	if (!rows) {
		view_banner_set("out of memory");
		search_free(s);
		return;
	}
	/* The names are cached: reading makes no call. */
	const struct call_ctx ctx = {s->cfg, NULL};
	int32_t pages = 1;
	const int n = read_matches(s->m, &ctx, s->r.body, rows, &pages);

	/* The view takes the rows and shows them. */
	free_rows(search_view.rows, search_view.n);
	search_view.rows = rows;
	search_view.n = n;
	text_copy(search_view.query, sizeof search_view.query, s->query);
	search_view.result_page = s->result_page;
	search_view.result_pages = pages > s->result_page ? pages : s->result_page;
	view_banner_set("");
	const int32_t page = s->page;
	search_free(s);
	show_page(page);
}

static void search_drop(struct loop_job *job)
{
	search_free((struct search_job *)job->user);
}

/* Fetches one page of the service's results (from 1) for the query into
 * the view and shows the given page of it: a user job. Without a worker
 * it has run to its end on return: 0 shown, -1 failed. */
static int fetch(struct model *m, const struct config *cfg, const struct http_transport *t,
                 const char *query, int32_t result_page, int32_t page)
{
	struct search_job *s = (struct search_job *)calloc(1, sizeof *s);
	if (!s) {
		view_banner_set("out of memory");
		return -1;
	}
	/* A search asked before this one is no longer waited for. */
	search_view_abandon();
	s->m = m;
	s->cfg = cfg;
	s->t = t;
	text_copy(s->query, sizeof s->query, query);
	s->result_page = result_page;
	s->page = page;
	s->token = screen_table_token();
	s->job.work = search_work;
	s->job.done = search_done;
	s->job.drop = search_drop;
	s->job.user = s;
	s->job.priority = LOOP_USER;
	view_banner_set("loading…");
	pending = s;
	loop_submit(&s->job);
	if (loop_running())
		return 0;
	/* Synchronous: the done has run; shown when the rows are this query's. */
	return search_view.rows && view_current_screen() == SCREEN_SEARCH &&
	               search_view.result_page == result_page &&
	               strcmp(search_view.query, query) == 0
	           ? 0
	           : -1;
}

int search_view_abandon(void)
{
	if (!pending)
		return 0;
	struct search_job *s = pending;
	pending = NULL;
	if (loop_cancel(&s->job) != 0)
		search_free(s);
	return 1;
}

int search_view_open(struct model *m, const struct config *cfg, const struct http_transport *t,
                     const char *query)
{
	if (!m || !cfg || !t || !query || !query[0])
		return -1;
	return fetch(m, cfg, t, query, 1, 0);
}

int search_view_page(struct model *m, const struct config *cfg, const struct http_transport *t,
                     int next)
{
	if (!m || !cfg || !t || !search_view.rows || view_current_screen() != SCREEN_SEARCH)
		return -1;
	if (next ? search_view.page + 1 < search_view.pages : search_view.page > 0) {
		show_page(next ? search_view.page + 1 : search_view.page - 1);
		return 0;
	}
	if (next && search_view.result_page < search_view.result_pages)
		return fetch(m, cfg, t, search_view.query, search_view.result_page + 1, 0);
	if (!next && search_view.result_page > 1)
		return fetch(m, cfg, t, search_view.query, search_view.result_page - 1, INT32_MAX);
	return 1;
}

int search_view_redraw(void)
{
	if (!search_view.rows)
		return -1;
	show_page(search_view.page);
	return 0;
}

void search_view_release(void)
{
	free_rows(search_view.rows, search_view.n);
	search_view.rows = NULL;
	search_view.n = 0;
}
