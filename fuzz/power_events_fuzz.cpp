/* The screen saver's event lines as the parent reads them from the
 * listener's pipe: arbitrary bytes through a real pipe into
 * power_events_read, against a plain model written apart from it: lines
 * end at LF, a line longer than 256 bytes is passed over, the first word
 * (ended by a blank, a tab or CR) names goingToScreenSaver or
 * outOfScreenSaver, the last such event counts, and the program is awake
 * unless that event was the screen saver's start. */
#include "device/power.h"

#include "device/power_hooks.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

static int model_last_event(std::string_view bytes)
{
	int last = POWER_EVENT_NONE;
	for (;;) {
		size_t nl = bytes.find('\n');
		if (nl == std::string_view::npos)
			return last; /* an unended line counts for nothing yet */
		std::string_view line = bytes.substr(0, nl);
		bytes.remove_prefix(nl + 1);
		if (line.size() > 256)
			continue;
		size_t word = line.find_first_of(" \t\r");
		std::string_view first = line.substr(0, word);
		if (first == "goingToScreenSaver")
			last = POWER_EVENT_SLEEP;
		else if (first == "outOfScreenSaver")
			last = POWER_EVENT_WAKE;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 60000) /* within one pipe buffer: the write never blocks */
		return 0;
	int fds[2];
	if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
		return 0;
	size_t at = 0;
	while (at < size) {
		ssize_t n = write(fds[1], data + at, size - at);
		if (n <= 0)
			abort();
		at += (size_t)n;
	}
	close(fds[1]);
	power_events_attach(fds[0]);
	const int want = model_last_event(std::string_view((const char *)data, size));
	const int got = power_events_read();
	if (got != (want == POWER_EVENT_NONE ? POWER_EVENT_ENDED : want))
		abort();
	if (power_awake() != (want == POWER_EVENT_SLEEP ? 0 : 1))
		abort();
	if (power_events_read() != POWER_EVENT_ENDED)
		abort();
	power_events_attach(-1);
	return 0;
}
