/* tidewick_screens: draws every screen of the UI with representative data
 * (long names, UTF-8, fifty messages, empty lists, banner texts, the
 * keyboard in its layers, a tapped entry raised above it, both notices) in
 * a device-sized window and saves each as a PNG read back from the window
 * with GDK, at every text size: OUT-DIR/<px>/<screen>.png, and at the
 * other panels' sizes in OUT-DIR/<width>x<height>/<px>/<screen>.png. The
 * channel screens are painted from a model by the program's own painting
 * (flows/paint), so they show what the program shows.
 * Usage: tidewick_screens [OUT-DIR]   (default out/screens). Starts its own Xvfb when DISPLAY is not set. */
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "flows/error_text.h"
#include "flows/paint.h"
#include "flows/view.h"
#include "model/clock.h"
#include "model/clock_hooks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "support/xvfb.h"
#include "screens/keyboard.h"
#include "screens/keyboard_hooks.h"
#include "screens/refresh.h"
#include "screens/sizes_hooks.h"
#include "screens/ui.h"
#include "screens/ui_hooks.h"

namespace {

/* The panels drawn for: the device's first, then others it may have. */
const screen_metrics panels[] = {{1236, 1648}, {1072, 1448}, {1264, 1680}};
// The panel being drawn: main sets it before each ui_init and save sizes every capture from its
// width and height.
screen_metrics device = panels[0];
// main rewrites this to <base>/<px> before each draw_all, so every save lands in the folder of the
// current panel and text size.
std::string out_dir = "out/screens";
// Counts of PNGs written and not written over the whole run; any failure makes main exit with 1.
int saved, failed;

// Five rounds of ui_flush 20 ms apart, about 100 ms in all, so the window has taken in pending
// drawing before its pixels are read.
void settle()
{
	for (int i = 0; i < 5; i++) {
		ui_flush();
		g_usleep(20000);
	}
}

// Captures the window's top-left device.width × device.height area into out_dir/name.png. A
// missing pixbuf or a failed save is reported and counted in failed, and the run carries on with
// the next screen.
void save(const char *name)
{
	settle();
	GdkWindow *win = gtk_widget_get_window(ui_window());
	// The area comes from device, not from the window's own size; main places the window at 0,0 on
	// a screen that holds the largest panel.
	GdkPixbuf *shot = gdk_pixbuf_get_from_drawable(nullptr, win, nullptr, 0, 0, 0, 0,
						       device.width, device.height);
	std::string path = out_dir + "/" + name + ".png";
	GError *err = nullptr;
	// err is only set by a failed save; a null capture is reported as "no pixels".
	if (!shot || !gdk_pixbuf_save(shot, path.c_str(), "png", &err, nullptr)) {
		fprintf(stderr, "screens: cannot save %s: %s\n", path.c_str(),
			err ? err->message : "no pixels");
		g_clear_error(&err);
		failed++;
	} else {
		printf("%s\n", path.c_str());
		saved++;
	}
	// Only a capture that was obtained is released.
	if (shot)
		g_object_unref(shot);
}

/* Delivers one press to the keyboard key whose lower-case text is lower,
 * as a tap on the panel would. */
void press_key(const char *lower)
{
	// With no current layout, or no cell whose lower text matches, the press is dropped silently;
	// only the first matching cell gets it.
	const keyboard_layout *l = keyboard_current_layout();
	if (!l)
		return;
	for (int i = 0; i < l->count; i++) {
		if (std::string(l->cells[i].def.lower) != lower)
			continue;
		// The press goes to the label's parent box, not to the label itself.
		GtkWidget *box = gtk_widget_get_parent(keyboard_cell_label(i));
		GdkEvent *ev = gdk_event_new(GDK_BUTTON_PRESS);
		// gdk_event_free releases the event's window, so a reference of its own is taken here to
		// keep the widget's window alive.
		ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(box)));
		ev->button.button = 1;
		gtk_widget_event(box, ev);
		gdk_event_free(ev);
		return;
	}
}

