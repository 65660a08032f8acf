/* The e-ink UI in a real window on a private Xvfb.
 *
 * First, the e-ink cost of a scripted session (home, a channel of fifty
 * messages, paging older and newer, a thread, "reply" to compose, forty
 * characters typed through the keyboard's key handler, the keyboard
 * hidden and brought back, send, home, a search typed into the home entry,
 * search, back home), with the banner texts the flows show around each
 * call: for every step the screen changes, refresh requests, full
 * refreshes and the refreshed area in panels, against refreshing the whole
 * panel at every request.
 *
 * Then the time to build and show (lay out, make the widgets, commit and
 * let GTK draw) the channel screen with fifty messages and the home screen,
 * and what checking the emoji against the fonts costs: the whole table at
 * once (what start-up did) against the emoji of one message on first use.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "render/render_mrkdwn.h"
#include "tests/support/xvfb.h"
#include "screens/keyboard.h"
#include "screens/keyboard_hooks.h"
#include "screens/refresh.h"
#include "screens/refresh_hooks.h"
#include "screens/ui.h"
#include "screens/ui_hooks.h"

/* The Xvfb starter is test-support code; the benchmark builds it in. */
#include "tests/support/xvfb.cpp"

namespace
{

const screen_metrics device = {1236, 1648};
const double panel_area = (double)device.width * device.height;

struct step_cost {
	int requests = 0;
	int full = 0;
	double area = 0;           /* refreshed area in panels */
	int panel_requests = 0;    /* partial requests of the keyboard panel */
	double largest_other = 0;  /* largest other partial request, in panels */
};

step_cost cost;

void count_refresh(void *, int32_t full, const struct ui_rect *r)
{
	cost.requests++;
	if (full || !r) {
		cost.full++;
		cost.area += 1.0;
		return;
	}
	double a = (double)r->w * r->h / panel_area;
	cost.area += a;
	const keyboard_layout *kl = keyboard_current_layout();
	if (kl && r->x == kl->panel.x && r->y == kl->panel.y && r->w == kl->panel.w &&
	    r->h == kl->panel.h) {
		cost.panel_requests++;
		return;
	}
	if (a > cost.largest_other)
		cost.largest_other = a;
}

/* ---- sample data ---- */

struct messages {
	std::vector<std::string> ts, body;
	std::vector<ui_message_item> items;

	messages(int n, int first)
	{
		static const char *const bodies[] = {
			"Morning all — standup in 5",
			"Deploy is <b>done</b>, see <u>https://example.com/deploys/1234</u>",
			"Can someone review <tt>client/http.cpp</tt>?\n• backoff capped\n• Retry-After",
			"a longer paragraph that needs to wrap across several lines of the row so that "
			"the estimate of the text height has something to do; it keeps going for a "
			"while with ordinary words and punctuation, then stops.",
			"short",
		};
		for (int i = 0; i < n; i++) {
			ts.push_back("1700" + std::to_string(100000 + first + i) + ".000100");
			body.push_back(bodies[(first + i) % 5]);
		}
		for (int i = 0; i < n; i++)
			items.push_back({ts[i].c_str(), (i % 2) ? "Ann Example" : "Björn Ångström",
					 "10:00", body[i].c_str()});
	}
};

const ui_channel_item home[] = {
	{"C01", "general", 0, 0},  {"C02", "random", 3, 0},     {"D01", "Ann Example", 1, 1},
	{"D02", "Björn", 0, 1},    {"C03", "team-tokyo", 12, 0}, {"C04", "design", 0, 0},
	{"C05", "deploys", 2, 0},  {"D03", "Cy", 0, 1},
};

/* ---- typing through the keyboard ---- */

void press(const char *lower)
{
	const keyboard_layout *l = keyboard_current_layout();
	for (int i = 0; l && i < l->count; i++) {
		if (strcmp(l->cells[i].def.lower, lower) != 0)
			continue;
		GtkWidget *box = gtk_widget_get_parent(keyboard_cell_label(i));
		GdkEvent *ev = gdk_event_new(GDK_BUTTON_PRESS);
		ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(box)));
		ev->button.button = 1;
		gtk_widget_event(box, ev);
		gdk_event_free(ev);
		return;
	}
	fprintf(stderr, "ui_bench: no key %s\n", lower);
}

/* Every widget under w, depth first. */
void collect(GtkWidget *w, std::vector<GtkWidget *> *out)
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

