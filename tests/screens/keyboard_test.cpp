/* The on-screen keyboard: the key tables, layout, labels and key presses as
 * pure functions, then the panel on a real compose screen, with key presses
 * delivered as GTK button events to the key widgets. */
#include "ui_fixture.h"

#include <string.h>

using namespace uitest;

namespace {

/* (row, col) of the key whose lower-case text is s. */
struct key_pos {
	int row, col;
};

// Scans rows 0 to 3 in order and returns the first key whose lower text matches. On a miss it
// records a non-fatal failure and returns {0, 0}, which the cell table shows is the "q" key, so
// the calling test keeps running.
key_pos find_key(const char *lower)
{
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < keyboard_row_len(r); c++)
			if (strcmp(keyboard_row_key(r, c)->lower, lower) == 0)
				return {r, c};
	ADD_FAILURE() << "no key " << lower;
	return {0, 0};
}

// Fills a KEY_LABEL_CAP buffer with the label that state s gives the key, expecting
// keyboard_key_label to return 0.
std::string label_of(const keyboard_state &s, key_pos k)
{
	char buf[KEY_LABEL_CAP];
	EXPECT_EQ(keyboard_key_label(&s, k.row, k.col, buf, sizeof buf), 0);
	return buf;
}

} // namespace

TEST(KeyboardTables, RowsHoldThirtyFiveKeys)
{
	// 10 + 9 + 9 + 7 = 35 keys. A row outside 0..3 has length -1, and a column past a row's end or
	// below 0 gives a null key.
	const int lens[] = {10, 9, 9, 7};
	for (int r = 0; r < 4; r++)
		EXPECT_EQ(keyboard_row_len(r), lens[r]);
	EXPECT_EQ(keyboard_row_len(4), -1);
	EXPECT_EQ(keyboard_row_len(-1), -1);
	EXPECT_EQ(keyboard_row_key(0, 10), nullptr);
	EXPECT_EQ(keyboard_row_key(3, 7), nullptr);
	EXPECT_EQ(keyboard_row_key(4, 0), nullptr);
	EXPECT_EQ(keyboard_row_key(1, -1), nullptr);
	// Each key carries one text per layer. The shift key reads "1/2" and "2/2" on the two symbol
	// pages. Units is the key's width in cells, so row 3 sums to 1 + 1 + 3 + 1 + 1 + 2 + 1 = 10,
	// the same as row 0's ten keys.
	const struct {
		int row, col, kind, units;
		const char *lower, *upper, *symbol, *more, *accent, *accent_upper;
	} cells[] = {
	    {0, 0, KEY_CHAR, 1, "q", "Q", "1", "(", "à", "À"},
	    {0, 9, KEY_CHAR, 1, "p", "P", "0", "~", "é", "É"},
	    {1, 0, KEY_CHAR, 1, "a", "A", "_", ";", "ê", "Ê"},
	    {1, 1, KEY_CHAR, 1, "s", "S", "-", "\\", "ë", "Ë"},
	    {1, 7, KEY_CHAR, 1, "k", "K", "*", "¿", "ô", "Ô"},
	    {2, 0, KEY_SHIFT, 1, "shift", "shift", "1/2", "2/2", "shift", "shift"},
	    {2, 1, KEY_CHAR, 1, "z", "Z", "`", "«", "ø", "Ø"},
	    {2, 4, KEY_CHAR, 1, "v", "V", "|", "”", "ú", "Ú"},
	    {2, 6, KEY_CHAR, 1, "n", "N", "\"", "—", "û", "Û"},
	    {2, 8, KEY_DEL, 1, "del", "del", "del", "del", "del", "del"},
	    {3, 0, KEY_LAYER, 1, "123", "123", "abc", "abc", "123", "123"},
	    {3, 1, KEY_ACCENTS, 1, "àé", "àé", "àé", "àé", "abc", "abc"},
	    {3, 2, KEY_CHAR, 3, " ", " ", " ", " ", " ", " "},
	    {3, 3, KEY_CHAR, 1, ".", ".", "!", "!", ".", "."},
	    {3, 4, KEY_CHAR, 1, ",", ",", "?", "?", ",", ","},
	    {3, 5, KEY_NEWLINE, 2, "\n", "\n", "\n", "\n", "\n", "\n"},
	    {3, 6, KEY_HIDE, 1, "hide", "hide", "hide", "hide", "hide", "hide"},
	};
	for (const auto &k : cells) {
		SCOPED_TRACE(k.lower);
		const key_def *d = keyboard_row_key(k.row, k.col);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->kind, k.kind);
		EXPECT_EQ(d->units, k.units);
		EXPECT_STREQ(d->lower, k.lower);
		EXPECT_STREQ(d->upper, k.upper);
		EXPECT_STREQ(d->symbol, k.symbol);
		EXPECT_STREQ(d->more, k.more);
		EXPECT_STREQ(d->accent, k.accent);
		EXPECT_STREQ(d->accent_upper, k.accent_upper);
	}
}

/* Every printable ASCII character (and the line break) can be typed: some
 * layer's key types it. */
