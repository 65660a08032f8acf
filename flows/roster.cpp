/* The roster: conversations.list read page by page into the directory,
 * the watch list and the first start's default fill, the model made to
 * follow the list, and the names of conversations. */
#include "flows/roster.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "client/users_cache.h"
#include "client/users_file.h"
#include "core/text.h"
#include "flows/roster_hooks.h"
#include "flows/view.h"

// Room for the progress lines set in the banner ("loading conversations… N", "choosing
// conversations… k/n"); snprintf cuts anything longer.
#define BANNER_CAP 96

// The module's only watch list: roster_reset clears it, roster_load fills it from the data
// directory, roster_watch hands it to the flows and roster_apply copies it into the model.
static struct watch_list watch;           /* the list the flows follow */
static char self_id[MODEL_ID_CAP];        /* the signed-in user */
// group_name compares member handles with this one so the signed-in user is left out of a group
// DM's title.
static char self_handle[USER_NAME_CAP];   /* their user name */
// Scratch shared by the fill: fill_candidates rewrites it at the start of every roster_fill_probes
// and roster_fill_rank, at most one slot per directory entry, so nothing carries over between
// calls.
static int32_t candidates[DIRECTORY_CAP]; /* the default fill's ranking */

/* 1 between a list read's first page and its end. */
static int listing;

// Clearing listing here lets the next list read begin the directory again instead of waiting on a
// read that is gone.
void roster_reset(void)
{
	listing = 0;
	watch_list_clear(&watch);
	self_id[0] = self_handle[0] = '\0';
	directory_reset();
}

struct watch_list *roster_watch(void)
{
	return &watch;
}

void roster_set_self(const char *user_id, const char *handle)
{
	text_copy(self_id, sizeof self_id, user_id);
	text_copy(self_handle, sizeof self_handle, handle);
}

const char *roster_self_id(void)
{
	return self_id;
}

void roster_load(struct model *m, const char *data_dir)
{
	// Without a data directory nothing is loaded and the model is left untouched.
	if (!data_dir || !data_dir[0])
		return;
	watch_list_load(&watch, data_dir);
	users_file_load(data_dir);
	// origin WATCH_NONE means no list was ever chosen or filled, so the model keeps its own
	// entries.
	if (m && watch.origin != WATCH_NONE)
		roster_apply(m);
}

/* ---- names ---- */

/* A group DM's members from the service's "mpdm-ann--bo--cy-1" name: the
 * others' names (a known person's display name, else the handle) joined
 * with ", "; the raw name when it has not that shape. */
static void group_name(const char *raw, char *out, size_t cap)
{
	static const char prefix[] = "mpdm-";
	// The raw name is written first, so every early return leaves the service's name as the title.
	text_copy(out, cap, raw);
	if (strncmp(raw, prefix, sizeof prefix - 1) != 0)
		return;
	const char *p = raw + sizeof prefix - 1;
	const char *end = p + strlen(p);
	/* The trailing "-<digits>". */
	const char *q = end;
	// Walks back over the trailing digits: for "ann--bo--cy-1" q stops at "1"; since the char
	// before is '-', end drops "-1", leaving "ann--bo--cy" to split on "--" into ann, bo and cy.
	while (q > p && q[-1] >= '0' && q[-1] <= '9')
		q--;
	// q > p keeps a name made only of digits whole instead of cutting it to nothing.
	if (q < end && q > p && q[-1] == '-')
		end = q - 1;
	char joined[MODEL_NAME_CAP] = "";
	size_t used = 0;
	while (p < end) {
		const char *sep = strstr(p, "--");
		const char *stop = sep && sep < end ? sep : end;
		char handle[USER_NAME_CAP];
		text_copy_n(handle, sizeof handle, p, (size_t)(stop - p));
		// Steps over the two-char "--" separator, or lands on end after the last handle.
		p = stop < end ? stop + 2 : end;
		// An empty piece (from a run of dashes) and the user themselves add nothing to the title.
		if (!handle[0] || strcmp(handle, self_handle) == 0)
			continue;
		char who[USER_NAME_CAP], id[USER_ID_CAP];
		if (!(users_cache_find_by_name(handle, id, sizeof id) &&
		      users_cache_get(id, who, sizeof who)))
			text_copy(who, sizeof who, handle);
		int n =
		    snprintf(joined + used, sizeof joined - used, "%s%s", used ? ", " : "", who);
		// On overflow the joined text is cut to a whole UTF-8 prefix so no multibyte char is
		// split, and the remaining members are dropped.
		if (n < 0 || (size_t)n >= sizeof joined - used) {
			joined[text_utf8_prefix(joined, sizeof joined - 1)] = '\0';
			break;
		}
		used += (size_t)n;
	}
	// When every member was skipped, out keeps the raw name written at the start.
	if (joined[0])
		text_copy(out, cap, joined);
}

