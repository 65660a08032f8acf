/* The provisioning backend's memory of sealed blobs: each is keyed by a
 * salted SHA-256 of its one-time code (the code itself is never kept),
 * handed out once, then remembered only as a tombstone until the code's
 * window ends. Nothing here touches the disk. The store is an opaque
 * record owned by the caller; not thread-safe (the server serialises
 * calls). */
#ifndef TIDEWICK_BACKEND_BLOB_STORE_H
#define TIDEWICK_BACKEND_BLOB_STORE_H

#include <stddef.h>
#include <stdint.h>

#define BLOB_STORE_SALT_LEN 32      /* random bytes mixed into every key */
#define BLOB_STORE_WINDOW_MS 600000 /* a code's life: the device's window */
#define BLOB_STORE_DEFAULT_MAX 256  /* blobs and tombstones held at once */

/* Outcome of an upload. */
enum blob_put_result {
	BLOB_PUT_STORED = 0,   /* kept until fetched or expired */
	BLOB_PUT_PENDING = 1,  /* this code already holds an unfetched blob */
	BLOB_PUT_FETCHED = 2,  /* this code's blob was already fetched */
	BLOB_PUT_FULL = 3,     /* no room: max_entries reached */
	BLOB_PUT_INVALID = -1, /* NULL argument, bad code or empty blob */
};

/* Outcome of a fetch. */
enum blob_take_result {
	BLOB_TAKE_FOUND = 0,    /* the blob, now forgotten */
	BLOB_TAKE_NONE = 1,     /* nothing uploaded for this code (or expired) */
	BLOB_TAKE_GONE = 2,     /* fetched before, within the window */
	BLOB_TAKE_INVALID = -1, /* NULL argument, bad code or out too small */
};

struct blob_store;

/* ---- lifecycle ---- */

/* A new empty store with a fresh random salt. window_ms <= 0 takes
 * BLOB_STORE_WINDOW_MS, max_entries <= 0 BLOB_STORE_DEFAULT_MAX. NULL when
 * memory or random bytes cannot be had. */
struct blob_store *blob_store_new(int64_t window_ms, int max_entries);
/* Wipes every blob and frees the store; NULL is ignored. */
void blob_store_free(struct blob_store *store);

/* ---- operations (times in milliseconds of the caller's clock) ---- */

/* Keeps a copy of the n bytes at blob under code (8 bytes, checked with
 * check_code) until now + window. A code that already holds a blob or a
 * tombstone is refused, never replaced. */
int blob_store_put(struct blob_store *store, const char *code, const char *blob, size_t n,
                   int64_t now);
/* Hands out the blob kept under code: copies it to out (capacity cap, not
 * terminated), its length to *len, wipes and forgets it and leaves a
 * tombstone until the window ends. */
int blob_store_take(struct blob_store *store, const char *code, char *out, size_t cap, size_t *len,
                    int64_t now);
/* Forgets blobs and tombstones whose window has ended. */
void blob_store_sweep(struct blob_store *store, int64_t now);

/* Counts of unfetched blobs and of tombstones (expired ones included until
 * the next sweep or access); 0 for NULL. */
int blob_store_pending(const struct blob_store *store);
int blob_store_tombstones(const struct blob_store *store);

#endif