TEST(KeyboardTables, EveryPrintableAsciiCharacterHasAKey)
{
	const int modes[] = {KB_LOWER, KB_CAPS, KB_SYMBOLS, KB_MORE_SYMBOLS, KB_ACCENTS};
	// The wanted set is the line break plus 0x20 to 0x7e: 1 + 95 = 96 one-byte texts.
	std::string wanted = "\n", missing;
	for (int ch = 0x20; ch < 0x7f; ch++)
		wanted += (char)ch;
	for (char ch : wanted) {
		const char want[2] = {ch, 0};
		bool found = false;
		for (int mode : modes) {
			// The !found guards make the remaining modes do nothing once a key has been found.
			for (int r = 0; r < 4 && !found; r++)
				for (int c = 0; c < keyboard_row_len(r) && !found; c++) {
					// A fresh state for each press, so no shift or layer change from an earlier
					// key carries over.
					keyboard_state s;
					ASSERT_EQ(keyboard_state_init(&s, mode), 0);
					// The buffer starts empty, so after a successful press it holds exactly what
					// that one key typed.
					char buf[8] = "";
					int res = keyboard_state_press(&s, buf, sizeof buf, r, c);
					found = (res & KB_TEXT_CHANGED) && strcmp(buf, want) == 0;
				}
		}
		if (!found)
			missing += want;
	}
	EXPECT_EQ(missing, "");
}

TEST(KeyboardLayout, PlacesThirtyFiveKeysAtTheDevicePositions)
{
	keyboard_layout l;
	// The panel spans the full 1236 width and ends at 1240 + 408 = 1648. Keys sit 121 apart with
	// width 113, leaving an 8-pixel gap. Rows are 96 apart with height 88.
	ASSERT_EQ(keyboard_layout_build(&device, &l), 0);
	EXPECT_EQ(l.count, 35);
	EXPECT_EQ(l.panel.x, 0);
	EXPECT_EQ(l.panel.y, 1240);
	EXPECT_EQ(l.panel.w, 1236);
	EXPECT_EQ(l.panel.h, 408);
	for (int i = 0; i < 10; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(l.cells[i].x, 17 + 121 * i);
		EXPECT_EQ(l.cells[i].y, 1256);
		EXPECT_EQ(l.cells[i].w, 113);
		EXPECT_EQ(l.cells[i].h, 88);
	}
	// 17 + 121 * 9 + 113 = 1219, which leaves the same 17-pixel margin on the right as on the
	// left.
	EXPECT_EQ(l.cells[9].x + l.cells[9].w, 1219);
	// Cell indexes run row by row: row 0 is 0..9, row 1 is 10..18, row 2 is 19..27 and row 3 is
	// 28..34. Rows 1 and 2 start at 77 = 17 + 60, half a pitch in. Space is 3 * 121 - 8 = 355 wide
	// and new line is 2 * 121 - 8 = 234 wide. Each is followed by the usual 8-pixel gap: 259 + 355
	// + 8 = 622.
	const struct {
		int index, row, col, x, y, w;
	} cells[] = {
	    {10, 1, 0, 77, 1352, 113},   {19, 2, 0, 77, 1448, 113},  {27, 2, 8, 1045, 1448, 113},
	    {28, 3, 0, 17, 1544, 113},   {29, 3, 1, 138, 1544, 113}, {30, 3, 2, 259, 1544, 355},
	    {31, 3, 3, 622, 1544, 113},  {32, 3, 4, 743, 1544, 113}, {33, 3, 5, 864, 1544, 234},
	    {34, 3, 6, 1106, 1544, 113},
	};
	for (const auto &c : cells) {
		SCOPED_TRACE(c.index);
		const key_cell &k = l.cells[c.index];
		EXPECT_EQ(k.row, c.row);
		EXPECT_EQ(k.col, c.col);
		EXPECT_EQ(k.x, c.x);
		EXPECT_EQ(k.y, c.y);
		EXPECT_EQ(k.w, c.w);
		EXPECT_EQ(k.def.kind, keyboard_row_key(c.row, c.col)->kind);
	}
}

TEST(KeyboardLayout, RefusesCanvasesTooSmallForThePanel)
{
	keyboard_layout l;
	// One pixel short in width (543) or height (407), a zero width and a negative height are all
	// refused.
	const screen_metrics bad[] = {{543, 1648}, {1236, 407}, {0, 1648}, {1236, -1}};
	for (const screen_metrics &m : bad) {
		// The trace encodes both sizes in one number, e.g. 543x1648 shows as 5431648.
		SCOPED_TRACE(m.width * 10000 + m.height);
		EXPECT_EQ(keyboard_layout_build(&m, &l), -1);
	}
	EXPECT_EQ(keyboard_layout_build(nullptr, &l), -1);
	EXPECT_EQ(keyboard_layout_build(&device, nullptr), -1);
	// 544x408 is the smallest accepted canvas. The panel then starts at y 0, and the first row
	// sits 16 below it, the same inset as 1256 - 1240 on the device.
	const screen_metrics smallest = {544, 408};
	ASSERT_EQ(keyboard_layout_build(&smallest, &l), 0);
	EXPECT_EQ(l.count, 35);
	EXPECT_GE(l.cells[0].x, 0);
	EXPECT_LE(l.cells[9].x + l.cells[9].w, 544);
	EXPECT_EQ(l.cells[0].y, 16);
}