/* A DM's person named from the users cache alone; 1 when known. */
static int person_from_cache(struct directory_entry *d)
{
	// Cache only, no call: roster_take_page uses this while taking list pages, where there is no
	// call context.
	char who[USER_NAME_CAP];
	if (!d->user[0] || !users_cache_get(d->user, who, sizeof who))
		return 0;
	text_copy(d->name, sizeof d->name, who);
	d->flags |= DIR_PERSON;
	return 1;
}

/* A DM's person named, with a users.info call when not cached. */
static void name_person(struct directory_entry *d, const struct call_ctx *ctx)
{
	// Only DMs not yet named after a person and with a known user id are looked up; resolve_user
	// is handed the call context to find the name.
	if (d->kind != CONV_IM || (d->flags & DIR_PERSON) || !d->user[0])
		return;
	char who[USER_NAME_CAP];
	if (resolve_user(ctx, d->user, who, sizeof who)) {
		text_copy(d->name, sizeof d->name, who);
		d->flags |= DIR_PERSON;
	}
}

void roster_name_entries(const int32_t *idx, int32_t n, const struct call_ctx *ctx)
{
	// A null idx names nothing; indexes the directory does not hold are skipped.
	for (int32_t k = 0; idx && k < n; k++) {
		struct directory_entry *d = directory_at(idx[k]);
		if (d)
			name_person(d, ctx);
	}
}

/* The entry's kind and name from the directory, where it knows them. */
static void name_from_directory(struct channel_entry *e)
{
	const struct directory_entry *d = directory_find(e->id);
	if (!d)
		return;
	e->kind = d->kind;
	// A DM's name is copied only once its person is known, so an unresolved DM keeps whatever name
	// the model entry had; the kind is always taken.
	if (d->kind != CONV_IM || (d->flags & DIR_PERSON))
		if (d->name[0])
			text_copy(e->name, sizeof e->name, d->name);
}

void roster_name_people(struct model *m, const struct call_ctx *ctx)
{
	if (!m)
		return;
	int32_t n = model_entries_in_use(m);
	// The loop runs one past the last watched entry: i == n stands for the model's visit entry, so
	// a conversation being visited is named too.
	for (int32_t i = 0; i <= n; i++) {
		struct channel_entry *e = i < n ? &m->channels[i] : &m->visit;
		struct directory_entry *d = directory_find(e->id);
		if (!d)
			continue;
		// The directory entry is named first so the person just resolved flows into the model
		// entry on the next line.
		name_person(d, ctx);
		name_from_directory(e);
	}
}

int32_t roster_people_unknown(const struct model *m, char (*ids)[MODEL_ID_CAP], int32_t cap)
{
	if (!m || !ids)
		return 0;
	int32_t out = 0;
	const int32_t n = model_entries_in_use(m);
	// Same walk as roster_name_people, visit entry included, ending early once cap ids are
	// gathered.
	for (int32_t i = 0; i <= n && out < cap; i++) {
		const struct channel_entry *e = i < n ? &m->channels[i] : &m->visit;
		const struct directory_entry *d = e->id[0] ? directory_find(e->id) : nullptr;
		if (!d || d->kind != CONV_IM || (d->flags & DIR_PERSON) || !d->user[0])
			continue;
		char who[USER_NAME_CAP];
		// People already cached are left out: roster_name_people names them without any call.
		if (users_cache_get(d->user, who, sizeof who))
			continue;
		text_copy(ids[out++], MODEL_ID_CAP, d->user);
	}
	return out;
}

