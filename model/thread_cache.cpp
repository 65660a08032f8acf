/* The threads kept and their file "threads": rows copied with their bodies
 * bounded, the most recently opened first; the file written through one
 * buffer and core/atomic_file, read through core/data_store's line reader. */
#include "model/thread_cache.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/atomic_file.h"
#include "core/data_store.h"
#include "core/text.h"
#include "render/render_mrkdwn.h"

#define THREAD_CACHE_HEADER "# tidewick threads v1"
#define THREAD_CACHE_NAME "threads"
#define ROW_FIELDS 8    /* of a "row" line */
#define THREAD_FIELDS 4 /* of a "thread" line */
#define IO_CAP 65536    /* read buffer of a load */

static_assert(THREAD_CACHE_LINE_MAX < IO_CAP, "a line fits the read buffer");
/* Every field of a row escaped (at most twice its bytes), the two numbers,
 * the key and the separators: a row saved always reads back. */
static_assert(4 + 2 * (4 * (MODEL_TS_CAP - 1) + (MSG_SENDER_CAP - 1) + (MSG_REACTIONS_CAP - 1) +
                       THREAD_CACHE_MARKUP_MAX) +
                      2 * 11 + ROW_FIELDS <=
                  THREAD_CACHE_LINE_MAX,
              "a row at its caps fits a line");

/* ---- rows ---- */

/* A copy of src in dst (whose body is freed first), its body cut at
 * THREAD_CACHE_MARKUP_MAX bytes as valid markup. */
static void keep_row(struct message_entry *dst, const struct message_entry *src)
{
	msg_release(dst);
	char *body = dst->markup;
	memcpy(dst, src, sizeof *dst);
	dst->markup = body; /* the empty body msg_release left */
	const char *markup = src->markup ? src->markup : "";
	const size_t len = strlen(markup);
	if (len <= THREAD_CACHE_MARKUP_MAX) {
		msg_set_markup(dst, markup, len);
		return;
	}
	char *cut = (char *)malloc(THREAD_CACHE_MARKUP_MAX + 1);
	if (!cut) {
		msg_set_markup(dst, "\xE2\x80\xA6", 3); /* out of memory: "…" rather than nothing */
		return;
	}
	render_markup_cut(cut, THREAD_CACHE_MARKUP_MAX + 1, markup, len);
	msg_set_markup(dst, cut, THREAD_CACHE_MARKUP_MAX + 1);
	free(cut);
}

static void release_thread(struct thread_kept *k)
{
	for (int32_t i = 0; i < THREAD_CACHE_ROWS; i++)
		msg_release(&k->rows[i]);
	memset(k, 0, sizeof *k);
}

/* Removes the thread at index i, the later ones moving up. */
static void drop_thread(struct thread_cache *c, int32_t i)
{
	release_thread(&c->threads[i]);
	memmove(&c->threads[i], &c->threads[i + 1],
	        (size_t)(c->count - 1 - i) * sizeof c->threads[0]);
	/* The last slot's bodies moved up: it owns nothing now. */
	memset(&c->threads[c->count - 1], 0, sizeof c->threads[0]);
	c->count--;
}

/* Moves the thread at index i to the front. */
static void to_front(struct thread_cache *c, int32_t i)
{
	if (i <= 0)
		return;
	/* One thread is some 17 KiB: moved through the heap, not the stack. */
	struct thread_kept *keep = (struct thread_kept *)malloc(sizeof *keep);
	if (!keep)
		return; /* the order only: it stays where it is */
	memcpy(keep, &c->threads[i], sizeof *keep);
	memmove(&c->threads[1], &c->threads[0], (size_t)i * sizeof c->threads[0]);
	memcpy(&c->threads[0], keep, sizeof *keep);
	free(keep);
}

static int32_t in_use(const struct thread_cache *c)
{
	return c->count < 0 ? 0 : c->count > THREAD_CACHE_THREADS ? THREAD_CACHE_THREADS : c->count;
}

void thread_cache_release(struct thread_cache *c)
{
	if (!c)
		return;
	/* Bodies may lie beyond a damaged count: every slot is looked at. */
	for (int32_t i = 0; i < THREAD_CACHE_THREADS; i++)
		release_thread(&c->threads[i]);
	c->count = 0;
}

struct thread_kept *thread_cache_find(const struct thread_cache *c, const char *channel,
                                      const char *thread_ts)
{
	if (!c || !channel || !thread_ts)
		return nullptr;
	for (int32_t i = 0; i < in_use(c); i++) {
		const struct thread_kept *k = &c->threads[i];
		if (strcmp(k->channel, channel) == 0 && strcmp(k->thread_ts, thread_ts) == 0)
			return (struct thread_kept *)k;
	}
	return nullptr;
}

