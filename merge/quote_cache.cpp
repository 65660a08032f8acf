/* The quote cache through which rendering fetches permalinked messages:
 * a miss asks the installed fetcher once, a hit (or a remembered failure)
 * answers from the slots. */
#include "merge/quote_cache.h"

#include <string.h>

#include "core/text.h"

#define QUOTE_KEY_CAP 32
#define QUOTE_AUTHOR_CAP 96
#define QUOTE_BODY_CAP 256

struct quote_entry {
	char channel[QUOTE_KEY_CAP];
	char ts[QUOTE_KEY_CAP];        /* the quoted message's ts */
	char author[QUOTE_AUTHOR_CAP]; /* display name */
	char body[QUOTE_BODY_CAP];     /* raw mrkdwn text */
	int32_t failed;                /* 1: the fetch failed, remembered */
};

static struct quote_entry quote_cache[QUOTE_CACHE_SLOTS]; /* oldest first */
static int32_t quote_len;
static render_quote_fn quote_fetch_fn;
static void *quote_fetch_user;

void quote_cache_set_fetcher(render_quote_fn fn, void *user)
{
	quote_fetch_fn = fn;
	quote_fetch_user = user;
}

void quote_cache_reset(void)
{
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

int quote_cache_fetch(void *ignored, const char *channel, const char *ts, char *author,
                      size_t author_cap, char *body, size_t body_cap)
{
	(void)ignored;
	if (!channel || !ts)
		return 1;
	for (int32_t i = 0; i < quote_len; i++)
		if (strcmp(quote_cache[i].channel, channel) == 0 &&
		    strcmp(quote_cache[i].ts, ts) == 0)
			return answer(&quote_cache[i], author, author_cap, body, body_cap);

	if (quote_len == QUOTE_CACHE_SLOTS) {
		memmove(&quote_cache[0], &quote_cache[1],
		        (QUOTE_CACHE_SLOTS - 1) * sizeof quote_cache[0]);
		quote_len--;
	}
	struct quote_entry *q = &quote_cache[quote_len++];
	memset(q, 0, sizeof *q);
	text_copy(q->channel, sizeof q->channel, channel);
	text_copy(q->ts, sizeof q->ts, ts);
	if (!quote_fetch_fn || quote_fetch_fn(quote_fetch_user, channel, ts, q->author,
	                                      sizeof q->author, q->body, sizeof q->body) != 0) {
		q->failed = 1;
		return 1;
	}
	q->author[sizeof q->author - 1] = '\0';
	q->body[sizeof q->body - 1] = '\0';
	return answer(q, author, author_cap, body, body_cap);
}
