/* The draft: what the user was writing on the compose screen (its
 * conversation, the thread it answers, the text), kept in the data
 * directory's file "draft" so that it survives a restart, and cleared when
 * it is sent. One draft at a time: the latest one typed. The text may hold
 * line breaks; in the file "\" and LF are written "\\" and "\n" on one
 * line. Module-free: records are the caller's. */
#ifndef TIDEWICK_MODEL_DRAFT_H
#define TIDEWICK_MODEL_DRAFT_H

#include <stddef.h>

#include "model/model.h"

/* The text kept, terminator included (a longer one keeps its first
 * 1999 bytes, cut at a character boundary): its escaped form, at most
 * twice as long, fits a line of the file. */
#define DRAFT_TEXT_CAP 2000
#define DRAFT_LINE_MAX 4090 /* "text=" and the escaped text: below DATA_STORE_LINE_CAP */

struct draft {
	char channel[MODEL_ID_CAP];   /* "" : no draft */
	char thread_ts[MODEL_TS_CAP]; /* "" : a top-level message */
	char text[DRAFT_TEXT_CAP];
};

/* Reads "<data_dir>/draft" into *out (emptied first); a file without a
 * channel, with a control byte in the channel or thread, or with a text
 * that does not decode within DRAFT_TEXT_CAP, reads as no draft. 0, or -1 for absent arguments. */
int draft_load(const char *data_dir, struct draft *out);
/* Replaces the file with d (an empty channel or text: no draft). 0, or -1
 * for absent arguments or a failed write (the old file stays). */
int draft_save(const char *data_dir, const struct draft *d);
/* Keeps text (cut at a character boundary to DRAFT_TEXT_CAP - 1 bytes)
 * as the draft of channel and thread_ts (NULL: none). */
void draft_set(struct draft *d, const char *channel, const char *thread_ts, const char *text);

#endif
