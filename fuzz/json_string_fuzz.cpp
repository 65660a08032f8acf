/* Fuzz target for the flat JSON scanners json_value_after_key and
 * json_string. Input: the first byte is the output capacity (0..255), the
 * key runs to the first LF, the rest is the text (each cut at its first
 * NUL). Checked: the value position lies inside the text right after a
 * colon; the output is written only within its capacity (exact-size heap
 * buffer), terminated, untouched when nothing is found; and when the text
 * is pure ASCII every output is valid UTF-8, so decoded escapes and cuts
 * never produce a broken or surrogate character. */
#include "client/slack.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{

/* Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. */
bool valid_utf8(const unsigned char *s, size_t n)
{
	size_t i = 0;
	while (i < n) {
		unsigned char c = s[i];
		size_t len;
		uint32_t cp;
		if (c < 0x80) {
			i++;
			continue;
		} else if ((c & 0xE0) == 0xC0) {
			len = 2;
			cp = c & 0x1F;
		} else if ((c & 0xF0) == 0xE0) {
			len = 3;
			cp = c & 0x0F;
		} else if ((c & 0xF8) == 0xF0) {
			len = 4;
			cp = c & 0x07;
		} else {
			return false;
		}
		if (i + len > n)
			return false;
		for (size_t k = 1; k < len; k++) {
			if ((s[i + k] & 0xC0) != 0x80)
				return false;
			cp = (cp << 6) | (s[i + k] & 0x3F);
		}
		static const uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
		if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
			return false;
		i += len;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	size_t capacity = data[0];
	std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
	rest = rest.substr(0, rest.find('\0'));
	size_t lf = rest.find('\n');
	std::string key = lf == std::string::npos ? "ok" : rest.substr(0, lf);
	std::string text = lf == std::string::npos ? rest : rest.substr(lf + 1);
	const char *t = text.c_str();

	const char *v = json_value_after_key(t, key.c_str());
	if (v && (v <= t || v > t + text.size() || v[-1] != ':'))
		abort();

	bool ascii = true;
	for (unsigned char c : text)
		ascii = ascii && c < 0x80;

	/* Exactly capacity bytes (at least one so the pointer is real). */
	char *out = static_cast<char *>(malloc(capacity ? capacity : 1));
	if (!out)
		return 0;
	memset(out, 'Z', capacity ? capacity : 1);
	int found = json_string(t, key.c_str(), out, capacity);
	if (capacity == 0 && found)
		abort();
	if (!found) {
		for (size_t i = 0; i < capacity; i++)
			if (out[i] != 'Z')
				abort();
	} else {
		size_t len = strnlen(out, capacity);
		if (len >= capacity)
			abort(); /* not terminated inside the buffer */
		if (!v)
			abort(); /* a string value needs its key */
		if (ascii && !valid_utf8(reinterpret_cast<unsigned char *>(out), len))
			abort();
	}
	free(out);
	return 0;
}
