/* Reading the "ready" line that a helper server prints when it starts. */
#ifndef TIDEWICK_TESTS_SUPPORT_LINES_H
#define TIDEWICK_TESTS_SUPPORT_LINES_H

#include <string>

/* Reads one line (without its LF) from fd, waiting at most timeout_ms in
 * all. false on end of file, a read error or the timeout. */
bool support_read_line(int fd, std::string *line, int timeout_ms);

#endif
