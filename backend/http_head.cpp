/* The strict request head check; the grammar is in the header. */
#include "backend/http_head.h"

#include <string.h>

#include <string_view>

#include "core/text.h"

namespace
{

// At most 18 digits are summed, and 18 nines stay far below the uint64_t maximum, so the sum
// cannot overflow. A longer Content-Length becomes UINT64_MAX instead.
const size_t LENGTH_DIGITS_MAX = 18; /* fits uint64_t with room to spare */

/* RFC 9110 token characters. */
bool is_tchar(unsigned char c)
{
	if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
		return true;
	// The c != 0 check matters because strchr finds the string's terminator when given 0. Without
	// it, NUL would pass as a token character.
	return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(std::string_view s)
{
	if (s.empty())
		return false;
	for (unsigned char c : s)
		if (!is_tchar(c))
			return false;
	return true;
}

bool is_value_char(unsigned char c)
{
	// Tab, visible ASCII and bytes 0x80 to 0xff pass. Every other control byte and DEL is refused.
	return c == '\t' || (c >= 0x20 && c != 0x7f);
}

std::string_view trim(std::string_view s)
{
	while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
		s.remove_prefix(1);
	while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
		s.remove_suffix(1);
	return s;
}

bool named(std::string_view name, const char *want)
{
	// Header names and the chunked value match regardless of case, so "content-length" counts as
	// Content-Length.
	return text_equal_nocase(name.data(), name.size(), want, strlen(want)) == 1;
}

// Storing the reason and passing the verdict through lets each refusal be a single return
// statement.
int refuse(http_head_frame *out, int verdict, const char *why)
{
	out->why = why;
	return verdict;
}

/* The request line: method SP target SP version. */
bool request_line_ok(std::string_view line, std::string_view *method)
{
	// The line must hold exactly two spaces. For "GET / HTTP/1.1", sp1 = 3 and sp2 = 5, so the
	// target is "/". A doubled space leaves an empty target and is refused.
	size_t sp1 = line.find(' ');
	if (sp1 == std::string_view::npos)
		return false;
	size_t sp2 = line.find(' ', sp1 + 1);
	if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
		return false;
	*method = line.substr(0, sp1);
	std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
	std::string_view version = line.substr(sp2 + 1);
	if (!is_token(*method) || target.empty())
		return false;
	for (unsigned char c : target)
		if (c < 0x21 || c > 0x7e)
			return false;
	return version == "HTTP/1.1" || version == "HTTP/1.0";
}

} // namespace

int http_head_check(const char *head, size_t n, struct http_head_frame *out)
{
	// The frame is reset before any check, so every refusal leaves zeroed fields behind.
	out->chunked = 0;
	out->has_length = 0;
	out->length = 0;
	out->why = "";
	if (!head)
		return refuse(out, HTTP_HEAD_BAD, "no head");
	std::string_view rest(head, n);
	std::string_view method;
	int transfer_encodings = 0;
	bool first = true, ended = false;
	while (!rest.empty()) {
		// Splitting is done only at CR LF. A lone CR or LF, or a NUL, stays inside the line and is
		// caught by the next check.
		size_t end = rest.find("\r\n");
		if (end == std::string_view::npos)
			return refuse(out, HTTP_HEAD_BAD, "a line without CR LF");
		std::string_view line = rest.substr(0, end);
		rest.remove_prefix(end + 2);
		if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
			return refuse(out, HTTP_HEAD_BAD, "a bare CR, LF or NUL");
		if (first) {
			if (!request_line_ok(line, &method))
				return refuse(out, HTTP_HEAD_BAD, "a malformed request line");
			first = false;
			continue;
		}
		// The break leaves any bytes after the empty line in rest, and the final check refuses
		// them.
		if (line.empty()) {
			ended = true;
			break;
		}
		size_t colon = line.find(':');
		if (colon == std::string_view::npos)
			return refuse(out, HTTP_HEAD_BAD, "a header line without a colon");
		std::string_view name = line.substr(0, colon);
		std::string_view value = line.substr(colon + 1);
		if (!is_token(name))
			return refuse(out, HTTP_HEAD_BAD, "a malformed header name");
		for (unsigned char c : value)
			if (!is_value_char(c))
				return refuse(out, HTTP_HEAD_BAD,
				              "a control character in a header");
		// Trimming runs after the character check, so spaces and tabs around a value do not affect
		// the name and value matches below.
		value = trim(value);
		if (named(name, "Content-Encoding"))
			return refuse(out, HTTP_HEAD_ENCODED, "Content-Encoding");
		if (named(name, "Transfer-Encoding")) {
			// A second Transfer-Encoding line is refused, as is any value other than exactly
			// chunked, such as "gzip, chunked".
			if (++transfer_encodings > 1 || !named(value, "chunked"))
				return refuse(out, HTTP_HEAD_BAD,
				              "a Transfer-Encoding other than chunked");
			out->chunked = 1;
		} else if (named(name, "Content-Length")) {
			if (value.empty() ||
			    value.find_first_not_of("0123456789") != std::string_view::npos)
				return refuse(out, HTTP_HEAD_BAD,
				              "a Content-Length that is not decimal");
			uint64_t length = UINT64_MAX;
			if (value.size() <= LENGTH_DIGITS_MAX) {
				length = 0;
				for (char c : value)
					length = length * 10 + (uint64_t)(c - '0');
			}
			// Repeats must agree by number: "05" and "5" are both 5 and pass, while "5" then "6"
			// is refused.
			if (out->has_length && out->length != length)
				return refuse(out, HTTP_HEAD_BAD, "two different Content-Lengths");
			out->has_length = 1;
			out->length = length;
		}
	}
	if (!ended || !rest.empty())
		return refuse(out, HTTP_HEAD_BAD, "a head without its empty line");
	// Declaring both framings would leave the body's end ambiguous, so the request is refused.
	if (out->chunked && out->has_length)
		return refuse(out, HTTP_HEAD_BAD, "Content-Length with chunked");
	// Only POST, PUT and PATCH require framing. Any other method may carry Content-Length: 0, but
	// neither chunks nor a nonzero length.
	bool takes_body = method == "POST" || method == "PUT" || method == "PATCH";
	if (takes_body && !out->chunked && !out->has_length)
		return refuse(out, HTTP_HEAD_NO_LENGTH, "a body without a length");
	if (!takes_body && (out->chunked || (out->has_length && out->length != 0)))
		return refuse(out, HTTP_HEAD_BAD, "a body on a method that takes none");
	return HTTP_HEAD_OK;
}
