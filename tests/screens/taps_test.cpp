/* Real taps: xdotool moves the pointer over the real window and clicks
 * (or types and presses Enter) while the GTK main context runs; the
 * recording action table must see exactly one call with the right payload
 * per tap, also when the action replaces the tapped screen. */
#include "ui_fixture.h"

using namespace uitest;

namespace {

// Three home rows. The test below taps the D1 row by its label "ann@ ● 2", and show_other_screen
// redraws this same list whenever an action should replace the tapped screen.
const ui_channel_item channels[] = {
	{"C1", "general", 0, 0, nullptr, nullptr},
	{"D1", "ann", 2, 1, nullptr, nullptr},
	{"C2", "random", 0, 0, nullptr, nullptr},
};

// Three messages with rising timestamps. The tests expect the second row's thread tap to carry
// messages[1].ts and "mark read" to carry messages[2].ts.
const ui_message_item messages[] = {
	{"1700000000.000100", "ann", "10:00", "first", nullptr, nullptr, nullptr},
	{"1700000000.000200", "bob", "10:01", "second", nullptr, nullptr, nullptr},
	{"1700000000.000300", "cy", "10:02", "third", nullptr, nullptr, nullptr},
};

// Installed as screen_change where a tap's action must replace the tapped screen. The tests then
// check that the swap still leaves exactly one recorded call.
void show_other_screen(const char *)
{
	ui_show_home(channels, 3);
}

/* The search flow hands the entry's own text to the search screen. */
void show_search_with(const char *text)
{
	// Shows the search screen with no results, holding the text that the action passes on.
	ui_show_search(text, nullptr, 0);
}

// The defaults (empty strings, older -1) match what dispatch records for actions that carry no
// text and no page direction. The ASSERT ends only this helper, not the calling test. Its message
// names the first call when the count is wrong.
void expect_one(const char *name, const char *a = "", const char *b = "", const char *text = "",
		int32_t older = -1)
{
	ASSERT_EQ(actions.size(), 1u) << (actions.empty() ? "no call" : actions[0].name);
	EXPECT_EQ(actions[0].name, name);
	EXPECT_EQ(actions[0].a, a);
	EXPECT_EQ(actions[0].b, b);
	EXPECT_EQ(actions[0].text, text);
	EXPECT_FALSE(actions[0].text_absent);
	EXPECT_EQ(actions[0].older, older);
}

// xdotool's --window takes the X window id as a decimal string.
std::string xid()
{
	return std::to_string(window_xid());
}

/* Clicks into an entry, types text (waiting until the entry holds it)
 * and presses Enter. */
bool type_and_enter(GtkWidget *entry, const std::string &text, size_t expect_actions,
                    bool enter = true)
{
	// Flushes first so the rectangle read next matches the entry as it is currently placed.
	ui_flush();
	ui_rect r = rect_of(entry);
	// Clicks 20 pixels inside the entry's left edge, halfway down its height.
	std::vector<std::string> args = {"mousemove", "--window", xid(),
					 std::to_string(r.x + 20), std::to_string(r.y + r.h / 2),
					 "click", "1"};
	// The text must be the very last argument, which is why "sleep" and "type" follow the click.
	// The 0.2 s pause comes after the click, and each typed key waits 30 ms.
	if (!text.empty()) /* "type" takes every remaining argument as text */
		args.insert(args.end(), {"sleep", "0.2", "type", "--delay", "30", text});
	// xdotool keeps the main context running until the predicate holds and returns false if it
	// never does. With empty text the wait is met at once.
	if (!xdotool(args, [&] { return field_text(entry) == text; }))
		return false;
	EXPECT_EQ(field_text(entry), text);
	if (!enter)
		return true;
	// Waits for the action count to reach expect_actions. A count the table already has is met
	// immediately.
	return xdotool({"key", "Return"}, [&] { return actions.size() >= expect_actions; });
}

} // namespace

// The base fixture is set up first, then the main context runs for a while before any test sends
// its first real event.
class Taps : public UiTest {
protected:
	void SetUp() override
	{
		UiTest::SetUp();
		pump_for(100);
	}
};

// The action swaps in the channel screen while the tap is still being handled. Only one
// open_channel call may be recorded all the same.
TEST_F(Taps, HomeRowOpensItsChannelWhileTheActionReplacesTheScreen)
{
	ui_show_home(channels, 3);
	screen_change = [](const char *) { ui_show_channel("D1", "ann", messages, 3, 1, 0); };
	// click_center's second argument is the number of recorded calls the click waits for; 0 is
	// used wherever no action is expected.
	ASSERT_TRUE(click_center(tap_area_of(label_with_text("ann@ ● 2")), 1));
	expect_one("open_channel", "D1");
	EXPECT_EQ(ui_current_screen(), SCREEN_CHANNEL);
}

