/* Shared placement of the screens: the window's state, the screen
 * procedure and the commit, the chrome, rows, entry bars, paged lists and
 * the pager (see place.h). */
#include "screens/place.h"

#include <stdio.h>
#include <string.h>

#include <gtk/gtk.h>

#include "core/text.h"
#include "screens/keyboard.h"
#include "screens/labels.h"
#include "screens/refresh.h"
#include "screens/sizes.h"
#include "screens/taps.h"

/* A header's markup, terminator included. */
#define HEADER_MARKUP_CAP 512

static const char separator_colour[] = "#404040";
static const char strip_colour[] = "#D8D8D8"; /* a day strip's band */
/* The line above the first unread row. */
static const char new_line_markup[] = "<b>——— new ———</b>";
static const char back_cue[] = "‹ ";
static const char field_data_key[] = "tidewick-field";

struct ui_window_state ui_win;
struct answered_message ui_answered;

/* ---- placement ---- */

void place(GtkWidget *w, const struct ui_rect *r)
{
	if (!w)
		return;
	if (!ui_win.canvas || !r) {
		g_object_ref_sink(w);
		gtk_widget_destroy(w);
		g_object_unref(w);
		return;
	}
	gtk_fixed_put(GTK_FIXED(ui_win.canvas), w, r->x, r->y);
	gtk_widget_set_size_request(w, r->w, r->h);
	/* A wrapping label inside a tap area would otherwise wrap at GTK's
	 * default guess of a width, not at the row's edge. */
	if (GTK_IS_EVENT_BOX(w)) {
		GtkWidget *child = gtk_bin_get_child(GTK_BIN(w));
		if (child && GTK_IS_LABEL(child) && gtk_label_get_line_wrap(GTK_LABEL(child)))
			gtk_widget_set_size_request(child, r->w, -1);
	}
	gtk_widget_show(w);
}

void place_at(GtkWidget *w, int32_t x, int32_t y, int32_t wd, int32_t ht)
{
	const struct ui_rect r = {x, y, wd, ht};
	place(w, &r);
}

struct ui_rect rect_of(const struct region *r)
{
	return {r->x, r->y, r->w, r->h};
}

struct ui_rect content_of(const struct region *r)
{
	const int32_t m = geo()->margin;
	return {r->x + m, r->y, r->w - 2 * m, r->h};
}

/* The width of the content of a full-width strip. */
static int32_t content_width(void)
{
	return ui_win.metrics.width - 2 * geo()->margin;
}

/* ---- regions ---- */

struct region *first_region(struct screen_layout *l, int32_t kind)
{
	for (int32_t i = 0; i < l->count && i < UI_MAX_REGIONS; i++)
		if (l->regions[i].kind == kind)
			return &l->regions[i];
	return nullptr;
}

const struct region *first_region(const struct screen_layout *l, int32_t kind)
{
	return first_region(const_cast<struct screen_layout *>(l), kind);
}

const struct region *row_region(const struct screen_layout *l, int32_t n)
{
	for (int32_t i = 0; i < l->count && i < UI_MAX_REGIONS; i++)
		if (l->regions[i].kind == REGION_ROW && n-- == 0)
			return &l->regions[i];
	return nullptr;
}

/* ---- the screen procedure and the commit ---- */

static void destroy_each(GtkWidget *w, void *)
{
	gtk_widget_destroy(w);
}

bool screen_begin(int screen)
{
	if (!ui_win.canvas)
		return false;
	keyboard_forget();
	gtk_container_foreach(GTK_CONTAINER(ui_win.canvas), destroy_each, nullptr);
	ui_win.banner_label = nullptr;
	ui_win.pending_screen = screen;
	return true;
}

void screen_layout_of(const struct chrome_spec *c, const struct row_spec *rows, int32_t n,
                      struct screen_layout *out)
{
	if (ui_layout_build(&ui_win.metrics, c, rows, n, out) != 0)
		memset(out, 0, sizeof *out);
}

void screen_finish(int screen, const struct screen_layout *l)
{
	ui_win.pending_screen = screen;
	screen_commit(l);
}

struct chrome_spec chrome_of(const char *title, const char *banner, const char *footer_id,
                             int32_t footer_height)
{
	struct chrome_spec c = {};
	c.title = title;
	c.banner = banner;
	c.footer_id = footer_id;
	c.header_height = geo()->header_height;
	c.banner_height = geo()->banner_height;
	c.footer_height = footer_height;
	return c;
}

