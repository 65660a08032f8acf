/* The UI state file "<data_dir>/ui-state": two key=value lines naming the
 * last screen and the open channel, replaced atomically. */
#include "model/ui_state.h"

#include <stdio.h>
#include <string.h>

#include "core/atomic_file.h"
#include "core/text.h"

#define UI_STATE_LINE_MAX 511 /* longest line piece the loader handles */

/* "<dir>/ui-state" into path; 0 when it fits in UI_PATH_CAP bytes. */
static int state_path(const char *data_dir, char path[UI_PATH_CAP])
{
	int n = snprintf(path, UI_PATH_CAP, "%s/%s", data_dir, "ui-state");
	return n >= 0 && n < UI_PATH_CAP ? 0 : -1;
}

int ui_state_save(const char *data_dir, const char *channel, const char *screen)
{
	char path[UI_PATH_CAP];
	char text[UI_PATH_CAP + 2 * UI_STATE_LINE_MAX];
	if (!data_dir || !channel || !screen || !screen[0])
		return -1;
	if (state_path(data_dir, path) != 0)
		return -1;
	int n = snprintf(text, sizeof text, "screen=%s\nchannel=%s\n", screen, channel);
	if (n < 0 || (size_t)n >= sizeof text)
		return -1;
	struct atomic_file f;
	int rc = atomic_file_open(&f, path, 0600);
	if (rc == 0)
		rc = atomic_file_write(&f, text, (size_t)n);
	if (rc == 0)
		rc = atomic_file_commit(&f);
	else
		atomic_file_abort(&f);
	return rc;
}

/* Accepted text: lines "screen=<name>" and "channel=<id>" in pieces of at
 * most 511 bytes, each piece handled as a line; pieces without "=" or
 * starting with "#" are skipped, LF and CR are stripped from the end of a
 * value, other keys are ignored and a later line overrides an earlier one. */
int ui_state_load(const char *data_dir, char *channel, size_t capacity, char *screen,
                  size_t name_cap)
{
	char path[UI_PATH_CAP];
	if (!data_dir || !channel || !screen || capacity == 0 || name_cap == 0 ||
	    state_path(data_dir, path) != 0)
		return -1;
	channel[0] = '\0';
	screen[0] = '\0';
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
		if (strcmp(line, "screen") == 0)
			text_copy(screen, name_cap, value);
		else if (strcmp(line, "channel") == 0)
			text_copy(channel, capacity, value);
	}
	fclose(f);
	return 0;
}
