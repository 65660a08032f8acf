/* Unread first: every conversation of the user's that holds unread
 * messages, not only the watched ones, found by a scan that asks each
 * conversation of the directory for its read state (conversations.info:
 * last_read, and unread_count_display for a DM or group DM) and for its
 * messages after it (conversations.history from last_read), one background
 * job of flows/loop per conversation, so that the unreads screen fills as
 * the scan goes and never holds up a tap. What was found is kept in memory
 * for the session: the screen opens at once the next time, then the scan
 * runs again (also after a restart: the file `unreads`). Conversations
 * that mention the user come first, then the
 * newest activity. Module state; main thread only (a job's work touches
 * only its own record). */
#ifndef TIDEWICK_FLOWS_UNREADS_H
#define TIDEWICK_FLOWS_UNREADS_H

#include <stddef.h>
#include <stdint.h>

#include "client/http.h"
#include "core/config_store.h"
#include "model/directory.h"
#include "model/model.h"

#define UNREADS_CAP DIRECTORY_CAP   /* conversations with unread messages kept */
#define UNREADS_PREVIEW_CAP 512     /* a preview's markup, terminator included */
#define UNREADS_HISTORY_LIMIT "100" /* messages after last_read asked for at most */
#define UNREADS_NOTE_CAP 160

/* ---- records ---- */

struct unread_entry {
	char id[MODEL_ID_CAP];
	int32_t kind;     /* enum conv_kind */
	int32_t count;    /* unread messages (the user's own, joins and leaves left out) */
	int32_t more;     /* 1: more than count (the history page was full) */
	int32_t mentions; /* of them, those that mention the user (<@id>) */
	char last_read[MODEL_TS_CAP];      /* the service's read position */
	char first[MODEL_TS_CAP];          /* the oldest unread message seen */
	char newest[MODEL_TS_CAP];         /* the newest unread message */
	char preview[UNREADS_PREVIEW_CAP]; /* its text as one line of markup */
};

/* ---- flows ---- */

/* The unreads screen from home, at its first page: what is known at once,
 * then (reading the user's conversations first when no read has been
 * complete) a scan of every conversation, the screen shown again as each
 * one is found. 0, or -1 for absent arguments or a failed read of the
 * list (what is known is shown all the same). */
int flow_unreads_open(struct model *m, const struct config *cfg, const struct http_transport *t);
/* The next (forward nonzero) or the previous page of the screen. */
int flow_unreads_page(int forward);

/* ---- the scan ---- */

/* Starts a scan of every conversation of the directory that is the user's
 * (nothing when one runs). Without a loop driver it runs whole before
 * returning. The worker's calls go through a transport of the module's
 * own (t serves only without a driver). 0 started, 1 already running, -1
 * absent arguments. */
int unreads_scan(const struct config *cfg, const struct http_transport *t);
/* 1 while a scan runs. */
int unreads_scanning(void);
/* Conversations scanned by the running or last scan, and how many it has
 * to ask. */
int32_t unreads_scanned(void);
int32_t unreads_to_scan(void);

/* ---- what was found ---- */

/* Conversations with unread messages, in screen order (mentions first,
 * then the newest activity). */
int32_t unreads_count(void);
const struct unread_entry *unreads_at(int32_t i);
/* The entry of a conversation, NULL when it has nothing unread (or was
 * not scanned). */
const struct unread_entry *unreads_find(const char *id);
/* The user read the conversation up to ts (a mark, a message sent): it
 * leaves the list when ts reaches its newest unread message. */
void unreads_read(const char *id, const char *ts);
/* The service's read state of a conversation learnt elsewhere (the
 * refresh pass, an open): an entry whose newest unread message is now
 * read leaves the list. */
void unreads_note_read(const char *id, const char *last_read);

/* ---- the file ---- */

/* What was found, kept in the data directory's file `unreads` (one line
 * a conversation, in screen order), so the screen shows it at once after
 * a restart while the scan runs again. The load replaces what is held
 * with the file's sound lines (a line that is not is skipped; no file,
 * nothing): 0, or -1 for an absent data_dir or a failed read. The save
 * writes the file when the list changed since the last load or save
 * (atomically); 0, or -1 with the old file untouched. */
int unreads_load(const char *data_dir);
int unreads_save_if_changed(const char *data_dir);

/* fn (NULL: none) runs on the main thread whenever the list changed
 * (another screen that shows unread marks repaints). */
void unreads_on_change(void (*fn)(void));

/* ---- lifecycle ---- */

/* Stops following a running scan (its job finishes as cancelled), frees
 * the worker's transport; after loop_stop at shutdown. */
void unreads_release(void);
/* Forgets everything (tests). */
void unreads_reset(void);

#endif
