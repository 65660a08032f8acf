/* The screen table and the UI state file of the model's screen. */
#include "flows/screen_table.h"

#include <string.h>

#include "core/text.h"
#include "model/ui_state.h"

/* Only the home and the channel screen are reopened at start-up: every
 * other screen shows what the model does not hold (a thread, results, a
 * draft) or is left by a tap that needs it. */
static const struct screen_row rows[] = {
    {SCREEN_NONE, nullptr, BACK_NOTHING},
    {SCREEN_HOME, "home", BACK_NOTHING},
    {SCREEN_CHANNEL, "channel", BACK_CLOSE_CHANNEL},
    {SCREEN_THREAD, nullptr, BACK_REPAINT},
    {SCREEN_COMPOSE, nullptr, BACK_REPAINT},
    {SCREEN_SEARCH, nullptr, BACK_REPAINT},
    {SCREEN_REGRAB, nullptr, BACK_REPAINT},
    {SCREEN_SETUP, nullptr, BACK_NOTHING},
    {SCREEN_PICKER, nullptr, BACK_PICKED},
    {SCREEN_UNREADS, nullptr, BACK_REPAINT},
};
static_assert(sizeof rows / sizeof rows[0] == SCREEN_UNREADS + 1, "one row per enum screen_id");

/* What the UI state file of dir holds, as last written or read. */
static struct {
	int known;
	char dir[256];
	struct ui_state state;
} recorded;

static void remember(const char *data_dir, const struct ui_state *s)
{
	recorded.known = text_copy(recorded.dir, sizeof recorded.dir, data_dir) == 0;
	recorded.state = *s;
}

static bool already_recorded(const char *data_dir, const struct ui_state *s)
{
	return recorded.known && strcmp(recorded.dir, data_dir) == 0 &&
	       strcmp(recorded.state.screen, s->screen) == 0 &&
	       strcmp(recorded.state.channel, s->channel) == 0;
}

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
	struct ui_state s;
	memset(&s, 0, sizeof s);
	text_copy(s.screen, sizeof s.screen, r->state_name);
	if (r->screen == SCREEN_CHANNEL)
		text_copy(s.channel, sizeof s.channel, m->open_channel_id);
	if (already_recorded(data_dir, &s))
		return 0;
	if (ui_state_save(data_dir, &s) != 0)
		return -1;
	remember(data_dir, &s);
	return 1;
}

int screen_table_restore(struct model *m, const char *data_dir)
{
	if (!m || !data_dir)
		return -1;
	struct ui_state s;
	if (ui_state_load(data_dir, &s) != 0)
		return 0;
	remember(data_dir, &s);
	if (screen_table_from_state_name(s.screen) == SCREEN_CHANNEL && s.channel[0])
		text_copy(m->open_channel_id, sizeof m->open_channel_id, s.channel);
	return 0;
}

static uint32_t screen_token;

uint32_t screen_table_token(void)
{
	return screen_token;
}

void screen_table_token_bump(void)
{
	screen_token++;
}
