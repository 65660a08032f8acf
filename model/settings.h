/* The settings file "<data_dir>/settings": what the user chose on the
 * device and keeps across restarts (today the text size). One row of the
 * table in model/settings.cpp per setting and its field here; the file is
 * read and written by core/data_store. A file, a line or a value that is
 * missing or bad reads as "not set" (0), so the program falls back to its
 * default. No state; main thread only. */
#ifndef TIDEWICK_MODEL_SETTINGS_H
#define TIDEWICK_MODEL_SETTINGS_H

#include <stdint.h>

#define SETTINGS_LINE_MAX 127      /* longer lines are skipped whole */
#define SETTINGS_TEXT_SIZE_MAX 999 /* larger values read as not set */

/* ---- records ---- */

/* Every field 0 means "not set". */
struct settings {
	int32_t text_size; /* body text in pixels, 1..999 */
};

/* ---- operations ---- */

/* Clears out and reads the file into it. Accepted: "# tidewick settings"
 * and lines "<key>=<value>" of the table's keys with a value in the key's
 * range (decimal digits only), a later line overriding an earlier one;
 * every other line is skipped, as is a line over 127 bytes or holding a
 * NUL. 0, also without a file; -1 for absent arguments or a path over 511
 * bytes (out is still cleared when present). */
int settings_load(const char *data_dir, struct settings *out);

/* Writes "# tidewick settings" and one "<key>=<value>" line per setting
 * that is set, atomically. 0, or -1 with the previous file untouched:
 * absent arguments, a value out of its range, a path over 511 bytes, a
 * failed write. Saving one setting is load, change, save, so that no
 * setting erases another. */
int settings_save(const char *data_dir, const struct settings *s);

#endif
