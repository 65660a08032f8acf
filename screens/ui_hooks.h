/* Test accessors of the window and its screens (screens/ui): what the
 * display tests, the screens tool and the benchmarks read back, and the
 * short forms of the screen calls they use. Nothing in the program calls
 * them. The tap records the widgets carry are read with tap_record_of
 * (screens/taps.h). GTK main thread only; no GTK include. */
#ifndef TIDEWICK_SCREENS_UI_HOOKS_H
#define TIDEWICK_SCREENS_UI_HOOKS_H

#include "screens/ui.h"

typedef struct _GtkWidget GtkWidget;

/* ---- accessors ---- */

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
/* The text size the screens draw with (screens/sizes), in pixels. */
int32_t ui_text_size(void);

/* ---- short forms ---- */

/* The first page, with nothing more to fetch on the thread and search
 * screens. */
void ui_show_channel(const char *channel, const char *title, const struct ui_message_item *items,
                     int count, int has_older, int has_newer);
void ui_show_thread(const char *channel, const char *title, const char *thread_ts,
                    const struct ui_message_item *items, int count);
void ui_show_search(const char *query, const struct ui_search_item *items, int count);
/* Titled "compose <id>". */
void ui_show_compose(const char *channel, const char *thread_ts);

#endif
