/* The provisioning backend's HTTP(S) server: the helper page at "/", the
 * upload of a sealed blob (POST /v2/blob), the device's poll
 * (GET /v2/blob?id=ID) and the page's question about its upload
 * (GET /v2/status?receipt=R). Blobs are filed under the lookup id that the
 * device and the page derive from the one-time code; the code never reaches
 * the server. Blobs live in memory only; no code, id, blob or credential is
 * ever written to the log or the disk. Connections run under the limits of
 * the connection guard; pacing and the store's shares go by the client's
 * network prefix (backend/share.h). The server runs its own worker threads;
 * backend_server_run blocks the calling thread until backend_server_stop is
 * called from another one. */
#ifndef TIDEWICK_BACKEND_SERVER_H
#define TIDEWICK_BACKEND_SERVER_H

#include <stddef.h>
#include <stdint.h>

#include "backend/conn_guard.h"

#define BACKEND_DEFAULT_LISTEN "0.0.0.0"
#define BACKEND_DEFAULT_PORT 8080
#define BACKEND_MAX_UPLOAD 65536 /* request body bytes */
#define BACKEND_ADDR_CAP 64
#define BACKEND_PATH_CAP 4096
#define BACKEND_ERROR_CAP 256
#define BACKEND_INSTANCE_LEN 16 /* lower-case hex of 8 random bytes per process */

/* ---- records ---- */

struct backend_options {
	char listen[BACKEND_ADDR_CAP]; /* address to bind */
	int port;                      /* 0: any free port */
	char cert[BACKEND_PATH_CAP];   /* PEM certificate; TLS when cert and key are set */
	char key[BACKEND_PATH_CAP];    /* PEM private key */
	int64_t rate_ms;          /* least time between two polls, or two uploads, of one prefix */
	int rate_clients;         /* prefixes each pacing table remembers (least recent go first) */
	int64_t window_ms;        /* life of an uploaded blob */
	int max_blobs;            /* uploads held at once */
	int max_blobs_per_prefix; /* uploads one network prefix holds at once */
	int blob_reserve;         /* of max_blobs, places only a prefix holding none may take */
	size_t max_upload;        /* largest accepted request body */
	struct conn_limits conn;  /* connections, times and request sizes */
	/* Clock in milliseconds (default: monotonic). */
	int64_t (*clock)(void *user);
	void *clock_user;
	/* One log line without its line break (default: standard error with a
	 * time stamp). Called from the worker threads, one call at a time. */
	void (*log)(void *user, const char *line);
	void *log_user;
};

struct backend_server;

/* ---- lifecycle ---- */

/* Fills o with the defaults: 0.0.0.0:8080, plain HTTP, one poll and one
 * upload a second per prefix, 4096 prefixes remembered, a 600-second
 * window, 256 uploads of which 16 per prefix and 32 kept for prefixes
 * holding none, 64 KiB bodies, the connection guard's default limits,
 * default clock and log. */
void backend_options_defaults(struct backend_options *o);

/* Creates the server and binds its port. NULL on failure, with the reason
 * in err (capacity err_cap): bad options, unreadable certificate or key,
 * address in use. */
struct backend_server *backend_server_new(const struct backend_options *o, char *err,
                                          size_t err_cap);
/* The bound port; 0 for NULL. */
int backend_server_port(const struct backend_server *s);
/* 1 when the server speaks TLS. */
int backend_server_tls(const struct backend_server *s);
/* Unfetched blobs and tombstones held right now; zeros for NULL. */
void backend_server_counts(struct backend_server *s, int *pending, int *tombstones);
/* Connections the network prefix of the address addr holds right now. */
int backend_server_connections(struct backend_server *s, const char *addr);
/* This process's instance: BACKEND_INSTANCE_LEN lower-case hex digits,
 * drawn at random when the server is made; the upload and status answers
 * carry it, so that the page can tell a restart from an expiry. "" for
 * NULL. */
const char *backend_server_instance(const struct backend_server *s);
/* Serves until backend_server_stop; 0 after a stop, -1 on failure. Returns
 * at once when a stop came first. */
int backend_server_run(struct backend_server *s);
/* Ends a running (or later) backend_server_run; any thread. */
void backend_server_stop(struct backend_server *s);
/* Wipes the stored blobs and frees the server; call after run returned
 * (or without running it). NULL is ignored. */
void backend_server_free(struct backend_server *s);

#endif
