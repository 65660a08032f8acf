/* On-screen keyboard: the key tables (letters, accented letters, two pages
 * of symbols, a line break) and pure editing rules, and the GTK panel
 * across the bottom of the canvas that applies them to one entry. A
 * keystroke refreshes only the entry's rectangle; the panel is refreshed
 * when it opens, closes with "hide", or its labels change. */
#include "screens/keyboard.h"

#include <string.h>

#include <iterator>

#include <gtk/gtk.h>

#include "core/text.h"
#include "screens/keyboard_hooks.h"
#include "screens/refresh.h"
#include "screens/sizes.h"

/* ---- key tables ---- */

/* Each key: kind, units, then what it types (and shows) in the lower-case,
 * upper-case, first symbols, second symbols, accented and upper-case
 * accented layers. Every printable ASCII character is on some layer. */
static const struct key_def row0[] = {
    {KEY_CHAR, 1, "q", "Q", "1", "(", "à", "À"}, {KEY_CHAR, 1, "w", "W", "2", ")", "á", "Á"},
    {KEY_CHAR, 1, "e", "E", "3", "[", "â", "Â"}, {KEY_CHAR, 1, "r", "R", "4", "]", "ä", "Ä"},
    {KEY_CHAR, 1, "t", "T", "5", "{", "ã", "Ã"}, {KEY_CHAR, 1, "y", "Y", "6", "}", "å", "Å"},
    {KEY_CHAR, 1, "u", "U", "7", "$", "æ", "Æ"}, {KEY_CHAR, 1, "i", "I", "8", "%", "ç", "Ç"},
    {KEY_CHAR, 1, "o", "O", "9", "^", "è", "È"}, {KEY_CHAR, 1, "p", "P", "0", "~", "é", "É"},
};

static const struct key_def row1[] = {
    {KEY_CHAR, 1, "a", "A", "_", ";", "ê", "Ê"}, {KEY_CHAR, 1, "s", "S", "-", "\\", "ë", "Ë"},
    {KEY_CHAR, 1, "d", "D", "+", "€", "í", "Í"}, {KEY_CHAR, 1, "f", "F", "&", "£", "î", "Î"},
    {KEY_CHAR, 1, "g", "G", "@", "¥", "ï", "Ï"}, {KEY_CHAR, 1, "h", "H", "#", "°", "ñ", "Ñ"},
    {KEY_CHAR, 1, "j", "J", "=", "§", "ó", "Ó"}, {KEY_CHAR, 1, "k", "K", "*", "¿", "ô", "Ô"},
    {KEY_CHAR, 1, "l", "L", "/", "¡", "ö", "Ö"},
};

// On the symbol layers the shift key shows "1/2" or "2/2", the page it is on, because it switches
// between the two pages there.
static const struct key_def row2[] = {
    {KEY_SHIFT, 1, "shift", "shift", "1/2", "2/2", "shift", "shift"},
    {KEY_CHAR, 1, "z", "Z", "`", "«", "ø", "Ø"},
    {KEY_CHAR, 1, "x", "X", "<", "»", "œ", "Œ"},
    {KEY_CHAR, 1, "c", "C", ">", "“", "ß", "ß"},
    {KEY_CHAR, 1, "v", "V", "|", "”", "ú", "Ú"},
    {KEY_CHAR, 1, "b", "B", "'", "–", "ù", "Ù"},
    {KEY_CHAR, 1, "n", "N", "\"", "—", "û", "Û"},
    {KEY_CHAR, 1, "m", "M", ":", "…", "ü", "Ü"},
    {KEY_DEL, 1, "del", "del", "del", "del", "del", "del"},
};

// The space takes three units and the line break two, so this row's ten units span the same width
// as the ten keys of row0; the line break types "\n" but is labelled by name.
static const struct key_def row3[] = {
    {KEY_LAYER, 1, "123", "123", "abc", "abc", "123", "123"},
    {KEY_ACCENTS, 1, "àé", "àé", "àé", "àé", "abc", "abc"},
    {KEY_CHAR, 3, " ", " ", " ", " ", " ", " "},
    {KEY_CHAR, 1, ".", ".", "!", "!", ".", "."},
    {KEY_CHAR, 1, ",", ",", "?", "?", ",", ","},
    {KEY_NEWLINE, 2, "\n", "\n", "\n", "\n", "\n", "\n"},
    {KEY_HIDE, 1, "hide", "hide", "hide", "hide", "hide", "hide"},
};