/* Delivers one press to a widget, as a tap on it would. */
void tap_widget_at(GtkWidget *w)
{
	// Same reference rule as in press_key: the event holds its own reference to the window, which
	// gdk_event_free drops.
	GdkEvent *ev = gdk_event_new(GDK_BUTTON_PRESS);
	ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
	ev->button.button = 1;
	gtk_widget_event(w, ev);
	gdk_event_free(ev);
}

// Depth-first in container order: returns the first GtkEntry or GtkTextView at or under w, or null
// when there is none. Widgets that are not containers end the search.
GtkWidget *first_entry(GtkWidget *w)
{
	if (GTK_IS_ENTRY(w) || GTK_IS_TEXT_VIEW(w))
		return w;
	if (!GTK_IS_CONTAINER(w))
		return nullptr;
	GtkWidget *found = nullptr;
	// Only the list is freed; the children stay owned by their container.
	GList *children = gtk_container_get_children(GTK_CONTAINER(w));
	for (GList *p = children; p && !found; p = p->next)
		found = first_entry(GTK_WIDGET(p->data));
	g_list_free(children);
	return found;
}

// items holds c_str pointers into the string vectors, so a copy of this struct would still point
// into the source's strings.
struct sample_messages {
	std::vector<std::string> ts, author, time, body, day, meta;
	std::vector<ui_message_item> items;

	explicit sample_messages(int n)
	{
		static const char *const authors[] = {
			"Ann Example", "Björn Ångström", "李小龍", "bob & co <ops>",
			"A very long display name that goes on and on and on for a while"};
		static const char *const bodies[] = {
			"Morning all — standup in 5",
			"Deploy is <b>done</b>, see <u>https://example.com/deploys/1234</u>",
			"Can someone review <tt>client/http.cpp</tt>? It changes the retry "
			"path:\n• backoff capped at 300 s\n• Retry-After honoured",
			"👍 🎉 naïve café résumé — ünïcödé everywhere, 日本語のテキストも",
			"<i>quoted:</i> a longer paragraph that needs to wrap across several lines of "
			"the row so that the estimate of the text height has something to do; it "
			"keeps going for a while with ordinary words and punctuation, then stops.",
			"short",
			"<b>unclosed markup shows as written",
		};
		for (int i = 0; i < n; i++) {
			char buf[64];
			// Example: i = 7 gives "1700000007.000100"; %03d keeps the width fixed below 1000.
			snprintf(buf, sizeof buf, "1700000%03d.000100", i);
			ts.push_back(buf);
			author.push_back(authors[i % 5]);
			// Hour 8 plus one for every six messages, minutes stepping by 7: i = 13 gives "10:31".
			snprintf(buf, sizeof buf, "%02d:%02d", 8 + i / 6, (i * 7) % 60);
			time.push_back(buf);
			body.push_back(bodies[i % 7]);
			static const char *const days[] = {"Today", "Yesterday", "Tuesday 15 December",
							   "Monday 14 December"};
			// The day label changes every nine messages and cycles the four labels: i 0–8 "Today",
			// 9–17 "Yesterday", and so on.
			day.push_back(days[(i / 9) % 4]);
			static const char *const marks[] = {
				"", "3 replies, last 14:18", "👍 2  🎉 5  :partyparrot: 1",
				"↪ replied to a thread", "", "1 reply, last Yesterday 09:12  ·  ✅ 3"};
			// Meta cycles through six texts; the empty ones become null pointers in items.
			meta.push_back(marks[i % 6]);
		}
		// Built only after every string is pushed, because growing a vector can move its strings
		// and change their c_str pointers.
		for (int i = 0; i < n; i++)
			items.push_back({ts[i].c_str(), author[i].c_str(), time[i].c_str(),
					 body[i].c_str(), day[i].c_str(),
					 meta[i].empty() ? nullptr : meta[i].c_str(), nullptr});
	}
};

/* The clock of the sample model: an hour after its newest message. */
constexpr int64_t sample_now = 1765963800; /* Wednesday 17 December 2025 09:30 UTC */

// A fixed clock, so the relative times in the channel screens are the same on every run.
int64_t sample_clock(void *)
{
	return sample_now;
}

struct model sample; /* large: kept out of the stack */

