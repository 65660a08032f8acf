/* The model store: up to eight watched conversations, each with its held
 * messages in descending ts order and its read position, and one visitor
 * opened without being watched. Fixed-capacity records; message bodies are
 * heap text owned by their message. The caller owns the one model object.
 * Main thread only. */
#include "model/model.h"

#include <stdlib.h>
#include <string.h>

#include "core/text.h"
#include "model/clock.h"
#include "model/model_hooks.h"

/* A count of used slots clamped to 0..cap. */
static int32_t in_use(int32_t count, int32_t cap)
{
	if (count < 0)
		return 0;
	return count > cap ? cap : count;
}

int32_t model_entries_in_use(const struct model *m)
{
	return m ? in_use(m->count, MODEL_MAX_CHANNELS) : 0;
}

int32_t model_messages_in_use(const struct channel_entry *e)
{
	return e ? in_use(e->count, MODEL_MAX_MESSAGES) : 0;
}

static int32_t now_stamp(void)
{
	return (int32_t)clock_now();
}

/* Leading integer of a ts: optional white space and sign, then decimal
 * digits up to the first non-digit; no digits read as 0. Saturates at the
 * int64 range instead of overflowing. */
int64_t ts_seconds(const char *s)
{
	return s ? text_parse_int64(s, strlen(s)) : 0;
}

int ts_cmp(const char *a, const char *b)
{
	if (!a)
		a = "";
	if (!b)
		b = "";
	int64_t sa = ts_seconds(a);
	int64_t sb = ts_seconds(b);
	if (sa != sb)
		return sa < sb ? -1 : 1;
	int c = strcmp(a, b);
	return (c > 0) - (c < 0);
}

/* The body of every message without one of its own. Never written: the
 * message functions replace the pointer, never the text behind it. */
static char no_markup[1];

void msg_release(struct message_entry *msg)
{
	if (!msg)
		return;
	if (msg->markup && msg->markup != no_markup)
		free(msg->markup);
	msg->markup = no_markup;
}

int msg_set_markup(struct message_entry *msg, const char *markup, size_t len)
{
	if (!msg)
		return -1;
	msg_release(msg);
	if (!markup)
		return 0;
	len = strnlen(markup, len);
	if (len == 0)
		return 0;
	const size_t keep = len > MSG_MARKUP_MAX ? MSG_MARKUP_MAX : len;
	char *p = (char *)malloc(keep + 1);
	if (!p)
		return -1;
	/* Whole, or cut so that it stays valid markup, ending in "…". */
	render_markup_cut(p, keep + 1, markup, len);
	msg->markup = p;
	return 0;
}

void msg_move(struct message_entry *dst, struct message_entry *src)
{
	if (!dst || !src || dst == src)
		return;
	msg_release(dst);
	memcpy(dst, src, sizeof *dst);
	src->markup = no_markup;
}

void model_entry_release(struct channel_entry *e)
{
	if (!e)
		return;
	/* Bodies may lie beyond a damaged count: every slot is looked at. */
	for (int32_t j = 0; j < MODEL_MAX_MESSAGES; j++)
		if (e->messages[j].markup && e->messages[j].markup != no_markup)
			free(e->messages[j].markup);
	memset(e, 0, sizeof *e);
}

void model_release(struct model *m)
{
	if (!m)
		return;
	for (int32_t i = 0; i < MODEL_MAX_CHANNELS; i++)
		model_entry_release(&m->channels[i]);
	model_entry_release(&m->visit);
	model_init(m, m->watch_limit);
}

void model_init(struct model *m, int watch_limit)
{
	if (!m)
		return;
	memset(m, 0, sizeof *m);
	if (watch_limit <= 0)
		m->watch_limit = MODEL_DEFAULT_WATCH;
	else if (watch_limit >= MODEL_MAX_CHANNELS)
		m->watch_limit = MODEL_MAX_CHANNELS;
	else
		m->watch_limit = watch_limit;
}

struct channel_entry *model_find(const struct model *m, const char *id)
{
	if (!m || !id || !id[0])
		return nullptr;
	int32_t n = model_entries_in_use(m);
	for (int32_t i = 0; i < n; i++)
		if (strcmp(m->channels[i].id, id) == 0)
			return const_cast<struct channel_entry *>(&m->channels[i]);
	if (strcmp(m->visit.id, id) == 0)
		return const_cast<struct channel_entry *>(&m->visit);
	return nullptr;
}

static struct channel_entry *find_watched(const struct model *m, const char *id)
{
	struct channel_entry *e = model_find(m, id);
	return e && e != &m->visit ? e : nullptr;
}

static int32_t limit_of(const struct model *m)
{
	if (m->watch_limit <= 0)
		return 0;
	return m->watch_limit > MODEL_MAX_CHANNELS ? MODEL_MAX_CHANNELS : m->watch_limit;
}

