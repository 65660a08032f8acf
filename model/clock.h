/* The shared clock of the model, merging, the flows and the refresh pass:
 * whole seconds of the wall clock unless a test installs its own. Module
 * state is the installed hook; main thread only. */
#ifndef TIDEWICK_MODEL_CLOCK_H
#define TIDEWICK_MODEL_CLOCK_H

#include <stdint.h>

/* Seconds now, from the installed source or the wall clock. */
int64_t clock_now(void);

#endif