TEST_F(Taps, EditListOverTheHomeHeaderOpensThePicker)
{
	ui_show_home(channels, 3);
	screen_change = [](const char *) {
		// A one-row picker is enough to show that the action's screen took over.
		const ui_pick_item one[] = {{"C9", "support", 0, 0, 0}};
		ui_show_picker("Watch list", "0 of 6 watched", one, 1, 0, nullptr);
	};
	ASSERT_TRUE(click_center(button_with_label("edit list"), 1));
	expect_one("choose");
	EXPECT_EQ(ui_current_screen(), SCREEN_PICKER);
}

/* "refresh" over the home header asks for the home list and a pass; the
 * title beside it no longer does anything of the kind. */
TEST_F(Taps, RefreshOverTheHomeHeaderAsksForARefresh)
{
	ui_show_home(channels, 3);
	ASSERT_TRUE(click_center(button_with_label("refresh"), 1));
	expect_one("refresh");
	EXPECT_EQ(ui_current_screen(), SCREEN_HOME);
}

/* "unreads" over the home list's entry bars. */
TEST_F(Taps, UnreadsOnHomeOpensTheUnreadsAndARowItsConversation)
{
	ui_show_home(channels, 3);
	// Static so that the capture-less screen_change lambda can reach these rows.
	static const ui_unread_item rows[] = {
	    {"C7", "hiring", 0, 4, 1, "<b>Ada</b>: Noor can you look?", "16:02"},
	    {"D7", "Elena", 1, 2, 0, "<b>Elena</b>: lunch?", "Tue 15 Dec 09:12"},
	};
	screen_change = [](const char *) {
		ui_show_unreads("2 conversations with unread messages — tap one to read it", rows,
		                2, 0, nullptr);
	};
	ASSERT_TRUE(click_center(button_with_label("unreads"), 1));
	expect_one("unreads");
	EXPECT_EQ(ui_current_screen(), SCREEN_UNREADS);
	// The markup in the unread line shows as plain text. The label holds two lines and is
	// ellipsized at its end.
	GtkWidget *elena = label_with_text("Elena@  2 unread  ·  Tue 15 Dec 09:12\nElena: lunch?");
	ASSERT_NE(elena, nullptr);
	EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(elena)), PANGO_ELLIPSIZE_END);
	// With no screen change the unreads screen stays up, so the row tap and its "next" button can
	// be tried on it.
	screen_change = nullptr;
	actions.clear();
	ASSERT_TRUE(click_center(tap_area_of(elena), 1));
	expect_one("open_channel", "D7");
	/* One page: neither way on. */
	actions.clear();
	// Two rows make a single page, so "next" must record nothing.
	ASSERT_TRUE(click_center(button_with_label("next"), 0));
	EXPECT_TRUE(actions.empty());
}

TEST_F(Taps, PickerRowsAndPagesReportTheirTaps)
{
	/* Enough rows for more than two pages at the smallest text size. */
	static std::vector<std::string> ids, names;
	static std::vector<ui_pick_item> rows;
	if (rows.empty()) {
		// All strings are built before any c_str() is taken. Otherwise growing ids or names would
		// move the strings and leave the pointers in rows dangling.
		for (int i = 0; i < 120; i++) {
			ids.push_back("C" + std::to_string(i));
			names.push_back(i == 1 ? "Elena" : "row-" + std::to_string(i));
		}
		for (int i = 0; i < 120; i++)
			rows.push_back({ids[(size_t)i].c_str(), names[(size_t)i].c_str(), i == 1,
			                i == 0, 0});
	}
	ui_show_picker("Watch list", "1 of 6 watched — tap to add or remove", rows.data(), 120, 0,
	               nullptr);
	/* The row's action redraws the picker with the mark moved. */
	screen_change = [](const char *) {
		// Marks row 1 (Elena) before redrawing, so the new picker shows her with the check.
		rows[1].marked = 1;
		ui_show_picker("Watch list", "2 of 6 watched — tap to add or remove", rows.data(),
		               120, 0, nullptr);
	};
	ASSERT_TRUE(click_center(tap_area_of(label_with_text("Elena@")), 1)) << "elena";
	expect_one("pick", "C1");
	EXPECT_NE(label_with_text("✓ Elena@"), nullptr);
	// Clears the mark again so the later pages show the row unmarked.
	rows[1].marked = 0;
	/* The note is no tap. */
	actions.clear();
	// A point inside the note line under the header. It must record nothing.
	ASSERT_TRUE(click_at(300, 88 + 22, 0));
	EXPECT_TRUE(actions.empty());

	/* A middle page: both ways. */
	screen_change = nullptr;
	// Page 1 of the 120 rows is a middle page, with both buttons on.
	ui_show_picker("Watch list", "note", rows.data(), 120, 1, nullptr);
	actions.clear();
	ASSERT_TRUE(click_center(button_with_label("next"), 1)) << "next";
	// pick_page carries the direction in older: 1 for "next", 0 for "previous", as the dispatch
	// table below also shows.
	expect_one("pick_page", "", "", "", 1);
	actions.clear();
	ASSERT_TRUE(click_center(button_with_label("previous"), 1));
	expect_one("pick_page", "", "", "", 0);

	/* A first page has no way back, a last one no way on. */
	ui_show_picker("Watch list", "note", rows.data(), 2, 0, nullptr);
	actions.clear();
	ASSERT_TRUE(click_center(button_with_label("previous"), 0));
	ASSERT_TRUE(click_center(button_with_label("next"), 0));
	EXPECT_TRUE(actions.empty());
}

