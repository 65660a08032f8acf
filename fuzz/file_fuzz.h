/* The file a loader's fuzz target turns each input into: one name in a
 * private directory, on tmpfs when there is one (ext4 flushes on every
 * truncate), removed at exit with whatever the program wrote beside it.
 * For the targets' own files only: the state is per target. */
#ifndef TIDEWICK_FUZZ_FILE_FUZZ_H
#define TIDEWICK_FUZZ_FILE_FUZZ_H

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char fuzz_dir[64];   /* the directory the loader is given */
static char fuzz_path[128]; /* the file in it */

static void fuzz_file_remove(void)
{
	DIR *d = opendir(fuzz_dir);
	if (d) {
		char path[384];
		for (struct dirent *e; (e = readdir(d)) != nullptr;) {
			if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
				continue;
			snprintf(path, sizeof path, "%s/%s", fuzz_dir, e->d_name);
			unlink(path);
		}
		closedir(d);
	}
	rmdir(fuzz_dir);
}

/* Makes the directory (tag names it) and the file's path; aborts when the
 * directory can't be made. */
static void fuzz_file_init(const char *tag, const char *name)
{
	snprintf(fuzz_dir, sizeof fuzz_dir, "%s/tw-fuzz-%s-XXXXXX",
	         access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp", tag);
	if (!mkdtemp(fuzz_dir))
		abort();
	atexit(fuzz_file_remove);
	snprintf(fuzz_path, sizeof fuzz_path, "%s/%s", fuzz_dir, name);
}

/* The file holds exactly the size bytes of data. */
static void fuzz_file_write(const void *data, size_t size)
{
	unlink(fuzz_path);
	int fd = open(fuzz_path, O_WRONLY | O_CREAT | O_EXCL, 0600);
	if (fd < 0)
		abort();
	if (write(fd, data, size) != (ssize_t)size)
		abort();
	close(fd);
}

#endif
