/* The browser profile of the transport: our curl_easy_impersonate, which
 * sets Chrome 131's TLS, ALPN, HTTP/2 and decoding options on a handle of
 * the static libcurl the program links (its HTTP/2 opening comes from our
 * patch of that libcurl, its ClientHello from client/tls_profile), Chrome's
 * default request headers, and the merge of a caller's per-request headers
 * into them (a plain libcurl header list cannot merge by name). Pure data
 * and functions, no state; main thread. Only the transport
 * (client/http.cpp) and this module include it. */
#ifndef TIDEWICK_CLIENT_IMPERSONATE_H
#define TIDEWICK_CLIENT_IMPERSONATE_H

#include <stddef.h>

#include <curl/curl.h>

#define IMPERSONATE_TARGET "chrome131" /* the one profile the program uses */
#define IMPERSONATE_DEFAULT_HEADERS 13 /* default request headers of that profile */
#define IMPERSONATE_ACCEPT_ENCODING "gzip, deflate, br, zstd"

/* ---- operations ---- */

/* The default request headers ("Name: value") of a known target, in the
 * order the browser sends them, ended by a NULL entry; NULL for an unknown
 * or absent target. Static storage. */
const char *const *impersonate_default_headers(const char *target);

/* Merges the caller's headers (NULL-ended "Name: value" lines, may be
 * NULL) into defaults (NULL-ended, may be NULL), writing pointers to the
 * input lines into out (capacity entries, a NULL entry included):
 *   - the defaults in their order, except that a caller header of the same
 *     name (ASCII case ignored) takes that default's place, and a caller
 *     header with an empty value ("Name:" or "Name: ") removes it;
 *   - then the caller's other headers in the caller's order. An empty
 *     caller header is kept there too: libcurl sends nothing for "Name:"
 *     and drops its own header of that name, so the default stays away.
 * Returns the number of lines written before the NULL entry, or -1 (out
 * made empty when it has room) when out is absent or too small. */
int impersonate_merge_headers(const char *const *defaults, const char *const *caller,
                              const char **out, size_t capacity);

/* Applies the TLS, ALPN, HTTP/2 and decoding options of target to handle,
 * and with default_headers nonzero also installs the target's default
 * headers as the handle's header list (a request that sets its own list
 * replaces it; pass it through impersonate_merge_headers first). Later
 * curl_easy_setopt calls override what the target set.
 * CURLE_BAD_FUNCTION_ARGUMENT for an absent handle or an unknown target,
 * else the first failing option's code, else CURLE_OK. */
extern "C" CURLcode curl_easy_impersonate(CURL *handle, const char *target, int default_headers);

#endif
