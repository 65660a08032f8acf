/* The screen table: one row per screen with what a tap on its header (the
 * way back) does and, for the screens a restart can reopen, its name in
 * the UI state file; and that file kept for the model's screen. Adding a
 * screen adds a row here and the screen itself. Module state: what the UI
 * state file holds; main thread only. */
#ifndef TIDEWICK_FLOWS_SCREEN_TABLE_H
#define TIDEWICK_FLOWS_SCREEN_TABLE_H

#include "flows/view.h"
#include "model/model.h"

/* ---- records ---- */

/* What the header tap of a screen does (carried out by flows/wire). */
enum screen_back {
	BACK_NOTHING = 0,       /* no way back (home, no screen, the setup screen) */
	BACK_CLOSE_CHANNEL = 1, /* the channel closed: the home list, saved */
	BACK_REPAINT = 2,       /* the model's screen painted again */
	BACK_PICKED = 3,        /* the picker left: the model's screen, new watches filled */
};

struct screen_row {
	int32_t screen;         /* enum screen_id */
	const char *state_name; /* in the UI state file; NULL: never reopened */
	int32_t back;           /* enum screen_back */
};

/* ---- operations ---- */

/* The row of a screen, or NULL for an unknown id. */
const struct screen_row *screen_table_row(int screen);
/* The screen a UI state file name stands for; SCREEN_HOME for an unknown
 * or empty name and for the name of a screen that is never reopened. */
int screen_table_from_state_name(const char *name);
/* The screen model_paint draws: SCREEN_CHANNEL when a channel is open,
 * else SCREEN_HOME. */
int screen_table_model_screen(const struct model *m);

/* What the screen waits for: a generation counter that every screen
 * change the user makes (back, opening something else) bumps. A user job
 * records it when queued; its answer is shown only while it is unchanged,
 * else it only updates the model (or, for the views kept outside it, is
 * dropped). */
uint32_t screen_table_token(void);
void screen_table_token_bump(void);

/* Records the model's screen and open channel in the UI state file of
 * data_dir, when they differ from what that file holds (as last written
 * or read here): the one writer of that file. 1 when it was written, 0
 * when it already held them, -1 for absent arguments, an empty directory
 * or a failed write (tried again by the next call). */
int screen_table_record(const struct model *m, const char *data_dir);
/* Reads the UI state file of data_dir and reopens the channel it names
 * when its screen is the channel screen and the channel is not empty; any
 * other screen leaves open_channel_id as it is. 0, or -1 for absent
 * arguments. */
int screen_table_restore(struct model *m, const char *data_dir);

#endif
