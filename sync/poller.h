/* The conversation model and everything that changes it: the fixed-capacity
 * model store, its cache file, flat JSON scanning and merging of answers,
 * name and quote resolution, the user-visible flows and their wiring to the
 * UI, the refresh pass and the painting of the model. One static model owned
 * by main; GTK main thread only. */
#ifndef TIDEWICK_SYNC_POLLER_H
#define TIDEWICK_SYNC_POLLER_H

#include <stddef.h>
#include <stdint.h>

#include "client/http.h"
#include "client/slack.h"
#include "core/config_store.h"
#include "render/render_mrkdwn.h"
#include "ui/ui.h"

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
#define CACHE_ESCAPE_CAP 8200
#define CACHE_PATH_CAP 512

/* ---- records ---- */

struct message_entry {
	char ts[MODEL_TS_CAP];           /* as the service sent it */
	char sender[MSG_SENDER_CAP];     /* display name, user id, "?" or "you" */
	char markup[MSG_MARKUP_CAP];     /* rendered Pango markup */
};

struct channel_entry {
	char id[MODEL_ID_CAP];           /* "D..." is a direct message */
	char name[MODEL_NAME_CAP];       /* may be empty: screens show the id */
	char oldest[MODEL_TS_CAP];       /* high-water ts of merged answers */
	struct message_entry messages[MODEL_MAX_MESSAGES]; /* index 0 newest */
	int32_t count;                   /* messages in use */
	int32_t has_more;                /* older page available */
	int32_t lru;                     /* clock seconds of last watch/open */
	int32_t mark_last;               /* clock seconds of last mark-read, 0 never */
};

struct model {
	struct channel_entry channels[MODEL_MAX_CHANNELS];
	int32_t count;                   /* entries in use */
	int32_t watch_limit;             /* 1..8 */
	char open_channel_id[MODEL_ID_CAP]; /* "" shows the home screen */
};

/* One message object of an answer, zero-filled before each use. */
struct incoming_message {
	char ts[MODEL_TS_CAP];
	char user[MODEL_ID_CAP];
	char text[INCOMING_TEXT_CAP];    /* raw mrkdwn */
	char subtype[MODEL_TS_CAP];
};

/* User pointer of the resolvers and the quote fetcher; lives on a flow's stack. */
struct call_ctx {
	const struct config *cfg;
	const struct http_transport *transport;
};

typedef int64_t (*poller_clock_fn)(void *user);

/* ---- model store ---- */

void model_init(struct model *m, int watch_limit);
int model_watch(struct model *m, const char *id, const char *name);
void model_open_channel(struct model *m, const char *id);
/* The entry with this id among those in use, or NULL. */
struct channel_entry *model_find(struct model *m, const char *id);
void msg_insert(struct channel_entry *entry, const struct incoming_message *in, const char *sender,
		const struct render_options *opt);
int ts_cmp(const char *a, const char *b);
/* The leading whole seconds of a ts as ts_cmp reads them (blanks and a
 * sign allowed, 0 without digits). */
int64_t ts_seconds(const char *ts);

/* ---- cache file ---- */

int model_save(const struct model *m, const char *data_dir);
int model_rehydrate(struct model *m, const char *data_dir);
void cache_escape(const char *text, char out[CACHE_ESCAPE_CAP]);

/* ---- JSON scanning over [p, end) of one NUL-terminated answer ---- */

const char *json_token_end(const char *p);
const char *json_value_after_key(const char *p, const char *end, const char *key);
/* String values come out unescaped: \n \t \r give LF, TAB, CR; \uXXXX gives
 * the character in UTF-8 (a surrogate pair joined into one, a lone
 * surrogate or \u0000 as U+FFFD, fewer than four hex digits as the letter
 * u); any other escaped byte gives itself. A cut at cap - 1 never splits a
 * UTF-8 character. */
int json_string_b(const char *p, const char *end, const char *key, char *out, size_t cap);
int json_bool_b(const char *p, const char *end, const char *key, int *out);

/* Member lookup inside one object: obj points at its "{", end just past its
 * closing bracket (json_token_end + 1). Only the object's own keys count,
 * never a key of an object or array nested in it nor a string value. The
 * position just after the key's colon, or NULL. */
const char *json_member(const char *obj, const char *end, const char *key);
/* As json_string_b for a member of the object [obj, end): 1 and the value
 * unescaped into out when the member is a string, else 0 (out untouched). */
int json_member_string(const char *obj, const char *end, const char *key, char *out, size_t cap);

/* ---- resolution and merging ---- */

int resolve_user(const struct call_ctx *ctx, const char *id, char *out, size_t size);
int resolve_tick(void *ctx, const char *id, char *out, size_t size);
int resolve_cached(void *ignored, const char *id, char *out, size_t size);
int quote_fetch(void *ctx, const char *channel, const char *ts, char *name_out, size_t name_size,
		char *text_out, size_t text_size);
void merge_body(struct channel_entry *entry, const char *body, int *save, int *repaint,
		const struct call_ctx *ctx);

/* ---- flows ---- */

int flow_home(struct model *m, const struct config *cfg, const struct http_transport *t);
int flow_page(struct model *m, const struct config *cfg, const struct http_transport *t,
	      const char *channel, int older);
int flow_send(struct model *m, const struct config *cfg, const struct http_transport *t,
	      const char *channel, const char *text, const char *thread_ts);
int flow_mark_read(struct model *m, const struct config *cfg, const struct http_transport *t,
		   const char *channel, const char *ts);
int flow_new_dm(struct model *m, const struct config *cfg, const struct http_transport *t,
		const char *name, char *out, size_t out_size);
int flow_thread(struct model *m, const struct config *cfg, const struct http_transport *t,
		const char *channel, const char *thread_ts);
int flow_search(struct model *m, const struct config *cfg, const struct http_transport *t,
		const char *query);

void poller_wire_callbacks(struct ui_actions *actions, struct model *m, const struct config *cfg,
			   const struct http_transport *t);

/* ---- painting ---- */

int model_paint(const struct model *m, const struct config *cfg);
/* "HH:MM" (UTC) of a ts into out (8 bytes). */
void model_time_label(const char *ts, char out[8]);

/* ---- poller ---- */

enum poller_event_kind {
	POLLER_EVENT_START = 1,
	POLLER_EVENT_RESUME = 3,
	POLLER_EVENT_RELEASE = 4,
};

void poller_event(int event);
/* Directory the flows and the poller save into: the config's data_dir when
 * set, else NULL (nothing is written). */
const char *poller_save_dir(const struct config *cfg);
/* The screen model_paint draws for the model's open conversation. */
int poller_model_screen(const struct model *m);
int poller_run(const struct config *cfg, const struct http_transport *t, struct model *m);

/* ---- hooks ---- */

/* The shared clock of the model, the flows and the poller. */
void poller_set_clock(poller_clock_fn fn, void *user);
int64_t poller_now(void);
void poller_reset(void);
void poller_seed(uint32_t seed);
int32_t poller_ticks(void);
int32_t poller_released(void);

#endif
