/* E-ink refresh policy: partial refreshes of changed rectangles through an
 * optional backend hook. Screen changes are counted and every N-th is
 * turned into a full refresh; the small repaints inside a screen (the
 * banner strip, a keystroke's entry, the keyboard panel) are passed on as
 * partial ones and never counted, so typing and progress texts never
 * flash the panel. A repaint a background change makes (a refresh pass by
 * itself) refreshes only the rectangles of the regions that changed, is
 * never counted and never becomes a full refresh. Module state is a few
 * integers; GTK main thread only. */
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
/* The paints from now on come from a background change (on 1) or from
 * the user (on 0, the default): see refresh_commit. */
void refresh_background(int on);
/* The refresh of a commit within one screen: from the user, the bounding
 * box of the regions that changed as one counted screen change
 * (refresh_partial); from a background change, each changed place (the
 * old and new place of a region that changed or moved, touching ones
 * joined) as a partial refresh, not counted; nothing when nothing
 * changed. */
void refresh_commit(const struct screen_layout *prev, const struct screen_layout *next);
void refresh_init(void);

#endif
