/* E-ink refresh policy: partial refreshes of changed rectangles through an
 * optional backend hook. Screen changes are counted and every N-th is
 * turned into a full refresh; the small repaints inside a screen (the
 * banner strip, a keystroke's entry, the keyboard panel) are passed on as
 * partial ones and never counted, so typing and progress texts never
 * flash the panel. Module state is a few integers; GTK main thread only. */
#ifndef TIDEWICK_SCREENS_REFRESH_H
#define TIDEWICK_SCREENS_REFRESH_H

#include <stdint.h>

#include "screens/layout.h"

#define REFRESH_FULL_EVERY_DEFAULT 8

/* full: 1 full refresh (rect NULL), 0 partial of rect. */
typedef void (*refresh_backend)(void *user, int32_t full, const struct ui_rect *rect);

void refresh_set_backend(refresh_backend fn, void *user);
/* Every n-th screen change becomes a full refresh (n <= 0: the default 8). */
void refresh_full_every(int32_t n);
/* A screen change: the dirty box of a commit. Counted; the full_every-th
 * since the last full refresh becomes a full one. An absent or empty
 * rectangle is ignored and not counted. */
void refresh_partial(const struct ui_rect *rect);
/* A repaint inside the screen shown (banner, typed text, keyboard panel):
 * always partial, never counted. An absent or empty rectangle is ignored. */
void refresh_minor(const struct ui_rect *rect);
void refresh_full(void);
void refresh_init(void);

#endif
