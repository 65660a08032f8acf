/* Screen layout as horizontal strips (header, banner, footer, rows) and
 * the region diff whose bounding box becomes the e-ink refresh. Pure
 * functions on caller-owned records; they allocate nothing. */
#include "screens/layout.h"

#include <stdlib.h>
#include <string.h>

#include "core/text.h"

/* Row heights come from the text size (screens/sizes). */

static void add_region(struct screen_layout *out, int32_t kind, int32_t index, const char *id,
		       int32_t x, int32_t y, int32_t w, int32_t h)
{
	// No bounds check here: the header, banner and footer take at most three slots, and the row
	// loop checks count before each row.
	struct region *r = &out->regions[out->count++];
	r->kind = kind;
	r->index = index;
	text_copy(r->id, sizeof r->id, id);
	r->x = x;
	r->y = y;
	r->w = w;
	r->h = h;
}

int ui_layout_build(const struct screen_metrics *m, const struct chrome_spec *chrome,
		    const struct row_spec *rows, int32_t n, struct screen_layout *out)
{
	return ui_layout_build_at(ui_size_current(), m, chrome, rows, n, out);
}

int ui_layout_build_at(const struct ui_geometry *geo, const struct screen_metrics *m,
		       const struct chrome_spec *chrome, const struct row_spec *rows, int32_t n,
		       struct screen_layout *out)
{
	if (!geo || !m || !chrome || !out || m->width <= 0 || m->height <= 0)
		return -1;
	int32_t hh = chrome->header_height, bh = chrome->banner_height;
	int32_t fh = chrome->footer_height;
	if (hh < 0 || bh < 0 || fh < 0 || n < 0 || (!rows && n != 0))
		return -1;
	/* 64-bit sum: three large heights must not wrap around. */
	if ((int64_t)m->height < (int64_t)hh + bh + fh)
		return -1;
	// Zeroing count, rows_placed and the unused slots lets ui_region_diff compare two layouts
	// field by field, ids included.
	memset(out, 0, sizeof *out);
	const int32_t w = m->width;
	// The header is added even at height 0, so it is always region 0 and the banner and footer
	// follow it.
	add_region(out, REGION_HEADER, -1, chrome->title, 0, 0, w, hh);
	if (bh > 0)
		add_region(out, REGION_BANNER, -1, chrome->banner, 0, hh, w, bh);
	if (fh > 0)
		add_region(out, REGION_FOOTER, -1, chrome->footer_id, 0, m->height - fh, w, fh);
	// Rows fill from below the header and banner down to the footer's top.
	int32_t y = hh + bh;
	const int32_t bottom = m->height - fh;
	// Example: line_height 30, 3 lines, row_padding 10 gives 100, kept if row_min_height is 60. A
	// measured height overrides both, even below the minimum.
	for (int32_t i = 0; i < n && i < UI_MAX_ROWS; i++) {
		/* 64-bit: a huge line count must not wrap before the cut. */
		int64_t h = (int64_t)geo->line_height * (rows[i].lines > 0 ? rows[i].lines : 0) +
			    geo->row_padding;
		if (h < geo->row_min_height)
			h = geo->row_min_height;
		if (rows[i].height > 0)
			h = rows[i].height; /* measured: exactly what the row asks */
		// The last row is cut to the space left if that is still at least row_min_height;
		// otherwise rows stop there, and rows_placed below rows_requested shows that some were
		// dropped.
		if (y + h > bottom) {
			h = bottom - y;
			if (h < geo->row_min_height)
				break;
		}
		if (out->count >= UI_MAX_REGIONS)
			break;
		add_region(out, REGION_ROW, i, rows[i].id, 0, y, w, (int32_t)h);
		out->rows_placed++;
		y += (int32_t)h;
	}
	out->rows_requested = n;
	return 0;
}

static bool same_region(const struct region *a, const struct region *b)
{
	return a->kind == b->kind && a->index == b->index && a->x == b->x && a->y == b->y &&
	       a->w == b->w && a->h == b->h && strcmp(a->id, b->id) == 0;
}