void screen_commit(const struct screen_layout *layout)
{
	if (!ui_win.canvas || !layout)
		return;
	ui_win.current_screen = ui_win.pending_screen;
	if (!ui_win.has_previous || ui_win.force_full) {
		refresh_full();
	} else {
		refresh_commit(&ui_win.previous, layout);
	}
	ui_win.previous = *layout;
	ui_win.has_previous = 1;
	ui_win.force_full = 0;
}

/* ---- chrome ---- */

static void on_header(const struct region *h, const char *title, int32_t reserve)
{
	const int screen = ui_win.pending_screen;
	const bool tappable = screen != SCREEN_SETUP;
	const char *cue = (tappable && screen != SCREEN_HOME) ? back_cue : "";
	static const char open_b[] = "<b>", close_b[] = "</b>";
	const size_t room =
	    HEADER_MARKUP_CAP - 1 - (sizeof open_b - 1) - (sizeof close_b - 1) - strlen(cue);
	std::string markup = std::string(open_b) + cue + escape_fit(title, room) + close_b;
	GtkWidget *label = mk_label(markup.c_str(), 0);
	centre_line(label);
	/* A title wider than its room ends in "…", left of the buttons. */
	ellipsize_end(label);
	struct ui_rect r = content_of(h);
	if (reserve > 0 && r.w - reserve > 0)
		r.w -= reserve;
	if (!tappable) {
		place(label, &r);
		return;
	}
	GtkWidget *area = tap_widget(label, TAP_BARE, nullptr, nullptr);
	/* Drawn on the canvas, not in a window of its own, so that the
	 * "mark read" button placed over it stays visible. */
	gtk_event_box_set_visible_window(GTK_EVENT_BOX(area), FALSE);
	place(area, &r);
}

void place_chrome(const struct chrome_spec *c, const struct screen_layout *l,
                  const char *mark_read_channel, const char *mark_read_ts)
{
	if (!ui_win.canvas || !c || !l)
		return;
	const struct region *h = first_region(l, REGION_HEADER);
	if (h) {
		const struct ui_geometry *s = geo();
		const int32_t reserve =
		    c->header_reserve + (mark_read_channel ? s->mark_read_width + 2 * s->pager_inset : 0);
		on_header(h, c->title, reserve);
		if (mark_read_channel) {
			GtkWidget *b = tap_button("mark read", TAP_MARK_READ, mark_read_channel,
			                          mark_read_ts, nullptr, 1);
			place_at(b, h->x + h->w - s->margin - s->pager_inset - s->mark_read_width,
			         h->y + 2, s->mark_read_width, h->h - 4);
		}
	}
	const struct region *b = first_region(l, REGION_BANNER);
	if (b) {
		GtkWidget *label = mk_label(nullptr, 0);
		const struct ui_rect r = content_of(b);
		fit_banner(label, ui_win.banner_text, r.w, r.h);
		centre_line(label);
		place(label, &r);
		ui_win.banner_label = label;
	}
}

/* ---- rows ---- */

void place_separator(const struct region *row)
{
	GtkWidget *line = gtk_event_box_new();
	paint_bg(line, separator_colour);
	const struct ui_rect r = content_of(row);
	const int32_t h = geo()->separator_height;
	place_at(line, r.x, row->y + row->h - h, r.w, h);
}

void place_row(GtkWidget *w, const struct region *r)
{
	const struct ui_rect rect = content_of(r);
	place(w, &rect);
}

void place_text_rows(const struct screen_layout *l, int32_t first_index, const char *text)
{
	for (int32_t i = 0; i < l->count && i < UI_MAX_REGIONS; i++) {
		const struct region *r = &l->regions[i];
		if (r->kind == REGION_ROW && r->index >= first_index)
			place_row(mk_label(text, 0), r);
	}
}

/* ---- entry bars ---- */

/* A tap on an entry aims the keyboard at it, unless it already is. The
 * press goes on to the entry, which takes the focus. */
static gboolean on_entry_press(GtkWidget *entry, GdkEventButton *, gpointer data)
{
	if (keyboard_target() != entry)
		keyboard_open(entry, KB_LOWER, static_cast<const struct keyboard_field *>(data));
	return FALSE;
}

static void field_free(gpointer data, GClosure *)
{
	delete static_cast<struct keyboard_field *>(data);
}

