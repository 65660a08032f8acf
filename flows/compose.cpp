/* The kept draft: in memory, in the data directory after a pause, on the
 * screens through the view. */
#include "flows/compose.h"

#include <string.h>

#include "core/text.h"
#include "flows/loop.h"
#include "flows/view.h"

// One draft for the whole module; dir is sized like the config's data_dir field, and an empty dir
// makes every save a no-op.
static struct {
	struct draft d;
	char dir[sizeof(((struct config *)nullptr)->data_dir)];
	int32_t pending; /* 1: changed since the last save */
} kept;

static void save_now(void)
{
	loop_timer_cancel(COMPOSE_TIMER);
	if (!kept.pending || !kept.dir[0])
		return;
	// A failed save leaves pending at 1, so a later timer or flush tries again.
	if (draft_save(kept.dir, &kept.d) == 0)
		kept.pending = 0;
}

static void on_timer(void *)
{
	save_now();
}

void compose_load(const char *data_dir)
{
	text_copy(kept.dir, sizeof kept.dir, data_dir);
	kept.pending = 0;
	// A NULL directory or failed load leaves an all-zero draft, so the screens are not told of
	// one.
	if (!data_dir || draft_load(data_dir, &kept.d) != 0)
		memset(&kept.d, 0, sizeof kept.d);
	if (kept.d.channel[0])
		view_keep_draft(kept.d.channel, kept.d.thread_ts, kept.d.text);
}

int compose_draft(const struct config *cfg, const char *channel, const char *thread_ts,
                  const char *text)
{
	if (!cfg || !channel || !channel[0])
		return -1;
	text_copy(kept.dir, sizeof kept.dir, cfg->data_dir);
	/* An emptied field keeps no draft. */
	if (!text || !text[0]) {
		// Empty text clears only the draft of the same channel and thread (NULL thread_ts counts
		// as ""); another conversation's empty field leaves it alone.
		if (!kept.d.channel[0] || strcmp(kept.d.channel, channel) != 0 ||
		    strcmp(kept.d.thread_ts, thread_ts ? thread_ts : "") != 0)
			return 0;
		memset(&kept.d, 0, sizeof kept.d);
	} else {
		draft_set(&kept.d, channel, thread_ts, text);
	}
	kept.pending = 1;
	// When no timer can be set, the change is written at once instead.
	if (loop_timer_set(COMPOSE_TIMER, COMPOSE_SAVE_DELAY_MS, on_timer, nullptr) != 0)
		save_now();
	return 0;
}

void compose_sent(const struct config *cfg, const char *channel, const char *thread_ts)
{
	if (!cfg || !channel)
		return;
	text_copy(kept.dir, sizeof kept.dir, cfg->data_dir);
	if (strcmp(kept.d.channel, channel) != 0 ||
	    strcmp(kept.d.thread_ts, thread_ts ? thread_ts : "") != 0)
		return;
	memset(&kept.d, 0, sizeof kept.d);
	// Marked pending so save_now writes the emptied draft over the saved one.
	kept.pending = 1;
	save_now();
	view_keep_draft(channel, thread_ts, nullptr);
}

void compose_flush(void)
{
	save_now();
}

const struct draft *compose_kept(void)
{
	return &kept.d;
}

void compose_reset(void)
{
	loop_timer_cancel(COMPOSE_TIMER);
	// The dir goes too, so nothing is saved until a load or change sets it again.
	memset(&kept, 0, sizeof kept);
}
