/* Paging lists: labels measured with a probe label made exactly as the
 * rows' labels are (the caller's: "sans" at the text size, wrapping at
 * words then characters, as wide as the row), pages filled greedily from a
 * position forwards or backwards, and rows taller than a page cut at line
 * boundaries. */
#include "screens/pages.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtk/gtk.h>

#include "screens/sizes.h"

namespace
{

/* Heights measured before, by markup, width and text size: a repaint or a
 * page turn measures nothing again. Emptied when it grows past the cap. */
constexpr size_t height_cache_cap = 4096;
std::unordered_map<std::string, int32_t> height_cache;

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

/* A piece of a row on a page: its label pixels [from, to). */
struct span {
	int32_t row, from, to;
};

/* A position in the list: before pixel y of row's label (row == n: the end). */
struct pos {
	int32_t row, y;
};

/* The rows being paged, measured on demand. */
class pager
{
      public:
	pager(GtkWidget *probe, const struct paged_row *rows, int32_t n, int32_t width,
	      int32_t area)
	    : probe_(probe), rows_(rows), n_(n), width_(width), area_(area),
	      heights_((size_t)n, -1), bottoms_((size_t)n)
	{
		const struct ui_geometry *g = ui_size_current();
		pad_ = g->list_row_pad;
		strip_ = g->strip_height;
		mark_ = pages_text_height(probe, PAGES_CONTINUES_MARKUP, width);
	}

	int32_t count() const { return n_; }

	/* Too little room for any row: one empty page. */
	bool cramped() const { return area_ <= pad_ + 2 * strip_ + mark_ + 1; }

	int32_t height(int32_t i)
	{
		if (heights_[(size_t)i] < 0)
			heights_[(size_t)i] = pages_text_height(probe_, rows_[i].markup, width_);
		return heights_[(size_t)i];
	}

	const std::vector<int32_t> &bottoms(int32_t i)
	{
		std::vector<int32_t> &b = bottoms_[(size_t)i];
		if (b.empty())
			measure(probe_, rows_[i].markup, width_, &b);
		return b;
	}

	/* Pixel of the top of line `line` of row i (0 for line 0 or a line
	 * past the row's last). */
	int32_t line_top(int32_t i, int32_t line)
	{
		if (line <= 0)
			return 0;
		const std::vector<int32_t> &b = bottoms(i);
		return (size_t)line <= b.size() && b[(size_t)line - 1] < height(i)
		           ? b[(size_t)line - 1]
		           : 0;
	}

	/* The line of row i that starts at or before pixel y. */
	int32_t line_at(int32_t i, int32_t y)
	{
		if (y <= 0)
			return 0;
		int32_t line = 0;
		for (int32_t b : bottoms(i))
			if (b <= y)
				line++;
		return line;
	}

	/* The height and layout rows a page of these spans takes. */
	void cost(const std::vector<span> &spans, int32_t *pixels, int32_t *layout_rows)
	{
		int32_t h = 0, r = 0;
		for (size_t k = 0; k < spans.size(); k++) {
			const span &s = spans[k];
			const int32_t strips = strip_above(s, k == 0) + new_above(s);
			h += s.to - s.from + pad_ + strips * strip_;
			if (s.to < height(s.row))
				h += mark_;
			r += 1 + strips;
		}
		*pixels = h;
		*layout_rows = r;
	}

	bool fits(const std::vector<span> &spans)
	{
		int32_t h, r;
		cost(spans, &h, &r);
		return h <= area_ && r <= PAGES_MAX_ROWS;
	}