GtkWidget *place_entry_bar(const struct ui_rect *r, int kind, const char *id, const char *ts,
                           const char *initial, const char *button_label, bool lines)
{
	GtkWidget *bar = gtk_fixed_new();
	gtk_fixed_set_has_window(GTK_FIXED(bar), TRUE);
	paint_bg(bar, background_colour);
	const struct ui_geometry *s = geo();
	const int32_t space = s->bar_button_width + 2 * s->pager_inset;
	const int32_t ew = r->w - space, eh = r->h - 2 * s->field_gap;
	GtkWidget *entry, *holder;
	if (lines) {
		/* Several lines that wrap, scrolled to what is typed. */
		entry = tap_text_field(kind, or_empty(id), or_empty(ts), initial);
		holder = gtk_scrolled_window_new(nullptr, nullptr);
		gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(holder), GTK_POLICY_NEVER,
		                               GTK_POLICY_AUTOMATIC);
		gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(holder), GTK_SHADOW_IN);
		gtk_container_add(GTK_CONTAINER(holder), entry);
	} else {
		entry = tap_entry(kind, or_empty(id), or_empty(ts), initial);
		holder = entry;
	}
	gtk_widget_set_size_request(holder, ew, eh);
	gtk_fixed_put(GTK_FIXED(bar), holder, 0, 0);
	GtkWidget *button = tap_button(button_label, kind, or_empty(id), or_empty(ts), entry, 1);
	gtk_widget_set_size_request(button, s->bar_button_width, lines ? s->row_min_height : eh);
	gtk_fixed_put(GTK_FIXED(bar), button, r->w - space + s->pager_inset, s->field_gap);
	gtk_widget_show_all(bar);
	struct keyboard_field *field = new keyboard_field{bar, *r, {r->x, r->y, ew, eh}};
	g_signal_connect_data(entry, "button-press-event", G_CALLBACK(on_entry_press), field,
	                      field_free, GConnectFlags(0));
	g_object_set_data(G_OBJECT(entry), field_data_key, field);
	place(bar, r);
	return entry;
}

void aim_keyboard(GtkWidget *entry)
{
	const void *field = entry ? g_object_get_data(G_OBJECT(entry), field_data_key) : nullptr;
	keyboard_open(entry, KB_LOWER, static_cast<const struct keyboard_field *>(field));
}

/* ---- paged lists ---- */

/* A short digest of a row's text (FNV-1a, 8 hex digits) for its region id:
 * a row whose text changed (an edit, a reaction, a reply count) is a
 * changed region, refreshed on the panel, though its message stays. */
static std::string text_digest(const std::string &s)
{
	uint32_t h = 2166136261u;
	for (unsigned char c : s) {
		h ^= c;
		h *= 16777619u;
	}
	char hex[9];
	snprintf(hex, sizeof hex, "%08x", (unsigned)h);
	return hex;
}

/* The label the rows are measured with: made as every row's label is,
 * kept for the life of the process, never placed. */
static GtkWidget *row_probe(void)
{
	static GtkWidget *probe;
	static int32_t probe_px;
	if (!probe) {
		/* In a window that is never shown: a widget without a top-level
		 * never gets the font its style was given. */
		GtkWidget *holder = gtk_window_new(GTK_WINDOW_POPUP);
		probe = mk_label(nullptr, 1);
		probe_px = geo()->text_px;
		gtk_container_add(GTK_CONTAINER(holder), probe);
	}
	if (probe_px != geo()->text_px) {
		/* The text size changed: measure with the rows' new font. */
		set_font(probe, geo()->text_px);
		probe_px = geo()->text_px;
	}
	return probe;
}

/* The part of a label shown in region r: the label pixels [from, to) of
 * the row's markup, clipped there so that no line shows cut, and under a
 * part that goes on on the next page, the mark that says so. */
