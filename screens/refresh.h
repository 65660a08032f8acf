/* E-ink refresh policy: partial refreshes of changed rectangles, with every
 * N-th turned into a full one, through an optional backend hook. Module
 * state is a few integers; GTK main thread only. */
#ifndef TIDEWICK_SCREENS_REFRESH_H
#define TIDEWICK_SCREENS_REFRESH_H

#include <stdint.h>

#include "screens/layout.h"

#define REFRESH_FULL_EVERY_DEFAULT 8

/* full: 1 full refresh (rect NULL), 0 partial of rect. */
typedef void (*refresh_backend)(void *user, int32_t full, const struct ui_rect *rect);

void refresh_set_backend(refresh_backend fn, void *user);
void refresh_full_every(int32_t n);
void refresh_partial(const struct ui_rect *rect);
void refresh_full(void);
void refresh_init(void);

#endif
