/* The text and the look every screen shares: texts made safe for GTK
 * (valid UTF-8, escaped or checked Pango markup, cut to fit with "…"),
 * the "sans" labels at the text size, a widget's font and background.
 * Private to the screens' files: only screens/ includes this header.
 * GTK main thread only; this header does not include GTK. */
#ifndef TIDEWICK_SCREENS_LABELS_H
#define TIDEWICK_SCREENS_LABELS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "screens/sizes.h"

typedef struct _GtkWidget GtkWidget;

/* The window's and every tap area's background. */
inline constexpr char background_colour[] = "#FFFFFF";

/* The geometry the screens draw with: the current text size's
 * (screens/sizes), never constants. */
inline const struct ui_geometry *geo(void)
{
	return ui_size_current();
}

/* ---- texts ---- */

/* s, or "" for NULL. */
const char *or_empty(const char *s);
/* s (NULL: "") with every invalid UTF-8 sequence replaced by U+FFFD, so
 * that GTK never refuses it. */
std::string valid_utf8(const char *s);
/* s made valid, then escaped as Pango markup text. */
std::string escape(const char *s);
/* Escaped form of raw in at most room bytes: whole when it fits, else the
 * longest prefix of whole characters that fits together with "…". */
std::string escape_fit(const char *raw, size_t room);
/* True when Pango accepts s as markup. */
bool is_markup(const char *s);
/* Markup to show for a text that should be markup: itself when Pango
 * accepts it, else the text escaped, so the row never ends up blank. */
std::string markup_or_escaped(const char *s);

/* ---- widgets ---- */

/* w's text in "sans" at px pixels. */
void set_font(GtkWidget *w, int px);
/* w's background in its normal state; colour as "#RRGGBB". */
void paint_bg(GtkWidget *w, const char *colour);
/* A top-left aligned "sans" label at the text size; markup may be NULL or
 * "" (an empty label), and a text Pango refuses is shown escaped. */
GtkWidget *mk_label(const char *markup, int wrap);
/* A one-line label in a strip taller than its text: centred in it at the
 * sizes that say so (ui_geometry centre_rows). */
void centre_line(GtkWidget *label);

#endif
