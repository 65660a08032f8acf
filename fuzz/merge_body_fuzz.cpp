/* merge_body on arbitrary answers, without network: the transport fails
 * every request, so senders fall back to the user id and quotes to links.
 * Each run starts from the same entry holding a few messages. After the
 * merge: at most MODEL_MAX_MESSAGES messages in strictly descending ts
 * order without duplicates, no gap mark on the oldest one, markup and the
 * reaction summary always valid UTF-8, the other texts valid UTF-8 when
 * the answer was, no flag but the known ones and no negative reply count,
 * whatever shapes (bots, files, attachments, broadcasts, reactions) the
 * answer's messages take. */
#include "merge/merge.h"

#include "client/slack.h"
#include "client/slack_hooks.h"
#include "client/users_cache.h"
#include "client/users_cache_hooks.h"
#include "merge/quote_cache.h"

#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failing_post(void *, const char *, const char *, const char *const *, char **body_out,
                        long *status_out, int *retry_after_out)
{
	*body_out = nullptr;
	*status_out = 0;
	*retry_after_out = 0;
	return -1;
}

static struct config cfg;
static struct http_transport transport;
static struct call_ctx ctx;
static struct channel_entry start, entry;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	slack_set_log(nullptr, nullptr);
	snprintf(cfg.token, sizeof cfg.token, "xoxp-fuzz");
	transport.post_form = failing_post;
	ctx.cfg = &cfg;
	ctx.transport = &transport;
	snprintf(start.id, sizeof start.id, "C1");
	static const char *const seeded[] = {"1700000300.000300", "1700000200.000200",
	                                     "1700000100.000100"};
	for (const char *ts : seeded) {
		struct incoming_message in = {};
		snprintf(in.ts, sizeof in.ts, "%s", ts);
		snprintf(in.text, sizeof in.text, "seed <@U01> *b*");
		msg_insert(&start, &in, "Ann", nullptr);
	}
	snprintf(start.newest_seen, sizeof start.newest_seen, "1700000300.000300");
	return 0;
}

/* dst becomes a copy of src with bodies of its own. */
static void copy_entry(struct channel_entry *dst, const struct channel_entry *src)
{
	model_entry_release(dst);
	memcpy(dst, src, sizeof *dst);
	for (int i = 0; i < src->count; i++) {
		dst->messages[i].markup = nullptr;
		msg_set_markup(&dst->messages[i], src->messages[i].markup,
		               strlen(src->messages[i].markup));
	}
}

static void require_text(const char *field, size_t cap, int utf8)
{
	if (!memchr(field, '\0', cap))
		abort();
	if (utf8 && !g_utf8_validate(field, -1, nullptr))
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *body = (char *)malloc(size + 1);
	memcpy(body, data, size);
	body[size] = '\0';
	int utf8 = g_utf8_validate(body, (gssize)size, nullptr);

	copy_entry(&entry, &start);
	users_cache_reset();
	int save = 0, repaint = 0;
	merge_body(&entry, body, &save, &repaint, &ctx);
	free(body);

	if (entry.count < 0 || entry.count > MODEL_MAX_MESSAGES)
		abort();
	if (entry.count != start.count && !(save && repaint))
		abort();
	require_text(entry.newest_seen, sizeof entry.newest_seen, utf8);
	for (int i = 0; i < entry.count; i++) {
		const struct message_entry *m = &entry.messages[i];
		require_text(m->ts, sizeof m->ts, utf8);
		require_text(m->sender, sizeof m->sender, utf8);
		require_text(m->markup, strlen(m->markup) + 1, 1);
		require_text(m->reactions, sizeof m->reactions, 1);
		require_text(m->thread_ts, sizeof m->thread_ts, utf8);
		require_text(m->latest_reply, sizeof m->latest_reply, utf8);
		if (!m->ts[0] || !m->sender[0] || !m->markup[0])
			abort(); /* every stored message shows something */
		if (m->reply_count < 0 ||
		    (m->flags & ~(MSG_EDITED | MSG_BROADCAST | MSG_BOT | MSG_GAP_BELOW)))
			abort();
		if (i > 0 && ts_cmp(entry.messages[i - 1].ts, m->ts) <= 0)
			abort();
		/* Below the oldest held message, has_more speaks, never a mark. */
		if (i + 1 == entry.count && (m->flags & MSG_GAP_BELOW))
			abort();
	}
	/* The quote fetcher is gone again: a new lookup cannot fetch. */
	char a[96], b[256];
	if (quote_cache_fetch(nullptr, "Cfuzz", "1.000001", a, sizeof a, b, sizeof b) != 1)
		abort();
	return 0;
}
