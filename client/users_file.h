/* The users file "<data_dir>/users": the users cache kept across restarts,
 * so that names and "new DM" work before any users.info call. One line
 * per unexpired person, at most USERS_CACHE_SLOTS; core/data_store replaces
 * the file atomically and durably and reads it tolerantly (a line over
 * USERS_FILE_LINE_MAX bytes, or holding a NUL, is skipped whole).
 * Module state (what was last saved); main thread only. */
#ifndef TIDEWICK_CLIENT_USERS_FILE_H
#define TIDEWICK_CLIENT_USERS_FILE_H

#define USERS_FILE_LINE_MAX 1023 /* longer lines are skipped whole */

/* The file:
 *
 *   # tidewick users v1
 *   user=<id> TAB <expires> TAB <display name> TAB <real name> TAB <handle>
 *
 * expires in decimal wall-clock seconds; names with backslash, TAB, LF
 * and CR written as \\, \t, \n and \r. */

/* Writes the unexpired people of the users cache through "users.tmp"
 * (mode 0600): 0, or -1 with the old file untouched (absent or empty
 * directory, a path over 511 bytes, a failed write or rename). */
int users_file_save(const char *data_dir);
/* users_file_save when the cache changed since the last save or load,
 * else 0 without writing. */
int users_file_save_if_changed(const char *data_dir);
/* Puts the people of the file back into the users cache (the unexpired
 * ones, at most USERS_CACHE_SLOTS lines, each as users_cache_restore
 * does). 0, also without a file; -1 for an absent or empty directory. */
int users_file_load(const char *data_dir);

#endif
