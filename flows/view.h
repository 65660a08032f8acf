/* The narrow boundary between the flows and the screens, as st's core
 * reaches X only through win.h: the screen ids, the rows the flows hand to
 * the screens, the ui_actions table through which the screens report taps,
 * and the view table of screen operations that main installs. With no view
 * installed every view_ call does nothing (view_current_screen answers
 * SCREEN_NONE), so tests drive the flows without a display by installing
 * a recording view. Screens read the rows only during the call. Main
 * thread only. This header includes nothing of the program. */
#ifndef TIDEWICK_FLOWS_VIEW_H
#define TIDEWICK_FLOWS_VIEW_H

#include <stdint.h>

/* ---- records ---- */

enum screen_id {
	SCREEN_NONE = 0,
	SCREEN_HOME = 1,
	SCREEN_CHANNEL = 2,
	SCREEN_THREAD = 3,
	SCREEN_COMPOSE = 4,
	SCREEN_SEARCH = 5,
	SCREEN_REGRAB = 6,
	SCREEN_SETUP = 7,
	SCREEN_PICKER = 8, /* a list to pick from: the watch list, or people for a new DM */
	SCREEN_UNREADS = 9, /* every conversation of the user's with unread messages */
};

/* Rows handed to the screens; absent texts count as "". */
struct ui_channel_item {
	const char *id;
	const char *name;
	int32_t unread; /* > 0: bold with the unread dot (a DM also shows the count) */
	int32_t is_dm;  /* nonzero: "@" sigil, else "#" */
	/* The newest message held: one line of Pango markup (its sender and
	 * text) and its day and time, shown escaped; NULL: none (a row of one
	 * line). */
	const char *preview;
	const char *time;
};

/* A row of the unreads screen: a conversation with unread messages. */
struct ui_unread_item {
	const char *id;      /* the tap's payload: the conversation */
	const char *name;    /* shown escaped, with the sigil after it */
	int32_t is_dm;       /* nonzero: "@" sigil, else "#" */
	int32_t count;       /* unread messages */
	int32_t mentions;    /* of them, those that mention the user */
	const char *preview; /* the newest unread message, one line of Pango markup */
	const char *time;    /* its day and time, shown escaped, may be NULL */
};

/* A row of the picker: a conversation, or a person for a new DM. */
struct ui_pick_item {
	const char *id;   /* the tap's payload */
	const char *name; /* shown escaped, with the sigil after it */
	int32_t is_dm;    /* nonzero: "@" sigil, else "#" */
	int32_t marked;   /* nonzero: shown chosen (a watched conversation) */
	int32_t unread;   /* > 0: unread messages, shown with the unread dot */
};

struct ui_message_item {
	const char *ts;        /* row id, and the tap's ts unless thread_ts is given */
	const char *author;    /* shown escaped, bold */
	const char *time;      /* "HH:MM" or "HH:MM (edited)", shown escaped */
	const char *body;      /* Pango markup, shown unchanged */
	const char *day;       /* the row's day ("Today", "Wednesday 16 December"):
	                        * a strip above the first row of a page and of
	                        * every day; NULL or "": none */
	const char *meta;      /* Pango markup under the body (replies, reactions), may be NULL */
	const char *thread_ts; /* the thread a tap opens; NULL: ts */
};

/* The message screens take their rows oldest first and show one page of
 * them, the one that holds the anchor: a position in the rows (a message,
 * and a line of it when a message taller than a page is cut across
 * pages). Pages are laid out back from the newest row and numbered from
 * the oldest, so older rows added later raise the number of the page
 * shown and leave its messages as they were. */
enum ui_anchor_kind {
	UI_ANCHOR_NEWEST = 0, /* the last page: it ends with the newest row */
	UI_ANCHOR_AT = 1,     /* the page holding line `line` of row ts */
	UI_ANCHOR_AFTER = 2,  /* the page holding the row after ts: the next
	                       * page after one that ends with ts */
	UI_ANCHOR_BEFORE = 3, /* the page holding what comes just before line
	                       * `line` of row ts (0: before the whole row):
	                       * the page before one that starts there */
};

