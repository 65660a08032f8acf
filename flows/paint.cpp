/* Painting the model: the home list or the open conversation's messages,
 * handed to the view as items that live on this stack frame, and the
 * short UTC time label shown beside each message. */
#include "flows/paint.h"

#include <stdio.h>

#include "flows/screen_table.h"
#include "flows/view.h"

void model_time_label(const char *ts, char out[TIME_LABEL_CAP])
{
	long long secs = ts_seconds(ts);
	/* Floor modulo keeps the label a clock time for pre-1970 stamps too. */
	long long hours = ((secs / 3600) % 24 + 24) % 24;
	long long minutes = ((secs / 60) % 60 + 60) % 60;
	snprintf(out, TIME_LABEL_CAP, "%02lld:%02lld", hours, minutes);
}

static void paint_home(const struct model *m)
{
	struct ui_channel_item items[MODEL_MAX_CHANNELS];
	int n = model_entries_in_use(m);
	for (int i = 0; i < n; i++) {
		const struct channel_entry *e = &m->channels[i];
		items[i].id = e->id;
		items[i].name = e->name;
		items[i].unread = e->unread > 0 ? e->unread : 0;
		items[i].is_dm = model_is_dm(e);
	}
	view_show_home(items, n);
}

static void paint_channel(const struct model *m)
{
	const struct channel_entry *e = model_find(m, m->open_channel_id);
	if (!e) {
		view_show_channel(m->open_channel_id, m->open_channel_id, nullptr, 0, 0, 0);
		return;
	}
	struct ui_message_item items[MODEL_MAX_MESSAGES];
	char times[MODEL_MAX_MESSAGES][TIME_LABEL_CAP];
	int n = model_messages_in_use(e);
	for (int j = 0; j < n; j++) {
		const struct message_entry *msg = &e->messages[j];
		model_time_label(msg->ts, times[j]);
		items[j].ts = msg->ts;
		items[j].author = msg->sender;
		items[j].time = times[j];
		items[j].body = msg->markup;
	}
	int has_newer = n > 0 && ts_cmp(e->messages[0].ts, e->newest_seen) < 0;
	const char *title = e->name[0] ? e->name : e->id;
	view_show_channel(e->id, title, items, n, e->has_more ? 1 : 0, has_newer);
}

int model_paint(const struct model *m, const struct config *cfg)
{
	if (!m)
		return -1;
	if (screen_table_model_screen(m) == SCREEN_CHANNEL)
		paint_channel(m);
	else
		paint_home(m);
	if (cfg && cfg->data_dir[0])
		screen_table_record(m, cfg->data_dir);
	return 0;
}
