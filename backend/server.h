/* The provisioning backend's HTTP(S) server: the helper page at "/", the
 * upload of a sealed blob (POST /blob) and the device's poll
 * (GET /blob?code=CODE). Blobs live in memory only; no code, blob or
 * credential is ever written to the log or the disk. The server runs its
 * own worker threads; backend_server_run blocks the calling thread until
 * backend_server_stop is called from another one. */
#ifndef TIDEWICK_BACKEND_SERVER_H
#define TIDEWICK_BACKEND_SERVER_H

#include <stddef.h>
#include <stdint.h>

#define BACKEND_DEFAULT_LISTEN "0.0.0.0"
#define BACKEND_DEFAULT_PORT 8080
#define BACKEND_MAX_UPLOAD 65536 /* request body bytes */
#define BACKEND_ADDR_CAP 64
#define BACKEND_PATH_CAP 4096
#define BACKEND_ERROR_CAP 256

/* ---- records ---- */

struct backend_options {
	char listen[BACKEND_ADDR_CAP]; /* address to bind */
	int port;                      /* 0: any free port */
	char cert[BACKEND_PATH_CAP];   /* PEM certificate; TLS when cert and key are set */
	char key[BACKEND_PATH_CAP];    /* PEM private key */
	int64_t rate_ms;               /* least time between two polls of one client */
	int64_t window_ms;             /* life of an uploaded blob */
	int max_blobs;                 /* blobs and tombstones held at once */
	size_t max_upload;             /* largest accepted request body */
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

/* Fills o with the defaults: 0.0.0.0:8080, plain HTTP, one poll a second,
 * a 600-second window, 256 blobs, 64 KiB uploads, default clock and log. */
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
/* Serves until backend_server_stop; 0 after a stop, -1 on failure. Returns
 * at once when a stop came first. */
int backend_server_run(struct backend_server *s);
/* Ends a running (or later) backend_server_run; any thread. */
void backend_server_stop(struct backend_server *s);
/* Wipes the stored blobs and frees the server; call after run returned
 * (or without running it). NULL is ignored. */
void backend_server_free(struct backend_server *s);

#endif