static const struct key_def *const grid_rows[] = {row0, row1, row2, row3};
// Kept parallel to grid_rows: 10, 9, 9 and 7 keys, 35 in all, which the next assertion holds under
// KEYBOARD_MAX_KEYS.
static const int grid_lens[] = {(int)std::size(row0), (int)std::size(row1), (int)std::size(row2),
                                (int)std::size(row3)};
static_assert(std::size(grid_rows) == KEYBOARD_ROWS && std::size(grid_lens) == KEYBOARD_ROWS,
              "one table and one length per key row");
static_assert(std::size(row0) + std::size(row1) + std::size(row2) + std::size(row3) <=
                  KEYBOARD_MAX_KEYS,
              "every key has a cell in a layout");

/* Pixel geometry of the panel; the key and panel heights and the key font
 * follow the text size (screens/sizes). */
enum {
	KEY_GAP = 8,        /* between keys, and per extra unit of a wide key */
	SIDE_MARGIN = 16,
	// Two side margins and the nine gaps of a ten-key row: 2 * 16 + 9 * 8 = 104.
	UNIT_SLACK = 104,   /* width taken by gaps and margins before dividing by 10 */
	LIFT_GAP = 8,       /* between a lifted field and the panel */
};

static const char panel_colour[] = "#b4b4b4";
static const char char_key_colour[] = "#ececec";
static const char other_key_colour[] = "#c8c8c8";

int keyboard_row_len(int row)
{
	if (row < 0 || row >= KEYBOARD_ROWS)
		return -1;
	return grid_lens[row];
}

const struct key_def *keyboard_row_key(int row, int col)
{
	if (row < 0 || row >= KEYBOARD_ROWS || col < 0 || col >= grid_lens[row])
		return nullptr;
	return &grid_rows[row][col];
}

/* ---- pure rules ---- */

static int32_t key_width(int32_t unit, int32_t units)
{
	// A wide key also spans the gaps it replaces: 3 units of 49 give 3 * 49 + 2 * 8 = 163.
	return units * unit + KEY_GAP * (units - 1);
}

int keyboard_layout_build(const struct screen_metrics *m, struct keyboard_layout *out)
{
	return keyboard_layout_build_at(ui_size_current(), m, out);
}

int keyboard_layout_build_at(const struct ui_geometry *geo, const struct screen_metrics *m,
			     struct keyboard_layout *out)
{
	if (!geo || !m || !out || m->width <= 0 || m->height <= 0)
		return -1;
	// Narrower than KEYBOARD_MIN_WIDTH or lower than the panel is refused before out is touched.
	if (m->width < KEYBOARD_MIN_WIDTH || m->height < geo->panel_height)
		return -1;
	memset(out, 0, sizeof *out);
	out->panel = {0, m->height - geo->panel_height, m->width, geo->panel_height};
	// For a 600-pixel canvas: (600 - 104) / 10 = 49; row0 then spans 10 * 49 + 9 * 8 = 562 and
	// starts at (568 - 562) / 2 + 16 = 19, row1 spans 505 and starts at 47.
	int32_t unit = (m->width - UNIT_SLACK) / 10;
	for (int r = 0; r < KEYBOARD_ROWS; r++) {
		int32_t row_width = KEY_GAP * (grid_lens[r] - 1);
		for (int c = 0; c < grid_lens[r]; c++)
			row_width += key_width(unit, grid_rows[r][c].units);
		int32_t x = ((m->width - 2 * SIDE_MARGIN) - row_width) / 2 + SIDE_MARGIN;
		// Rows hang keys_top above the canvas bottom, key_pitch apart, so they move with the text
		// size.
		int32_t y = m->height - geo->keys_top + geo->key_pitch * r;
		for (int c = 0; c < grid_lens[r]; c++) {
			// Guards the cells array; the tables themselves stay within it by the assertion above.
			if (out->count >= KEYBOARD_MAX_KEYS)
				return -1;
			struct key_cell *cell = &out->cells[out->count++];
			cell->row = r;
			cell->col = c;
			cell->def = grid_rows[r][c];
			cell->x = x;
			cell->y = y;
			cell->w = key_width(unit, cell->def.units);
			cell->h = geo->key_height;
			x += cell->w + KEY_GAP;
		}
	}
	return 0;
}

