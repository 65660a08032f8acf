/* The window and its screens: module state, the commit that turns a layout
 * diff into an e-ink refresh request, widget placement, the tap widgets and
 * their dispatch into the ui_actions table, the banner, and the seven
 * screens. Every screen clears the canvas, lays itself out, places its
 * widgets region by region and commits. GTK main thread only. */
#include "screens/ui.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "core/text.h"
#include "screens/keyboard.h"
#include "screens/pages.h"
#include "screens/refresh.h"
#include "screens/sizes.h"
#include "screens/ui_hooks.h"

/* The geometry of the screens (heights of the strips, fonts, margins,
 * buttons) is the current text size's: screens/sizes. */
enum {
	MAX_SEARCH_RESULTS = 49,
};

/* Text buffers, terminator included. */
#define HEADER_MARKUP_CAP 112
#define THREAD_TITLE_CAP 96
#define HOME_ROW_CAP 768
#define PAGER_ID_CAP 32

/* Connecting to the display: 25 attempts 200 ms apart, five seconds. */
#define OPEN_DISPLAY_ATTEMPTS 25
#define OPEN_DISPLAY_PAUSE_US 200000

static const char background_colour[] = "#FFFFFF";
static const char separator_colour[] = "#404040";
static const char strip_colour[] = "#D8D8D8"; /* a day strip's band */
static const char back_cue[] = "‹ ";
static const char ellipsis[] = "…";
static const char tap_data_key[] = "tidewick-tap";
static const char field_data_key[] = "tidewick-field";
static const char smaller_label[] = "A−";
static const char larger_label[] = "A+";

static const char no_channels_text[] = "No channels yet";
static const char choose_label[] = "edit list";
static const char check_mark[] = "✓ ";
static const char nothing_to_pick_text[] = "Nothing to pick";
static const char no_messages_text[] = "No messages cached yet";
static const char no_matches_text[] = "No matches";
static const char cheatsheet_text[] = "Slack syntax: <url|label> links, *bold*, _italic_, `code`, "
                                      ":emoji_name: — one line per example";
static const char regrab_body_text[] =
    "Re-capture the cookie set on any computer with Slack web, then remove the config via "
    "kTerm: rm /mnt/us/tidewick/tidewick.cfg";
static const char regrab_hint_text[] = "Relaunch from KUAL → Tidewick for a fresh one-time code.";
static const char setup_text[] = "On a computer, open the tidewick helper page, type this code, "
                                 "and paste your Slack credentials. The Kindle takes over from "
                                 "there.";

static struct {
	GtkWidget *window;
	GtkWidget *canvas; /* GtkFixed filling the window; NULL before ui_init */
	struct screen_metrics metrics;
	struct ui_actions actions;
	struct screen_layout previous; /* what the canvas shows */
	int32_t has_previous;
	int32_t force_full;     /* the next commit refreshes the whole panel */
	int32_t pending_screen; /* screen_id being built */
	char banner_text[UI_BANNER_CAP];
	GtkWidget *banner_label; /* on the current screen, or NULL */
	/* The conversation the channel or thread screen names: the title of
	 * compose reached by their "write" or "reply". */
	char conversation[THREAD_TITLE_CAP];
} g;

static int current_screen_shadow = SCREEN_NONE;

static const struct ui_geometry *geo(void)
{
	return ui_size_current();
}

/* ---- text helpers ---- */

static const char *or_empty(const char *s)
{
	return s ? s : "";
}

/* s with every invalid UTF-8 sequence replaced by U+FFFD, so that GTK
 * never refuses it. */
static std::string valid_utf8(const char *s)
{
	gchar *v = g_utf8_make_valid(or_empty(s), -1);
	std::string out(v);
	g_free(v);
	return out;
}

static std::string escape(const char *s)
{
	std::string v = valid_utf8(s);
	gchar *e = g_markup_escape_text(v.c_str(), (gssize)v.size());
	std::string out(e);
	g_free(e);
	return out;
}

/* Escaped form of raw in at most room bytes: whole when it fits, else the
 * longest prefix of whole characters that fits together with "…". */
static std::string escape_fit(const char *raw, size_t room)
{
	std::string v = valid_utf8(raw);
	std::string whole = escape(v.c_str());
	if (whole.size() <= room)
		return whole;
	const size_t tail = sizeof ellipsis - 1;
	if (room < tail)
		return "";
	size_t used = 0, cut = 0;
	const char *p = v.c_str();
	while (p[cut]) {
		const char *next = g_utf8_next_char(p + cut);
		std::string one(p + cut, (size_t)(next - (p + cut)));
		size_t len = escape(one.c_str()).size();
		if (used + len + tail > room)
			break;
		used += len;
		cut = (size_t)(next - p);
	}
	return escape(v.substr(0, cut).c_str()) + ellipsis;
}

static bool is_markup(const char *s)
{
	return pango_parse_markup(s, -1, 0, nullptr, nullptr, nullptr, nullptr) != FALSE;
}

/* Markup to show for a text that should be markup: itself when Pango
 * accepts it, else the text escaped, so the row never ends up blank. */
static std::string markup_or_escaped(const char *s)
{
	const char *m = or_empty(s);
	return is_markup(m) ? std::string(m) : escape(m);
}

static void set_font(GtkWidget *w, int px)
{
	PangoFontDescription *f = pango_font_description_from_string("sans");
	pango_font_description_set_absolute_size(f, px * PANGO_SCALE);
	gtk_widget_modify_font(w, f);
	pango_font_description_free(f);
}

static void paint_bg(GtkWidget *w, const char *colour)
{
	GdkColor c;
	if (gdk_color_parse(colour, &c))
		gtk_widget_modify_bg(w, GTK_STATE_NORMAL, &c);
}

/* ---- placement ---- */

