/* A bench's thread as the loop's driver, the way the program's GTK main
 * loop is: the loop started with a driver that watches and arms nothing,
 * and finished jobs' dones run by pumping the loop's pipe until what the
 * bench waits for holds. Header-only: each bench is one program. */
#ifndef TIDEWICK_BENCH_LOOP_PUMP_H
#define TIDEWICK_BENCH_LOOP_PUMP_H

#include <poll.h>
#include <stdint.h>

#include "flows/loop.h"

namespace loop_pump
{

inline void watch(void *, int)
{
}

inline void arm(void *, int32_t)
{
}

/* Starts the loop's worker with this thread as its driver. */
inline int start(void)
{
	static const loop_driver driver = {watch, arm, nullptr, nullptr};
	return loop_start(&driver);
}

/* Runs finished jobs' dones (then each(), e.g. GTK's events) until pred
 * holds; false when it did not within a minute. */
template <class F, class G> bool until(F pred, G each)
{
	for (int i = 0; i < 6000; i++) {
		if (pred())
			return true;
		struct pollfd p = {loop_fd(), POLLIN, 0};
		poll(&p, 1, 10);
		loop_dispatch();
		each();
	}
	return pred();
}

template <class F> bool until(F pred)
{
	return until(pred, [] {});
}

} // namespace loop_pump

#endif
