/* The provisioning backend's connection guard: accepts and serves every
 * connection of the HTTP(S) server under fixed limits, so that slow, idle,
 * oversized, ambiguous or numerous connections cannot starve other clients
 * or fill the memory. Connections, and the workers that serve them, are
 * shared among client networks by prefix (backend/share.h): a share per
 * prefix, a reserve of workers for a prefix that holds none, and, when
 * even that is taken, the push-out of a connection that waits on its
 * client from the prefix that holds the most. Every request head is read
 * strictly (backend/http_head.h) before cpp-httplib parses it; the times
 * of the wait for a request, of its head and of the whole request are
 * bounded, as are the bytes and lines of its head and the bytes of its
 * body however it is framed. cpp-httplib parses and routes each request;
 * the guard owns the listening socket's accept loop, the workers, each
 * socket, the TLS session and the keep-alive loop. Its records are opaque
 * and owned by the caller; the table is thread-safe, the rest is used as
 * documented. */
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
	CONN_FAULT_FRAME = 400,   /* its head is malformed or frames its body ambiguously */
	CONN_FAULT_TIME = 408,    /* its head or the whole request came too slowly */
	CONN_FAULT_LENGTH = 411,  /* a method with a body, without a length or chunks */
	CONN_FAULT_BODY = 413,    /* the body went past body_max bytes */
	CONN_FAULT_ENCODED = 415, /* a Content-Encoding: refused before any byte of the body */
	CONN_FAULT_HEAD = 431,    /* the head went past head_max bytes or header_lines_max lines */
};

struct conn_limits {
	int per_prefix;       /* connections one network prefix holds at once */
	int workers;          /* threads, each serving one connection: connections served at once */
	int reserve;          /* of the workers, those only a prefix holding none may take */
	int keep_alive_max;   /* requests served on one connection */
	int64_t idle_ms;      /* wait for the first byte of a request */
	int64_t head_ms;      /* a request's line and headers, from its first byte */
	int64_t request_ms;   /* a request's head and body, from its first byte */
	int64_t write_ms;     /* sending one answer */
	size_t head_max;      /* request line and headers, bytes */
	int header_lines_max; /* header lines after the request line */
	size_t body_max;      /* body bytes on the wire, chunk framing included */
};

struct conn_table;
struct conn_guard;

/* ---- limits ---- */

/* The defaults: 12 connections per prefix (a browser opens up to six to a
 * server, and may have two windows on it), 64 workers of which 16 are the
 * reserve, 20 requests a connection, 5 s to the first byte, 3 s for a
 * head, 10 s for a request and for an answer, a head of 8 KiB in at most
 * 48 header lines, and a body of body_max bytes plus room for chunk
 * framing (body_max / 8 + 1 KiB). */
void conn_limits_defaults(struct conn_limits *l, size_t body_max);

/* ---- connections per prefix (thread-safe) ---- */

/* Refusals of conn_table_enter. */
#define CONN_REFUSED_PREFIX (-1) /* the prefix holds its whole share */
#define CONN_REFUSED_FULL (-2)   /* every place is taken, nobody holds enough to give one up */

/* A table of places places (workers), per_prefix of them per prefix (at
 * least 1), reserve of them (0 .. places - 1) only for a prefix holding
 * none. NULL when out of memory. */
struct conn_table *conn_table_new(int places, int per_prefix, int reserve);
void conn_table_free(struct conn_table *t);
/* Admits one connection of prefix under share_admit: its slot (>= 0), or a
 * CONN_REFUSED_* code (also for NULL arguments). When it is admitted by a
 * push-out, the victim is the waiting connection (conn_table_waiting) of
 * the prefix holding the most, the longest waiting on a tie: its place
 * passes to the new one at once and conn_table_kicked tells it to end. A
 * new slot counts as waiting. */
int conn_table_enter(struct conn_table *t, const char *prefix);
/* Gives back the place of slot. */
void conn_table_leave(struct conn_table *t, int slot);
/* Marks slot as waiting on its client (1: for a request, the rest of one,
 * a TLS handshake, the client to take an answer) or busy (0). */
void conn_table_waiting(struct conn_table *t, int slot, int waiting);
/* 1 once the connection of slot was pushed out: it ends at once. */
int conn_table_kicked(struct conn_table *t, int slot);
/* Places prefix holds now; 0 for NULL. */
int conn_table_count(struct conn_table *t, const char *prefix);

/* The text of a socket's peer address ("127.0.0.1", "::1"; an IPv4 address
 * mapped into IPv6 as plain IPv4): 0, or -1 when it has none. */
int conn_peer_address(int fd, char out[CONN_ADDR_CAP]);

/* ---- the guarded server ---- */

/* A cpp-httplib server whose connections run under l (copied), speaking
 * TLS with the PEM files cert and key when both are non-empty. NULL when l
 * is NULL, memory runs out or the certificate and key do not load. */
struct conn_guard *conn_guard_new(const struct conn_limits *l, const char *cert, const char *key);
/* The server, for routes, handlers and binding; never listen through it:
 * conn_guard_run serves. */
httplib::Server *conn_guard_http(struct conn_guard *g);
/* 1 when the server speaks TLS. */
int conn_guard_tls(const struct conn_guard *g);
/* Connections the prefix of the address addr holds now. */
int conn_guard_connections(struct conn_guard *g, const char *addr);
/* Where the guard reports what it answers by itself (a refused
 * connection, a request cut off before httplib could answer it): status,
 * the client's address and a few words of why. Called from the accept
 * thread and the workers, one call at a time per thread; set before
 * conn_guard_run. */
void conn_guard_set_log(struct conn_guard *g,
                        void (*log)(void *user, int status, const char *addr, const char *why),
                        void *user);
/* Accepts and serves on the bound socket until conn_guard_stop: 0 after a
 * stop (at once when a stop came first), -1 when there is no bound socket
 * or it fails. Blocks the calling thread. */
int conn_guard_run(struct conn_guard *g);
/* Makes every connection end at its next wait and the accept loop return;
 * any thread, more than once. */
void conn_guard_stop(struct conn_guard *g);
/* Closes the listening socket and frees the server; call after
 * conn_guard_run returned (or without running it). NULL is ignored. */
void conn_guard_free(struct conn_guard *g);

/* ---- for the server's handlers, on a worker thread ---- */

/* The fault of the request the calling worker thread is serving (for the
 * server's error handler and log); CONN_FAULT_NONE elsewhere. */
int conn_guard_fault(void);
/* A few words on what that request broke ("" without a fault). */
const char *conn_guard_fault_why(void);
/* The client address of the connection the calling worker thread serves
 * ("" elsewhere): for what httplib has not filled in yet. */
const char *conn_guard_peer(void);
/* Ends the connection of the request the calling worker thread is serving
 * once its answer is sent (for answers after which the rest of what the
 * client sent cannot be trusted to start a request). */
void conn_guard_close_after(void);

#endif
