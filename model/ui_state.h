/* The UI state file "<data_dir>/ui-state": the name of the last screen
 * shown and the open channel, so that a restart reopens the channel being
 * read. The names are the screen table's (flows/screen_table); this module
 * only reads and writes the file. No state; main thread only. */
#ifndef TIDEWICK_MODEL_UI_STATE_H
#define TIDEWICK_MODEL_UI_STATE_H

#include <stddef.h>

#define UI_PATH_CAP 512
#define UI_STATE_NAME_CAP 16 /* screen name read back, terminator included */

/* Writes "screen=<screen>\nchannel=<channel>\n" atomically (through
 * "ui-state.tmp"). 0, or -1 with the previous file untouched: an absent
 * argument, an empty screen name, a path over 511 bytes, a failed write,
 * close or rename. */
int ui_state_save(const char *data_dir, const char *channel, const char *screen);

/* Reads it back: the channel (cut to capacity - 1 at a character boundary)
 * and the screen name (cut to name_cap - 1), each "" when the file or its
 * line is missing. 0, also without a file; -1 for an absent argument, a
 * capacity of 0 or a path over 511 bytes. */
int ui_state_load(const char *data_dir, char *channel, size_t capacity, char *screen,
                  size_t name_cap);

#endif
