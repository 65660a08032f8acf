/* The UI state file "<data_dir>/ui-state" (last screen and channel, so a
 * restart reopens the channel being read), the quote cache through which
 * rendering fetches permalinked messages once per merge pass, and the test
 * for a revoked cookie set. No GTK here. Main thread only. */
#include "ui/ui.h"

#include <stdio.h>
#include <string.h>

#include "core/text.h"

#define UI_STATE_LINE_MAX 511 /* longest line piece the loader handles */
#define QUOTE_KEY_CAP 32
#define QUOTE_AUTHOR_CAP 96
#define QUOTE_BODY_CAP 256

/* Screen names of the state file, indexed by screen_id; NULL: not saved. */
static const char *const screen_names[] = {
	nullptr,   /* SCREEN_NONE */
	"home",    /* SCREEN_HOME */
	"channel", /* SCREEN_CHANNEL */
	"thread",  /* SCREEN_THREAD */
	"compose", /* SCREEN_COMPOSE */
	"search",  /* SCREEN_SEARCH */
	"regrab",  /* SCREEN_REGRAB */
};
#define SCREEN_NAME_COUNT (int)(sizeof screen_names / sizeof screen_names[0])

/* "<dir>/ui-state" into path; 0 when it fits in UI_PATH_CAP bytes. */
static int state_path(const char *data_dir, char path[UI_PATH_CAP])
{
	int n = snprintf(path, UI_PATH_CAP, "%s/%s", data_dir, "ui-state");
	return n >= 0 && n < UI_PATH_CAP ? 0 : -1;
}

int ui_state_save(const char *data_dir, const char *channel, int screen)
{
	char path[UI_PATH_CAP];
	char tmp[UI_PATH_CAP + 4];
	if (!data_dir || !channel || screen < SCREEN_HOME || screen >= SCREEN_NAME_COUNT)
		return -1;
	if (state_path(data_dir, path) != 0)
		return -1;
	snprintf(tmp, sizeof tmp, "%s.tmp", path);
	FILE *f = fopen(tmp, "w");
	if (!f)
		return -1;
	int ok = fprintf(f, "screen=%s\nchannel=%s\n", screen_names[screen], channel) >= 0;
	if (fclose(f) != 0)
		ok = 0;
	if (!ok || rename(tmp, path) != 0) {
		remove(tmp);
		return -1;
	}
	return 0;
}

/* Accepted text: lines "screen=<name>" and "channel=<id>" in pieces of at
 * most 511 bytes, each piece handled as a line; pieces without "=" or
 * starting with "#" are skipped, LF and CR are stripped from the end of a
 * value, other keys are ignored and a later line overrides an earlier one.
 * An unknown screen name reads as SCREEN_HOME. */
int ui_state_load(const char *data_dir, char *channel, size_t capacity, int *screen)
{
	char path[UI_PATH_CAP];
	if (!data_dir || !channel || !screen || capacity == 0 || state_path(data_dir, path) != 0)
		return -1;
	channel[0] = '\0';
	*screen = SCREEN_HOME;
	FILE *f = fopen(path, "r");
	if (!f)
		return 0;
	char line[UI_STATE_LINE_MAX + 1];
	while (fgets(line, sizeof line, f)) {
		char *eq = strchr(line, '=');
		if (!eq || line[0] == '#')
			continue;
		*eq = '\0';
		char *value = eq + 1;
		size_t n = strlen(value);
		while (n && (value[n - 1] == '\n' || value[n - 1] == '\r'))
			value[--n] = '\0';
		if (strcmp(line, "screen") == 0) {
			*screen = SCREEN_HOME;
			for (int s = SCREEN_HOME; s < SCREEN_NAME_COUNT; s++)
				if (strcmp(value, screen_names[s]) == 0)
					*screen = s;
		} else if (strcmp(line, "channel") == 0) {
			text_copy(channel, capacity, value);
		}
	}
	fclose(f);
	return 0;
}

/* ---- quote cache ---- */

struct quote_entry {
	char channel[QUOTE_KEY_CAP];
	char ts[QUOTE_KEY_CAP];         /* the quoted message's ts */
	char author[QUOTE_AUTHOR_CAP];  /* display name */
	char body[QUOTE_BODY_CAP];      /* raw mrkdwn text */
	int32_t failed;                 /* 1: the fetch failed, remembered */
};

static struct quote_entry quote_cache[QUOTE_CACHE_SLOTS]; /* oldest first */
static int32_t quote_len;
static quote_fetcher quote_fetch_fn;
static void *quote_fetch_user;

void ui_quote_cache_set_fetcher(quote_fetcher fn, void *user)
{
	quote_fetch_fn = fn;
	quote_fetch_user = user;
}

void ui_quote_cache_reset(void)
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

int ui_quote_cache_fetch(void *ignored, const char *channel, const char *ts, char *author,
			 size_t author_cap, char *body, size_t body_cap)
{
	(void)ignored;
	if (!channel || !ts)
		return 1;
	for (int32_t i = 0; i < quote_len; i++)
		if (strcmp(quote_cache[i].channel, channel) == 0 && strcmp(quote_cache[i].ts, ts) == 0)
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
	if (!quote_fetch_fn ||
	    quote_fetch_fn(quote_fetch_user, channel, ts, q->author, sizeof q->author, q->body,
			   sizeof q->body) != 0) {
		q->failed = 1;
		return 1;
	}
	q->author[sizeof q->author - 1] = '\0';
	q->body[sizeof q->body - 1] = '\0';
	return answer(q, author, author_cap, body, body_cap);
}

int ui_is_regrab_error(const struct slack_result *r)
{
	if (!r || r->ok)
		return 0;
	if (strcmp(r->error, "cookie_set_likely_revoked") == 0)
		return 1;
	return strcmp(r->error, "invalid_auth") == 0 && r->likely_revoked ? 1 : 0;
}
