/* Checks of lookup ids, receipts, base64 blob text, the upload's media
 * type and its JSON body. */
#include "backend/upload_check.h"

#include <string.h>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace
{

/* The 64 characters of the standard base64 alphabet. */
bool is_base64_char(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
	       c == '+' || c == '/';
}

bool is_lower_hex(const char *s, size_t n, size_t want)
{
	if (!s || n != want)
		return false;
	for (size_t i = 0; i < n; i++)
		if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
			return false;
	return true;
}

bool is_blank(char c)
{
	return c == ' ' || c == '\t';
}

} // namespace

int check_lookup_id(const char *id, size_t n)
{
	return is_lower_hex(id, n, CHECK_ID_LEN) ? 1 : 0;
}

int check_receipt(const char *r, size_t n)
{
	return is_lower_hex(r, n, CHECK_RECEIPT_LEN) ? 1 : 0;
}

/* Grammar: (4 alphabet chars)* followed by nothing, or by a final quantum
 * of 2 alphabet chars + "==" or 3 alphabet chars + "=". Empty text is valid
 * base64 of nothing (the caller's minimum length refuses it). */
int check_base64(const char *text, size_t n, size_t *decoded)
{
	if (!text || n % 4 != 0)
		return 0;
	size_t pad = 0;
	if (n >= 4 && text[n - 1] == '=')
		pad = text[n - 2] == '=' ? 2 : 1;
	for (size_t i = 0; i < n - pad; i++)
		if (!is_base64_char((unsigned char)text[i]))
			return 0;
	if (decoded)
		*decoded = n / 4 * 3 - pad;
	return 1;
}

int check_json_type(const char *value, size_t n)
{
	static const char want[] = "application/json";
	const size_t len = sizeof want - 1;
	if (!value)
		return 0;
	size_t i = 0;
	while (i < n && is_blank(value[i]))
		i++;
	if (n - i < len || !text_equal_nocase(value + i, len, want, len))
		return 0;
	i += len;
	while (i < n && is_blank(value[i]))
		i++;
	return i == n || value[i] == ';' ? 1 : 0;
}

int upload_read(const char *body, size_t n, char id[CHECK_ID_CAP], std::string *blob)
{
	if (id)
		id[0] = '\0';
	if (blob)
		blob->clear();
	if (!body || !id || !blob)
		return UPLOAD_BAD_REQUEST;
	try {
		nlohmann::json doc = nlohmann::json::parse(body, body + n, nullptr, false);
		if (doc.is_discarded() || !doc.is_object())
			return UPLOAD_BAD_REQUEST;
		auto id_at = doc.find("id");
		auto blob_at = doc.find("blob");
		if (id_at == doc.end() || blob_at == doc.end() || !id_at->is_string() ||
		    !blob_at->is_string())
			return UPLOAD_BAD_REQUEST;
		const std::string &id_text = id_at->get_ref<const std::string &>();
		std::string &blob_text = blob_at->get_ref<std::string &>();
		if (!check_lookup_id(id_text.data(), id_text.size()))
			return UPLOAD_BAD_ID;
		size_t decoded = 0;
		if (!check_base64(blob_text.data(), blob_text.size(), &decoded) ||
		    decoded < CHECK_BLOB_MIN_BYTES)
			return UPLOAD_BAD_BLOB;
		memcpy(id, id_text.data(), CHECK_ID_LEN);
		id[CHECK_ID_LEN] = '\0';
		*blob = std::move(blob_text);
		return UPLOAD_OK;
	} catch (...) {
		id[0] = '\0';
		blob->clear();
		return UPLOAD_BAD_REQUEST;
	}
}