TEST(KeyboardState, ModesSetTheFlagsAndTheReportedLayer)
{
	keyboard_state s;
	const struct {
		int mode, symbols, lock, accents;
	} cases[] = {{KB_LOWER, 0, 0, 0},
	             {KB_CAPS, 0, 1, 0},
	             {KB_SYMBOLS, 1, 0, 0},
	             {KB_MORE_SYMBOLS, 2, 0, 0},
	             {KB_ACCENTS, 0, 0, 1}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mode);
		// Shift is set first so the test proves that init clears it.
		s.shift = 1;
		ASSERT_EQ(keyboard_state_init(&s, c.mode), 0);
		EXPECT_EQ(s.symbols, c.symbols);
		EXPECT_EQ(s.lock, c.lock);
		EXPECT_EQ(s.accents, c.accents);
		EXPECT_EQ(s.shift, 0);
		EXPECT_EQ(keyboard_state_layer(&s), c.mode);
	}
	// Modes 0 and 6 are refused, as are a null state.
	EXPECT_EQ(keyboard_state_init(&s, 0), -1);
	EXPECT_EQ(keyboard_state_init(&s, 6), -1);
	EXPECT_EQ(keyboard_state_init(nullptr, KB_LOWER), -1);
	// A null state reports KB_LOWER rather than an error.
	EXPECT_EQ(keyboard_state_layer(nullptr), KB_LOWER);
	// A state built as {0, 1, 0, 0}, named as a one-shot shift, still reports the lower-case
	// layer.
	keyboard_state shifted = {0, 1, 0, 0};
	EXPECT_EQ(keyboard_state_layer(&shifted), KB_LOWER);
}

TEST(KeyboardLabels, ShiftCyclesThroughShiftLockAndOff)
{
	keyboard_state s;
	ASSERT_EQ(keyboard_state_init(&s, KB_LOWER), 0);
	// Each shift press returns only KB_LABELS_CHANGED and types nothing, cycling off, then
	// one-shot ("SHIFT", letters in capitals), then "LOCK", then off again. That is why buf is
	// still empty at the end.
	const key_pos shift = find_key("shift"), a = find_key("a");
	char buf[8] = "";
	const struct {
		const char *shift_label, *letter;
	} steps[] = {{"shift", "a"}, {"SHIFT", "A"}, {"LOCK", "A"}, {"shift", "a"}};
	for (size_t i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(label_of(s, shift), steps[i].shift_label);
		EXPECT_EQ(label_of(s, a), steps[i].letter);
		if (i < 3) {
			EXPECT_EQ(keyboard_state_press(&s, buf, sizeof buf, shift.row, shift.col),
				  KB_LABELS_CHANGED);
		}
	}
	EXPECT_STREQ(buf, "");
}

/* Each layer key, pressed from each layer: the layer it leads to and the
 * labels every key then shows. */
TEST(KeyboardLabels, LayerKeysRelabelEveryKey)
{
	// One expected look of the panel: the layer number, the labels of the three special keys, and
	// which key_def text field the character keys show.
	struct layer_labels {
		int layer;
		const char *shift, *layer_key, *accents_key;
		// A pointer to a member of key_def, so the check loop can read whichever text array the
		// layer uses through d->*chars.
		char (key_def::*chars)[KEY_TEXT_CAP]; /* what the character keys show */
	};
	const layer_labels lower = {KB_LOWER, "shift", "123", "àé", &key_def::lower};
	const layer_labels symbols = {KB_SYMBOLS, "1/2", "abc", "àé", &key_def::symbol};
	const layer_labels more = {KB_MORE_SYMBOLS, "2/2", "abc", "àé", &key_def::more};
	const layer_labels accents = {KB_ACCENTS, "shift", "123", "abc", &key_def::accent};
	// The 123 key toggles between letters and symbols. Shift on a symbol page flips between pages
	// 1/2 and 2/2, and 123 from either page returns to letters. The àé key toggles accents, and
	// 123 or àé move directly between the symbol and accent layers.
	const struct {
		const char *name;
		std::vector<const char *> keys;
		const layer_labels *after;
	} cases[] = {
	    {"123 from letters", {"123"}, &symbols},
	    {"abc from symbols", {"123", "123"}, &lower},
	    {"shift on symbols turns the page", {"123", "shift"}, &more},
	    {"and back", {"123", "shift", "shift"}, &symbols},
	    {"abc from the second page", {"123", "shift", "123"}, &lower},
	    {"accents from letters", {"àé"}, &accents},
	    {"abc from accents", {"àé", "àé"}, &lower},
	    {"123 from accents", {"àé", "123"}, &symbols},
	    {"accents from symbols", {"123", "àé"}, &accents},
	    {"abc after accents and symbols", {"àé", "123", "123"}, &lower},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		keyboard_state s;
		ASSERT_EQ(keyboard_state_init(&s, KB_LOWER), 0);
		char buf[8] = "";
		for (const char *k : c.keys) {
			key_pos p = find_key(k);
			EXPECT_EQ(keyboard_state_press(&s, buf, sizeof buf, p.row, p.col),
			          KB_LABELS_CHANGED);
		}
		EXPECT_STREQ(buf, "");
		EXPECT_EQ(keyboard_state_layer(&s), c.after->layer);
		for (int r = 0; r < 4; r++)
			for (int col = 0; col < keyboard_row_len(r); col++) {
				const key_def *d = keyboard_row_key(r, col);
				SCOPED_TRACE(d->lower);
				std::string want;
				// The new-line key always reads "new line". Delete and hide, which fall to the
				// default, show their lower text.
				switch (d->kind) {
				case KEY_CHAR:
					want = d->*(c.after->chars);
					break;
				case KEY_SHIFT:
					want = c.after->shift;
					break;
				case KEY_LAYER:
					want = c.after->layer_key;
					break;
				case KEY_ACCENTS:
					want = c.after->accents_key;
					break;
				case KEY_NEWLINE:
					want = "new line";
					break;
				default:
					want = d->lower;
				}
				EXPECT_EQ(label_of(s, {r, col}), want);
			}
	}
}

