/* Fixed-capacity text helpers: copying into NUL-terminated fields with
 * cuts that never split a UTF-8 character. */
#include "core/text.h"

#include <string.h>

size_t text_utf8_prefix(const char *s, size_t n)
{
	if (!s || n == 0)
		return 0;
	const unsigned char *u = (const unsigned char *)s;
	/* Step back over at most three continuation bytes to the byte that
	 * starts the last character, then keep it only if it is complete. */
	size_t i = n;
	size_t back = 0;
	while (i > 0 && back < 3 && (u[i - 1] & 0xC0) == 0x80) {
		i--;
		back++;
	}
	if (i == 0)
		return n; /* only continuation bytes: nothing to protect */
	unsigned char lead = u[i - 1];
	size_t need;
	if (lead < 0x80)
		return n;
	else if ((lead & 0xE0) == 0xC0)
		need = 2;
	else if ((lead & 0xF0) == 0xE0)
		need = 3;
	else if ((lead & 0xF8) == 0xF0)
		need = 4;
	else
		return n; /* stray continuation or invalid lead: a byte of its own */
	size_t have = back + 1;
	if (have >= need)
		return n;
	return i - 1;
}

int text_copy_n(char *dst, size_t cap, const char *src, size_t n)
{
	if (!src)
		n = 0;
	if (!dst)
		return -1;
	if (cap == 0)
		return n == 0 ? 0 : -1;
	if (n < cap) {
		if (n)
			memcpy(dst, src, n);
		dst[n] = '\0';
		return 0;
	}
	size_t keep = text_utf8_prefix(src, cap - 1);
	memcpy(dst, src, keep);
	dst[keep] = '\0';
	return 1;
}

int text_copy(char *dst, size_t cap, const char *src)
{
	return text_copy_n(dst, cap, src, src ? strlen(src) : 0);
}
