/* Shared placement of the screens: the state of the window, the procedure
 * every screen follows (screen_begin clears the canvas, screen_layout_of
 * lays the strips out, the place_ functions put the widgets in their
 * regions, screen_finish commits), the commit that turns a layout diff
 * into an e-ink refresh request, and what several screens place: the
 * chrome, rows and separators, entry bars, paged lists with their day
 * strips, and the pager. Private to the screens' files: only screens/
 * includes this header. GTK main thread only; no GTK include. */
#ifndef TIDEWICK_SCREENS_PLACE_H
#define TIDEWICK_SCREENS_PLACE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "flows/view.h"
#include "screens/layout.h"
#include "screens/pages.h"

typedef struct _GtkWidget GtkWidget;

/* Text buffers, terminator included. */
#define UI_BANNER_CAP 512   /* the banner text: fitted to its strip by width */
#define THREAD_TITLE_CAP 96 /* a conversation's name, "thread in " and all */
#define HOME_ROW_CAP 768    /* a conversation row's markup (home, picker) */
#define PAGER_ID_CAP 32     /* a footer region id */

/* ---- the window ---- */

/* The window and what its canvas shows: one per process, set up by ui_init
 * (screens/ui.cpp), changed by the screens as they are shown. */
struct ui_window_state {
	GtkWidget *window;
	GtkWidget *canvas; /* GtkFixed filling the window; NULL before ui_init */
	struct screen_metrics metrics;
	struct screen_layout previous; /* what the canvas shows */
	int32_t has_previous;
	int32_t force_full;     /* the next commit refreshes the whole panel */
	int32_t pending_screen; /* screen_id being built */
	int32_t current_screen; /* screen_id committed last; SCREEN_NONE before */
	char banner_text[UI_BANNER_CAP];
	GtkWidget *banner_label; /* on the current screen, or NULL */
	/* The conversation the channel or thread screen names: the title of
	 * compose reached by their "write" or "reply". */
	char conversation[THREAD_TITLE_CAP];
};

extern struct ui_window_state ui_win;

/* The message a compose reached from the screen shown answers ("write":
 * the channel's newest, "reply": the thread's parent); kept by the
 * message screens. */
struct answered_message {
	std::string author;
	std::string body; /* Pango markup */
};
extern struct answered_message ui_answered;

/* ---- placement ---- */

/* Puts w on the canvas at (r->x, r->y), requests (r->w, r->h), shows it;
 * without a canvas or r, destroys it. */
void place(GtkWidget *w, const struct ui_rect *r);
void place_at(GtkWidget *w, int32_t x, int32_t y, int32_t wd, int32_t ht);
struct ui_rect rect_of(const struct region *r);
/* A region less the margin left and right: where its content goes. */
struct ui_rect content_of(const struct region *r);

/* ---- regions ---- */

/* The first region of the kind, or NULL. */
struct region *first_region(struct screen_layout *l, int32_t kind);
const struct region *first_region(const struct screen_layout *l, int32_t kind);
/* The n-th row region (0-based), or NULL. */
const struct region *row_region(const struct screen_layout *l, int32_t n);

/* ---- the screen procedure and the commit ---- */

/* Clears the canvas for a new screen; false when there is no window. */
bool screen_begin(int screen);
/* Lays a screen out with the kept metrics. A refused layout is replaced by
 * an empty one, which places nothing and, committed, still tells the
 * refresh that everything shown before has gone. */
void screen_layout_of(const struct chrome_spec *c, const struct row_spec *rows, int32_t n,
                      struct screen_layout *out);
/* The chrome of a screen at the text size: header, banner (its id the
 * banner text) and a footer of footer_height (0: none). */
struct chrome_spec chrome_of(const char *title, const char *banner, const char *footer_id,
                             int32_t footer_height);
/* Records the screen and commits its layout. */
void screen_finish(int screen, const struct screen_layout *l);
/* Makes layout the one shown: the first commit, or one after a text size
 * change, asks for a full refresh, any other for a partial one of the
 * regions that changed (none when nothing did). */
void screen_commit(const struct screen_layout *layout);

/* ---- chrome ---- */

/* Header (a bare tap area, with "‹ " before the title, except on the
 * setup screen and without the cue on home), the optional "mark read"
 * button over its right end, and the banner strip. */
void place_chrome(const struct chrome_spec *c, const struct screen_layout *l,
                  const char *mark_read_channel, const char *mark_read_ts);

/* ---- rows ---- */

/* The line under a row. */
void place_separator(const struct region *row);
/* w in the row's content rectangle. */
void place_row(GtkWidget *w, const struct region *r);
/* A label of text in every row from row index first_index on. */
void place_text_rows(const struct screen_layout *l, int32_t first_index, const char *text);

/* ---- entry bars ---- */