TEST(KeyboardLabels, RefusesWhatDoesNotFit)
{
	keyboard_state s = {0, 0, 0, 0};
	const key_pos shift = find_key("shift");
	// The buffer is filled with 'x' so the test can see that a refused label leaves it untouched.
	char buf[8];
	memset(buf, 'x', sizeof buf);
	// With a capacity of 5, "shift" and "SHIFT" need 6 bytes with the terminator and are refused,
	// while "LOCK" needs exactly 5 and fits.
	EXPECT_EQ(keyboard_key_label(&s, shift.row, shift.col, buf, 5), -1);
	EXPECT_EQ(buf[0], 'x');
	s.shift = 1;
	EXPECT_EQ(keyboard_key_label(&s, shift.row, shift.col, buf, 5), -1);
	EXPECT_EQ(buf[0], 'x');
	s.lock = 1;
	EXPECT_EQ(keyboard_key_label(&s, shift.row, shift.col, buf, 5), 0);
	EXPECT_STREQ(buf, "LOCK");
	// With lock set, key (0,0) reads "Q", which needs 2 bytes, so capacities 1 and 0 are refused.
	EXPECT_EQ(keyboard_key_label(&s, 0, 0, buf, 1), -1);
	EXPECT_EQ(keyboard_key_label(&s, 0, 0, buf, 0), -1);
	EXPECT_EQ(keyboard_key_label(nullptr, 0, 0, buf, 8), -1);
	EXPECT_EQ(keyboard_key_label(&s, 0, 0, nullptr, 8), -1);
	// Row 4 does not exist, and row 1 has only 9 keys, so column 9 is past its end.
	EXPECT_EQ(keyboard_key_label(&s, 4, 0, buf, 8), -1);
	EXPECT_EQ(keyboard_key_label(&s, 1, 9, buf, 8), -1);
}

TEST(KeyboardPress, TypesThroughShiftLockSymbolsAccentsAndLineBreaks)
{
	struct step {
		const char *key;
		int result;
		const char *text;
	};
	// A one-shot shift capitalises one character and then clears itself, which also relabels the
	// keys, so that press returns both flags. Lock keeps capitals without relabelling. On symbols
	// "." types "!" and "a" types "_". The second page types "(", "$", ")" and ";". Delete removes
	// the two-byte "â" whole, and hide returns 0 and leaves the text as it is.
	const step steps[] = {
	    {"shift", KB_LABELS_CHANGED, ""},
	    {"h", KB_TEXT_CHANGED | KB_LABELS_CHANGED, "H"}, /* one-shot used up */
	    {"i", KB_TEXT_CHANGED, "Hi"},
	    {" ", KB_TEXT_CHANGED, "Hi "},
	    {"shift", KB_LABELS_CHANGED, "Hi "},
	    {"shift", KB_LABELS_CHANGED, "Hi "}, /* LOCK */
	    {"o", KB_TEXT_CHANGED, "Hi O"},
	    {"k", KB_TEXT_CHANGED, "Hi OK"},
	    {"shift", KB_LABELS_CHANGED, "Hi OK"}, /* off */
	    {"123", KB_LABELS_CHANGED, "Hi OK"},
	    {".", KB_TEXT_CHANGED, "Hi OK!"},
	    {" ", KB_TEXT_CHANGED, "Hi OK! "},
	    {"a", KB_TEXT_CHANGED, "Hi OK! _"},
	    {"shift", KB_LABELS_CHANGED, "Hi OK! _"}, /* the second page */
	    {"q", KB_TEXT_CHANGED, "Hi OK! _("},
	    {"u", KB_TEXT_CHANGED, "Hi OK! _($"},
	    {"w", KB_TEXT_CHANGED, "Hi OK! _($)"},
	    {"a", KB_TEXT_CHANGED, "Hi OK! _($);"},
	    {"123", KB_LABELS_CHANGED, "Hi OK! _($);"},
	    {"\n", KB_TEXT_CHANGED, "Hi OK! _($);\n"},
	    {"shift", KB_LABELS_CHANGED, "Hi OK! _($);\n"},
	    {"àé", KB_LABELS_CHANGED, "Hi OK! _($);\n"},
	    /* The one-shot shift carries into the accented letters. */
	    {"p", KB_TEXT_CHANGED | KB_LABELS_CHANGED, "Hi OK! _($);\nÉ"},
	    {"e", KB_TEXT_CHANGED, "Hi OK! _($);\nÉâ"},
	    {"del", KB_TEXT_CHANGED, "Hi OK! _($);\nÉ"},
	    {"shift", KB_LABELS_CHANGED, "Hi OK! _($);\nÉ"},
	    /* A line break uses the one-shot shift up too. */
	    {"\n", KB_TEXT_CHANGED | KB_LABELS_CHANGED, "Hi OK! _($);\nÉ\n"},
	    {"àé", KB_LABELS_CHANGED, "Hi OK! _($);\nÉ\n"},
	    {"del", KB_TEXT_CHANGED, "Hi OK! _($);\nÉ"},
	    {"hide", 0, "Hi OK! _($);\nÉ"},
	};
	keyboard_state s;
	ASSERT_EQ(keyboard_state_init(&s, KB_LOWER), 0);
	// 64 bytes is ample for the whole sequence, so no step reaches the capacity limit.
	char buf[64] = "";
	for (const step &st : steps) {
		SCOPED_TRACE(std::string("key ") + st.key + " -> " + st.text);
		key_pos k = find_key(st.key);
		EXPECT_EQ(keyboard_state_press(&s, buf, sizeof buf, k.row, k.col), st.result);
		EXPECT_STREQ(buf, st.text);
	}
	EXPECT_EQ(s.shift, 0);
	EXPECT_EQ(keyboard_state_layer(&s), KB_LOWER);
}

