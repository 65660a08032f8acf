/* Sealing a configuration text the way the provisioning backend does, with
 * OpenSSL: PBKDF2-HMAC-SHA256 of the code (200000 iterations) keys
 * AES-256-GCM; the blob is base64 of nonce (12) || ciphertext || tag (16).
 * Shared by the loopback fake backend and the tests; never linked into the
 * program. */
#ifndef TIDEWICK_TOOLS_FAKE_BACKEND_SEAL_H
#define TIDEWICK_TOOLS_FAKE_BACKEND_SEAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#define SEAL_NONCE_LEN 12
#define SEAL_TAG_LEN 16
#define SEAL_ITERATIONS 200000

/* The raw blob (nonce || ciphertext || tag) of text under code, with the
 * given nonce, or with a random one when nonce is NULL. Empty on failure. */
std::string seal_raw(std::string_view code, std::string_view text, const uint8_t *nonce = nullptr,
                     uint32_t iterations = SEAL_ITERATIONS);
/* Standard base64 with padding and no line breaks. */
std::string seal_base64(std::string_view raw);
/* seal_base64(seal_raw(code, text)): the body the backend serves. */
std::string seal_blob(std::string_view code, std::string_view text);

#endif