/* Like an e-reader: a tap on the right third of a message row (or of the
 * room under the rows) turns to the next page, on the left third to the
 * previous one; the middle third of a row opens its thread. */
TEST_F(Taps, MessageRowsOpenTheirThreadInTheMiddleAndTurnPagesOnTheSides)
{
	// x is measured across the 1236-pixel-wide window: 100 lies in the left third, 1236 / 2 in the
	// middle third and 1136 in the right third. y = 1500 falls in the room below the three rows.
	const struct {
		const char *name;
		int x, y;
		const char *action;
		int32_t older;
	} cases[] = {
	    /* The second row starts below the first one's author and body lines. */
	    {"a row's middle", 1236 / 2, 88 + 72 + 20, "open_thread", -1},
	    {"a row's left third", 100, 88 + 72 + 20, "page", 1},
	    {"a row's right third", 1136, 88 + 72 + 20, "page", 0},
	    {"left of the room below", 100, 1500, "page", 1},
	    {"right of the room below", 1136, 1500, "page", 0},
	    {"middle of the room below", 1236 / 2, 1500, nullptr, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The last two arguments of 1, 1 let pages turn both ways, so both sides can report.
		ui_show_channel("C1", "general", messages, 3, 1, 1);
		actions.clear();
		// The screen is replaced only where a call is expected, as a real action would replace it.
		screen_change = c.action ? show_other_screen : nullptr;
		ASSERT_TRUE(click_at(c.x, c.y, c.action ? 1 : 0));
		if (!c.action) {
			EXPECT_TRUE(actions.empty());
			continue;
		}
		// A thread tap carries the conversation and the tapped row's timestamp. A page turn
		// carries only the direction: 1 for the left side, 0 for the right.
		if (c.older < 0)
			expect_one(c.action, "C1", messages[1].ts);
		else
			expect_one(c.action, "", "", "", c.older);
	}
}

TEST_F(Taps, MarkReadButtonOverTheHeaderGetsItsOwnClick)
{
	ui_show_channel("C1", "general", messages, 3, 1, 1);
	screen_change = show_other_screen;
	ASSERT_TRUE(click_center(button_with_label("mark read"), 1));
	expect_one("mark_read", "C1", messages[2].ts); /* the newest, the last row */
}

TEST_F(Taps, HeaderIsABareTapOnEveryScreenButSetup)
{
	// Capture-less lambdas convert to the plain function pointers stored here.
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
	    {"picker", [] { ui_show_picker("Watch list", "note", nullptr, 0, 0, nullptr); }},
	};
	for (const screen &s : screens) {
		SCOPED_TRACE(s.name);
		s.show();
		screen_change = show_other_screen; /* as going back home would */
		actions.clear();
		// (400, 24) lies in the header band on every screen listed above.
		ASSERT_TRUE(click_at(400, 24, 1));
		expect_one("bare_tap");
		EXPECT_EQ(ui_current_screen(), SCREEN_HOME);
		screen_change = nullptr;
	}
	// The setup screen is the exception: a tap on its header records nothing and the screen stays
	// as it is.
	ui_show_setup("AB12CD34", "waiting for the upload…", nullptr);
	actions.clear();
	ASSERT_TRUE(click_at(400, 24, 0));
	EXPECT_TRUE(actions.empty());
}

TEST_F(Taps, PagerButtonsPageOnlyWhenSensitive)
{
	// With these flags the test expects "older" to be off and "newer" to page. The second show
	// below swaps them.
	ui_show_channel("C1", "general", messages, 3, 0, 1);
	ASSERT_TRUE(click_center(button_with_label("older"), 0));
	EXPECT_TRUE(actions.empty());
	ASSERT_TRUE(click_center(button_with_label("newer"), 1));
	// "newer" is recorded as a page call with older 0.
	expect_one("page", "", "", "", 0);

	ui_show_channel("C1", "general", messages, 3, 1, 0);
	actions.clear();
	// The action redraws the channel with two messages, as paging older would.
	screen_change = [](const char *) { ui_show_channel("C1", "general", messages, 2, 1, 1); };
	ASSERT_TRUE(click_center(button_with_label("older"), 1));
	expect_one("page", "", "", "", 1);
}