struct ui_anchor {
	int32_t kind;   /* enum ui_anchor_kind */
	const char *ts; /* the row; one not among the rows stands for the
	                 * first row newer than it (none: the newest page) */
	int32_t line;   /* a line of that row, from 0 */
};

#define UI_TS_CAP 32 /* a ts reported back, terminator included */

/* What a page call showed. */
struct ui_page {
	int32_t page;             /* 0: the first (the oldest rows) */
	int32_t pages;            /* at least 1 */
	char first_ts[UI_TS_CAP]; /* the first row shown; "" without rows */
	int32_t first_line;       /* its first line shown: > 0 continues a row */
	char last_ts[UI_TS_CAP];  /* the last row shown; "" without rows */
	int32_t last_line;        /* > 0: the page ends before this line of it
	                           * (the row goes on on the next page); 0: whole */
	int32_t newest;           /* 1: the page ends with the newest row, whole */
};

struct ui_search_item {
	const char *ts;
	const char *channel;
	const char *title;     /* shown escaped, bold */
	const char *thread_ts; /* may be NULL: the tap opens the channel */
	const char *body;      /* Pango markup */
	const char *author;    /* shown escaped after the title, may be NULL */
	const char *when;      /* "Wednesday 16 December 14:18", shown escaped, may be NULL */
};

/* The table through which the screens report taps (filled by
 * wire_callbacks); user_data is passed first to every action. Results are
 * not read. Any slot may be NULL. */
struct ui_actions {
	int (*open_channel)(void *user, const char *channel);
	int (*open_thread)(void *user, const char *channel, const char *ts);
	int (*send)(void *user, const char *channel, const char *thread_ts, const char *text);
	int (*search_submit)(void *user, const char *query);
	int (*bare_tap)(void *user);
	int (*new_dm)(void *user, const char *name);
	int (*page)(void *user, int32_t older);
	int (*mark_read)(void *user, const char *channel, const char *ts);
	int (*choose)(void *user);                     /* the picker, from home */
	int (*pick)(void *user, const char *id);       /* a picker row */
	int (*pick_page)(void *user, int32_t forward); /* the picker's pages */
	/* The screens now draw with text of px pixels: keep it, show the
	 * screen again. */
	int (*text_size)(void *user, int32_t px);
	/* "unreads" on home: the conversations with unread messages. */
	int (*unreads)(void *user);
	/* "newest" on a message screen: its newest page. */
	int (*newest)(void *user);
	/* "refresh" on home: the home list again and a refresh pass. */
	int (*refresh)(void *user);
	/* The compose field's text as it changes (a draft to keep), for the
	 * conversation and thread it answers. */
	int (*draft)(void *user, const char *channel, const char *thread_ts, const char *text);
	/* "set up again" on the revoked notice: the saved sign-in forgotten,
	 * the program starts over with a one-time code. */
	int (*setup_again)(void *user);
	void *user_data;
};

/* The screen operations the flows use, one slot each; main fills it with
 * the screens' ui_ functions. Any slot may be NULL. */