	/* The page that starts at p: whole rows while they fit; a row taller
	 * than the page alone is cut at the last line that fits. */
	std::vector<span> forward(pos p, pos *end)
	{
		std::vector<span> spans;
		while (p.row < n_) {
			spans.push_back({p.row, p.y, height(p.row)});
			if (fits(spans)) {
				p = {p.row + 1, 0};
				continue;
			}
			spans.pop_back();
			if (!spans.empty())
				break;
			/* Alone and too tall: the lines that fit, at least one pixel. */
			int32_t to = p.y;
			for (int32_t b : bottoms(p.row)) {
				if (b <= p.y || b >= height(p.row))
					continue;
				std::vector<span> trial = {{p.row, p.y, b}};
				if (fits(trial))
					to = b;
			}
			if (to <= p.y)
				to = p.y + room_alone(p.row, p.y);
			spans.push_back({p.row, p.y, to});
			p = to >= height(p.row) ? pos{p.row + 1, 0} : pos{p.row, to};
			break;
		}
		*end = p;
		return spans;
	}

	/* The page that ends just before e: whole rows while they fit; a row
	 * taller than the page alone starts at the first line that fits. */
	std::vector<span> backward(pos e, pos *start)
	{
		std::vector<span> spans;
		if (e.y <= 0) {
			e.row--;
			if (e.row >= 0)
				e.y = height(e.row);
		}
		while (e.row >= 0) {
			spans.insert(spans.begin(), span{e.row, 0, e.y});
			if (fits(spans)) {
				e.row--;
				if (e.row >= 0)
					e.y = height(e.row);
				continue;
			}
			spans.erase(spans.begin());
			if (!spans.empty())
				break;
			int32_t from = -1;
			const std::vector<int32_t> &b = bottoms(e.row);
			for (size_t j = b.size(); j-- > 0;) {
				if (b[j] >= e.y)
					continue;
				std::vector<span> trial = {{e.row, b[j], e.y}};
				if (fits(trial))
					from = b[j];
			}
			if (from < 0) {
				const int32_t room = room_alone(e.row, 0);
				from = e.y > room ? e.y - room : 0;
			}
			spans.push_back({e.row, from, e.y});
			break;
		}
		*start = spans.empty() ? pos{0, 0} : pos{spans[0].row, spans[0].from};
		return spans;
	}

	void fill(const std::vector<span> &spans, struct paged_view *out)
	{
		out->count = 0;
		out->first_row = out->last_row = -1;
		out->first_line = out->last_line = 0;
		for (size_t k = 0; k < spans.size(); k++) {
			const span &s = spans[k];
			if (strip_above(s, k == 0))
				add(out, {s.row, PART_DAY, 0, 0, 0, strip_});
			if (new_above(s))
				add(out, {s.row, PART_NEW, 0, 0, 0, strip_});
			const int32_t cut = s.to < height(s.row) ? 1 : 0;
			add(out, {s.row, PART_TEXT, s.from, s.to, cut,
			          s.to - s.from + pad_ + (cut ? mark_ : 0)});
		}
		if (spans.empty())
			return;
		const span &first = spans.front(), &last = spans.back();
		out->first_row = first.row;
		out->first_line = line_at(first.row, first.from);
		out->last_row = last.row;
		out->last_line = last.to < height(last.row) ? line_at(last.row, last.to) : 0;
		out->at_end = last.row == n_ - 1 && last.to >= height(last.row);
	}

      private:
	bool strip_above(const span &s, bool top) const
	{
		const char *d = rows_[s.row].day;
		return has_day(d) &&
		       (top || (s.from == 0 && s.row > 0 && !same_day(d, rows_[s.row - 1].day)));
	}

	bool new_above(const span &s) const
	{
		return s.from == 0 && rows_[s.row].is_new;
	}

	/* The pixels a part of row i from y may take on a page of its own. */
	int32_t room_alone(int32_t i, int32_t y)
	{
		const int32_t strips = (has_day(rows_[i].day) ? 1 : 0) + (y == 0 && rows_[i].is_new);
		const int32_t room = area_ - pad_ - mark_ - strips * strip_;
		return room > 1 ? room : 1;
	}

	static void add(struct paged_view *out, struct paged_part p)
	{
		if (out->count < PAGES_MAX_ROWS)
			out->parts[out->count++] = p;
	}

