/* The conversation model: up to eight watched conversations, each with its
 * fifty newest rendered messages, and the conversation the channel screen
 * shows. Fixed capacity, never allocates; the caller owns the one model
 * object (main keeps it in static storage). Main thread only. */
#ifndef TIDEWICK_MODEL_MODEL_H
#define TIDEWICK_MODEL_MODEL_H

#include <stdint.h>

#include "render/render_mrkdwn.h"

/* Capacities in bytes, terminator included, and counts. */
#define MODEL_MAX_CHANNELS 8
#define MODEL_MAX_MESSAGES 50
#define MODEL_DEFAULT_WATCH 6
#define MODEL_ID_CAP 32
#define MODEL_NAME_CAP 96
#define MODEL_TS_CAP 32
#define MSG_SENDER_CAP 96
#define MSG_MARKUP_CAP 4096
#define INCOMING_TEXT_CAP 2048
#define MSG_REACTIONS_CAP 128 /* reaction summary markup */

/* Bits of message_entry.flags. */
#define MSG_EDITED 1u    /* the service says the message was edited */
#define MSG_BROADCAST 2u /* a thread reply also sent to the channel */
#define MSG_BOT 4u       /* posted by a bot or an integration */

/* ---- records ---- */

struct message_entry {
	char ts[MODEL_TS_CAP];       /* as the service sent it */
	char sender[MSG_SENDER_CAP]; /* display name, bot name, user id, "?" or "you" */
	char markup[MSG_MARKUP_CAP]; /* rendered Pango markup: text, attachments, files */
	char thread_ts[MODEL_TS_CAP];    /* the thread it starts or belongs to, "" none */
	char latest_reply[MODEL_TS_CAP]; /* a thread root's newest reply, "" none */
	int32_t reply_count;             /* a thread root's replies, 0 none */
	uint32_t flags;                  /* MSG_EDITED | MSG_BROADCAST | MSG_BOT */
	char reactions[MSG_REACTIONS_CAP]; /* "👍 2  🎉 5" as Pango markup, "" none */
};

struct channel_entry {
	char id[MODEL_ID_CAP];     /* "D..." is a direct message */
	char name[MODEL_NAME_CAP]; /* may be empty: screens show the id */
	/* The high-water mark: the newest ts of any merged answer, skipped
	 * messages included, sent as "oldest" by the next refresh (the cache
	 * file keeps the key "oldest"). */
	char newest_seen[MODEL_TS_CAP];
	struct message_entry messages[MODEL_MAX_MESSAGES]; /* index 0 newest */
	int32_t count;                                     /* messages in use */
	int32_t has_more;                                  /* older page available */
	int32_t lru;                                       /* clock seconds of last watch/open */
	int32_t mark_last; /* clock seconds of last mark-read, 0 never */
};

struct model {
	struct channel_entry channels[MODEL_MAX_CHANNELS];
	int32_t count;                      /* entries in use */
	int32_t watch_limit;                /* 1..8 */
	char open_channel_id[MODEL_ID_CAP]; /* "" shows the home screen */
	int32_t tz_known;  /* 1: tz_offset is the user's own zone (users.info) */
	int32_t tz_offset; /* seconds east of UTC of the user's zone */
};

/* One message object of an answer, zero-filled before each use. */
struct incoming_message {
	char ts[MODEL_TS_CAP];
	char user[MODEL_ID_CAP];
	char text[INCOMING_TEXT_CAP]; /* raw mrkdwn */
	char subtype[MODEL_TS_CAP];
};

/* ---- lifecycle ---- */

void model_init(struct model *m, int watch_limit);

/* ---- operations ---- */

int model_watch(struct model *m, const char *id, const char *name);
void model_open_channel(struct model *m, const char *id);
/* The entry with this id among those in use, or NULL (as strchr, the
 * entry of a const model is handed out writable). */
struct channel_entry *model_find(const struct model *m, const char *id);
/* Entries and messages in use: the counts clamped to their arrays, so that
 * a damaged count can never index past them. */
int32_t model_entries_in_use(const struct model *m);
int32_t model_messages_in_use(const struct channel_entry *e);
void msg_insert(struct channel_entry *entry, const struct incoming_message *in, const char *sender,
                const struct render_options *opt);
/* The slot a message with this ts takes, made free in order (the oldest of
 * a full window dropped) and cleared but for its ts; NULL when the ts is
 * already stored or older than every message of a full window, which
 * msg_insert then keeps as they are. The caller fills the rest. */
struct message_entry *msg_open_slot(struct channel_entry *entry, const char *ts);
/* 1 when msg_open_slot would give a slot for this ts, else 0. */
int msg_would_keep(const struct channel_entry *entry, const char *ts);
int ts_cmp(const char *a, const char *b);
/* The leading whole seconds of a ts as ts_cmp reads them (blanks and a
 * sign allowed, 0 without digits). */
int64_t ts_seconds(const char *ts);

#endif