int thread_cache_put(struct thread_cache *c, const char *channel, const char *thread_ts,
                     const struct message_entry *rows, int n, int from_start, int has_more)
{
	if (!c || !channel || !channel[0] || !thread_ts || !thread_ts[0] || (n > 0 && !rows))
		return -1;
	/* Copies first: the ids may be those of the thread replaced. */
	char chan[MODEL_ID_CAP], ts[MODEL_TS_CAP];
	text_copy(chan, sizeof chan, channel);
	text_copy(ts, sizeof ts, thread_ts);
	c->count = in_use(c);
	struct thread_kept *k = thread_cache_find(c, chan, ts);
	int32_t at = k ? (int32_t)(k - c->threads) : -1;
	if (n <= 0) {
		if (at >= 0)
			drop_thread(c, at);
		return 0;
	}
	if (at < 0) {
		if (c->count == THREAD_CACHE_THREADS)
			drop_thread(c, c->count - 1); /* the least recently opened */
		at = c->count++;
		release_thread(&c->threads[at]);
	}
	to_front(c, at);
	k = &c->threads[0];
	const int skip = n > THREAD_CACHE_ROWS ? n - THREAD_CACHE_ROWS : 0;
	int32_t i = 0;
	for (; i < n - skip; i++)
		keep_row(&k->rows[i], &rows[skip + i]);
	for (int32_t j = i; j < THREAD_CACHE_ROWS; j++)
		msg_release(&k->rows[j]);
	k->n = i;
	text_copy(k->channel, sizeof k->channel, chan);
	text_copy(k->thread_ts, sizeof k->thread_ts, ts);
	k->from_start = from_start && !skip ? 1 : 0;
	k->has_more = has_more ? 1 : 0;
	return 0;
}

int thread_cache_reply(struct thread_cache *c, const char *channel, const char *thread_ts,
                       const struct message_entry *reply)
{
	if (!c || !channel || !thread_ts || !reply)
		return -1;
	struct thread_kept *k = thread_cache_find(c, channel, thread_ts);
	if (!k || k->has_more || !reply->ts[0] ||
	    (k->n > 0 && ts_cmp(reply->ts, k->rows[k->n - 1].ts) <= 0))
		return 1;
	if (k->n >= THREAD_CACHE_ROWS) {
		msg_release(&k->rows[0]);
		struct message_entry gone = k->rows[0];
		memmove(&k->rows[0], &k->rows[1], (THREAD_CACHE_ROWS - 1) * sizeof k->rows[0]);
		k->rows[THREAD_CACHE_ROWS - 1] = gone;
		k->n = THREAD_CACHE_ROWS - 1;
		k->from_start = 0;
	}
	keep_row(&k->rows[k->n], reply);
	k->n++;
	return 0;
}

/* ---- saving ---- */

static struct atomic_writer wr; /* one save at a time */

static void put_byte(struct atomic_writer *w, char c)
{
	atomic_writer_put(w, &c, 1);
}

/* The text of at most cap - 1 bytes escaped. */
static void put_escaped(struct atomic_writer *w, const char *s, size_t cap)
{
	const char *end = s + strnlen(s, cap - 1);
	for (; s < end; s++) {
		switch (*s) {
		case '\\': put_byte(w, '\\'); put_byte(w, '\\'); break;
		case '\n': put_byte(w, '\\'); put_byte(w, 'n'); break;
		case '\r': put_byte(w, '\\'); put_byte(w, 'r'); break;
		case '\t': put_byte(w, '\\'); put_byte(w, 't'); break;
		default: put_byte(w, *s); break;
		}
	}
}

static void put_text(struct atomic_writer *w, const char *s)
{
	for (; *s; s++)
		put_byte(w, *s);
}

static void put_number(struct atomic_writer *w, long v)
{
	char num[24];
	snprintf(num, sizeof num, "%ld", v);
	put_text(w, num);
}

static void put_row(struct atomic_writer *w, const struct message_entry *r)
{
	put_text(w, "row=");
	put_escaped(w, r->ts, sizeof r->ts);
	put_byte(w, '\t');
	put_number(w, (long)r->flags);
	put_byte(w, '\t');
	put_number(w, (long)r->reply_count);
	put_byte(w, '\t');
	put_escaped(w, r->thread_ts, sizeof r->thread_ts);
	put_byte(w, '\t');
	put_escaped(w, r->latest_reply, sizeof r->latest_reply);
	put_byte(w, '\t');
	put_escaped(w, r->sender, sizeof r->sender);
	put_byte(w, '\t');
	put_escaped(w, r->reactions, sizeof r->reactions);
	put_byte(w, '\t');
	put_escaped(w, r->markup ? r->markup : "", THREAD_CACHE_MARKUP_MAX + 1);
	put_byte(w, '\n');
}

