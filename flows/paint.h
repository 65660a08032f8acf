/* Painting the model: the home list, or the open conversation's messages,
 * handed to the view as rows that live on the painting call's stack (a
 * paint writes no file: the save records the screen). Also the rows of
 * any list of message records (the thread view's too): times and days in
 * the user's zone, the thread, edit and reaction marks. Main thread
 * only. */
#ifndef TIDEWICK_FLOWS_PAINT_H
#define TIDEWICK_FLOWS_PAINT_H

#include <stddef.h>

#include "core/config_store.h"
#include "flows/dates.h"
#include "flows/view.h"
#include "model/model.h"

#define PAINT_TIME_CAP 24                        /* "HH:MM (edited)" */
#define PAINT_META_CAP (MSG_REACTIONS_CAP + 128) /* replies, broadcast, reactions */
#define PAINT_PREVIEW_CAP 512                    /* one line of a message in a list */

/* ---- records ---- */

/* The texts one message row points at, beside its ui_message_item. */
struct paint_texts {
	char time[PAINT_TIME_CAP];
	char day[DATES_DAY_CAP];
	char meta[PAINT_META_CAP];
};

/* ---- operations ---- */

/* One line of markup for a message in a list (home, the unreads screen):
 * the sender bold (escaped; none when absent or empty), ": ", then the
 * body markup (len bytes) with its line breaks made spaces, cut to fit cap
 * as valid markup ending in "…". */
void paint_preview(const char *sender, const char *markup, size_t len, char *out, size_t cap);


/* Shows the screen screen_table_model_screen names. -1 for an absent
 * model (nothing shown), else 0. The channel screen shows the open
 * conversation's messages oldest first, on the page anchored by
 * paint_set_anchor (the newest page after another conversation was
 * opened). The config is not read (the paint records no screen; the
 * argument stays while the flows that pass it are reworked). */
int model_paint(const struct model *m, const struct config *cfg);

/* The zone of the model's times: the user's own when known. */
struct date_zone paint_zone(const struct model *m);
/* One row of a message record: item points into msg and texts. */
void paint_message_item(const struct date_zone *z, int64_t now, const struct message_entry *msg,
                        struct ui_message_item *item, struct paint_texts *texts);

/* The anchor of the page of the open conversation the paints show from
 * now on (at NULL: the newest page; the ts is copied), the row the "new"
 * line goes above (NULL: none), and the page the last paint showed (page
 * 0 of 1, the newest, before any). */
void paint_set_anchor(const char *channel, const struct ui_anchor *at, const char *new_above);
struct ui_page paint_shown_page(void);
/* The anchor of the page before (older) or after the one the last paint
 * showed becomes the channel's (view_page_turn). */
void paint_turn(const char *channel, int32_t older);

#endif
