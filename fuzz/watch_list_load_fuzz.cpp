/* watch_list_load on arbitrary watch files. After each load: at most
 * WATCH_MAX ids, each a sound id (A-Z, 0-9, 1 to 31 bytes) terminated in
 * its field and listed once, an origin the enum knows (none exactly when
 * nothing was read, with no ids); saving the list and loading it again
 * gives the same list. */
#include "model/watch_list.h"

#include "file_fuzz.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static struct watch_list loaded, again;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_file_init("watch", "watch");
	return 0;
}

static void check(const struct watch_list *w)
{
	if (w->count < 0 || w->count > WATCH_MAX)
		abort();
	if (w->origin != WATCH_NONE && w->origin != WATCH_DEFAULT && w->origin != WATCH_USER)
		abort();
	if (w->origin == WATCH_NONE && w->count != 0)
		abort();
	for (int i = 0; i < w->count; i++) {
		if (!memchr(w->ids[i], '\0', sizeof w->ids[i]) || !watch_list_valid_id(w->ids[i]))
			abort();
		for (int j = 0; j < i; j++)
			if (strcmp(w->ids[i], w->ids[j]) == 0)
				abort();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_file_write(data, size);
	if (watch_list_load(&loaded, fuzz_dir) != 0)
		abort();
	check(&loaded);
	if (loaded.origin == WATCH_NONE)
		return 0;
	if (watch_list_save(&loaded, fuzz_dir) != 0)
		abort();
	if (watch_list_load(&again, fuzz_dir) != 0)
		abort();
	if (again.origin != loaded.origin || again.count != loaded.count)
		abort();
	for (int i = 0; i < loaded.count; i++)
		if (strcmp(again.ids[i], loaded.ids[i]) != 0)
			abort();
	return 0;
}
