/* Fuzz target for render_mrkdwn, render_mrkdwn_dup and render_markup_cut.
 * Input: byte 0 picks the options (bit 0 bold, bit 1 italic, both also
 * strike, bit 2 drop unlisted emoji, bit 3 a resolver, bit 4 a
 * quote fetcher, bits 5-7 which hostile name or quote they return), bytes 1
 * and 2 the output size (little-endian, 1..65536), the rest is the text (cut
 * at its first NUL). The output buffer is allocated at exactly that size.
 * Every output must be valid UTF-8 and valid Pango markup, shorter than the
 * buffer, no longer than the returned length, and equal to the whole
 * rendering when that fits; the heap rendering equals the whole one, and
 * its cut into a field of the output size is valid too. */
#include "render/render_mrkdwn.h"

#include <pango/pango.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{

/* Names and quotes with markup characters, entities, control bytes and
 * invalid UTF-8; the last one of each fills its buffer to the brim. */
const char *const HOSTILE[] = {
    "Sam",
    "<b>&amp;</i>&",
    "\xFF\xC0\xAF\x01<\xED\xA0\x80>",
    "&lt;&#39;&quot;\xF4\x90\x80\x80",
    "\xE2\x82",
    "line one\nline <two>",
    "",
    nullptr, /* fill the whole buffer */
};

unsigned pick; /* bits 5-7 of byte 0 */

void fill(char *out, size_t cap, unsigned which)
{
	const char *s = HOSTILE[which % (sizeof HOSTILE / sizeof HOSTILE[0])];
	if (!s) {
		for (size_t i = 0; i + 1 < cap; i++)
			out[i] = "<&\xC3>*_"[i % 6];
		out[cap - 1] = '\0';
		return;
	}
	size_t n = strlen(s);
	if (n >= cap)
		n = cap - 1;
	memcpy(out, s, n);
	out[n] = '\0';
}

int resolve(void *user, const char *id, char *out, size_t cap)
{
	(void)user;
	unsigned which = pick + (unsigned)strlen(id);
	fill(out, cap, which);
	return (which & 1) == 0 ? 1 : 0;
}

int quote(void *user, const char *channel, const char *ts, char *author, size_t author_cap,
          char *text, size_t text_cap)
{
	(void)user;
	unsigned which = pick + (unsigned)strlen(channel) + (unsigned)(unsigned char)ts[0];
	fill(author, author_cap, which);
	fill(text, text_cap, which + 1);
	return (which % 3) == 0 ? -1 : 0;
}

void check_markup(const char *s, size_t n)
{
	if (!g_utf8_validate(s, (gssize)n, nullptr))
		abort();
	if (!pango_parse_markup(s, (int)n, 0, nullptr, nullptr, nullptr, nullptr))
		abort();
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	unsigned sel = data[0];
	size_t out_size = (size_t)(data[1] | (data[2] << 8)) + 1;
	std::string text((const char *)data + 3, size - 3);
	text.resize(strlen(text.c_str()));

	pick = sel >> 5;
	render_options opt = {nullptr, nullptr, nullptr, 0, 0};
	opt.format_flags = sel & 3u;
	if (opt.format_flags == 3u)
		opt.format_flags |= RENDER_STRIKE;
	opt.drop_unlisted_emoji = (sel & 4) ? 1 : 0;
	if (sel & 8)
		opt.resolve_mention = resolve;
	if (sel & 16)
		opt.fetch_quote = quote;

	std::vector<char> out(out_size);
	int len = render_mrkdwn(text.c_str(), out.data(), out_size, &opt);
	size_t got = strlen(out.data());
	if (len < 0 || got > (size_t)len || got >= out_size)
		abort();
	check_markup(out.data(), got);

	/* The whole rendering, for comparison. */
	std::vector<char> whole((size_t)len + 1);
	if (render_mrkdwn(text.c_str(), whole.data(), whole.size(), &opt) != len)
		abort();
	if (strlen(whole.data()) != (size_t)len)
		abort();
	check_markup(whole.data(), (size_t)len);
	if ((size_t)len < out_size && memcmp(out.data(), whole.data(), (size_t)len + 1) != 0)
		abort();
	/* A cut output is the whole rendering's prefix, plus the closing tags
	 * of the spans it cut short. */
	if ((size_t)len >= out_size) {
		size_t prefix = got;
		while (memcmp(out.data(), whole.data(), prefix) != 0) {
			if (prefix < 4 || out[prefix - 4] != '<' || out[prefix - 3] != '/' ||
			    out[prefix - 1] != '>')
				abort();
			prefix -= 4;
		}
	}
	size_t dup_len = 0;
	char *dup = render_mrkdwn_dup(text.c_str(), &opt, &dup_len);
	if (!dup || dup_len != (size_t)len || memcmp(dup, whole.data(), (size_t)len + 1) != 0)
		abort();
	std::vector<char> field(out_size);
	int cut = render_markup_cut(field.data(), out_size, dup, dup_len);
	size_t field_len = strlen(field.data());
	if (cut != ((size_t)len < out_size ? 0 : 1) || field_len >= out_size)
		abort();
	check_markup(field.data(), field_len);
	free(dup);
	return 0;
}
