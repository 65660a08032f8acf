/* Reads one line from a pipe within a time limit; see lines.h. */
#include "lines.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

// The deadline is fixed at entry, and reading one byte at a time means nothing after the LF is
// consumed from fd.
bool support_read_line(int fd, std::string *line, int timeout_ms)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	line->clear();
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			until - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return false;
		struct pollfd p = {fd, POLLIN, 0};
		int ready = poll(&p, 1, (int)left.count());
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			return false;
		char c;
		ssize_t n = read(fd, &c, 1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		// Only the LF ends the line; a CR before it stays in line.
		if (c == '\n')
			return true;
		*line += c;
	}
}