TEST(KeyboardPress, DeleteRemovesWholeCharacters)
{
	const key_pos del = find_key("del");
	const struct {
		const char *name, *before, *after;
		int result;
	} cases[] = {
		{"empty", "", "", 0},
		{"ascii", "ab", "a", KB_TEXT_CHANGED},
		{"two-byte", "aé", "a", KB_TEXT_CHANGED},
		{"four-byte", "x\xF0\x9F\x98\x80", "x", KB_TEXT_CHANGED},
		{"only continuation bytes", "\x80\x80\x80", "", KB_TEXT_CHANGED},
		{"stray lead byte", "a\xC3", "a", KB_TEXT_CHANGED},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// An all-zero state is used directly, without init.
		keyboard_state s = {0, 0, 0, 0};
		char buf[16];
		snprintf(buf, sizeof buf, "%s", c.before);
		// Delete steps back over trailing continuation bytes to the start of the last character.
		// The empty buffer returns 0 because nothing changes. A run of bare continuation bytes is
		// removed entirely, and a lone lead byte goes by itself.
		EXPECT_EQ(keyboard_state_press(&s, buf, sizeof buf, del.row, del.col), c.result);
		EXPECT_STREQ(buf, c.after);
	}
}

TEST(KeyboardPress, CapacityLimitsCharactersButNotDelete)
{
	keyboard_state s = {0, 0, 0, 0};
	// 1023 'a's plus the terminator fill the buffer, so any character would overflow it.
	static char buf[KEYBOARD_TEXT_CAP];
	memset(buf, 'a', 1023);
	buf[1023] = '\0';
	const key_pos q = find_key("q"), del = find_key("del"), space = find_key(" ");
	// A character that does not fit returns 0 (no flags) rather than -1, and the text is left at
	// 1023 bytes.
	EXPECT_EQ(keyboard_state_press(&s, buf, sizeof buf, q.row, q.col), 0);
	EXPECT_EQ(keyboard_state_press(&s, buf, sizeof buf, space.row, space.col), 0);
	EXPECT_EQ(strlen(buf), 1023u);
	// Delete still works at full capacity and frees one byte, so the next "q" fits and lands at
	// index 1022.
	EXPECT_EQ(keyboard_state_press(&s, buf, sizeof buf, del.row, del.col), KB_TEXT_CHANGED);
	EXPECT_EQ(strlen(buf), 1022u);
	EXPECT_EQ(keyboard_state_press(&s, buf, sizeof buf, q.row, q.col), KB_TEXT_CHANGED);
	EXPECT_EQ(strlen(buf), 1023u);
	EXPECT_EQ(buf[1022], 'q');

	// No terminator within the given size makes the call fail with -1, and the buffer is left
	// untouched.
	char unterminated[4] = {'a', 'b', 'c', 'd'};
	EXPECT_EQ(keyboard_state_press(&s, unterminated, sizeof unterminated, del.row, del.col), -1);
	EXPECT_EQ(unterminated[3], 'd');
	EXPECT_EQ(keyboard_state_press(nullptr, buf, sizeof buf, q.row, q.col), -1);
	EXPECT_EQ(keyboard_state_press(&s, nullptr, 8, q.row, q.col), -1);
	EXPECT_EQ(keyboard_state_press(&s, buf, 0, q.row, q.col), -1);
	EXPECT_EQ(keyboard_state_press(&s, buf, sizeof buf, 4, 0), -1);
	// Row 3 has 7 keys, so column 7 is past its end.
	EXPECT_EQ(keyboard_state_press(&s, buf, sizeof buf, 3, 7), -1);
}

/* ---- the panel ---- */

class KeyboardPanel : public UiTest {
protected:
	GtkWidget *entry = nullptr;

	void SetUp() override
	{
		UiTest::SetUp();
		// The compose screen for "C1" opens the panel on its only entry. refreshes is cleared
		// afterwards so each test sees only the requests its own presses cause.
		ui_show_compose("C1", nullptr);
		ui_flush();
		std::vector<GtkWidget *> entries = taps_of_type(GTK_TYPE_ENTRY);
		ASSERT_EQ(entries.size(), 1u);
		entry = entries[0];
		refreshes.clear();
	}

	/* The event box of the key whose lower-case text is lower. */
	GtkWidget *key_box(const char *lower)
	{
		// Finds the layout cell with the same row and column as the named key and returns the
		// parent of that cell's label, the box that receives the press events.
		const keyboard_layout *l = keyboard_current_layout();
		EXPECT_NE(l, nullptr);
		if (!l)
			return nullptr;
		key_pos k = find_key(lower);
		for (int i = 0; i < l->count; i++)
			if (l->cells[i].row == k.row && l->cells[i].col == k.col)
				return gtk_widget_get_parent(keyboard_cell_label(i));
		return nullptr;
	}

