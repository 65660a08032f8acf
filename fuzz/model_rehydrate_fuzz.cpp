/* model_rehydrate on arbitrary cache files. The first byte picks the watch
 * limit, the rest is the file. After each load: counts within their
 * limits, every text terminated inside its field, valid UTF-8 wherever
 * the file was, a visitor that is no watched entry, and saving then
 * loading again gives the same model. */
#include "model/cache.h"

#include "file_fuzz.h"

#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static struct model loaded, again;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_file_init("rehydrate", "cache");
	return 0;
}

static void check_text(const char *field, size_t cap, int utf8)
{
	if (!memchr(field, '\0', cap))
		abort();
	if (utf8 && !g_utf8_validate(field, -1, nullptr))
		abort();
}

static void check_entry(const struct channel_entry *e, int utf8)
{
	check_text(e->id, sizeof e->id, utf8);
	check_text(e->name, sizeof e->name, utf8);
	check_text(e->newest_seen, sizeof e->newest_seen, utf8);
	check_text(e->last_read, sizeof e->last_read, utf8);
	if (e->count < 0 || e->count > MODEL_MAX_MESSAGES)
		abort();
	for (int j = 0; j < e->count; j++) {
		check_text(e->messages[j].ts, sizeof e->messages[j].ts, utf8);
		check_text(e->messages[j].sender, sizeof e->messages[j].sender, utf8);
		check_text(e->messages[j].markup, strlen(e->messages[j].markup) + 1, utf8);
	}
}

static void check(const struct model *m, int utf8)
{
	if (m->count < 0 || m->count > m->watch_limit || m->watch_limit > MODEL_MAX_CHANNELS)
		abort();
	check_text(m->open_channel_id, sizeof m->open_channel_id, utf8);
	for (int i = 0; i < m->count; i++)
		check_entry(&m->channels[i], utf8);
	for (int i = m->count; i < MODEL_MAX_CHANNELS; i++)
		if (m->channels[i].id[0] || m->channels[i].count)
			abort();
	check_entry(&m->visit, utf8);
	/* No conversation twice: the visitor is never a watched one. */
	for (int i = 0; i < m->count && m->visit.id[0]; i++)
		if (strcmp(m->channels[i].id, m->visit.id) == 0)
			abort();
	if (!m->visit.id[0] && m->visit.count)
		abort();
}

/* Same entries, fields and messages, compared as texts and numbers. */
static int same_entry(const struct channel_entry *x, const struct channel_entry *y)
{
	if (strcmp(x->id, y->id) || strcmp(x->name, y->name) ||
	    strcmp(x->newest_seen, y->newest_seen) || strcmp(x->last_read, y->last_read) ||
	    x->kind != y->kind || x->unread != y->unread || x->has_more != y->has_more ||
	    x->lru != y->lru || x->mark_last != y->mark_last || x->count != y->count)
		return 0;
	for (int j = 0; j < x->count; j++)
		if (strcmp(x->messages[j].ts, y->messages[j].ts) ||
		    strcmp(x->messages[j].sender, y->messages[j].sender) ||
		    strcmp(x->messages[j].markup, y->messages[j].markup))
			return 0;
	return 1;
}

static int same_model(const struct model *a, const struct model *b)
{
	if (a->count != b->count || strcmp(a->open_channel_id, b->open_channel_id) != 0)
		return 0;
	for (int i = 0; i < a->count; i++)
		if (!same_entry(&a->channels[i], &b->channels[i]))
			return 0;
	return same_entry(&a->visit, &b->visit);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	int limit = (int)(data[0] % 11) - 1; /* -1 .. 9, clamped by model_init */
	fuzz_file_write(data + 1, size - 1);
	int utf8 = g_utf8_validate((const char *)data + 1, (gssize)(size - 1), nullptr);

	model_release(&loaded);
	model_init(&loaded, limit);
	if (model_rehydrate(&loaded, fuzz_dir) != 0)
		abort();
	check(&loaded, utf8);

	if (model_save(&loaded, fuzz_dir) != 0)
		abort();
	model_release(&again);
	model_init(&again, limit);
	if (model_rehydrate(&again, fuzz_dir) != 0)
		abort();
	if (!same_model(&loaded, &again))
		abort();
	unlink(fuzz_path);
	char state[128];
	snprintf(state, sizeof state, "%s/ui-state", fuzz_dir);
	unlink(state);
	return 0;
}