TEST_F(Taps, EnterInTheHomeSearchEntrySubmitsItsText)
{
	ui_show_home(channels, 3);
	// The action hands the submitted text to show_search_with, so the search screen's entry must
	// come up holding "deploy".
	screen_change = show_search_with;
	std::vector<GtkWidget *> entries = fields();
	ASSERT_EQ(entries.size(), 2u);
	ASSERT_TRUE(type_and_enter(entries[0], "deploy", 1));
	expect_one("search_submit", "", "", "deploy");
	ASSERT_EQ(ui_current_screen(), SCREEN_SEARCH);
	entries = fields();
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_STREQ(field_text(entries[0]), "deploy");
}

TEST_F(Taps, EnterInAnEmptyEntryPassesAnEmptyText)
{
	ui_show_home(channels, 3);
	std::vector<GtkWidget *> entries = fields();
	ASSERT_EQ(entries.size(), 2u);
	// Enter in the empty new-DM entry still records a present, empty text (text_absent false).
	// This differs from a record with no entry at all, shown in the dispatch table.
	ASSERT_TRUE(type_and_enter(entries[1], "", 1));
	expect_one("new_dm");
}

/* "reply" on a thread and "write" on a channel need no action: they show
 * the compose screen for the thread or the conversation, named as the
 * screen they came from named it, keyboard open,
 * whose entry sends by Enter and by "send" alike. */