	/* Delivers one press event of the given type to a key. */
	void press(const char *lower, GdkEventType type = GDK_BUTTON_PRESS)
	{
		GtkWidget *box = key_box(lower);
		ASSERT_NE(box, nullptr);
		GdkEvent *ev = gdk_event_new(type);
		// The window is referenced because gdk_event_free releases the event's window. Without the
		// reference the free would drop the widget's own reference.
		ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(box)));
		ev->button.button = 1;
		// A point inside the key, which is 113x88 or wider.
		ev->button.x = 10;
		ev->button.y = 10;
		gtk_widget_event(box, ev);
		gdk_event_free(ev);
	}

	std::string text()
	{
		return gtk_entry_get_text(GTK_ENTRY(entry));
	}
};

const ui_rect entry_rect = {0, 88, 1116, 64};
const ui_rect panel_rect = {0, 1240, 1236, 408};

// Character keys are drawn on #ececec and every other kind on #c8c8c8. Each label uses a 32-point
// font, which Pango stores as 32 * PANGO_SCALE.
TEST_F(KeyboardPanel, KeysSitAtTheirCellsWithTheirColours)
{
	const keyboard_layout *l = keyboard_current_layout();
	ASSERT_NE(l, nullptr);
	keyboard_state lower_state;
	ASSERT_EQ(keyboard_state_init(&lower_state, KB_LOWER), 0);
	GtkWidget *panel = keyboard_panel();
	ASSERT_NE(panel, nullptr);
	ui_rect pr = rect_of(panel);
	EXPECT_TRUE(same_rect(pr, panel_rect)) << show(pr);
	for (int i = 0; i < l->count; i++) {
		SCOPED_TRACE(i);
		GtkWidget *label = keyboard_cell_label(i);
		ASSERT_NE(label, nullptr);
		GtkWidget *box = gtk_widget_get_parent(label);
		const key_cell &c = l->cells[i];
		ui_rect got = rect_of(box);
		EXPECT_TRUE(same_rect(got, {c.x, c.y, c.w, c.h})) << show(got);
		char shown[KEY_LABEL_CAP];
		ASSERT_EQ(keyboard_key_label(&lower_state, c.row, c.col, shown, sizeof shown), 0);
		EXPECT_EQ(label_text(label), shown);
		GdkColor want;
		ASSERT_TRUE(gdk_color_parse(c.def.kind == KEY_CHAR ? "#ececec" : "#c8c8c8", &want));
		const GdkColor &bg = gtk_widget_get_style(box)->bg[GTK_STATE_NORMAL];
		EXPECT_EQ(bg.red, want.red);
		EXPECT_EQ(bg.green, want.green);
		EXPECT_EQ(bg.blue, want.blue);
		const PangoFontDescription *f = gtk_widget_get_style(label)->font_desc;
		EXPECT_EQ(pango_font_description_get_size(f), 32 * PANGO_SCALE);
	}
}

// A text change requests only the entry's rectangle, and a relabel requests the panel's. A press
// that does both, like the one-shot "h", requests the entry first and then the panel. Every
// request is partial. The entry area is 1116 * 64 = 71424, below 4 % of 1236 * 1648, which is
// about 81477.
TEST_F(KeyboardPanel, KeystrokesRefreshOnlyTheEntryAndLabelChangesThePanel)
{
	struct step {
		const char *key;
		const char *text;
		std::vector<ui_rect> refreshed;
		const char *q_label;
	};
	const std::vector<step> steps = {
		{"shift", "", {panel_rect}, "Q"},
		{"h", "H", {entry_rect, panel_rect}, "q"},
		{"i", "Hi", {entry_rect}, "q"},
		{"123", "Hi", {panel_rect}, "1"},
		{".", "Hi!", {entry_rect}, "1"},
		{"del", "Hi", {entry_rect}, "1"},
	};
	for (const step &st : steps) {
		SCOPED_TRACE(st.key);
		refreshes.clear();
		press(st.key);
		EXPECT_EQ(text(), st.text);
		ASSERT_EQ(refreshes.size(), st.refreshed.size());
		for (size_t i = 0; i < refreshes.size(); i++) {
			EXPECT_EQ(refreshes[i].full, 0);
			EXPECT_TRUE(same_rect(refreshes[i].rect, st.refreshed[i]))
				<< show(refreshes[i].rect);
		}
		// The "q" key reads "Q" under the one-shot shift, "q" once the shift is used up, and "1"
		// on the symbol layer.
		EXPECT_EQ(label_text(gtk_bin_get_child(GTK_BIN(key_box("q")))), st.q_label);
	}
	/* Entry area under 4 % of the panel. */
	EXPECT_LT((double)entry_rect.w * entry_rect.h, 0.04 * 1236 * 1648);
}

TEST_F(KeyboardPanel, RepeatedPressEventsOfADoubleTapTypeOnce)
{
	// Only plain press events type: the double- and triple-press events leave the text at "ll".
	press("l");
	press("l");
	press("l", GDK_2BUTTON_PRESS);
	press("l", GDK_3BUTTON_PRESS);
	EXPECT_EQ(text(), "ll");
}

TEST_F(KeyboardPanel, NothingChangesOnDeleteOfAnEmptyEntry)
{
	// Deleting from an empty entry changes nothing, so no refresh is requested.
	press("del");
	EXPECT_EQ(text(), "");
	EXPECT_TRUE(refreshes.empty());
}

