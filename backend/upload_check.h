/* Checks of what clients send the provisioning backend: the lookup id a
 * device and the helper page derive from the one-time code, the receipt of
 * an upload, the base64 text of a sealed blob, the media type of an upload
 * and the JSON body that carries it. Pure functions, no state; any
 * thread. */
#ifndef TIDEWICK_BACKEND_UPLOAD_CHECK_H
#define TIDEWICK_BACKEND_UPLOAD_CHECK_H

#include <stddef.h>

#include <string>

/* A lookup id: lower-case hex of the 32 bytes that the device and the page
 * derive from the code (PBKDF2-HMAC-SHA256, salt "tidewick lookup v1"). */
#define CHECK_ID_LEN 64
#define CHECK_ID_CAP 65
/* A receipt: lower-case hex of 16 random bytes. */
#define CHECK_RECEIPT_LEN 32

/* A sealed blob decodes to nonce (12) + ciphertext (at least 1) + tag (16). */
#define CHECK_BLOB_MIN_BYTES 29

/* Outcomes of upload_read. */
enum upload_read_result {
	UPLOAD_OK = 0,
	UPLOAD_BAD_REQUEST = -1, /* not a JSON object with string members id and blob */
	UPLOAD_BAD_ID = -2,      /* id is not a lookup id */
	UPLOAD_BAD_BLOB = -3,    /* blob is not strict base64 of at least 29 bytes */
};

/* 1 when the n bytes at id are exactly 64 lower-case hex digits, else 0
 * (also for NULL). */
int check_lookup_id(const char *id, size_t n);
/* 1 when the n bytes at r are exactly 32 lower-case hex digits, else 0. */
int check_receipt(const char *r, size_t n);

/* Strict standard base64, as the device decodes it: characters A-Z, a-z,
 * 0-9, "+" and "/", a length that is a multiple of 4, at most two "=" and
 * only at the end, no blanks or line breaks. 1 with the decoded length in
 * *decoded (when given), else 0 (also for a NULL text). */
int check_base64(const char *text, size_t n, size_t *decoded);

/* 1 when the Content-Type value (n bytes) names exactly application/json:
 * type and subtype in any case, optionally followed by parameters after a
 * ";" (e.g. "; charset=utf-8"); "application/jsonx" or
 * "application/json-seq" are not it. */
int check_json_type(const char *value, size_t n);

/* Reads an upload body (n bytes, any content): a JSON object whose members
 * "id" and "blob" are strings (other members are ignored), the id a lookup
 * id and the blob strict base64 of at least 29 bytes. UPLOAD_OK with the id
 * in id (terminated) and the blob text in *blob; otherwise the first
 * failing check, with id empty and *blob cleared. */
int upload_read(const char *body, size_t n, char id[CHECK_ID_CAP], std::string *blob);

#endif
