/* Fuzz target for the backend's strict request head check
 * (http_head_check). Input: the head as received. Checks, each against
 * the bytes themselves rather than the checker's own steps: the verdict is
 * one of the four and says why exactly when it refuses; an accepted head
 * ends with its empty line, has every line ended by CR LF and no NUL, has
 * no Content-Encoding, and frames its body one way: chunked alone, or
 * Content-Length lines that all read as the reported decimal length; the
 * same bytes always get the same verdict. */
#include "backend/http_head.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

namespace
{

void require(bool ok)
{
	if (!ok)
		abort();
}

bool starts_nocase(std::string_view line, const char *name)
{
	size_t n = strlen(name);
	if (line.size() < n)
		return false;
	for (size_t i = 0; i < n; i++) {
		char a = line[i], b = name[i];
		if (a >= 'A' && a <= 'Z')
			a = (char)(a - 'A' + 'a');
		if (a != b)
			return false;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *head = (const char *)data;
	http_head_frame f;
	int verdict = http_head_check(head, size, &f);
	require(verdict == HTTP_HEAD_OK || verdict == HTTP_HEAD_BAD ||
	        verdict == HTTP_HEAD_NO_LENGTH || verdict == HTTP_HEAD_ENCODED);
	require(f.why != nullptr);
	require((verdict == HTTP_HEAD_OK) == (f.why[0] == '\0'));
	http_head_frame again;
	require(http_head_check(head, size, &again) == verdict);
	if (verdict != HTTP_HEAD_OK)
		return 0;

	std::string_view text(head, size);
	require(size >= 4 && text.substr(size - 4) == "\r\n\r\n");
	require(text.find('\0') == std::string_view::npos);
	for (size_t i = 0; i < size; i++) {
		if (text[i] == '\r')
			require(i + 1 < size && text[i + 1] == '\n');
		if (text[i] == '\n')
			require(i > 0 && text[i - 1] == '\r');
	}
	require(!(f.chunked && f.has_length));
	/* Every Content-Length line reads as the reported length. */
	bool saw_length = false;
	size_t at = text.find("\r\n") + 2;
	while (at < size) {
		size_t end = text.find("\r\n", at);
		std::string_view line = text.substr(at, end - at);
		at = end + 2;
		require(!starts_nocase(line, "content-encoding:"));
		if (!starts_nocase(line, "content-length:"))
			continue;
		saw_length = true;
		std::string_view v = line.substr(15);
		while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
			v.remove_prefix(1);
		while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
			v.remove_suffix(1);
		require(!v.empty());
		uint64_t value = 0;
		for (char c : v) {
			require(c >= '0' && c <= '9');
			value = value * 10 + (uint64_t)(c - '0');
		}
		require(v.size() > 18 ? f.length == UINT64_MAX : f.length == value);
	}
	require(saw_length == (f.has_length == 1));
	return 0;
}
