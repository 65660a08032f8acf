/* Atomic, durable file replacement: temporary file, fsync, rename, fsync
 * of the directory. */
#include "core/atomic_file.h"

#include "core/atomic_file_hooks.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static atomic_file_sync_fn sync_fn; /* NULL: fsync */
static void *sync_user;

void atomic_file_set_sync(atomic_file_sync_fn fn, void *user)
{
	sync_fn = fn;
	sync_user = fn ? user : nullptr;
}

static int flush_fd(int fd, int is_directory)
{
	return sync_fn ? sync_fn(sync_user, fd, is_directory) : fsync(fd);
}

/* Flushes the directory that holds path, so that the rename itself is on
 * stable storage. */
static int sync_directory(const char *path)
{
	// Each candidate is followed by "/" or "\0", so "/data/users" gives "/data", "users" gives "."
	// and "/users" gives "/"; the path comes from f->path and so fits this buffer.
	char dir[ATOMIC_PATH_CAP];
	const char *slash = strrchr(path, '/');
	if (!slash) {
		dir[0] = '.';
		dir[1] = '\0';
	} else if (slash == path) {
		dir[0] = '/';
		dir[1] = '\0';
	} else {
		size_t n = (size_t)(slash - path);
		memcpy(dir, path, n);
		dir[n] = '\0';
	}
	int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	int rc = flush_fd(fd, 1);
	close(fd);
	return rc;
}

int atomic_file_open(struct atomic_file *f, const char *path, mode_t mode)
{
	if (!f)
		return -1;
	// Reset before any check, so that a later commit or abort on a failed open sees fd -1 and does
	// nothing.
	f->fd = -1;
	f->ok = 0;
	f->path[0] = '\0';
	f->tmp[0] = '\0';
	if (!path || !path[0])
		return -1;
	int n = snprintf(f->path, sizeof f->path, "%s", path);
	int t = snprintf(f->tmp, sizeof f->tmp, "%s.tmp", path);
	// A negative result or one at or above the capacity means truncation; the fields are emptied
	// again so no partial path remains.
	if (n < 0 || (size_t)n >= sizeof f->path || t < 0 || (size_t)t >= sizeof f->tmp) {
		f->path[0] = '\0';
		f->tmp[0] = '\0';
		return -1;
	}
	f->fd = open(f->tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	if (f->fd < 0)
		return -1;
	/* A temporary left over from an earlier run keeps its old mode; the
	 * caller's mode is what the new file must have. */
	if (fchmod(f->fd, mode) != 0) {
		atomic_file_abort(f);
		return -1;
	}
	f->ok = 1;
	return 0;
}

int atomic_file_write(struct atomic_file *f, const void *data, size_t n)
{
	if (!f || f->fd < 0 || !f->ok || (!data && n))
		return -1;
	const char *p = static_cast<const char *>(data);
	while (n > 0) {
		ssize_t w = write(f->fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		// A zero-byte write is a failure too, otherwise the loop could spin forever; ok is cleared
		// so later writes and the commit fail.
		if (w <= 0) {
			f->ok = 0;
			return -1;
		}
		p += w;
		n -= (size_t)w;
	}
	return 0;
}

int atomic_file_commit(struct atomic_file *f)
{
	if (!f || f->fd < 0)
		return -1;
	int rc = f->ok ? 0 : -1;
	if (rc == 0)
		rc = flush_fd(f->fd, 0);
	// The close runs even after a failed flush so the descriptor is not leaked, while rc keeps the
	// first error.
	int close_rc = close(f->fd);
	f->fd = -1;
	if (rc == 0)
		rc = close_rc;
	if (rc == 0)
		rc = rename(f->tmp, f->path);
	if (rc != 0) {
		unlink(f->tmp);
		f->ok = 0;
		return -1;
	}
	// Past this point the temporary is already renamed, so a failed directory flush returns -1
	// without unlinking anything.
	return sync_directory(f->path);
}

void atomic_file_abort(struct atomic_file *f)
{
	if (!f || f->fd < 0)
		return;
	close(f->fd);
	f->fd = -1;
	f->ok = 0;
	unlink(f->tmp);
}

/* ---- a file written in many small pieces ---- */

int atomic_writer_open(struct atomic_writer *w, const char *path, mode_t mode)
{
	if (!w || atomic_file_open(&w->file, path, mode) != 0)
		return -1;
	w->ok = 1;
	w->len = 0;
	return 0;
}

static void writer_flush(struct atomic_writer *w)
{
	if (w->ok && w->len && atomic_file_write(&w->file, w->buf, w->len) != 0)
		w->ok = 0;
	// len resets even after a failed write, so later puts start from an empty buffer.
	w->len = 0;
}

void atomic_writer_put(struct atomic_writer *w, const void *data, size_t n)
{
	if (!w->ok)
		return;
	// With len 65000 and n 1000, the buffer is flushed first; data larger than the whole buffer
	// then goes straight to the file after the flush, which keeps byte order.
	if (n > sizeof w->buf - w->len)
		writer_flush(w);
	if (n > sizeof w->buf) {
		if (w->ok && atomic_file_write(&w->file, data, n) != 0)
			w->ok = 0;
		return;
	}
	memcpy(w->buf + w->len, data, n);
	w->len += n;
}

int atomic_writer_close(struct atomic_writer *w)
{
	writer_flush(w);
	if (!w->ok) {
		atomic_file_abort(&w->file);
		return -1;
	}
	return atomic_file_commit(&w->file);
}
