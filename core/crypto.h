/* Cryptographic primitives for opening the provisioning blob: SHA-256,
 * HMAC-SHA256, PBKDF2-HMAC-SHA256, AES-256-GCM decryption and strict
 * base64 decoding. Our own code, no crypto library. No state beyond the
 * base64 table built on first use; main thread only. */
#ifndef TIDEWICK_CORE_CRYPTO_H
#define TIDEWICK_CORE_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#define CRYPTO_SHA256_LEN 32
#define CRYPTO_AES_KEY_LEN 32
#define CRYPTO_GCM_IV_LEN 12
#define CRYPTO_GCM_TAG_LEN 16
#define CRYPTO_PBKDF2_SALT_MAX 256

/* SHA-256 of len bytes at data (not read when len is 0). */
void crypto_sha256(const void *data, size_t len, uint8_t out[32]);
/* HMAC-SHA256 under a key of any length (0 included); out may be the same
 * buffer as data. */
void crypto_hmac_sha256(const void *key, size_t key_len, const void *data, size_t data_len,
                        uint8_t out[32]);
/* PBKDF2-HMAC-SHA256 into out_len bytes at out. -1 on NULL password, salt
 * or out, password_len 0 or salt_len > 256 (out untouched); 0 with out
 * untouched for out_len 0; else 0. iterations 0 counts as 1. Costs two
 * SHA-256 compressions per iteration and block. */
int crypto_pbkdf2_sha256(const void *password, size_t password_len, const void *salt,
                         size_t salt_len, uint32_t iterations, uint8_t *out, size_t out_len);
/* AES-256-GCM decryption, 96-bit IV, 128-bit tag, no additional data.
 * -2 on a NULL key, iv, tag, out or out_len, a NULL ciphertext with a
 * non-zero length, or out_cap < ciphertext_len (nothing computed); -1 when
 * the tag does not verify (out and out_len untouched); 0 with
 * ciphertext_len plaintext bytes in out (not terminated) and in *out_len. */
int crypto_aes256gcm_decrypt(const uint8_t key[32], const uint8_t iv[12], const uint8_t *ciphertext,
                             size_t ciphertext_len, const uint8_t tag[16], uint8_t *out,
                             size_t out_cap, size_t *out_len);
/* Strict standard-alphabet base64 of a NUL-terminated text (grammar in
 * crypto.cpp). -2 on a NULL argument or when the bytes would exceed
 * out_cap, -1 on malformed text, 0 with the byte count in *out_len. Never
 * writes past out_cap; *out_len is set only on success, and after an error
 * out may hold the bytes decoded before it. out is not terminated. */
int crypto_base64_decode(const char *text, uint8_t *out, size_t out_cap, size_t *out_len);

#endif
