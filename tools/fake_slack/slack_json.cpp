// slack_json: the Web API's JSON dialect (escaped slashes, ASCII-only output).
#include "slack_json.h"

static const char hexdig[] = "0123456789abcdef";

// Reads the lead byte to choose the length and its payload bits, then folds in six bits for each
// continuation byte. An overlong form (below min), a value past U+10FFFF or a surrogate gives -1
// and moves *i by one byte only, so callers pick up again at the next byte. Example: E2 82 AC
// gives 0x2, then 0x82, then 0x20AC. The caller must ensure *i < s.size().
long utf8_next(std::string_view s, size_t *i)
{
	size_t p = *i;
	unsigned char c = static_cast<unsigned char>(s[p]);
	int len = 0;
	long cp = 0;
	long min = 0;
	if (c < 0x80) {
		*i = p + 1;
		return c;
	} else if ((c & 0xE0) == 0xC0) {
		len = 2, cp = c & 0x1F, min = 0x80;
	} else if ((c & 0xF0) == 0xE0) {
		len = 3, cp = c & 0x0F, min = 0x800;
	} else if ((c & 0xF8) == 0xF0) {
		len = 4, cp = c & 0x07, min = 0x10000;
	} else {
		*i = p + 1;
		return -1;
	}
	// A sequence cut short by the end of s is invalid; checking this before the loop keeps every
	// s[p + k] inside s.
	if (p + len > s.size()) {
		*i = p + 1;
		return -1;
	}
	for (int k = 1; k < len; k++) {
		unsigned char d = static_cast<unsigned char>(s[p + k]);
		if ((d & 0xC0) != 0x80) {
			*i = p + 1;
			return -1;
		}
		cp = (cp << 6) | (d & 0x3F);
	}
	if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
		*i = p + 1;
		return -1;
	}
	*i = p + len;
	return cp;
}

static void put_u16(std::string &out, long unit)
{
	out += "\\u";
	out += hexdig[(unit >> 12) & 0xF];
	out += hexdig[(unit >> 8) & 0xF];
	out += hexdig[(unit >> 4) & 0xF];
	out += hexdig[unit & 0xF];
}

void slack_escape(std::string &out, std::string_view s)
{
	size_t i = 0;
	while (i < s.size()) {
		long cp = utf8_next(s, &i);
		if (cp < 0)
			cp = 0xFFFD;
		switch (cp) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '/':
			out += "\\/";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\t':
			out += "\\t";
			break;
		case '\b':
			out += "\\b";
			break;
		case '\f':
			out += "\\f";
			break;
		default:
			if (cp < 0x20) {
				put_u16(out, cp);
			} else if (cp < 0x80) {
				out += static_cast<char>(cp);
			} else if (cp < 0x10000) {
				put_u16(out, cp);
			} else {
				// Beyond the BMP the character is written as a surrogate pair. For U+1F600, v is
				// 0xF600, the high unit 0xD800 + 0x3D = 0xD83D and the low unit 0xDC00 + 0x200 =
				// 0xDE00.
				long v = cp - 0x10000;
				put_u16(out, 0xD800 + (v >> 10));
				put_u16(out, 0xDC00 + (v & 0x3FF));
			}
		}
	}
}

// Recurses through the value. Objects keep ordered_json insertion order, keys and strings go
// through slack_escape, and numbers, booleans and null use the library's own dump.
static void dump_into(std::string &out, const ojson &v)
{
	switch (v.type()) {
	case ojson::value_t::object: {
		out += '{';
		bool first = true;
		for (auto it = v.begin(); it != v.end(); ++it) {
			if (!first)
				out += ',';
			first = false;
			out += '"';
			slack_escape(out, it.key());
			out += "\":";
			dump_into(out, it.value());
		}
		out += '}';
		break;
	}
	case ojson::value_t::array: {
		out += '[';
		bool first = true;
		for (const auto &e : v) {
			if (!first)
				out += ',';
			first = false;
			dump_into(out, e);
		}
		out += ']';
		break;
	}
	case ojson::value_t::string:
		out += '"';
		slack_escape(out, v.get_ref<const std::string &>());
		out += '"';
		break;
	default:
		out += v.dump();
		break;
	}
}

std::string slack_dump(const ojson &value)
{
	std::string out;
	dump_into(out, value);
	return out;
}

// Copies each valid sequence byte for byte and appends the three UTF-8 bytes of U+FFFD for each
// byte that utf8_next rejects.
std::string utf8_sanitize(std::string_view s)
{
	std::string out;
	out.reserve(s.size());
	size_t i = 0;
	while (i < s.size()) {
		size_t start = i;
		long cp = utf8_next(s, &i);
		if (cp < 0)
			out += "\xEF\xBF\xBD";
		else
			out.append(s.substr(start, i - start));
	}
	return out;
}
