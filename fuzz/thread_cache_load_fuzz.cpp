/* thread_cache_load on arbitrary "threads" files. The load always succeeds;
 * what it keeps holds the cache's promises (at most THREAD_CACHE_THREADS
 * threads, each named once by a channel and a ts without control bytes,
 * with 1 to THREAD_CACHE_ROWS rows in strictly ascending ts order, bodies
 * within THREAD_CACHE_MARKUP_MAX bytes, from_start only when the first
 * row is the parent, every text terminated inside its field); and what was
 * read saves and reads back the same, byte for byte on a second save. */
#include "model/thread_cache.h"

#include "file_fuzz.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

static std::string slurp(void)
{
	std::string out;
	int fd = open(fuzz_path, O_RDONLY);
	if (fd < 0)
		abort();
	char buf[65536];
	ssize_t got;
	while ((got = read(fd, buf, sizeof buf)) > 0)
		out.append(buf, (size_t)got);
	close(fd);
	return out;
}

static int has_control(const char *s)
{
	for (; *s; s++)
		if ((unsigned char)*s < 0x20 || *s == 0x7f)
			return 1;
	return 0;
}

#define TERMINATED(field) (memchr(field, '\0', sizeof field) != nullptr)

static void check(const struct thread_cache *c)
{
	if (c->count < 0 || c->count > THREAD_CACHE_THREADS)
		abort();
	for (int32_t i = 0; i < c->count; i++) {
		const struct thread_kept *k = &c->threads[i];
		if (!TERMINATED(k->channel) || !TERMINATED(k->thread_ts) || !k->channel[0] ||
		    !k->thread_ts[0] || has_control(k->channel) || has_control(k->thread_ts))
			abort();
		if (thread_cache_find(c, k->channel, k->thread_ts) != k)
			abort(); /* named twice */
		if (k->n < 1 || k->n > THREAD_CACHE_ROWS || (k->from_start & ~1) || (k->has_more & ~1))
			abort();
		if (k->from_start && strcmp(k->rows[0].ts, k->thread_ts) != 0)
			abort();
		for (int32_t j = 0; j < k->n; j++) {
			const struct message_entry *r = &k->rows[j];
			if (!TERMINATED(r->ts) || !TERMINATED(r->sender) || !TERMINATED(r->thread_ts) ||
			    !TERMINATED(r->latest_reply) || !TERMINATED(r->reactions) || !r->markup ||
			    strlen(r->markup) > THREAD_CACHE_MARKUP_MAX || !r->ts[0] || has_control(r->ts))
				abort();
			if (j > 0 && ts_cmp(k->rows[j - 1].ts, r->ts) >= 0)
				abort();
			if (r->flags & ~(MSG_EDITED | MSG_BROADCAST | MSG_BOT) || r->reply_count < 0)
				abort();
		}
	}
}

static void same(const struct thread_cache *a, const struct thread_cache *b)
{
	if (a->count != b->count)
		abort();
	for (int32_t i = 0; i < a->count; i++) {
		const struct thread_kept *x = &a->threads[i], *y = &b->threads[i];
		if (strcmp(x->channel, y->channel) || strcmp(x->thread_ts, y->thread_ts) ||
		    x->from_start != y->from_start || x->has_more != y->has_more || x->n != y->n)
			abort();
		for (int32_t j = 0; j < x->n; j++) {
			const struct message_entry *r = &x->rows[j], *s = &y->rows[j];
			if (strcmp(r->ts, s->ts) || strcmp(r->sender, s->sender) ||
			    strcmp(r->thread_ts, s->thread_ts) || strcmp(r->latest_reply, s->latest_reply) ||
			    strcmp(r->reactions, s->reactions) || strcmp(r->markup, s->markup) ||
			    r->flags != s->flags || r->reply_count != s->reply_count)
				abort();
		}
	}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_file_init("threads", "threads");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_file_write(data, size);

	static struct thread_cache c, again;
	if (thread_cache_load(&c, fuzz_dir) != 0)
		abort();
	check(&c);
	if (thread_cache_save(&c, fuzz_dir) != 0)
		abort();
	const std::string saved = slurp();
	if (thread_cache_load(&again, fuzz_dir) != 0)
		abort();
	same(&c, &again);
	if (thread_cache_save(&again, fuzz_dir) != 0 || slurp() != saved)
		abort();
	thread_cache_release(&c);
	thread_cache_release(&again);
	return 0;
}