int keyboard_state_init(struct keyboard_state *s, int mode)
{
	if (!s || mode < KB_LOWER || mode > KB_ACCENTS)
		return -1;
	// KB_SYMBOLS and KB_MORE_SYMBOLS open the first and second symbol pages, KB_CAPS sets lock and
	// KB_ACCENTS the accents; shift always starts off.
	s->symbols = mode == KB_SYMBOLS ? 1 : mode == KB_MORE_SYMBOLS ? 2 : 0;
	s->shift = 0;
	s->lock = mode == KB_CAPS;
	s->accents = mode == KB_ACCENTS;
	return 0;
}

// Symbols outrank accents, which outrank lock; a one-shot shift is not reported.
int keyboard_state_layer(const struct keyboard_state *s)
{
	if (!s)
		return KB_LOWER;
	if (s->symbols)
		return s->symbols == 2 ? KB_MORE_SYMBOLS : KB_SYMBOLS;
	if (s->accents)
		return KB_ACCENTS;
	return s->lock ? KB_CAPS : KB_LOWER;
}

/* The text a key shows (and, for KEY_CHAR and KEY_NEWLINE, types) in the
 * given state. */
static const char *key_text(const struct keyboard_state *s, const struct key_def *k)
{
	const bool upper = s->shift || s->lock;
	switch (k->kind) {
	case KEY_CHAR:
	case KEY_NEWLINE:
		// Symbol pages win over accents and case, so shift and lock do not change what a symbol
		// key types.
		if (s->symbols)
			return s->symbols == 2 ? k->more : k->symbol;
		if (s->accents)
			return upper ? k->accent_upper : k->accent;
		return upper ? k->upper : k->lower;
	case KEY_SHIFT:
		if (s->symbols)
			return s->symbols == 2 ? k->more : k->symbol;
		if (s->lock)
			return "LOCK";
		return s->shift ? "SHIFT" : "shift";
	case KEY_DEL:
		return "del";
	case KEY_LAYER:
		return s->symbols ? "abc" : "123";
	case KEY_ACCENTS:
		// On the accent layer the key offers the way back ("abc"), except while a symbol page
		// shows, where it offers "àé".
		return (s->accents && !s->symbols) ? "abc" : k->lower;
	case KEY_HIDE:
		return "hide";
	default:
		return "";
	}
}

int keyboard_key_label(const struct keyboard_state *s, int row, int col, char *out, size_t cap)
{
	const struct key_def *k = keyboard_row_key(row, col);
	if (!s || !out || cap == 0 || !k)
		return -1;
	/* A line break is shown by name. */
	const char *text = k->kind == KEY_NEWLINE ? KEYBOARD_NEWLINE_LABEL : key_text(s, k);
	size_t len = strlen(text);
	// Too small a cap returns -1 with out untouched, and the caller shows an empty label.
	if (len + 1 > cap)
		return -1;
	memcpy(out, text, len + 1);
	return 0;
}

