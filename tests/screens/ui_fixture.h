/* Shared fixture of the display tests: a private Xvfb per test program, a
 * fresh device-sized window per test, recorders for the refresh backend
 * and the action table, helpers that read widgets back from GTK (texts,
 * rectangles in canvas pixels, tap records), and real taps through
 * xdotool while the GTK main context runs. Include from one test file per
 * program. */
#ifndef TIDEWICK_TESTS_SCREENS_UI_FIXTURE_H
#define TIDEWICK_TESTS_SCREENS_UI_FIXTURE_H

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "support/xvfb.h"
#include "screens/keyboard.h"
#include "screens/keyboard_hooks.h"
#include "screens/refresh.h"
#include "screens/refresh_hooks.h"
#include "screens/taps.h"
#include "screens/ui.h"
#include "screens/ui_hooks.h"

namespace uitest
{

const screen_metrics device = {1236, 1648};

class XvfbEnvironment : public ::testing::Environment
{
      public:
	void SetUp() override
	{
		ASSERT_EQ(xvfb_start(device.width, device.height), 0) << "cannot start Xvfb";
		/* The tests of the geometry run at the smallest text size, the
		 * original geometry; the size tests choose theirs. */
		ui_text_size_set(UI_SIZE_SMALLEST_PX);
	}
	void TearDown() override
	{
		xvfb_stop();
	}
};

inline ::testing::Environment *const xvfb_env =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

/* ---- refresh requests ---- */

struct refresh_call {
	int32_t full;
	ui_rect rect; /* zero for a full refresh */
};

inline std::vector<refresh_call> refreshes;

inline void record_refresh(void *, int32_t full, const struct ui_rect *r)
{
	refreshes.push_back({full, r ? *r : ui_rect{}});
}

/* ---- actions ---- */

struct action_call {
	std::string name;
	std::string a, b, text; /* id, ts and entry text as copied during the call */
	bool text_absent = false;
	int32_t older = -1;
};

inline std::vector<action_call> actions;
/* When set, every action calls it before it reads its id and ts, the way
 * a flow shows another screen from within a tap: the tap record must stay
 * valid while the action runs. Entry texts are copied before it, as the
 * flows must do. */
inline void (*screen_change)(const char *text) = nullptr;

inline void change_screen(const char *text)
{
	if (screen_change)
		screen_change(text);
}

inline int act_open_channel(void *, const char *id)
{
	change_screen(nullptr);
	actions.push_back({"open_channel", id, "", "", false, -1});
	return 0;
}

inline int act_open_thread(void *, const char *id, const char *ts)
{
	change_screen(nullptr);
	actions.push_back({"open_thread", id, ts, "", false, -1});
	return 0;
}

inline int act_send(void *, const char *id, const char *ts, const char *text)
{
	std::string copy = text ? text : "";
	change_screen(nullptr);
	actions.push_back({"send", id, ts, copy, text == nullptr, -1});
	return 0;
}

inline int act_search(void *, const char *text)
{
	std::string copy = text ? text : "";
	bool absent = text == nullptr;
	change_screen(text); /* may hand the entry's own text to a screen */
	actions.push_back({"search_submit", "", "", copy, absent, -1});
	return 0;
}

inline int act_bare(void *)
{
	change_screen(nullptr);
	actions.push_back({"bare_tap", "", "", "", false, -1});
	return 0;
}

inline int act_new_dm(void *, const char *text)
{
	std::string copy = text ? text : "";
	change_screen(nullptr);
	actions.push_back({"new_dm", "", "", copy, text == nullptr, -1});
	return 0;
}

inline int act_page(void *, int32_t older)
{
	change_screen(nullptr);
	actions.push_back({"page", "", "", "", false, older});
	return 0;
}

inline int act_mark_read(void *, const char *id, const char *ts)
{
	change_screen(nullptr);
	actions.push_back({"mark_read", id, ts, "", false, -1});
	return 0;
}

inline int act_choose(void *)
{
	change_screen(nullptr);
	actions.push_back({"choose", "", "", "", false, -1});
	return 0;
}

inline int act_refresh(void *)
{
	actions.push_back({"refresh", "", "", "", false, -1});
	return 0;
}

inline int act_unreads(void *)
{
	change_screen(nullptr);
	actions.push_back({"unreads", "", "", "", false, -1});
	return 0;
}

/* "set up again": recorded; it fails here (-1), so that the window the
 * tests draw in stays open (a success closes it, as "quit" does). */
inline int act_setup_again(void *)
{
	actions.push_back({"setup_again", "", "", "", false, -1});
	return -1;
}

inline int act_pick(void *, const char *id)
{
	change_screen(nullptr);
	actions.push_back({"pick", id, "", "", false, -1});
	return 0;
}

inline int act_pick_page(void *, int32_t forward)
{
	change_screen(nullptr);
	/* Recorded like page's flag: 1 for the next page, 0 the previous. */
	actions.push_back({"pick_page", "", "", "", false, forward});
	return 0;
}

inline int act_text_size(void *, int32_t px)
{
	change_screen(nullptr);
	actions.push_back({"text_size", std::to_string(px), "", "", false, -1});
	return 0;
}

inline ui_actions recording_actions()
{
	ui_actions a = {};
	a.choose = act_choose;
	a.refresh = act_refresh;
	a.unreads = act_unreads;
	a.setup_again = act_setup_again;
	a.pick = act_pick;
	a.pick_page = act_pick_page;
	a.open_channel = act_open_channel;
	a.open_thread = act_open_thread;
	a.send = act_send;
	a.search_submit = act_search;
	a.bare_tap = act_bare;
	a.new_dm = act_new_dm;
	a.page = act_page;
	a.mark_read = act_mark_read;
	a.text_size = act_text_size;
	a.user_data = &actions;
	return a;
}

/* ---- reading widgets back ---- */

inline void collect(GtkWidget *w, std::vector<GtkWidget *> *out)
{
	out->push_back(w);
	if (GTK_IS_CONTAINER(w))
		gtk_container_forall(
		    GTK_CONTAINER(w),
		    [](GtkWidget *child, gpointer data) {
			    collect(child, static_cast<std::vector<GtkWidget *> *>(data));
		    },
		    out);
}

/* Every widget on the canvas, depth first, in stacking order. */
inline std::vector<GtkWidget *> canvas_widgets()
{
	std::vector<GtkWidget *> all;
	if (ui_canvas())
		collect(ui_canvas(), &all);
	if (!all.empty())
		all.erase(all.begin()); /* the canvas itself */
	return all;
}

/* Where GTK put w, in canvas pixels. */
inline ui_rect rect_of(GtkWidget *w)
{
	gint x = 0, y = 0;
	gtk_widget_translate_coordinates(w, ui_canvas(), 0, 0, &x, &y);
	GtkAllocation a;
	gtk_widget_get_allocation(w, &a);
	return {x, y, a.width, a.height};
}

inline bool same_rect(const ui_rect &a, const ui_rect &b)
{
	return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

inline std::string show(const ui_rect &r)
{
	return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
	       std::to_string(r.h);
}

/* The visible text of a label (markup removed). */
inline std::string label_text(GtkWidget *w)
{
	return GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : "";
}

inline std::vector<GtkWidget *> labels_with_text(const std::string &text)
{
	std::vector<GtkWidget *> out;
	for (GtkWidget *w : canvas_widgets())
		if (GTK_IS_LABEL(w) && label_text(w) == text)
			out.push_back(w);
	return out;
}

inline GtkWidget *label_with_text(const std::string &text)
{
	std::vector<GtkWidget *> all = labels_with_text(text);
	return all.size() == 1 ? all[0] : nullptr;
}

/* Widgets of a type that carry a tap record, in stacking order. */
inline std::vector<GtkWidget *> taps_of_type(GType type)
{
	std::vector<GtkWidget *> out;
	for (GtkWidget *w : canvas_widgets())
		if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && tap_record_of(w))
			out.push_back(w);
	return out;
}

/* The text fields with a tap record: entries (one line) and the compose
 * field (a text view of several lines), in stacking order. */
inline std::vector<GtkWidget *> fields()
{
	std::vector<GtkWidget *> out;
	for (GtkWidget *w : canvas_widgets())
		if ((GTK_IS_ENTRY(w) || GTK_IS_TEXT_VIEW(w)) && tap_record_of(w))
			out.push_back(w);
	return out;
}

/* The text of a field; valid until the next call. */
inline const char *field_text(GtkWidget *w)
{
	static std::string text;
	text = tap_field_text(w);
	return text.c_str();
}

inline void set_field_text(GtkWidget *w, const std::string &text)
{
	tap_field_set_text(w, text.c_str());
}

inline GtkWidget *button_with_label(const std::string &text)
{
	for (GtkWidget *w : taps_of_type(GTK_TYPE_BUTTON))
		if (gtk_button_get_label(GTK_BUTTON(w)) == text)
			return w;
	return nullptr;
}

/* The tap area (event box with a record) holding w, or NULL. */
inline GtkWidget *tap_area_of(GtkWidget *w)
{
	for (GtkWidget *p = w; p; p = gtk_widget_get_parent(p))
		if (GTK_IS_EVENT_BOX(p) && tap_record_of(p))
			return p;
	return nullptr;
}

/* Puts a widget of the test's own on the canvas at r, as the screens place
 * theirs. */
inline void put_on_canvas(GtkWidget *w, const ui_rect &r)
{
	gtk_fixed_put(GTK_FIXED(ui_canvas()), w, r.x, r.y);
	gtk_widget_set_size_request(w, r.w, r.h);
	gtk_widget_show(w);
}

/* ---- running the window ---- */

inline void pump_for(int ms)
{
	gint64 end = g_get_monotonic_time() + (gint64)ms * 1000;
	while (g_get_monotonic_time() < end) {
		while (g_main_context_iteration(nullptr, FALSE)) {
		}
		g_usleep(2000);
	}
	ui_flush();
}

inline unsigned long window_xid()
{
	return GDK_WINDOW_XID(gtk_widget_get_window(ui_window()));
}

/* Runs xdotool with args while the main context runs, until it has exited
 * and `until` holds (or 60 s pass: only a failing test waits that long, so
 * it is sized for a loaded two-core machine), then a further 300 ms so that
 * a second, unexpected action would be seen too. True when xdotool
 * succeeded. */
template <typename Pred> bool xdotool(const std::vector<std::string> &args, Pred until)
{
	std::vector<std::string> argv_s = {"xdotool"};
	argv_s.insert(argv_s.end(), args.begin(), args.end());
	std::vector<char *> argv;
	for (std::string &s : argv_s)
		argv.push_back(s.data());
	argv.push_back(nullptr);
	GPid pid = 0;
	GError *err = nullptr;
	if (!g_spawn_async(nullptr, argv.data(), nullptr,
	                   GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
	                   nullptr, &pid, &err)) {
		ADD_FAILURE() << "xdotool: " << (err ? err->message : "?");
		g_clear_error(&err);
		return false;
	}
	struct exit_state {
		bool done = false;
		gint status = -1;
	} st;
	g_child_watch_add(
	    pid,
	    [](GPid p, gint status, gpointer data) {
		    auto *s = static_cast<exit_state *>(data);
		    s->done = true;
		    s->status = status;
		    g_spawn_close_pid(p);
	    },
	    &st);
	gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
	while (g_get_monotonic_time() < end && !(st.done && until())) {
		while (g_main_context_iteration(nullptr, FALSE)) {
		}
		g_usleep(2000);
	}
	pump_for(300);
	return st.done && WIFEXITED(st.status) && WEXITSTATUS(st.status) == 0;
}

/* Clicks canvas point (x, y) with the first button. */
inline bool click_at(int x, int y, size_t expect_actions)
{
	ui_flush();
	return xdotool({"mousemove", "--window", std::to_string(window_xid()), std::to_string(x),
	                std::to_string(y), "click", "1"},
	               [&] { return actions.size() >= expect_actions; });
}

inline bool click_center(GtkWidget *w, size_t expect_actions)
{
	if (!w) {
		ADD_FAILURE() << "nothing to click";
		return false;
	}
	ui_flush(); /* a screen just shown is laid out now */
	ui_rect r = rect_of(w);
	return click_at(r.x + r.w / 2, r.y + r.h / 2, expect_actions);
}

/* A fresh device-sized window with the recording actions per test. */
class UiTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		refreshes.clear();
		actions.clear();
		screen_change = nullptr;
		refresh_set_backend(record_refresh, nullptr);
		refresh_full_every(1000);
		refresh_reset();
		ui_text_size_set(UI_SIZE_SMALLEST_PX);
		ui_keep_draft(nullptr, nullptr, nullptr); /* no draft from a test before */
		ui_actions a = recording_actions();
		ASSERT_EQ(ui_init(nullptr, nullptr, &device, &a), 0);
		ui_flush();
	}
	void TearDown() override
	{
		screen_change = nullptr;
		refresh_set_backend(nullptr, nullptr);
		refresh_full_every(REFRESH_FULL_EVERY_DEFAULT);
	}
	/* Shows a screen through fn, lets GTK lay it out, and returns the
	 * refresh requests the screen made. */
	template <typename Fn> std::vector<refresh_call> shown(Fn fn)
	{
		refreshes.clear();
		fn();
		ui_flush();
		return refreshes;
	}
};

} // namespace uitest

#endif
