/* The conversation model: up to eight watched conversations, each with the
 * rendered messages held of it and the user's read position, the one
 * conversation opened without being watched (a search hit, a new DM), and
 * the conversation the channel screen shows. Which conversations are
 * watched is the user's choice (model/watch_list); the model never drops
 * one on its own.
 *
 * A conversation's messages are one run from the newest held back to the
 * oldest held, as the service has them: a message the service has between
 * two held ones is held too, unless the newer of the two carries
 * MSG_GAP_BELOW, which says that what lies between is not fetched yet.
 * Records are fixed-capacity; a message's body markup is heap text owned
 * by its message (msg_set_markup), released with the entry. The caller
 * owns the one model object (main keeps it in static storage) and releases
 * it with model_release. Main thread only. */
#ifndef TIDEWICK_MODEL_MODEL_H
#define TIDEWICK_MODEL_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "render/render_mrkdwn.h"

/* Capacities in bytes, terminator included, and counts. */
#define MODEL_MAX_CHANNELS 8
#define MODEL_MAX_MESSAGES 500 /* held of one conversation, ten history pages */
#define MODEL_PAGE_MESSAGES 50 /* messages asked for in one history page */
#define MODEL_DEFAULT_WATCH 6
#define MODEL_ID_CAP 32
#define MODEL_NAME_CAP 96
#define MODEL_TS_CAP 32
#define MSG_SENDER_CAP 96
/* A body's markup: what 40,000 characters of the service's text render
 * to, with room to spare (a longer body is cut, ending in "…"). */
#define MSG_MARKUP_MAX (1024u * 1024u)
/* The raw text of a message the user sent (incoming_message): as much as
 * one chat.postMessage call carries (its form body is at most 8191 bytes).
 * Messages read from answers never pass through it: their whole text is
 * rendered and stored through msg_set_markup. */
#define INCOMING_TEXT_CAP 8192
#define MSG_REACTIONS_CAP 128 /* reaction summary markup */

/* Bits of message_entry.flags. */
#define MSG_EDITED 1u    /* the service says the message was edited */
#define MSG_BROADCAST 2u /* a thread reply also sent to the channel */
#define MSG_BOT 4u       /* posted by a bot or an integration */
#define MSG_GAP_BELOW 8u /* messages between this one and the next older held
                          * one are not fetched yet */

/* ---- records ---- */

/* What a conversation is, as conversations.list tells it. */
enum conv_kind {
	CONV_UNKNOWN = 0, /* not told (a cache of an older version): the id decides */
	CONV_CHANNEL = 1, /* public channel */
	CONV_PRIVATE = 2, /* private channel */
	CONV_MPIM = 3,    /* group DM */
	CONV_IM = 4,      /* DM */
};

struct message_entry {
	char ts[MODEL_TS_CAP];       /* as the service sent it */
	char sender[MSG_SENDER_CAP]; /* display name, bot name, user id, "?" or "you" */
	char *markup; /* rendered Pango markup (text, attachments, files): heap text owned by
	               * the message, or the shared "" (msg_set_markup); never NULL in use */
	char thread_ts[MODEL_TS_CAP];    /* the thread it starts or belongs to, "" none */
	char latest_reply[MODEL_TS_CAP]; /* a thread root's newest reply, "" none */
	int32_t reply_count;             /* a thread root's replies, 0 none */
	uint32_t flags;                  /* MSG_EDITED | MSG_BROADCAST | MSG_BOT */
	char reactions[MSG_REACTIONS_CAP]; /* "👍 2  🎉 5" as Pango markup, "" none */
};

struct channel_entry {
	char id[MODEL_ID_CAP];     /* "D..." is a direct message */
	char name[MODEL_NAME_CAP]; /* may be empty: screens show the id */
	/* The newest message shown that the service has: "" while none was
	 * seen; newer than the newest held message when newer ones were let
	 * go to make room for older ones (the cache file keeps the key
	 * "oldest"). */
	char newest_seen[MODEL_TS_CAP];
	int32_t kind; /* enum conv_kind */
	/* The user's read position: the newer of the service's last_read and
	 * a mark made here; "" while neither is known. */
	char last_read[MODEL_TS_CAP];
	/* Messages after last_read: the service's count for a DM or group DM
	 * (the user's own and joins left out), else the held messages after
	 * it; 0 while last_read is unknown. */
	int32_t unread;
	struct message_entry messages[MODEL_MAX_MESSAGES]; /* index 0 newest */
	int32_t count;                                     /* messages in use */
	int32_t has_more; /* the service has messages older than the oldest held */
	int32_t lru;                                       /* clock seconds of last watch/open */
	int32_t mark_last; /* clock seconds of last mark-read, 0 never */
};

