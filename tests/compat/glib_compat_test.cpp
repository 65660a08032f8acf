/* compat/glib_compat.h: the GLib functions the device build gives in the
 * API of GLib 2.28, checked against GLib's own on the same inputs. */
#include <glib.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

/* GLib's own, called before the compat header renames it. */
std::string glib_make_valid(const std::string &in, gssize len)
{
	gchar *v = g_utf8_make_valid(in.c_str(), len);
	std::string out(v);
	g_free(v);
	return out;
}

} // namespace

#include "compat/glib_compat.h"

namespace
{

TEST(GlibCompat, MakeValidReplacesWhatGlibReplaces)
{
	const struct {
		const char *name;
		std::string in;
		gssize len; /* -1: up to the terminator */
		const char *expect;
	} rows[] = {
	    {"empty", "", -1, ""},
	    {"plain ASCII", "standup in 5", -1, "standup in 5"},
	    {"two- and four-byte characters", "Björn \xF0\x9F\x91\x8D", -1, "Björn \xF0\x9F\x91\x8D"},
	    {"a stray byte", "a\xFF" "b", -1, "a\xEF\xBF\xBD" "b"},
	    {"a sequence cut at the end", "ok\xC3", -1, "ok\xEF\xBF\xBD"},
	    {"an overlong slash", "\xC0\xAF", -1, "\xEF\xBF\xBD\xEF\xBF\xBD"},
	    {"a surrogate", "x\xED\xA0\x80y", -1, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
	    {"a NUL inside the given length", std::string("a\0b", 3), 3, "a\xEF\xBF\xBD" "b"},
	    {"a length short of the text", "abcdef", 3, "abc"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		std::string theirs = glib_make_valid(row.in, row.len);
		gchar *ours = tw_utf8_make_valid(row.in.c_str(), row.len);
		EXPECT_STREQ(ours, theirs.c_str());
		EXPECT_STREQ(ours, row.expect);
		EXPECT_TRUE(g_utf8_validate(ours, -1, nullptr));
		g_free(ours);
	}
}

} // namespace