int keyboard_state_press(struct keyboard_state *s, char *buf, size_t cap, int row, int col)
{
	const struct key_def *k = keyboard_row_key(row, col);
	// The text must be terminated within cap before strlen may run on it.
	if (!s || !buf || cap == 0 || !k || !memchr(buf, '\0', cap))
		return -1;
	size_t len = strlen(buf);
	switch (k->kind) {
	case KEY_CHAR:
	case KEY_NEWLINE: {
		const char *text = key_text(s, k);
		size_t add = strlen(text);
		// A character that would not fit is dropped with 0: text unchanged and a pending shift
		// kept.
		if (len + add + 1 > cap)
			return 0;
		memcpy(buf + len, text, add + 1);
		// A one-shot shift ends after one character, which turns the letters back to lower case;
		// under lock it stays.
		if (s->shift && !s->lock) {
			s->shift = 0;
			return KB_TEXT_CHANGED | KB_LABELS_CHANGED;
		}
		return KB_TEXT_CHANGED;
	}
	case KEY_SHIFT:
		// On letters the key cycles off, shift, LOCK, off; on symbols it flips page 1 to 2 and 2
		// to 1.
		if (s->symbols) {
			s->symbols = s->symbols == 2 ? 1 : 2;
		} else if (s->lock) {
			s->lock = 0;
		} else if (s->shift) {
			s->shift = 0;
			s->lock = 1;
		} else {
			s->shift = 1;
		}
		return KB_LABELS_CHANGED;
	case KEY_DEL: {
		if (len == 0)
			return 0;
		// Steps back over UTF-8 continuation bytes to the lead byte: "café" ends C3 A9, end goes
		// from 4 to 3 and the text becomes "caf".
		size_t end = len - 1;
		while (end > 0 && ((unsigned char)buf[end] & 0xC0) == 0x80)
			end--;
		buf[end] = '\0';
		return KB_TEXT_CHANGED;
	}
	case KEY_LAYER:
		// Entering symbols clears accents, so leaving them returns to the plain letters; shift and
		// lock are kept.
		if (s->symbols) {
			s->symbols = 0;
		} else {
			s->symbols = 1;
			s->accents = 0;
		}
		return KB_LABELS_CHANGED;
	case KEY_ACCENTS:
		// From a symbol page this key goes straight to the accented letters.
		if (s->accents && !s->symbols) {
			s->accents = 0;
		} else {
			s->accents = 1;
			s->symbols = 0;
		}
		return KB_LABELS_CHANGED;
	default:
		return 0;
	}
}

/* ---- the panel ---- */

struct key_ref {
	// One per key, allocated in keyboard_show and freed by free_key_ref when the signal handler
	// goes with its widget.
	int32_t row, col;
};

static GtkWidget *attached_canvas;                /* the window's canvas, or NULL */
static const struct screen_metrics *attached_metrics; /* its size */

// The single open panel; all of it is cleared together by forget_all.
static struct {
	GtkWidget *host;                       /* canvas the panel was put on */
	GtkWidget *panel;                      /* GtkFixed, NULL when closed */
	GtkWidget *target;                     /* entry being edited */
	GtkWidget *labels[KEYBOARD_MAX_KEYS];  /* key labels in cell order */
	struct keyboard_layout layout;
	struct keyboard_state state;
	struct ui_rect target_rect;
	int32_t has_target_rect;
	// Held as a weak pointer, so GObject nulls it if the holder is destroyed while lifted.
	GtkWidget *lifted;                     /* holder moved above the panel, or NULL */
	struct ui_rect lifted_from, lifted_to; /* where it sat, where it sits now */
} kb;

// The weak pointer is removed first so that GObject never writes into kb.lifted after it is
// forgotten.
static void forget_lift(void)
{
	if (kb.lifted)
		g_object_remove_weak_pointer(G_OBJECT(kb.lifted), (gpointer *)&kb.lifted);
	kb.lifted = nullptr;
}

// Drops references only and destroys nothing; layout and state stay until the next keyboard_show.
static void forget_all(void)
{
	kb.host = nullptr;
	kb.panel = nullptr;
	kb.target = nullptr;
	kb.has_target_rect = 0;
	memset(kb.labels, 0, sizeof kb.labels);
	forget_lift();
}

/* Puts a lifted holder back where its screen placed it; the strip it
 * covered above the panel shows the screen again. */
static void lower_field(void)
{
	if (!kb.lifted)
		return;
	// The holder is moved back only while it is still a child of the canvas the panel was put on;
	// otherwise the lift is just forgotten.
	if (kb.host && kb.host == attached_canvas && gtk_widget_get_parent(kb.lifted) == kb.host) {
		gtk_fixed_move(GTK_FIXED(kb.host), kb.lifted, kb.lifted_from.x, kb.lifted_from.y);
		refresh_minor(&kb.lifted_to);
	}
	forget_lift();
}

static void panel_teardown(int refresh)
{
	if (!kb.panel)
		return;
	// When the host is no longer the attached canvas its widgets are not destroyed here; only the
	// references are dropped.
	if (kb.host && kb.host == attached_canvas) {
		lower_field();
		gtk_widget_destroy(kb.panel);
		// keyboard_show passes 0 because it refreshes the new panel's rectangle itself.
		if (refresh)
			refresh_minor(&kb.layout.panel);
	}
	forget_all();
}

