/* The settings file: its row table, read and written by core/data_store. */
#include "model/settings.h"

#include <string.h>

#include "core/data_store.h"

/* One row per setting, in the order they are saved. A new setting is a
 * field in struct settings and a row here. */
static const struct data_store_row rows[] = {
    DATA_STORE_INT_ROW("text_size", struct settings, text_size, 1, SETTINGS_TEXT_SIZE_MAX),
};

static const struct data_store_file settings_file = {
    "settings", "# tidewick settings", rows, sizeof rows / sizeof rows[0], SETTINGS_LINE_MAX,
};

int settings_load(const char *data_dir, struct settings *out)
{
	if (!out)
		return -1;
	memset(out, 0, sizeof *out);
	return data_store_load(data_dir, &settings_file, out) < 0 ? -1 : 0;
}

int settings_save(const char *data_dir, const struct settings *s)
{
	return data_store_save(data_dir, &settings_file, s);
}
