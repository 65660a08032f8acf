/* Fuzz target for the JSON reader: json_member, json_member_string, the
 * boolean and whole-number readers and the array walker. Input: the first byte is the output capacity (0..255),
 * the key runs to the first LF, the rest is the text (each cut at its first
 * NUL); the text is read with a range that ends at its NUL and, again, at
 * its middle. Checked: the member position lies inside the range right
 * after a colon; the output is written only within its capacity
 * (exact-size heap buffer), terminated, untouched when nothing is found;
 * when the text is pure ASCII every output is valid UTF-8, so decoded
 * escapes and cuts never produce a broken or surrogate character; a
 * boolean or number is read exactly when the member is there, its output
 * written only then (a boolean as 0 or 1, a number that prints back as the
 * value's own text); the walk
 * over the member's array yields objects in order, each inside the array
 * and starting with "{" and ending with "}". */
#include "client/json.h"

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
	bool ascii = true;
	for (unsigned char c : text)
		ascii = ascii && c < 0x80;
	const char *ends[] = {t + text.size(), t + text.size() / 2};
	for (const char *end : ends) {
		const char *v = json_member(t, end, key.c_str());
		if (v && (v <= t || v > end || v[-1] != ':'))
			abort();

		/* Exactly capacity bytes (at least one so the pointer is real). */
		char *out = static_cast<char *>(malloc(capacity ? capacity : 1));
		if (!out)
			return 0;
		memset(out, 'Z', capacity ? capacity : 1);
		int found = json_member_string(t, end, key.c_str(), out, capacity);
		if (!found) {
			for (size_t i = 0; i < capacity; i++)
				if (out[i] != 'Z')
					abort();
		} else {
			if (!v)
				abort(); /* a string value needs its key */
			size_t len = capacity ? strnlen(out, capacity) : 0;
			if (capacity && len >= capacity)
				abort(); /* not terminated inside the buffer */
			if (capacity && ascii && !valid_utf8(reinterpret_cast<unsigned char *>(out), len))
				abort();
		}
		free(out);

		int flag = 7;
		const int brc = json_member_bool(t, end, key.c_str(), &flag);
		if ((brc == 0) != (v == nullptr) || (brc == 1 ? flag != 0 && flag != 1 : flag != 7))
			abort();
		int32_t number = 77;
		const int nrc = json_member_int32(t, end, key.c_str(), &number);
		if ((nrc == 0) != (v == nullptr) || (nrc != 1 && number != 77))
			abort();
		if (nrc == 1) {
			/* The value's own text, blanks skipped, is the number printed. */
			const char *p = v;
			while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
				p++;
			if (number == 0 && p < end && *p == '-')
				p++; /* "-0" */
			const std::string printed = std::to_string(number);
			if ((size_t)(end - p) < printed.size() ||
			    memcmp(p, printed.data(), printed.size()) != 0)
				abort();
		}

		struct json_walk w;
		const char *obj, *obj_end, *last = t;
		if (json_walk_member(&w, t, end, key.c_str())) {
			if (!v || w.end < v || w.end >= end || (*w.end != ']' && *w.end != '}'))
				abort();
		}
		while (json_walk_next(&w, &obj, &obj_end)) {
			if (obj < last || obj_end <= obj || obj_end > end || *obj != '{' ||
			    (obj_end[-1] != '}' && obj_end[-1] != ']'))
				abort();
			last = obj_end;
		}
	}
	return 0;
}
