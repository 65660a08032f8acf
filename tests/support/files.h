/* Reading back the files a test made the program write. */
#ifndef TIDEWICK_TESTS_SUPPORT_FILES_H
#define TIDEWICK_TESTS_SUPPORT_FILES_H

#include <string>

/* The whole content of the regular file at path, or "<not a regular
 * file>" (missing, a directory, a symbolic link). */
std::string support_read_file(const std::string &path);

#endif