/* A tap on the first entry of the screen, as the pointer would make it. */
void tap_first_entry()
{
	std::vector<GtkWidget *> all;
	collect(ui_canvas(), &all);
	for (GtkWidget *w : all)
		if (GTK_IS_ENTRY(w)) {
			GdkEvent *ev = gdk_event_new(GDK_BUTTON_PRESS);
			ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
			ev->button.button = 1;
			gtk_widget_event(w, ev);
			gdk_event_free(ev);
			return;
		}
	fprintf(stderr, "ui_bench: no entry\n");
}

void tap_button_labelled(const char *label)
{
	std::vector<GtkWidget *> all;
	collect(ui_canvas(), &all);
	for (GtkWidget *w : all)
		if (GTK_IS_BUTTON(w) && strcmp(gtk_button_get_label(GTK_BUTTON(w)), label) == 0) {
			gtk_button_clicked(GTK_BUTTON(w));
			return;
		}
	fprintf(stderr, "ui_bench: no button %s\n", label);
}

/* Types text key by key, with shift for capitals and the symbols layer
 * for digits and punctuation; returns the characters typed. */
int type_text(const char *text)
{
	int typed = 0;
	for (const char *p = text; *p; p++) {
		char lower[2] = {*p, 0};
		bool found = false;
		for (int r = 0; r < 4 && !found; r++)
			for (int c = 0; c < keyboard_row_len(r) && !found; c++) {
				const key_def *k = keyboard_row_key(r, c);
				if (k->kind != KEY_CHAR)
					continue;
				if (strcmp(k->lower, lower) == 0) {
					press(k->lower);
					found = true;
				} else if (strcmp(k->upper, lower) == 0) {
					press("shift");
					press(k->lower);
					found = true;
				} else if (strcmp(k->symbol, lower) == 0) {
					press("123");
					press(k->lower);
					press("123");
					found = true;
				}
			}
		typed += found;
	}
	return typed;
}

/* ---- the session ---- */

struct step {
	const char *name;
	void (*run)();
	int screens; /* screen changes the step makes (screens shown) */
};

messages *latest, *older, *thread;
std::vector<ui_search_item> results;

void start_home()
{
	ui_show_home(home, 8);
}

void open_channel()
{
	ui_banner_set("loading…");
	ui_show_channel("C01", "general", latest->items.data(), 50, 1, 0);
	ui_banner_set(nullptr);
}

void page_older()
{
	ui_banner_set("loading…");
	ui_show_channel("C01", "general", older->items.data(), 50, 1, 1);
	ui_banner_set(nullptr);
}

void page_newer()
{
	ui_banner_set("loading…");
	ui_show_channel("C01", "general", latest->items.data(), 50, 1, 0);
	ui_banner_set(nullptr);
}

void open_thread()
{
	ui_banner_set("loading…");
	ui_show_thread("C01", "general", thread->ts[0].c_str(), thread->items.data(), 6);
	ui_banner_set(nullptr);
}

/* The "reply" button of the thread screen: compose for the thread. */
void compose()
{
	tap_button_labelled("reply");
}

const char typed_text[] = "Ship it at 5, ok? Tests pass: see PR 42!";
int typed_count;

void type_forty()
{
	typed_count = type_text(typed_text);
}

void send_reply()
{
	ui_banner_set("sending…");
	ui_show_thread("C01", "general", thread->ts[0].c_str(), thread->items.data(), 7);
	ui_banner_set(nullptr);
}

/* "hide", then a tap on the entry brings the keyboard back. */
void hide_and_back()
{
	press("hide");
	tap_first_entry();
}

/* On the home screen: a tap on the search entry, "deploy" on the keys. */
void type_search()
{
	tap_first_entry();
	type_text("deploy");
}

void search()
{
	ui_banner_set("loading…");
	ui_show_search("deploy", results.data(), (int)results.size());
	ui_banner_set(nullptr);
}

void back_home()
{
	ui_show_home(home, 8);
}

