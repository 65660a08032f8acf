/* Real taps: xdotool moves the pointer over the real window and clicks
 * (or types and presses Enter) while the GTK main context runs; the
 * recording action table must see exactly one call with the right payload
 * per tap, also when the action replaces the tapped screen. */
#include "ui_fixture.h"

using namespace uitest;

namespace {

const ui_channel_item channels[] = {
	{"C1", "general", 0, 0},
	{"D1", "ann", 2, 1},
	{"C2", "random", 0, 0},
};

const ui_message_item messages[] = {
	{"1700000000.000100", "ann", "10:00", "first"},
	{"1700000000.000200", "bob", "10:01", "second"},
	{"1700000000.000300", "cy", "10:02", "third"},
};

// Used as a screen_change hook: the action replaces the tapped screen with home, which the tests
// check for after each tap.
void show_other_screen(const char *)
{
	ui_show_home(channels, 3);
}

/* The search flow hands the entry's own text to the search screen. */
void show_search_with(const char *text)
{
	ui_show_search(text, nullptr, 0);
}

// The defaults require the call's other fields to be empty and older to be -1, unless a test
// passes them.
void expect_one(const char *name, const char *a = "", const char *b = "", const char *text = "",
		int32_t older = -1)
{
	// ASSERT rather than EXPECT stops before actions[0] is read on an empty list; the message
	// names the first call when there are too many.
	ASSERT_EQ(actions.size(), 1u) << (actions.empty() ? "no call" : actions[0].name);
	EXPECT_EQ(actions[0].name, name);
	EXPECT_EQ(actions[0].a, a);
	EXPECT_EQ(actions[0].b, b);
	EXPECT_EQ(actions[0].text, text);
	// The text must have been passed, even when empty, not left out.
	EXPECT_FALSE(actions[0].text_absent);
	EXPECT_EQ(actions[0].older, older);
}

std::string xid()
{
	// The X window id is given to xdotool in decimal.
	return std::to_string(window_xid());
}

/* Clicks into an entry, types text (waiting until the entry holds it)
 * and presses Enter. */
bool type_and_enter(GtkWidget *entry, const std::string &text, size_t expect_actions)
{
	ui_flush();
	ui_rect r = rect_of(entry);
	// The click lands 20 px inside the entry's left edge, halfway down.
	std::vector<std::string> args = {"mousemove", "--window", xid(),
					 std::to_string(r.x + 20), std::to_string(r.y + r.h / 2),
					 "click", "1"};
	// "type" has to come last because it consumes every argument after it; the 0.2 s pause sits
	// between the click and the typing.
	if (!text.empty()) /* "type" takes every remaining argument as text */
		args.insert(args.end(), {"sleep", "0.2", "type", "--delay", "30", text});
	// With empty text the entry already matches after the click, so only the click is waited for.
	if (!xdotool(args, [&] { return gtk_entry_get_text(GTK_ENTRY(entry)) == text; }))
		return false;
	EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(entry)), text);
	// Enter's wait ends once at least expect_actions calls are recorded; expect_one then checks
	// for exactly one.
	return xdotool({"key", "Return"}, [&] { return actions.size() >= expect_actions; });
}

} // namespace

class Taps : public UiTest {
protected:
	void SetUp() override
	{
		UiTest::SetUp();
		pump_for(100);
	}
};

TEST_F(Taps, HomeRowOpensItsChannelWhileTheActionReplacesTheScreen)
{
	ui_show_home(channels, 3);
	// The action replaces the home screen while its row's tap handler is still running.
	screen_change = [](const char *) { ui_show_channel("D1", "ann", messages, 3, 1, 0); };
	ASSERT_TRUE(click_center(tap_area_of(label_with_text("ann@ ●")), 1));
	expect_one("open_channel", "D1");
	EXPECT_EQ(ui_current_screen(), SCREEN_CHANNEL);
}

TEST_F(Taps, MessageRowOpensItsThread)
{
	ui_show_channel("C1", "general", messages, 3, 1, 1);
	screen_change = show_other_screen;
	// The row clicked is the second message, as the expected messages[1].ts shows.
	ASSERT_TRUE(click_at(300, 132 + 20, 1));
	expect_one("open_thread", "C1", messages[1].ts);
	EXPECT_EQ(ui_current_screen(), SCREEN_HOME);
}

