/* ui_state_load on arbitrary state files. The load always succeeds with a
 * screen name and a channel terminated inside their fields and no LF in
 * either; the screen table reads any name as a screen a state file can
 * name (its own row's, else home); values are never cut, so valid UTF-8 stays valid; what was read
 * saves and reads back the same. */
#include "model/ui_state.h"

#include "flows/screen_table.h"

#include <glib.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char dir[64];
static char state_path[96];

/* Removes the directory and whatever the program may have left in it. */
static void remove_dir(void)
{
	static const char *const names[] = {"cache", "cache.tmp", "ui-state", "ui-state.tmp"};
	char path[128];
	for (const char *n : names) {
		snprintf(path, sizeof path, "%s/%s", dir, n);
		unlink(path);
	}
	rmdir(dir);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	/* tmpfs when there is one: ext4 flushes on every truncate. */
	snprintf(dir, sizeof dir, "%s/tw-fuzz-ui-state-XXXXXX",
		 access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
	if (!mkdtemp(dir))
		abort();
	atexit(remove_dir);
	snprintf(state_path, sizeof state_path, "%s/ui-state", dir);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	unlink(state_path);
	int fd = open(state_path, O_WRONLY | O_CREAT | O_EXCL, 0600);
	if (fd < 0)
		abort();
	if (write(fd, data, size) != (ssize_t)size)
		abort();
	close(fd);

	struct ui_state s;
	memset(&s, 'Z', sizeof s);
	if (ui_state_load(dir, &s) != 0)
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
		if (ui_state_save(dir, &s) != 0)
			abort();
		struct ui_state again;
		if (ui_state_load(dir, &again) != 0 || memcmp(&again, &s, sizeof s) != 0)
			abort();
	}
	return 0;
}
