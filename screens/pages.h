/* Lists a screenful at a time: each row's label is measured as GTK will
 * lay it out (the same font, width and wrapping), and a page is filled
 * with whole rows from a position in the list, forwards (the page starts
 * there) or backwards (it ends there), a day strip above the first row of
 * every page and of every day and a "new" line above the row marked new.
 * A row taller than a page is shown in parts that end at line boundaries,
 * one page each, every part but the last marked as going on. The message
 * screens lay their page out from an anchor; the search screen counts
 * pages from its first row. GTK main thread only; this header does not
 * include GTK. */
#ifndef TIDEWICK_SCREENS_PAGES_H
#define TIDEWICK_SCREENS_PAGES_H

#include <stdint.h>

typedef struct _GtkWidget GtkWidget;

/* The pad below a row's text and a day strip's height are the current
 * text size's (screens/sizes: list_row_pad, strip_height); the "new" line
 * is as tall as a day strip. */
#define PAGES_MAX_ROWS 50 /* layout rows of one page, strips included */
/* The mark under a part of a row that goes on on the next page. */
#define PAGES_CONTINUES_MARKUP "<i>continues on the next page ›</i>"

/* ---- records ---- */

struct paged_row {
	const char *markup; /* the label's Pango markup (valid) */
	const char *day;    /* the row's day strip text; NULL or "": none */
	int32_t is_new;     /* 1: the "new" line goes above the row */
};

enum paged_part_kind {
	PART_TEXT = 0, /* the label pixels [from, to) of the row */
	PART_DAY = 1,  /* the row's day strip */
	PART_NEW = 2,  /* the "new" line above the row */
};

/* One piece of a page: a strip, or the label pixels [from, to) of a row. */
struct paged_part {
	int32_t row;   /* index into the rows */
	int32_t strip; /* enum paged_part_kind */
	int32_t from, to;
	int32_t cut;    /* PART_TEXT: 1 when the row goes on on the next page */
	int32_t height; /* its layout row in pixels (the mark of a cut included) */
};

/* Which message page shows, as a row index (pages_anchor). */
enum paged_anchor_kind {
	PAGED_NEWEST = 0, /* the last page, ending with the last row */
	PAGED_AT = 1,     /* the page holding line `line` of row `row` */
	PAGED_AFTER = 2,  /* the page holding the row after `row` */
	PAGED_BEFORE = 3, /* the page holding what comes just before line
	                   * `line` of row `row` */
};

struct paged_anchor {
	int32_t kind; /* enum paged_anchor_kind */
	int32_t row;
	int32_t line;
};

struct paged_view {
	struct paged_part parts[PAGES_MAX_ROWS];
	int32_t count;
	int32_t page;  /* the page these parts make, from 0 */
	int32_t pages; /* at least 1 */
	/* The rows shown: the first (from its line first_line) to the last
	 * (up to its line last_line, 0: whole); -1 without rows. */
	int32_t first_row, first_line;
	int32_t last_row, last_line;
	int32_t at_end; /* 1: the page ends with the last row, whole */
};

/* ---- operations ---- */

/* The probe is a wrapping GtkLabel made exactly as the rows' labels are
 * (the caller's, never placed); the rows are measured with it at the
 * given width, pages hold at most area pixels. No rows: one empty page. */

/* The page of the rows that holds the anchor's position. Message pages
 * are laid out backwards from the last row (the newest page is full, the
 * first may not be), so that rows added before the first add pages
 * before the others and change none of them; their numbers count from
 * the first row. An anchor row outside the rows stands for the end. */
void pages_anchor(GtkWidget *probe, const struct paged_row *rows, int32_t n, int32_t width,
                  int32_t area, const struct paged_anchor *at, struct paged_view *out);

/* Pages filled forwards from the first row: fills out with the parts of
 * the wanted one (the last when there are fewer; a negative page is the
 * first). */
void pages_split(GtkWidget *probe, const struct paged_row *rows, int32_t n, int32_t width,
                 int32_t area, int32_t page, struct paged_view *out);

/* The height in pixels the probe's label takes with this markup at this
 * width (measured once per markup, width and text size). */
int32_t pages_text_height(GtkWidget *probe, const char *markup, int32_t width);

#endif