void keyboard_hide(void)
{
	panel_teardown(1);
}

void keyboard_forget(void)
{
	forget_all();
}

void keyboard_attach(GtkWidget *canvas, const struct screen_metrics *m)
{
	attached_canvas = canvas;
	// Metrics are kept only together with a canvas, so keyboard_show refuses when either is gone.
	attached_metrics = canvas ? m : nullptr;
}

int keyboard_target_region(const struct ui_rect *r)
{
	if (!r) {
		kb.has_target_rect = 0;
		return 0;
	}
	kb.target_rect = *r;
	kb.has_target_rect = 1;
	return 1;
}

static void relabel_keys(void)
{
	// Labels missing from kb.labels are skipped; a label that does not fit shows empty.
	for (int i = 0; i < kb.layout.count; i++) {
		if (!kb.labels[i])
			continue;
		char text[KEY_LABEL_CAP];
		if (keyboard_key_label(&kb.state, kb.layout.cells[i].row, kb.layout.cells[i].col, text,
				       sizeof text) != 0)
			text[0] = '\0';
		gtk_label_set_text(GTK_LABEL(kb.labels[i]), text);
	}
}

static gboolean on_key(GtkWidget *, GdkEventButton *event, gpointer data)
{
	const struct key_ref *ref = static_cast<const struct key_ref *>(data);
	/* A quick second tap on one key arrives as a press followed by a
	 * double-press event; only the presses type, or "ll" would become
	 * "lll". */
	if (event && event->type != GDK_BUTTON_PRESS)
		return TRUE;
	// A tap arriving after the panel closed, or with no entry, does nothing.
	if (!kb.panel || !kb.target)
		return TRUE;
	const struct key_def *k = keyboard_row_key(ref->row, ref->col);
	if (!k)
		return TRUE;
	if (k->kind == KEY_HIDE) {
		panel_teardown(1);
		return TRUE;
	}
	const char *current = gtk_entry_get_text(GTK_ENTRY(kb.target));
	size_t len = current ? strlen(current) : 0;
	// Entry text longer than KEYBOARD_TEXT_CAP allows is left alone rather than cut.
	if (len + 1 > KEYBOARD_TEXT_CAP)
		return TRUE;
	char buf[KEYBOARD_TEXT_CAP];
	memcpy(buf, current ? current : "", len + 1);
	// The press works on a copy; the entry is written only when the text actually changed.
	int res = keyboard_state_press(&kb.state, buf, sizeof buf, ref->row, ref->col);
	if (res < 0)
		return TRUE;
	if (res & KB_TEXT_CHANGED) {
		gtk_entry_set_text(GTK_ENTRY(kb.target), buf);
		if (kb.has_target_rect)
			refresh_minor(&kb.target_rect);
	}
	if (res & KB_LABELS_CHANGED) {
		relabel_keys();
		// Label changes refresh the whole panel, while text changes refresh only the target
		// rectangle.
		refresh_minor(&kb.layout.panel);
	}
	return TRUE;
}

static void free_key_ref(gpointer data, GClosure *)
{
	delete static_cast<struct key_ref *>(data);
}

static void paint_bg(GtkWidget *w, const char *colour)
{
	GdkColor c;
	// A colour that fails to parse leaves the widget's default background.
	if (gdk_color_parse(colour, &c))
		gtk_widget_modify_bg(w, GTK_STATE_NORMAL, &c);
}

