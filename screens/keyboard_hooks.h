/* Test accessors of the on-screen keyboard (screens/keyboard): what the
 * tests, the screens tool and the benchmarks read back or do that the
 * program never does. Nothing in the program calls them. GTK main thread
 * only; no GTK include. */
#ifndef TIDEWICK_SCREENS_KEYBOARD_HOOKS_H
#define TIDEWICK_SCREENS_KEYBOARD_HOOKS_H

#include "screens/keyboard.h"

/* ---- key tables and rules ---- */

/* Keys in a row, -1 for a row outside 0..3. */
int keyboard_row_len(int row);
/* The layer shown: KB_MORE_SYMBOLS, KB_SYMBOLS, KB_ACCENTS, KB_CAPS or
 * KB_LOWER (also for NULL); the one-shot shift does not count. */
int keyboard_state_layer(const struct keyboard_state *s);

/* ---- the panel ---- */

/* Closes the panel (a lifted field goes back) and refreshes its rectangle,
 * as its "hide" key does. */
void keyboard_hide(void);
/* The open panel, or NULL. */
GtkWidget *keyboard_panel(void);
/* The open panel's layout, or NULL when closed. */
const struct keyboard_layout *keyboard_current_layout(void);
/* The label widget of cell i of the open panel, or NULL. */
GtkWidget *keyboard_cell_label(int i);

#endif