TEST_F(KeyboardPanel, WithoutATargetRegionTextChangesRefreshNothing)
{
	// A null region returns 0 and leaves no target, so typing "a" (which relabels nothing on the
	// lower layer) requests no refresh. Setting a region returns 1, and the next keystroke
	// refreshes exactly that rectangle.
	EXPECT_EQ(keyboard_target_region(nullptr), 0);
	press("a");
	EXPECT_EQ(text(), "a");
	EXPECT_TRUE(refreshes.empty());
	const ui_rect r = {1, 2, 3, 4};
	EXPECT_EQ(keyboard_target_region(&r), 1);
	press("b");
	ASSERT_EQ(refreshes.size(), 1u);
	EXPECT_TRUE(same_rect(refreshes[0].rect, r));
}

TEST_F(KeyboardPanel, FullEntriesRefuseCharactersAndOverfullOnesEverythingButHide)
{
	// 1023 bytes is full, as in the pure capacity test: a character is refused without a refresh,
	// but delete still shortens the text.
	std::string full(1023, 'x');
	gtk_entry_set_text(GTK_ENTRY(entry), full.c_str());
	press("a");
	EXPECT_EQ(text(), full);
	EXPECT_TRUE(refreshes.empty());
	press("del");
	EXPECT_EQ(text().size(), 1022u);

	// Text set directly past the limit makes delete, shift and characters all do nothing, and
	// shift does not even relabel. Only hide still acts.
	std::string over(1024, 'y');
	gtk_entry_set_text(GTK_ENTRY(entry), over.c_str());
	ASSERT_EQ(text().size(), 1024u);
	refreshes.clear();
	press("del");
	press("shift");
	press("a");
	EXPECT_EQ(text(), over);
	EXPECT_TRUE(refreshes.empty());
	EXPECT_EQ(label_text(gtk_bin_get_child(GTK_BIN(key_box("a")))), "a");
	press("hide");
	EXPECT_EQ(keyboard_panel(), nullptr);
}

TEST_F(KeyboardPanel, HideClosesThePanelAndKeepsTheText)
{
	press("o");
	press("k");
	refreshes.clear();
	// Hide requests one refresh of the panel area, keeps the typed text and removes every key
	// label from the canvas.
	press("hide");
	ui_flush();
	EXPECT_EQ(keyboard_panel(), nullptr);
	EXPECT_EQ(keyboard_current_layout(), nullptr);
	ASSERT_EQ(refreshes.size(), 1u);
	EXPECT_TRUE(same_rect(refreshes[0].rect, panel_rect));
	EXPECT_EQ(text(), "ok");
	for (GtkWidget *w : canvas_widgets())
		EXPECT_FALSE(GTK_IS_LABEL(w) && label_text(w) == "hide");
	/* Closing again does nothing. */
	refreshes.clear();
	// With no panel open, hiding again requests nothing.
	keyboard_hide();
	EXPECT_TRUE(refreshes.empty());
}

TEST_F(KeyboardPanel, BadModeClosesTheOpenPanel)
{
	// A bad mode returns -1 and closes the panel that SetUp opened, without requesting a refresh.
	EXPECT_EQ(keyboard_show(entry, 6), -1);
	EXPECT_EQ(keyboard_panel(), nullptr);
	EXPECT_TRUE(refreshes.empty());
	ASSERT_EQ(keyboard_show(entry, KB_SYMBOLS), 0);
	EXPECT_EQ(label_text(gtk_bin_get_child(GTK_BIN(key_box("q")))), "1");
	// Showing again on an open panel relabels it in place. Counting the "hide" labels proves only
	// one panel exists.
	ASSERT_EQ(keyboard_show(entry, KB_CAPS), 0);
	EXPECT_EQ(label_text(gtk_bin_get_child(GTK_BIN(key_box("q")))), "Q");
	EXPECT_EQ(label_text(gtk_bin_get_child(GTK_BIN(key_box("shift")))), "LOCK");
	int panels = 0;
	for (GtkWidget *w : canvas_widgets())
		if (GTK_IS_LABEL(w) && label_text(w) == "hide")
			panels++;
	EXPECT_EQ(panels, 1);
	EXPECT_EQ(keyboard_show(nullptr, KB_LOWER), -1);
}

TEST_F(KeyboardPanel, NextScreenTakesThePanelAway)
{
	// Moving to the home screen removes the panel and all its labels.
	ui_show_home(nullptr, 0);
	ui_flush();
	EXPECT_EQ(keyboard_panel(), nullptr);
	EXPECT_EQ(label_with_text("hide"), nullptr);
}

TEST_F(KeyboardPanel, ComposeOnASmallCanvasHasNoKeyboard)
{
	// One pixel narrower than the 544 the layout needs: the compose screen still opens with its
	// entry but without a panel.
	const screen_metrics narrow = {543, 1648};
	ui_actions a = recording_actions();
	ASSERT_EQ(ui_init(nullptr, nullptr, &narrow, &a), 0);
	ui_show_compose("C1", nullptr);
	ui_flush();
	EXPECT_EQ(keyboard_panel(), nullptr);
	EXPECT_EQ(taps_of_type(GTK_TYPE_ENTRY).size(), 1u);
	EXPECT_EQ(ui_current_screen(), SCREEN_COMPOSE);
}

/* A field the panel would cover rises above the panel while it is open. */
class KeyboardLift : public UiTest
{
      protected:
	GtkWidget *low = nullptr, *high = nullptr;
	keyboard_field low_field{}, high_field{};

