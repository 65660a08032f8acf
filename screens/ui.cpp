/* The window of the e-ink UI: opening it (with the tables the taps
 * dispatch into), the main loop, the banner kept for every screen, the
 * text size and what "A−" and "A+" do, the glyph check, and the test
 * accessors. The screens themselves are in their own files (home.cpp,
 * messages.cpp, search.cpp, compose.cpp, picker.cpp, notices.cpp), all
 * placing through place.cpp. GTK main thread only. */
#include "screens/ui.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include <gtk/gtk.h>

#include "core/text.h"
#include "screens/keyboard.h"
#include "screens/labels.h"
#include "screens/place.h"
#include "screens/refresh.h"
#include "screens/sizes.h"
#include "screens/taps.h"
#include "screens/ui_hooks.h"

/* Connecting to the display: 25 attempts 200 ms apart, five seconds. */
#define OPEN_DISPLAY_ATTEMPTS 25
#define OPEN_DISPLAY_PAUSE_US 200000

/* ---- the taps the screens answer themselves ---- */

/* The first entry or text field on the canvas whose tap is of kind, or NULL. */
static GtkWidget *entry_of_kind(GtkWidget *w, int32_t kind)
{
	if (GTK_IS_ENTRY(w) || GTK_IS_TEXT_VIEW(w)) {
		const struct tap_record *r = tap_record_of(w);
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
	const int32_t px = ui_size_next(geo()->text_px, delta);
	if (px == geo()->text_px)
		return;
	int32_t typing_kind = -1;
	std::string typed;
	if (GtkWidget *t = keyboard_target()) {
		if (const struct tap_record *r = tap_record_of(t))
			typing_kind = r->kind;
		typed = tap_field_text(t);
	}
	ui_size_set(px);
	ui_win.force_full = 1;
	if (a->text_size)
		a->text_size(a->user_data, px);
	if (typing_kind < 0 || !ui_win.canvas)
		return;
	if (GtkWidget *e = entry_of_kind(ui_win.canvas, typing_kind)) {
		tap_field_set_text(e, typed.c_str());
		aim_keyboard(e);
	}
}

/* TAP_WRITE: the compose screen, titled after the conversation the
 * channel or thread screen named. The record lives until the click's
 * emission ends, so its texts outlive the button this screen change
 * destroys. */
void ui_keep_draft(const char *channel, const char *thread_ts, const char *text)
{
	tap_draft_keep(channel, thread_ts, text);
}

static void write_tap(const struct tap_record *r)
{
	/* Copies: the compose screen is shown from them. */
	const struct answered_message answered = ui_answered;
	const std::string draft = tap_draft_for(r->id, r->ts);
	ui_show_compose_in(r->id, ui_win.conversation, r->ts,
	                   answered.author.empty() ? nullptr : answered.author.c_str(),
	                   answered.body.empty() ? nullptr : answered.body.c_str(),
	                   draft.empty() ? nullptr : draft.c_str());
}

/* "quit": the window closes, which ends the main loop and leads to the
 * normal shutdown (or ends setup, as a close does). */
static void quit_tap(void)
{
	if (ui_win.window)
		gtk_widget_destroy(ui_win.window);
}

/* Installed by ui_init (screens/taps). */
static const struct tap_screen_ops screen_taps = {write_tap, change_text_size, quit_tap};

/* ---- the window ---- */

static void on_window_destroy(GtkWidget *w, gpointer)
{
	if (w != ui_win.window)
		return; /* a window replaced by a later ui_init */
	keyboard_forget();
	keyboard_attach(nullptr, nullptr);
	ui_win.window = nullptr;
	ui_win.canvas = nullptr;
	ui_win.banner_label = nullptr;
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

int ui_screen_size(int *argc, char ***argv, struct screen_metrics *out)
{
	if (!out || !open_display(argc, argv))
		return -1;
	GdkScreen *screen = gdk_screen_get_default();
	if (!screen)
		return -1;
	out->width = gdk_screen_get_width(screen);
	out->height = gdk_screen_get_height(screen);
	return out->width > 0 && out->height > 0 ? 0 : -1;
}

int ui_init(int *argc, char ***argv, const struct screen_metrics *m, const struct ui_actions *a)
{
	if (!m || m->width <= 0 || m->height <= 0)
		return -1;
	if (!open_display(argc, argv))
		return -1;
	if (ui_win.window) {
		/* A second window replaces the first. */
		GtkWidget *old = ui_win.window;
		keyboard_forget();
		ui_win.window = nullptr;
		gtk_widget_destroy(old);
	}
	memset(&ui_win, 0, sizeof ui_win);
	ui_win.metrics = *m;
	tap_install(a, &screen_taps);
	ui_win.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
	/* "Tidewick", or on the device the key-value title by which its
	 * window manager shows the window full-screen without a status bar. */
	gtk_window_set_title(GTK_WINDOW(ui_win.window), TIDEWICK_WINDOW_TITLE);
	gtk_window_set_default_size(GTK_WINDOW(ui_win.window), m->width, m->height);
	gtk_window_set_resizable(GTK_WINDOW(ui_win.window), FALSE);
	ui_win.canvas = gtk_fixed_new();
	/* The canvas asks for the whole panel, so the window is exactly the
	 * metrics whatever the children ask for. */
	gtk_widget_set_size_request(ui_win.canvas, m->width, m->height);
	gtk_container_add(GTK_CONTAINER(ui_win.window), ui_win.canvas);
	/* Black text on white: the canvas has no window, the window's shows. */
	paint_bg(ui_win.window, background_colour);
	g_signal_connect(ui_win.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
	gtk_widget_show_all(ui_win.window);
	keyboard_attach(ui_win.canvas, &ui_win.metrics);
	refresh_init();
	ui_win.current_screen = SCREEN_NONE;
	ui_win.force_full = 1;
	return 0;
}

void ui_run(void)
{
	if (ui_win.window)
		gtk_main();
}

int ui_is_open(void)
{
	return ui_win.window ? 1 : 0;
}

void ui_flush(void)
{
	if (!ui_win.window)
		return;
	while (gtk_events_pending())
		gtk_main_iteration_do(FALSE);
	gdk_window_process_all_updates();
	gdk_flush();
}

int ui_current_screen(void)
{
	return ui_win.current_screen;
}

/* ---- the banner ---- */

/* Lays out and paints what is pending now, without handling input: safe
 * inside a tap's action, where the main loop is not running. */
static void paint_now(void)
{
	if (!ui_win.window)
		return;
	gtk_container_check_resize(GTK_CONTAINER(ui_win.window));
	gdk_window_process_all_updates();
	gdk_flush();
}

void ui_banner_set(const char *text)
{
	if (!ui_win.canvas)
		return;
	text_copy(ui_win.banner_text, sizeof ui_win.banner_text, text);
	struct region *banner =
	    ui_win.has_previous ? first_region(&ui_win.previous, REGION_BANNER) : nullptr;
	if (ui_win.banner_label && banner) {
		const struct ui_rect r = content_of(banner);
		fit_banner(ui_win.banner_label, ui_win.banner_text, r.w, r.h);
	} else if (ui_win.banner_label) {
		gtk_label_set_text(GTK_LABEL(ui_win.banner_label),
		                   valid_utf8(ui_win.banner_text).c_str());
	}
	if (banner) {
		/* A progress or error text is not a screen change: it never
		 * flashes the panel and does not bring the next flash nearer. */
		if (!ui_win.force_full) {
			const struct ui_rect r = rect_of(banner);
			refresh_minor(&r);
		}
		text_copy(banner->id, sizeof banner->id, ui_win.banner_text);
	}
	/* Progress texts ("loading…") announce a call that blocks the main
	 * loop: they must reach the panel before it, not after. */
	paint_now();
}

/* ---- text size and glyphs ---- */

int32_t ui_text_size_set(int32_t px)
{
	return ui_size_set(px);
}

int ui_text_drawable(const char *text)
{
	if (!ui_win.canvas || !text)
		return 0;
	PangoLayout *layout = gtk_widget_create_pango_layout(ui_win.canvas, nullptr);
	PangoFontDescription *f = pango_font_description_from_string("sans");
	pango_font_description_set_absolute_size(f, geo()->text_px * PANGO_SCALE);
	pango_layout_set_font_description(layout, f);
	pango_font_description_free(f);
	pango_layout_set_text(layout, text, -1);
	const int unknown = pango_layout_get_unknown_glyphs_count(layout);
	g_object_unref(layout);
	return unknown == 0;
}

/* ---- test accessors (ui_hooks.h) ---- */

int32_t ui_text_size(void)
{
	return geo()->text_px;
}

GtkWidget *ui_canvas(void)
{
	return ui_win.canvas;
}

const struct screen_metrics *ui_metrics(void)
{
	return ui_win.canvas ? &ui_win.metrics : nullptr;
}

GtkWidget *ui_window(void)
{
	return ui_win.window;
}

const struct screen_layout *ui_committed_layout(void)
{
	return ui_win.has_previous ? &ui_win.previous : nullptr;
}

const char *ui_banner_text(void)
{
	return ui_win.banner_text;
}

GtkWidget *ui_banner_label(void)
{
	return ui_win.banner_label;
}

const struct view_ops *ui_view_ops(void)
{
	static const struct view_ops screens = {
	    .banner_set = ui_banner_set,
	    .show_home = ui_show_home,
	    .show_channel = ui_show_channel_page,
	    .show_thread = ui_show_thread_page,
	    .show_compose = ui_show_compose_in,
	    .show_search = ui_show_search_page,
	    .show_regrab = ui_show_regrab,
	    .current_screen = ui_current_screen,
	    .show_picker = ui_show_picker,
	    .show_unreads = ui_show_unreads,
	    .keep_draft = ui_keep_draft,
	    .background = refresh_background,
	};
	return &screens;
}
