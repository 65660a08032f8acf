/* The shared clock: whole seconds of the wall clock unless a test installs
 * its own source. */
#include "model/clock.h"

#include "model/clock_hooks.h"

#include <time.h>

static clock_source_fn source;
static void *source_user;

void clock_set(clock_source_fn fn, void *user)
{
	source = fn;
	source_user = fn ? user : nullptr;
}

int64_t clock_now(void)
{
	if (source)
		return source(source_user);
	return (int64_t)time(nullptr);
}