	void SetUp() override
	{
		UiTest::SetUp();
		ui_show_home(nullptr, 0);
		/* Two entries of our own: one under the panel, one above it. */
		low = gtk_entry_new();
		// low lies under the panel's top at 1240 and high lies well above it. Both rectangles of
		// each field start out the same.
		high = gtk_entry_new();
		low_field = {low, {0, 1560, 1000, 40}, {0, 1560, 1000, 40}};
		high_field = {high, {0, 300, 1000, 40}, {0, 300, 1000, 40}};
		put_on_canvas(low, low_field.holder_rect);
		put_on_canvas(high, high_field.holder_rect);
		ui_flush();
		refreshes.clear();
	}

	void press(const char *lower)
	{
		// Matches keys by the layout cell's own lower text rather than by row and column, and
		// sends a plain press with no coordinates.
		const keyboard_layout *l = keyboard_current_layout();
		ASSERT_NE(l, nullptr);
		for (int i = 0; i < l->count; i++)
			if (strcmp(l->cells[i].def.lower, lower) == 0) {
				GtkWidget *box = gtk_widget_get_parent(keyboard_cell_label(i));
				GdkEvent *ev = gdk_event_new(GDK_BUTTON_PRESS);
				ev->button.window =
				    GDK_WINDOW(g_object_ref(gtk_widget_get_window(box)));
				ev->button.button = 1;
				gtk_widget_event(box, ev);
				gdk_event_free(ev);
				return;
			}
		ADD_FAILURE() << "no key " << lower;
	}

	/* The requests made so far, as "x,y wxh" texts. */
	std::vector<std::string> requested()
	{
		// Each call returns only the requests made since the previous call, because it clears the
		// list. It also checks that every request is partial.
		std::vector<std::string> out;
		for (const refresh_call &r : refreshes) {
			EXPECT_EQ(r.full, 0);
			out.push_back(show(r.rect));
		}
		refreshes.clear();
		return out;
	}
};

TEST_F(KeyboardLift, ACoveredFieldRisesWhileTypingAndGoesBackOnHide)
{
	ASSERT_EQ(keyboard_open(low, KB_LOWER, &low_field), 0);
	ui_flush();
	EXPECT_EQ(keyboard_target(), low);
	/* 1240 - 40 - 8: just above the panel. */
	EXPECT_EQ(show(rect_of(low)), "0,1192 1000x40");
	// Opening requests the panel area first and then the risen field.
	EXPECT_EQ(requested(), (std::vector<std::string>{"0,1240 1236x408", "0,1192 1000x40"}));
	press("h");
	press("i");
	EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(low)), "hi");
	// Each keystroke refreshes the field at its risen position, once per key.
	EXPECT_EQ(requested(), (std::vector<std::string>{"0,1192 1000x40", "0,1192 1000x40"}));
	press("hide");
	ui_flush();
	EXPECT_EQ(keyboard_target(), nullptr);
	EXPECT_EQ(show(rect_of(low)), "0,1560 1000x40");
	// Hide puts the field back at 1560 and refreshes the place it rose to, then the panel area.
	EXPECT_EQ(requested(), (std::vector<std::string>{"0,1192 1000x40", "0,1240 1236x408"}));
	EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(low)), "hi");
}

TEST_F(KeyboardLift, AFieldAboveThePanelStaysAndAnotherOpeningPutsTheRisenOneBack)
{
	ASSERT_EQ(keyboard_open(high, KB_LOWER, &high_field), 0);
	ui_flush();
	// A field already above the panel does not move, so opening requests only the panel area.
	EXPECT_EQ(show(rect_of(high)), "0,300 1000x40");
	EXPECT_EQ(requested(), (std::vector<std::string>{"0,1240 1236x408"}));
	press("a");
	EXPECT_EQ(requested(), (std::vector<std::string>{"0,300 1000x40"}));

	ASSERT_EQ(keyboard_open(low, KB_LOWER, &low_field), 0);
	ui_flush();
	EXPECT_EQ(show(rect_of(low)), "0,1192 1000x40");
	// Opening for another field puts the previously risen one back and makes the new field the
	// target.
	ASSERT_EQ(keyboard_open(high, KB_SYMBOLS, &high_field), 0);
	ui_flush();
	EXPECT_EQ(show(rect_of(low)), "0,1560 1000x40");
	EXPECT_EQ(keyboard_target(), high);
	refreshes.clear();
	press("a");
	// Opening in KB_SYMBOLS makes "a" type "_", appended to the "a" typed earlier into high.
	EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(high)), "a_");
	EXPECT_EQ(requested(), (std::vector<std::string>{"0,300 1000x40"}));

	/* Without a field: no target region, nothing moves. */
	ASSERT_EQ(keyboard_open(low, KB_LOWER, nullptr), 0);
	// Opening with a null field moves nothing, and keystrokes then request no refresh.
	ui_flush();
	EXPECT_EQ(show(rect_of(low)), "0,1560 1000x40");
	refreshes.clear();
	press("b");
	EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(low)), "b");
	EXPECT_TRUE(refreshes.empty());
}

TEST_F(KeyboardLift, ANewScreenTakesTheRisenFieldAwayWithThePanel)
{
	ASSERT_EQ(keyboard_open(low, KB_LOWER, &low_field), 0);
	// The screen change closes the panel and drops the target without hide being pressed.
	ui_show_home(nullptr, 0);
	ui_flush();
	EXPECT_EQ(keyboard_target(), nullptr);
	EXPECT_EQ(keyboard_panel(), nullptr);
	/* Nothing is left to put back. */
	refreshes.clear();
	// The field is already gone with the old screen, so hiding requests no refresh.
	keyboard_hide();
	EXPECT_TRUE(refreshes.empty());
}
