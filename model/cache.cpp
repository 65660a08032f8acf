/* The cache file "<data_dir>/cache": the model written as key=value lines so
 * that start-up can paint the last known state before any network call.
 * Saving replaces the file atomically through "cache.tmp"; loading accepts
 * any text and keeps only what fits the model. Main thread only. */
#include "model/cache.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/text.h"

/* v2 added the message keys thread_ts, latest_reply, reply_count, flags and
 * reactions, the key tz_offset, the entry keys kind, last_read and unread,
 * and the visitor's v.* lines; v1 readers skip them. v3 bodies may be of
 * any length up to MSG_MARKUP_MAX, and flags may hold MSG_GAP_BELOW; v2
 * readers take both as they are. A v1 file was written by a merge that
 * dropped bot posts and other shapes, so its conversations are fetched
 * afresh (see model_rehydrate). */
#define CACHE_HEADER "# tidewick cache v3\n"
#define CACHE_HEADER_V1 "# tidewick cache v1"
/* The longest line the loader takes: a body of MSG_MARKUP_MAX bytes
 * escaped (at most two bytes each) behind its key. A longer line is
 * skipped whole. */
#define CACHE_LINE_MAX (2 * MSG_MARKUP_MAX + 256)
#define CACHE_KEY_MAX 63      /* longer keys are skipped */
#define CACHE_ESCAPE_TAKE 8196 /* cache_escape takes input while output <= this */
#define CACHE_IO_CAP 65536    /* write buffer of a save and read buffer of a load */

/* ---- escaping ---- */

void cache_escape(const char *text, char out[CACHE_ESCAPE_CAP])
{
	if (!out)
		return;
	size_t o = 0;
	for (const char *s = text ? text : ""; *s && o <= CACHE_ESCAPE_TAKE; s++) {
		switch (*s) {
		case '\\': out[o++] = '\\'; out[o++] = '\\'; break;
		case '\n': out[o++] = '\\'; out[o++] = 'n'; break;
		case '\r': out[o++] = '\\'; out[o++] = 'r'; break;
		default: out[o++] = *s; break;
		}
	}
	out[o] = '\0';
}

/* ---- saving ---- */

static struct atomic_writer wr; /* one save at a time */

/* Writes one field of at most cap bytes escaped as cache_escape does, the
 * runs between special bytes whole. Every field of the model is escaped
 * (ids and timestamps too), so that whatever the model holds loads back
 * unchanged and no value can start a line of its own; for the values the
 * service sends this is byte for byte the plain text. */
static void put_escaped(struct atomic_writer *w, const char *s, size_t cap)
{
	size_t n = strnlen(s, cap - 1);
	const char *end = s + n;
	int terminated = *end == '\0';
	while (s < end) {
		size_t run;
		if (terminated) {
			run = strcspn(s, "\\\n\r");
		} else {
			for (run = 0; s + run < end; run++)
				if (s[run] == '\\' || s[run] == '\n' || s[run] == '\r')
					break;
		}
		atomic_writer_put(w, s, run);
		s += run;
		if (s >= end)
			break;
		atomic_writer_put(w, *s == '\\' ? "\\\\" : *s == '\n' ? "\\n" : "\\r", 2);
		s++;
	}
}

/* Decimal digits of v (0 or more) at out; returns their count. */
static size_t put_decimal(char *out, unsigned v)
{
	char rev[12];
	size_t n = 0;
	do
		rev[n++] = (char)('0' + v % 10);
	while (v /= 10);
	for (size_t i = 0; i < n; i++)
		out[i] = rev[n - 1 - i];
	return n;
}

/* "<entry>.<field>=" or "<entry>.m<j>.<field>=" with the escaped text and
 * a LF; entry is "c<i>" for a watched one, "v" for the visitor. */
