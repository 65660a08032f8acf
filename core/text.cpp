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

int64_t text_parse_int64(const char *s, size_t n)
{
	if (!s)
		return 0;
	size_t i = 0;
	while (i < n && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
		i++;
	int negative = 0;
	if (i < n && (s[i] == '+' || s[i] == '-'))
		negative = s[i++] == '-';
	/* Accumulate towards the limit of the sign so that INT64_MIN is
	 * reachable; stop growing once the limit is reached. */
	uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
	uint64_t v = 0;
	for (; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
		unsigned d = (unsigned)(s[i] - '0');
		v = v > (limit - d) / 10 ? limit : v * 10 + d;
	}
	if (!negative)
		return (int64_t)v;
	return v == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)v;
}

int32_t text_parse_int32(const char *s, size_t n)
{
	int64_t v = text_parse_int64(s, n);
	return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

int text_equal_nocase(const char *a, size_t na, const char *b, size_t nb)
{
	if (na != nb)
		return 0;
	for (size_t i = 0; i < na; i++) {
		unsigned char ca = (unsigned char)a[i], cb = (unsigned char)b[i];
		if (ca >= 'A' && ca <= 'Z')
			ca = (unsigned char)(ca - 'A' + 'a');
		if (cb >= 'A' && cb <= 'Z')
			cb = (unsigned char)(cb - 'A' + 'a');
		if (ca != cb)
			return 0;
	}
	return 1;
}

int text_unescape(const char *in, size_t n, char *out, size_t cap)
{
	if (!out || cap == 0)
		return -1;
	size_t o = 0;
	for (size_t i = 0; i < n; i++) {
		char c = in[i];
		if (c == '\\') {
			if (++i == n)
				return -1;
			switch (in[i]) {
			case '\\': c = '\\'; break;
			case 'n': c = '\n'; break;
			case 'r': c = '\r'; break;
			case 't': c = '\t'; break;
			default: return -1;
			}
		}
		if (o + 1 >= cap)
			return -1;
		out[o++] = c;
	}
	out[o] = '\0';
	return 0;
}

int text_has_control(const char *s)
{
	for (; *s; s++)
		if ((unsigned char)*s < 0x20 || *s == 0x7f)
			return 1;
	return 0;
}
