/* Checks of the one-time code and of base64 blob text. */
#include "backend/upload_check.h"

#include <string.h>

namespace
{

/* The 64 characters of the standard base64 alphabet. */
bool is_base64_char(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
	       c == '+' || c == '/';
}

} // namespace

int check_code(const char *code, size_t n)
{
	if (!code || n != CHECK_CODE_LEN)
		return 0;
	for (size_t i = 0; i < n; i++)
		if (code[i] == '\0' || !strchr(CHECK_CODE_ALPHABET, code[i]))
			return 0;
	return 1;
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
