/* The notice screens, a title and two fixed rows of text: "Cookie set
 * likely revoked" says how to set the device up again (its header is the
 * way back); first-run setup shows the one-time code with its state in
 * the banner, has no way back but "quit" and is drawn before it returns. */
#include "screens/ui.h"

#include "screens/labels.h"
#include "screens/place.h"
#include "screens/taps.h"

static const char regrab_body_text[] =
    "Re-capture the cookie set on any computer with Slack web, then tap \"set up again\" "
    "here for a fresh one-time code.";
static const char regrab_hint_text[] =
    "The saved sign-in is forgotten and Tidewick starts again with the code.";
static const char setup_again_label[] = "set up again";
static const char setup_text[] = "On a computer, open the tidewick helper page, type this code, "
                                 "and paste your Slack credentials. The Kindle takes over from "
                                 "there.";

/* A notice screen: a title and two fixed rows of text. */
static void show_notice(int screen, const char *title, const struct row_spec rows[2],
                        const char *first_text, const char *second_markup, int second_wrap,
                        int second_font_px)
{
	if (!screen_begin(screen))
		return;
	struct chrome_spec c = chrome_of(title, "", nullptr, 0);
	const bool quit = screen == SCREEN_SETUP, again = screen == SCREEN_REGRAB;
	if (quit)
		c.header_reserve = geo()->bar_button_width + 2 * geo()->pager_inset;
	if (again)
		c.header_reserve = geo()->mark_read_width + 2 * geo()->pager_inset;
	struct screen_layout l;
	screen_layout_of(&c, rows, 2, &l);
	place_chrome(&c, &l, nullptr, nullptr);
	const struct region *h = first_region(&l, REGION_HEADER);
	if (quit && h) {
		/* Setup has no way back; "quit" closes the window. */
		const struct ui_geometry *s = geo();
		place_at(tap_button("quit", TAP_QUIT, nullptr, nullptr, nullptr, 1),
		         h->x + h->w - s->margin - s->pager_inset - s->bar_button_width, h->y + 2,
		         s->bar_button_width, h->h - 4);
	}
	if (again && h) {
		/* The way back to a working device, without a terminal. */
		const struct ui_geometry *s = geo();
		place_at(tap_button(setup_again_label, TAP_SETUP_AGAIN, nullptr, nullptr, nullptr, 1),
		         h->x + h->w - s->margin - s->pager_inset - s->mark_read_width, h->y + 2,
		         s->mark_read_width, h->h - 4);
	}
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
	if (!ui_win.canvas)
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