static void put_text_line(struct atomic_writer *w, const char *entry, int j, const char *field,
                          const char *value, size_t cap)
{
	char key[48];
	size_t k = strlen(entry);
	memcpy(key, entry, k);
	key[k++] = '.';
	if (j >= 0) {
		key[k++] = 'm';
		k += put_decimal(key + k, (unsigned)j);
		key[k++] = '.';
	}
	size_t f = strlen(field);
	memcpy(key + k, field, f);
	k += f;
	key[k++] = '=';
	atomic_writer_put(w, key, k);
	put_escaped(w, value, cap);
	atomic_writer_put(w, "\n", 1);
}

static void put_entry(struct atomic_writer *w, const char *entry, const struct channel_entry *e)
{
	put_text_line(w, entry, -1, "id", e->id, sizeof e->id);
	put_text_line(w, entry, -1, "name", e->name, sizeof e->name);
	put_text_line(w, entry, -1, "oldest", e->newest_seen, sizeof e->newest_seen);
	/* The newest messages only: what lies beyond them is older messages
	 * to fetch again, as has_more says. */
	const int32_t held = model_messages_in_use(e);
	const int32_t n = held < CACHE_SAVE_MESSAGES ? held : CACHE_SAVE_MESSAGES;
	char nums[240];
	int k = snprintf(nums, sizeof nums,
	                 "%s.has_more=%d\n%s.lru=%ld\n%s.mark_last=%ld\n%s.kind=%d\n%s.unread=%d\n",
	                 entry, n < held ? 1 : (int)e->has_more, entry, (long)e->lru, entry,
	                 (long)e->mark_last, entry, (int)e->kind, entry, (int)e->unread);
	atomic_writer_put(w, nums, (size_t)k);
	put_text_line(w, entry, -1, "last_read", e->last_read, sizeof e->last_read);
	for (int32_t j = 0; j < n; j++) {
		const struct message_entry *msg = &e->messages[j];
		/* Below the oldest message kept, has_more speaks of the rest. */
		const uint32_t flags = j + 1 == n ? msg->flags & ~MSG_GAP_BELOW : msg->flags;
		put_text_line(w, entry, j, "ts", msg->ts, sizeof msg->ts);
		put_text_line(w, entry, j, "sender", msg->sender, sizeof msg->sender);
		put_text_line(w, entry, j, "markup", msg->markup ? msg->markup : "", SIZE_MAX);
		/* Only what a message has: a plain message costs no more lines
		 * than in v1. */
		if (msg->thread_ts[0])
			put_text_line(w, entry, j, "thread_ts", msg->thread_ts, sizeof msg->thread_ts);
		if (msg->latest_reply[0])
			put_text_line(w, entry, j, "latest_reply", msg->latest_reply,
			              sizeof msg->latest_reply);
		if (msg->reactions[0])
			put_text_line(w, entry, j, "reactions", msg->reactions, sizeof msg->reactions);
		if (msg->reply_count || flags) {
			k = snprintf(nums, sizeof nums, "%s.m%d.reply_count=%ld\n%s.m%d.flags=%lu\n",
			             entry, (int)j, (long)msg->reply_count, entry, (int)j,
			             (unsigned long)flags);
			atomic_writer_put(w, nums, (size_t)k);
		}
	}
}

/* "<dir>/cache" into path; 0 when it fits in CACHE_PATH_CAP bytes. */
static int cache_path(const char *data_dir, char path[CACHE_PATH_CAP])
{
	int n = snprintf(path, CACHE_PATH_CAP, "%s/%s", data_dir, "cache");
	return n >= 0 && n < CACHE_PATH_CAP ? 0 : -1;
}

int model_save(const struct model *m, const char *data_dir)
{
	char path[CACHE_PATH_CAP];
	if (!m || !data_dir || !data_dir[0] || cache_path(data_dir, path) != 0)
		return -1;

	/* The user's messages: readable by the user alone. */
	struct atomic_writer *w = &wr;
	if (atomic_writer_open(w, path, 0600) != 0)
		return -1;
	atomic_writer_put(w, CACHE_HEADER, sizeof CACHE_HEADER - 1);
	if (m->tz_known) {
		char zone[32];
		int k = snprintf(zone, sizeof zone, "tz_offset=%ld\n", (long)m->tz_offset);
		atomic_writer_put(w, zone, (size_t)k);
	}
	int32_t n = model_entries_in_use(m);
	for (int32_t i = 0; i < n && w->ok; i++) {
		char entry[16];
		snprintf(entry, sizeof entry, "c%d", (int)i);
		put_entry(w, entry, &m->channels[i]);
	}
	if (m->visit.id[0] && w->ok)
		put_entry(w, "v", &m->visit);
	return atomic_writer_close(w);
}

