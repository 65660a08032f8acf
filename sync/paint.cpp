/* Painting the model: the home list or the open conversation's messages,
 * handed to the screens as items that live on this stack frame, and the
 * short UTC time label shown beside each message. */
#include "sync/poller.h"

#include <stdio.h>
#include <string.h>

void model_time_label(const char *ts, char out[8])
{
	long long secs = ts_seconds(ts);
	/* Floor modulo keeps the label a clock time for pre-1970 stamps too. */
	long long hours = ((secs / 3600) % 24 + 24) % 24;
	long long minutes = ((secs / 60) % 60 + 60) % 60;
	snprintf(out, 8, "%02lld:%02lld", hours, minutes);
}

static int paint_home(const struct model *m)
{
	struct ui_channel_item items[MODEL_MAX_CHANNELS];
	int n = m->count < MODEL_MAX_CHANNELS ? m->count : MODEL_MAX_CHANNELS;
	for (int i = 0; i < n; i++) {
		const struct channel_entry *e = &m->channels[i];
		items[i].id = e->id;
		items[i].name = e->name;
		items[i].unread = 0;
		items[i].is_dm = e->id[0] == 'D';
	}
	ui_show_home(items, n);
	return SCREEN_HOME;
}

static int paint_channel(const struct model *m)
{
	const struct channel_entry *e = NULL;
	for (int i = 0; i < m->count && i < MODEL_MAX_CHANNELS; i++)
		if (strcmp(m->channels[i].id, m->open_channel_id) == 0) {
			e = &m->channels[i];
			break;
		}
	if (!e) {
		ui_show_channel(m->open_channel_id, m->open_channel_id, NULL, 0, 0, 0);
		return SCREEN_CHANNEL;
	}
	struct ui_message_item items[MODEL_MAX_MESSAGES];
	char times[MODEL_MAX_MESSAGES][8];
	int n = e->count < MODEL_MAX_MESSAGES ? e->count : MODEL_MAX_MESSAGES;
	for (int j = 0; j < n; j++) {
		const struct message_entry *msg = &e->messages[j];
		model_time_label(msg->ts, times[j]);
		items[j].ts = msg->ts;
		items[j].author = msg->sender;
		items[j].time = times[j];
		items[j].body = msg->markup;
	}
	int has_newer = n > 0 && ts_cmp(e->messages[0].ts, e->oldest) < 0;
	const char *title = e->name[0] ? e->name : e->id;
	ui_show_channel(e->id, title, items, n, e->has_more ? 1 : 0, has_newer);
	return SCREEN_CHANNEL;
}

int model_paint(const struct model *m, const struct config *cfg)
{
	if (!m)
		return -1;
	int screen = m->open_channel_id[0] ? paint_channel(m) : paint_home(m);
	if (cfg && cfg->data_dir[0])
		ui_state_save(cfg->data_dir, m->open_channel_id, screen);
	return 0;
}
