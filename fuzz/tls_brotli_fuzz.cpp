/* Brotli certificate decompression as the TLS handshake runs it on what a
 * server sends (client/tls_profile): input = the announced decompressed
 * length (2 bytes, big-endian) and the compressed bytes. The output buffer
 * is exactly the announced size, so a write past it is caught. */
#include "client/tls_profile.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	size_t want = (size_t)data[0] << 8 | data[1];
	uint8_t *out = static_cast<uint8_t *>(malloc(want ? want : 1));
	if (!out)
		return 0;
	if (tls_profile_brotli_decompress(data + 2, size - 2, out, want) == 0 && want > 0) {
		/* Every byte was written: reading them must be defined. */
		volatile uint8_t sum = 0;
		for (size_t i = 0; i < want; i++)
			sum = (uint8_t)(sum + out[i]);
		(void)sum;
	}
	free(out);
	return 0;
}
