/* GLib functions newer than the device build's API ceiling (GLib 2.28,
 * cmake/device.cmake) that the program calls, given in that older API.
 * The device build includes this header first in every C++ file
 * (-include), so a call compiles to the version here and the program
 * imports nothing newer from the device's GLib; scripts/device-gate checks
 * the imports. Pure functions; any thread. */
#ifndef TIDEWICK_COMPAT_GLIB_COMPAT_H
#define TIDEWICK_COMPAT_GLIB_COMPAT_H

#include <glib.h>
#include <string.h>

/* g_utf8_make_valid (GLib 2.52): a copy of str (len bytes, or up to its
 * terminator when len is negative) with every invalid UTF-8 sequence and
 * every NUL replaced by U+FFFD; freed with g_free. */
static inline gchar *tw_utf8_make_valid(const gchar *str, gssize len)
{
	gsize left = len < 0 ? strlen(str) : (gsize)len;
	GString *out = g_string_sized_new(left + 1);
	const gchar *rest = str;
	while (left > 0) {
		const gchar *bad = NULL;
		if (g_utf8_validate(rest, (gssize)left, &bad)) {
			g_string_append_len(out, rest, (gssize)left);
			break;
		}
		gsize good = (gsize)(bad - rest);
		g_string_append_len(out, rest, (gssize)good);
		g_string_append(out, "\xEF\xBF\xBD");
		rest = bad + 1;
		left -= good + 1;
	}
	return g_string_free(out, FALSE);
}
#define g_utf8_make_valid tw_utf8_make_valid

#endif
