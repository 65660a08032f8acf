/* Test accessors of the text sizes (screens/sizes): the steps one by one,
 * for the tests and the screens tool that go through every size. Nothing
 * in the program calls them. */
#ifndef TIDEWICK_SCREENS_SIZES_HOOKS_H
#define TIDEWICK_SCREENS_SIZES_HOOKS_H

#include "screens/sizes.h"

/* Number of steps, and the text size of step i (0: smallest), 0 outside. */
int32_t ui_size_count(void);
int32_t ui_size_px(int32_t step);

#endif
