/* unreads_load on arbitrary unreads files. The load always succeeds with
 * at most UNREADS_CAP conversations, each sound (an id, a kind the model
 * knows, a count, mentions within it, a newest message, every text
 * terminated), no id twice, in screen order (mentions first, then the
 * newest activity). What was read saves and reads back the same: one
 * conversation is read (unreads_read, so the list changed), the file
 * saved and loaded again, and the others come back unchanged. */
#include "flows/unreads.h"

#include "file_fuzz.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_file_init("unreads", "unreads");
	return 0;
}

static bool terminated(const char *field, size_t cap)
{
	return memchr(field, '\0', cap) != nullptr;
}

static std::vector<unread_entry> held(void)
{
	const int32_t n = unreads_count();
	if (n < 0 || n > UNREADS_CAP)
		abort();
	std::vector<unread_entry> out;
	for (int32_t i = 0; i < n; i++) {
		const struct unread_entry *e = unreads_at(i);
		if (!e || !terminated(e->id, sizeof e->id) ||
		    !terminated(e->last_read, sizeof e->last_read) ||
		    !terminated(e->first, sizeof e->first) ||
		    !terminated(e->newest, sizeof e->newest) ||
		    !terminated(e->preview, sizeof e->preview))
			abort();
		if (!e->id[0] || !e->newest[0] || e->kind < CONV_UNKNOWN || e->kind > CONV_IM ||
		    e->count <= 0 || e->mentions < 0 || e->mentions > e->count ||
		    (e->more != 0 && e->more != 1))
			abort();
		if (unreads_find(e->id) != e)
			abort(); /* an id twice */
		if (i > 0) {
			const struct unread_entry *p = unreads_at(i - 1);
			if ((p->mentions > 0) < (e->mentions > 0))
				abort();
			if ((p->mentions > 0) == (e->mentions > 0) && ts_cmp(p->newest, e->newest) < 0)
				abort();
		}
		out.push_back(*e);
	}
	return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_file_write(data, size);
	unreads_reset();
	if (unreads_load(fuzz_dir) != 0)
		abort();
	std::vector<unread_entry> first = held();
	if (first.empty())
		return 0;
	/* The last one read: the list changed, so the save writes. */
	const unread_entry gone = first.back();
	first.pop_back();
	unreads_read(gone.id, gone.newest);
	if (unreads_find(gone.id))
		abort();
	const bool savable = [&] {
		for (const unread_entry &e : first)
			if (strpbrk(e.preview, "\r\n") || strchr(e.id, ' '))
				return false;
		return true;
	}();
	if (unreads_save_if_changed(fuzz_dir) != 0)
		abort();
	unreads_reset();
	if (unreads_load(fuzz_dir) != 0)
		abort();
	const std::vector<unread_entry> again = held();
	if (!savable)
		return 0;
	if (again.size() != first.size())
		abort();
	for (size_t i = 0; i < first.size(); i++)
		if (memcmp(&again[i], &first[i], sizeof first[i]) != 0)
			abort();
	return 0;
}
