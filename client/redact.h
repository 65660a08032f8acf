/* Masking of credentials in log text. No state. */
#ifndef TIDEWICK_CLIENT_REDACT_H
#define TIDEWICK_CLIENT_REDACT_H

#include <stddef.h>

#define REDACT_MARK "[REDACTED]" /* exactly 10 characters */

/* Rewrites text in place (buffer of `capacity` bytes): the values after the
 * cookie keys "d-s=", "dbd=" and "d=" (at a key boundary: text start, or
 * after "&", ";" or a space) and the rest of every token after its
 * five-character prefix ("xox", a letter a-z, "-") become "[REDACTED]", or
 * a run of "x" when the grown text would not fit. Only the first
 * capacity - 1 bytes are read; a value ends at & ; , LF CR TAB space " '
 * or the end. Nothing at or past capacity is written, and after any change
 * of length the text is terminated at its new end. NULL text or capacity 0:
 * nothing happens. */
void redact(char *text, size_t capacity);

#endif