static GtkWidget *part_widget(const struct list_row *row, const struct paged_part *p,
                              const struct region *r)
{
	GtkWidget *label = mk_label(row->markup.c_str(), 1);
	const int32_t width = content_of(r).w;
	const int32_t whole = pages_text_height(row_probe(), row->markup.c_str(), width);
	GtkWidget *child = label;
	if (p->from > 0 || p->to < whole) {
		GtkWidget *window = gtk_event_box_new(); /* its window clips the label */
		paint_bg(window, background_colour);
		gtk_widget_set_size_request(window, width, p->to - p->from);
		GtkWidget *inner = gtk_fixed_new();
		gtk_widget_set_size_request(label, width, -1);
		gtk_fixed_put(GTK_FIXED(inner), label, 0, -p->from);
		gtk_container_add(GTK_CONTAINER(window), inner);
		child = gtk_fixed_new();
		gtk_fixed_put(GTK_FIXED(child), window, 0, 0);
		if (p->cut) {
			GtkWidget *mark = mk_label(PAGES_CONTINUES_MARKUP, 1);
			gtk_widget_set_size_request(mark, width, -1);
			gtk_fixed_put(GTK_FIXED(child), mark, 0, p->to - p->from);
		}
		gtk_widget_show_all(child);
	}
	if (row->kind < 0 && !row->turns)
		return child;
	GtkWidget *area = tap_widget(child, row->kind, row->id, row->ts);
	if (row->turns)
		tap_set_turns(area);
	return area;
}

/* A band across a row region: a day strip, or the "new" line. */
static void place_band(const struct region *r, const char *markup, const char *colour, bool turns)
{
	GtkWidget *band = gtk_event_box_new();
	paint_bg(band, colour);
	GtkWidget *label = mk_label(markup, 0);
	gtk_misc_set_padding(GTK_MISC(label), geo()->pager_inset, (r->h - geo()->text_px) / 2 - 2);
	gtk_container_add(GTK_CONTAINER(band), label);
	gtk_widget_show(label);
	if (turns) {
		/* A strip between rows turns pages like the rows around it. */
		GtkWidget *area = tap_widget(band, -1, nullptr, nullptr);
		tap_set_turns(area);
		band = area;
	}
	place_row(band, r);
}

/* The layout of a page of rows under the chrome: the fixed rows, then one
 * layout row per part of the page (ids that change with the part). */
static void layout_page(const std::vector<struct list_row> &rows, const struct chrome_spec *c,
                        int32_t first_rows, const struct row_spec *fixed,
                        struct paged_screen *out)
{
	struct row_spec specs[UI_MAX_ROWS];
	int32_t n = 0;
	for (int32_t i = 0; i < first_rows && n < UI_MAX_ROWS; i++)
		specs[n++] = fixed[i];
	out->ids.clear();
	out->ids.reserve((size_t)out->view.count);
	for (int32_t i = 0; i < out->view.count; i++) {
		const struct paged_part *p = &out->view.parts[i];
		const struct list_row &r = rows[(size_t)p->row];
		std::string id;
		if (p->strip == PART_DAY)
			id = std::string("day:") + or_empty(r.day);
		else if (p->strip == PART_NEW)
			id = std::string("new:") + r.row_id;
		else
			id = std::string(r.row_id) + (p->from ? "+" + std::to_string(p->from) : "") +
			     (p->cut ? "-" + std::to_string(p->to) : "") + "#" +
			     text_digest(r.markup);
		out->ids.push_back(id);
	}
	for (int32_t i = 0; i < out->view.count && n < UI_MAX_ROWS; i++)
		specs[n++] = {out->ids[(size_t)i].c_str(), 1, out->view.parts[i].height};
	if (rows.empty() && n < UI_MAX_ROWS)
		specs[n++] = {"__empty__", 1, 0};
	screen_layout_of(c, specs, n, &out->layout);
}

static std::vector<struct paged_row> measured_rows(const std::vector<struct list_row> &rows)
{
	std::vector<struct paged_row> measure;
	measure.reserve(rows.size());
	for (const struct list_row &r : rows)
		measure.push_back({r.markup.c_str(), r.day, r.is_new});
	return measure;
}

/* The room the list has under the chrome and the fixed rows. */
static int32_t list_area(const struct chrome_spec *c, int32_t first_rows,
                         const struct row_spec *fixed)
{
	int32_t fixed_height = 0;
	for (int32_t i = 0; i < first_rows; i++)
		fixed_height += fixed[i].height;
	return ui_win.metrics.height - c->header_height - c->banner_height - c->footer_height -
	       fixed_height;
}

void paged_layout(const std::vector<struct list_row> &rows, const struct chrome_spec *c,
                  int32_t page, int32_t first_rows, const struct row_spec *fixed,
                  struct paged_screen *out)
{
	const std::vector<struct paged_row> measure = measured_rows(rows);
	pages_split(row_probe(), measure.data(), (int32_t)measure.size(), content_width(),
	            list_area(c, first_rows, fixed), page, &out->view);
	layout_page(rows, c, first_rows, fixed, out);
}

