/* Test accessors of the on-screen keyboard (screens/keyboard): what the
 * display tests and the screens tool read back. Nothing in the program
 * calls them. GTK main thread only; no GTK include. */
#ifndef TIDEWICK_SCREENS_KEYBOARD_HOOKS_H
#define TIDEWICK_SCREENS_KEYBOARD_HOOKS_H

#include "screens/keyboard.h"

/* The open panel, or NULL. */
GtkWidget *keyboard_panel(void);
/* The open panel's layout, or NULL when closed. */
const struct keyboard_layout *keyboard_current_layout(void);
/* The label widget of cell i of the open panel, or NULL. */
GtkWidget *keyboard_cell_label(int i);

#endif
