/* The UI state file "<data_dir>/ui-state": the name of the screen to
 * reopen and its conversation, so that a restart reopens the channel being
 * read. The names are the screen table's (flows/screen_table); this module
 * only reads and writes the file, through core/data_store. No state; main
 * thread only. */
#ifndef TIDEWICK_MODEL_UI_STATE_H
#define TIDEWICK_MODEL_UI_STATE_H

#include "model/model.h"

#define UI_STATE_NAME_CAP 16  /* screen name, terminator included */
#define UI_STATE_LINE_MAX 511 /* longer lines are skipped whole */

/* ---- records ---- */

struct ui_state {
	char screen[UI_STATE_NAME_CAP]; /* "" when the file holds none */
	char channel[MODEL_ID_CAP];     /* "" on the home screen or when none */
};

/* ---- operations ---- */

/* Writes "screen=<screen>\nchannel=<channel>\n" atomically (through
 * "ui-state.tmp"). 0, or -1 with the previous file untouched: an absent
 * argument, an empty screen name, a name or channel holding LF or CR, a
 * path over 511 bytes, a failed write, close or rename. */
int ui_state_save(const char *data_dir, const struct ui_state *s);

/* Clears out and reads the file into it. Accepted: lines "screen=<name>"
 * and "channel=<id>" whose value fits its field whole (a longer one is
 * skipped, never cut), a later line overriding an earlier one; "#" lines,
 * other keys, lines without "=" and damaged lines (over 511 bytes, or
 * holding a NUL) are skipped. 0, also without a file; -1 for an absent
 * argument or a path over 511 bytes. */
int ui_state_load(const char *data_dir, struct ui_state *out);

#endif
