/* Checks of what clients send the provisioning backend: the one-time code
 * and the base64 text of a sealed blob. Pure functions, no state; any
 * thread. */
#ifndef TIDEWICK_BACKEND_UPLOAD_CHECK_H
#define TIDEWICK_BACKEND_UPLOAD_CHECK_H

#include <stddef.h>

/* The device's one-time code: exactly 8 characters of this alphabet (capital
 * letters without I, L and O, digits 2 to 9). */
#define CHECK_CODE_LEN 8
#define CHECK_CODE_ALPHABET "ABCDEFGHJKMNPQRSTUVWXYZ23456789"

/* A sealed blob decodes to nonce (12) + ciphertext (at least 1) + tag (16). */
#define CHECK_BLOB_MIN_BYTES 29

/* 1 when the n bytes at code are a valid one-time code, else 0 (also for a
 * NULL code). Lower case is not accepted: the helper page maps it before
 * sending, and the device only ever sends capitals. */
int check_code(const char *code, size_t n);

/* Strict standard base64, as the device decodes it: characters A-Z, a-z,
 * 0-9, "+" and "/", a length that is a multiple of 4, at most two "=" and
 * only at the end, no blanks or line breaks. 1 with the decoded length in
 * *decoded (when given), else 0 (also for a NULL text). */
int check_base64(const char *text, size_t n, size_t *decoded);

#endif
