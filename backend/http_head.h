/* The provisioning backend's strict reading of a request head, before
 * cpp-httplib parses it: one clear framing of the body (no Content-Length
 * beside chunked, no two different lengths, only decimal lengths, no body
 * on a method that takes none, a length on one that takes one), no
 * Content-Encoding (the page never compresses, and the library would
 * inflate a body whole before any limit), and only well-formed lines, so
 * that what the library skips or misreads cannot make the rest of a body
 * look like another request. Pure function, no state; any thread. */
#ifndef TIDEWICK_BACKEND_HTTP_HEAD_H
#define TIDEWICK_BACKEND_HTTP_HEAD_H

#include <stddef.h>
#include <stdint.h>

/* Outcome of a check: the status a refused head is answered with. */
enum http_head_verdict {
	HTTP_HEAD_OK = 0,
	HTTP_HEAD_BAD = 400,       /* malformed, or its body's framing is ambiguous */
	HTTP_HEAD_NO_LENGTH = 411, /* a method with a body, but no length and no chunks */
	HTTP_HEAD_ENCODED = 415,   /* a Content-Encoding */
};

/* How the body of an accepted head is framed. */
struct http_head_frame {
	int chunked;     /* 1: Transfer-Encoding: chunked */
	int has_length;  /* 1: a Content-Length */
	uint64_t length; /* its value; UINT64_MAX beyond 18 digits */
	const char *why; /* what a refused head broke, for the log (static text) */
};

/* Checks the n bytes at head: a request line, header lines and the empty
 * line that ends them, each ended by CR LF, as received (nothing after
 * the empty line). Accepted:
 *
 *   head         = request-line CRLF *( field-line CRLF ) CRLF
 *   request-line = method SP target SP ( "HTTP/1.1" / "HTTP/1.0" )
 *   method       = 1*tchar             target = 1*( %x21-7E )
 *   field-line   = name ":" *( SP / HT ) value
 *   name         = 1*tchar             value  = *( HT / %x20-7E / %x80-FF )
 *
 * then: no Content-Encoding field; Transfer-Encoding at most once, and
 * then exactly "chunked" (any letter case, blanks around) and without a
 * Content-Length; every Content-Length 1*DIGIT (blanks around) and all of
 * them equal; POST, PUT and PATCH framed by a length or chunks; any other
 * method without chunks and with no length other than 0. HTTP_HEAD_OK
 * with out filled, else the verdict with out->why set. out may not be
 * NULL; a NULL head is HTTP_HEAD_BAD. */
int http_head_check(const char *head, size_t n, struct http_head_frame *out);

#endif
