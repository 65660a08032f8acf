/* Fuzz target for what the provisioning backend reads from an upload: the
 * JSON body (upload_read), the Content-Type check, the id, receipt and
 * base64 checks, and a body that passes them going through the blob store
 * and back. Input: the first byte picks how much of the rest is a
 * Content-Type value (0..255 bytes); the rest is the body. Checks: an
 * accepted body yields a valid id and strict base64 of at least 29 bytes;
 * a stored blob comes back byte for byte, once, and its receipt says so. */
#include "backend/blob_store.h"
#include "backend/upload_check.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{

void require(bool ok)
{
	if (!ok)
		abort();
}

blob_store *store()
{
	static blob_store *s = blob_store_new(0, 0, 0, 0);
	return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	size_t type_len = data[0];
	if (type_len > size - 1)
		type_len = size - 1;
	const char *type = (const char *)data + 1;
	const char *body = type + type_len;
	size_t body_len = size - 1 - type_len;

	int json_type = check_json_type(type, type_len);
	require(json_type == 0 || json_type == 1);
	/* Whatever the bytes, the other checks answer 0 or 1 and never read
	 * past them. */
	require(check_lookup_id(body, body_len) <= 1 && check_receipt(body, body_len) <= 1);
	size_t decoded = 0;
	if (check_base64(body, body_len, &decoded))
		require(decoded <= body_len / 4 * 3);

	char id[CHECK_ID_CAP];
	std::string blob;
	int r = upload_read(body, body_len, id, &blob);
	require(r == UPLOAD_OK || r == UPLOAD_BAD_REQUEST || r == UPLOAD_BAD_ID ||
	        r == UPLOAD_BAD_BLOB);
	if (r != UPLOAD_OK) {
		require(id[0] == '\0' && blob.empty());
		return 0;
	}
	require(check_lookup_id(id, strlen(id)) == 1);
	require(check_base64(blob.data(), blob.size(), &decoded) == 1);
	require(decoded >= CHECK_BLOB_MIN_BYTES);

	/* Through the store: each run at a later time than the window of the
	 * one before, so that every upload finds the store empty. */
	static int64_t now = 0;
	now += BLOB_STORE_WINDOW_MS;
	char receipt[BLOB_RECEIPT_CAP];
	require(blob_store_put(store(), id, blob.data(), blob.size(), "fuzz", now, receipt) ==
	        BLOB_PUT_STORED);
	require(blob_store_status(store(), receipt, now) == BLOB_STATUS_WAITING);
	std::string out(blob.size(), '\0');
	size_t len = 0;
	require(blob_store_take(store(), id, out.data(), out.size(), &len, now) == BLOB_TAKE_FOUND);
	require(len == blob.size() && out == blob);
	require(blob_store_take(store(), id, out.data(), out.size(), &len, now) == BLOB_TAKE_GONE);
	require(blob_store_status(store(), receipt, now) == BLOB_STATUS_FETCHED);
	return 0;
}
