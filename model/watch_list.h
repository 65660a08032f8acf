/* The user's choice of watched conversations and its file
 * "<data_dir>/watch": the ids in home-list order, and whether the user
 * chose them or the first start filled them in. Records are the caller's;
 * saving replaces the file atomically and durably, loading takes whatever
 * is sound in any text. Main thread only. */
#ifndef TIDEWICK_MODEL_WATCH_LIST_H
#define TIDEWICK_MODEL_WATCH_LIST_H

#include <stdint.h>

#include "model/model.h"

#define WATCH_MAX MODEL_MAX_CHANNELS /* ids kept, whatever the file holds */
#define WATCH_LINE_MAX 255           /* longer lines are skipped whole */

/* ---- records ---- */

enum watch_origin {
	WATCH_NONE = 0,    /* nothing chosen or filled in yet: no (readable) file */
	WATCH_DEFAULT = 1, /* filled in at the first start */
	WATCH_USER = 2,    /* chosen by the user on the picker */
};

struct watch_list {
	int32_t origin;                    /* enum watch_origin */
	int32_t count;                     /* ids in use, 0..WATCH_MAX */
	char ids[WATCH_MAX][MODEL_ID_CAP]; /* conversation ids, home-list order */
};

/* ---- operations ---- */

/* Empties the list (origin WATCH_NONE). */
void watch_list_clear(struct watch_list *w);
/* 1 when id looks like a conversation id of the service: 1 to 31 bytes of
 * A-Z and 0-9. */
int watch_list_valid_id(const char *id);
/* 1 when the list holds id, else 0. */
int watch_list_has(const struct watch_list *w, const char *id);
/* Appends id: 0 when it was added or is there already; -1 for an invalid
 * id or when limit ids (at most WATCH_MAX) are in the list. */
int watch_list_add(struct watch_list *w, const char *id, int limit);
/* 0 when id was taken out (the others keep their order), -1 when absent. */
int watch_list_remove(struct watch_list *w, const char *id);

/* ---- the file (read and written by core/data_store) ----
 *
 *   # tidewick watch v1
 *   by=user            (or "default")
 *   watch=<id>         one line per conversation, in order
 */

/* Replaces the file through "watch.tmp" (mode 0600): the header, "by" and
 * one "watch" line per sound id. 0, or -1 with the old file untouched
 * (absent list or directory, empty directory, a path over 511 bytes, a
 * failed write or rename). */
int watch_list_save(const struct watch_list *w, const char *data_dir);
/* Clears the list and fills it from the file. Accepted: the header;
 * "by=default" or "by=user" telling who chose (a later line wins; another
 * value counts as the user's); "watch=<id>" adding a sound id not yet
 * listed while fewer than WATCH_MAX are. Other lines, and damaged ones
 * (over WATCH_LINE_MAX bytes, or holding a NUL), are skipped. A file with
 * none of these is as no file. 0, also without a file or with nothing
 * sound in it (origin WATCH_NONE then); -1 for an absent list or
 * directory, an empty directory or a path over 511 bytes. */
int watch_list_load(struct watch_list *w, const char *data_dir);

#endif