/* A conversation of 50 messages over three days into the sample model,
 * opened: one a hundred lines long, replies, reactions, edits. */
void fill_sample_model(const sample_messages &from)
{
	// draw_all runs once per text size per panel; each run releases the previous fill before
	// initialising again.
	model_release(&sample);
	model_init(&sample, 8);
	model_watch(&sample, "C01", "general");
	channel_entry *e = model_find(&sample, "C01");
	std::string tall;
	for (int k = 0; k < 100; k++)
		tall += "log line " + std::to_string(k) + " of the failing job\n";
	const int n = (int)from.items.size();
	for (int i = 0; i < n; i++) {
		char ts[32];
		/* Oldest first, half an hour apart up to the clock's hour. */
		snprintf(ts, sizeof ts, "%lld.000100", (long long)(sample_now - 3600 - (n - 1 - i) * 1800));
		// A message for which no slot opens is skipped, leaving that conversation one message
		// shorter.
		message_entry *msg = msg_open_slot(e, ts);
		if (!msg)
			continue;
		snprintf(msg->sender, sizeof msg->sender, "%s", from.items[(size_t)i].author);
		// With n = 50 this is message 38, which gets the hundred-line body.
		const std::string body = i == n - 12 ? tall : from.items[(size_t)i].body;
		msg_set_markup(msg, body.c_str(), body.size());
		// Messages 1, 7, 13 and so on carry three replies, with a thread_ts and latest_reply equal
		// to their own ts.
		if (i % 6 == 1) {
			msg->reply_count = 3;
			snprintf(msg->thread_ts, sizeof msg->thread_ts, "%s", ts);
			snprintf(msg->latest_reply, sizeof msg->latest_reply, "%s", ts);
		}
		if (i % 6 == 2)
			snprintf(msg->reactions, sizeof msg->reactions, "👍 2  🎉 5  :partyparrot: 1");
		if (i % 7 == 3)
			msg->flags |= MSG_EDITED;
	}
	snprintf(e->newest_seen, sizeof e->newest_seen, "%s", e->messages[0].ts);
	e->has_more = 1;
	model_open_channel(&sample, "C01");
}

/* The channel screen as the program paints it, at the anchor. */
void paint_sample(const ui_anchor *at, const char *new_above)
{
	// Sets where the channel opens and which message the "new" line sits above, then paints the
	// sample model through the installed view.
	paint_set_anchor("C01", at, new_above);
	model_paint(&sample, nullptr);
}

