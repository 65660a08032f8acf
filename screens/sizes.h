/* Text sizes of the screens: the steps the user chooses between with "A−"
 * and "A+" on the home screen, and for each step the geometry every screen,
 * the estimated rows, the paged lists and the on-screen keyboard lay
 * themselves out with. The smallest step is the original 20 px geometry;
 * the default suits the 300 ppi panel (body text about 8 pt, tap targets
 * at least 80 px tall, a margin around the content). Pure tables and the
 * current step (one file-level value); no GTK; main thread only. */
#ifndef TIDEWICK_SCREENS_SIZES_H
#define TIDEWICK_SCREENS_SIZES_H

#include <stdint.h>

#define UI_SIZE_SMALLEST_PX 20
#define UI_SIZE_DEFAULT_PX 34
#define UI_SIZE_LARGEST_PX 40

/* ---- records ---- */

/* Everything about a screen's geometry that follows the text size, in
 * canvas pixels. */
struct ui_geometry {
	int32_t text_px;     /* labels, buttons and entries ("sans", absolute) */
	int32_t code_px;     /* the one-time code of the setup screen */
	int32_t margin;      /* left and right of the content */
	int32_t centre_rows; /* 1: one-line labels centred in their strip */
	/* the estimated rows (screens/layout) */
	int32_t line_height;
	int32_t row_padding; /* added to every estimated row */
	int32_t row_min_height;
	/* strips */
	int32_t header_height;
	int32_t banner_height;
	int32_t home_footer_height; /* the search and new DM bars */
	int32_t pager_footer_height;
	int32_t separator_height;
	/* buttons and bars */
	int32_t mark_read_width;   /* over the header's right end */
	int32_t size_button_width; /* "A−" and "A+" over the home header */
	int32_t bar_button_width;  /* beside an entry */
	int32_t field_gap;
	int32_t pager_inset;
	int32_t pager_position_width;
	/* paged message lists */
	int32_t list_row_pad; /* below a row's text, the separator included */
	int32_t strip_height; /* a day strip */
	/* the on-screen keyboard */
	int32_t key_height;
	int32_t key_pitch; /* from one key row to the next */
	int32_t panel_height;
	int32_t keys_top; /* the first key row's y, counted up from the canvas bottom */
	int32_t key_px;   /* key labels */
};

/* ---- operations ---- */

/* The geometry of the step whose text is px, or NULL when px is no step. */
const struct ui_geometry *ui_size_geometry(int32_t px);
/* The step px stands for: itself when it is one, else the default. */
int32_t ui_size_resolve(int32_t px);
/* From the step px (resolved first) delta steps up (> 0) or down (< 0),
 * stopping at the smallest and the largest. */
int32_t ui_size_next(int32_t px, int32_t delta);

/* The size the screens draw with (UI_SIZE_DEFAULT_PX until set). */
const struct ui_geometry *ui_size_current(void);
/* Makes the step px stands for (ui_size_resolve) current; returns it. */
int32_t ui_size_set(int32_t px);

#endif