TEST_F(Taps, MarkReadButtonOverTheHeaderGetsItsOwnClick)
{
	ui_show_channel("C1", "general", messages, 3, 1, 1);
	screen_change = show_other_screen;
	ASSERT_TRUE(click_center(button_with_label("mark read"), 1));
	expect_one("mark_read", "C1", messages[0].ts);
}

TEST_F(Taps, HeaderIsABareTapOnEveryScreenButSetup)
{
	// A plain function pointer works because the lambdas below capture nothing.
	struct screen {
		const char *name;
		void (*show)();
	};
	const screen screens[] = {
		{"home", [] { ui_show_home(channels, 3); }},
		{"channel", [] { ui_show_channel("C1", "general", messages, 3, 1, 1); }},
		{"thread", [] { ui_show_thread("C1", "general", messages[0].ts, messages, 2); }},
		{"compose", [] { ui_show_compose("C1", nullptr); }},
		{"search", [] { ui_show_search("q", nullptr, 0); }},
		{"regrab", [] { ui_show_regrab(); }},
	};
	for (const screen &s : screens) {
		SCOPED_TRACE(s.name);
		s.show();
		screen_change = show_other_screen; /* as going back home would */
		// Cleared for each screen, so expect_one sees only this screen's header tap.
		actions.clear();
		ASSERT_TRUE(click_at(400, 24, 1));
		expect_one("bare_tap");
		EXPECT_EQ(ui_current_screen(), SCREEN_HOME);
		// Unset so that show() for the next screen is not followed by a leftover hook.
		screen_change = nullptr;
	}
	// On the setup screen the same header click must record nothing.
	ui_show_setup("AB12CD34", "waiting for the upload…", nullptr);
	actions.clear();
	ASSERT_TRUE(click_at(400, 24, 0));
	EXPECT_TRUE(actions.empty());
}

TEST_F(Taps, PagerButtonsPageOnlyWhenSensitive)
{
	ui_show_channel("C1", "general", messages, 3, 0, 1);
	// "older" is not sensitive in this view, so the click is expected to record nothing.
	ASSERT_TRUE(click_center(button_with_label("older"), 0));
	EXPECT_TRUE(actions.empty());
	ASSERT_TRUE(click_center(button_with_label("newer"), 1));
	// "newer" pages with older 0 and "older" with older 1.
	expect_one("page", "", "", "", 0);

	ui_show_channel("C1", "general", messages, 3, 1, 0);
	actions.clear();
	screen_change = [](const char *) { ui_show_channel("C1", "general", messages, 2, 1, 1); };
	ASSERT_TRUE(click_center(button_with_label("older"), 1));
	expect_one("page", "", "", "", 1);
}

TEST_F(Taps, EnterInTheHomeSearchEntrySubmitsItsText)
{
	ui_show_home(channels, 3);
	screen_change = show_search_with;
	std::vector<GtkWidget *> entries = taps_of_type(GTK_TYPE_ENTRY);
	// Home has two entries: the first submits a search and the second starts a DM, as the next
	// test shows.
	ASSERT_EQ(entries.size(), 2u);
	ASSERT_TRUE(type_and_enter(entries[0], "deploy", 1));
	expect_one("search_submit", "", "", "deploy");
	ASSERT_EQ(ui_current_screen(), SCREEN_SEARCH);
	entries = taps_of_type(GTK_TYPE_ENTRY);
	ASSERT_EQ(entries.size(), 1u);
	// The new search screen shows the submitted text through show_search_with.
	EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entries[0])), "deploy");
}

TEST_F(Taps, EnterInAnEmptyEntryPassesAnEmptyText)
{
	ui_show_home(channels, 3);
	std::vector<GtkWidget *> entries = taps_of_type(GTK_TYPE_ENTRY);
	ASSERT_EQ(entries.size(), 2u);
	// Nothing is typed: a click and Enter must still pass "" as the text, not leave it out.
	ASSERT_TRUE(type_and_enter(entries[1], "", 1));
	expect_one("new_dm");
}

