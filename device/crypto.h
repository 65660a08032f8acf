/* Cryptographic primitives for opening the provisioning blob: SHA-256,
 * HMAC-SHA256, PBKDF2-HMAC-SHA256, AES-256-GCM decryption and strict
 * base64 decoding. Our own code, no crypto library. No state beyond the
 * base64 table built on first use; main thread only. */
#ifndef TIDEWICK_DEVICE_CRYPTO_H
#define TIDEWICK_DEVICE_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#define CRYPTO_SHA256_LEN 32
#define CRYPTO_AES_KEY_LEN 32
#define CRYPTO_GCM_IV_LEN 12
#define CRYPTO_GCM_TAG_LEN 16
#define CRYPTO_PBKDF2_SALT_MAX 256

void crypto_sha256(const void *data, size_t len, uint8_t out[32]);
/* out may be the same buffer as data. */
void crypto_hmac_sha256(const void *key, size_t key_len, const void *data, size_t data_len,
			uint8_t out[32]);
/* -1 on NULL password/salt/out, password_len 0 or salt_len > 256; 0 with
 * out untouched for out_len 0; else 0. iterations 0 counts as 1. */
int crypto_pbkdf2_sha256(const void *password, size_t password_len, const void *salt,
			 size_t salt_len, uint32_t iterations, uint8_t *out, size_t out_len);
/* -2 bad arguments, -1 tag mismatch (out untouched), 0 plaintext in out. */
int crypto_aes256gcm_decrypt(const uint8_t key[32], const uint8_t iv[12], const uint8_t *ciphertext,
			     size_t ciphertext_len, const uint8_t tag[16], uint8_t *out,
			     size_t out_cap, size_t *out_len);
/* -2 bad arguments or out too small, -1 malformed text, 0 decoded. */
int crypto_base64_decode(const char *text, uint8_t *out, size_t out_cap, size_t *out_len);

#endif
