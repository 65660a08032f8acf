/* draft_load on arbitrary draft files. The load always succeeds with the
 * channel, thread and text terminated inside their fields; a draft read
 * has a channel and a text; and what was read saves and reads back the
 * same. */
#include "model/draft.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char dir[64];
static char draft_path[96];

/* Removes the directory and whatever the program may have left in it. */
static void remove_dir(void)
{
	static const char *const names[] = {"draft", "draft.tmp"};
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
	snprintf(dir, sizeof dir, "%s/tw-fuzz-draft-XXXXXX",
	         access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
	if (!mkdtemp(dir))
		abort();
	atexit(remove_dir);
	snprintf(draft_path, sizeof draft_path, "%s/draft", dir);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	unlink(draft_path);
	int fd = open(draft_path, O_WRONLY | O_CREAT | O_EXCL, 0600);
	if (fd < 0)
		abort();
	if (write(fd, data, size) != (ssize_t)size)
		abort();
	close(fd);

	static struct draft d, again;
	memset(&d, 'Z', sizeof d);
	if (draft_load(dir, &d) != 0)
		abort();
	if (!memchr(d.channel, '\0', sizeof d.channel) ||
	    !memchr(d.thread_ts, '\0', sizeof d.thread_ts) || !memchr(d.text, '\0', sizeof d.text))
		abort();
	/* A draft is a channel and a text, or nothing at all. */
	if ((d.channel[0] != 0) != (d.text[0] != 0))
		abort();
	if (!d.channel[0] && (d.thread_ts[0] || d.text[0]))
		abort();
	if (d.channel[0]) {
		if (draft_save(dir, &d) != 0)
			abort();
		memset(&again, 0, sizeof again);
		if (draft_load(dir, &again) != 0 || memcmp(&again, &d, sizeof d) != 0)
			abort();
	}
	return 0;
}
