/* Test hooks of the e-ink refresh policy (screens/refresh); nothing in the
 * program calls them. */
#ifndef TIDEWICK_SCREENS_REFRESH_HOOKS_H
#define TIDEWICK_SCREENS_REFRESH_HOOKS_H

#include <stdint.h>

/* Forgets the screen changes counted since the last full refresh; the
 * paints that follow are the user's (refresh_background(0)). */
void refresh_reset(void);
/* Screen changes (partial refreshes) since the last full refresh. */
int32_t refresh_paints_since_full(void);

#endif