void roster_label(const struct model *m, const char *id, char *out, size_t cap)
{
	if (!out || cap == 0)
		return;
	const struct channel_entry *e = model_find(m, id);
	const struct directory_entry *d = directory_find(id);
	// The model's entry wins when it has a name or the directory lacks the id; its kind is used
	// unless zero, then the directory's, then CONV_UNKNOWN.
	if (e && (e->name[0] || !d))
		directory_label(e->kind ? e->kind
		                : d     ? d->kind
		                        : CONV_UNKNOWN,
		                e->id, e->name, out, cap);
	else if (d)
		directory_label(d->kind, d->id,
		                d->kind == CONV_IM && !(d->flags & DIR_PERSON) ? "" : d->name, out,
		                cap);
	else
		text_copy(out, cap, id);
}

/* ---- the list ---- */

int roster_take_page(const char *body, char *cursor, size_t cap)
{
	// Cleared first, so a page without a next_cursor ends the read.
	if (cursor && cap)
		cursor[0] = '\0';
	if (!body)
		return 0;
	const char *end = body + strlen(body);
	int seen = 0;
	struct json_walk w;
	const char *obj, *oend;
	json_walk_member(&w, body, end, "channels");
	while (json_walk_next(&w, &obj, &oend)) {
		// Every object counts, including skipped ones, so the banner's total is what the pages
		// held rather than what was kept.
		seen++;
		char id[MODEL_ID_CAP] = "", raw[MODEL_NAME_CAP] = "", user[MODEL_ID_CAP] = "";
		json_member_string(obj, oend, "id", id, sizeof id);
		json_member_string(obj, oend, "name", raw, sizeof raw);
		json_member_string(obj, oend, "user", user, sizeof user);
		int archived = 0, deleted = 0, member = 0;
		json_member_bool(obj, oend, "is_archived", &archived);
		json_member_bool(obj, oend, "is_user_deleted", &deleted);
		if (!id[0] || archived)
			continue;
		const int32_t kind = roster_kind(obj, oend);
		/* A channel the user has not joined is not theirs (a missing
		 * is_member is the service's way for conversations one is in). */
		if ((kind == CONV_CHANNEL || kind == CONV_PRIVATE) &&
		    json_member_bool(obj, oend, "is_member", &member) != 0 && !member)
			continue;
		char name[MODEL_NAME_CAP] = "";
		// DM names stay empty here: they come from the users cache just below or later from
		// name_person.
		if (kind == CONV_MPIM)
			group_name(raw, name, sizeof name);
		else if (kind != CONV_IM)
			text_copy(name, sizeof name, raw);
		struct directory_entry *d =
		    directory_put(id, kind, name, kind == CONV_IM ? user : nullptr, deleted);
		if (d && kind == CONV_IM && !(d->flags & DIR_PERSON))
			person_from_cache(d);
	}
	const char *meta = nullptr, *meta_end = nullptr;
	if (cursor && cap && json_member_object(body, end, "response_metadata", &meta, &meta_end))
		json_member_string(meta, meta_end, "next_cursor", cursor, cap);
	return seen;
}

int roster_list_ask(const struct config *cfg, const struct http_transport *t,
                    const struct roster_list_read *rd, struct slack_result *r)
{
	// An empty cursor asks for the first page by passing no cursor at all.
	return slack_conversations_list(cfg, t, r, ROSTER_TYPES, rd->cursor[0] ? rd->cursor : nullptr,
	                                ROSTER_PAGE_LIMIT, "true");
}

int roster_listing(void)
{
	return listing;
}

