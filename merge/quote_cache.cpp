/* The quote cache through which rendering fetches permalinked messages:
 * a miss asks the installed fetcher once, a hit (or a remembered failure)
 * answers from the slots. */
#include "merge/quote_cache.h"

#include <string.h>

#include <mutex>

#include "core/text.h"
#include "model/clock.h"

#define QUOTE_KEY_CAP 32
#define QUOTE_AUTHOR_CAP 96
#define QUOTE_BODY_CAP 256

struct quote_entry {
	char channel[QUOTE_KEY_CAP];
	char ts[QUOTE_KEY_CAP];        /* the quoted message's ts */
	char author[QUOTE_AUTHOR_CAP]; /* display name */
	char body[QUOTE_BODY_CAP];     /* raw mrkdwn text */
	int32_t failed;                /* 1: the fetch failed, remembered */
	int64_t when;                  /* clock seconds of the fetch */
};

static std::mutex quote_lock; /* the slots: the worker and the main thread both render */
static struct quote_entry quote_cache[QUOTE_CACHE_SLOTS]; /* oldest first */
static int32_t quote_len;
/* Each rendering thread installs its own fetcher (its own transport). */
static thread_local render_quote_fn quote_fetch_fn;
static thread_local void *quote_fetch_user;

void quote_cache_set_fetcher(render_quote_fn fn, void *user)
{
	quote_fetch_fn = fn;
	quote_fetch_user = user;
}

void quote_cache_reset(void)
{
	std::lock_guard<std::mutex> hold(quote_lock);
	memset(quote_cache, 0, sizeof quote_cache);
	quote_len = 0;
}

static int answer(const struct quote_entry *q, char *author, size_t author_cap, char *body,
                  size_t body_cap)
{
	if (q->failed)
		return 1;
	if (author && author_cap)
		text_copy(author, author_cap, q->author);
	if (body && body_cap)
		text_copy(body, body_cap, q->body);
	return 0;
}

/* Room for an answer in the slots: the oldest one evicted when all are
 * used. Under quote_lock. */
static struct quote_entry *slot_for(const char *channel, const char *ts, int64_t now)
{
	if (quote_len == QUOTE_CACHE_SLOTS) {
		memmove(&quote_cache[0], &quote_cache[1],
		        (QUOTE_CACHE_SLOTS - 1) * sizeof quote_cache[0]);
		quote_len--;
	}
	struct quote_entry *q = &quote_cache[quote_len++];
	memset(q, 0, sizeof *q);
	text_copy(q->channel, sizeof q->channel, channel);
	text_copy(q->ts, sizeof q->ts, ts);
	q->when = now;
	return q;
}

int quote_cache_fetch(void *ignored, const char *channel, const char *ts, char *author,
                      size_t author_cap, char *body, size_t body_cap)
{
	(void)ignored;
	if (!channel || !ts)
		return 1;
	const int64_t now = clock_now();
	{
		std::lock_guard<std::mutex> hold(quote_lock);
		for (int32_t i = 0; i < quote_len; i++) {
			struct quote_entry *hit = &quote_cache[i];
			if (strcmp(hit->channel, channel) != 0 || strcmp(hit->ts, ts) != 0)
				continue;
			/* A failure is asked again once it is old enough. */
			if (hit->failed &&
			    (now - hit->when >= QUOTE_RETRY_SECONDS || now < hit->when)) {
				memmove(hit, hit + 1, (size_t)(quote_len - i - 1) * sizeof *hit);
				quote_len--;
				break;
			}
			return answer(hit, author, author_cap, body, body_cap);
		}
	}
	/* The call is made without the lock: the other thread may render
	 * meanwhile (at worst both ask for the same quote once). */
	struct quote_entry got;
	memset(&got, 0, sizeof got);
	if (!quote_fetch_fn || quote_fetch_fn(quote_fetch_user, channel, ts, got.author,
	                                      sizeof got.author, got.body, sizeof got.body) != 0)
		got.failed = 1;
	got.author[sizeof got.author - 1] = '\0';
	got.body[sizeof got.body - 1] = '\0';
	std::lock_guard<std::mutex> hold(quote_lock);
	struct quote_entry *q = slot_for(channel, ts, now);
	memcpy(q->author, got.author, sizeof q->author);
	memcpy(q->body, got.body, sizeof q->body);
	q->failed = got.failed;
	return answer(q, author, author_cap, body, body_cap);
}
