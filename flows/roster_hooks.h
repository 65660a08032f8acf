/* Test hooks of the roster (flows/roster); nothing in the program calls
 * them. */
#ifndef TIDEWICK_FLOWS_ROSTER_HOOKS_H
#define TIDEWICK_FLOWS_ROSTER_HOOKS_H

#include <stddef.h>

/* Forgets the watch list, the signed-in user and the directory. */
void roster_reset(void);

#endif
