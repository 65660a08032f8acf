/* Fuzz target for merge/blocks: blocks_markup on an arbitrary message
 * object (the input, cut at its first NUL), with the emphasis flags and a
 * resolver that names some ids with markup characters. Whatever the
 * blocks hold, the markup is NULL or valid UTF-8 and valid Pango markup of
 * the length given; shape_fill over the same object gives the message a
 * valid body too. */
#include "merge/blocks.h"
#include "merge/shape.h"

#include <pango/pango.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{

int resolve(void *, const char *id, char *out, size_t cap)
{
	const char *name = id[0] == 'C' ? "gen<e>&ral" : id[0] == 'U' ? "Sam \xC3\xA9" : nullptr;
	if (!name)
		return 0;
	snprintf(out, cap, "%s", name);
	return 1;
}

void check(const char *s, size_t n)
{
	if (!g_utf8_validate(s, (gssize)n, nullptr))
		abort();
	if (!pango_parse_markup(s, (int)n, 0, nullptr, nullptr, nullptr, nullptr))
		abort();
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string obj((const char *)data, size);
	obj.resize(strlen(obj.c_str()));
	const char *end = obj.c_str() + obj.size();
	struct render_options opt = {};
	opt.resolve_mention = resolve;
	opt.format_flags = RENDER_BOLD | RENDER_ITALIC | RENDER_STRIKE;

	size_t len = 0;
	char *m = blocks_markup(obj.c_str(), end, &opt, &len);
	if (m) {
		if (strlen(m) != len || len == 0)
			abort();
		check(m, len);
		free(m);
	}
	struct message_entry msg;
	memset(&msg, 0, sizeof msg);
	shape_fill(&msg, obj.c_str(), end, nullptr, &opt);
	if (!msg.markup)
		abort();
	check(msg.markup, strlen(msg.markup));
	msg_release(&msg);
	return 0;
}
