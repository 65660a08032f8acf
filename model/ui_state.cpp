/* The UI state file: two text rows, read and written by core/data_store. */
#include "model/ui_state.h"

#include <string.h>

#include "core/data_store.h"

static const struct data_store_row rows[] = {
    DATA_STORE_TEXT_ROW("screen", struct ui_state, screen),
    DATA_STORE_TEXT_ROW("channel", struct ui_state, channel),
};

/* No header line: files written before the store had none either. */
static const struct data_store_file ui_state_file = {
    "ui-state", nullptr, rows, sizeof rows / sizeof rows[0], UI_STATE_LINE_MAX,
};

int ui_state_save(const char *data_dir, const struct ui_state *s)
{
	if (!s || !memchr(s->screen, '\0', sizeof s->screen) || !s->screen[0])
		return -1;
	return data_store_save(data_dir, &ui_state_file, s);
}

int ui_state_load(const char *data_dir, struct ui_state *out)
{
	if (!out)
		return -1;
	memset(out, 0, sizeof *out);
	return data_store_load(data_dir, &ui_state_file, out) < 0 ? -1 : 0;
}
