/* Fingerprints of what an HTTPS client sends, computed from captured bytes
 * for the wire tests: JA4 of a TLS ClientHello and the Akamai fingerprint of
 * an HTTP/2 client's opening frames. Test code; plain functions, no state. */
#ifndef TIDEWICK_TESTS_CLIENT_FINGERPRINT_H
#define TIDEWICK_TESTS_CLIENT_FINGERPRINT_H

#include <stddef.h>

#include <string>
#include <vector>

/* What a ClientHello says, as JA4 reads it. */
struct client_hello_info {
	std::string ja4;         /* e.g. "t13d1516h2_8daaf6152771_02713d6af862" */
	std::string ja4_ciphers; /* the text hashed into the second part */
	std::string ja4_exts;    /* the text hashed into the third part */
	std::string server_name; /* first host_name of server_name; "" without */
	std::string first_alpn;  /* first protocol of ALPN; "" without */
	bool grease = false;     /* any GREASE cipher, extension or group */
	std::vector<unsigned> ciphers;    /* in the order sent, GREASE left out */
	std::vector<unsigned> extensions; /* types in the order sent, GREASE left out */
	std::vector<unsigned> groups;     /* supported_groups in order, GREASE left out */
};

/* TLS records (from the record header on) holding one ClientHello, which
 * may span several records: the number of bytes up to the end of the
 * record that completes it, 0 while more bytes are needed, -1 when the
 * bytes cannot start a ClientHello. */
long client_hello_length(const unsigned char *data, size_t len);

/* JA4 of the ClientHello in data (TLS records, as above), over TCP.
 * 0, or -1 with the reason in *error when the bytes are not a whole
 * ClientHello. */
int client_hello_ja4(const unsigned char *data, size_t len, client_hello_info *out,
                     std::string *error);

/* The Akamai HTTP/2 fingerprint "SETTINGS|WINDOW_UPDATE|PRIORITY|pseudo
 * headers" of a client stream (the connection preface, then frames) up to
 * and including its first HEADERS frame:
 *   SETTINGS       "id:value" of the first SETTINGS frame, in order, ";"
 *   WINDOW_UPDATE  increment of a connection-level one before HEADERS,
 *                  "00" when none
 *   PRIORITY       "stream:exclusive:dependency:weight" of each PRIORITY
 *                  frame before HEADERS (weight as 1-256), ","; "0" none
 *   pseudo headers the first letters of the HEADERS frame's pseudo-header
 *                  names in order (m,a,s,p), ","
 * 0, or -1 with the reason in *error. */
int http2_akamai(const unsigned char *data, size_t len, std::string *out, std::string *error);

/* Bytes needed for http2_akamai: the offset after the first HEADERS frame
 * (with END_HEADERS), 0 while more are needed, -1 when not HTTP/2. */
long http2_through_first_headers(const unsigned char *data, size_t len);

#endif
