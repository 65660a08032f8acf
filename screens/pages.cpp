/* Paging message lists: labels measured with a probe label made exactly as
 * the rows' labels are (the caller's: "sans" at the text size, wrapping at words
 * then characters, as wide as the row), pages filled greedily from
 * the first row, and rows taller than a page cut at line boundaries. */
#include "screens/pages.h"

#include <string.h>

#include <vector>

#include <gtk/gtk.h>

#include "screens/sizes.h"

namespace
{

/* Measures markup at width; bottoms gets the bottom of every line. */
int32_t measure(GtkWidget *l, const char *markup, int32_t width, std::vector<int32_t> *bottoms)
{
	gtk_label_set_markup(GTK_LABEL(l), markup && *markup ? markup : "");
	gtk_widget_set_size_request(l, width, -1);
	GtkRequisition req;
	gtk_widget_size_request(l, &req);
	if (bottoms) {
		bottoms->clear();
		PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(l));
		PangoLayoutIter *it = pango_layout_get_iter(layout);
		do {
			PangoRectangle logical;
			pango_layout_iter_get_line_extents(it, nullptr, &logical);
			bottoms->push_back((logical.y + logical.height + PANGO_SCALE - 1) /
			                   PANGO_SCALE);
		} while (pango_layout_iter_next_line(it));
		pango_layout_iter_free(it);
	}
	return req.height > 0 ? req.height : 1;
}

bool same_day(const char *a, const char *b)
{
	return strcmp(a ? a : "", b ? b : "") == 0;
}

bool has_day(const char *d)
{
	return d && *d;
}

} // namespace

int32_t pages_text_height(GtkWidget *probe, const char *markup, int32_t width)
{
	return measure(probe, markup, width, nullptr);
}

void pages_split(GtkWidget *probe, const struct paged_row *rows, int32_t n, int32_t width,
                 int32_t area, int32_t page, struct paged_view *out)
{
	memset(out, 0, sizeof *out);
	out->pages = 1;
	const struct ui_geometry *geo = ui_size_current();
	const int32_t row_pad = geo->list_row_pad, strip_height = geo->strip_height;
	if (!probe || !rows || n <= 0 || area <= row_pad + strip_height)
		return;
	if (page < 0)
		page = 0;
	/* The page being filled, and the parts of the wanted one. */
	int32_t current = 0, used = 0, made = 0;
	struct paged_view keep = {};
	/* keep holds the page being filled until the wanted one is done, so
	 * that it ends as the wanted page or, with fewer pages, the last. */
	auto start_page = [&]() {
		if (current <= page) {
			keep.count = 0;
			keep.page = current;
		}
	};
	auto add = [&](struct paged_part p) {
		used += p.height;
		made++;
		if (current <= page && keep.count < PAGES_MAX_ROWS)
			keep.parts[keep.count++] = p;
	};
	auto next_page = [&]() {
		current++;
		used = 0;
		made = 0;
		start_page();
	};
	start_page();
	std::vector<int32_t> bottoms;
	for (int32_t i = 0; i < n; i++) {
		const int32_t h = measure(probe, rows[i].markup, width, nullptr);
		int32_t from = 0;
		while (from < h) {
			const bool strip = has_day(rows[i].day) &&
			                   (made == 0 || (from == 0 && i > 0 &&
			                                  !same_day(rows[i].day, rows[i - 1].day)));
			const int32_t strip_h = strip ? strip_height : 0;
			const int32_t need = strip_h + (h - from) + row_pad;
			const int32_t rows_needed = strip ? 2 : 1;
			if (made > 0 &&
			    (used + need > area || made + rows_needed > PAGES_MAX_ROWS)) {
				next_page();
				continue;
			}
			int32_t to = h;
			if (need > area - used) {
				/* Taller than an empty page: the lines that fit. */
				if (bottoms.empty() || from == 0)
					measure(probe, rows[i].markup, width, &bottoms);
				const int32_t room = area - used - strip_h - row_pad;
				to = from;
				for (int32_t b : bottoms)
					if (b > from && b - from <= room)
						to = b;
				if (to <= from)
					to = from + room; /* one line taller than a page */
			}
			if (strip)
				add({i, 1, 0, 0, strip_height});
			add({i, 0, from, to, (to - from) + row_pad});
			from = to;
			if (from < h)
				next_page();
		}
		bottoms.clear();
	}
	*out = keep;
	out->pages = current + 1;
}
