/* Replacing a file atomically and durably: the new contents go to
 * "<path>.tmp", which is flushed to stable storage, moved over the old
 * file with a rename, and the directory is flushed too, so that after a
 * power cut the path holds either the old file or the whole new one. On
 * any failure the temporary file is removed and the old file stays. The
 * record lives on the caller's stack; main thread only. */
#ifndef TIDEWICK_CORE_ATOMIC_FILE_H
#define TIDEWICK_CORE_ATOMIC_FILE_H

#include <stddef.h>
#include <sys/types.h>

#define ATOMIC_PATH_CAP 4096     /* path and "<path>.tmp", terminator included */
#define ATOMIC_WRITER_BUF 65536 /* a writer's buffer */

/* ---- records ---- */

struct atomic_file {
	int fd;                     /* the temporary file, -1 when none is open */
	int ok;                     /* 0 once a write failed */
	char path[ATOMIC_PATH_CAP]; /* the file replaced */
	char tmp[ATOMIC_PATH_CAP];  /* "<path>.tmp" */
};

/* ---- operations ---- */

/* Creates (or truncates) "<path>.tmp" with the given mode, also tightening
 * a left-over temporary that has wider permissions. 0, or -1 for an
 * absent or empty path, a path too long for ATOMIC_PATH_CAP with its
 * suffix, or a file that cannot be created (f->fd is then -1). */
int atomic_file_open(struct atomic_file *f, const char *path, mode_t mode);

/* Appends n bytes, retrying short writes and EINTR. 0, or -1 (then every
 * later write and the commit fail too). */
int atomic_file_write(struct atomic_file *f, const void *data, size_t n);

/* Flushes and closes the temporary file, renames it over the path and
 * flushes the directory. 0, or -1 with the temporary removed and the old
 * file untouched (a failed directory flush after the rename also answers
 * -1: the new file is in place but may not survive a power cut). */
int atomic_file_commit(struct atomic_file *f);

/* Closes and removes the temporary file; nothing when none is open. */
void atomic_file_abort(struct atomic_file *f);

/* ---- a file written in many small pieces ---- */

/* The file through a buffer: a few write calls in all. Big (keep it in
 * static storage); one save at a time each. */
struct atomic_writer {
	struct atomic_file file;
	int ok;     /* 0 once a write failed, or the caller refused what it writes */
	size_t len; /* bytes waiting in buf */
	char buf[ATOMIC_WRITER_BUF];
};

/* atomic_file_open with an empty buffer and ok set. 0, or -1. */
int atomic_writer_open(struct atomic_writer *w, const char *path, mode_t mode);
/* Appends n bytes (nothing once ok is 0). */
void atomic_writer_put(struct atomic_writer *w, const void *data, size_t n);
/* Writes what is buffered and commits while ok, else aborts: 0, or -1
 * with the old file untouched. */
int atomic_writer_close(struct atomic_writer *w);

#endif