int keyboard_show(GtkWidget *entry, int mode)
{
	GtkWidget *canvas = attached_canvas;
	const struct screen_metrics *m = attached_metrics;
	if (!entry || !canvas || !m)
		return -1;
	// An open panel is closed first, its lifted field lowered, without a refresh since the new
	// panel refreshes its own rectangle.
	panel_teardown(0);
	if (keyboard_state_init(&kb.state, mode) != 0)
		return -1;
	if (keyboard_layout_build(m, &kb.layout) != 0)
		return -1;
	kb.target = entry;
	kb.host = canvas;
	// keyboard_open sets the target region afterwards; keyboard_show alone leaves none.
	kb.has_target_rect = 0;

	const struct ui_rect *p = &kb.layout.panel;
	kb.panel = gtk_fixed_new();
	gtk_fixed_put(GTK_FIXED(canvas), kb.panel, p->x, p->y);
	gtk_widget_set_size_request(kb.panel, p->w, p->h);
	GtkWidget *bg = gtk_event_box_new();
	paint_bg(bg, panel_colour);
	gtk_widget_set_size_request(bg, p->w, p->h);
	gtk_fixed_put(GTK_FIXED(kb.panel), bg, 0, 0);

	PangoFontDescription *font = pango_font_description_from_string("sans");
	// The key font follows the text size through key_px, in Pango units.
	pango_font_description_set_absolute_size(font, ui_size_current()->key_px * PANGO_SCALE);
	for (int i = 0; i < kb.layout.count && i < KEYBOARD_MAX_KEYS; i++) {
		const struct key_cell *cell = &kb.layout.cells[i];
		struct key_ref *ref = new key_ref{cell->row, cell->col};
		GtkWidget *box = gtk_event_box_new();
		paint_bg(box, cell->def.kind == KEY_CHAR ? char_key_colour : other_key_colour);
		char text[KEY_LABEL_CAP];
		if (keyboard_key_label(&kb.state, cell->row, cell->col, text, sizeof text) != 0)
			text[0] = '\0';
		GtkWidget *label = gtk_label_new(text);
		gtk_widget_modify_font(label, font);
		gtk_container_add(GTK_CONTAINER(box), label);
		gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
		g_signal_connect_data(box, "button-press-event", G_CALLBACK(on_key), ref,
				      free_key_ref, GConnectFlags(0));
		gtk_widget_set_size_request(box, cell->w, cell->h);
		gtk_fixed_put(GTK_FIXED(kb.panel), box, cell->x - p->x, cell->y - p->y);
		// Stored at the cell's index so relabel_keys and keyboard_cell_label find each label by
		// cell.
		kb.labels[i] = label;
	}
	pango_font_description_free(font);
	gtk_widget_show_all(kb.panel);
	refresh_minor(p);
	return 0;
}

int keyboard_open(GtkWidget *entry, int mode, const struct keyboard_field *f)
{
	if (keyboard_show(entry, mode) != 0)
		return -1;
	if (!f) {
		keyboard_target_region(nullptr);
		return 0;
	}
	struct ui_rect at = f->entry_rect;
	const struct ui_rect *p = &kb.layout.panel;
	GtkWidget *holder = f->holder;
	const struct ui_rect *from = &f->holder_rect;
	// Lifts only when the holder's bottom reaches below the panel's top and the holder is a direct
	// child of the canvas, as gtk_fixed_move needs; a 60-pixel holder over a panel at y 392 moves
	// to 392 - 60 - 8 = 324.
	if (holder && from->y + from->h > p->y && gtk_widget_get_parent(holder) == kb.host) {
		/* The panel would cover the field: it sits just above the panel
		 * until the panel closes. */
		int32_t y = p->y - from->h - LIFT_GAP;
		// A holder too tall for the space above the panel is pinned to the top.
		if (y < 0)
			y = 0;
		gtk_fixed_move(GTK_FIXED(kb.host), holder, from->x, y);
		// A holder with its own window is raised so that it stacks above the panel.
		if (GdkWindow *w = gtk_widget_get_window(holder);
		    w && gtk_widget_get_has_window(holder))
			gdk_window_raise(w);
		kb.lifted = holder;
		g_object_add_weak_pointer(G_OBJECT(holder), (gpointer *)&kb.lifted);
		kb.lifted_from = *from;
		kb.lifted_to = {from->x, y, from->w, from->h};
		// The entry moves with its holder: from y 700 to 324 shifts it by -376.
		at.y += y - from->y;
		refresh_minor(&kb.lifted_to);
	}
	keyboard_target_region(&at);
	return 0;
}

GtkWidget *keyboard_target(void)
{
	// The target is reported only while the panel is open.
	return kb.panel ? kb.target : nullptr;
}

GtkWidget *keyboard_panel(void)
{
	return kb.panel;
}

const struct keyboard_layout *keyboard_current_layout(void)
{
	return kb.panel ? &kb.layout : nullptr;
}

GtkWidget *keyboard_cell_label(int i)
{
	if (!kb.panel || i < 0 || i >= kb.layout.count || i >= KEYBOARD_MAX_KEYS)
		return nullptr;
	return kb.labels[i];
}