void place(GtkWidget *w, const struct ui_rect *r)
{
	if (!w)
		return;
	if (!g.canvas || !r) {
		g_object_ref_sink(w);
		gtk_widget_destroy(w);
		g_object_unref(w);
		return;
	}
	gtk_fixed_put(GTK_FIXED(g.canvas), w, r->x, r->y);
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

static void place_at(GtkWidget *w, int32_t x, int32_t y, int32_t wd, int32_t ht)
{
	const struct ui_rect r = {x, y, wd, ht};
	place(w, &r);
}

static struct ui_rect rect_of(const struct region *r)
{
	return {r->x, r->y, r->w, r->h};
}

/* A region less the margin left and right: where its content goes. */
static struct ui_rect content_of(const struct region *r)
{
	const int32_t m = geo()->margin;
	return {r->x + m, r->y, r->w - 2 * m, r->h};
}

/* The width of the content of a full-width strip. */
static int32_t content_width(void)
{
	return g.metrics.width - 2 * geo()->margin;
}

/* A one-line label in a strip taller than its text: centred in it at the
 * sizes that say so. */
static void centre_line(GtkWidget *label)
{
	if (geo()->centre_rows && GTK_IS_MISC(label))
		gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
}

GtkWidget *mk_label(const char *markup, int wrap)
{
	GtkWidget *l = gtk_label_new(nullptr);
	if (markup && *markup) {
		/* A text Pango refuses would leave the label blank: show it
		 * escaped instead. */
		if (is_markup(markup))
			gtk_label_set_markup(GTK_LABEL(l), markup);
		else
			gtk_label_set_markup(GTK_LABEL(l), escape(markup).c_str());
	}
	gtk_label_set_line_wrap(GTK_LABEL(l), wrap ? TRUE : FALSE);
	if (wrap)
		gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
	gtk_misc_set_alignment(GTK_MISC(l), 0.0f, 0.0f);
	set_font(l, geo()->text_px);
	return l;
}

void destroy_each(GtkWidget *w, void *)
{
	gtk_widget_destroy(w);
}

/* ---- taps ---- */

static void change_text_size(const struct ui_actions *a, int32_t delta);

/* One row per tap_kind, in kind order: how a record becomes an action. */
typedef void (*tap_handler)(const struct ui_actions *a, const struct tap_record *r,
                            const char *text);

static const tap_handler tap_handlers[] = {
    /* TAP_OPEN_CHANNEL */
    [](const struct ui_actions *a, const struct tap_record *r, const char *) {
	    if (a->open_channel)
		    a->open_channel(a->user_data, r->id);
    },
    /* TAP_OPEN_THREAD */
    [](const struct ui_actions *a, const struct tap_record *r, const char *) {
	    if (a->open_thread)
		    a->open_thread(a->user_data, r->id, r->ts);
    },
    /* TAP_OLDER */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->page)
		    a->page(a->user_data, 1);
    },
    /* TAP_NEWER */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->page)
		    a->page(a->user_data, 0);
    },
    /* TAP_MARK_READ */
    [](const struct ui_actions *a, const struct tap_record *r, const char *) {
	    if (a->mark_read)
		    a->mark_read(a->user_data, r->id, r->ts);
    },
    /* TAP_BARE */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->bare_tap)
		    a->bare_tap(a->user_data);
    },
    /* TAP_SEND */
    [](const struct ui_actions *a, const struct tap_record *r, const char *text) {
	    if (a->send)
		    a->send(a->user_data, r->id, r->ts, text);
    },
    /* TAP_SEARCH */
    [](const struct ui_actions *a, const struct tap_record *, const char *text) {
	    if (a->search_submit)
		    a->search_submit(a->user_data, text);
    },
    /* TAP_NEW_DM */
    [](const struct ui_actions *a, const struct tap_record *, const char *text) {
	    if (a->new_dm)
		    a->new_dm(a->user_data, text);
    },
    /* TAP_WRITE: the record lives until the click's emission ends, so
     * its texts outlive the button this screen change destroys. */
    [](const struct ui_actions *, const struct tap_record *r, const char *) {
	    ui_show_compose_in(r->id, g.conversation, r->ts);
    },
    /* TAP_CHOOSE */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->choose)
		    a->choose(a->user_data);
    },
    /* TAP_PICK */
    [](const struct ui_actions *a, const struct tap_record *r, const char *) {
	    if (a->pick)
		    a->pick(a->user_data, r->id);
    },
    /* TAP_PICK_PREV */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->pick_page)
		    a->pick_page(a->user_data, 0);
    },
    /* TAP_PICK_NEXT */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->pick_page)
		    a->pick_page(a->user_data, 1);
    },
    /* TAP_TEXT_SMALLER */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    change_text_size(a, -1);
    },
    /* TAP_TEXT_LARGER */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    change_text_size(a, 1);
    },
};

void dispatch_tap(const struct tap_record *r)
{
	if (!r || r->kind < 0 || (size_t)r->kind >= sizeof tap_handlers / sizeof tap_handlers[0])
		return;
	const char *text = r->entry ? gtk_entry_get_text(GTK_ENTRY(r->entry)) : nullptr;
	tap_handlers[r->kind](&g.actions, r, text);
}

void tap_free(struct tap_record *r)
{
	if (!r)
		return;
	if (r->entry)
		g_object_remove_weak_pointer(G_OBJECT(r->entry), (gpointer *)&r->entry);
	delete r;
}

static void tap_closure_free(gpointer data, GClosure *)
{
	tap_free(static_cast<struct tap_record *>(data));
}

static struct tap_record *new_record(int kind, const char *id, const char *ts, GtkWidget *entry)
{
	struct tap_record *r = new tap_record{};
	r->kind = kind;
	text_copy(r->id, sizeof r->id, id);
	text_copy(r->ts, sizeof r->ts, ts);
	r->entry = entry;
	/* The send button may outlive its entry while a screen is torn down. */
	if (entry)
		g_object_add_weak_pointer(G_OBJECT(entry), (gpointer *)&r->entry);
	return r;
}

static void connect_tap(GtkWidget *w, const char *signal, GCallback cb, struct tap_record *r)
{
	g_signal_connect_data(w, signal, cb, r, tap_closure_free, GConnectFlags(0));
	g_object_set_data(G_OBJECT(w), tap_data_key, r);
}

static gboolean on_tap(GtkWidget *, GdkEventButton *, gpointer data)
{
	dispatch_tap(static_cast<const struct tap_record *>(data));
	return TRUE;
}

static void on_clicked(GtkButton *, gpointer data)
{
	dispatch_tap(static_cast<const struct tap_record *>(data));
}

static void on_activate(GtkEntry *, gpointer data)
{
	dispatch_tap(static_cast<const struct tap_record *>(data));
}

GtkWidget *tap_widget(GtkWidget *child, int kind, const char *id, const char *ts)
{
	GtkWidget *box = gtk_event_box_new();
	if (child) {
		gtk_container_add(GTK_CONTAINER(box), child);
		gtk_widget_show(child);
	}
	paint_bg(box, background_colour);
	gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
	connect_tap(box, "button-press-event", G_CALLBACK(on_tap),
	            new_record(kind, id, ts, nullptr));
	return box;
}

GtkWidget *tap_button(const char *label, int kind, const char *id, const char *ts, GtkWidget *entry,
                      int sensitive)
{
	GtkWidget *b = gtk_button_new_with_label(or_empty(label));
	/* The theme's button colours stay: a button given its own background
	 * (gtk_widget_modify_bg) loses some taps in the lifted entry bars. */
	GtkWidget *text = gtk_bin_get_child(GTK_BIN(b));
	if (text)
		set_font(text, geo()->text_px);
	connect_tap(b, "clicked", G_CALLBACK(on_clicked), new_record(kind, id, ts, entry));
	gtk_widget_set_sensitive(b, sensitive ? TRUE : FALSE);
	return b;
}

