/* Screen layout as horizontal strips (header, banner, footer, rows, each
 * row as tall as given or estimated from its line count) and the region
 * diff whose bounding box becomes the e-ink refresh, at a text size's
 * geometry (the current one unless given). Functions of caller-owned
 * records; no GTK; main thread only. */
#ifndef TIDEWICK_SCREENS_LAYOUT_H
#define TIDEWICK_SCREENS_LAYOUT_H

#include <stdint.h>

#include "screens/sizes.h"

#define UI_MAX_REGIONS 53
#define UI_MAX_ROWS 50
#define UI_REGION_ID_CAP 96

/* ---- records ---- */

struct screen_metrics {
	int32_t width;  /* 1236 on the device */
	int32_t height; /* 1648 on the device */
};

struct ui_rect {
	int32_t x, y, w, h; /* canvas pixels, origin top-left */
};

enum region_kind {
	REGION_HEADER = 1,
	REGION_BANNER = 2,
	REGION_ROW = 3,
	REGION_FOOTER = 4,
};

struct row_spec {
	const char *id; /* channel id, message ts, or a fixed id such as "__empty__" */
	int32_t lines;  /* estimated text lines */
	int32_t height; /* pixels when > 0 (measured rows), else from lines */
};

struct chrome_spec {
	const char *title;  /* header text and header region id */
	const char *banner; /* banner region id */
	const char *footer_id;
	int32_t header_height;
	int32_t banner_height; /* 0: no banner region */
	int32_t footer_height; /* 0: no footer region */
	int32_t header_reserve; /* pixels at the header's right end kept for its buttons */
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

/* ---- operations ---- */

/* Estimated rows are line_height x lines + row_padding, at least
 * row_min_height, of the geometry given (the _at form) or of the current
 * text size. */
int ui_layout_build(const struct screen_metrics *m, const struct chrome_spec *chrome,
                    const struct row_spec *rows, int32_t n, struct screen_layout *out);
int ui_layout_build_at(const struct ui_geometry *geo, const struct screen_metrics *m,
                       const struct chrome_spec *chrome, const struct row_spec *rows, int32_t n,
                       struct screen_layout *out);
/* 1 changed (bounding box in out), 0 unchanged (out untouched), -1 bad argument. */
int ui_region_diff(const struct screen_layout *prev, const struct screen_layout *next,
                   struct ui_rect *out);
/* The places of the regions that changed (a changed region's old place and
 * its new one), those of the same width that touch or overlap joined,
 * top to bottom, into out (at most cap; past it, the last one grows to
 * cover the rest). How many (0: nothing changed), -1 bad argument. */
int ui_region_changes(const struct screen_layout *prev, const struct screen_layout *next,
                      struct ui_rect *out, int32_t cap);

#endif
