/* Our chrome131 profile on the static libcurl (BoringSSL backend): the
 * options that shape the ClientHello, ALPN and HTTP/2, content decoding,
 * and the browser's thirteen default request headers. What the options
 * cannot say is set on the TLS context by client/tls_profile. */
#include "client/impersonate.h"

#include "client/tls_profile.h"
#include "core/text.h"

#include <string.h>

namespace
{

/* One browser profile: everything curl_easy_impersonate applies. */
struct profile {
	const char *target;
	const char *tls12_ciphers; /* the browser's order; TLS 1.3's are BoringSSL's, in it */
	const char *groups;        /* BoringSSL's names, the browser's order */
	long stream_weight;        /* HTTP/2 weight of every request's HEADERS */
	int (*shape_tls)(void *ssl_ctx); /* the rest of the ClientHello */
	const char *const *headers;
};

const char *const chrome131_headers[IMPERSONATE_DEFAULT_HEADERS + 1] = {
    "sec-ch-ua: \"Google Chrome\";v=\"131\", \"Chromium\";v=\"131\", \"Not_A Brand\";v=\"24\"",
    "sec-ch-ua-mobile: ?0",
    "sec-ch-ua-platform: \"macOS\"",
    "Upgrade-Insecure-Requests: 1",
    "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, "
    "like Gecko) Chrome/131.0.0.0 Safari/537.36",
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
    "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7",
    "Sec-Fetch-Site: none",
    "Sec-Fetch-Mode: navigate",
    "Sec-Fetch-User: ?1",
    "Sec-Fetch-Dest: document",
    "Accept-Encoding: " IMPERSONATE_ACCEPT_ENCODING,
    "Accept-Language: en-US,en;q=0.9",
    "Priority: u=0, i",
    nullptr,
};

const profile profiles[] = {
    {
        IMPERSONATE_TARGET,
        "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
        "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:"
        "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA",
        /* The post-quantum group is X25519Kyber768Draft00 (0x6399), the
         * one this BoringSSL has, where the browser sends X25519MLKEM768
         * (0x11ec); never relabelled, or a server choosing it would fail
         * the handshake. */
        "X25519Kyber:X25519:P-256:P-384",
        256,
        tls_profile_chrome131,
        chrome131_headers,
    },
};

const profile *find_profile(const char *target)
{
	if (!target)
		return nullptr;
	for (const profile &p : profiles)
		if (strcmp(p.target, target) == 0)
			return &p;
	return nullptr;
}

/* libcurl's header-list nodes over each profile's default lines, built on
 * first use; libcurl only reads the list, so nothing is allocated or freed. */
constexpr size_t PROFILE_COUNT = sizeof profiles / sizeof profiles[0];
curl_slist default_nodes[PROFILE_COUNT][IMPERSONATE_DEFAULT_HEADERS];
bool default_nodes_ready[PROFILE_COUNT];

curl_slist *default_header_list(const profile *p)
{
	size_t k = (size_t)(p - profiles);
	curl_slist *nodes = default_nodes[k];
	if (!default_nodes_ready[k]) {
		size_t n = 0;
		for (; p->headers[n] && n < IMPERSONATE_DEFAULT_HEADERS; n++) {
			/* curl_slist holds char *; the lines are never written. */
			nodes[n].data = const_cast<char *>(p->headers[n]);
			nodes[n].next = nullptr;
			if (n > 0)
				nodes[n - 1].next = &nodes[n];
		}
		if (n == 0)
			return nullptr;
		default_nodes_ready[k] = true;
	}
	return &nodes[0];
}

/* Runs once per connection on a fresh TLS context, before the handshake:
 * what libcurl's TLS options cannot say. The profile arrives as the
 * callback's user pointer. */
CURLcode shape_ssl_ctx(CURL *, void *ssl_ctx, void *user)
{
	const profile *p = static_cast<const profile *>(user);
	if (!ssl_ctx || !p || p->shape_tls(ssl_ctx) != 0)
		return CURLE_SSL_CONNECT_ERROR;
	return CURLE_OK;
}

size_t header_name_len(const char *line)
{
	size_t n = 0;
	while (line[n] && line[n] != ':' && line[n] != ';')
		n++;
	return n;
}

bool same_name(const char *a, const char *b)
{
	return text_equal_nocase(a, header_name_len(a), b, header_name_len(b));
}

/* "Name:" followed by nothing but blanks. "Name;" is libcurl's way to send
 * a header with an empty value, so it replaces rather than removes. */
bool removes_default(const char *line)
{
	size_t n = header_name_len(line);
	if (line[n] != ':')
		return false;
	for (const char *v = line + n + 1; *v; v++)
		if (*v != ' ' && *v != '\t')
			return false;
	return true;
}

/* Whether caller[c] stands in a default's place: it names a default, is
 * the first caller header with that name, and is not a removal. */
bool took_default_place(const char *const *defaults, const char *const *caller, size_t c)
{
	if (!defaults || removes_default(caller[c]))
		return false;
	bool names_default = false;
	for (size_t d = 0; defaults[d] && !names_default; d++)
		names_default = same_name(caller[c], defaults[d]);
	if (!names_default)
		return false;
	for (size_t e = 0; e < c; e++)
		if (same_name(caller[e], caller[c]))
			return false;
	return true;
}

} // namespace