/* ---- loading ----
 *
 * Accepted text: lines of "key=value"; CR and LF at the end are dropped; a
 * NUL byte ends a line's text there (the rest of that line is passed
 * over); a line longer than CACHE_LINE_MAX is skipped whole; a line
 * without "=" or starting with "#" is skipped. Keys (at most 63 bytes):
 *   <e>.id|name|oldest|has_more|lru|mark_last|kind|last_read|unread
 *   <e>.m<k>.ts|sender|markup|thread_ts|latest_reply|reactions|reply_count|flags
 *   tz_offset
 * where <e> is c<n> for a watched entry (<n> decimal, no digits means 0)
 * or v for the visitor, and <k> has at least one digit. Values are
 * unescaped (\n LF, \r CR, \<any> that byte; a final lone backslash
 * stays) and cut to their field at a UTF-8 boundary. A watched entry is
 * created only by its "id" line when it is the next one (n = count) and
 * the watch limit allows, the visitor by the first v.id line; a message
 * only by its "ts" line when it is the next one of an existing entry.
 * Every other line, malformed or out of order, is ignored; files of older
 * versions, without the newer keys, load with those fields empty or 0. */

/* Read buffer of one load: lines from blocks read whole. A line that does
 * not fit the block buffer is gathered in a heap buffer of its own. */
struct reader {
	int fd;
	int eof;
	size_t pos, len;
	char *big;     /* a long line being gathered */
	size_t big_len, big_cap;
	char buf[CACHE_IO_CAP + 1];
};

static struct reader rd;                    /* one load at a time */
static char number_text[8256];              /* unescaped value of a number */

/* Reads more into the block buffer, keeping [pos, len) at its start. */
static void refill(struct reader *r)
{
	size_t avail = r->len - r->pos;
	memmove(r->buf, r->buf + r->pos, avail);
	r->pos = 0;
	r->len = avail;
	ssize_t got;
	do
		got = read(r->fd, r->buf + r->len, CACHE_IO_CAP - r->len);
	while (got < 0 && errno == EINTR);
	if (got <= 0)
		r->eof = 1;
	else
		r->len += (size_t)got;
	r->buf[r->len] = '\0';
}

/* Appends n bytes to the long line; a line past CACHE_LINE_MAX (or one
 * that memory cannot hold) is marked for skipping by SIZE_MAX. */
static void gather(struct reader *r, const char *p, size_t n)
{
	if (r->big_len == SIZE_MAX)
		return;
	if (r->big_len + n > CACHE_LINE_MAX) {
		r->big_len = SIZE_MAX;
		return;
	}
	if (r->big_len + n > r->big_cap) {
		size_t cap = r->big_cap ? r->big_cap : CACHE_IO_CAP;
		while (cap < r->big_len + n)
			cap *= 2;
		char *grown = (char *)realloc(r->big, cap);
		if (!grown) {
			r->big_len = SIZE_MAX;
			return;
		}
		r->big = grown;
		r->big_cap = cap;
	}
	memcpy(r->big + r->big_len, p, n);
	r->big_len += n;
}

/* The next line: *line its start, *len its text up to an embedded NUL (the
 * LF, if any, included). 0 at the end of the file. */
