/* Fuzz target for crypto_base64_decode. Input: the first byte is the
 * output capacity (0..255), the rest is the text (cut at its first NUL).
 * The output buffer is allocated at exactly that capacity, so a write past
 * it is caught by ASan. The result is compared with a reference decoder
 * below that works on whole 4-character groups instead of a bit stream. */
#include "core/crypto.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{

int value_of(unsigned char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (c == '+')
		return 62;
	if (c == '/')
		return 63;
	return -1;
}

/* Strict reference: the text is a run of alphabet characters, then
 * optionally '=' padding up to the end (one after a final group of 3, two
 * after a final group of 2); without padding the run is whole groups.
 * Decoding stops with -2 as soon as the run before the first non-alphabet
 * byte yields more bytes than cap, since those bytes are produced before
 * anything after the run is looked at. */
int reference_decode(const std::string &text, size_t cap, std::vector<uint8_t> *out)
{
	size_t run = 0;
	while (run < text.size() && value_of((unsigned char)text[run]) >= 0)
		run++;
	size_t produced = run * 6 / 8;
	if (produced > cap)
		return -2;

	size_t rest = text.size() - run;
	size_t tail = run % 4;
	if (rest == 0) {
		if (tail != 0)
			return -1;
	} else {
		if (text.find_first_not_of('=', run) != std::string::npos)
			return -1;
		if (!((tail == 3 && rest == 1) || (tail == 2 && rest == 2)))
			return -1;
	}

	out->clear();
	for (size_t g = 0; g < run; g += 4) {
		uint32_t v[4] = {0, 0, 0, 0};
		size_t n = run - g < 4 ? run - g : 4;
		for (size_t i = 0; i < n; i++)
			v[i] = (uint32_t)value_of((unsigned char)text[g + i]);
		uint32_t word = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
		uint8_t bytes[3] = {(uint8_t)(word >> 16), (uint8_t)(word >> 8), (uint8_t)word};
		out->insert(out->end(), bytes, bytes + (n * 6 / 8));
	}
	return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	size_t cap = data[0];
	std::string text((const char *)data + 1, size - 1);
	text.resize(strlen(text.c_str()));

	/* Exactly cap bytes. For cap 0 the decoder still needs a non-null
	 * out: point it just past a 1-byte allocation, where any write is an
	 * overflow. */
	uint8_t *out = (uint8_t *)malloc(cap > 0 ? cap : 1);
	uint8_t *out_use = cap > 0 ? out : out + 1;
	const size_t len_sentinel = (size_t)-7;
	size_t out_len = len_sentinel;

	int rc = crypto_base64_decode(text.c_str(), out_use, cap, &out_len);

	std::vector<uint8_t> expect;
	int expect_rc = reference_decode(text, cap, &expect);
	if (rc != expect_rc)
		abort();
	if (rc == 0) {
		if (out_len != expect.size() ||
		    (out_len > 0 && memcmp(out_use, expect.data(), out_len) != 0))
			abort();
	} else if (out_len != len_sentinel) {
		abort();
	}
	free(out);
	return 0;
}
