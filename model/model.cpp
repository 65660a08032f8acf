/* The model store: up to eight watched conversations, each with its fifty
 * newest rendered messages in descending ts order. Fixed capacity, never
 * allocates; the caller owns the one model object. Main thread only. */
#include "model/model.h"

#include <string.h>

#include "core/text.h"
#include "model/clock.h"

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
	if (!m || !id)
		return nullptr;
	int32_t n = model_entries_in_use(m);
	for (int32_t i = 0; i < n; i++)
		if (strcmp(m->channels[i].id, id) == 0)
			return const_cast<struct channel_entry *>(&m->channels[i]);
	return nullptr;
}

int model_watch(struct model *m, const char *id, const char *name)
{
	if (!m || !id || !id[0])
		return -1;
	struct channel_entry *e = model_find(m, id);
	if (e) {
		if (name && name[0])
			text_copy(e->name, sizeof e->name, name);
		e->lru = now_stamp();
		return 0;
	}
	int32_t n = model_entries_in_use(m);
	int32_t limit = m->watch_limit > MODEL_MAX_CHANNELS ? MODEL_MAX_CHANNELS : m->watch_limit;
	int32_t slot;
	if (n < limit) {
		slot = n;
		m->count = n + 1;
	} else {
		if (limit <= 0 || n == 0)
			return -1;
		/* Least recently used; the first of equal minima wins. */
		slot = 0;
		for (int32_t i = 1; i < n; i++)
			if (m->channels[i].lru < m->channels[slot].lru)
				slot = i;
	}
	e = &m->channels[slot];
	memset(e, 0, sizeof *e);
	text_copy(e->id, sizeof e->id, id);
	if (name && name[0])
		text_copy(e->name, sizeof e->name, name);
	e->lru = now_stamp();
	return 0;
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

/* Where a message with this ts goes: its index, or -1 when it is already
 * stored or older than every message of a full window. */
static int32_t insert_index(const struct channel_entry *entry, const char *ts)
{
	int32_t n = model_messages_in_use(entry);
	int32_t i = 0;
	while (i < n && ts_cmp(entry->messages[i].ts, ts) > 0)
		i++;
	if (i < n && strcmp(entry->messages[i].ts, ts) == 0)
		return -1; /* the first copy of a message wins */
	if (n == MODEL_MAX_MESSAGES && i == MODEL_MAX_MESSAGES)
		return -1; /* older than everything kept */
	return i;
}

int msg_would_keep(const struct channel_entry *entry, const char *ts)
{
	return entry && insert_index(entry, ts ? ts : "") >= 0;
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
	if (n == MODEL_MAX_MESSAGES)
		n--; /* the oldest message makes room */
	if (n > i)
		memmove(&entry->messages[i + 1], &entry->messages[i],
			(size_t)(n - i) * sizeof entry->messages[0]);
	entry->count = n + 1;
	struct message_entry *msg = &entry->messages[i];
	text_copy(msg->ts, sizeof msg->ts, ts);
	msg->sender[0] = msg->markup[0] = msg->thread_ts[0] = msg->latest_reply[0] = '\0';
	msg->reactions[0] = '\0';
	msg->reply_count = 0;
	msg->flags = 0;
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
	render_mrkdwn(in->text, msg->markup, sizeof msg->markup, opt);
}
