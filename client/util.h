/* Masking of credentials in log text. No state. */
#ifndef TIDEWICK_CLIENT_UTIL_H
#define TIDEWICK_CLIENT_UTIL_H

#include <stddef.h>

#define REDACT_MARK "[REDACTED]" /* exactly 10 characters */

/* Rewrites text in place (buffer of `capacity` bytes): the values after the
 * cookie keys "d-s=", "dbd=" and "d=" (at a key boundary) and the rest of
 * every token after its five-character prefix become "[REDACTED]", or a
 * run of "x" when the grown text would not fit. */
void redact(char *text, size_t capacity);

#endif
