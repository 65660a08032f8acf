/* The directory: the user's conversations as conversations.list gave them
 * (member channels, group DMs, DMs), with what is learnt about each later
 * (a DM's person, the newest message a probe saw). The picker lists it,
 * the first start's default fill ranks it, titles are named from it. Kept
 * in memory only and read again at every start. Fixed capacity, module
 * state. The main thread fills and reads it; the loop's worker reads it
 * only through directory_channel_name (a render meeting a channel
 * mention). The changes of the table (reset, begin, end, put) and that
 * read hold the module's lock, so the worker never sees an entry half
 * written or moved; the other functions are the main thread's, and its
 * writes through the pointers they return touch only what that read never
 * looks at (a DM's name, probes, flags). */
#ifndef TIDEWICK_MODEL_DIRECTORY_H
#define TIDEWICK_MODEL_DIRECTORY_H

#include <stddef.h>
#include <stdint.h>

#include "model/model.h"

#define DIRECTORY_CAP 1000 /* conversations kept; later ones are not listed */
#define DIRECTORY_LABEL_CAP (MODEL_NAME_CAP + 1)

/* ---- records ---- */

enum directory_flags {
	DIR_USER_DELETED = 1, /* a DM with a deactivated person */
	DIR_PROBED = 2,       /* latest was asked for (empty: no message) */
	DIR_PERSON = 4,       /* a DM's name is its person's name, not the id */
	DIR_SEEN = 8,         /* listed by the read in progress */
};

struct directory_entry {
	char id[MODEL_ID_CAP];
	char name[MODEL_NAME_CAP]; /* channel name, a DM's person, a group DM's members */
	char user[MODEL_ID_CAP];   /* a DM's other person, else "" */
	char latest[MODEL_TS_CAP]; /* newest message a probe saw, "" none or not asked */
	int32_t kind;              /* enum conv_kind */
	int32_t flags;             /* enum directory_flags */
};

/* ---- lifecycle ---- */

/* Forgets every entry. */
void directory_reset(void);
/* A new read of the list starts: no entry is seen yet. */
void directory_begin(void);
/* The read has ended. complete: the whole list was read, so the entries it
 * did not list are dropped; else every entry stays. */
void directory_end(int complete);
/* 1 once a read has ended complete (and none has begun since). */
int directory_complete(void);

/* ---- operations ---- */

/* Lists a conversation in the read in progress: a new entry, or the known
 * one with its kind, name (a DM keeps a person's name it learnt),
 * user and deactivation updated and what probes found kept. NULL for an
 * absent or empty id, an unknown kind, or when DIRECTORY_CAP entries are
 * in use. */
struct directory_entry *directory_put(const char *id, int32_t kind, const char *name,
                                      const char *user, int user_deleted);
/* The entry with this id, or NULL. */
struct directory_entry *directory_find(const char *id);
int32_t directory_count(void);
/* Entry i (0..count-1) in listing order, or NULL. */
struct directory_entry *directory_at(int32_t i);
/* 1 when the conversation belongs on the user's lists: any listed one but
 * a DM with a deactivated person that holds no message (or has not been
 * asked yet). */
int directory_is_mine(const struct directory_entry *e);
/* The user's conversations in picker order into out (at most cap): public
 * and private channels by name (ASCII letters without case), then group
 * DMs, then DMs, each in listing order. Returns how many. */
int32_t directory_order(int32_t *out, int32_t cap);

/* ---- names ---- */

/* Any thread: the name of a channel or group DM with this id into out
 * (under the lock); 1 when written, 0 for a DM, an unnamed or unknown
 * conversation, or an absent argument. */
int directory_channel_name(const char *id, char *out, size_t size);

/* The title of a conversation: "#name" for a channel, the name for a DM
 * or group DM, the id when there is no name. out of at least
 * DIRECTORY_LABEL_CAP bytes is never cut short of the name. */
void directory_label(int32_t kind, const char *id, const char *name, char *out, size_t cap);

#endif