const char *const *impersonate_default_headers(const char *target)
{
	const profile *p = find_profile(target);
	return p ? p->headers : nullptr;
}

int impersonate_merge_headers(const char *const *defaults, const char *const *caller,
                              const char **out, size_t capacity)
{
	if (!out || capacity == 0)
		return -1;
	out[0] = nullptr;
	size_t n = 0;
	auto put = [&](const char *line) {
		if (n + 1 >= capacity)
			return false;
		out[n++] = line;
		out[n] = nullptr;
		return true;
	};
	for (size_t d = 0; defaults && defaults[d]; d++) {
		const char *line = defaults[d];
		for (size_t c = 0; caller && caller[c]; c++) {
			if (same_name(caller[c], defaults[d])) {
				line = removes_default(caller[c]) ? nullptr : caller[c];
				break;
			}
		}
		if (line && !put(line)) {
			out[0] = nullptr;
			return -1;
		}
	}
	for (size_t c = 0; caller && caller[c]; c++) {
		if (!took_default_place(defaults, caller, c) && !put(caller[c])) {
			out[0] = nullptr;
			return -1;
		}
	}
	return (int)n;
}

extern "C" CURLcode curl_easy_impersonate(CURL *handle, const char *target, int default_headers)
{
	const profile *p = find_profile(target);
	if (!handle || !p)
		return CURLE_BAD_FUNCTION_ARGUMENT;
	CURLcode rc = CURLE_OK;
	if (rc == CURLE_OK)
		rc = curl_easy_setopt(handle, CURLOPT_SSLVERSION,
		                      (long)CURL_SSLVERSION_TLSv1_2 |
		                          (long)CURL_SSLVERSION_MAX_TLSv1_3);
	if (rc == CURLE_OK)
		rc = curl_easy_setopt(handle, CURLOPT_SSL_CIPHER_LIST, p->tls12_ciphers);
	if (rc == CURLE_OK)
		rc = curl_easy_setopt(handle, CURLOPT_SSL_EC_CURVES, p->groups);
	if (rc == CURLE_OK)
		rc = curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_2TLS);
	if (rc == CURLE_OK)
		rc = curl_easy_setopt(handle, CURLOPT_STREAM_WEIGHT, p->stream_weight);
	if (rc == CURLE_OK)
		rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, shape_ssl_ctx);
	if (rc == CURLE_OK)
		rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, (void *)p);
	if (rc == CURLE_OK)
		rc = curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, IMPERSONATE_ACCEPT_ENCODING);
	if (rc == CURLE_OK && default_headers) {
		curl_slist *list = default_header_list(p);
		rc =
		    list ? curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list) : CURLE_OUT_OF_MEMORY;
	}
	return rc;
}
