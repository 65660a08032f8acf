/* Sealing a configuration text the way the helper page does, with OpenSSL:
 * PBKDF2-HMAC-SHA256 of the code (200000 iterations) keys AES-256-GCM; the
 * blob is base64 of nonce (12) || ciphertext || tag (16). Also the lookup id
 * the page and the device derive from the code, under which the blob is
 * filed. Shared by the loopback fake backend and the tests; never linked
 * into the program. */
#ifndef TIDEWICK_TOOLS_FAKE_BACKEND_SEAL_H
#define TIDEWICK_TOOLS_FAKE_BACKEND_SEAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#define SEAL_NONCE_LEN 12
#define SEAL_TAG_LEN 16
#define SEAL_ITERATIONS 200000
#define SEAL_LOOKUP_SALT "tidewick lookup v1"
#define SEAL_LOOKUP_ITERATIONS 500000

/* The raw blob (nonce || ciphertext || tag) of text under code, with the
 * given nonce, or with a random one when nonce is NULL. Empty on failure. */
std::string seal_raw(std::string_view code, std::string_view text, const uint8_t *nonce = nullptr,
                     uint32_t iterations = SEAL_ITERATIONS);
/* Standard base64 with padding and no line breaks. */
std::string seal_base64(std::string_view raw);
/* seal_base64(seal_raw(code, text)): the body the backend serves. */
std::string seal_blob(std::string_view code, std::string_view text);
/* The lookup id of code: lower-case hex of PBKDF2-HMAC-SHA256(code, salt
 * "tidewick lookup v1", iterations, 32 bytes). Empty on failure. */
std::string seal_lookup_id(std::string_view code, uint32_t iterations = SEAL_LOOKUP_ITERATIONS);

#endif
