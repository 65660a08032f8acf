/* The shared clock of the model, merging, the flows and the refresh pass:
 * whole seconds of the wall clock unless a test installs its own. Module
 * state is the installed hook; main thread only. */
#ifndef TIDEWICK_MODEL_CLOCK_H
#define TIDEWICK_MODEL_CLOCK_H

#include <stdint.h>

typedef int64_t (*clock_source_fn)(void *user);

/* Seconds now, from the installed source or the wall clock. */
int64_t clock_now(void);

/* ---- hooks (nothing in the program installs another) ---- */

/* Installs the source of clock_now; NULL restores the wall clock. */
void clock_set(clock_source_fn fn, void *user);

#endif
