/* The e-ink user interface: the window, the region layout and diff that
 * decide refreshes, tap widgets and their dispatch, every screen, the
 * banner, the UI state file, the quote cache and the regrab test. Screens
 * read the items they are given only during the call. GTK main thread
 * only; this header does not include GTK. */
#ifndef TIDEWICK_UI_UI_H
#define TIDEWICK_UI_UI_H

#include <stddef.h>
#include <stdint.h>

#include "client/slack.h"
#include "render/render_mrkdwn.h"

typedef struct _GtkWidget GtkWidget;

/* ---- shared records ---- */

enum screen_id {
	SCREEN_NONE = 0,
	SCREEN_HOME = 1,
	SCREEN_CHANNEL = 2,
	SCREEN_THREAD = 3,
	SCREEN_COMPOSE = 4,
	SCREEN_SEARCH = 5,
	SCREEN_REGRAB = 6,
	SCREEN_SETUP = 7,
};

struct screen_metrics {
	int32_t width;  /* 1236 on the device */
	int32_t height; /* 1648 on the device */
};

struct ui_rect {
	int32_t x, y, w, h; /* canvas pixels, origin top-left */
};

/* The table through which the UI reports taps; user_data is passed first
 * to every action. Results are not read. Any slot may be NULL. */
struct ui_actions {
	int (*open_channel)(void *user, const char *channel);
	int (*open_thread)(void *user, const char *channel, const char *ts);
	int (*send)(void *user, const char *channel, const char *thread_ts, const char *text);
	int (*search_submit)(void *user, const char *query);
	int (*bare_tap)(void *user);
	int (*new_dm)(void *user, const char *name);
	int (*page)(void *user, int32_t older);
	int (*mark_read)(void *user, const char *channel, const char *ts);
	void *user_data;
};

/* Rows handed to the screens; absent texts count as "". */
struct ui_channel_item {
	const char *id;
	const char *name;
	int32_t unread; /* > 0: bold with the unread dot */
	int32_t is_dm;  /* nonzero: "@" sigil, else "#" */
};

struct ui_message_item {
	const char *ts;     /* row id and tap ts */
	const char *author; /* shown escaped, bold */
	const char *time;   /* "HH:MM", shown unchanged */
	const char *body;   /* Pango markup, shown unchanged */
};

struct ui_search_item {
	const char *ts;
	const char *channel;
	const char *title;     /* shown escaped, bold */
	const char *thread_ts; /* may be NULL: the tap opens the channel */
	const char *body;      /* Pango markup */
};

/* ---- layout and region diff ---- */

#define UI_MAX_REGIONS 53
#define UI_MAX_ROWS 50
#define UI_REGION_ID_CAP 96
#define UI_BANNER_CAP 96

enum region_kind {
	REGION_HEADER = 1,
	REGION_BANNER = 2,
	REGION_ROW = 3,
	REGION_FOOTER = 4,
};

struct row_spec {
	const char *id; /* channel id, message ts, or a fixed id such as "__empty__" */
	int32_t lines;  /* estimated text lines */
};

struct chrome_spec {
	const char *title;  /* header text and header region id */
	const char *banner; /* banner region id */
	const char *footer_id;
	int32_t header_height;
	int32_t banner_height; /* 0: no banner region */
	int32_t footer_height; /* 0: no footer region */
};

struct region {
	int32_t kind;  /* enum region_kind */
	int32_t index; /* row position for REGION_ROW, else -1 */
	char id[UI_REGION_ID_CAP];
	int32_t x, y, w, h;
};

struct screen_layout {
	struct region regions[UI_MAX_REGIONS]; /* header, banner, footer, rows */
	int32_t count;
	int32_t rows_placed;
	int32_t rows_requested;
};

int ui_layout_build(const struct screen_metrics *m, const struct chrome_spec *chrome,
		    const struct row_spec *rows, int32_t n, struct screen_layout *out);
