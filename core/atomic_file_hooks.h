/* Test hooks of core/atomic_file; nothing in the program calls them. */
#ifndef TIDEWICK_CORE_ATOMIC_FILE_HOOKS_H
#define TIDEWICK_CORE_ATOMIC_FILE_HOOKS_H

/* The flush to stable storage: fd is the temporary file (is_directory 0,
 * before the rename) or its directory (is_directory 1, after the rename).
 * 0 on success, -1 on failure, as fsync. */
typedef int (*atomic_file_sync_fn)(void *user, int fd, int is_directory);

/* Installs a replacement for fsync; NULL restores fsync. */
void atomic_file_set_sync(atomic_file_sync_fn fn, void *user);

#endif
