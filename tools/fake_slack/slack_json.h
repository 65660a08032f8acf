// slack_json: JSON text written the way the Slack Web API writes it, and the
// UTF-8 clean-up that keeps stored text serialisable. Pure functions.
#ifndef TIDEWICK_TOOLS_FAKE_SLACK_SLACK_JSON_H
#define TIDEWICK_TOOLS_FAKE_SLACK_SLACK_JSON_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

using ojson = nlohmann::ordered_json;

// Compact JSON in insertion order with the service's escaping: "/" as "\/",
// every non-ASCII character as a lower-case \uXXXX escape (characters beyond
// the BMP as a surrogate pair), control characters as \n \t \r \b \f or
// \u00XX. Bytes that are not valid UTF-8 are written as \ufffd.
std::string slack_dump(const ojson &value);

// Appends the escaped form of s (without the surrounding quotes) to out.
void slack_escape(std::string &out, std::string_view s);

// s with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_sanitize(std::string_view s);

// Decodes one UTF-8 character at s[*i], advancing *i past it. Returns the
// code point, or -1 (advancing one byte) for an invalid sequence.
long utf8_next(std::string_view s, size_t *i);

#endif
