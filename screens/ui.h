/* The e-ink user interface: the window, the commit that turns a layout
 * diff into a refresh request, tap widgets and their dispatch into the
 * ui_actions table, the banner and every screen. Screens read the rows
 * they are given (flows/view.h) only during the call. GTK main thread
 * only; this header does not include GTK. */
#ifndef TIDEWICK_SCREENS_UI_H
#define TIDEWICK_SCREENS_UI_H

#include <stddef.h>
#include <stdint.h>

#include "flows/view.h"
#include "screens/layout.h"

typedef struct _GtkWidget GtkWidget;

/* ---- layout state ---- */

#define UI_BANNER_CAP 96

void screen_commit(const struct screen_layout *layout);
/* SCREEN_NONE until the first commit. */
int ui_current_screen(void);

/* ---- taps ---- */

enum tap_kind {
	TAP_OPEN_CHANNEL = 0,
	TAP_OPEN_THREAD = 1,
	TAP_OLDER = 2,
	TAP_NEWER = 3,
	TAP_MARK_READ = 4,
	TAP_BARE = 5,
	TAP_SEND = 6,
	TAP_SEARCH = 7,
	TAP_NEW_DM = 8,
	TAP_WRITE = 9,      /* "write" / "reply": the compose screen for id and ts */
	TAP_CHOOSE = 10,    /* home's "edit list": the picker */
	TAP_PICK = 11,      /* a picker row, its id */
	TAP_PICK_PREV = 12, /* the picker's previous page */
	TAP_PICK_NEXT = 13, /* the picker's next page */
	TAP_TEXT_SMALLER = 14, /* "A−": the next text size down */
	TAP_TEXT_LARGER = 15,  /* "A+": the next text size up */
};

/* One per tappable widget, owned by the widget's signal connection and
 * freed (tap_free) after the last emission that uses it. */
#define TAP_TEXT_CAP 96

struct tap_record {
	int32_t kind;           /* enum tap_kind */
	char id[TAP_TEXT_CAP];  /* channel id, "" when none */
	char ts[TAP_TEXT_CAP];  /* message or thread ts, "" when none */
	GtkWidget *entry;       /* entry whose text the tap carries, or NULL */
};

/* The constructors return the widget unplaced and keep a record of the
 * tap with it; id and ts may be NULL (stored as ""), longer ones are cut
 * to 95 bytes. */
GtkWidget *tap_widget(GtkWidget *child, int kind, const char *id, const char *ts);
GtkWidget *tap_button(const char *label, int kind, const char *id, const char *ts,
		      GtkWidget *entry, int sensitive);
GtkWidget *tap_entry(int kind, const char *id, const char *ts, const char *initial);
/* Calls the one action the record's kind selects; nothing for an empty
 * slot, an unknown kind or a NULL record. TAP_WRITE needs no action: it
 * shows the compose screen for the record's channel and thread.
 * TAP_TEXT_SMALLER and TAP_TEXT_LARGER make the next size current, then
 * call text_size (which shows the screen again) and bring back an open
 * keyboard. */
void dispatch_tap(const struct tap_record *r);
void tap_free(struct tap_record *r);

/* ---- placement ---- */

/* Puts w on the canvas at (r->x, r->y), requests (r->w, r->h), shows it. */
void place(GtkWidget *w, const struct ui_rect *r);
/* A top-left aligned "sans" label at the text size; markup may be NULL or "". */
GtkWidget *mk_label(const char *markup, int wrap);
/* Destroys one widget; shaped for gtk_container_foreach. */
void destroy_each(GtkWidget *w, void *unused);
/* Header (a bare tap area except on the setup screen), the optional "mark
 * read" button over its right end, and the banner strip. */
void place_chrome(const struct chrome_spec *c, const struct screen_layout *l,
		  const char *mark_read_channel, const char *mark_read_ts);

/* ---- text size ---- */

/* The text size the screens draw with (screens/sizes), in pixels. */
int32_t ui_text_size(void);
/* Makes px (a step; anything else: the default) the size of every screen
 * drawn from now on; repaints nothing. The size applied. */
int32_t ui_text_size_set(int32_t px);

/* ---- window and screens ---- */

/* Initialises GTK with the process's arguments and opens the window. 0 when
 * the window exists, -1 on absent or non-positive metrics or when no
 * display can be opened. A second call replaces the window. */
int ui_init(int *argc, char ***argv, const struct screen_metrics *m, const struct ui_actions *a);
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

/* 1 when the labels' fonts draw every character of text (no box for a
 * missing glyph), 0 when not or without a window. */
int ui_text_drawable(const char *text);

/* Keeps text (NULL means "", cut to 95 bytes) as the banner of this and
 * every later screen; asks for a refresh of the banner strip only. */
void ui_banner_set(const char *text);
/* Each screen replaces everything on the canvas and commits its layout;
 * the headers of all but the setup screen are bare taps (the way back). */
void ui_show_home(const struct ui_channel_item *items, int count);
void ui_show_channel(const char *channel, const char *title, const struct ui_message_item *items,
		     int count, int has_older, int has_newer);
void ui_show_thread(const char *channel, const char *title, const char *thread_ts,
		    const struct ui_message_item *items, int count);
/* Titled "compose <id>"; ui_show_compose_in names the conversation
 * instead ("#eng-backend", a reply: "thread in #eng-backend"). */
void ui_show_compose(const char *channel, const char *thread_ts);
void ui_show_compose_in(const char *channel, const char *title, const char *thread_ts);
void ui_show_search(const char *query, const struct ui_search_item *items, int count);
/* The message screens a page at a time, whole rows only (a row taller
 * than a page in parts cut at line boundaries), a day strip above the
 * first row of each page and day, and a pager with the position; shown
 * (may be NULL) gets the page shown. The calls above show page 0. */
void ui_show_channel_page(const char *channel, const char *title,
			  const struct ui_message_item *items, int count, int has_older,
			  int has_newer, int32_t page, struct ui_page *shown);
void ui_show_thread_page(const char *channel, const char *title, const char *thread_ts,
			 const struct ui_message_item *items, int count, int has_older,
			 int has_newer, int32_t page, struct ui_page *shown);
void ui_show_search_page(const char *query, const struct ui_search_item *items, int count,
			 int has_previous, int has_next, int32_t page, struct ui_page *shown);
void ui_show_regrab(void);
/* A page of a list to pick from: the note, then one row per item (bold
 * with a check mark when marked), "previous" and "next" below. */
void ui_show_picker(const char *title, const char *note, const struct ui_pick_item *items,
                    int count, int has_prev, int has_next);
/* Drawn before it returns: the setup loop sleeps without the main loop. */
void ui_show_setup(const char *code, const char *status, const char *detail);

#endif
