/* ui_state_load on arbitrary state files. The first byte picks the
 * caller's capacity, the rest is the file. The load always succeeds with
 * a screen name and a channel terminated inside their capacities and no
 * line break in either; the screen table reads any name as a screen that
 * a state file can name: its own row's name, or home for a name it does
 * not know (checked against the table itself, so that a new screen needs
 * no change here); a channel cut to a capacity of the program's size stays
 * valid UTF-8 when the file was. */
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
	if (size == 0)
		return 0;
	size_t cap = 1 + data[0] * 3; /* 1 .. 766 */
	unlink(state_path);
	int fd = open(state_path, O_WRONLY | O_CREAT | O_EXCL, 0600);
	if (fd < 0)
		abort();
	if (write(fd, data + 1, size - 1) != (ssize_t)(size - 1))
		abort();
	close(fd);

	char *channel = (char *)malloc(cap);
	memset(channel, 'Z', cap);
	char name[UI_STATE_NAME_CAP];
	memset(name, 'Z', sizeof name);
	if (ui_state_load(dir, channel, cap, name, sizeof name) != 0)
		abort();
	if (!memchr(name, '\0', sizeof name) || strchr(name, '\n'))
		abort();
	int screen = screen_table_from_state_name(name);
	const struct screen_row *row = screen_table_row(screen);
	if (!row || !row->state_name)
		abort();
	if (screen != SCREEN_HOME && strcmp(row->state_name, name) != 0)
		abort();
	if (!memchr(channel, '\0', cap))
		abort();
	/* A value cut by the 511-byte pieces is at least 503 bytes long, so
	 * any smaller capacity cuts it again at a character boundary. */
	if (cap <= 503 && g_utf8_validate((const char *)data + 1, (gssize)(size - 1), nullptr) &&
	    !g_utf8_validate(channel, -1, nullptr))
		abort();
	if (strchr(channel, '\n'))
		abort();
	free(channel);
	return 0;
}
