/* The threads kept: the threads the user opened most recently, each as the
 * rows the thread screen showed of it (rendered markup, names and times as
 * shown), so that a thread opens at once from them and reads without the
 * network. Kept in memory in a record of the caller's and in the data
 * directory's file "threads" (saved atomically through "threads.tmp");
 * loaded tolerantly. Records are the caller's; main thread only.
 *
 * The file, version 1 (every value escaped: "\" as "\\", LF "\n", CR "\r",
 * TAB "\t"; fields separated by one TAB; lines end in LF):
 *
 *   # tidewick threads v1
 *   thread=<channel>\t<thread ts>\t<from_start 0|1>\t<has_more 0|1>
 *   row=<ts>\t<flags>\t<reply_count>\t<thread_ts>\t<latest_reply>\t<sender>\t<reactions>\t<markup>
 *   row=...
 *   thread=...
 *
 * Threads most recently opened first; a thread's rows oldest first, after
 * its "thread" line. Loading takes what is sound and skips the rest: a
 * file whose first line is not this header (another version, or no
 * header) loads nothing; a line over THREAD_CACHE_LINE_MAX bytes, with a
 * NUL, an unknown key, a wrong number of fields, an escape no save writes,
 * a text over its field, a control byte in an id or ts, or a row not
 * newer than the row before it is skipped; a bad "thread" line skips the
 * rows after it, as do threads past THREAD_CACHE_THREADS and a thread
 * named twice (the first stays); rows past THREAD_CACHE_ROWS are
 * skipped, and a thread left without rows is dropped. */
#ifndef TIDEWICK_MODEL_THREAD_CACHE_H
#define TIDEWICK_MODEL_THREAD_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include "model/model.h"

#define THREAD_CACHE_THREADS 20                /* threads kept, the most recently opened */
#define THREAD_CACHE_ROWS MODEL_PAGE_MESSAGES /* rows of one thread: what one answer gives */
/* Bytes of one row's body kept (terminator not counted): a longer body is
 * kept cut as valid markup ending in "…" (the service's answer shows it
 * whole again). */
#define THREAD_CACHE_MARKUP_MAX 4096
/* The longest line of the file: a row with every field at its cap,
 * escaped. Longer lines are skipped whole. */
#define THREAD_CACHE_LINE_MAX (2 * THREAD_CACHE_MARKUP_MAX + 2048)

/* ---- records ---- */

/* One thread kept. */
struct thread_kept {
	char channel[MODEL_ID_CAP];
	char thread_ts[MODEL_TS_CAP]; /* the thread's parent */
	int32_t from_start;           /* 1: rows[0] is the parent */
	int32_t has_more;             /* 1: the thread has replies after the last row */
	int32_t n;                    /* rows in use */
	struct message_entry rows[THREAD_CACHE_ROWS]; /* oldest first; bodies heap, at most
	                                               * THREAD_CACHE_MARKUP_MAX bytes */
};

/* The threads kept; zeroed memory is an empty cache. */
struct thread_cache {
	struct thread_kept threads[THREAD_CACHE_THREADS]; /* index 0 the most recently opened */
	int32_t count;                                    /* threads in use */
};

/* ---- lifecycle ---- */

/* Frees every body and leaves the cache empty. */
void thread_cache_release(struct thread_cache *c);

/* ---- operations ---- */

/* The thread kept of channel and thread_ts, or NULL (as strchr, a const
 * cache hands it out writable). */
struct thread_kept *thread_cache_find(const struct thread_cache *c, const char *channel,
                                      const char *thread_ts);
/* Keeps rows[0..n) (oldest first, as the thread screen shows them; copies,
 * bodies cut at THREAD_CACHE_MARKUP_MAX) as the thread's, in place of what
 * was kept of it, and makes it the most recently opened: when
 * THREAD_CACHE_THREADS are kept already the least recently opened one is
 * dropped. Of more than THREAD_CACHE_ROWS rows the newest are kept (then
 * not from the start). n 0 forgets the thread. 0, or -1 for absent
 * arguments or an empty channel or ts (nothing changed). */
int thread_cache_put(struct thread_cache *c, const char *channel, const char *thread_ts,
                     const struct message_entry *rows, int n, int from_start, int has_more);
/* A reply the user sent to a thread kept: added after its last row when
 * the rows reach the thread's end (has_more 0) and the reply is newer
 * than the last row; with THREAD_CACHE_ROWS rows the oldest gives way
 * (the rows are then not from the start). 0 added, 1 not (no such
 * thread, the rows end before the thread does, not newer), -1 for absent
 * arguments. */
int thread_cache_reply(struct thread_cache *c, const char *channel, const char *thread_ts,
                       const struct message_entry *reply);
/* Replaces "<data_dir>/threads" with the cache (mode 0600). 0, or -1 with
 * the old file untouched (absent arguments, an empty data_dir, a path too
 * long, a failed write). */
int thread_cache_save(const struct thread_cache *c, const char *data_dir);
/* Empties the cache and fills it from "<data_dir>/threads" as the format
 * above says. 0, also without a file or with nothing sound in it; -1 for
 * absent arguments or an empty data_dir. */
int thread_cache_load(struct thread_cache *c, const char *data_dir);

#endif
