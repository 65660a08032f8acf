/* Test hook of the shared clock (model/clock); nothing in the program
 * installs another source. */
#ifndef TIDEWICK_MODEL_CLOCK_HOOKS_H
#define TIDEWICK_MODEL_CLOCK_HOOKS_H

#include <stdint.h>

typedef int64_t (*clock_source_fn)(void *user);

/* Installs the source of clock_now; NULL restores the wall clock. */
void clock_set(clock_source_fn fn, void *user);

#endif
