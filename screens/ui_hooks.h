/* Test accessors of the window and its screens (screens/ui): what the
 * display tests, the screens tool and the benchmarks read back. Nothing in
 * the program calls them. GTK main thread only; no GTK include. */
#ifndef TIDEWICK_SCREENS_UI_HOOKS_H
#define TIDEWICK_SCREENS_UI_HOOKS_H

#include "screens/ui.h"

/* The top-level window, or NULL before ui_init. */
GtkWidget *ui_window(void);
/* The canvas (a GtkFixed filling the window), or NULL without a window. */
GtkWidget *ui_canvas(void);
/* The metrics of the window, or NULL without one. */
const struct screen_metrics *ui_metrics(void);
/* The layout last committed, or NULL before the first commit. */
const struct screen_layout *ui_committed_layout(void);
/* The banner text kept for every screen. */
const char *ui_banner_text(void);
/* The banner label of the current screen, or NULL. */
GtkWidget *ui_banner_label(void);
/* The tap record a tap widget, button or entry carries, or NULL. */
const struct tap_record *ui_tap_record(GtkWidget *w);

#endif