void draw_all()
{
	// Rows mix UTF-8, markup-like characters in a name, a row with no preview or time, and a name
	// far too long for one line.
	const ui_channel_item home[] = {
		{"C01", "general", 0, 0, "<b>Ann Example</b>: Morning all — standup in 5", "09:02"},
		{"C02", "random", 3, 0,
		 "<b>Björn Ångström</b>: 👍 🎉 naïve café résumé — ünïcödé everywhere, 日本語のテキストも, "
		 "and a line long enough that it has to end in an ellipsis at every size",
		 "Yesterday 17:45"},
		{"D01", "Ann Example", 1, 1, "<b>Ann Example</b>: can you look at <tt>client/http.cpp</tt>?",
		 "08:40"},
		{"D02", "Björn Ångström", 0, 1, "<b>Sam</b>: thanks!", "Tue 15 Dec 16:20"},
		{"C03", "team-東京-オフィス", 12, 0, "<b>李小龍</b>: おやすみなさい", "07:12"},
		{"C04", "a&b <design> \"review\"", 0, 0, nullptr, nullptr},
		{"C05",
		 "an-extremely-long-channel-name-that-keeps-going-well-past-the-edge-of-the-"
		 "panel-to-see-what-happens-when-it-does-not-fit-at-all-on-one-line",
		 2, 0, "<b>deploybot</b>: <i>v2.14.0</i> rolled out", "Mon 14 Dec 11:00"},
		{"D03", "李小龍", 0, 1, "<b>李小龍</b>: 👋", "Fri 11 Dec 10:01"},
	};
	ui_banner_set(nullptr);
	ui_show_home(home, 8);
	save("01-home");

	ui_banner_set("stale — showing cached data");
	ui_show_home(home, 8);
	save("02-home-banner");
	ui_banner_set(nullptr);

	/* A tap on the search entry: the keyboard, the entry lifted above it. */
	if (GtkWidget *entry = first_entry(ui_canvas())) {
		tap_widget_at(entry);
		for (const char *k : {"d", "e", "p", "l", "o", "y"})
			press_key(k);
		save("02b-home-search-keyboard");
		press_key("hide");
		save("02c-home-keyboard-hidden");
	}

	ui_show_home(nullptr, 0);
	save("03-home-empty");

	std::vector<std::string> names;
	// names is filled before many takes pointers into its strings, for the same reason as in
	// sample_messages.
	for (int i = 0; i < 60; i++)
		names.push_back("channel-" + std::to_string(i));
	std::vector<ui_channel_item> many;
	for (int i = 0; i < 60; i++)
		many.push_back({names[i].c_str(), names[i].c_str(), i % 4 == 0, i % 5 == 0, nullptr, nullptr});
	ui_show_home(many.data(), 60);
	save("04-home-60");

	sample_messages fifty(50);
	// The sample clock and the UI's view operations are needed only for the model-painted channel
	// screens and are removed again after the banner shots.
	clock_set(sample_clock, nullptr);
	view_install(ui_view_ops());
	fill_sample_model(fifty);
	paint_sample(nullptr, nullptr);
	save("05-channel-50");
	/* "older", as the program turns the page. */
	paint_turn("C01", 1);
	model_paint(&sample, nullptr);
	save("05b-channel-older");
	paint_turn("C01", 1);
	model_paint(&sample, nullptr);
	save("05c-channel-older-continues");
	/* Opened at a message with the "new" line above it. */
	const ui_anchor unread = {UI_ANCHOR_AT, sample.channels[0].messages[6].ts, 0};
	paint_sample(&unread, sample.channels[0].messages[6].ts);
	save("05d-channel-new-line");
	// Back to the default opening, so the loading and rate-limited banners are shot over the plain
	// channel view.
	paint_sample(nullptr, nullptr);

	ui_banner_set("loading…");
	save("06-channel-loading");
	char wait[ERROR_TEXT_CAP];
	// A wait of 300 for "ratelimited", formatted into a buffer of ERROR_TEXT_CAP bytes.
	error_text_format_wait("ratelimited", 300, wait, sizeof wait);
	ui_banner_set(wait);
	save("06b-channel-ratelimited");
	ui_banner_set(nullptr);
	view_install(nullptr);
	clock_set(nullptr, nullptr);

	sample_messages few(4);
	ui_show_channel("C03", "team-東京-オフィス", few.items.data(), 4, 0, 1);
	save("07-channel-few");

	ui_show_channel("C09", nullptr, nullptr, 0, 0, 0);
	save("08-channel-empty");

	// The thread uses items 1 to 3 of the four-message sample as its replies.
	ui_show_thread("C01", "#general", fifty.items[2].ts, few.items.data() + 1, 3);
	save("09-thread");

	ui_show_thread("C05",
		       "an-extremely-long-channel-name-that-keeps-going-well-past-the-edge-of-the-panel",
		       "1700000000.000100", nullptr, 0);
	save("10-thread-empty-long-title");

	ui_show_compose_in("C01", "#general", nullptr, "Ann Example",
	                   "Deploy is <b>done</b>, see <u>https://example.com/deploys/1234</u>",
	                   nullptr);
	save("11-compose-lower");
	// Shift is pressed before and after "hello", so the shot shows the layer after the second
	// press.
	for (const char *k : {"shift", "h", "e", "l", "l", "o", " ", "shift"})
		press_key(k);
	save("12-compose-typed-shift");

	ui_show_compose_in("D01", "Ann Example", "1700000000.000100", "Ann Example",
	                   "Morning all — standup in 5", "Ready when you are");
	if (GtkWidget *entry = first_entry(ui_canvas())) {
		// Each layer is shown directly rather than reached by key presses, then saved in turn.
		keyboard_show(entry, KB_CAPS);
		save("13-compose-thread-caps");
		keyboard_show(entry, KB_SYMBOLS);
		save("14-compose-symbols");
		keyboard_show(entry, KB_MORE_SYMBOLS);
		save("14b-compose-more-symbols");
		keyboard_show(entry, KB_ACCENTS);
		keyboard_target_region(nullptr);
		for (const char *k : {"shift", "p", "l", "\n", "q"})
			press_key(k);
		save("14c-compose-accents");
	}

	const ui_search_item results[] = {
	    {"1.1", "C01", "#general", nullptr, "the <b>deploy</b> went out at 10:00",
	     "Ann Example", "Today 10:02"},
	    {"1.2", "C03", "#team-東京-オフィス", "1.0", "reply in a thread about the deploy ✅",
	     "Björn Ångström", "Yesterday 11:47"},
	    {"1.3", "C7Z", "#support-escalations", "",
	     "a match in a channel that is not watched, with a long body that wraps onto a second "
	     "line of the row because it goes on for a while longer than one line",
	     "李小龍", "Monday 14 December 09:15"},
	    {"1.4", "D01", "Ann Example", nullptr, "<i>broken markup stays readable", nullptr,
	     nullptr},
	};
	ui_show_search("deploy", results, 4);
	save("15-search");

	ui_show_search("nothing-matches-this", nullptr, 0);
	save("16-search-empty");

	ui_banner_set("searching…");
	ui_show_regrab();
	save("17-regrab");
	ui_banner_set(nullptr);

	ui_show_setup("K7Q2XW9M", "waiting for the upload…", nullptr);
	save("18-setup-waiting");

	ui_show_setup("K7Q2XW9M", "waiting for the upload…", "code expired — a new one follows");
	save("19-setup-detail");

	char error[ERROR_TEXT_CAP];
	error_text_format("is_archived", error, sizeof error);
	ui_banner_set(error);
	ui_show_home(home, 8);
	save("20-home-error");
	ui_banner_set(nullptr);

	// Eighteen entries; from index 11 on they are group DMs and people, which get true in the
	// third field.
	std::vector<std::string> pick_names = {
	    "design-crit",           "eng-platform", "general",         "help-devtools",
	    "hiring-backend",        "leads",        "ops-oncall",      "proj-kestrel",
	    "social-running",        "team-mobile",  "team-noor-1on1s", "Chiara, Kemal",
	    "Björn, Camille, Diego", "Marek, Olga",  "Ada Okafor",      "Bruno",
	    "Chiara Moreau",         "Dmitri P."};
	std::vector<std::string> pick_ids;
	std::vector<ui_pick_item> picks;
	// Ids C100 to C117, all built before picks takes pointers into them.
	for (size_t i = 0; i < pick_names.size(); i++)
		pick_ids.push_back("C" + std::to_string(100 + i));
	for (size_t i = 0; i < pick_names.size(); i++)
		picks.push_back({pick_ids[i].c_str(), pick_names[i].c_str(), i >= 11,
		                 i == 1 || i == 5 || i == 7 || i == 15 || i == 12,
		                 i % 4 == 1 ? (int32_t)(i + 2) : 0});
	// Indexes 1, 5, 7, 12 and 15 get true in the fourth field, five in all, as the subtitle
	// counts; i % 4 == 1 gets i + 2, e.g. 7 for i = 5.
	ui_show_picker("Watch list", "5 of 6 watched — tap to add or remove", picks.data(),
	               (int)picks.size(), 0, nullptr);
	save("21-picker");

	ui_banner_set("the watch list is full — remove one first");
	ui_show_picker("Watch list",
	               "6 of 6 watched: the list is full — tap a watched one to remove it",
	               picks.data(), (int)picks.size(), 1, nullptr);
	save("22-picker-full");
	ui_banner_set(nullptr);

	/* Unreads: mentions first, long names and previews, several pages. */
	std::vector<std::string> un_names, un_ids, un_previews, un_times;
	static const char *const previews[] = {
	    "<b>Bruno</b>: are you around? <b>@Noor Haddad</b> the deploy needs a yes from you",
	    "<b>Chiara Moreau</b>: the retro notes are up — naïve café résumé, 日本語も",
	    ("<b>deploybot</b>: <i>v2.14.0</i> rolled out to eu-west-1 and us-east-1 without "
	     "errors; the canary stays on for another hour while the graphs settle"),
	    "<b>Ada Okafor</b>: 👍"};
	// Names repeat pick_names, except entry 2, which gets a long name; the first three get times
	// "16:00" to "16:02".
	for (size_t i = 0; i < 24; i++) {
		un_ids.push_back("C" + std::to_string(200 + i));
		un_names.push_back(i == 2 ? "a-channel-with-a-very-long-name-that-goes-on-and-on"
		                          : pick_names[i % pick_names.size()]);
		un_previews.push_back(previews[i % 4]);
		un_times.push_back(i < 3 ? "16:0" + std::to_string(i) : "Tue 15 Dec 09:12");
	}
	std::vector<ui_unread_item> unreads;
	// The fifth field is 3, 2, 1 for the first three entries and 0 after, so they come first; the
	// fourth is i·7 mod 40 + 1, e.g. 22 for i = 3.
	for (size_t i = 0; i < un_ids.size(); i++)
		unreads.push_back({un_ids[i].c_str(), un_names[i].c_str(), i % 5 == 1,
		                   (int32_t)(i * 7 % 40 + 1), i < 3 ? (int32_t)(3 - i) : 0,
		                   un_previews[i].c_str(), un_times[i].c_str()});
	// The scanning screen is given only the first 3 of the 24 rows; the next call shows all 24
	// with 1 in place of 0.
	ui_show_unreads("3 with unread messages — looking through 12 of 59…", unreads.data(), 3,
	                0, nullptr);
	save("23-unreads-scanning");
	ui_show_unreads("24 conversations with unread messages — tap one to read it",
	                unreads.data(), (int)unreads.size(), 1, nullptr);
	save("24-unreads-page-2");
	ui_show_unreads("Nothing unread", nullptr, 0, 0, nullptr);
	save("25-unreads-empty");
}

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1)
		out_dir = argv[1];
	const char *display = getenv("DISPLAY");
	/* A screen that holds the largest panel. */
	if ((!display || !*display) && xvfb_start(1264, 1680) != 0) {
		fprintf(stderr, "screens: no DISPLAY and Xvfb could not be started\n");
		return 1;
	}
	/* Every screen at every text size, each size in a folder of its own;
	 * the device's panel first, then the others in folders named by size. */
	const std::string top = out_dir;
	for (const screen_metrics &panel : panels) {
		device = panel;
		// ui_init runs once per panel, with device already holding that panel's size.
		if (ui_init(&argc, &argv, &device, nullptr) != 0) {
			fprintf(stderr, "screens: cannot open the window\n");
			return 1;
		}
		// Keeps the whole window on a screen that is only as large as the biggest panel.
		gtk_window_move(GTK_WINDOW(ui_window()), 0, 0);
		// The first panel is recognised by address and writes straight under the top folder; the
		// others go under <width>x<height>.
		const std::string base =
		    &panel == &panels[0]
		        ? top
		        : top + "/" + std::to_string(panel.width) + "x" + std::to_string(panel.height);
		for (int32_t step = 0; step < ui_size_count(); step++) {
			const int32_t px = ui_size_px(step);
			out_dir = base + "/" + std::to_string(px);
			// Any folder that cannot be made stops the run with status 1, whatever has been saved
			// so far.
			if (g_mkdir_with_parents(out_dir.c_str(), 0755) != 0) {
				fprintf(stderr, "screens: cannot make %s\n", out_dir.c_str());
				return 1;
			}
			ui_text_size_set(px);
			draw_all();
		}
	}
	// The sample model is released once, after the last draw_all.
	model_release(&sample);
	printf("screens: %d saved, %d failed, in %s/<text size> and %s/<width>x<height>/<text size>\n",
	       saved, failed, top.c_str(), top.c_str());
	// Any failed save gives exit status 1.
	return failed ? 1 : 0;
}
