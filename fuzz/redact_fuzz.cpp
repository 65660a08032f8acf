/* Fuzzes redact on arbitrary text in a heap buffer of exactly the stated
 * capacity (so any write or read past it trips ASan), against a plain
 * std::string model of the same masking rules, and checks that no key or
 * token marker is left followed by anything but a masked value.
 *
 * Input: byte 0 sets the capacity relative to the text (signed offset
 * from length + 1, at least 1); the rest is the text. */
#include "client/redact.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

namespace
{

constexpr std::string_view mark = "[REDACTED]";
constexpr std::string_view ends = std::string_view("&;,\n\r\t \"'", 9);
constexpr std::string_view keys[] = {"d-s=", "dbd=", "d="};

bool boundary(const std::string &s, size_t i)
{
	return i == 0 || s[i - 1] == '&' || s[i - 1] == ';' || s[i - 1] == ' ';
}

bool marker(const std::string &s, size_t i)
{
	return s.size() - i >= 5 && s.compare(i, 3, "xox") == 0 && s[i + 3] >= 'a' &&
	       s[i + 3] <= 'z' && s[i + 4] == '-';
}

/* Where a value starts behind a key or marker at i, or npos. */
size_t value_at(const std::string &s, size_t i)
{
	if (boundary(s, i))
		for (std::string_view k : keys)
			if (s.compare(i, k.size(), k) == 0)
				return i + k.size();
	return marker(s, i) ? i + 5 : std::string::npos;
}

size_t value_end(const std::string &s, size_t vs)
{
	size_t ve = s.find_first_of(ends, vs);
	return ve == std::string::npos ? s.size() : ve;
}

/* *resized tells whether any replacement changed the length, after which
 * the text must be terminated at its new end. */
std::string model(std::string s, size_t capacity, bool *resized)
{
	*resized = false;
	size_t i = 0;
	while (i < s.size()) {
		size_t vs = value_at(s, i);
		if (vs == std::string::npos) {
			i++;
			continue;
		}
		size_t len = value_end(s, vs) - vs;
		if (len == 0) {
			i = vs;
		} else if (len >= mark.size() || s.size() - len + mark.size() + 1 <= capacity) {
			s.replace(vs, len, mark);
			*resized = *resized || len != mark.size();
			i = vs + mark.size();
		} else {
			s.replace(vs, len, std::string(len, 'x'));
			i = vs + len;
		}
	}
	return s;
}

/* Every key at a boundary and every marker is followed by an empty value,
 * the mark, or a run of "x". */
void check_masked(const std::string &s)
{
	for (size_t i = 0; i < s.size(); i++) {
		size_t vs = value_at(s, i);
		if (vs == std::string::npos)
			continue;
		std::string_view v = std::string_view(s).substr(vs, value_end(s, vs) - vs);
		if (!v.empty() && v != mark && v.find_first_not_of('x') != std::string_view::npos)
			abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	int offset = (int8_t)data[0];
	const char *text = (const char *)data + 1;
	size_t len = size - 1;
	long cap_l = (long)len + 1 + offset;
	size_t capacity = cap_l < 1 ? 1 : (size_t)cap_l;

	char *buf = (char *)malloc(capacity);
	size_t copy = len < capacity ? len : capacity;
	memcpy(buf, text, copy);
	if (copy < capacity)
		buf[copy] = '\0';
	const std::string before(buf, capacity > copy ? copy + 1 : capacity);

	size_t n = strnlen(buf, capacity - 1);
	bool resized;
	std::string want = model(std::string(buf, n), capacity, &resized);

	redact(buf, capacity);

	if (want.size() > capacity - 1)
		abort();
	if (memcmp(buf, want.data(), want.size()) != 0)
		abort();
	if (resized) {
		if (buf[want.size()] != '\0')
			abort();
	} else if (n < before.size() && buf[n] != before[n]) {
		abort(); /* the byte at n (terminator or not) stays */
	}
	check_masked(want);
	free(buf);
	return 0;
}