void paged_layout_at(const std::vector<struct list_row> &rows, const struct chrome_spec *c,
                     const struct paged_anchor *at, struct paged_screen *out)
{
	const std::vector<struct paged_row> measure = measured_rows(rows);
	pages_anchor(row_probe(), measure.data(), (int32_t)measure.size(), content_width(),
	             list_area(c, 0, nullptr), at, &out->view);
	layout_page(rows, c, 0, nullptr, out);
}

void place_paged(const std::vector<struct list_row> &rows, const struct paged_screen *ps,
                 int32_t first_row, const char *empty_text, bool turns)
{
	const struct screen_layout *l = &ps->layout;
	if (rows.empty()) {
		place_text_rows(l, first_row, empty_text);
		return;
	}
	int32_t bottom = -1; /* the bottom of the last row placed */
	const struct region *last_row = nullptr;
	for (int32_t i = 0; i < l->count && i < UI_MAX_REGIONS; i++) {
		const struct region *r = &l->regions[i];
		const int32_t k = r->index - first_row;
		if (r->kind != REGION_ROW || k < 0 || k >= ps->view.count)
			continue;
		bottom = r->y + r->h;
		last_row = r;
		const struct paged_part *p = &ps->view.parts[k];
		const struct list_row *row = &rows[(size_t)p->row];
		if (p->strip == PART_DAY) {
			place_band(r, ("<b>" + escape(or_empty(row->day)) + "</b>").c_str(),
			           strip_colour, turns);
			continue;
		}
		if (p->strip == PART_NEW) {
			place_band(r, new_line_markup, background_colour, turns);
			continue;
		}
		place_row(part_widget(row, p, r), r);
		const bool last =
		    k + 1 >= ps->view.count || r->index + 1 >= first_row + l->rows_placed;
		if (!last)
			place_separator(r);
	}
	/* The room below the last row turns pages too. */
	const struct region *footer = first_region(l, REGION_FOOTER);
	const int32_t end = footer ? footer->y : ui_win.metrics.height;
	if (turns && last_row && end > bottom) {
		GtkWidget *area = tap_widget(nullptr, -1, nullptr, nullptr);
		tap_set_turns(area);
		/* A pixel narrower than a row, so that rows are told from it by
		 * their width alone. */
		const struct ui_rect rest = {content_of(last_row).x, bottom,
		                             content_of(last_row).w - 1, end - bottom};
		place(area, &rest);
	}
}

/* ---- the pager ---- */

void place_pager(int32_t x, int32_t y, int32_t w, int32_t h, const char *left_label,
                 int32_t left_kind, int left_on, const char *right_label, int32_t right_kind,
                 int right_on, const std::string &position, const char *write_label,
                 const char *channel, const char *thread_ts, int newest_on)
{
	const struct ui_geometry *s = geo();
	const int32_t inset = s->pager_inset, gap = s->field_gap;
	/* The middle: the position, then on message screens "newest" (its
	 * place kept while it is not shown) and "write". */
	const int32_t extra = write_label ? 2 * (s->bar_button_width + inset) : 0;
	GtkWidget *where = mk_label(escape(position.c_str()).c_str(), 0);
	/* The position as wide as its text needs, at least the usual width
	 * while the buttons keep theirs. */
	const int32_t needed = text_width(where, position.c_str()) + 2 * inset;
	int32_t pos = s->pager_position_width;
	if (w - pos - extra < 2 * (s->bar_button_width + 2 * inset))
		pos = w - extra - 2 * (s->bar_button_width + 2 * inset);
	if (pos < needed)
		pos = needed;
	const int32_t bw = (w - pos - extra) / 2 - 2 * inset;
	const int32_t bh = h - 2 * gap;
	place_at(tap_button(left_label, left_kind, nullptr, nullptr, nullptr, left_on), x + inset,
	         y + gap, bw, bh);
	const int32_t where_x = x + inset + bw + inset;
	gtk_misc_set_alignment(GTK_MISC(where), 0.5f, 0.5f);
	place_at(where, where_x, y + gap, pos, bh);
	if (write_label) {
		const int32_t bx = where_x + pos + inset, bwid = s->bar_button_width;
		if (newest_on)
			place_at(tap_button("newest", TAP_NEWEST, nullptr, nullptr, nullptr, 1), bx,
			         y + gap, bwid, bh);
		place_at(tap_button(write_label, TAP_WRITE, or_empty(channel), or_empty(thread_ts),
		                    nullptr, 1),
		         bx + bwid + inset, y + gap, bwid, bh);
	}
	place_at(tap_button(right_label, right_kind, nullptr, nullptr, nullptr, right_on),
	         x + w - inset - bw, y + gap, bw, bh);
}

