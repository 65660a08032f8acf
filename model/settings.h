/* The settings file "<data_dir>/settings": what the user chose on the
 * device and keeps across restarts, today the text size. key=value lines,
 * replaced atomically; a file, a line or a value that is missing or bad
 * reads as "not set", so the program falls back to its default. No state;
 * main thread only. */
#ifndef TIDEWICK_MODEL_SETTINGS_H
#define TIDEWICK_MODEL_SETTINGS_H

#include <stdint.h>

#define SETTINGS_PATH_CAP 512
#define SETTINGS_LINE_MAX 127      /* longer lines are skipped whole */
#define SETTINGS_TEXT_SIZE_MAX 999 /* larger values read as not set */

/* ---- records ---- */

struct settings {
	int32_t text_size; /* body text in pixels; 0: not set */
};

/* ---- operations ---- */

/* Writes "# tidewick settings" and "text_size=<px>" (the line left out
 * when 0) atomically. 0, or -1 with the previous file untouched: absent
 * arguments, a text size outside 0..999, a path over 511 bytes, a failed
 * write. */
int settings_save(const char *data_dir, const struct settings *s);

/* Reads the file into out, which is cleared first. Accepted: lines
 * "text_size=<1 to 3 digits>" with a value of 1..999, CR LF or LF ends, a
 * later line overriding an earlier one; every other line (comments, other
 * keys, a bad value, a line over 127 bytes) is skipped. 0, also without a
 * file; -1 for absent arguments or a path over 511 bytes. */
int settings_load(const char *data_dir, struct settings *out);

#endif