struct model {
	struct channel_entry channels[MODEL_MAX_CHANNELS]; /* the watched, in home order */
	int32_t count;                      /* entries in use */
	int32_t watch_limit;                /* 1..8 */
	char open_channel_id[MODEL_ID_CAP]; /* "" shows the home screen */
	/* The conversation opened without being watched; id "" when none.
	 * It never takes a watched entry's place, and the next one replaces
	 * it. */
	struct channel_entry visit;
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

/* Starts an empty model on zeroed or released memory. */
void model_init(struct model *m, int watch_limit);
/* Frees every body the model holds and leaves it empty (as model_init with
 * its watch limit); the model may be used again. */
void model_release(struct model *m);
/* Frees the entry's bodies and zeroes it. */
void model_entry_release(struct channel_entry *e);

/* ---- operations ---- */

/* Makes the watched entries exactly ids[0..n) in this order (at most
 * watch_limit of them; an empty or repeated id is skipped): an entry that
 * stays keeps everything it holds, the visitor becomes watched with its
 * messages when its id is listed, a new one starts empty (lru now), and
 * only the entries not listed are dropped. */
void model_set_watched(struct model *m, const char *const *ids, int n);
/* The entry of a conversation opened without being watched: the watched
 * entry when there is one, else the visitor, which is emptied and given
 * the id first when it held another conversation. The name (absent or
 * empty keeps the old one) is written either way. NULL for an absent
 * model or id or an empty id. */
struct channel_entry *model_visit(struct model *m, const char *id, const char *name);
void model_open_channel(struct model *m, const char *id);
/* The watched entry with this id, else the visitor when it has the id,
 * else NULL (as strchr, the entry of a const model is handed out
 * writable). */
struct channel_entry *model_find(const struct model *m, const char *id);
/* 1 for a DM or group DM (by kind, or by a "D" id when the kind is not
 * known), else 0. */
int model_is_dm(const struct channel_entry *e);

/* ---- read position ---- */

/* The service's read state: its last_read and, for a DM or group DM, its
 * count of unread messages (-1 when it gave none). last_read moves only
 * forward (a mark made here may be newer); the service's count holds when
 * its last_read is the position kept, else the held messages after the
 * position are counted. */
void model_read_state(struct channel_entry *e, const char *last_read, int32_t service_count);
/* A mark made here at ts: the position moves forward to it and the
 * unread messages are counted again from the held ones. */
void model_mark_read(struct channel_entry *e, const char *ts);
/* Entries and messages in use: the counts clamped to their arrays, so that
 * a damaged count can never index past them. */
int32_t model_entries_in_use(const struct model *m);
int32_t model_messages_in_use(const struct channel_entry *e);
/* Renders in->text with opt into a new message of the entry (as
 * msg_open_slot) sent by sender. */
void msg_insert(struct channel_entry *entry, const struct incoming_message *in, const char *sender,
                const struct render_options *opt);
/* The slot a message with this ts takes, made free in order and cleared but
 * for its ts; NULL when the ts is already stored. When every slot is in
 * use, the message farthest from the new one in time gives way: the oldest
 * for a message newer than some held one, else the newest (newest_seen
 * then still tells that newer ones exist). The caller fills the rest. */
struct message_entry *msg_open_slot(struct channel_entry *entry, const char *ts);
/* 1 when msg_open_slot would give a slot for this ts (it is not stored
 * yet), else 0. */
int msg_would_keep(const struct channel_entry *entry, const char *ts);
/* The held message with this ts, or NULL. */
struct message_entry *msg_find(const struct channel_entry *entry, const char *ts);
/* Removes the message at index j (0 newest), freeing its body. */
void msg_remove(struct channel_entry *entry, int32_t j);
/* Replaces the body with the len bytes at markup (a NUL among them ends it
 * there); a body longer than MSG_MARKUP_MAX is cut where no character,
 * entity or tag splits, ends in "…" and closes the spans it left open, so
 * it stays valid markup and nothing is cut silently. An empty body takes
 * no memory. 0, or -1 when memory ran out (the body is then "", never a
 * part). The one way bodies are stored. */
int msg_set_markup(struct message_entry *msg, const char *markup, size_t len);
/* Frees the message's body (the message then reads ""). */
void msg_release(struct message_entry *msg);
/* Moves everything of src into dst, whose body is freed first; src is left
 * with the empty body. */
void msg_move(struct message_entry *dst, struct message_entry *src);
int ts_cmp(const char *a, const char *b);
/* The leading whole seconds of a ts as ts_cmp reads them (blanks and a
 * sign allowed, 0 without digits). */
int64_t ts_seconds(const char *ts);

#endif