TEST_F(Taps, ReplyAndWriteLeadToComposeForTheThreadOrTheConversation)
{
	const struct {
		const char *name, *button, *ts, *title;
		void (*show)();
	} cases[] = {
	    {"thread", "reply", messages[0].ts, "‹ thread in #general",
	     [] { ui_show_thread("C1", "#general", messages[0].ts, messages, 2); }},
	    {"channel", "write", "", "‹ #general",
	     [] { ui_show_channel("C1", "#general", messages, 3, 1, 0); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		actions.clear();
		screen_change = nullptr;
		c.show();
		// Zero calls are awaited: "reply" and "write" change the screen by themselves, without
		// calling any action.
		ASSERT_TRUE(click_center(button_with_label(c.button), 0));
		EXPECT_TRUE(actions.empty());
		ASSERT_EQ(ui_current_screen(), SCREEN_COMPOSE);
		EXPECT_NE(label_with_text(c.title), nullptr);
		std::vector<GtkWidget *> entries = fields();
		ASSERT_EQ(entries.size(), 1u);
		EXPECT_EQ(keyboard_target(), entries[0]);
		/* A field of several lines: Enter would start a new line, "send"
		 * sends. */
		ASSERT_TRUE(GTK_IS_TEXT_VIEW(entries[0]));
		// enter is false, so only the typing is checked and nothing may be recorded yet.
		ASSERT_TRUE(type_and_enter(entries[0], "on it", 0, false));
		EXPECT_TRUE(actions.empty());

		actions.clear();
		screen_change = show_other_screen;
		ASSERT_TRUE(click_center(button_with_label("send"), 1));
		// A reply sends with the thread's timestamp, a channel write with an empty one.
		expect_one("send", "C1", c.ts, "on it");
	}
}

/* The kept draft (handed over at start-up, or typed before) is what
 * compose starts with for its own conversation and thread only. */
TEST_F(Taps, WriteStartsWithTheDraftKeptForThatConversation)
{
	// An empty thread timestamp keeps the draft for the conversation itself, not for one of its
	// threads.
	ui_keep_draft("C1", "", "kept\nfrom before");
	const struct {
		const char *name, *button;
		void (*show)();
		const char *field;
	} cases[] = {
	    {"its conversation", "write", [] { ui_show_channel("C1", "#general", messages, 3, 1, 0); },
	     "kept\nfrom before"},
	    {"a thread of it", "reply",
	     [] { ui_show_thread("C1", "#general", messages[0].ts, messages, 2); }, ""},
	    {"another conversation", "write",
	     [] { ui_show_channel("C2", "#random", messages, 3, 1, 0); }, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		c.show();
		ASSERT_TRUE(click_center(button_with_label(c.button), 0));
		ASSERT_EQ(ui_current_screen(), SCREEN_COMPOSE);
		std::vector<GtkWidget *> entries = fields();
		ASSERT_EQ(entries.size(), 1u);
		// Only C1's own compose starts with the draft; its thread and C2 start empty.
		EXPECT_STREQ(field_text(entries[0]), c.field);
	}
	/* What is typed is kept for the next compose of that conversation. */
	ui_show_channel("C2", "#random", messages, 3, 1, 0);
	ASSERT_TRUE(click_center(button_with_label("write"), 0));
	ASSERT_TRUE(type_and_enter(fields()[0], "typed", 0, false));
	// Showing the channel again closes compose. The text typed there must come back on the next
	// "write".
	ui_show_channel("C2", "#random", messages, 3, 1, 0);
	ASSERT_TRUE(click_center(button_with_label("write"), 0));
	EXPECT_STREQ(field_text(fields()[0]), "typed");
}

/* A tap on any entry aims the keyboard at it; an entry the panel would
 * cover rises above the panel with its button, keystrokes refresh it where
 * it is, and "hide" puts it back. Its button submits what was typed. */
TEST_F(Taps, EveryEntryOpensTheKeyboardAimedAtIt)
{
	const struct {
		const char *name;
		void (*show)();
		size_t entry;
		const char *button, *action;
		// placed is where the screen puts the entry; typing_at is where it sits while the keyboard
		// is open. For the home entries, 1184 + 40 = 1224 ends above the panel top of 1240 seen in
		// the other tests. The search entry already sits near the top and does not move.
		ui_rect placed, typing_at;
	} cases[] = {
	    {"home search",
	     [] { ui_show_home(channels, 3); },
	     0,
	     "search",
	     "search_submit",
	     {0, 1552, 1116, 40},
	     {0, 1184, 1116, 40}},
	    {"home new DM",
	     [] { ui_show_home(channels, 3); },
	     1,
	     "new DM",
	     "new_dm",
	     {0, 1600, 1116, 40},
	     {0, 1184, 1116, 40}},
	    {"search query",
	     [] { ui_show_search("", nullptr, 0); },
	     0,
	     "search",
	     "search_submit",
	     {0, 88, 1116, 36},
	     {0, 88, 1116, 36}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		actions.clear();
		screen_change = nullptr;
		c.show();
		// No keyboard is open before the entry is tapped.
		ASSERT_EQ(keyboard_panel(), nullptr);
		std::vector<GtkWidget *> entries = fields();
		ASSERT_GT(entries.size(), c.entry);
		GtkWidget *entry = entries[c.entry];
		// Flushes before reading the entry's first position.
		ui_flush();
		EXPECT_TRUE(same_rect(rect_of(entry), c.placed)) << show(rect_of(entry));
		ASSERT_TRUE(click_center(entry, 0));
		ASSERT_EQ(keyboard_target(), entry);
		EXPECT_TRUE(same_rect(rect_of(entry), c.typing_at)) << show(rect_of(entry));

		/* Type "ok" on the keys: each keystroke refreshes the entry only. */
		const keyboard_layout *l = keyboard_current_layout();
		ASSERT_NE(l, nullptr);
		std::vector<std::string> args;
		// Every key click goes into one xdotool run, found by the key's lower-case label in order
		// "o", then "k". A key that is missing adds nothing, and the wait fails.
		for (const char *k : {"o", "k"})
			for (int i = 0; i < l->count; i++)
				if (std::string(l->cells[i].def.lower) == k) {
					const key_cell &cell = l->cells[i];
					args.insert(args.end(),
					            {"mousemove", "--window", xid(),
					             std::to_string(cell.x + cell.w / 2),
					             std::to_string(cell.y + cell.h / 2), "click",
					             "1"});
				}
		refreshes.clear();
		ASSERT_TRUE(xdotool(args, [&] {
			return std::string(field_text(entry)) == "ok";
		}));
		// Exactly one partial refresh per keystroke, each covering the raised entry's rectangle
		// and nothing else.
		ASSERT_EQ(refreshes.size(), 2u);
		for (const refresh_call &r : refreshes) {
			EXPECT_EQ(r.full, 0);
			EXPECT_TRUE(same_rect(r.rect, c.typing_at)) << show(r.rect);
		}

		/* "hide", then the entry where its screen put it; a tap brings
		 * the keyboard back. */
		const key_cell &hide = l->cells[l->count - 1];
		ASSERT_EQ(hide.def.kind, KEY_HIDE);
		ASSERT_TRUE(
		    xdotool({"mousemove", "--window", xid(), std::to_string(hide.x + hide.w / 2),
		             std::to_string(hide.y + hide.h / 2), "click", "1"},
		            [] { return keyboard_panel() == nullptr; }));
		EXPECT_EQ(keyboard_panel(), nullptr);
		// Hiding the keyboard returns the entry to where its screen placed it.
		EXPECT_TRUE(same_rect(rect_of(entry), c.placed)) << show(rect_of(entry));
		ASSERT_TRUE(click_center(entry, 0));
		EXPECT_EQ(keyboard_target(), entry);
		// Tapping the entry again keeps the text typed before "hide".
		EXPECT_STREQ(field_text(entry), "ok");

		/* The button beside the raised entry submits its text. */
		screen_change = show_other_screen;
		ASSERT_TRUE(click_center(button_with_label(c.button), 1));
		expect_one(c.action, "", "", "ok");
		// Submitting through the button closes the keyboard too.
		EXPECT_EQ(keyboard_panel(), nullptr);
	}
}

TEST_F(Taps, SearchResultsOpenTheirThreadOrChannel)
{
	const ui_search_item results[] = {
		{"1.1", "C1", "general", nullptr, "plain hit", nullptr, nullptr},
		{"1.2", "C2", "random", "1.0", "threaded hit", nullptr, nullptr},
	};
	ui_show_search("hit", results, 2);
	screen_change = [](const char *) { ui_show_search("hit", nullptr, 0); };
	ASSERT_TRUE(click_center(tap_area_of(label_with_text("random\nthreaded hit")), 1));
	expect_one("open_thread", "C2", "1.0");

	ui_show_search("hit", results, 2);
	actions.clear();
	ASSERT_TRUE(click_center(tap_area_of(label_with_text("general\nplain hit")), 1));
	// A hit with no thread timestamp opens its channel instead.
	expect_one("open_channel", "C1");
}

TEST_F(Taps, TypingOnTheKeyboardFillsTheComposeEntry)
{
	ui_show_compose("C1", nullptr);
	pump_for(100);
	const keyboard_layout *l = keyboard_current_layout();
	ASSERT_NE(l, nullptr);
	// Appends a click on the first key whose lower-case label matches. A missing key is a
	// non-fatal failure, and the run goes on without it.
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
	std::vector<GtkWidget *> entries = fields();
	ASSERT_EQ(entries.size(), 1u);
	GtkWidget *entry = entries[0];
	refreshes.clear();
	ASSERT_TRUE(xdotool(args, [&] {
		return std::string(field_text(entry)) == "Hello, 5!";
	}));
	EXPECT_STREQ(field_text(entry), "Hello, 5!");
	EXPECT_TRUE(actions.empty());
	/* Each typed character refreshed the entry's rectangle only. */
	int entry_refreshes = 0;
	for (const refresh_call &r : refreshes) {
		EXPECT_EQ(r.full, 0);
		// {0, 88, 1116, 92} is the compose entry. Every other refresh must be the keyboard panel,
		// repainted when shift or the layer changes.
		if (same_rect(r.rect, {0, 88, 1116, 92}))
			entry_refreshes++;
		else
			EXPECT_TRUE(same_rect(r.rect, {0, 1240, 1236, 408})) << show(r.rect);
	}
	// Nine refreshes, one for each typed character.
	EXPECT_EQ(entry_refreshes, 9);

	screen_change = show_other_screen;
	ASSERT_TRUE(click_center(button_with_label("send"), 1));
	expect_one("send", "C1", "", "Hello, 5!");
}

TEST_F(Taps, HideKeyClosesTheKeyboardAndATapOnTheEntryBringsItBack)
{
	ui_show_compose("C1", "1.5");
	pump_for(100);
	ASSERT_NE(keyboard_panel(), nullptr);
	// The click lands at the hide key's place in this layout. The wait ends once the panel is
	// gone.
	ASSERT_TRUE(xdotool({"mousemove", "--window", xid(), "1160", "1588", "click", "1"},
	                    [] { return keyboard_panel() == nullptr; }));
	EXPECT_EQ(keyboard_panel(), nullptr);
	EXPECT_TRUE(actions.empty());
	EXPECT_EQ(ui_current_screen(), SCREEN_COMPOSE);
	std::vector<GtkWidget *> entries = fields();
	ASSERT_EQ(entries.size(), 1u);
	refreshes.clear();
	ASSERT_TRUE(click_center(entries[0], 0));
	EXPECT_EQ(keyboard_target(), entries[0]);
	/* Only the panel was repainted: no screen change, no flash. */
	ASSERT_EQ(refreshes.size(), 1u);
	EXPECT_EQ(refreshes[0].full, 0);
	EXPECT_TRUE(same_rect(refreshes[0].rect, {0, 1240, 1236, 408})) << show(refreshes[0].rect);
	/* A second tap on the entry leaves the open panel alone. */
	refreshes.clear();
	ASSERT_TRUE(click_center(entries[0], 0));
	EXPECT_EQ(keyboard_target(), entries[0]);
	EXPECT_TRUE(refreshes.empty());
}

/* ---- dispatch without the pointer ---- */

class Dispatch : public UiTest {};

TEST_F(Dispatch, EachKindCallsItsOneAction)
{
	// Sinks the floating entry so the destroy and unref at the end balance its ownership.
	GtkWidget *entry = GTK_WIDGET(g_object_ref_sink(gtk_entry_new()));
	set_field_text(entry, "typed");
	const struct {
		int32_t kind;
		GtkWidget *entry;
		const char *name, *a, *b, *text;
		bool text_absent;
		int32_t older;
	} cases[] = {
	    {TAP_OPEN_CHANNEL, entry, "open_channel", "C1", "", "", false, -1},
	    {TAP_OPEN_THREAD, nullptr, "open_thread", "C1", "1.5", "", false, -1},
	    {TAP_OLDER, nullptr, "page", "", "", "", false, 1},
	    {TAP_NEWER, nullptr, "page", "", "", "", false, 0},
	    {TAP_MARK_READ, nullptr, "mark_read", "C1", "1.5", "", false, -1},
	    {TAP_BARE, nullptr, "bare_tap", "", "", "", false, -1},
	    {TAP_SEND, entry, "send", "C1", "1.5", "typed", false, -1},
	    {TAP_SEND, nullptr, "send", "C1", "1.5", "", true, -1},
	    {TAP_SEARCH, entry, "search_submit", "", "", "typed", false, -1},
	    {TAP_SEARCH, nullptr, "search_submit", "", "", "", true, -1},
	    {TAP_NEW_DM, entry, "new_dm", "", "", "typed", false, -1},
	    {TAP_CHOOSE, nullptr, "choose", "", "", "", false, -1},
	    {TAP_REFRESH, nullptr, "refresh", "", "", "", false, -1},
	    {TAP_PICK, nullptr, "pick", "C1", "", "", false, -1},
	    {TAP_PICK_PREV, nullptr, "pick_page", "", "", "", false, 0},
	    {TAP_PICK_NEXT, nullptr, "pick_page", "", "", "", false, 1},
	    {TAP_UNREADS, nullptr, "unreads", "", "", "", false, -1},
	    {TAP_SETUP_AGAIN, nullptr, "setup_again", "", "", "", false, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
		actions.clear();
		// Each record starts zeroed, with id "C1" and ts "1.5". The expected payloads show which
		// of the two each kind reads.
		tap_record r = {};
		r.kind = c.kind;
		snprintf(r.id, sizeof r.id, "C1");
		snprintf(r.ts, sizeof r.ts, "1.5");
		r.entry = c.entry;
		dispatch_tap(&r);
		ASSERT_EQ(actions.size(), 1u);
		EXPECT_EQ(actions[0].name, c.name);
		EXPECT_EQ(actions[0].a, c.a);
		EXPECT_EQ(actions[0].b, c.b);
		EXPECT_EQ(actions[0].text, c.text);
		EXPECT_EQ(actions[0].text_absent, c.text_absent);
		EXPECT_EQ(actions[0].older, c.older);
	}
	gtk_widget_destroy(entry);
	g_object_unref(entry);
}

TEST_F(Dispatch, UnknownKindsEmptySlotsAndNoTableDoNothing)
{
	// Negative, exactly TAP_KIND_COUNT and far-out kinds, plus a null record, must all be ignored.
	for (int32_t kind : {-1, (int32_t)TAP_KIND_COUNT, 1000}) {
		tap_record r = {};
		r.kind = kind;
		dispatch_tap(&r);
	}
	dispatch_tap(nullptr);
	EXPECT_TRUE(actions.empty());

	// A table with empty slots: the kinds whose slot is null do nothing instead of calling through
	// it.
	ui_actions partial = recording_actions();
	partial.bare_tap = nullptr;
	partial.send = nullptr;
	ASSERT_EQ(ui_init(nullptr, nullptr, &device, &partial), 0);
	for (int32_t kind : {TAP_BARE, TAP_SEND}) {
		tap_record r = {};
		r.kind = kind;
		dispatch_tap(&r);
	}
	EXPECT_TRUE(actions.empty());

	// With no table at all, every kind from TAP_OPEN_CHANNEL to TAP_PICK_NEXT is silent.
	ASSERT_EQ(ui_init(nullptr, nullptr, &device, nullptr), 0);
	for (int32_t kind = TAP_OPEN_CHANNEL; kind <= TAP_PICK_NEXT; kind++) {
		tap_record r = {};
		r.kind = kind;
		dispatch_tap(&r);
	}
	EXPECT_TRUE(actions.empty());
}

TEST_F(Dispatch, WithNothingInstalledNoKindDoesAnything)
{
	ui_show_home(channels, 3);
	ui_text_size_set(28); /* room to go both ways */
	// With nothing installed, no kind may record a call, change the screen or change the text
	// size, checked for every kind below TAP_KIND_COUNT.
	tap_install(nullptr, nullptr);
	for (int32_t kind = 0; kind < TAP_KIND_COUNT; kind++) {
		SCOPED_TRACE(kind);
		tap_record r = {};
		r.kind = kind;
		snprintf(r.id, sizeof r.id, "C1");
		dispatch_tap(&r);
		ui_flush();
		EXPECT_TRUE(actions.empty());
		EXPECT_EQ(ui_current_screen(), SCREEN_HOME);
		EXPECT_EQ(ui_text_size(), 28);
	}
}

TEST_F(Dispatch, WriteShowsComposeForItsConversationWithoutAnAction)
{
	// "write" works the same with or without an action table: it shows compose directly.
	for (bool with_table : {false, true}) {
		SCOPED_TRACE(with_table ? "with an action table" : "without one");
		ui_actions a = recording_actions();
		ASSERT_EQ(ui_init(nullptr, nullptr, &device, with_table ? &a : nullptr), 0);
		tap_record r = {};
		r.kind = TAP_WRITE;
		snprintf(r.id, sizeof r.id, "D7");
		snprintf(r.ts, sizeof r.ts, "1.5");
		dispatch_tap(&r);
		ui_flush();
		EXPECT_TRUE(actions.empty());
		ASSERT_EQ(ui_current_screen(), SCREEN_COMPOSE);
		std::vector<GtkWidget *> entries = fields();
		ASSERT_EQ(entries.size(), 1u);
		// The compose entry's own record is a send bound to the same id and ts that the write tap
		// carried.
		const tap_record *sent = tap_record_of(entries[0]);
		EXPECT_EQ(sent->kind, TAP_SEND);
		EXPECT_STREQ(sent->id, "D7");
		EXPECT_STREQ(sent->ts, "1.5");
		EXPECT_EQ(keyboard_target(), entries[0]);
	}
}

TEST_F(Dispatch, ConstructorsKeepIdsWithinTheirFields)
{
	const std::string long_id(200, 'i');
	std::string wide;
	// Sixty "ü" take 120 bytes in UTF-8.
	for (int i = 0; i < 60; i++)
		wide += "ü";
	GtkWidget *made[] = {
		tap_widget(gtk_label_new("x"), TAP_OPEN_THREAD, long_id.c_str(), wide.c_str()),
		tap_button("b", TAP_MARK_READ, long_id.c_str(), wide.c_str(), nullptr, 1),
		tap_entry(TAP_SEND, long_id.c_str(), wide.c_str(), ""),
	};
	for (GtkWidget *w : made) {
		// Sinks each widget, since none is placed in a container, so that destroy and unref own
		// it.
		g_object_ref_sink(w);
		const tap_record *r = tap_record_of(w);
		ASSERT_NE(r, nullptr);
		// The 200-character id keeps its first 95 bytes.
		EXPECT_EQ(std::string(r->id), long_id.substr(0, 95));
		// The timestamp keeps 94 bytes, which is 47 whole two-byte "ü".
		EXPECT_EQ(std::string(r->ts), wide.substr(0, 94));
		gtk_widget_destroy(w);
		g_object_unref(w);
	}
	// With no child and no strings, the record holds empty id and ts and no entry.
	GtkWidget *bare = GTK_WIDGET(g_object_ref_sink(tap_widget(nullptr, TAP_BARE, nullptr, nullptr)));
	EXPECT_STREQ(tap_record_of(bare)->id, "");
	EXPECT_STREQ(tap_record_of(bare)->ts, "");
	EXPECT_EQ(tap_record_of(bare)->entry, nullptr);
	gtk_widget_destroy(bare);
	g_object_unref(bare);
	// A null record must be accepted without effect.
	tap_free(nullptr);
}

TEST_F(Dispatch, SendButtonForgetsAnEntryDestroyedBeforeIt)
{
	GtkWidget *entry = GTK_WIDGET(g_object_ref_sink(gtk_entry_new()));
	GtkWidget *send = GTK_WIDGET(
		g_object_ref_sink(tap_button("send", TAP_SEND, "C1", "", entry, 1)));
	// Destroying the entry first must clear the button's reference to it.
	gtk_widget_destroy(entry);
	g_object_unref(entry);
	ASSERT_EQ(tap_record_of(send)->entry, nullptr);
	// Emits "clicked" directly, without the pointer. With its entry gone, the send records the
	// text as absent.
	gtk_button_clicked(GTK_BUTTON(send));
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_EQ(actions[0].name, "send");
	EXPECT_TRUE(actions[0].text_absent);
	gtk_widget_destroy(send);
	g_object_unref(send);
}
