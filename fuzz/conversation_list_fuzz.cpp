/* The conversation list and read state answers as the flows read them:
 * roster_take_page on an arbitrary conversations.list body, then the
 * directory it filled, and roster_take_read_state on the same body as a
 * conversations.info answer. After each page: a cursor ended within its
 * field, at most DIRECTORY_CAP entries, each with a non-empty id ended in
 * its field, a kind the enum knows and a name ended in its field, listed
 * once; the picker order names only entries that exist, once each; every
 * title ends within its field. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "flows/roster.h"
#include "flows/roster_hooks.h"
#include "model/directory.h"

static void check_field(const char *field, size_t cap)
{
	if (!memchr(field, '\0', cap))
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 1 << 20)
		return 0;
	std::string body(reinterpret_cast<const char *>(data), size);
	roster_reset();
	directory_begin();
	char cursor[ROSTER_CURSOR_CAP];
	memset(cursor, 'x', sizeof cursor);
	int seen = roster_take_page(body.c_str(), cursor, sizeof cursor);
	directory_end(cursor[0] == '\0');
	check_field(cursor, sizeof cursor);
	if (seen < 0)
		abort();

	const int32_t n = directory_count();
	if (n < 0 || n > DIRECTORY_CAP)
		abort();
	std::set<std::string> ids;
	for (int32_t i = 0; i < n; i++) {
		const struct directory_entry *d = directory_at(i);
		if (!d)
			abort();
		check_field(d->id, sizeof d->id);
		check_field(d->name, sizeof d->name);
		check_field(d->user, sizeof d->user);
		check_field(d->latest, sizeof d->latest);
		if (!d->id[0] || d->kind < CONV_CHANNEL || d->kind > CONV_IM)
			abort();
		if (!ids.insert(d->id).second)
			abort();
		char title[DIRECTORY_LABEL_CAP];
		roster_label(nullptr, d->id, title, sizeof title);
		check_field(title, sizeof title);
	}
	static int32_t order[DIRECTORY_CAP];
	const int32_t listed = directory_order(order, DIRECTORY_CAP);
	if (listed < 0 || listed > n)
		abort();
	std::set<int32_t> once;
	for (int32_t k = 0; k < listed; k++)
		if (order[k] < 0 || order[k] >= n || !once.insert(order[k]).second)
			abort();

	char last_read[32];
	int32_t count = -2;
	memset(last_read, 'x', sizeof last_read);
	if (roster_take_read_state(body.c_str(), last_read, sizeof last_read, &count) == 0 &&
	    !last_read[0])
		abort();
	check_field(last_read, sizeof last_read);
	if (count < -1)
		abort();
	return 0;
}
