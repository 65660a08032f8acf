/* The roster: which of the user's conversations the program follows. It
 * reads conversations.list page by page into the directory, keeps the one
 * watch list (the user's choice, or the first start's default fill: the
 * conversations with the newest activity), makes the model follow it, and
 * names conversations for titles. Failed calls are handed back for the
 * caller to report. Module state (the watch list, the signed-in user);
 * main thread only. */
#ifndef TIDEWICK_FLOWS_ROSTER_H
#define TIDEWICK_FLOWS_ROSTER_H

#include <stddef.h>
#include <stdint.h>

#include "client/http.h"
#include "client/slack.h"
#include "core/config_store.h"
#include "merge/resolve.h"
#include "model/directory.h"
#include "model/model.h"
#include "model/watch_list.h"

#define ROSTER_TYPES "public_channel,private_channel,mpim,im"
#define ROSTER_PAGE_LIMIT "200" /* conversations per list page */
#define ROSTER_MAX_PAGES 20     /* list pages read at most: 4000 conversations */
#define ROSTER_FILL_PROBES 120  /* conversations the default fill asks about at most */
#define ROSTER_CURSOR_CAP 256

/* ---- lifecycle ---- */

/* Start-up, after the cache: loads the watch list and the users file from
 * the data directory and, when a list was chosen or filled before, makes
 * the model follow it (no network). */
void roster_load(struct model *m, const char *data_dir);
/* The one watch list the flows follow. */
struct watch_list *roster_watch(void);
/* The signed-in user (auth.test's user_id and user). */
void roster_set_self(const char *user_id, const char *handle);
const char *roster_self_id(void);

/* ---- the list ---- */

/* Reads every page of conversations.list (types ROSTER_TYPES, archived
 * ones excluded, ROSTER_PAGE_LIMIT a page, at most ROSTER_MAX_PAGES) into
 * the directory, with the count read so far in the banner. 0 when read (a
 * list longer than the page bound is read in part, as is); -1 when a call
 * failed, with its outcome in r (body freed) and the directory as it was. */
int roster_read(const struct config *cfg, const struct http_transport *t, struct slack_result *r);
/* The list in parts, for a chain of jobs: a page asked on any thread,
 * its answer taken into the directory on the main thread (the user's
 * conversations only: no archived one, no channel the user is not a
 * member of). */
struct roster_list_read {
	char cursor[ROSTER_CURSOR_CAP]; /* the next page's; "" the first */
	int32_t pages;                  /* pages taken */
	int32_t listed;                 /* conversation objects they held */
};
/* Asks the page rd is at. 0, or -1 with the outcome in r. */
int roster_list_ask(const struct config *cfg, const struct http_transport *t,
                    const struct roster_list_read *rd, struct slack_result *r);
/* Takes its answer into the directory (the read begun with the first
 * page), with "loading conversations… N" in the banner when banner is
 * nonzero: 1 when another page is to be asked, 0 when the read is over
 * (the directory ended: complete, or in part past ROSTER_MAX_PAGES). */
int roster_list_take(struct roster_list_read *rd, const char *body, int banner);
/* The read stops at a failed page: what was read stays (nothing when no
 * page was taken). */
void roster_list_failed(const struct roster_list_read *rd);
/* 1 while a read has taken its first page and not ended: another read
 * waits for it rather than begin the directory again. */
int roster_listing(void);

/* ---- the default fill ---- */

/* Fills w up to limit after the ids it holds: the user's conversations
 * ranked by their newest message, newest first, asked with one call each
 * (conversations.info for DMs and group DMs, a one-message
 * conversations.history for channels; at most ROSTER_FILL_PROBES calls,
 * progress in the banner); channels and group DMs without messages close
 * the list when room is left. 0, or -1 when a call failed for another
 * reason than the conversation itself, with its outcome in r (body freed)
 * and w as it was given. */
int roster_default_fill(const struct config *cfg, const struct http_transport *t,
                        struct watch_list *w, int limit, struct slack_result *r);

/* The default fill in parts, for a chain of jobs: the directory indexes
 * the fill still asks about (unprobed candidates among the first
 * ROSTER_FILL_PROBES, at most cap; none when w is full); one probe, on any
 * thread (id and kind copied: no directory access): 0 with ts set ("" no
 * message), 1 refused for this conversation alone (not found, no scope,
 * any error but a rate limit, a server error, a failed transfer or bad
 * credentials), -1 failed otherwise (outcome in r, body freed); its answer
 * kept in the directory (main thread); and the ranking that fills w. */
int32_t roster_fill_probes(const struct watch_list *w, int limit, int32_t *idx, int32_t cap);
int roster_probe_ask(const struct config *cfg, const struct http_transport *t, const char *id,
                     int32_t kind, char *ts, size_t cap, struct slack_result *r);
void roster_probe_store(const char *id, const char *ts);
void roster_fill_rank(struct watch_list *w, int limit);

/* Asks, for the DMs with deactivated people that nobody asked about yet
 * (at most ROSTER_FILL_PROBES), whether they hold a message: only such DMs
 * are the user's. 0, or -1 as roster_default_fill. */
int roster_probe_gone(const struct config *cfg, const struct http_transport *t,
                      struct slack_result *r);

/* ---- the model ---- */

/* The model's watched entries become the watch list (model_set_watched:
 * the entries that stay keep their messages), with kinds and names from
 * the directory where it knows them. */
void roster_apply(struct model *m);
/* Names the watched DMs (and the visitor) after their person, asking
 * users.info for people the users cache does not know; group DMs after
 * their members. */
void roster_name_people(struct model *m, const struct call_ctx *ctx);
/* The people of the watched DMs (and the visitor) that roster_name_people
 * would ask users.info about, into ids (at most cap): a job asks for them
 * on the worker, then roster_name_people(m, NULL) names from the cache. */
int32_t roster_people_unknown(const struct model *m, char (*ids)[MODEL_ID_CAP], int32_t cap);
/* Names the DMs among directory entries idx[0..n) (users.info for people
 * not known yet). */
void roster_name_entries(const int32_t *idx, int32_t n, const struct call_ctx *ctx);
/* The title of a conversation: "#name" for a channel, a person's or a
 * group's name, from the model, else the directory, else the id. */
void roster_label(const struct model *m, const char *id, char *out, size_t cap);

/* ---- answers ---- */

/* What kind of conversation a conversation object of an answer is
 * (conversations.list, conversations.info, a search match's channel), by
 * its is_im, is_mpim, is_private and is_group flags: CONV_IM, CONV_MPIM,
 * CONV_PRIVATE or CONV_CHANNEL. An absent object is a channel. */
int32_t roster_kind(const char *obj, const char *end);

/* The read state of a conversations.info (or conversations.open with
 * return_im) answer: last_read (cut to cap) and, for a DM or group DM,
 * unread_count_display (-1 when absent). 0, or -1 without a channel
 * object or last_read. */
int roster_take_read_state(const char *body, char *last_read, size_t cap, int32_t *count);

#endif
