/* The shared clock of the conversation model, the flows and the poller:
 * whole seconds of the wall clock unless a test installs its own. */
#include "sync/poller.h"

#include <time.h>

static poller_clock_fn clock_fn;
static void *clock_user;

void poller_set_clock(poller_clock_fn fn, void *user)
{
	clock_fn = fn;
	clock_user = fn ? user : nullptr;
}

int64_t poller_now(void)
{
	if (clock_fn)
		return clock_fn(clock_user);
	return (int64_t)time(nullptr);
}