	GtkWidget *probe_;
	const struct paged_row *rows_;
	int32_t n_, width_, area_, pad_ = 0, strip_ = 0, mark_ = 0;
	std::vector<int32_t> heights_;
	std::vector<std::vector<int32_t>> bottoms_;
};

bool at_start(pos p)
{
	return p.row <= 0 && p.y <= 0;
}

/* Pages after end, counted by filling them. */
int32_t pages_after(pager &pg, pos end)
{
	int32_t k = 0;
	while (end.row < pg.count() && k < 100000) {
		pos e;
		pg.forward(end, &e);
		if (e.row == end.row && e.y == end.y)
			break;
		end = e;
		k++;
	}
	return k;
}

void empty_view(struct paged_view *out)
{
	memset(out, 0, sizeof *out);
	out->pages = 1;
	out->first_row = out->last_row = -1;
	out->at_end = 1;
}

} // namespace

int32_t pages_text_height(GtkWidget *probe, const char *markup, int32_t width)
{
	std::string key = std::to_string(width) + ":" + std::to_string(ui_size_current()->text_px) +
	                  ":" + (markup ? markup : "");
	auto found = height_cache.find(key);
	if (found != height_cache.end())
		return found->second;
	const int32_t h = measure(probe, markup, width, nullptr);
	if (height_cache.size() >= height_cache_cap)
		height_cache.clear();
	height_cache.emplace(std::move(key), h);
	return h;
}

/* Positions in list order. */
static bool before(pos a, pos b)
{
	return a.row < b.row || (a.row == b.row && a.y < b.y);
}

void pages_anchor(GtkWidget *probe, const struct paged_row *rows, int32_t n, int32_t width,
                  int32_t area, const struct paged_anchor *at, struct paged_view *out)
{
	empty_view(out);
	if (!probe || !rows || n <= 0)
		return;
	pager pg(probe, rows, n, width, area);
	if (pg.cramped())
		return;
	/* The pages, laid out backwards from the newest row: page k starts at
	 * starts[k] and ends where page k + 1 starts. Older rows added later
	 * add pages before them and change none of them. */
	std::vector<pos> starts;
	for (pos end = {n, 0}; !at_start(end) && starts.size() < 100000;) {
		pos start;
		pg.backward(end, &start);
		if (!before(start, end))
			break; /* no progress: never loop */
		starts.push_back(start);
		end = start;
	}
	if (starts.empty())
		return;
	std::reverse(starts.begin(), starts.end());
	const int32_t pages = (int32_t)starts.size();
	/* The page holding the anchor's position: the last one starting at
	 * or before it (BEFORE: strictly before it). */
	int32_t k = pages - 1;
	const bool inside = at && at->row >= 0 && at->row < n;
	if (inside && at->kind != PAGED_NEWEST) {
		pos p = {at->row, at->kind == PAGED_AFTER ? 0 : pg.line_top(at->row, at->line)};
		if (at->kind == PAGED_AFTER)
			p.row++;
		k = 0;
		for (int32_t j = 0; j < pages; j++) {
			const bool holds = at->kind == PAGED_BEFORE ? before(starts[(size_t)j], p)
			                                            : !before(p, starts[(size_t)j]);
			if (holds)
				k = j;
		}
		if (p.row >= n)
			k = pages - 1;
	}
	const pos end = k + 1 < pages ? starts[(size_t)k + 1] : pos{n, 0};
	pos start;
	pg.fill(pg.backward(end, &start), out);
	out->page = k;
	out->pages = pages;
}

void pages_split(GtkWidget *probe, const struct paged_row *rows, int32_t n, int32_t width,
                 int32_t area, int32_t page, struct paged_view *out)
{
	empty_view(out);
	if (!probe || !rows || n <= 0)
		return;
	pager pg(probe, rows, n, width, area);
	if (pg.cramped())
		return;
	if (page < 0)
		page = 0;
	pos p = {0, 0}, end;
	int32_t current = 0;
	std::vector<span> spans = pg.forward(p, &end);
	while (current < page && end.row < n) {
		p = end;
		spans = pg.forward(p, &end);
		current++;
	}
	pg.fill(spans, out);
	out->page = current;
	out->pages = current + 1 + pages_after(pg, end);
}