static int next_line(struct reader *r, const char **line, size_t *len)
{
	r->big_len = 0;
	int gathering = 0;
	for (;;) {
		const char *start = r->buf + r->pos;
		size_t avail = r->len - r->pos;
		const char *lf = (const char *)memchr(start, '\n', avail);
		if (lf || (r->eof && (avail || gathering))) {
			size_t n = lf ? (size_t)(lf - start) + 1 : avail;
			r->pos += n;
			if (!gathering) {
				*line = start;
				*len = strnlen(start, n);
				return 1;
			}
			gather(r, start, n);
			if (r->big_len == SIZE_MAX) {
				/* Too long: skipped whole. */
				r->big_len = 0;
				gathering = 0;
				if (r->eof && r->pos >= r->len)
					return 0;
				continue;
			}
			*line = r->big;
			*len = strnlen(r->big, r->big_len);
			return 1;
		}
		if (r->eof)
			return 0;
		if (r->pos == 0 && avail == CACHE_IO_CAP) {
			/* A line longer than the block buffer. */
			gather(r, start, avail);
			gathering = 1;
			r->pos = r->len;
		}
		refill(r);
	}
}

/* Unescapes [v, v + n) straight into a field of cap bytes, copying the
 * runs between backslashes whole. The result is that of unescaping the
 * whole value and then text_copy_n: a value that does not fit is cut at
 * cap - 1 bytes, moved back to a UTF-8 character boundary. */
static void store_text(char *dst, size_t cap, const char *v, size_t n)
{
	const size_t room = cap - 1;
	const char *end = v + n;
	size_t o = 0;
	int cut = 0;
	while (v < end) {
		const char *bs = (const char *)memchr(v, '\\', (size_t)(end - v));
		size_t run = bs ? (size_t)(bs - v) : (size_t)(end - v);
		if (run > room - o) {
			memcpy(dst + o, v, room - o);
			o = room;
			cut = 1;
			break;
		}
		memcpy(dst + o, v, run);
		o += run;
		if (!bs)
			break;
		if (o == room) {
			cut = 1;
			break;
		}
		if (bs + 1 == end) {
			dst[o++] = '\\'; /* a final lone backslash stays */
			break;
		}
		char c = bs[1];
		dst[o++] = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
		v = bs + 2;
	}
	if (cut)
		o = text_utf8_prefix(dst, o);
	dst[o] = '\0';
}

/* Decimal number at *p (saturating at 1000000, far above any index); *p
 * moves past the digits. */
static int32_t parse_index(const char **p, const char *end)
{
	int32_t v = 0;
	for (; *p < end && **p >= '0' && **p <= '9'; (*p)++)
		if (v < 1000000)
			v = v * 10 + (**p - '0');
	return v;
}

enum field_kind { FIELD_CREATE, FIELD_TEXT, FIELD_INT, FIELD_MARKUP };

struct field_def {
	const char *name;
	enum field_kind kind;
	size_t offset; /* in channel_entry or message_entry */
	size_t cap;    /* text capacity in bytes */
};

#define TEXT_FIELD(rec, f) FIELD_TEXT, offsetof(rec, f), sizeof(((rec *)nullptr)->f)
#define INT_FIELD(rec, f) FIELD_INT, offsetof(rec, f), 0

static const struct field_def channel_fields[] = {
    {"id", FIELD_CREATE, offsetof(struct channel_entry, id), MODEL_ID_CAP},
    {"name", TEXT_FIELD(struct channel_entry, name)},
    {"oldest", TEXT_FIELD(struct channel_entry, newest_seen)}, /* the key keeps its old name */
    {"has_more", INT_FIELD(struct channel_entry, has_more)},
    {"lru", INT_FIELD(struct channel_entry, lru)},
    {"mark_last", INT_FIELD(struct channel_entry, mark_last)},
    {"kind", INT_FIELD(struct channel_entry, kind)},
    {"last_read", TEXT_FIELD(struct channel_entry, last_read)},
    {"unread", INT_FIELD(struct channel_entry, unread)},
};

static const struct field_def message_fields[] = {
	{"ts", FIELD_CREATE, offsetof(struct message_entry, ts), MODEL_TS_CAP},
	{"sender", TEXT_FIELD(struct message_entry, sender)},
	{"markup", FIELD_MARKUP, 0, 0},
	{"thread_ts", TEXT_FIELD(struct message_entry, thread_ts)},
	{"latest_reply", TEXT_FIELD(struct message_entry, latest_reply)},
	{"reactions", TEXT_FIELD(struct message_entry, reactions)},
	{"reply_count", INT_FIELD(struct message_entry, reply_count)},
	{"flags", INT_FIELD(struct message_entry, flags)},
};

