/* Fixed-capacity text helpers shared by every module: the one way to copy
 * text into a NUL-terminated field. Pure functions, no state; any thread. */
#ifndef TIDEWICK_CORE_TEXT_H
#define TIDEWICK_CORE_TEXT_H

#include <stddef.h>
#include <stdint.h>

/* Length of the longest prefix of s[0..n) that ends on a UTF-8 character
 * boundary: a trailing lead byte, or a lead byte whose continuation bytes
 * do not all lie inside the n bytes, is left out. Bytes that are not valid
 * UTF-8 count as single characters, so a cut never moves back more than
 * three bytes. */
size_t text_utf8_prefix(const char *s, size_t n);

/* Copies src into dst of capacity cap (terminator included), cutting at a
 * UTF-8 character boundary when src does not fit. dst is always terminated
 * when cap > 0; an absent src copies "". Returns 1 when the text was cut,
 * 0 when it fit whole (also for cap 0 with an empty src), and -1 when dst
 * is absent, or when cap is 0 while src is not empty. */
int text_copy(char *dst, size_t cap, const char *src);

/* As text_copy, for the n bytes at src (which need no terminator). */
int text_copy_n(char *dst, size_t cap, const char *src, size_t n);

/* Reads a decimal integer from at most n bytes at s (a NUL ends it too):
 * leading white space, at most one sign, then digits up to the first other
 * byte. No digits give 0; values beyond the range saturate at its ends. */
int64_t text_parse_int64(const char *s, size_t n);
int32_t text_parse_int32(const char *s, size_t n);

/* 1 when the na bytes at a and the nb bytes at b are equal with the ASCII
 * letters compared without case (no locale, no other folding), else 0. */
int text_equal_nocase(const char *a, size_t na, const char *b, size_t nb);

/* The n bytes at in, written with backslash escapes for a line of a data
 * file ("\\" a backslash, "\n" LF, "\r" CR, "\t" TAB), back into out (cap
 * bytes, terminated): 0, or -1 for any other escape, a final lone
 * backslash or a text that does not fit (never cut). */
int text_unescape(const char *in, size_t n, char *out, size_t cap);
/* 1 when s holds a control byte (below 0x20, or 0x7f): no id or ts does. */
int text_has_control(const char *s);

#endif
