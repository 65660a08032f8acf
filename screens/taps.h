/* Tap widgets: the record every tappable widget carries, the constructors
 * that make such widgets, and the dispatch of a tap to the one ui_actions
 * slot its kind selects (or to one of the two taps the screens answer
 * themselves). The screens place these widgets; the display tests make
 * and dispatch them directly. Records are owned by their widgets' signal
 * connections. GTK main thread only; this header does not include GTK. */
#ifndef TIDEWICK_SCREENS_TAPS_H
#define TIDEWICK_SCREENS_TAPS_H

#include <stdint.h>

#include <string>

#include "flows/view.h"

typedef struct _GtkWidget GtkWidget;

/* ---- records ---- */

/* What a tap does; the dispatch table of taps.cpp has one row per kind, in
 * this order. */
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
	TAP_WRITE = 9,         /* "write" / "reply": the compose screen for id and ts */
	TAP_CHOOSE = 10,       /* home's "edit list": the picker */
	TAP_PICK = 11,         /* a picker row, its id */
	TAP_PICK_PREV = 12,    /* the picker's previous page */
	TAP_PICK_NEXT = 13,    /* the picker's next page */
	TAP_TEXT_SMALLER = 14, /* "A−": the next text size down */
	TAP_TEXT_LARGER = 15,  /* "A+": the next text size up */
	TAP_NEWEST = 16,       /* "newest": the newest page of a message screen */
	TAP_QUIT = 17,         /* "quit": closes the window, as a close does */
	TAP_REFRESH = 18,      /* home's "refresh": the home list and a pass */
	TAP_UNREADS = 19,      /* home's "unreads": the unreads screen */
	TAP_SETUP_AGAIN = 20,  /* "set up again" on the revoked notice */
	TAP_KIND_COUNT = 21,   /* not a kind: the number of kinds */
};

#define TAP_TEXT_CAP 96

struct tap_record {
	int32_t kind;          /* enum tap_kind */
	char id[TAP_TEXT_CAP]; /* channel id, "" when none */
	char ts[TAP_TEXT_CAP]; /* message or thread ts, "" when none */
	GtkWidget *entry;      /* entry or text view whose text the tap carries, or NULL */
	int32_t turns;         /* 1: a tap on the outer thirds turns the page instead */
};

/* The two taps the screens answer themselves, without an action; given
 * by the window (ui_init). */
struct tap_screen_ops {
	/* TAP_WRITE: the compose screen for the record's channel and thread.
	 * The record lives until the tap's emission ends. */
	void (*write)(const struct tap_record *r);
	/* TAP_TEXT_SMALLER (delta -1) and TAP_TEXT_LARGER (+1); a is the
	 * installed action table. */
	void (*text_size)(const struct ui_actions *a, int32_t delta);
	/* TAP_QUIT: the window closes. */
	void (*quit)(void);
};

/* ---- lifecycle ---- */

/* Copies the tables every later tap is dispatched into; NULL installs an
 * empty one (such taps then do nothing). */
void tap_install(const struct ui_actions *a, const struct tap_screen_ops *ops);

/* ---- widgets ---- */

/* The constructors return the widget unplaced and keep a record of the
 * tap with it; id and ts may be NULL (stored as ""), longer ones are cut
 * to 95 bytes. A tap area is an event box holding child on the window's
 * background; a button's label and an entry's text are at the text size. */
GtkWidget *tap_widget(GtkWidget *child, int kind, const char *id, const char *ts);
GtkWidget *tap_button(const char *label, int kind, const char *id, const char *ts, GtkWidget *entry,
                      int sensitive);
GtkWidget *tap_entry(int kind, const char *id, const char *ts, const char *initial);
/* A multi-line field (a GtkTextView that wraps at words) with the record
 * of the tap whose text it holds: the send button made with it as entry
 * carries its text. */
GtkWidget *tap_text_field(int kind, const char *id, const char *ts, const char *initial);
/* Makes a tap area made by tap_widget turn pages like an e-reader: a tap
 * on its left third is "older" (the previous page), on its right third
 * "newer" (the next page); the middle third keeps the area's own tap (a
 * kind < 0: none). */
void tap_set_turns(GtkWidget *area);
/* Which third of a width x falls in: -1 left, 0 middle, 1 right. */
int tap_third(double x, int32_t width);
/* The text an entry or a text field made here holds (NULL for anything
 * else), valid until it changes. */
std::string tap_field_text(GtkWidget *field);
/* The one draft kept (the latest a compose field typed, or one handed
 * over): its conversation, thread ("" top-level) and text ("" none). */
void tap_draft_keep(const char *channel, const char *thread_ts, const char *text);
/* The draft of that conversation and thread, "" when the one kept is
 * another's. */
std::string tap_draft_for(const char *channel, const char *thread_ts);
/* Replaces the text of an entry or a text field. */
void tap_field_set_text(GtkWidget *field, const char *text);
/* The tap record a tap widget, button, entry or text field carries, or NULL. */
const struct tap_record *tap_record_of(GtkWidget *w);

/* ---- dispatch ---- */

/* Calls the one action the record's kind selects, handing it the text of
 * the record's entry (NULL without one); nothing for an empty slot, an
 * unknown kind or a NULL record. */
void dispatch_tap(const struct tap_record *r);
/* Frees a record: the destroy-notify of every tap connection. NULL is
 * ignored. */
void tap_free(struct tap_record *r);

#endif