/* "<dir>/<name>" into path; 0 when it fits. */
static int file_path(const char *data_dir, const char *name, char path[DATA_STORE_PATH_CAP])
{
	int n = snprintf(path, DATA_STORE_PATH_CAP, "%s/%s", data_dir, name);
	return n >= 0 && n < DATA_STORE_PATH_CAP ? 0 : -1;
}

int thread_cache_save(const struct thread_cache *c, const char *data_dir)
{
	char path[DATA_STORE_PATH_CAP];
	if (!c || !data_dir || !data_dir[0] || file_path(data_dir, THREAD_CACHE_NAME, path) != 0)
		return -1;
	struct atomic_writer *w = &wr;
	/* The user's messages: readable by the user alone. */
	if (atomic_writer_open(w, path, 0600) != 0)
		return -1;
	put_text(w, THREAD_CACHE_HEADER "\n");
	for (int32_t i = 0; i < in_use(c) && w->ok; i++) {
		const struct thread_kept *k = &c->threads[i];
		const int32_t n = k->n < 0 ? 0 : k->n > THREAD_CACHE_ROWS ? THREAD_CACHE_ROWS : k->n;
		if (n == 0)
			continue;
		put_text(w, "thread=");
		put_escaped(w, k->channel, sizeof k->channel);
		put_byte(w, '\t');
		put_escaped(w, k->thread_ts, sizeof k->thread_ts);
		put_text(w, k->from_start ? "\t1" : "\t0");
		put_text(w, k->has_more ? "\t1\n" : "\t0\n");
		for (int32_t j = 0; j < n; j++)
			put_row(w, &k->rows[j]);
	}
	return atomic_writer_close(w);
}

/* ---- loading ---- */

/* One field of a line: [p, p + len), still escaped. */
struct field {
	const char *p;
	size_t len;
};

/* Splits [v, v + len) at TABs into exactly count fields; 0, or -1 for any
 * other number of them. */
static int split(const char *v, size_t len, struct field *out, int count)
{
	int k = 0;
	const char *end = v + len;
	for (;;) {
		const char *tab = (const char *)memchr(v, '\t', (size_t)(end - v));
		if (k == count)
			return -1;
		out[k].p = v;
		out[k].len = tab ? (size_t)(tab - v) : (size_t)(end - v);
		k++;
		if (!tab)
			break;
		v = tab + 1;
	}
	return k == count ? 0 : -1;
}

/* The field unescaped into dst of cap bytes: 0, or -1 for an escape no
 * save writes or a text that does not fit (never cut). */
static int unescape(const struct field *f, char *dst, size_t cap)
{
	return text_unescape(f->p, f->len, dst, cap);
}

/* An id or a ts: sound when it unescapes into its field with no control
 * byte (empty is allowed where the caller allows it). */
static int read_id(const struct field *f, char *dst, size_t cap)
{
	return unescape(f, dst, cap) == 0 && !text_has_control(dst) ? 0 : -1;
}

/* A number written by a save: decimal digits, at most 9 of them. */
static int read_number(const struct field *f, int32_t *out)
{
	if (f->len == 0 || f->len > 9)
		return -1;
	int32_t v = 0;
	for (size_t i = 0; i < f->len; i++) {
		if (f->p[i] < '0' || f->p[i] > '9')
			return -1;
		v = v * 10 + (f->p[i] - '0');
	}
	*out = v;
	return 0;
}

/* A flag written by a save: "0" or "1". */
static int read_flag(const struct field *f, int32_t *out)
{
	if (f->len != 1 || (f->p[0] != '0' && f->p[0] != '1'))
		return -1;
	*out = f->p[0] - '0';
	return 0;
}

struct load {
	struct thread_cache *c;
	int lines;               /* lines seen */
	int sound;               /* the first line was the header */
	struct thread_kept *cur; /* the thread the rows go to; NULL: rows skipped */
	struct message_entry row; /* the row being read */
	char *body;               /* its body unescaped: THREAD_CACHE_LINE_MAX bytes, heap */
};

/* The thread being read is done: dropped when no row of it was sound; not
 * from the start when its first row is not its parent. */