static void start_entry(struct channel_entry *e, const char *id, const char *name)
{
	model_entry_release(e);
	text_copy(e->id, sizeof e->id, id);
	if (name && name[0])
		text_copy(e->name, sizeof e->name, name);
	e->lru = now_stamp();
}

int model_watch(struct model *m, const char *id, const char *name)
{
	if (!m || !id || !id[0])
		return -1;
	struct channel_entry *e = find_watched(m, id);
	if (e) {
		if (name && name[0])
			text_copy(e->name, sizeof e->name, name);
		e->lru = now_stamp();
		return 0;
	}
	int32_t n = model_entries_in_use(m);
	if (n >= limit_of(m))
		return -1;
	m->count = n + 1;
	start_entry(&m->channels[n], id, name);
	return 0;
}

/* An entry is large: swapped through one scratch record, never copied
 * around on the stack. A swap moves the bodies with their messages. */
static struct channel_entry scratch;

static void swap_entries(struct channel_entry *a, struct channel_entry *b)
{
	if (a == b)
		return;
	memcpy(&scratch, a, sizeof scratch);
	memcpy(a, b, sizeof scratch);
	memcpy(b, &scratch, sizeof scratch);
}

/* 1 when id is among ids[from..n) (empty ids never match). */
static int listed(const char *id, const char *const *ids, int from, int n)
{
	for (int k = from; k < n; k++)
		if (ids[k] && ids[k][0] && strcmp(ids[k], id) == 0)
			return 1;
	return 0;
}

void model_set_watched(struct model *m, const char *const *ids, int n)
{
	if (!m)
		return;
	if (!ids || n < 0)
		n = 0;
	/* The wanted ids, without empties and repeats, at most the limit. */
	const char *want[MODEL_MAX_CHANNELS];
	int w = 0;
	for (int k = 0; k < n && w < limit_of(m); k++) {
		const char *id = ids[k];
		if (!id || !id[0] || strlen(id) >= MODEL_ID_CAP || listed(id, want, 0, w))
			continue;
		want[w++] = id;
	}
	/* Slots 0..MODEL_MAX_CHANNELS are a pool: the entries in use, then the
	 * free ones. Position i takes the entry that has its id (always at i
	 * or after it, since earlier positions are settled), else the visitor
	 * when it has the id, else a slot holding nothing still wanted: such a
	 * slot exists, since fewer than the remaining slots are wanted. */
	const int32_t used = model_entries_in_use(m);
	for (int32_t i = used; i < MODEL_MAX_CHANNELS; i++)
		m->channels[i].id[0] = '\0';
	for (int i = 0; i < w; i++) {
		int found = -1;
		for (int j = i; j < MODEL_MAX_CHANNELS && found < 0; j++)
			if (strcmp(m->channels[j].id, want[i]) == 0)
				found = j;
		if (found >= 0) {
			swap_entries(&m->channels[i], &m->channels[found]);
			continue;
		}
		int spare = -1;
		for (int j = i; j < MODEL_MAX_CHANNELS && spare < 0; j++)
			if (!listed(m->channels[j].id, want, i, w))
				spare = j;
		swap_entries(&m->channels[i], &m->channels[spare]);
		if (strcmp(m->visit.id, want[i]) == 0) {
			/* The visitor's bodies move with it. */
			model_entry_release(&m->channels[i]);
			memcpy(&m->channels[i], &m->visit, sizeof m->visit);
			memset(&m->visit, 0, sizeof m->visit);
		} else {
			start_entry(&m->channels[i], want[i], nullptr);
		}
	}
	/* What is left beyond the list was not chosen: dropped. */
	for (int32_t i = w; i < MODEL_MAX_CHANNELS; i++)
		if (m->channels[i].id[0] || i < used)
			model_entry_release(&m->channels[i]);
	m->count = w;
}

struct channel_entry *model_visit(struct model *m, const char *id, const char *name)
{
	if (!m || !id || !id[0])
		return nullptr;
	struct channel_entry *e = find_watched(m, id);
	if (!e) {
		e = &m->visit;
		if (strcmp(e->id, id) != 0)
			start_entry(e, id, nullptr);
	}
	if (name && name[0])
		text_copy(e->name, sizeof e->name, name);
	return e;
}

int model_is_dm(const struct channel_entry *e)
{
	if (!e)
		return 0;
	if (e->kind == CONV_IM || e->kind == CONV_MPIM)
		return 1;
	return e->kind == CONV_UNKNOWN && e->id[0] == 'D';
}

void model_open_channel(struct model *m, const char *id)
{
	if (!m || !id || !id[0])
		return;
	text_copy(m->open_channel_id, sizeof m->open_channel_id, id);
	struct channel_entry *e = model_find(m, id);
	if (e)
		e->lru = now_stamp();
}

/* ---- read position ---- */

