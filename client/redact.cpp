/* Masking of credentials in log text, in place: the values of the session
 * cookies and everything of a token after its five-character prefix. */
#include "client/redact.h"

#include <string.h>

#include <string_view>

namespace
{

constexpr std::string_view mark = REDACT_MARK;

/* Cookie keys, tried in this order, only at a key boundary. */
constexpr std::string_view cookie_keys[] = {"d-s=", "dbd=", "d="};

/* Every token of the service starts "xox", one lower-case letter, "-". */
constexpr size_t token_marker_len = 5;

bool is_key_boundary(const char *text, size_t i)
{
	return i == 0 || text[i - 1] == '&' || text[i - 1] == ';' || text[i - 1] == ' ';
}

bool is_value_end(char c)
{
	switch (c) {
	case '&':
	case ';':
	case ',':
	case '\n':
	case '\r':
	case '\t':
	case ' ':
	case '"':
	case '\'':
	case '\0':
		return true;
	default:
		return false;
	}
}

bool is_token_marker(const char *p)
{
	return p[0] == 'x' && p[1] == 'o' && p[2] == 'x' && p[3] >= 'a' && p[3] <= 'z' &&
	       p[4] == '-';
}

/* Where the secret value behind a key or marker at i starts, or 0 when
 * nothing matches at i (a value never starts at 0). */
size_t value_start(const char *text, size_t n, size_t i)
{
	if (is_key_boundary(text, i))
		for (std::string_view key : cookie_keys)
			if (key.size() <= n - i && memcmp(text + i, key.data(), key.size()) == 0)
				return i + key.size();
	if (n - i >= token_marker_len && is_token_marker(text + i))
		return i + token_marker_len;
	return 0;
}

} // namespace

/* Scans text[0..n) left to right, n being the text's length but never more
 * than capacity - 1 (nothing at or past capacity is read or written). A
 * value runs from behind its key or marker to the first value-end
 * character or n. Values of 10 or more characters become the mark, the
 * text closing up behind it; shorter ones become the mark when the grown
 * text still fits, else a run of "x" of the same length. Whenever the
 * length changes, text[n] is the terminator afterwards. */
void redact(char *text, size_t capacity)
{
	if (!text || capacity == 0)
		return;
	size_t n = strnlen(text, capacity - 1);
	size_t i = 0;
	while (i < n) {
		size_t vs = value_start(text, n, i);
		if (vs == 0) {
			i++;
			continue;
		}
		size_t ve = vs;
		while (ve < n && !is_value_end(text[ve]))
			ve++;
		size_t len = ve - vs;
		if (len == 0) {
			i = vs;
			continue;
		}
		if (len < mark.size() && n + mark.size() - len + 1 > capacity) {
			memset(text + vs, 'x', len);
			i = ve;
			continue;
		}
		if (len != mark.size()) {
			memmove(text + vs + mark.size(), text + ve, n - ve);
			n = n - len + mark.size();
			text[n] = '\0';
		}
		memcpy(text + vs, mark.data(), mark.size());
		i = vs + mark.size();
	}
}