static void end_thread(struct load *l)
{
	struct thread_kept *k = l->cur;
	l->cur = nullptr;
	if (!k)
		return;
	if (k->n == 0) {
		drop_thread(l->c, (int32_t)(k - l->c->threads));
		return;
	}
	if (k->from_start && strcmp(k->rows[0].ts, k->thread_ts) != 0)
		k->from_start = 0;
}

static void take_thread(struct load *l, const char *v, size_t len)
{
	end_thread(l);
	struct thread_cache *c = l->c;
	struct field f[THREAD_FIELDS];
	char chan[MODEL_ID_CAP], ts[MODEL_TS_CAP];
	int32_t from_start = 0, has_more = 0;
	if (c->count >= THREAD_CACHE_THREADS || split(v, len, f, THREAD_FIELDS) != 0 ||
	    read_id(&f[0], chan, sizeof chan) != 0 || read_id(&f[1], ts, sizeof ts) != 0 ||
	    !chan[0] || !ts[0] || read_flag(&f[2], &from_start) != 0 ||
	    read_flag(&f[3], &has_more) != 0 || thread_cache_find(c, chan, ts))
		return;
	struct thread_kept *k = &c->threads[c->count++];
	release_thread(k);
	text_copy(k->channel, sizeof k->channel, chan);
	text_copy(k->thread_ts, sizeof k->thread_ts, ts);
	k->from_start = from_start;
	k->has_more = has_more;
	l->cur = k;
}

static void take_row(struct load *l, const char *v, size_t len)
{
	struct thread_kept *k = l->cur;
	if (!k || k->n >= THREAD_CACHE_ROWS)
		return;
	struct field f[ROW_FIELDS];
	struct message_entry *r = &l->row;
	int32_t flags = 0;
	if (split(v, len, f, ROW_FIELDS) != 0 || read_id(&f[0], r->ts, sizeof r->ts) != 0 ||
	    !r->ts[0] || read_number(&f[1], &flags) != 0 ||
	    read_number(&f[2], &r->reply_count) != 0 ||
	    read_id(&f[3], r->thread_ts, sizeof r->thread_ts) != 0 ||
	    read_id(&f[4], r->latest_reply, sizeof r->latest_reply) != 0 ||
	    unescape(&f[5], r->sender, sizeof r->sender) != 0 ||
	    unescape(&f[6], r->reactions, sizeof r->reactions) != 0 ||
	    unescape(&f[7], l->body, THREAD_CACHE_LINE_MAX) != 0)
		return;
	/* Oldest first, each row once, as the screen lists them. */
	if (k->n > 0 && ts_cmp(r->ts, k->rows[k->n - 1].ts) <= 0)
		return;
	r->flags = (uint32_t)flags & (MSG_EDITED | MSG_BROADCAST | MSG_BOT);
	r->markup = l->body;
	keep_row(&k->rows[k->n], r);
	r->markup = nullptr;
	k->n++;
}

static int take_line(void *user, char *line, size_t len)
{
	struct load *l = (struct load *)user;
	if (l->lines++ == 0) {
		l->sound = len == sizeof THREAD_CACHE_HEADER - 1 &&
		           memcmp(line, THREAD_CACHE_HEADER, len) == 0;
		/* Another version, or not this file: nothing of it is read. */
		return l->sound ? 0 : 1;
	}
	static const char thread_key[] = "thread=", row_key[] = "row=";
	if (len >= sizeof thread_key - 1 && memcmp(line, thread_key, sizeof thread_key - 1) == 0)
		take_thread(l, line + sizeof thread_key - 1, len - (sizeof thread_key - 1));
	else if (len >= sizeof row_key - 1 && memcmp(line, row_key, sizeof row_key - 1) == 0)
		take_row(l, line + sizeof row_key - 1, len - (sizeof row_key - 1));
	return 0;
}

int thread_cache_load(struct thread_cache *c, const char *data_dir)
{
	if (!c || !data_dir || !data_dir[0])
		return -1;
	thread_cache_release(c);
	char path[DATA_STORE_PATH_CAP];
	if (file_path(data_dir, THREAD_CACHE_NAME, path) != 0)
		return 0;
	static char buf[IO_CAP]; /* one load at a time */
	struct load l = {};
	l.c = c;
	l.body = (char *)malloc(THREAD_CACHE_LINE_MAX);
	if (!l.body)
		return 0;
	data_store_read_lines(path, buf, sizeof buf, THREAD_CACHE_LINE_MAX, take_line, &l);
	end_thread(&l);
	free(l.body);
	return 0;
}
