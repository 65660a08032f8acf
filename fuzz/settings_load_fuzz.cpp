/* settings_load on arbitrary settings files: the load always succeeds with
 * a text size of 0 (not set) or 1..999; a size that is not set or no step
 * resolves to the default, and the size the screens then draw with is
 * always a step. A file that the saver wrote for the loaded size reads
 * back the same. */
#include "model/settings.h"

#include "screens/sizes.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char dir[64];
static char settings_file[96];

/* Removes the directory and whatever the program may have left in it. */
static void remove_dir(void)
{
	static const char *const names[] = {"settings", "settings.tmp"};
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
	snprintf(dir, sizeof dir, "%s/tw-fuzz-settings-XXXXXX",
	         access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
	if (!mkdtemp(dir))
		abort();
	atexit(remove_dir);
	snprintf(settings_file, sizeof settings_file, "%s/settings", dir);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	unlink(settings_file);
	int fd = open(settings_file, O_WRONLY | O_CREAT | O_EXCL, 0600);
	if (fd < 0)
		abort();
	if (write(fd, data, size) != (ssize_t)size)
		abort();
	close(fd);

	struct settings s;
	memset(&s, 0x5A, sizeof s);
	if (settings_load(dir, &s) != 0)
		abort();
	if (s.text_size < 0 || s.text_size > SETTINGS_TEXT_SIZE_MAX)
		abort();
	const int32_t drawn = ui_size_set(s.text_size);
	if (!ui_size_geometry(drawn) || ui_size_current() != ui_size_geometry(drawn))
		abort();
	if (ui_size_geometry(s.text_size) ? drawn != s.text_size : drawn != UI_SIZE_DEFAULT_PX)
		abort();

	/* Round trip of what was read. */
	if (settings_save(dir, &s) != 0)
		abort();
	struct settings again;
	if (settings_load(dir, &again) != 0 || again.text_size != s.text_size)
		abort();
	return 0;
}