int32_t model_count_unread(const struct channel_entry *e)
{
	if (!e || !e->last_read[0])
		return 0;
	int32_t n = model_messages_in_use(e), unread = 0;
	for (int32_t j = 0; j < n && ts_cmp(e->messages[j].ts, e->last_read) > 0; j++)
		if (strcmp(e->messages[j].sender, "you") != 0)
			unread++;
	return unread;
}

void model_read_state(struct channel_entry *e, const char *last_read, int32_t service_count)
{
	if (!e)
		return;
	int theirs = 0;
	if (last_read && last_read[0]) {
		if (!e->last_read[0] || ts_cmp(last_read, e->last_read) >= 0) {
			text_copy(e->last_read, sizeof e->last_read, last_read);
			theirs = 1;
		}
	}
	e->unread = theirs && service_count >= 0 ? service_count : model_count_unread(e);
}

void model_mark_read(struct channel_entry *e, const char *ts)
{
	if (!e || !ts || !ts[0])
		return;
	if (!e->last_read[0] || ts_cmp(ts, e->last_read) > 0)
		text_copy(e->last_read, sizeof e->last_read, ts);
	e->unread = model_count_unread(e);
}

/* Where a message with this ts goes: its index, or -1 when it is already
 * stored. */
static int32_t insert_index(const struct channel_entry *entry, const char *ts)
{
	int32_t n = model_messages_in_use(entry);
	/* Binary search over the descending order. */
	int32_t lo = 0, hi = n;
	while (lo < hi) {
		int32_t mid = lo + (hi - lo) / 2;
		if (ts_cmp(entry->messages[mid].ts, ts) > 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	if (lo < n && strcmp(entry->messages[lo].ts, ts) == 0)
		return -1; /* the first copy of a message wins */
	return lo;
}

int msg_would_keep(const struct channel_entry *entry, const char *ts)
{
	return entry && insert_index(entry, ts ? ts : "") >= 0;
}

struct message_entry *msg_find(const struct channel_entry *entry, const char *ts)
{
	if (!entry || !ts)
		return nullptr;
	int32_t n = model_messages_in_use(entry);
	int32_t lo = 0, hi = n;
	while (lo < hi) {
		int32_t mid = lo + (hi - lo) / 2;
		if (ts_cmp(entry->messages[mid].ts, ts) > 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	if (lo < n && strcmp(entry->messages[lo].ts, ts) == 0)
		return const_cast<struct message_entry *>(&entry->messages[lo]);
	return nullptr;
}

void msg_remove(struct channel_entry *entry, int32_t j)
{
	int32_t n = model_messages_in_use(entry);
	if (j < 0 || j >= n)
		return;
	struct message_entry *msg = &entry->messages[j];
	/* What was not fetched below it now lies below its newer neighbour. */
	if ((msg->flags & MSG_GAP_BELOW) && j > 0 && j + 1 < n)
		entry->messages[j - 1].flags |= MSG_GAP_BELOW;
	msg_release(msg);
	memmove(&entry->messages[j], &entry->messages[j + 1],
		(size_t)(n - j - 1) * sizeof entry->messages[0]);
	memset(&entry->messages[n - 1], 0, sizeof entry->messages[0]);
	entry->count = n - 1;
	if (entry->count > 0)
		entry->messages[entry->count - 1].flags &= ~MSG_GAP_BELOW;
}

struct message_entry *msg_open_slot(struct channel_entry *entry, const char *ts)
{
	if (!entry)
		return nullptr;
	if (!ts)
		ts = "";
	int32_t i = insert_index(entry, ts);
	if (i < 0)
		return nullptr;
	int32_t n = model_messages_in_use(entry);
	if (n == MODEL_MAX_MESSAGES) {
		if (i < n) {
			/* Newer than some held message: the oldest gives way, and
			 * the service has older ones again. */
			msg_remove(entry, n - 1);
			entry->has_more = 1;
		} else {
			/* Older than all: the newest gives way; newest_seen still
			 * tells that newer ones exist. */
			msg_remove(entry, 0);
			i--;
		}
		n--;
	}
	if (n > i)
		memmove(&entry->messages[i + 1], &entry->messages[i],
			(size_t)(n - i) * sizeof entry->messages[0]);
	entry->count = n + 1;
	struct message_entry *msg = &entry->messages[i];
	memset(msg, 0, sizeof *msg);
	msg->markup = no_markup;
	text_copy(msg->ts, sizeof msg->ts, ts);
	return msg;
}

void msg_insert(struct channel_entry *entry, const struct incoming_message *in, const char *sender,
		const struct render_options *opt)
{
	if (!entry || !in)
		return;
	struct message_entry *msg = msg_open_slot(entry, in->ts);
	if (!msg)
		return;
	text_copy(msg->sender, sizeof msg->sender, sender);
	size_t len = 0;
	char *markup = render_mrkdwn_dup(in->text, opt, &len);
	if (markup)
		msg_set_markup(msg, markup, len);
	else
		msg_set_markup(msg, "\xE2\x80\xA6", 3); /* out of memory: "…" rather than nothing */
	free(markup);
}