int roster_list_take(struct roster_list_read *rd, const char *body, int banner)
{
	// The first page begins the directory read; listing stays 1 until directory_end below or in
	// roster_list_failed.
	if (rd->pages == 0) {
		directory_begin();
		listing = 1;
	}
	char next[ROSTER_CURSOR_CAP];
	// next is always written: roster_take_page clears it even for a null body, so the strcmp below
	// never reads garbage.
	rd->listed += roster_take_page(body, next, sizeof next);
	/* A cursor that does not move would never end. */
	if (strcmp(next, rd->cursor) == 0)
		next[0] = '\0';
	text_copy(rd->cursor, sizeof rd->cursor, next);
	rd->pages++;
	if (banner) {
		char text[BANNER_CAP];
		snprintf(text, sizeof text, "loading conversations… %d", (int)rd->listed);
		view_banner_set(text);
	}
	// More pages only while a cursor is left and under ROSTER_MAX_PAGES: after 20 pages with a
	// cursor still set, the read ends in part.
	if (rd->cursor[0] && rd->pages < ROSTER_MAX_PAGES)
		return 1;
	// 1 only when the list ran out by itself, 0 when the page bound cut it short.
	directory_end(rd->cursor[0] == '\0');
	listing = 0;
	return 0;
}

void roster_list_failed(const struct roster_list_read *rd)
{
	// With no page taken directory_begin never ran, so there is nothing to end.
	if (rd->pages > 0) {
		directory_end(0); /* every entry stays */
		listing = 0;
	}
}

int roster_read(const struct config *cfg, const struct http_transport *t, struct slack_result *r)
{
	struct roster_list_read rd;
	// Zeroed so the cursor is empty and pages is 0, making the first take begin the directory.
	memset(&rd, 0, sizeof rd);
	for (;;) {
		if (roster_list_ask(cfg, t, &rd, r) != 0) {
			free(r->body);
			r->body = nullptr;
			roster_list_failed(&rd);
			return -1;
		}
		const int more = roster_list_take(&rd, r->body, 1);
		free(r->body);
		r->body = nullptr;
		if (!more)
			return 0;
	}
}

/* ---- the default fill ---- */

/* Errors that concern the whole start, not the one conversation asked
 * about: after any other the fill goes on with the others. */
static int only_this_conversation(const char *error)
{
	// Failures of the whole session or transport; a match makes the probe return -1 and stops the
	// fill.
	static const char *const whole[] = {
	    "ratelimited",     "server_error", "transport_failed", "request_timeout",
	    "cancelled",       "invalid_auth", "not_authed",       "account_inactive",
	    "token_revoked",   "no_token",     "cookie_set_likely_revoked",
	    "cookie_set_incomplete", "cookie_overflow"};
	for (const char *c : whole)
		if (strcmp(error, c) == 0)
			return 0;
	return 1;
}

int roster_probe_ask(const struct config *cfg, const struct http_transport *t, const char *id,
                     int32_t kind, char *ts, size_t cap, struct slack_result *r)
{
	if (ts && cap)
		ts[0] = '\0';
	// DMs and group DMs report their newest message under channel.latest; other kinds need a
	// one-message history instead.
	const int dm = kind == CONV_IM || kind == CONV_MPIM;
	int rc = dm ? slack_conversations_info(cfg, t, r, id)
	            : slack_conversations_history(cfg, t, r, id, nullptr, nullptr, nullptr, "1");
	if (rc != 0) {
		free(r->body);
		r->body = nullptr;
		// Body already freed; 1 lets the fill skip this conversation and go on.
		return only_this_conversation(r->error) ? 1 : -1;
	}
	const char *end = r->body + strlen(r->body);
	if (dm) {
		const char *ch, *ch_end, *latest, *latest_end;
		if (json_member_object(r->body, end, "channel", &ch, &ch_end) &&
		    json_member_object(ch, ch_end, "latest", &latest, &latest_end))
			json_member_string(latest, latest_end, "ts", ts, cap);
	} else {
		struct json_walk w;
		const char *obj, *oend;
		json_walk_member(&w, r->body, end, "messages");
		// Only the first entry of messages is read; none leaves ts empty.
		if (json_walk_next(&w, &obj, &oend))
			json_member_string(obj, oend, "ts", ts, cap);
	}
	free(r->body);
	r->body = nullptr;
	return 0;
}

