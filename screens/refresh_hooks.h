/* Test hooks of the e-ink refresh policy (screens/refresh); nothing in the
 * program calls them. */
#ifndef TIDEWICK_SCREENS_REFRESH_HOOKS_H
#define TIDEWICK_SCREENS_REFRESH_HOOKS_H

#include <stdint.h>

/* Forgets the partial refreshes counted since the last full one. */
void refresh_reset(void);
/* Partial refreshes since the last full one. */
int32_t refresh_paints_since_full(void);

#endif
