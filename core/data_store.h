/* The files the program keeps in its data directory ("settings", "ui-state",
 * "watch", "users"; the cache file takes the line reader): one tolerant line
 * reader, and a loader and an atomic saver both driven by a file's row
 * table, as config_store's settings table drives tidewick.cfg. Records are
 * the caller's; the module keeps no state. Main thread only.
 *
 * The files are text lines "key=value", each ended by LF (the last one may
 * lack it). The one rule of the reader for damage, whatever the file:
 *
 *   A line longer than the caller's line_max bytes (counted before its
 *   LF), or holding a NUL byte, is skipped whole -- every byte up to and
 *   including its LF -- so that no piece of a damaged line is ever taken
 *   for a line of its own or for a shorter sound one.
 *
 * CR bytes at the end of a line are dropped (CR LF files read as LF
 * files); nothing else is trimmed. */
#ifndef TIDEWICK_CORE_DATA_STORE_H
#define TIDEWICK_CORE_DATA_STORE_H

#include <stddef.h>
#include <stdint.h>

#define DATA_STORE_PATH_CAP 512   /* "<data_dir>/<name>", terminator included */
#define DATA_STORE_LINE_CAP 4096  /* read buffer of a table load: line_max below this */
#define DATA_STORE_VALUE_CAP 1024 /* one value a LINES row gives, terminator included */

/* ---- the line reader ---- */

/* One line: len bytes at line, without its LF and end CRs, holding no NUL
 * and terminated (line[len] is NUL). It lives in the reader's buffer until
 * the callback returns, which may change its bytes. 0 reads on, anything
 * else stops the reading. */
typedef int (*data_store_line_fn)(void *user, char *line, size_t len);

/* Reads the file at path through the caller's buffer of cap bytes, handing
 * each line of at most line_max bytes to fn in file order (damaged lines
 * are skipped as the rule above says). line_max must be below cap; a
 * buffer larger than that only means fewer read calls. 0 once the file
 * was read to its end or fn stopped it; -1 for bad arguments, a file that
 * cannot be opened (an absent one too) or a failed read (the lines before
 * it were handed on). */
int data_store_read_lines(const char *path, char *buf, size_t cap, size_t line_max,
                          data_store_line_fn fn, void *user);

/* ---- row tables ---- */

enum data_store_kind {
	/* An int32_t field. Read: decimal digits with an optional leading "-"
	 * (nothing else, no blanks) making a value within min..max; any other
	 * value skips the line. Saved as decimal, unless 0: 0 is "not set"
	 * and never written (keep it out of min..max). */
	DATA_STORE_INT = 1,
	/* A text field of cap bytes. Read: the value whole (a value that does
	 * not fit skips the line, it is never cut); the rest of the field is
	 * zero-filled. Always saved, an empty text as "key=". */
	DATA_STORE_TEXT = 2,
	/* Lines that repeat (one per item of a list). Read: each value is
	 * handed to take. Saved: one line per value give makes. */
	DATA_STORE_LINES = 3,
};

/* A LINES row reading one value (len bytes, terminated, no NUL) into the
 * record: 1 when it was sound and taken, 0 when it was skipped. */
typedef int (*data_store_take_fn)(void *record, const char *value, size_t len);
/* A LINES row writing its value number i (0, 1, ...) of the record into
 * out (cap bytes): its length, 0 for no line for this i, or -1 when there
 * are no more values. A length of cap or more fails the save. */
typedef int (*data_store_give_fn)(const void *record, int32_t i, char *out, size_t cap);

struct data_store_row {
	const char *key;         /* before the "=", compared exactly */
	int32_t kind;            /* enum data_store_kind */
	size_t offset;           /* INT, TEXT: of the field in the record */
	size_t cap;              /* TEXT: the field's capacity, terminator included */
	int32_t min, max;        /* INT: the values read */
	data_store_take_fn take; /* LINES */
	data_store_give_fn give; /* LINES */
};

#define DATA_STORE_INT_ROW(key, type, field, min, max)                                             \
	{key, DATA_STORE_INT, offsetof(type, field), 0, min, max, nullptr, nullptr}
#define DATA_STORE_TEXT_ROW(key, type, field)                                                      \
	{key, DATA_STORE_TEXT, offsetof(type, field), sizeof(((type *)nullptr)->field), 0, 0,       \
	 nullptr, nullptr}
#define DATA_STORE_LINES_ROW(key, take, give) {key, DATA_STORE_LINES, 0, 0, 0, 0, take, give}

/* One file of the data directory. */
struct data_store_file {
	const char *name;                 /* in the data directory, e.g. "settings" */
	const char *header;               /* first line saved (no LF); NULL: none */
	const struct data_store_row *rows; /* in the order they are saved */
	size_t row_count;
	size_t line_max; /* longest line read, below DATA_STORE_LINE_CAP */
};

/* ---- operations ---- */

/* Reads "<data_dir>/<name>" into the record, which the caller has set to
 * its defaults (nothing is cleared here). Lines "key=value" go to the row
 * of that key as its kind says; a later line overrides an earlier one. The
 * header line counts as sound; other lines starting with "#", lines
 * without "=", keys without a row and damaged lines are skipped. The
 * number of sound lines, 0 also without a file; -1 for absent arguments,
 * an empty data_dir, a path over DATA_STORE_PATH_CAP - 1 bytes or a
 * line_max not below DATA_STORE_LINE_CAP. */
int data_store_load(const char *data_dir, const struct data_store_file *file, void *record);

/* Replaces "<data_dir>/<name>" with the record (mode 0600, through
 * "<name>.tmp", flushed, renamed; core/atomic_file): the header line, then
 * each row's lines in table order. 0, or -1 with the old file untouched:
 * absent arguments, an empty data_dir, a path too long, a text without
 * its terminator, an INT that is neither 0 nor within min..max, a value
 * holding LF, CR or NUL (it would not read back), a failed write. */
int data_store_save(const char *data_dir, const struct data_store_file *file,
                    const void *record);

#endif
