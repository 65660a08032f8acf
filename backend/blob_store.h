/* The provisioning backend's memory of sealed blobs. Each blob is filed
 * under a salted SHA-256 of the lookup id it was uploaded with (the id
 * itself is not kept), handed out once, then remembered only as a
 * tombstone until its window ends. Every accepted upload gets a random
 * receipt, by which the uploader can later ask what became of the blob
 * filed under its id; the receipts also count each client network's share
 * of the store (backend/share.h: a share per prefix, a reserve for a
 * prefix that holds nothing, and a push-out of the heaviest holder's
 * oldest upload when even the reserve is taken). Nothing here touches the
 * disk. The store is an opaque
 * record owned by the caller; not thread-safe (the server serialises
 * calls). */
#ifndef TIDEWICK_BACKEND_BLOB_STORE_H
#define TIDEWICK_BACKEND_BLOB_STORE_H

#include <stddef.h>
#include <stdint.h>

#define BLOB_STORE_SALT_LEN 32      /* random bytes mixed into every key */
#define BLOB_STORE_WINDOW_MS 600000 /* a code's life: the device's window */
#define BLOB_STORE_DEFAULT_MAX 256  /* uploads (receipts) held at once */
#define BLOB_STORE_SHARE 16         /* default share of one prefix: max / 16 */
#define BLOB_STORE_RESERVE 8        /* default reserve: max / 8 */
#define BLOB_RECEIPT_LEN 32         /* lower-case hex of 16 random bytes */
#define BLOB_RECEIPT_CAP 33

/* Outcome of an upload. STORED and KEPT are answered alike: an upload
 * never tells whether a blob already waits under its id. */
enum blob_put_result {
	BLOB_PUT_STORED = 0,     /* kept until fetched or expired */
	BLOB_PUT_KEPT = 1,       /* the id already had a blob or tombstone: left as it was */
	BLOB_PUT_FULL = 3,       /* no place for this prefix, and nobody gives one up */
	BLOB_PUT_OWNER_FULL = 4, /* this prefix holds its whole share */
	BLOB_PUT_INVALID = -1,   /* NULL argument, bad id, empty blob */
};

/* Outcome of a fetch. */
enum blob_take_result {
	BLOB_TAKE_FOUND = 0,    /* the blob, now forgotten */
	BLOB_TAKE_NONE = 1,     /* nothing uploaded under this id (or expired) */
	BLOB_TAKE_GONE = 2,     /* fetched before, within the window */
	BLOB_TAKE_INVALID = -1, /* NULL argument, bad id or out too small */
};

/* What a receipt tells. */
enum blob_status_result {
	BLOB_STATUS_WAITING = 0, /* the id's blob waits to be fetched */
	BLOB_STATUS_FETCHED = 1, /* the id's blob was handed out */
	BLOB_STATUS_NONE = 2,    /* unknown or expired receipt */
	BLOB_STATUS_INVALID = -1,
};

struct blob_store;

/* ---- lifecycle ---- */

/* A new empty store with a fresh random salt. window_ms <= 0 takes
 * BLOB_STORE_WINDOW_MS, max_entries <= 0 BLOB_STORE_DEFAULT_MAX, per_owner
 * <= 0 max_entries / BLOB_STORE_SHARE (at least 1), reserve <= 0
 * max_entries / BLOB_STORE_RESERVE (at least 1, less than max_entries).
 * NULL when memory or random bytes cannot be had. */
struct blob_store *blob_store_new(int64_t window_ms, int max_entries, int per_owner, int reserve);
/* Wipes every blob and frees the store; NULL is ignored. */
void blob_store_free(struct blob_store *store);

/* ---- operations (times in milliseconds of the caller's clock) ---- */

/* An upload from owner (the client's network prefix) of the n bytes at
 * blob under id (checked with check_lookup_id). STORED: a copy is kept
 * until now + window. KEPT: the id already holds a blob or a tombstone,
 * which stays as it was. Both write a fresh receipt to receipt
 * (terminated) and count against owner's share until now + window. When
 * no place was free to owner (share_admit), the oldest upload of the
 * owner holding the most, if that is at least two more than owner holds,
 * made room: its receipt is forgotten, and its blob or tombstone with it
 * unless another receipt still speaks of it. FULL, OWNER_FULL, INVALID keep nothing and leave
 * receipt empty. */
int blob_store_put(struct blob_store *store, const char *id, const char *blob, size_t n,
                   const char *owner, int64_t now, char receipt[BLOB_RECEIPT_CAP]);
/* Hands out the blob kept under id: copies it to out (capacity cap, not
 * terminated), its length to *len, wipes and forgets it and leaves a
 * tombstone until the window ends. */
int blob_store_take(struct blob_store *store, const char *id, char *out, size_t cap, size_t *len,
                    int64_t now);
/* What became of the blob filed under the id of the upload that got
 * receipt (checked with check_receipt). */
int blob_store_status(struct blob_store *store, const char *receipt, int64_t now);
/* Forgets blobs, tombstones and receipts whose window has ended. */
void blob_store_sweep(struct blob_store *store, int64_t now);

/* Counts of unfetched blobs, of tombstones and of receipts (expired ones
 * included until the next sweep or access), and of owner's receipts; 0 for
 * NULL. */
int blob_store_pending(const struct blob_store *store);
int blob_store_tombstones(const struct blob_store *store);
int blob_store_receipts(const struct blob_store *store);
int blob_store_owner_receipts(const struct blob_store *store, const char *owner);

#endif
