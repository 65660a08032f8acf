/* Lists to pick from, on the picker screen: the user's conversations, a
 * screenful at a time, where a tap adds one to the watch list or takes it
 * off (at most watch_limit; when full the note says so); and the people a
 * new DM can go to when the name typed is not known. A new DM opens as a
 * visited conversation with its history, then the compose screen. The
 * calls of both are chains of user jobs of the loop (flows/loop): the tap
 * returns at once, the answers go into the directory, the users cache and
 * the model, and are shown only while the screen still waits for them
 * (flows/screen_table's token). Module state (which list, which page, the
 * chains in flight); main thread only. */
#ifndef TIDEWICK_FLOWS_PICK_H
#define TIDEWICK_FLOWS_PICK_H

#include <stddef.h>

#include "client/http.h"
#include "core/config_store.h"
#include "model/model.h"

#define PICK_PEOPLE_CAP 64 /* people the new-DM list holds */
#define PICK_NOTE_CAP 160

/* ---- flows ---- */

/* The watch list picker from the home screen, at its first page, shown at
 * once from the directory as held; then, as user jobs, the user's
 * conversations read when no read has been complete (none while a home
 * chain reads them), the DMs with deactivated people probed and the DMs'
 * people named (users.info, kept in the users file), the page shown again
 * with what they brought while the picker still shows. Without a worker
 * the chain has run on return: 0, or -1 when a call failed (reported);
 * with one 0. One chain at a time: opened again while one runs, the
 * picker waits for that one. */
int flow_pick_open(struct model *m, const struct config *cfg, const struct http_transport *t);
/* A tap on a picker row: on the watch list a conversation is added or
 * taken off, saved at once (the watch file, then the cache) and the page
 * shown again; 1 when the list is full (banner and note say so). On the
 * people list it opens the DM with that person. */
int flow_pick(struct model *m, const struct config *cfg, const struct http_transport *t,
              const char *id);
/* The next (forward nonzero) or the previous page. */
int flow_pick_page(struct model *m, const struct config *cfg, const struct http_transport *t,
                   int forward);
/* Leaving the picker (its header): the model's screen again and, after the
 * watch list, the conversations just added asked for their messages. */
int flow_pick_leave(struct model *m, const struct config *cfg, const struct http_transport *t);
/* A new DM by name (a leading "@" dropped): the person whose display name,
 * real name or user name it is (ASCII letters without case) gets the DM
 * opened (conversations.open, then its history: user jobs, "loading…"
 * meanwhile), visited and composed to; 0 with its id in out (cut to
 * out_size - 1). With a worker 0 once queued (out ""): when the answer
 * comes after the screen was left (back, or another new DM), the DM is
 * only visited with its history, not opened (and not at all when the user
 * has another unwatched conversation open); a failure is said only while
 * the screen waits. An unknown name gives -1
 * with the banner "unknown user — not in the cached users" and, when any
 * people are known, the list of them (those whose names hold the text
 * typed, else all) to pick by tap. */
int flow_new_dm(struct model *m, const struct config *cfg, const struct http_transport *t,
                const char *name, char *out, size_t out_size);
/* 1 while a new DM or the picker's reading is in flight. */
int flow_pick_busy(void);

#endif