struct view_ops {
	void (*banner_set)(const char *text);
	void (*show_home)(const struct ui_channel_item *items, int count);
	/* Rows oldest first; has_older/has_newer: more to fetch beyond them.
	 * at: the page's anchor (NULL: the newest page); new_above: the row
	 * the "new" line goes above (NULL: none). */
	void (*show_channel)(const char *channel, const char *title,
	                     const struct ui_message_item *items, int count, int has_older,
	                     int has_newer, const struct ui_anchor *at, const char *new_above,
	                     struct ui_page *shown);
	void (*show_thread)(const char *channel, const char *title, const char *thread_ts,
	                    const struct ui_message_item *items, int count, int has_older,
	                    int has_newer, const struct ui_anchor *at, const char *new_above,
	                    struct ui_page *shown);
	/* The title names the conversation ("#eng-backend", "Elena"); the
	 * message answered (a reply: the one replied to; else the
	 * conversation's newest) shows above the field as author and body
	 * markup (either may be NULL: none); draft: the text the field starts
	 * with (NULL: empty). */
	void (*show_compose)(const char *channel, const char *title, const char *thread_ts,
	                     const char *answered_author, const char *answered_body,
	                     const char *draft);
	/* has_previous/has_next: result pages of the service before and after. */
	void (*show_search)(const char *query, const struct ui_search_item *items, int count,
	                    int has_previous, int has_next, int32_t page, struct ui_page *shown);
	void (*show_regrab)(void);
	int (*current_screen)(void);
	/* A list to pick from under a note line, page `page` of it (the last
	 * when there are fewer) as many rows as the screen holds; shown gets
	 * the page shown, how many there are, and the ids of its first and
	 * last rows. */
	void (*show_picker)(const char *title, const char *note, const struct ui_pick_item *items,
	                    int count, int32_t page, struct ui_page *shown);
	/* The conversations with unread messages, page `page` of them (the
	 * last when there are fewer) under a note line; shown gets the page
	 * shown and how many there are. */
	void (*show_unreads)(const char *note, const struct ui_unread_item *items, int count,
	                     int32_t page, struct ui_page *shown);
	/* The draft the compose screen of channel and thread_ts (NULL or "":
	 * top-level) starts with from now on (NULL: none). */
	void (*keep_draft)(const char *channel, const char *thread_ts, const char *text);
	/* The paints that follow come from a background change (on 1: a pass
	 * by itself) until the call with 0: the panel refreshes only what
	 * changed, never all of it. */
	void (*background)(int on);
};

/* ---- lifecycle ---- */

/* Copies the table (NULL: none installed). */
void view_install(const struct view_ops *ops);

/* ---- operations: the installed slot, or nothing ---- */

void view_banner_set(const char *text);
void view_show_home(const struct ui_channel_item *items, int count);
/* The page calls fill *shown (NULL allowed) with the page shown; without a
 * view installed, or a slot, with page 0 of 1, no rows, the newest. */
void view_show_channel(const char *channel, const char *title, const struct ui_message_item *items,
                       int count, int has_older, int has_newer, const struct ui_anchor *at,
                       const char *new_above, struct ui_page *shown);
void view_show_thread(const char *channel, const char *title, const char *thread_ts,
                      const struct ui_message_item *items, int count, int has_older,
                      int has_newer, const struct ui_anchor *at, const char *new_above,
                      struct ui_page *shown);
void view_show_compose(const char *channel, const char *title, const char *thread_ts,
                       const char *answered_author, const char *answered_body,
                       const char *draft);
void view_show_search(const char *query, const struct ui_search_item *items, int count,
                      int has_previous, int has_next, int32_t page, struct ui_page *shown);
void view_show_regrab(void);
void view_show_picker(const char *title, const char *note, const struct ui_pick_item *items,
                      int count, int32_t page, struct ui_page *shown);
void view_show_unreads(const char *note, const struct ui_unread_item *items, int count,
                       int32_t page, struct ui_page *shown);
void view_keep_draft(const char *channel, const char *thread_ts, const char *text);
/* The screen shown last; SCREEN_NONE before the first one or without a view. */
int view_current_screen(void);
/* The paints between view_background(1) and view_background(0) come from
 * a background change. */
void view_background(int on);

/* ---- pages ---- */

/* The anchor of the page before (older) or after the one shown: the page
 * ending just before its first line, or starting just after its last;
 * out->ts points into shown. */
void view_page_turn(const struct ui_page *shown, int32_t older, struct ui_anchor *out);

#endif
