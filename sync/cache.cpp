/* The cache file "<data_dir>/cache": the model written as key=value lines so
 * that start-up can paint the last known state before any network call.
 * Saving replaces the file atomically through "cache.tmp"; loading accepts
 * any text and keeps only what fits the model. Main thread only. */
#include "sync/poller.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/text.h"

#define CACHE_HEADER "# tidewick cache v1\n"
#define CACHE_LINE_MAX 8255   /* longest line piece the loader handles */
#define CACHE_KEY_MAX 63      /* longer keys are skipped */
#define CACHE_ESCAPE_TAKE 8196 /* cache_escape takes input while output <= this */
#define CACHE_IO_CAP 65536    /* stdio buffer of a save and read buffer of a load */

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

static char save_buf[CACHE_IO_CAP]; /* stdio buffer of the file being written */

struct writer {
	FILE *f;
	int ok; /* cleared by the first failed write */
};

static void put(struct writer *w, const char *s, size_t n)
{
	if (n && w->ok && fwrite(s, 1, n, w->f) != n)
		w->ok = 0;
}

/* Writes one field of at most cap bytes escaped as cache_escape does: runs
 * without a special byte go out whole. Every field of the model is escaped
 * (ids and timestamps too), so that whatever the model holds loads back
 * unchanged and no value can start a line of its own; for the values the
 * service sends this is byte for byte the plain text. */
static void put_escaped(struct writer *w, const char *s, size_t cap)
{
	size_t n = strnlen(s, cap - 1);
	while (n) {
		size_t run = 0;
		while (run < n && s[run] != '\\' && s[run] != '\n' && s[run] != '\r')
			run++;
		put(w, s, run);
		if (run == n)
			break;
		put(w, s[run] == '\\' ? "\\\\" : s[run] == '\n' ? "\\n" : "\\r", 2);
		s += run + 1;
		n -= run + 1;
	}
}

/* "c<i>.<field>=" or "c<i>.m<j>.<field>=" with the escaped text and a LF. */
static void put_text_line(struct writer *w, int i, int j, const char *field, const char *value,
			  size_t cap)
{
	char key[48];
	int k = j < 0 ? snprintf(key, sizeof key, "c%d.%s=", i, field)
		      : snprintf(key, sizeof key, "c%d.m%d.%s=", i, j, field);
	put(w, key, (size_t)k);
	put_escaped(w, value, cap);
	put(w, "\n", 1);
}