void roster_probe_store(const char *id, const char *ts)
{
	// Unknown ids are dropped; DIR_PROBED is set even with an empty ts, so neither
	// roster_fill_probes nor roster_probe_gone asks again.
	struct directory_entry *d = directory_find(id);
	if (!d)
		return;
	text_copy(d->latest, sizeof d->latest, ts);
	d->flags |= DIR_PROBED;
}

/* Asks for the newest message of d: 0 with d->latest set (empty: none),
 * 1 when the service refused for this conversation alone, -1 when the
 * call failed otherwise (outcome in r, body freed). */
static int probe(const struct config *cfg, const struct http_transport *t,
                 struct directory_entry *d, struct slack_result *r)
{
	char ts[MODEL_TS_CAP];
	const int rc = roster_probe_ask(cfg, t, d->id, d->kind, ts, sizeof ts, r);
	if (rc == 0)
		roster_probe_store(d->id, ts);
	return rc;
}

// Ordering key for fill_candidates: every kind other than DM and group DM falls in group 0 with
// the channels.
static int probe_group(int32_t kind)
{
	return kind == CONV_IM ? 2 : kind == CONV_MPIM ? 1 : 0;
}

/* Newest message first; those without any after them, in their order. */
static int compare_activity(const void *pa, const void *pb)
{
	int32_t a = *(const int32_t *)pa, b = *(const int32_t *)pb;
	const struct directory_entry *x = directory_at(a), *y = directory_at(b);
	if (x->latest[0] && y->latest[0]) {
		// Arguments swapped so the newer ts sorts first.
		int c = ts_cmp(y->latest, x->latest);
		if (c)
			return c;
	} else if (x->latest[0] != y->latest[0]) {
		// An entry with a message goes before one without.
		return x->latest[0] ? -1 : 1;
	}
	// The index tiebreak keeps listing order, since qsort does not keep it.
	return a < b ? -1 : a > b ? 1 : 0;
}

/* The fill's candidates into candidates[]: channels, then group DMs, then
 * DMs, each in listing order, so that a bound on the calls spares the
 * channels. Returns how many. */
static int32_t fill_candidates(const struct watch_list *w)
{
	int32_t n = 0;
	for (int g = 0; g < 3; g++)
		for (int32_t i = 0; i < directory_count(); i++) {
			const struct directory_entry *d = directory_at(i);
			// Conversations already on the list are not candidates.
			if (probe_group(d->kind) == g && !watch_list_has(w, d->id))
				candidates[n++] = i;
		}
	return n;
}

int32_t roster_fill_probes(const struct watch_list *w, int limit, int32_t *idx, int32_t cap)
{
	// A full list, with limit capped at WATCH_MAX, needs no probes.
	if (!w || w->count >= (limit > WATCH_MAX ? WATCH_MAX : limit))
		return 0;
	const int32_t n = fill_candidates(w);
	int32_t out = 0;
	// Only the first ROSTER_FILL_PROBES candidates are looked at, probed ones included, so DMs
	// past that bound are never asked about.
	for (int32_t k = 0; k < n && k < ROSTER_FILL_PROBES; k++) {
		const struct directory_entry *d = directory_at(candidates[k]);
		if (!(d->flags & DIR_PROBED) && out < cap)
			idx[out++] = candidates[k];
	}
	return out;
}

void roster_fill_rank(struct watch_list *w, int limit)
{
	if (!w)
		return;
	if (limit > WATCH_MAX)
		limit = WATCH_MAX;
	if (w->count >= limit)
		return;
	const int32_t n = fill_candidates(w);
	qsort(candidates, (size_t)n, sizeof candidates[0], compare_activity);
	// Built on a copy and stored in one assignment at the end.
	struct watch_list fill = *w;
	for (int32_t k = 0; k < n && fill.count < limit; k++) {
		const struct directory_entry *d = directory_at(candidates[k]);
		if (!directory_is_mine(d))
			continue;
		/* Without a message only a channel or a group DM is worth a
		 * place: an empty DM is not. */
		if (!d->latest[0] && d->kind == CONV_IM)
			continue;
		watch_list_add(&fill, d->id, limit);
	}
	*w = fill;
}

