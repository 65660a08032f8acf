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
};

/* Rows handed to the screens; absent texts count as "". */
struct ui_channel_item {
	const char *id;
	const char *name;
	int32_t unread; /* > 0: bold with the unread dot (a DM also shows the count) */
	int32_t is_dm;  /* nonzero: "@" sigil, else "#" */
};

/* A row of the picker: a conversation, or a person for a new DM. */
struct ui_pick_item {
	const char *id;   /* the tap's payload */
	const char *name; /* shown escaped, with the sigil after it */
	int32_t is_dm;    /* nonzero: "@" sigil, else "#" */
	int32_t marked;   /* nonzero: shown chosen (a watched conversation) */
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

/* A message screen shows one page of its rows at a time, whole rows only:
 * asked for a page, it shows that page (the last one when there are
 * fewer) and says which one it showed and how many there are. */
struct ui_page {
	int32_t page;  /* 0: the first (the newest on the channel screen) */
	int32_t pages; /* at least 1 */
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
	void *user_data;
};

/* The screen operations the flows use, one slot each; main fills it with
 * the screens' ui_ functions. Any slot may be NULL. */
struct view_ops {
	void (*banner_set)(const char *text);
	void (*show_home)(const struct ui_channel_item *items, int count);
	/* has_older/has_newer: more to fetch beyond the stored rows. */
	void (*show_channel)(const char *channel, const char *title,
	                     const struct ui_message_item *items, int count, int has_older,
	                     int has_newer, int32_t page, struct ui_page *shown);
	/* Rows oldest first; has_older/has_newer as on the channel screen. */
	void (*show_thread)(const char *channel, const char *title, const char *thread_ts,
	                    const struct ui_message_item *items, int count, int has_older,
	                    int has_newer, int32_t page, struct ui_page *shown);
	/* The title names the conversation ("#eng-backend", "Elena"). */
	void (*show_compose)(const char *channel, const char *title, const char *thread_ts);
	/* has_previous/has_next: result pages of the service before and after. */
	void (*show_search)(const char *query, const struct ui_search_item *items, int count,
	                    int has_previous, int has_next, int32_t page, struct ui_page *shown);
	void (*show_regrab)(void);
	int (*current_screen)(void);
	/* A page of a list to pick from, under a note line. */
	void (*show_picker)(const char *title, const char *note, const struct ui_pick_item *items,
	                    int count, int has_prev, int has_next);
};

/* ---- lifecycle ---- */

/* Copies the table (NULL: none installed). */
void view_install(const struct view_ops *ops);

/* ---- operations: the installed slot, or nothing ---- */

void view_banner_set(const char *text);
void view_show_home(const struct ui_channel_item *items, int count);
/* The page calls fill *shown (NULL allowed) with the page shown; without a
 * view installed, or a slot, with {page 0, 1 page}. */
void view_show_channel(const char *channel, const char *title, const struct ui_message_item *items,
                       int count, int has_older, int has_newer, int32_t page,
                       struct ui_page *shown);
void view_show_thread(const char *channel, const char *title, const char *thread_ts,
                      const struct ui_message_item *items, int count, int has_older,
                      int has_newer, int32_t page, struct ui_page *shown);
void view_show_compose(const char *channel, const char *title, const char *thread_ts);
void view_show_search(const char *query, const struct ui_search_item *items, int count,
                      int has_previous, int has_next, int32_t page, struct ui_page *shown);
void view_show_regrab(void);
void view_show_picker(const char *title, const char *note, const struct ui_pick_item *items,
                      int count, int has_prev, int has_next);
/* The screen shown last; SCREEN_NONE before the first one or without a view. */
int view_current_screen(void);

#endif