static void put_entry(struct writer *w, int i, const struct channel_entry *e)
{
	put_text_line(w, i, -1, "id", e->id, sizeof e->id);
	put_text_line(w, i, -1, "name", e->name, sizeof e->name);
	put_text_line(w, i, -1, "oldest", e->oldest, sizeof e->oldest);
	char nums[160];
	int k = snprintf(nums, sizeof nums, "c%d.has_more=%d\nc%d.lru=%ld\nc%d.mark_last=%ld\n", i,
			 (int)e->has_more, i, (long)e->lru, i, (long)e->mark_last);
	put(w, nums, (size_t)k);
	int32_t n = e->count < 0 ? 0 : e->count > MODEL_MAX_MESSAGES ? MODEL_MAX_MESSAGES : e->count;
	for (int32_t j = 0; j < n; j++) {
		const struct message_entry *msg = &e->messages[j];
		put_text_line(w, i, j, "ts", msg->ts, sizeof msg->ts);
		put_text_line(w, i, j, "sender", msg->sender, sizeof msg->sender);
		put_text_line(w, i, j, "markup", msg->markup, sizeof msg->markup);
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
	char tmp[CACHE_PATH_CAP + 4];
	if (!m || !data_dir || !data_dir[0] || cache_path(data_dir, path) != 0)
		return -1;
	snprintf(tmp, sizeof tmp, "%s.tmp", path);

	struct writer w = {fopen(tmp, "w"), 1};
	if (!w.f)
		return -1;
	setvbuf(w.f, save_buf, _IOFBF, sizeof save_buf);
	put(&w, CACHE_HEADER, sizeof CACHE_HEADER - 1);
	int32_t n = m->count < 0 ? 0 : m->count > MODEL_MAX_CHANNELS ? MODEL_MAX_CHANNELS : m->count;
	for (int32_t i = 0; i < n && w.ok; i++)
		put_entry(&w, (int)i, &m->channels[i]);
	if (fclose(w.f) != 0)
		w.ok = 0;
	if (!w.ok || rename(tmp, path) != 0) {
		remove(tmp);
		return -1;
	}
	ui_state_save(data_dir, m->open_channel_id,
		      m->open_channel_id[0] ? SCREEN_CHANNEL : SCREEN_HOME);
	return 0;
}

/* ---- loading ----
 *
 * Accepted text: lines of "key=value" in pieces of at most 8255 bytes (a
 * longer line is taken as several pieces, each handled as a line); CR and
 * LF at the end are dropped; a piece without "=" or starting with "#" is
 * skipped. Keys (at most 63 bytes):
 *   c<n>.id|name|oldest|has_more|lru|mark_last
 *   c<n>.m<k>.ts|sender|markup
 * where <n> is decimal (no digits means 0) and <k> has at least one digit.
 * Values are unescaped (\n LF, \r CR, \<any> that byte; a final lone
 * backslash stays). An entry is created only by its "id" line when it is
 * the next one (n = count) and the watch limit allows; a message only by
 * its "ts" line when it is the next one of an existing entry. Every other
 * line, malformed or out of order, is ignored. */

/* Read buffer of one load: pieces as a line-at-a-time read with a buffer of
 * CACHE_LINE_MAX + 1 bytes would return them, refilled in large blocks. */
struct reader {
	int fd;
	int eof;
	size_t pos, len;
	char buf[CACHE_IO_CAP];
};

static struct reader rd;                 /* one load at a time */
static char unescaped[CACHE_LINE_MAX + 1]; /* value of the current line */

static int next_piece(struct reader *r, const char **line, size_t *len)
{
	for (;;) {
		size_t avail = r->len - r->pos;
		size_t look = avail < CACHE_LINE_MAX ? avail : CACHE_LINE_MAX;
		const char *start = r->buf + r->pos;
		const char *lf = look ? (const char *)memchr(start, '\n', look) : nullptr;
		if (lf || avail >= CACHE_LINE_MAX || (r->eof && avail)) {
			size_t n = lf ? (size_t)(lf - start) + 1 : look;
			*line = start;
			*len = n;
			r->pos += n;
			return 1;
		}
		if (r->eof)
			return 0;
		memmove(r->buf, start, avail);
		r->pos = 0;
		r->len = avail;
		ssize_t got;
		do
			got = read(r->fd, r->buf + r->len, sizeof r->buf - r->len);
		while (got < 0 && errno == EINTR);
		if (got <= 0)
			r->eof = 1;
		else
			r->len += (size_t)got;
	}
}

/* Unescapes [v, v + n) into the line's value buffer; returns its length. */
static size_t unescape(const char *v, size_t n)
{
	size_t o = 0;
	for (size_t i = 0; i < n; i++) {
		char c = v[i];
		if (c == '\\' && i + 1 < n) {
			c = v[++i];
			c = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
		}
		unescaped[o++] = c;
	}
	unescaped[o] = '\0';
	return o;
}

/* Signed 32-bit decimal: leading blanks and a sign, digits up to the first
 * other byte, 0 without digits; saturates at the int32 range. */
static int32_t parse_i32(const char *s)
{
	while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
		s++;
	int neg = 0;
	if (*s == '+' || *s == '-')
		neg = *s++ == '-';
	int64_t v = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		if (v <= INT32_MAX)
			v = v * 10 + (*s - '0');
	if (neg)
		return v > (int64_t)INT32_MAX + 1 ? INT32_MIN : (int32_t)-v;
	return v > INT32_MAX ? INT32_MAX : (int32_t)v;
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

enum field_kind { FIELD_CREATE, FIELD_TEXT, FIELD_INT };

struct field_spec {
	const char *name;
	enum field_kind kind;
	size_t offset; /* in channel_entry or message_entry */
	size_t cap;    /* text capacity in bytes */
};

#define TEXT_FIELD(rec, f) FIELD_TEXT, offsetof(rec, f), sizeof(((rec *)nullptr)->f)
#define INT_FIELD(rec, f) FIELD_INT, offsetof(rec, f), 0

static const struct field_spec channel_fields[] = {
	{"id", FIELD_CREATE, offsetof(struct channel_entry, id), MODEL_ID_CAP},
	{"name", TEXT_FIELD(struct channel_entry, name)},
	{"oldest", TEXT_FIELD(struct channel_entry, oldest)},
	{"has_more", INT_FIELD(struct channel_entry, has_more)},
	{"lru", INT_FIELD(struct channel_entry, lru)},
	{"mark_last", INT_FIELD(struct channel_entry, mark_last)},
};

static const struct field_spec message_fields[] = {
	{"ts", FIELD_CREATE, offsetof(struct message_entry, ts), MODEL_TS_CAP},
	{"sender", TEXT_FIELD(struct message_entry, sender)},
	{"markup", TEXT_FIELD(struct message_entry, markup)},
};

static const struct field_spec *find_field(const struct field_spec *table, size_t count,
					   const char *name, size_t len)
{
	for (size_t i = 0; i < count; i++)
		if (strlen(table[i].name) == len && memcmp(table[i].name, name, len) == 0)
			return &table[i];
	return nullptr;
}

/* Stores the value [v, v + n) into the field at base + spec->offset. */
static void store(const struct field_spec *spec, char *base, const char *v, size_t n)
{
	char *dst = base + spec->offset;
	if (spec->kind == FIELD_INT) {
		unescape(v, n);
		int32_t x = parse_i32(unescaped);
		memcpy(dst, &x, sizeof x);
		return;
	}
	if (!memchr(v, '\\', n)) {
		text_copy_n(dst, spec->cap, v, n);
		return;
	}
	size_t len = unescape(v, n);
	text_copy_n(dst, spec->cap, unescaped, len);
}

static void load_line(struct model *m, const char *line, size_t len)
{
	const char *nul = (const char *)memchr(line, '\0', len);
	if (nul)
		len = (size_t)(nul - line);
	while (len && (line[len - 1] == '\n' || line[len - 1] == '\r'))
		len--;
	if (len == 0 || line[0] == '#')
		return;
	const char *eq = (const char *)memchr(line, '=', len);
	if (!eq || eq - line > CACHE_KEY_MAX)
		return;
	const char *k = line, *kend = eq;
	const char *v = eq + 1;
	size_t vlen = len - (size_t)(v - line);

	if (k == kend || *k++ != 'c')
		return;
	int32_t n = parse_index(&k, kend);
	if (k == kend || *k++ != '.')
		return;
	int32_t limit = m->watch_limit > MODEL_MAX_CHANNELS ? MODEL_MAX_CHANNELS : m->watch_limit;
	if (n >= MODEL_MAX_CHANNELS || n > m->count)
		return;
	if (kend - k >= 2 && k[0] == 'm' && k[1] >= '0' && k[1] <= '9') {
		k++;
		int32_t j = parse_index(&k, kend);
		if (k == kend || *k++ != '.')
			return;
		if (n >= m->count || j >= MODEL_MAX_MESSAGES)
			return;
		struct channel_entry *e = &m->channels[n];
		if (j > e->count)
			return;
		const struct field_spec *f = find_field(
			message_fields, sizeof message_fields / sizeof message_fields[0], k,
			(size_t)(kend - k));
		if (!f || (j == e->count) != (f->kind == FIELD_CREATE))
			return;
		store(f, (char *)&e->messages[j], v, vlen);
		if (f->kind == FIELD_CREATE)
			e->count = j + 1;
		return;
	}
	const struct field_spec *f = find_field(
		channel_fields, sizeof channel_fields / sizeof channel_fields[0], k, (size_t)(kend - k));
	if (!f || (n == m->count) != (f->kind == FIELD_CREATE))
		return;
	if (f->kind == FIELD_CREATE) {
		if (m->count >= limit)
			return;
		m->count = n + 1;
	}
	store(f, (char *)&m->channels[n], v, vlen);
}

int model_rehydrate(struct model *m, const char *data_dir)
{
	if (!m || !data_dir || !data_dir[0])
		return -1;
	memset(m->channels, 0, sizeof m->channels);
	m->count = 0;
	m->open_channel_id[0] = '\0';
	slack_session_reset();

	char open_id[MODEL_ID_CAP];
	int screen = SCREEN_NONE;
	if (ui_state_load(data_dir, open_id, sizeof open_id, &screen) == 0 &&
	    screen == SCREEN_CHANNEL && open_id[0])
		text_copy(m->open_channel_id, sizeof m->open_channel_id, open_id);

	char path[CACHE_PATH_CAP];
	if (cache_path(data_dir, path) != 0)
		return 0;
	rd.fd = open(path, O_RDONLY | O_CLOEXEC);
	if (rd.fd < 0)
		return 0;
	rd.eof = 0;
	rd.pos = rd.len = 0;
	const char *line;
	size_t len;
	while (next_piece(&rd, &line, &len))
		load_line(m, line, len);
	close(rd.fd);
	rd.fd = -1;
	return 0;
}