int ui_region_diff(const struct screen_layout *prev, const struct screen_layout *next,
		   struct ui_rect *out)
{
	if (!prev || !next || !out)
		return -1;
	// Counts outside 0..UI_MAX_REGIONS are clamped so that a bad record cannot read past the
	// array.
	auto clamp_count = [](int32_t c) { return c < 0 ? 0 : (c > UI_MAX_REGIONS ? UI_MAX_REGIONS : c); };
	const int32_t pc = clamp_count(prev->count), nc = clamp_count(next->count);
	const int32_t n = pc > nc ? pc : nc;
	bool dirty = false;
	int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
	auto add = [&](const struct region *r) {
		int64_t rx1 = (int64_t)r->x + r->w, ry1 = (int64_t)r->y + r->h;
		if (!dirty) {
			x0 = r->x;
			y0 = r->y;
			x1 = rx1;
			y1 = ry1;
			dirty = true;
			return;
		}
		if (r->x < x0)
			x0 = r->x;
		if (r->y < y0)
			y0 = r->y;
		if (rx1 > x1)
			x1 = rx1;
		if (ry1 > y1)
			y1 = ry1;
	};
	// Regions are paired by position: when a row is inserted, every later index differs, and the
	// old and new places of each one join the box.
	for (int32_t i = 0; i < n; i++) {
		const struct region *a = i < pc ? &prev->regions[i] : nullptr;
		const struct region *b = i < nc ? &next->regions[i] : nullptr;
		if (a && b && same_region(a, b))
			continue;
		if (a)
			add(a);
		if (b)
			add(b);
	}
	// With nothing changed, out is not written.
	if (!dirty)
		return 0;
	*out = {(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
	return 1;
}

static int by_top(const void *pa, const void *pb)
{
	const struct ui_rect *a = (const struct ui_rect *)pa, *b = (const struct ui_rect *)pb;
	if (a->y != b->y)
		return a->y < b->y ? -1 : 1;
	return a->x < b->x ? -1 : a->x > b->x ? 1 : 0;
}

/* r grown to cover s too. */
static void cover(struct ui_rect *r, const struct ui_rect *s)
{
	const int64_t x0 = r->x < s->x ? r->x : s->x, y0 = r->y < s->y ? r->y : s->y;
	const int64_t x1 = (int64_t)r->x + r->w > (int64_t)s->x + s->w ? (int64_t)r->x + r->w
	                                                               : (int64_t)s->x + s->w;
	const int64_t y1 = (int64_t)r->y + r->h > (int64_t)s->y + s->h ? (int64_t)r->y + r->h
	                                                               : (int64_t)s->y + s->h;
	*r = {(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
}

int ui_region_changes(const struct screen_layout *prev, const struct screen_layout *next,
                      struct ui_rect *out, int32_t cap)
{
	if (!prev || !next || !out || cap <= 0)
		return -1;
	auto clamp_count = [](int32_t c) { return c < 0 ? 0 : (c > UI_MAX_REGIONS ? UI_MAX_REGIONS : c); };
	const int32_t pc = clamp_count(prev->count), nc = clamp_count(next->count);
	const int32_t n = pc > nc ? pc : nc;
	// There is room for both places of every index; a place with zero width or height is skipped.
	struct ui_rect found[2 * UI_MAX_REGIONS];
	int32_t k = 0;
	for (int32_t i = 0; i < n; i++) {
		const struct region *a = i < pc ? &prev->regions[i] : nullptr;
		const struct region *b = i < nc ? &next->regions[i] : nullptr;
		if (a && b && same_region(a, b))
			continue;
		const struct region *both[2] = {a, b};
		for (const struct region *r : both)
			if (r && r->w > 0 && r->h > 0)
				found[k++] = {r->x, r->y, r->w, r->h};
	}
	if (k == 0)
		return 0;
	qsort(found, (size_t)k, sizeof found[0], by_top);
	int32_t m = 0;
	for (int32_t i = 0; i < k; i++) {
		struct ui_rect *last = m > 0 ? &out[m - 1] : nullptr;
		const struct ui_rect *r = &found[i];
		// Rects with the same x and width join when the next starts at or above the last one's
		// bottom. Example: {0,100,1236,50} and {0,150,1236,40} become {0,100,1236,90}.
		if (last && last->x == r->x && last->w == r->w &&
		    (int64_t)r->y <= (int64_t)last->y + last->h) {
			cover(last, r);
			continue;
		}
		// Once cap rects are out, each further one grows the last to cover it, which can also
		// cover unchanged strips in between; last is set here, since m equals cap and cap is
		// positive.
		if (m == cap) {
			cover(last, r);
			continue;
		}
		out[m++] = *r;
	}
	return m;
}
