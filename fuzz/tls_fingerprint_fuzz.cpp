/* The wire tests' fingerprint calculator on arbitrary bytes: the ClientHello
 * reader and the HTTP/2 opening reader must refuse what they cannot read,
 * never read past the input. */
#include "tests/client/fingerprint.h"

#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	client_hello_info info;
	std::string out;
	std::string error;
	client_hello_length(data, size);
	client_hello_ja4(data, size, &info, &error);
	http2_through_first_headers(data, size);
	http2_akamai(data, size, &out, &error);
	return 0;
}