std::string position_text(const struct paged_view *v, bool newest, bool oldest)
{
	std::string t = std::to_string(v->page + 1) + " of " + std::to_string(v->pages);
	if (newest)
		t += " · newest";
	else if (oldest)
		t += " · oldest";
	return t;
}

void report_page(const struct paged_view *v, struct ui_page *shown,
                 const std::vector<struct list_row> *rows)
{
	if (!shown)
		return;
	*shown = ui_page{};
	shown->page = v->page;
	shown->pages = v->pages;
	shown->newest = v->at_end;
	if (!rows || v->first_row < 0 || v->last_row < 0 ||
	    (size_t)v->last_row >= rows->size() || (size_t)v->first_row >= rows->size())
		return;
	text_copy(shown->first_ts, sizeof shown->first_ts, (*rows)[(size_t)v->first_row].row_id);
	shown->first_line = v->first_line;
	text_copy(shown->last_ts, sizeof shown->last_ts, (*rows)[(size_t)v->last_row].row_id);
	shown->last_line = v->last_line;
}

/* ---- paged lists ---- */

struct list_page list_page_of(int32_t total, int32_t per, int32_t page)
{
	struct list_page p;
	if (per < 1)
		per = 1;
	p.pages = total > 0 ? (total + per - 1) / per : 1;
	p.page = page >= p.pages ? p.pages - 1 : page < 0 ? 0 : page;
	p.first = p.page * per;
	p.on_page = total - p.first < per ? total - p.first : per;
	return p;
}

/* The rows of one page: the note, then items [first, first + n). */
static int32_t list_rows(const char *note, const void *items, list_item_row_fn item_row,
                         int32_t first, int32_t n, std::string *ids, struct row_spec *rows)
{
	int32_t k = 0;
	ids[k] = std::string("__note__ ") + or_empty(note);
	rows[k] = {ids[k].c_str(), 1, 0};
	k++;
	if (n <= 0) {
		rows[k++] = {"__empty__", 1, 0};
		return k;
	}
	for (int32_t i = 0; i < n && k < UI_MAX_ROWS; i++, k++) {
		int32_t lines = 1;
		item_row(items, first + i, &ids[k], &lines);
		rows[k] = {ids[k].c_str(), lines, 0};
	}
	return k;
}

struct list_page list_layout_page(struct chrome_spec *c, const char *note, int32_t total,
                                  int32_t page, const void *items, list_item_row_fn item_row,
                                  const char *pager_tag, char *pager, std::string *ids,
                                  struct row_spec *rows, struct screen_layout *l)
{
	/* How many rows a page holds: as many as the screen places. */
	int32_t n = list_rows(note, items, item_row, 0,
	                      total < UI_MAX_ROWS - 1 ? total : UI_MAX_ROWS - 1, ids, rows);
	screen_layout_of(c, rows, n, l);
	const struct list_page lp = list_page_of(total, l->rows_placed - 1, page);
	n = list_rows(note, items, item_row, lp.first, lp.on_page, ids, rows);
	snprintf(pager, PAGER_ID_CAP, "%s:%d/%d", pager_tag, (int)lp.page + 1, (int)lp.pages);
	c->footer_id = pager;
	screen_layout_of(c, rows, n, l);
	return lp;
}

void place_list_pager(const struct screen_layout *l, const struct list_page *p)
{
	const struct region *f = first_region(l, REGION_FOOTER);
	if (!f)
		return;
	const std::string where = std::to_string(p->page + 1) + " of " + std::to_string(p->pages);
	place_pager(f->x + geo()->margin, f->y, content_of(f).w, f->h, "previous", TAP_PICK_PREV,
	            p->page > 0, "next", TAP_PICK_NEXT, p->page + 1 < p->pages, where);
}

void list_page_shown(const struct list_page *p, const char *first_id, const char *last_id,
                     struct ui_page *shown)
{
	if (!shown)
		return;
	*shown = ui_page{};
	shown->page = p->page;
	shown->pages = p->pages;
	shown->newest = p->page + 1 >= p->pages;
	if (p->on_page > 0) {
		snprintf(shown->first_ts, sizeof shown->first_ts, "%s", or_empty(first_id));
		snprintf(shown->last_ts, sizeof shown->last_ts, "%s", or_empty(last_id));
	}
}