/* An entry of the given kind (with lines: a field of several lines that
 * wrap, tap_text_field) and, beside it, the button that submits its text
 * (a tap on the device has no Enter key), in rectangle r: the entry
 * (r width - button - 2 insets) x (r height - 2 gaps) at r's corner, the
 * button after it. The bar has a window of its own, so that, lifted above
 * the keyboard, it is drawn over the rows. A tap on the entry opens the
 * keyboard aimed at it. Returns the entry. */
GtkWidget *place_entry_bar(const struct ui_rect *r, int kind, const char *id, const char *ts,
                           const char *initial, const char *button_label, bool lines = false);
/* Opens the keyboard on an entry made by place_entry_bar. */
void aim_keyboard(GtkWidget *entry);

/* ---- paged lists ---- */

/* One row of a paged list: its label markup and its tap. */
struct list_row {
	std::string markup;
	const char *day;
	int32_t kind; /* tap_kind; < 0: no tap */
	const char *id;
	const char *ts;
	const char *row_id; /* the layout region's id */
	int32_t is_new;     /* 1: the "new" line above it */
	int32_t turns;      /* 1: a tap on its outer thirds turns the page */
};

/* A page of a list under the chrome c: which rows show, laid out. */
struct paged_screen {
	struct paged_view view;
	std::vector<std::string> ids;
	struct screen_layout layout;
};

/* Splits rows into pages measured as GTK lays them out and lays out the
 * wanted page (the last when there are fewer) under first_rows fixed rows
 * (fixed[0..first_rows), above the list). */
void paged_layout(const std::vector<struct list_row> &rows, const struct chrome_spec *c,
                  int32_t page, int32_t first_rows, const struct row_spec *fixed,
                  struct paged_screen *out);
/* The page of rows laid out from an anchor (screens/pages) under the
 * chrome c, laid out. */
void paged_layout_at(const std::vector<struct list_row> &rows, const struct chrome_spec *c,
                     const struct paged_anchor *at, struct paged_screen *out);
/* Places the parts of the page into the layout's rows from row index
 * first_row on, a day strip where a day begins, the "new" line, the mark
 * under a part that goes on; empty_text without rows. With turns, the
 * strips and the room below the last row turn the page on a tap on their
 * outer thirds, as the rows marked so do. */
void place_paged(const std::vector<struct list_row> &rows, const struct paged_screen *ps,
                 int32_t first_row, const char *empty_text, bool turns = false);

/* ---- the pager ---- */

/* The pager in the rectangle (x, y, w, h): two buttons and, between them,
 * where the user is and, when write_label is given, "newest" (when
 * newest_on: the newest page is not shown) and the button that leads to
 * compose for the conversation (or the thread). */
void place_pager(int32_t x, int32_t y, int32_t w, int32_t h, const char *left_label,
                 int32_t left_kind, int left_on, const char *right_label, int32_t right_kind,
                 int right_on, const std::string &position, const char *write_label = nullptr,
                 const char *channel = nullptr, const char *thread_ts = nullptr,
                 int newest_on = 0);
/* A list of total rows paged by what a page holds (per, at least 1): the
 * page shown (clamped), how many there are, the first row and the rows
 * on it. */
struct list_page {
	int32_t page, pages, first, on_page;
};
struct list_page list_page_of(int32_t total, int32_t per, int32_t page);
/* One item row of a paged list: the id of its region (what tells the
 * panel the row changed) and its lines. */
typedef void (*list_item_row_fn)(const void *items, int32_t i, std::string *id, int32_t *lines);
/* Lays out page `page` of a list screen of total items: a note row, then
 * as many items as the screen places (item_row tells each row; a row
 * "__empty__" when there are none), under the chrome c, whose footer id
 * becomes "<pager_tag>:<k>/<n>" (kept in pager, PAGER_ID_CAP bytes). The
 * layout goes to l, its rows to ids and rows (UI_MAX_ROWS each); returns
 * the page laid out. */
struct list_page list_layout_page(struct chrome_spec *c, const char *note, int32_t total,
                                  int32_t page, const void *items, list_item_row_fn item_row,
                                  const char *pager_tag, char *pager, std::string *ids,
                                  struct row_spec *rows, struct screen_layout *l);
/* The footer's "previous" / "k of n" / "next" of a paged list (the
 * picker's page taps), in the layout's footer. */
void place_list_pager(const struct screen_layout *l, const struct list_page *p);
/* Tells shown (may be NULL) the list page shown and the ids of its first
 * and last rows. */
void list_page_shown(const struct list_page *p, const char *first_id, const char *last_id,
                     struct ui_page *shown);

/* "2 of 5", with "newest" on the page of the newest messages and
 * "oldest" on the page of the oldest ones. */
std::string position_text(const struct paged_view *v, bool newest, bool oldest);
/* Tells shown (may be NULL) the page shown and how many there are, and
 * the ts of the rows it begins and ends with (rows may be NULL: none). */
void report_page(const struct paged_view *v, struct ui_page *shown,
                 const std::vector<struct list_row> *rows = nullptr);

#endif