GtkWidget *tap_entry(int kind, const char *id, const char *ts, const char *initial)
{
	GtkWidget *e = gtk_entry_new();
	if (initial && *initial)
		gtk_entry_set_text(GTK_ENTRY(e), valid_utf8(initial).c_str());
	set_font(e, geo()->text_px);
	connect_tap(e, "activate", G_CALLBACK(on_activate), new_record(kind, id, ts, e));
	return e;
}

const struct tap_record *ui_tap_record(GtkWidget *w)
{
	if (!w)
		return nullptr;
	return static_cast<const struct tap_record *>(g_object_get_data(G_OBJECT(w), tap_data_key));
}

/* ---- window ---- */

static void on_window_destroy(GtkWidget *w, gpointer)
{
	if (w != g.window)
		return; /* a window replaced by a later ui_init */
	keyboard_forget();
	keyboard_attach(nullptr, nullptr);
	g.window = nullptr;
	g.canvas = nullptr;
	g.banner_label = nullptr;
	if (gtk_main_level() > 0)
		gtk_main_quit();
}

/* Connects to the display. An X server that is busy (the device's window
 * manager starting up, a loaded machine) can refuse a connection for a
 * moment (EAGAIN on its socket), so a failed attempt is repeated for a few
 * seconds before giving up with a log line. */
static bool open_display(int *argc, char ***argv)
{
	for (int attempt = 0; attempt < OPEN_DISPLAY_ATTEMPTS; attempt++) {
		if (gtk_init_check(argc, argv))
			return true;
		g_usleep(OPEN_DISPLAY_PAUSE_US);
	}
	fprintf(stderr, "tidewick: cannot open the display\n");
	return false;
}

