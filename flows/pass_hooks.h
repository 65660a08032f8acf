/* Test hooks of the refresh pass (flows/pass); nothing in the program
 * calls them. */
#ifndef TIDEWICK_FLOWS_PASS_HOOKS_H
#define TIDEWICK_FLOWS_PASS_HOOKS_H

/* Forgets the release and the deferral, so that the next pass runs. */
void pass_reset(void);

#endif
