/* The screen table and the UI state file of the model's screen. */
#include "flows/screen_table.h"

#include <string.h>

#include "core/text.h"
#include "model/ui_state.h"

static const struct screen_row rows[] = {
    {SCREEN_NONE, nullptr, BACK_NOTHING},
    {SCREEN_HOME, "home", BACK_REFRESH},
    {SCREEN_CHANNEL, "channel", BACK_CLOSE_CHANNEL},
    {SCREEN_THREAD, "thread", BACK_REPAINT},
    {SCREEN_COMPOSE, "compose", BACK_REPAINT},
    {SCREEN_SEARCH, "search", BACK_REPAINT},
    {SCREEN_REGRAB, "regrab", BACK_REPAINT},
    {SCREEN_SETUP, nullptr, BACK_NOTHING},
    {SCREEN_PICKER, "picker", BACK_PICKED},
};
static_assert(sizeof rows / sizeof rows[0] == SCREEN_PICKER + 1, "one row per enum screen_id");

const struct screen_row *screen_table_row(int screen)
{
	for (const struct screen_row &r : rows)
		if (r.screen == screen)
			return &r;
	return nullptr;
}

int screen_table_from_state_name(const char *name)
{
	for (const struct screen_row &r : rows)
		if (r.state_name && name && strcmp(r.state_name, name) == 0)
			return r.screen;
	return SCREEN_HOME;
}

int screen_table_model_screen(const struct model *m)
{
	return m && m->open_channel_id[0] ? SCREEN_CHANNEL : SCREEN_HOME;
}

int screen_table_record(const struct model *m, const char *data_dir)
{
	if (!m || !data_dir || !data_dir[0])
		return -1;
	const struct screen_row *r = screen_table_row(screen_table_model_screen(m));
	return ui_state_save(data_dir, m->open_channel_id, r->state_name);
}

int screen_table_restore(struct model *m, const char *data_dir)
{
	if (!m || !data_dir)
		return -1;
	char channel[MODEL_ID_CAP];
	char name[UI_STATE_NAME_CAP];
	if (ui_state_load(data_dir, channel, sizeof channel, name, sizeof name) != 0)
		return 0;
	if (screen_table_from_state_name(name) == SCREEN_CHANNEL && channel[0])
		text_copy(m->open_channel_id, sizeof m->open_channel_id, channel);
	return 0;
}