int roster_default_fill(const struct config *cfg, const struct http_transport *t,
                        struct watch_list *w, int limit, struct slack_result *r)
{
	if (!w)
		return -1;
	// Indexes gathered before any call.
	static int32_t asked[ROSTER_FILL_PROBES];
	const int32_t n = roster_fill_probes(w, limit, asked, ROSTER_FILL_PROBES);
	for (int32_t k = 0; k < n; k++) {
		char banner[BANNER_CAP];
		snprintf(banner, sizeof banner, "choosing conversations… %d/%d", (int)k + 1, (int)n);
		view_banner_set(banner);
		// On -1, w is untouched since ranking never runs, but probes already stored keep
		// DIR_PROBED; a refused probe (1) stores nothing and is asked again next time.
		if (probe(cfg, t, directory_at(asked[k]), r) < 0)
			return -1;
	}
	roster_fill_rank(w, limit);
	return 0;
}

int roster_probe_gone(const struct config *cfg, const struct http_transport *t,
                      struct slack_result *r)
{
	int asked = 0;
	for (int32_t i = 0; i < directory_count() && asked < ROSTER_FILL_PROBES; i++) {
		struct directory_entry *d = directory_at(i);
		// Only deactivated people's DMs not asked about yet; asked counts calls, bounded like the
		// fill.
		if (!(d->flags & DIR_USER_DELETED) || (d->flags & DIR_PROBED))
			continue;
		asked++;
		if (probe(cfg, t, d, r) < 0)
			return -1;
	}
	return 0;
}

/* ---- the model ---- */

void roster_apply(struct model *m)
{
	if (!m)
		return;
	const char *ids[WATCH_MAX];
	int n = 0;
	// Pointers into the module's list, at most WATCH_MAX.
	for (int32_t i = 0; i < watch.count && i < WATCH_MAX; i++)
		ids[n++] = watch.ids[i];
	model_set_watched(m, ids, n);
	int32_t used = model_entries_in_use(m);
	// Only watched entries in use get directory names here; the visit entry is not touched.
	for (int32_t i = 0; i < used; i++)
		name_from_directory(&m->channels[i]);
}

/* ---- answers ---- */

int32_t roster_kind(const char *obj, const char *end)
{
	int is_im = 0, is_mpim = 0, is_private = 0, is_group = 0;
	json_member_bool(obj, end, "is_im", &is_im);
	json_member_bool(obj, end, "is_mpim", &is_mpim);
	json_member_bool(obj, end, "is_private", &is_private);
	json_member_bool(obj, end, "is_group", &is_group);
	// is_im wins over the other flags; an object with none of them set is a public channel.
	return is_im                      ? CONV_IM
	       : is_mpim                  ? CONV_MPIM
	       : (is_private || is_group) ? CONV_PRIVATE
	                                  : CONV_CHANNEL;
}

int roster_take_read_state(const char *body, char *last_read, size_t cap, int32_t *count)
{
	// Outputs get defined values before any check, so a caller sees -1 and "" on every failure.
	if (count)
		*count = -1;
	if (last_read && cap)
		last_read[0] = '\0';
	if (!body || !last_read || cap == 0)
		return -1;
	const char *end = body + strlen(body);
	const char *ch, *ch_end;
	// An empty last_read counts as missing.
	if (!json_member_object(body, end, "channel", &ch, &ch_end) ||
	    !json_member_string(ch, ch_end, "last_read", last_read, cap) || !last_read[0])
		return -1;
	int32_t n = 0;
	// An absent or negative count leaves *count at -1.
	if (count && json_member_int32(ch, ch_end, "unread_count_display", &n) == 1 && n >= 0)
		*count = n;
	return 0;
}
