/* The provisioning backend's connection guard: serves every accepted
 * connection of the HTTP(S) server under fixed limits, so that slow, idle,
 * oversized or numerous connections cannot starve other clients or fill the
 * memory: connections per client address, the wait for a request, the time
 * of a whole request, the bytes and lines of its head, the bytes of its body
 * however it is framed, and TCP_NODELAY on every connection. cpp-httplib
 * still parses and routes each request; the guard owns the socket, the TLS
 * session and the keep-alive loop around it. Its records are opaque and
 * owned by the caller; the table is thread-safe, the rest is used by the
 * server's worker threads as documented. */
#ifndef TIDEWICK_BACKEND_CONN_GUARD_H
#define TIDEWICK_BACKEND_CONN_GUARD_H

#include <stddef.h>
#include <stdint.h>

namespace httplib
{
class Server;
}

#define CONN_ADDR_CAP 64 /* client address text, terminator included */

/* What a request ran into; the server answers it with this status. */
enum conn_fault {
	CONN_FAULT_NONE = 0,
	CONN_FAULT_TIME = 408, /* the request did not arrive within request_ms */
	CONN_FAULT_BODY = 413, /* the body went past body_max bytes */
	CONN_FAULT_HEAD = 431, /* the head went past head_max bytes or header_lines_max lines */
};

struct conn_limits {
	int per_address;      /* connections one client address holds at once */
	int workers;          /* threads serving connections */
	int keep_alive_max;   /* requests served on one connection */
	int64_t idle_ms;      /* wait for the first byte of a request */
	int64_t request_ms;   /* a request's head and body, from its first byte */
	int64_t write_ms;     /* sending one answer */
	size_t head_max;      /* request line and headers, bytes */
	int header_lines_max; /* header lines after the request line */
	size_t body_max;      /* body bytes on the wire, chunk framing included */
};

struct conn_table;
struct conn_guard;

/* ---- limits ---- */

/* The defaults: 12 connections per address (a browser opens up to six to a
 * server, and may have two windows on it), 64 workers, 20 requests a
 * connection, 5 s to the first byte, 10 s for a request and for an answer,
 * a head of 8 KiB in at most 48 header lines, and a body of body_max bytes
 * plus room for chunk framing (body_max / 8 + 1 KiB). */
void conn_limits_defaults(struct conn_limits *l, size_t body_max);

/* ---- connections per address (thread-safe) ---- */

/* A table allowing per_address (at least 1) connections per address. NULL
 * when out of memory. */
struct conn_table *conn_table_new(int per_address);
void conn_table_free(struct conn_table *t);
/* 1 when addr may open one more connection (it is then counted), 0 when it
 * already holds per_address of them or for NULL arguments. */
int conn_table_enter(struct conn_table *t, const char *addr);
/* Forgets one connection of addr. */
void conn_table_leave(struct conn_table *t, const char *addr);
/* Connections addr holds now; 0 for NULL. */
int conn_table_count(struct conn_table *t, const char *addr);

/* The text of a socket's peer address ("127.0.0.1", "::1"; an IPv4 address
 * mapped into IPv6 as plain IPv4): 0, or -1 when it has none. */
int conn_peer_address(int fd, char out[CONN_ADDR_CAP]);

/* ---- the guarded server ---- */

/* A cpp-httplib server whose connections run under l (copied), speaking
 * TLS with the PEM files cert and key when both are non-empty. NULL when l
 * is NULL, memory runs out or the certificate and key do not load. */
struct conn_guard *conn_guard_new(const struct conn_limits *l, const char *cert, const char *key);
/* The server, for routes, handlers, binding and listening. */
httplib::Server *conn_guard_http(struct conn_guard *g);
/* 1 when the server speaks TLS. */
int conn_guard_tls(const struct conn_guard *g);
/* Connections addr holds now. */
int conn_guard_connections(struct conn_guard *g, const char *addr);
/* Makes every connection end at its next wait, then stops the listener;
 * any thread, more than once. */
void conn_guard_stop(struct conn_guard *g);
/* Frees the server; call after its listener returned. NULL is ignored. */
void conn_guard_free(struct conn_guard *g);

/* The fault of the request the calling worker thread is serving (for the
 * server's error handler and log); CONN_FAULT_NONE elsewhere. */
int conn_guard_fault(void);
/* Ends the connection of the request the calling worker thread is serving
 * once its answer is sent (for answers after which the rest of what the
 * client sent cannot be trusted to start a request). */
void conn_guard_close_after(void);

#endif
