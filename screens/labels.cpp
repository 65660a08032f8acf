/* The text and the look every screen shares: escaping and checking Pango
 * markup, cutting a text to fit, the "sans" labels at the text size. */
#include "screens/labels.h"

#include <gtk/gtk.h>

// The ellipsis is several bytes of UTF-8, so escape_fit reserves sizeof minus the terminator
// rather than one byte.
static const char ellipsis[] = "…";

const char *or_empty(const char *s)
{
	return s ? s : "";
}

std::string valid_utf8(const char *s)
{
	gchar *v = g_utf8_make_valid(or_empty(s), -1);
	std::string out(v);
	g_free(v);
	return out;
}

std::string escape(const char *s)
{
	std::string v = valid_utf8(s);
	gchar *e = g_markup_escape_text(v.c_str(), (gssize)v.size());
	std::string out(e);
	g_free(e);
	return out;
}

// The room counts escaped bytes, so each character is escaped alone to charge "&" as five.
// Example: raw "a&b", room 6: whole "a&amp;b" is 7 bytes; "a" costs 1 (1+1+3 fits, used 1); "&"
// costs 5 (1+5+3 is over 6), so the result is "a…", 4 bytes.
std::string escape_fit(const char *raw, size_t room)
{
	std::string v = valid_utf8(raw);
	std::string whole = escape(v.c_str());
	if (whole.size() <= room)
		return whole;
	const size_t tail = sizeof ellipsis - 1;
	// With less room than the ellipsis alone, an empty text is returned rather than one over the
	// budget.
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
	// The cut always falls on a character boundary, so escaping the prefix again gives exactly the
	// used bytes counted above.
	return escape(v.substr(0, cut).c_str()) + ellipsis;
}

bool is_markup(const char *s)
{
	// Every caller here passes a non-NULL string: markup_or_escaped goes through or_empty, and
	// mk_label checks first.
	return pango_parse_markup(s, -1, 0, nullptr, nullptr, nullptr, nullptr) != FALSE;
}

std::string markup_or_escaped(const char *s)
{
	const char *m = or_empty(s);
	return is_markup(m) ? std::string(m) : escape(m);
}

void set_font(GtkWidget *w, int px)
{
	PangoFontDescription *f = pango_font_description_from_string("sans");
	pango_font_description_set_absolute_size(f, px * PANGO_SCALE);
	gtk_widget_modify_font(w, f);
	pango_font_description_free(f);
}

void paint_bg(GtkWidget *w, const char *colour)
{
	GdkColor c;
	// A colour that does not parse leaves the widget's background as it was.
	if (gdk_color_parse(colour, &c))
		gtk_widget_modify_bg(w, GTK_STATE_NORMAL, &c);
}

void centre_line(GtkWidget *label)
{
	// The alignment is left and vertically centred, and only labels and other misc widgets take
	// it.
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
	// The font is fixed at the text size current at creation.
	set_font(l, geo()->text_px);
	return l;
}