int32_t ui_lines_for_text(const char *text, int32_t width);
/* 1 changed (bounding box in out), 0 unchanged (out untouched), -1 bad argument. */
int ui_region_diff(const struct screen_layout *prev, const struct screen_layout *next,
		   struct ui_rect *out);
void screen_commit(const struct screen_layout *layout);
/* SCREEN_NONE until the first commit. */
int ui_current_screen(void);
GtkWidget *ui_canvas(void);
const struct screen_metrics *ui_metrics(void);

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
 * slot, an unknown kind or a NULL record. */
void dispatch_tap(const struct tap_record *r);
void tap_free(struct tap_record *r);

/* ---- placement ---- */

/* Puts w on the canvas at (r->x, r->y), requests (r->w, r->h), shows it. */
void place(GtkWidget *w, const struct ui_rect *r);
/* A top-left aligned "sans" 20 px label; markup may be NULL or "". */
GtkWidget *mk_label(const char *markup, int wrap);
/* Destroys one widget; shaped for gtk_container_foreach. */
void destroy_each(GtkWidget *w, void *unused);
/* Header (a bare tap area except on the setup screen), the optional "mark
 * read" button over its right end, and the banner strip. */
void place_chrome(const struct chrome_spec *c, const struct screen_layout *l,
		  const char *mark_read_channel, const char *mark_read_ts);
/* Message rows with their separators, or "No messages cached yet". */
void place_message_rows(const struct ui_message_item *items, int count,
			const struct screen_layout *l, const char *channel);

/* ---- window and screens ---- */

/* Initialises GTK with the process's arguments and opens the window. 0 when
 * the window exists, -1 on absent or non-positive metrics or when no
 * display can be opened. A second call replaces the window. */
int ui_init(int *argc, char ***argv, const struct screen_metrics *m, const struct ui_actions *a);
/* Runs the event loop; returns when the window has been destroyed. */
void ui_run(void);
/* Lets GTK draw what is pending without running the loop: handles the
 * pending events (input included, so taps queued meanwhile are dispatched
 * from inside this call), then paints and flushes. ui_show_setup ends
 * with it. */
void ui_flush(void);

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
void ui_show_compose(const char *channel, const char *thread_ts);
void ui_show_search(const char *query, const struct ui_search_item *items, int count);
void ui_show_regrab(void);
/* Drawn before it returns: the setup loop sleeps without the main loop. */
void ui_show_setup(const char *code, const char *status, const char *detail);

/* ---- test accessors ---- */

/* The top-level window, or NULL before ui_init. */
GtkWidget *ui_window(void);
/* The layout last committed, or NULL before the first commit. */
const struct screen_layout *ui_committed_layout(void);
/* The banner text kept for every screen. */
const char *ui_banner_text(void);
/* The banner label of the current screen, or NULL. */
GtkWidget *ui_banner_label(void);
/* The tap record a tap widget, button or entry carries, or NULL. */
const struct tap_record *ui_tap_record(GtkWidget *w);

/* ---- UI state file and quote cache (no GTK) ---- */

#define UI_PATH_CAP 512
#define QUOTE_CACHE_SLOTS 32

/* Records the screen (1..6) and channel in "<dir>/ui-state", atomically. */
int ui_state_save(const char *data_dir, const char *channel, int screen);
/* Reads it back; defaults "" and SCREEN_HOME when there is no file. */
int ui_state_load(const char *data_dir, char *channel, size_t capacity, int *screen);

typedef render_quote_fn quote_fetcher;
void ui_quote_cache_set_fetcher(quote_fetcher fn, void *user);
void ui_quote_cache_reset(void);
/* Same shape as a quote fetcher (first argument ignored): 0 found, 1 not
 * available (failures are remembered until the next reset). */
int ui_quote_cache_fetch(void *ignored, const char *channel, const char *ts, char *author,
			 size_t author_cap, char *body, size_t body_cap);

/* 1 when a failed call means the cookie set must be captured again. */
int ui_is_regrab_error(const struct slack_result *r);

#endif
