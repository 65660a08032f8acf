/* The e-ink user interface: the window, the banner, the text size and the
 * screens, which main installs as the flows' view (flows/view.h). Every
 * screen replaces everything on the canvas and commits its layout, which
 * asks for the refresh of what changed; the headers of all but the setup
 * screen are bare taps (the way back). Screens read the rows they are
 * given only during the call. Each concern has its file: ui.cpp (the
 * window, banner and text size), home.cpp, messages.cpp (channel and
 * thread), search.cpp, compose.cpp, picker.cpp and notices.cpp (regrab and
 * setup), all placing their widgets through place.cpp. GTK main thread
 * only; this header does not include GTK. */
#ifndef TIDEWICK_SCREENS_UI_H
#define TIDEWICK_SCREENS_UI_H

#include <stdint.h>

#include "flows/view.h"
#include "screens/layout.h"

/* ---- the window (ui.cpp) ---- */

/* Initialises GTK with the process's arguments and opens the window; taps
 * on it call the actions (a may be NULL: none). 0 when the window exists,
 * -1 on absent or non-positive metrics or when no display can be opened.
 * A second call replaces the window. */
int ui_init(int *argc, char ***argv, const struct screen_metrics *m, const struct ui_actions *a);
/* Opens the display as ui_init does and puts the size of its default
 * screen in out: the window's metrics on the device, whatever its panel.
 * 0, or -1 when no display can be opened. */
int ui_screen_size(int *argc, char ***argv, struct screen_metrics *out);
/* Runs the event loop; returns when the window has been destroyed. */
void ui_run(void);
/* 1 while the window exists; 0 before ui_init and once it was closed (a
 * close is noticed while GTK handles events: in ui_run or ui_flush). */
int ui_is_open(void);
/* Lets GTK draw what is pending without running the loop: handles the
 * pending events (input included, so taps queued meanwhile are dispatched
 * from inside this call), then paints and flushes. ui_show_setup ends
 * with it. */
void ui_flush(void);
/* The screen_id committed last; SCREEN_NONE until the first commit. */
int ui_current_screen(void);
/* 1 when the labels' fonts draw every character of text (no box for a
 * missing glyph), 0 when not or without a window. */
int ui_text_drawable(const char *text);

/* Keeps text (NULL means "", cut to 511 bytes) as the banner of this and
 * every later screen; asks for a refresh of the banner strip only. */
void ui_banner_set(const char *text);

/* Makes px (a step of screens/sizes; anything else: the default) the text
 * size of every screen drawn from now on; repaints nothing. The size
 * applied. "A−" and "A+" on home change it too. */
int32_t ui_text_size_set(int32_t px);

/* The draft the compose screen of channel and thread_ts (NULL or "":
 * top-level) starts with from now on; text NULL or "": none. One draft is
 * kept, the latest; the compose field keeps it as it is typed. */
void ui_keep_draft(const char *channel, const char *thread_ts, const char *text);

/* The screens as the flows reach them (flows/view): the table main
 * installs with view_install, every entry filled. */
const struct view_ops *ui_view_ops(void);

/* ---- the screens (one file each) ---- */

#define UI_MAX_MESSAGES 500 /* rows a message screen takes; the oldest beyond are left out */

void ui_show_home(const struct ui_channel_item *items, int count);
/* The message screens a page at a time, rows oldest first (flows/view.h:
 * the anchor, the "new" line), whole rows only (a row taller than a page
 * in parts cut at line boundaries, marked as going on), a day strip above
 * the first row of each page and day, and a pager with the position and
 * "newest"; shown (may be NULL) gets the page shown. A tap on the left or
 * right third of the rows turns to the previous or next page; the middle
 * third of a row opens its thread. */
void ui_show_channel_page(const char *channel, const char *title,
                          const struct ui_message_item *items, int count, int has_older,
                          int has_newer, const struct ui_anchor *at, const char *new_above,
                          struct ui_page *shown);
void ui_show_thread_page(const char *channel, const char *title, const char *thread_ts,
                         const struct ui_message_item *items, int count, int has_older,
                         int has_newer, const struct ui_anchor *at, const char *new_above,
                         struct ui_page *shown);
void ui_show_search_page(const char *query, const struct ui_search_item *items, int count,
                         int has_previous, int has_next, int32_t page, struct ui_page *shown);
/* Titled after the conversation ("#eng-backend", a reply: "thread in
 * #eng-backend"); without a title "compose <id>". The message answered
 * (author, body markup; NULL: none) shows above a field of several lines
 * that starts with draft (NULL: empty). */
void ui_show_compose_in(const char *channel, const char *title, const char *thread_ts,
                        const char *answered_author, const char *answered_body,
                        const char *draft);
/* A list to pick from, a page at a time (as many rows as the screen
 * holds at the text size): the note, then one row per item (bold with a
 * check mark when marked, the unread dot and count when unread),
 * "previous", the position ("2 of 4") and "next" below. shown (may be
 * NULL) gets the page shown and the ids of its first and last rows. */
void ui_show_picker(const char *title, const char *note, const struct ui_pick_item *items,
                    int count, int32_t page, struct ui_page *shown);
/* The conversations with unread messages under a note line, a page at a
 * time (rows of two lines: the name with its count and mentions, then the
 * newest unread message's preview ending in "…"), "previous", the
 * position and "next" below; a row's tap opens its conversation. shown
 * (may be NULL) gets the page shown. */
void ui_show_unreads(const char *note, const struct ui_unread_item *items, int count,
                     int32_t page, struct ui_page *shown);
void ui_show_regrab(void);
/* Drawn before it returns: the setup loop sleeps without the main loop.
 * "quit" over the header closes the window. */
void ui_show_setup(const char *code, const char *status, const char *detail);

#endif
