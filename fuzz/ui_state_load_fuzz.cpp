/* ui_state_load on arbitrary state files. The load always succeeds with a
 * screen name and a channel terminated inside their fields and no LF in
 * either; the screen table reads any name as a screen a state file can
 * name (its own row's, else home); values are never cut, so valid UTF-8 stays valid; what was read
 * saves and reads back the same. */
#include "model/ui_state.h"

#include "flows/screen_table.h"

#include "file_fuzz.h"

#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>


extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_file_init("ui-state", "ui-state");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_file_write(data, size);

	struct ui_state s;
	memset(&s, 'Z', sizeof s);
	if (ui_state_load(fuzz_dir, &s) != 0)
		abort();
	if (!memchr(s.screen, '\0', sizeof s.screen) || !memchr(s.channel, '\0', sizeof s.channel))
		abort();
	if (strchr(s.screen, '\n') || strchr(s.channel, '\n'))
		abort();
	/* Any name reads as a screen a state file can name: its own row's
	 * name, or home for a name it does not know (checked against the table
	 * itself, so that a new screen needs no change here). */
	int screen = screen_table_from_state_name(s.screen);
	const struct screen_row *row = screen_table_row(screen);
	if (!row || !row->state_name)
		abort();
	if (screen != SCREEN_HOME && strcmp(row->state_name, s.screen) != 0)
		abort();
	/* Values are taken whole, never cut: valid UTF-8 stays valid. */
	if (g_utf8_validate((const char *)data, (gssize)size, nullptr) &&
	    (!g_utf8_validate(s.screen, -1, nullptr) || !g_utf8_validate(s.channel, -1, nullptr)))
		abort();
	/* What was read saves and reads back the same, unless it holds what
	 * no save writes (a CR inside a value). */
	if (s.screen[0] && !strchr(s.screen, '\r') && !strchr(s.channel, '\r')) {
		if (ui_state_save(fuzz_dir, &s) != 0)
			abort();
		struct ui_state again;
		if (ui_state_load(fuzz_dir, &again) != 0 || memcmp(&again, &s, sizeof s) != 0)
			abort();
	}
	return 0;
}