static const struct field_def *find_field(const struct field_def *table, size_t count,
					   const char *name, size_t len)
{
	for (size_t i = 0; i < count; i++)
		if (strlen(table[i].name) == len && memcmp(table[i].name, name, len) == 0)
			return &table[i];
	return nullptr;
}

/* Stores the value [v, v + n) into the field at base + f->offset. */
static void store(const struct field_def *f, char *base, const char *v, size_t n)
{
	if (f->kind == FIELD_MARKUP) {
		/* Unescaping never lengthens the text. */
		char *text = (char *)malloc(n + 1);
		if (!text)
			return;
		store_text(text, n + 1, v, n);
		msg_set_markup((struct message_entry *)base, text, n + 1);
		free(text);
		return;
	}
	char *dst = base + f->offset;
	if (f->kind == FIELD_INT) {
		store_text(number_text, sizeof number_text, v, n);
		int32_t x = text_parse_int32(number_text, sizeof number_text);
		memcpy(dst, &x, sizeof x);
		return;
	}
	store_text(dst, f->cap, v, n);
}

/* The model is cleared as it loads rather than zeroed up front: an entry's
 * own fields when its "id" line creates it, a message's when its "ts" line
 * does, and whatever was not created at the end. Every text then reads
 * empty and every number 0 as after zeroing, without writing megabytes of
 * message fields: a message text loses only its first byte, since nothing
 * reads past a terminator, and its body is freed. */
static void clear_header(struct channel_entry *e)
{
	memset(e, 0, offsetof(struct channel_entry, messages));
	e->count = e->has_more = e->lru = e->mark_last = 0;
}

static void clear_message(struct message_entry *msg)
{
	msg_release(msg);
	msg->ts[0] = msg->sender[0] = '\0';
	msg->thread_ts[0] = msg->latest_reply[0] = msg->reactions[0] = '\0';
	msg->reply_count = 0;
	msg->flags = 0;
}

static void clear_messages_from(struct channel_entry *e, int32_t from)
{
	for (int32_t j = from < 0 ? 0 : from; j < MODEL_MAX_MESSAGES; j++)
		clear_message(&e->messages[j]);
}

static void clear_rest(struct model *m)
{
	for (int32_t i = 0; i < MODEL_MAX_CHANNELS; i++) {
		struct channel_entry *e = &m->channels[i];
		if (i >= m->count)
			clear_header(e);
		clear_messages_from(e, e->count);
	}
	struct channel_entry *v = &m->visit;
	/* A visitor that is also watched would be the same conversation
	 * twice: the watched entry wins. */
	for (int32_t i = 0; i < m->count && v->id[0]; i++)
		if (strcmp(m->channels[i].id, v->id) == 0)
			v->id[0] = '\0';
	if (!v->id[0])
		clear_header(v);
	clear_messages_from(v, v->count);
}

/* What the lines before the entries said: the file's version. */
struct load_state {
	int v1; /* the header of a v1 file was met */
};

