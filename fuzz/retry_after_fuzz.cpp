/* http_retry_after on arbitrary header blocks, read from a buffer with no
 * terminator (so a read past the block is caught), against a plain model
 * of the header's grammar written apart from it: lines split at LF, the
 * first "retry-after:" line (any case) with an optional sign and digits
 * after blanks decides, negatives read 0, huge values saturate. */
#include "client/http.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

static int model_retry_after(std::string_view block)
{
	while (!block.empty()) {
		size_t nl = block.find('\n');
		std::string_view line = block.substr(0, nl);
		block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
		static const std::string_view name = "retry-after:";
		if (line.size() < name.size())
			continue;
		std::string head(line.substr(0, name.size()));
		for (char &c : head)
			if (c >= 'A' && c <= 'Z')
				c = (char)(c + ('a' - 'A'));
		if (head != name)
			continue;
		std::string_view v = line.substr(name.size());
		while (!v.empty() && (v[0] == ' ' || v[0] == '\t'))
			v.remove_prefix(1);
		bool negative = false;
		if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
			negative = v[0] == '-';
			v.remove_prefix(1);
		}
		if (v.empty() || v[0] < '0' || v[0] > '9')
			continue;
		long long n = 0;
		for (size_t i = 0; i < v.size() && v[i] >= '0' && v[i] <= '9'; i++)
			n = n * 10 + (v[i] - '0') > INT_MAX ? INT_MAX : n * 10 + (v[i] - '0');
		return negative ? 0 : (int)n;
	}
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* An exact-size copy: no terminator behind the block. */
	char *block = static_cast<char *>(malloc(size ? size : 1));
	if (!block)
		return 0;
	memcpy(block, data, size);
	int got = http_retry_after(block, size);
	if (got < 0 || got != model_retry_after(std::string_view(block, size)))
		abort();
	free(block);
	if (http_retry_after(nullptr, 0) != 0)
		abort();
	return 0;
}
