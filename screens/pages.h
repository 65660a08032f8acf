/* Message lists a screenful at a time: each row's label is measured as GTK
 * will lay it out (the same font, width and wrapping), and the rows are
 * split into pages of whole rows from the first one on, a day strip above
 * the first row of every page and of every day. A row taller than a page
 * is shown in parts that end at line boundaries, one page each. GTK main
 * thread only; this header does not include GTK. */
#ifndef TIDEWICK_SCREENS_PAGES_H
#define TIDEWICK_SCREENS_PAGES_H

#include <stdint.h>

typedef struct _GtkWidget GtkWidget;

/* The pad below a row's text and a day strip's height are the current
 * text size's (screens/sizes: list_row_pad, strip_height). */
#define PAGES_MAX_ROWS 50 /* layout rows of one page, strips included */

/* ---- records ---- */

struct paged_row {
	const char *markup; /* the label's Pango markup (valid) */
	const char *day;    /* the row's day strip text; NULL or "": none */
};

/* One piece of a page: a day strip, or the label pixels [from, to) of a row. */
struct paged_part {
	int32_t row;   /* index into the rows */
	int32_t strip; /* 1: the day strip of the row; 0: its text */
	int32_t from, to;
	int32_t height; /* its layout row in pixels */
};

struct paged_view {
	struct paged_part parts[PAGES_MAX_ROWS];
	int32_t count;
	int32_t page;  /* the page these parts make, clamped to the last */
	int32_t pages; /* at least 1 */
};

/* ---- operations ---- */

/* The probe is a wrapping GtkLabel made exactly as the rows' labels are
 * (the caller's, never placed); the rows are measured with it. */

/* Splits the rows into pages of at most area pixels at the given width and
 * fills out with the parts of the wanted page (the last one when there
 * are fewer; a negative page is the first). No rows: one empty page. */
void pages_split(GtkWidget *probe, const struct paged_row *rows, int32_t n, int32_t width,
                 int32_t area, int32_t page, struct paged_view *out);

/* The height in pixels the probe's label takes with this markup at this
 * width. */
int32_t pages_text_height(GtkWidget *probe, const char *markup, int32_t width);

#endif