static void load_line(struct model *m, struct load_state *st, const char *line, size_t len)
{
	while (len && (line[len - 1] == '\n' || line[len - 1] == '\r'))
		len--;
	if (len == sizeof CACHE_HEADER_V1 - 1 && memcmp(line, CACHE_HEADER_V1, len) == 0)
		st->v1 = 1;
	if (len == 0 || line[0] == '#')
		return;
	static const char zone_key[] = "tz_offset=";
	if (len > sizeof zone_key - 1 && memcmp(line, zone_key, sizeof zone_key - 1) == 0) {
		store_text(number_text, sizeof number_text, line + sizeof zone_key - 1,
			   len - (sizeof zone_key - 1));
		int32_t off = text_parse_int32(number_text, sizeof number_text);
		/* Zones lie within a day of UTC; anything else is damage. */
		if (off > -86400 && off < 86400) {
			m->tz_offset = off;
			m->tz_known = 1;
		}
		return;
	}
	/* A key of at most 63 bytes puts the "=" within the first 64. */
	const char *eq = (const char *)memchr(line, '=', len < CACHE_KEY_MAX + 1 ? len : CACHE_KEY_MAX + 1);
	if (!eq)
		return;
	const char *k = line, *kend = eq;
	const char *v = eq + 1;
	size_t vlen = len - (size_t)(v - line);

	/* The entry the key names: whether it exists, and whether its "id"
	 * line may create it now. */
	struct channel_entry *e;
	int exists, creatable;
	int32_t n = 0;
	if (kend - k >= 2 && k[0] == 'v' && k[1] == '.') {
		k += 2;
		e = &m->visit;
		exists = m->visit.id[0] != '\0';
		creatable = !exists;
	} else {
		if (k == kend || *k++ != 'c')
			return;
		n = parse_index(&k, kend);
		if (k == kend || *k++ != '.')
			return;
		int32_t limit =
		    m->watch_limit > MODEL_MAX_CHANNELS ? MODEL_MAX_CHANNELS : m->watch_limit;
		if (n >= MODEL_MAX_CHANNELS || n > m->count)
			return;
		e = &m->channels[n];
		exists = n < m->count;
		creatable = n == m->count && m->count < limit;
	}
	if (kend - k >= 2 && k[0] == 'm' && k[1] >= '0' && k[1] <= '9') {
		k++;
		int32_t j = parse_index(&k, kend);
		if (k == kend || *k++ != '.')
			return;
		if (!exists || j >= MODEL_MAX_MESSAGES)
			return;
		if (j > e->count)
			return;
		const struct field_def *f = find_field(
			message_fields, sizeof message_fields / sizeof message_fields[0], k,
			(size_t)(kend - k));
		if (!f || (j == e->count) != (f->kind == FIELD_CREATE))
			return;
		if (f->kind == FIELD_CREATE)
			clear_message(&e->messages[j]);
		store(f, (char *)&e->messages[j], v, vlen);
		if (f->kind == FIELD_CREATE)
			e->count = j + 1;
		return;
	}
	const struct field_def *f = find_field(
		channel_fields, sizeof channel_fields / sizeof channel_fields[0], k, (size_t)(kend - k));
	if (!f || (f->kind == FIELD_CREATE ? !creatable : !exists))
		return;
	if (f->kind == FIELD_CREATE) {
		clear_header(e);
		store(f, (char *)e, v, vlen);
		if (e == &m->visit) {
			if (!e->id[0])
				clear_header(e); /* an empty id creates nothing */
		} else {
			m->count = n + 1;
		}
		return;
	}
	store(f, (char *)e, v, vlen);
}

int model_rehydrate(struct model *m, const char *data_dir)
{
	if (!m || !data_dir || !data_dir[0])
		return -1;
	m->count = 0;
	m->open_channel_id[0] = '\0';
	clear_header(&m->visit);
	m->tz_known = 0;
	m->tz_offset = 0;
	struct load_state st = {};

	char path[CACHE_PATH_CAP];
	rd.fd = cache_path(data_dir, path) == 0 ? open(path, O_RDONLY | O_CLOEXEC) : -1;
	if (rd.fd >= 0) {
		rd.eof = 0;
		rd.pos = rd.len = 0;
		rd.buf[0] = '\0';
		const char *line;
		size_t len;
		rd.big_len = 0;
		while (next_line(&rd, &line, &len))
			load_line(m, &st, line, len);
		close(rd.fd);
		rd.fd = -1;
		free(rd.big);
		rd.big = nullptr;
		rd.big_cap = 0;
	}
	/* A v1 file's messages went through a merge that dropped bot posts,
	 * file shares without text and other shapes: without a high-water mark
	 * the next refresh asks for the newest page again and merges what is
	 * missing (stored messages are kept as they are). */
	if (st.v1) {
		for (int32_t i = 0; i < model_entries_in_use(m); i++)
			m->channels[i].newest_seen[0] = '\0';
		m->visit.newest_seen[0] = '\0';
	}
	clear_rest(m);
	return 0;
}