int ui_init(int *argc, char ***argv, const struct screen_metrics *m, const struct ui_actions *a)
{
	if (!m || m->width <= 0 || m->height <= 0)
		return -1;
	if (!open_display(argc, argv))
		return -1;
	if (g.window) {
		/* A second window replaces the first. */
		GtkWidget *old = g.window;
		keyboard_forget();
		g.window = nullptr;
		gtk_widget_destroy(old);
	}
	memset(&g, 0, sizeof g);
	g.metrics = *m;
	if (a)
		g.actions = *a;
	g.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
	/* "Tidewick", or on the device the key-value title by which its
	 * window manager shows the window full-screen without a status bar. */
	gtk_window_set_title(GTK_WINDOW(g.window), TIDEWICK_WINDOW_TITLE);
	gtk_window_set_default_size(GTK_WINDOW(g.window), m->width, m->height);
	gtk_window_set_resizable(GTK_WINDOW(g.window), FALSE);
	g.canvas = gtk_fixed_new();
	/* The canvas asks for the whole panel, so the window is exactly the
	 * metrics whatever the children ask for. */
	gtk_widget_set_size_request(g.canvas, m->width, m->height);
	gtk_container_add(GTK_CONTAINER(g.window), g.canvas);
	/* Black text on white: the canvas has no window, the window's shows. */
	paint_bg(g.window, background_colour);
	g_signal_connect(g.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
	gtk_widget_show_all(g.window);
	keyboard_attach(g.canvas, &g.metrics);
	refresh_init();
	current_screen_shadow = SCREEN_NONE;
	g.force_full = 1;
	return 0;
}

void ui_run(void)
{
	if (g.window)
		gtk_main();
}

int ui_is_open(void)
{
	return g.window ? 1 : 0;
}

void ui_flush(void)
{
	if (!g.window)
		return;
	while (gtk_events_pending())
		gtk_main_iteration_do(FALSE);
	gdk_window_process_all_updates();
	gdk_flush();
}

GtkWidget *ui_canvas(void)
{
	return g.canvas;
}

const struct screen_metrics *ui_metrics(void)
{
	return g.canvas ? &g.metrics : nullptr;
}

GtkWidget *ui_window(void)
{
	return g.window;
}

const struct screen_layout *ui_committed_layout(void)
{
	return g.has_previous ? &g.previous : nullptr;
}

const char *ui_banner_text(void)
{
	return g.banner_text;
}

GtkWidget *ui_banner_label(void)
{
	return g.banner_label;
}

int ui_current_screen(void)
{
	return current_screen_shadow;
}

/* ---- commit and banner ---- */

void screen_commit(const struct screen_layout *layout)
{
	if (!g.canvas || !layout)
		return;
	current_screen_shadow = g.pending_screen;
	if (!g.has_previous || g.force_full) {
		refresh_full();
	} else {
		struct ui_rect dirty;
		if (ui_region_diff(&g.previous, layout, &dirty) == 1)
			refresh_partial(&dirty);
	}
	g.previous = *layout;
	g.has_previous = 1;
	g.force_full = 0;
}

static struct region *first_region(struct screen_layout *l, int32_t kind)
{
	for (int32_t i = 0; i < l->count && i < UI_MAX_REGIONS; i++)
		if (l->regions[i].kind == kind)
			return &l->regions[i];
	return nullptr;
}

static const struct region *first_region(const struct screen_layout *l, int32_t kind)
{
	return first_region(const_cast<struct screen_layout *>(l), kind);
}

/* Lays out and paints what is pending now, without handling input: safe
 * inside a tap's action, where the main loop is not running. */
static void paint_now(void)
{
	if (!g.window)
		return;
	gtk_container_check_resize(GTK_CONTAINER(g.window));
	gdk_window_process_all_updates();
	gdk_flush();
}

void ui_banner_set(const char *text)
{
	if (!g.canvas)
		return;
	text_copy(g.banner_text, sizeof g.banner_text, text);
	if (g.banner_label)
		gtk_label_set_text(GTK_LABEL(g.banner_label), valid_utf8(g.banner_text).c_str());
	struct region *banner = g.has_previous ? first_region(&g.previous, REGION_BANNER) : nullptr;
	if (banner) {
		/* A progress or error text is not a screen change: it never
		 * flashes the panel and does not bring the next flash nearer. */
		if (!g.force_full) {
			const struct ui_rect r = rect_of(banner);
			refresh_minor(&r);
		}
		text_copy(banner->id, sizeof banner->id, g.banner_text);
	}
	/* Progress texts ("loading…") announce a call that blocks the main
	 * loop: they must reach the panel before it, not after. */
	paint_now();
}

/* ---- screen procedure ---- */

/* Clears the canvas for a new screen; false when there is no window. */
static bool screen_begin(int screen)
{
	if (!g.canvas)
		return false;
	keyboard_forget();
	gtk_container_foreach(GTK_CONTAINER(g.canvas), destroy_each, nullptr);
	g.banner_label = nullptr;
	g.pending_screen = screen;
	return true;
}

/* Lays a screen out with the kept metrics. A refused layout is replaced by
 * an empty one, which places nothing and, committed, still tells the
 * refresh that everything shown before has gone. */
static void screen_layout_of(const struct chrome_spec *c, const struct row_spec *rows, int32_t n,
                             struct screen_layout *out)
{
	if (ui_layout_build(&g.metrics, c, rows, n, out) != 0)
		memset(out, 0, sizeof *out);
}

static void screen_finish(int screen, const struct screen_layout *l)
{
	g.pending_screen = screen;
	screen_commit(l);
}

static struct chrome_spec chrome_of(const char *title, const char *banner, const char *footer_id,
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

/* ---- chrome ---- */

static void on_header(const struct region *h, const char *title)
{
	const int screen = g.pending_screen;
	const bool tappable = screen != SCREEN_SETUP;
	const char *cue = (tappable && screen != SCREEN_HOME) ? back_cue : "";
	static const char open_b[] = "<b>", close_b[] = "</b>";
	const size_t room =
	    HEADER_MARKUP_CAP - 1 - (sizeof open_b - 1) - (sizeof close_b - 1) - strlen(cue);
	std::string markup = std::string(open_b) + cue + escape_fit(title, room) + close_b;
	GtkWidget *label = mk_label(markup.c_str(), 0);
	centre_line(label);
	const struct ui_rect r = content_of(h);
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
	if (!g.canvas || !c || !l)
		return;
	const struct region *h = first_region(l, REGION_HEADER);
	if (h) {
		on_header(h, c->title);
		if (mark_read_channel) {
			GtkWidget *b = tap_button("mark read", TAP_MARK_READ, mark_read_channel,
			                          mark_read_ts, nullptr, 1);
			const struct ui_geometry *s = geo();
			place_at(b, h->x + h->w - s->margin - s->pager_inset - s->mark_read_width,
			         h->y + 2, s->mark_read_width, h->h - 4);
		}
	}
	const struct region *b = first_region(l, REGION_BANNER);
	if (b) {
		GtkWidget *label = mk_label(nullptr, 0);
		if (g.banner_text[0])
			gtk_label_set_text(GTK_LABEL(label), valid_utf8(g.banner_text).c_str());
		centre_line(label);
		const struct ui_rect r = content_of(b);
		place(label, &r);
		g.banner_label = label;
	}
}

/* A button in the home header, beside the text size buttons. */
static void place_header_button(const struct screen_layout *l, const char *label, int kind)
{
	const struct region *h = first_region(l, REGION_HEADER);
	if (!h)
		return;
	/* Left of "A−" and "A+" at the header's right end. */
	const struct ui_geometry *s = geo();
	const int32_t sizes = 2 * (s->size_button_width + s->pager_inset);
	place_at(tap_button(label, kind, nullptr, nullptr, nullptr, 1),
	         h->x + h->w - s->margin - s->pager_inset - sizes - s->mark_read_width, h->y + 2,
	         s->mark_read_width, h->h - 4);
}

/* ---- rows ---- */

static void place_separator(const struct region *row)
{
	GtkWidget *line = gtk_event_box_new();
	paint_bg(line, separator_colour);
	const struct ui_rect r = content_of(row);
	const int32_t h = geo()->separator_height;
	place_at(line, r.x, row->y + row->h - h, r.w, h);
}

static void place_row(GtkWidget *w, const struct region *r)
{
	const struct ui_rect rect = content_of(r);
	place(w, &rect);
}

static void place_text_rows(const struct screen_layout *l, int32_t first_index, const char *text)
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

/* An entry of the given kind and, beside it, the button that submits its
 * text (a tap on the device has no Enter key), in rectangle r: the entry
 * (r width - button - 16) x (r height - 8) at r's corner, the button at
 * (r width - button - 8, 4) (at 20 px: 104 wide, 120 taken). The bar has a window of its own, so
 * that, lifted above the keyboard, it is drawn over the rows. A tap on the entry opens the keyboard
 * aimed at it. Returns the entry. */
static GtkWidget *place_entry_bar(const struct ui_rect *r, int kind, const char *id, const char *ts,
                                  const char *initial, const char *button_label)
{
	GtkWidget *bar = gtk_fixed_new();
	gtk_fixed_set_has_window(GTK_FIXED(bar), TRUE);
	paint_bg(bar, background_colour);
	GtkWidget *entry = tap_entry(kind, or_empty(id), or_empty(ts), initial);
	const struct ui_geometry *s = geo();
	const int32_t space = s->bar_button_width + 2 * s->pager_inset;
	const int32_t ew = r->w - space, eh = r->h - 2 * s->field_gap;
	gtk_widget_set_size_request(entry, ew, eh);
	gtk_fixed_put(GTK_FIXED(bar), entry, 0, 0);
	GtkWidget *button = tap_button(button_label, kind, or_empty(id), or_empty(ts), entry, 1);
	gtk_widget_set_size_request(button, s->bar_button_width, eh);
	gtk_fixed_put(GTK_FIXED(bar), button, r->w - space + s->pager_inset, s->field_gap);
	gtk_widget_show_all(bar);
	struct keyboard_field *field = new keyboard_field{bar, *r, {r->x, r->y, ew, eh}};
	g_signal_connect_data(entry, "button-press-event", G_CALLBACK(on_entry_press), field,
	                      field_free, GConnectFlags(0));
	g_object_set_data(G_OBJECT(entry), field_data_key, field);
	place(bar, r);
	return entry;
}

/* Opens the keyboard on an entry made by place_entry_bar. */
static void aim_keyboard(GtkWidget *entry)
{
	const void *field = entry ? g_object_get_data(G_OBJECT(entry), field_data_key) : nullptr;
	keyboard_open(entry, KB_LOWER, static_cast<const struct keyboard_field *>(field));
}

/* ---- text size ---- */

int32_t ui_text_size(void)
{
	return geo()->text_px;
}

int32_t ui_text_size_set(int32_t px)
{
	return ui_size_set(px);
}

/* The first entry on the canvas whose tap is of kind, or NULL. */
static GtkWidget *entry_of_kind(GtkWidget *w, int32_t kind)
{
	if (GTK_IS_ENTRY(w)) {
		const struct tap_record *r = ui_tap_record(w);
		return r && r->kind == kind ? w : nullptr;
	}
	if (!GTK_IS_CONTAINER(w))
		return nullptr;
	GtkWidget *found = nullptr;
	GList *children = gtk_container_get_children(GTK_CONTAINER(w));
	for (GList *p = children; p && !found; p = p->next)
		found = entry_of_kind(GTK_WIDGET(p->data), kind);
	g_list_free(children);
	return found;
}

/* "A−" / "A+": the next size down or up becomes current and the action
 * repaints the screen with it, in full; a keyboard that was open comes back
 * at the new size on the same kind of entry, with the text typed so far. */
static void change_text_size(const struct ui_actions *a, int32_t delta)
{
	const int32_t px = ui_size_next(ui_text_size(), delta);
	if (px == ui_text_size())
		return;
	int32_t typing_kind = -1;
	std::string typed;
	if (GtkWidget *t = keyboard_target()) {
		if (const struct tap_record *r = ui_tap_record(t))
			typing_kind = r->kind;
		typed = gtk_entry_get_text(GTK_ENTRY(t));
	}
	ui_size_set(px);
	g.force_full = 1;
	if (a->text_size)
		a->text_size(a->user_data, px);
	if (typing_kind < 0 || !g.canvas)
		return;
	if (GtkWidget *e = entry_of_kind(g.canvas, typing_kind)) {
		gtk_entry_set_text(GTK_ENTRY(e), typed.c_str());
		aim_keyboard(e);
	}
}

/* "A−" and "A+" over the right end of the header, each off at its end of
 * the steps. */
static void place_size_buttons(const struct screen_layout *l)
{
	const struct region *h = first_region(l, REGION_HEADER);
	if (!h)
		return;
	const struct ui_geometry *s = geo();
	const int32_t w = s->size_button_width, y = h->y + 2, bh = h->h - 4;
	const int32_t larger_x = h->x + h->w - s->margin - s->pager_inset - w;
	const int32_t smaller_x = larger_x - s->pager_inset - w;
	const int32_t px = s->text_px;
	place_at(tap_button(smaller_label, TAP_TEXT_SMALLER, nullptr, nullptr, nullptr,
	                    ui_size_next(px, -1) != px),
	         smaller_x, y, w, bh);
	place_at(tap_button(larger_label, TAP_TEXT_LARGER, nullptr, nullptr, nullptr,
	                    ui_size_next(px, 1) != px),
	         larger_x, y, w, bh);
}

/* ---- browsing screens ---- */

void ui_show_home(const struct ui_channel_item *items, int count)
{
	if (!screen_begin(SCREEN_HOME))
		return;
	const bool have = items && count > 0;
	struct row_spec rows[UI_MAX_ROWS];
	int32_t n = 0;
	/* A row's id tells its unread mark too, so that a row whose mark
	 * changed is refreshed on the panel. */
	std::string row_ids[UI_MAX_ROWS];
	if (count > 0) {
		for (; n < count && n < UI_MAX_ROWS; n++) {
			row_ids[n] = items ? or_empty(items[n].id) : "";
			if (items && items[n].unread > 0)
				row_ids[n] += " unread " + std::to_string(items[n].unread);
			rows[n] = {row_ids[n].c_str(), 1, 0};
		}
	} else {
		rows[n++] = {"__empty__", 1, 0};
	}
	struct chrome_spec c =
	    chrome_of("Tidewick", g.banner_text, "home", geo()->home_footer_height);
	struct screen_layout l;
	screen_layout_of(&c, rows, n, &l);
	place_chrome(&c, &l, nullptr, nullptr);
	place_header_button(&l, choose_label, TAP_CHOOSE);
	place_size_buttons(&l);

	if (!have) {
		place_text_rows(&l, 0, no_channels_text);
	} else {
		for (int32_t i = 0; i < l.count; i++) {
			const struct region *r = &l.regions[i];
			if (r->kind != REGION_ROW)
				continue;
			const struct ui_channel_item *it = &items[r->index];
			const char sigil = it->is_dm ? '@' : '#';
			std::string text;
			if (it->unread > 0) {
				/* "<b>" name sigil "</b> ●", and a DM's count */
				const std::string count_text =
				    it->is_dm ? " " + std::to_string(it->unread) : "";
				const size_t fixed = 3 + 1 + 4 + strlen(" ●") + count_text.size();
				text = "<b>" + escape_fit(it->name, HOME_ROW_CAP - 1 - fixed) +
				       sigil + "</b> ●" + count_text;
			} else {
				text = escape_fit(it->name, HOME_ROW_CAP - 1 - 1) + sigil;
			}
			GtkWidget *label = mk_label(text.c_str(), 0);
			centre_line(label);
			place_row(tap_widget(label, TAP_OPEN_CHANNEL, or_empty(it->id), nullptr),
			          r);
			if (r->index < l.rows_placed - 1)
				place_separator(r);
		}
	}
	const struct region *f = first_region(&l, REGION_FOOTER);
	if (f) {
		const int32_t half = f->h / 2;
		const struct ui_rect in = content_of(f);
		const struct ui_rect search = {in.x, f->y, in.w, half};
		const struct ui_rect dm = {in.x, f->y + half, in.w, f->h - half};
		place_entry_bar(&search, TAP_SEARCH, nullptr, nullptr, "", "search");
		place_entry_bar(&dm, TAP_NEW_DM, nullptr, nullptr, "", "new DM");
	}
	screen_finish(SCREEN_HOME, &l);
}

/* ---- glyphs ---- */

int ui_text_drawable(const char *text)
{
	if (!g.canvas || !text)
		return 0;
	PangoLayout *layout = gtk_widget_create_pango_layout(g.canvas, nullptr);
	PangoFontDescription *f = pango_font_description_from_string("sans");
	pango_font_description_set_absolute_size(f, geo()->text_px * PANGO_SCALE);
	pango_layout_set_font_description(layout, f);
	pango_font_description_free(f);
	pango_layout_set_text(layout, text, -1);
	const int unknown = pango_layout_get_unknown_glyphs_count(layout);
	g_object_unref(layout);
	return unknown == 0;
}

/* ---- paged message lists ---- */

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

/* One row of a paged list: its label markup and its tap. */
struct list_row {
	std::string markup;
	const char *day;
	int32_t kind; /* tap_kind */
	const char *id;
	const char *ts;
	const char *row_id; /* the layout region's id */
};

/* The markup of a message row: the author in bold, the time, the body and
 * the marks under it. */
static std::string message_row_markup(const struct ui_message_item *m)
{
	std::string markup = "<b>" + escape(m->author) + "</b>  " + escape(m->time) + "\n" +
	                     markup_or_escaped(m->body);
	if (m->meta && *m->meta)
		markup += "\n" + markup_or_escaped(m->meta);
	return markup;
}

static void message_rows(const struct ui_message_item *items, int count, const char *channel,
                         std::vector<struct list_row> *rows)
{
	for (int i = 0; items && i < count; i++) {
		const struct ui_message_item *m = &items[i];
		const char *tap_ts = m->thread_ts && *m->thread_ts ? m->thread_ts : or_empty(m->ts);
		rows->push_back({message_row_markup(m), m->day, TAP_OPEN_THREAD, or_empty(channel),
		                 tap_ts, or_empty(m->ts)});
	}
}

/* The part of a label shown in region r: the label pixels [from, to) of
 * the row's markup, clipped there so that no line shows cut. */
static GtkWidget *part_widget(const struct list_row *row, const struct paged_part *p,
                              const struct region *r)
{
	GtkWidget *label = mk_label(row->markup.c_str(), 1);
	const int32_t width = content_of(r).w;
	const int32_t whole = pages_text_height(row_probe(), row->markup.c_str(), width);
	GtkWidget *child = label;
	if (p->from > 0 || p->to < whole) {
		GtkWidget *window = gtk_event_box_new(); /* its window clips the label */
		gtk_widget_set_size_request(window, width, p->to - p->from);
		GtkWidget *inner = gtk_fixed_new();
		gtk_widget_set_size_request(label, width, -1);
		gtk_fixed_put(GTK_FIXED(inner), label, 0, -p->from);
		gtk_container_add(GTK_CONTAINER(window), inner);
		child = gtk_fixed_new();
		gtk_fixed_put(GTK_FIXED(child), window, 0, 0);
		gtk_widget_show_all(child);
	}
	return row->kind >= 0 ? tap_widget(child, row->kind, row->id, row->ts) : child;
}

static void place_day_strip(const struct region *r, const char *day)
{
	GtkWidget *band = gtk_event_box_new();
	paint_bg(band, strip_colour);
	GtkWidget *label = mk_label(("<b>" + escape(day) + "</b>").c_str(), 0);
	gtk_misc_set_padding(GTK_MISC(label), geo()->pager_inset, (r->h - geo()->text_px) / 2 - 2);
	gtk_container_add(GTK_CONTAINER(band), label);
	gtk_widget_show(label);
	place_row(band, r);
}

/* A page of a list under the chrome c: which rows show, laid out. */
struct paged_screen {
	struct paged_view view;
	std::vector<std::string> ids;
	struct screen_layout layout;
};

static void paged_layout(const std::vector<struct list_row> &rows, const struct chrome_spec *c,
                         int32_t page, int32_t first_rows, const struct row_spec *fixed,
                         struct paged_screen *out)
{
	std::vector<struct paged_row> measure;
	for (const struct list_row &r : rows)
		measure.push_back({r.markup.c_str(), r.day});
	int32_t fixed_height = 0;
	for (int32_t i = 0; i < first_rows; i++)
		fixed_height += fixed[i].height;
	const int32_t area = g.metrics.height - c->header_height - c->banner_height -
	                     c->footer_height - fixed_height;
	pages_split(row_probe(), measure.data(), (int32_t)measure.size(), content_width(), area,
	            page, &out->view);
	struct row_spec specs[UI_MAX_ROWS];
	int32_t n = 0;
	for (int32_t i = 0; i < first_rows && n < UI_MAX_ROWS; i++)
		specs[n++] = fixed[i];
	out->ids.clear();
	out->ids.reserve((size_t)out->view.count);
	for (int32_t i = 0; i < out->view.count; i++) {
		const struct paged_part *p = &out->view.parts[i];
		const struct list_row &r = rows[(size_t)p->row];
		out->ids.push_back(p->strip ? std::string("day:") + or_empty(r.day)
		                            : std::string(r.row_id) +
		                                  (p->from ? "+" + std::to_string(p->from) : ""));
	}
	for (int32_t i = 0; i < out->view.count && n < UI_MAX_ROWS; i++)
		specs[n++] = {out->ids[(size_t)i].c_str(), 1, out->view.parts[i].height};
	if (rows.empty() && n < UI_MAX_ROWS)
		specs[n++] = {"__empty__", 1, 0};
	screen_layout_of(c, specs, n, &out->layout);
}

/* Places the parts of the page into the layout's rows from row index
 * first_row on; "No messages cached yet" (or empty_text) without rows. */
static void place_paged(const std::vector<struct list_row> &rows, const struct paged_screen *ps,
                        int32_t first_row, const char *empty_text)
{
	const struct screen_layout *l = &ps->layout;
	if (rows.empty()) {
		place_text_rows(l, first_row, empty_text);
		return;
	}
	for (int32_t i = 0; i < l->count && i < UI_MAX_REGIONS; i++) {
		const struct region *r = &l->regions[i];
		const int32_t k = r->index - first_row;
		if (r->kind != REGION_ROW || k < 0 || k >= ps->view.count)
			continue;
		const struct paged_part *p = &ps->view.parts[k];
		const struct list_row *row = &rows[(size_t)p->row];
		if (p->strip) {
			place_day_strip(r, or_empty(row->day));
			continue;
		}
		place_row(part_widget(row, p, r), r);
		const bool last =
		    k + 1 >= ps->view.count || r->index + 1 >= first_row + l->rows_placed;
		if (!last)
			place_separator(r);
	}
}

/* The pager in the rectangle (x, y, w, h): two buttons and, between them,
 * where the user is and, when write_label is given, the button that leads
 * to compose for the conversation (or the thread). */
static void place_pager(int32_t x, int32_t y, int32_t w, int32_t h, const char *left_label,
                        int32_t left_kind, int left_on, const char *right_label, int32_t right_kind,
                        int right_on, const std::string &position,
                        const char *write_label = nullptr, const char *channel = nullptr,
                        const char *thread_ts = nullptr)
{
	const struct ui_geometry *s = geo();
	const int32_t inset = s->pager_inset, gap = s->field_gap, pos = s->pager_position_width;
	const int32_t middle = write_label ? 2 * pos : pos;
	const int32_t bw = (w - middle) / 2 - 2 * inset;
	const int32_t bh = h - 2 * gap;
	place_at(tap_button(left_label, left_kind, nullptr, nullptr, nullptr, left_on), x + inset,
	         y + gap, bw, bh);
	const int32_t where_x = x + inset + bw + inset;
	GtkWidget *where = mk_label(escape(position.c_str()).c_str(), 0);
	gtk_misc_set_alignment(GTK_MISC(where), 0.5f, 0.5f);
	place_at(where, where_x, y + gap, pos, bh);
	if (write_label)
		place_at(tap_button(write_label, TAP_WRITE, or_empty(channel), or_empty(thread_ts),
		                    nullptr, 1),
		         where_x + pos + inset, y + gap, pos - 2 * inset, bh);
	place_at(tap_button(right_label, right_kind, nullptr, nullptr, nullptr, right_on),
	         x + w - inset - bw, y + gap, bw, bh);
}

/* "2 of 5", with "newest" on the first page of the newest messages and
 * "oldest" on the last page of the oldest ones. */
static std::string position_text(const struct paged_view *v, bool newest, bool oldest)
{
	std::string t = std::to_string(v->page + 1) + " of " + std::to_string(v->pages);
	if (newest)
		t += " · newest";
	else if (oldest)
		t += " · oldest";
	return t;
}

static void report_page(const struct paged_view *v, struct ui_page *shown)
{
	if (shown) {
		shown->page = v->page;
		shown->pages = v->pages;
	}
}

void ui_show_channel_page(const char *channel, const char *title,
                          const struct ui_message_item *items, int count, int has_older,
                          int has_newer, int32_t page, struct ui_page *shown)
{
	if (!screen_begin(SCREEN_CHANNEL))
		return;
	const char *heading = (title && *title) ? title : or_empty(channel);
	text_copy(g.conversation, sizeof g.conversation, heading);
	std::vector<struct list_row> rows;
	message_rows(items, count > UI_MAX_ROWS ? UI_MAX_ROWS : count, channel, &rows);
	/* The pager's id changes with the page, so a page turn refreshes it. */
	struct paged_screen ps;
	struct chrome_spec c = chrome_of(heading, g.banner_text, "", geo()->pager_footer_height);
	paged_layout(rows, &c, page, 0, nullptr, &ps);
	const bool at_first = ps.view.page == 0, at_last = ps.view.page + 1 >= ps.view.pages;
	const bool older = !at_last || has_older, newer = !at_first || has_newer;
	char pager[PAGER_ID_CAP];
	snprintf(pager, sizeof pager, "pager:%d:%d:%d/%d", older ? 1 : 0, newer ? 1 : 0,
	         (int)ps.view.page + 1, (int)ps.view.pages);
	c.footer_id = pager;
	paged_layout(rows, &c, page, 0, nullptr, &ps);
	const bool mark = !rows.empty();
	place_chrome(&c, &ps.layout, mark ? or_empty(channel) : nullptr,
	             mark ? or_empty(items[0].ts) : nullptr);
	place_paged(rows, &ps, 0, no_messages_text);
	const struct region *f = first_region(&ps.layout, REGION_FOOTER);
	if (f)
		place_pager(f->x + geo()->margin, f->y, content_of(f).w, f->h, "older", TAP_OLDER,
		            older, "newer", TAP_NEWER, newer,
		            position_text(&ps.view, at_first && !has_newer, at_last && !has_older),
		            "write", channel, nullptr);
	report_page(&ps.view, shown);
	screen_finish(SCREEN_CHANNEL, &ps.layout);
}

void ui_show_channel(const char *channel, const char *title, const struct ui_message_item *items,
                     int count, int has_older, int has_newer)
{
	ui_show_channel_page(channel, title, items, count, has_older, has_newer, 0, nullptr);
}

void ui_show_thread_page(const char *channel, const char *title, const char *thread_ts,
                         const struct ui_message_item *items, int count, int has_older,
                         int has_newer, int32_t page, struct ui_page *shown)
{
	if (!screen_begin(SCREEN_THREAD))
		return;
	const char *named = (title && *title) ? title : or_empty(channel);
	std::string full = std::string("thread in ") + named;
	text_copy(g.conversation, sizeof g.conversation, named);
	char heading[THREAD_TITLE_CAP];
	text_copy(heading, sizeof heading, full.c_str());
	std::vector<struct list_row> rows;
	message_rows(items, count > UI_MAX_ROWS ? UI_MAX_ROWS : count, channel, &rows);
	struct paged_screen ps;
	struct chrome_spec c =
	    chrome_of(heading, g.banner_text, "reply", geo()->pager_footer_height);
	paged_layout(rows, &c, page, 0, nullptr, &ps);
	const bool at_first = ps.view.page == 0, at_last = ps.view.page + 1 >= ps.view.pages;
	const bool older = !at_first || has_older, newer = !at_last || has_newer;
	char footer[PAGER_ID_CAP];
	snprintf(footer, sizeof footer, "reply:%d:%d:%d/%d", older ? 1 : 0, newer ? 1 : 0,
	         (int)ps.view.page + 1, (int)ps.view.pages);
	c.footer_id = footer;
	paged_layout(rows, &c, page, 0, nullptr, &ps);
	place_chrome(&c, &ps.layout, nullptr, nullptr);
	place_paged(rows, &ps, 0, no_messages_text);
	const struct region *f = first_region(&ps.layout, REGION_FOOTER);
	if (f) {
		place_pager(f->x + geo()->margin, f->y, content_of(f).w, f->h, "older", TAP_OLDER,
		            older, "newer", TAP_NEWER, newer, position_text(&ps.view, false, false),
		            "reply", channel, thread_ts);
	}
	report_page(&ps.view, shown);
	screen_finish(SCREEN_THREAD, &ps.layout);
}

void ui_show_thread(const char *channel, const char *title, const char *thread_ts,
                    const struct ui_message_item *items, int count)
{
	ui_show_thread_page(channel, title, thread_ts, items, count, 0, 0, 0, nullptr);
}

/* ---- compose, search and notices ---- */

/* The n-th row region (0-based), or NULL. */
static const struct region *row_region(const struct screen_layout *l, int32_t n)
{
	for (int32_t i = 0; i < l->count && i < UI_MAX_REGIONS; i++)
		if (l->regions[i].kind == REGION_ROW && n-- == 0)
			return &l->regions[i];
	return nullptr;
}

void ui_show_compose(const char *channel, const char *thread_ts)
{
	ui_show_compose_in(channel, nullptr, thread_ts);
}

void ui_show_compose_in(const char *channel, const char *name, const char *thread_ts)
{
	if (!screen_begin(SCREEN_COMPOSE))
		return;
	const bool reply = thread_ts && *thread_ts;
	std::string title;
	if (name && *name)
		title = (reply ? "thread in " : "") + std::string(name);
	else
		title = std::string("compose ") + or_empty(channel) + (reply ? " › thread" : "");
	const struct row_spec rows[] = {{"__compose_entry__", 2, 0},
	                                {"__compose_cheatsheet__", 3, 0}};
	struct chrome_spec c = chrome_of(title.c_str(), g.banner_text, nullptr, 0);
	struct screen_layout l;
	screen_layout_of(&c, rows, 2, &l);
	place_chrome(&c, &l, nullptr, nullptr);
	const struct region *r = row_region(&l, 0);
	if (!r) {
		screen_finish(SCREEN_COMPOSE, &l);
		return;
	}
	const struct ui_rect bar = content_of(r);
	GtkWidget *entry = place_entry_bar(&bar, TAP_SEND, channel, thread_ts, "", "send");
	if (const struct region *sheet = row_region(&l, 1))
		place_row(mk_label(escape(cheatsheet_text).c_str(), 1), sheet);
	screen_finish(SCREEN_COMPOSE, &l);
	aim_keyboard(entry);
}

void ui_show_search_page(const char *query, const struct ui_search_item *items, int count,
                         int has_previous, int has_next, int32_t page, struct ui_page *shown)
{
	/* The query may be the text of an entry this screen destroys. */
	const std::string q = or_empty(query);
	if (!screen_begin(SCREEN_SEARCH))
		return;
	std::vector<struct list_row> rows;
	for (int i = 0; items && i < count && i < MAX_SEARCH_RESULTS; i++) {
		const struct ui_search_item *it = &items[i];
		std::string head = "<b>" + escape(it->title) + "</b>";
		if (it->author && *it->author)
			head += "  " + escape(it->author);
		if (it->when && *it->when)
			head += "  " + escape(it->when);
		const bool threaded = it->thread_ts && *it->thread_ts;
		rows.push_back({head + "\n" + markup_or_escaped(it->body), nullptr,
		                threaded ? TAP_OPEN_THREAD : TAP_OPEN_CHANNEL,
		                or_empty(it->channel), or_empty(it->thread_ts), or_empty(it->ts)});
	}
	const struct row_spec query_row = {"__query__", 1, geo()->row_min_height};
	struct paged_screen ps;
	struct chrome_spec c = chrome_of("Search", g.banner_text, "", geo()->pager_footer_height);
	paged_layout(rows, &c, page, 1, &query_row, &ps);
	const bool at_first = ps.view.page == 0, at_last = ps.view.page + 1 >= ps.view.pages;
	const bool previous = !at_first || has_previous, next = !at_last || has_next;
	char pager[PAGER_ID_CAP];
	snprintf(pager, sizeof pager, "results:%d:%d:%d/%d", previous ? 1 : 0, next ? 1 : 0,
	         (int)ps.view.page + 1, (int)ps.view.pages);
	c.footer_id = pager;
	paged_layout(rows, &c, page, 1, &query_row, &ps);
	place_chrome(&c, &ps.layout, nullptr, nullptr);
	if (const struct region *first = row_region(&ps.layout, 0)) {
		const struct ui_rect bar = content_of(first);
		place_entry_bar(&bar, TAP_SEARCH, nullptr, nullptr, q.c_str(), "search");
	}
	place_paged(rows, &ps, 1, no_matches_text);
	const struct region *f = first_region(&ps.layout, REGION_FOOTER);
	if (f)
		place_pager(f->x + geo()->margin, f->y, content_of(f).w, f->h, "previous",
		            TAP_NEWER, previous, "next", TAP_OLDER, next,
		            position_text(&ps.view, false, false));
	report_page(&ps.view, shown);
	screen_finish(SCREEN_SEARCH, &ps.layout);
}

void ui_show_search(const char *query, const struct ui_search_item *items, int count)
{
	ui_show_search_page(query, items, count, 0, 0, 0, nullptr);
}

/* ---- the picker ---- */

void ui_show_picker(const char *title, const char *note, const struct ui_pick_item *items,
                    int count, int has_prev, int has_next)
{
	if (!screen_begin(SCREEN_PICKER))
		return;
	const bool have = items && count > 0;
	/* Row ids tell the mark and the note its text, so that a tap that
	 * changes them refreshes those rows. */
	std::string ids[UI_MAX_ROWS];
	struct row_spec rows[UI_MAX_ROWS];
	int32_t n = 0;
	ids[n] = std::string("__note__ ") + or_empty(note);
	rows[n] = {ids[n].c_str(), 1, 0};
	n++;
	if (have) {
		for (int i = 0; i < count && n < UI_MAX_ROWS; i++, n++) {
			ids[n] =
			    std::string(or_empty(items[i].id)) + (items[i].marked ? " marked" : "");
			rows[n] = {ids[n].c_str(), 1, 0};
		}
	} else {
		rows[n++] = {"__empty__", 1, 0};
	}
	char pager[PAGER_ID_CAP];
	snprintf(pager, sizeof pager, "pick:%d:%d", has_prev ? 1 : 0, has_next ? 1 : 0);
	struct chrome_spec c =
	    chrome_of(or_empty(title), g.banner_text, pager, geo()->pager_footer_height);
	struct screen_layout l;
	screen_layout_of(&c, rows, n, &l);
	place_chrome(&c, &l, nullptr, nullptr);
	for (int32_t i = 0; i < l.count; i++) {
		const struct region *r = &l.regions[i];
		if (r->kind != REGION_ROW)
			continue;
		if (r->index == 0) {
			place_row(mk_label(escape(note).c_str(), 0), r);
			place_separator(r);
			continue;
		}
		if (!have) {
			place_row(mk_label(nothing_to_pick_text, 0), r);
			continue;
		}
		const struct ui_pick_item *it = &items[r->index - 1];
		const char sigil = it->is_dm ? '@' : '#';
		std::string text;
		if (it->marked) {
			const size_t fixed = 3 + strlen(check_mark) + 1 + 4;
			text = std::string("<b>") + check_mark +
			       escape_fit(it->name, HOME_ROW_CAP - 1 - fixed) + sigil + "</b>";
		} else {
			text = escape_fit(it->name, HOME_ROW_CAP - 1 - 1) + sigil;
		}
		GtkWidget *label = mk_label(text.c_str(), 0);
		place_row(tap_widget(label, TAP_PICK, or_empty(it->id), nullptr), r);
		if (r->index < l.rows_placed - 1)
			place_separator(r);
	}
	const struct region *f = first_region(&l, REGION_FOOTER);
	if (f) {
		const struct ui_geometry *s = geo();
		const struct ui_rect in = content_of(f);
		const int32_t w = in.w / 2 - 2 * s->pager_inset, h = f->h - 2 * s->field_gap;
		place_at(tap_button("previous", TAP_PICK_PREV, nullptr, nullptr, nullptr, has_prev),
		         in.x + s->pager_inset, f->y + s->field_gap, w, h);
		place_at(tap_button("next", TAP_PICK_NEXT, nullptr, nullptr, nullptr, has_next),
		         in.x + in.w / 2 + s->pager_inset, f->y + s->field_gap, w, h);
	}
	screen_finish(SCREEN_PICKER, &l);
}

/* A notice screen: a title and two fixed rows of text. */
static void show_notice(int screen, const char *title, const struct row_spec rows[2],
                        const char *first_text, const char *second_markup, int second_wrap,
                        int second_font_px)
{
	if (!screen_begin(screen))
		return;
	struct chrome_spec c = chrome_of(title, "", nullptr, 0);
	struct screen_layout l;
	screen_layout_of(&c, rows, 2, &l);
	place_chrome(&c, &l, nullptr, nullptr);
	if (const struct region *r = row_region(&l, 0))
		place_row(mk_label(escape(first_text).c_str(), 1), r);
	if (const struct region *r = row_region(&l, 1)) {
		GtkWidget *label = mk_label(second_markup, second_wrap);
		if (second_font_px != geo()->text_px)
			set_font(label, second_font_px);
		place_row(label, r);
	}
	screen_finish(screen, &l);
}

void ui_show_regrab(void)
{
	static const struct row_spec rows[2] = {{"__regrab_body__", 6, 0},
	                                        {"__regrab_hint__", 3, 0}};
	show_notice(SCREEN_REGRAB, "Cookie set likely revoked", rows, regrab_body_text,
	            escape(regrab_hint_text).c_str(), 1, geo()->text_px);
}

void ui_show_setup(const char *code, const char *status, const char *detail)
{
	if (!g.canvas)
		return;
	static const struct row_spec rows[2] = {{"__setup_instructions__", 3, 0},
	                                        {"__setup_code__", 3, 0}};
	show_notice(SCREEN_SETUP, "First-run setup", rows, setup_text, or_empty(code), 0,
	            geo()->code_px);
	const char *banner = (detail && *detail) ? detail : or_empty(status);
	ui_banner_set(banner);
	/* The setup loop sleeps between ticks without running the main loop:
	 * draw now. */
	ui_flush();
}