TEST_F(Taps, ReplyIsSentByEnterAndBySendAlike)
{
	ui_show_thread("C1", "general", messages[0].ts, messages, 2);
	std::vector<GtkWidget *> entries = taps_of_type(GTK_TYPE_ENTRY);
	ASSERT_EQ(entries.size(), 1u);
	ASSERT_TRUE(type_and_enter(entries[0], "on it", 1));
	expect_one("send", "C1", messages[0].ts, "on it");

	actions.clear();
	screen_change = show_other_screen;
	// The send click reads the text still left in the entry, so both paths give the same call.
	ASSERT_TRUE(click_center(button_with_label("send"), 1));
	expect_one("send", "C1", messages[0].ts, "on it");
}

TEST_F(Taps, SearchResultsOpenTheirThreadOrChannel)
{
	const ui_search_item results[] = {
		{"1.1", "C1", "general", nullptr, "plain hit"},
		{"1.2", "C2", "random", "1.0", "threaded hit"},
	};
	ui_show_search("hit", results, 2);
	screen_change = [](const char *) { ui_show_search("hit", nullptr, 0); };
	ASSERT_TRUE(click_center(tap_area_of(label_with_text("random\nthreaded hit")), 1));
	expect_one("open_thread", "C2", "1.0");

	ui_show_search("hit", results, 2);
	actions.clear();
	ASSERT_TRUE(click_center(tap_area_of(label_with_text("general\nplain hit")), 1));
	expect_one("open_channel", "C1");
}

TEST_F(Taps, TypingOnTheKeyboardFillsTheComposeEntry)
{
	ui_show_compose("C1", nullptr);
	pump_for(100);
	const keyboard_layout *l = keyboard_current_layout();
	ASSERT_NE(l, nullptr);
	// Adds a click at the centre of the key whose lower label matches, and fails the test when no
	// key has that label.
	auto centre_of = [&](const char *lower, std::vector<std::string> *args) {
		for (int i = 0; i < l->count; i++)
			if (std::string(l->cells[i].def.lower) == lower) {
				const key_cell &c = l->cells[i];
				args->insert(args->end(), {"mousemove", "--window", xid(),
							   std::to_string(c.x + c.w / 2),
							   std::to_string(c.y + c.h / 2), "click", "1"});
				return;
			}
		ADD_FAILURE() << "no key " << lower;
	};
	/* "ll" is one key tapped twice in quick succession. */
	const char *keys[] = {"shift", "h", "e", "l", "l", "o", ",", " ", "123", "t", "."};
	std::vector<std::string> args;
	for (const char *k : keys)
		centre_of(k, &args);
	std::vector<GtkWidget *> entries = taps_of_type(GTK_TYPE_ENTRY);
	ASSERT_EQ(entries.size(), 1u);
	GtkWidget *entry = entries[0];
	// Cleared here so that only refreshes caused by the taps are counted.
	refreshes.clear();
	ASSERT_TRUE(xdotool(args, [&] {
		return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "Hello, 5!";
	}));
	EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "Hello, 5!");
	EXPECT_TRUE(actions.empty());
	/* Each typed character refreshed the entry's rectangle only. */
	int entry_refreshes = 0;
	for (const refresh_call &r : refreshes) {
		EXPECT_EQ(r.full, 0);
		// A refresh must cover either the entry's rectangle or the keyboard's rectangle, and never
		// the whole screen.
		if (same_rect(r.rect, {0, 88, 1116, 64}))
			entry_refreshes++;
		else
			EXPECT_TRUE(same_rect(r.rect, {0, 1240, 1236, 408})) << show(r.rect);
	}
	// Nine typed characters ("Hello, 5!") give nine entry refreshes; the shift and 123 taps type
	// nothing.
	EXPECT_EQ(entry_refreshes, 9);

	screen_change = show_other_screen;
	ASSERT_TRUE(click_center(button_with_label("send"), 1));
	expect_one("send", "C1", "", "Hello, 5!");
}

TEST_F(Taps, HideKeyClosesTheKeyboard)
{
	ui_show_compose("C1", "1.5");
	pump_for(100);
	ASSERT_NE(keyboard_panel(), nullptr);
	// The click at 1100, 1588 in the window is expected to close the keyboard panel, and the wait
	// ends when it is gone.
	ASSERT_TRUE(xdotool({"mousemove", "--window", xid(), "1100", "1588", "click", "1"},
			    [] { return keyboard_panel() == nullptr; }));
	EXPECT_EQ(keyboard_panel(), nullptr);
	EXPECT_TRUE(actions.empty());
	EXPECT_EQ(ui_current_screen(), SCREEN_COMPOSE);
}