void eink_session()
{
	messages latest_m(50, 50), older_m(50, 0), thread_m(7, 200);
	latest = &latest_m;
	older = &older_m;
	thread = &thread_m;
	results.clear();
	for (int i = 0; i < 10; i++)
		results.push_back({latest_m.ts[i].c_str(), "C01", "#general",
		                   i % 2 ? "1700000000.000100" : nullptr, latest_m.body[i].c_str(),
		                   latest_m.items[i].author, "Wednesday 16 December 10:00"});

	const step steps[] = {
	    {"start: home", start_home, 1},
	    {"open channel (50)", open_channel, 1},
	    {"page older", page_older, 1},
	    {"page newer", page_newer, 1},
	    {"open thread", open_thread, 1},
	    {"reply: compose", compose, 1},
	    {"type 40 characters", type_forty, 0},
	    {"hide, keyboard back", hide_and_back, 0},
	    {"send", send_reply, 1},
	    {"back home", back_home, 1},
	    {"type a search", type_search, 0},
	    {"search", search, 1},
	    {"back home", back_home, 1},
	};
	refresh_set_backend(count_refresh, nullptr);
	refresh_full_every(REFRESH_FULL_EVERY_DEFAULT);
	refresh_reset();
	printf("e-ink cost of a scripted session (panel %d x %d, every %d-th screen change is a "
	       "full refresh)\n",
	       device.width, device.height, REFRESH_FULL_EVERY_DEFAULT);
	printf("%-22s %7s %8s %5s %14s %18s\n", "step", "screens", "requests", "full",
	       "area (panels)", "whole-panel area");
	step_cost total, typing;
	int screens = 0, full_in_screen = 0; /* full refreshes of steps that change no screen */
	for (const step &s : steps) {
		cost = step_cost{};
		s.run();
		ui_flush();
		printf("%-22s %7d %8d %5d %14.3f %18d\n", s.name, s.screens, cost.requests,
		       cost.full, cost.area, cost.requests);
		screens += s.screens;
		total.requests += cost.requests;
		total.full += cost.full;
		total.area += cost.area;
		if (s.run == type_forty)
			typing = cost;
		if (s.screens == 0)
			full_in_screen += cost.full;
	}
	printf("%-22s %7d %8d %5d %14.3f %18d\n", "total", screens, total.requests, total.full,
	       total.area, total.requests);
	/* The first screen is always full; the target counts the flashes after it. */
	printf("full flashes after the first screen: %d in %d screen changes (target at most 1 per "
	       "%d); %d while typing or showing the keyboard (target 0)\n",
	       total.full - 1, screens - 1, REFRESH_FULL_EVERY_DEFAULT, full_in_screen);
	printf("refreshed area: %.1f %% of refreshing the whole panel at every request\n",
	       100.0 * total.area / total.requests);
	printf("typing: %d characters in %d requests (%d forced full); a text change refreshes at "
	       "most %.2f %% of the panel (target < 4 %%); %d label changes (shift, 123/abc) "
	       "refreshed the keyboard panel (%.2f %% each)\n",
	       typed_count, typing.requests, typing.full, 100.0 * typing.largest_other,
	       typing.panel_requests, 100.0 * 408 / device.height);
	refresh_set_backend(nullptr, nullptr);
	fflush(stdout);
}

/* ---- timings ---- */

void BM_ShowChannel50(benchmark::State &state)
{
	messages a(50, 0), b(50, 50);
	int i = 0;
	for (auto _ : state) {
		const messages &m = (i++ % 2) ? a : b;
		ui_show_channel("C01", "general", m.items.data(), 50, 1, 1);
		ui_flush();
	}
}
BENCHMARK(BM_ShowChannel50)->Unit(benchmark::kMillisecond);

void BM_ShowHome(benchmark::State &state)
{
	for (auto _ : state) {
		ui_show_home(home, 8);
		ui_flush();
	}
}
BENCHMARK(BM_ShowHome)->Unit(benchmark::kMillisecond);

/* Every row of the emoji table checked against the fonts, as start-up did
 * before the check moved to first use. */
void BM_EmojiCheckWholeTable(benchmark::State &state)
{
	const int n = render_emoji_count();
	int drawn = 0;
	for (auto _ : state)
		for (int i = 0; i < n; i++)
			drawn += ui_text_drawable(render_emoji_text(i));
	state.counters["rows"] = n;
	state.counters["drawn"] = (double)drawn / (double)state.iterations();
}
BENCHMARK(BM_EmojiCheckWholeTable)->Unit(benchmark::kMillisecond);

/* A message with five emoji rendered with nothing checked yet: five checks
 * on first use (what start-up costs now: nothing). */
void BM_EmojiCheckFirstUse(benchmark::State &state)
{
	char out[512];
	for (auto _ : state) {
		render_emoji_set_check(ui_text_drawable); /* forgets what was known */
		render_mrkdwn("ok :tada: :+1: :zzz: :hourglass: :wave::skin-tone-3:", out, sizeof out,
		              nullptr);
	}
	render_emoji_set_check(nullptr);
}
BENCHMARK(BM_EmojiCheckFirstUse)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	if (xvfb_start(device.width, device.height) != 0) {
		fprintf(stderr, "ui_bench: cannot start Xvfb\n");
		return 1;
	}
	if (ui_init(nullptr, nullptr, &device, nullptr) != 0) {
		fprintf(stderr, "ui_bench: cannot open the window\n");
		return 1;
	}
	ui_flush();
	eink_session();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
