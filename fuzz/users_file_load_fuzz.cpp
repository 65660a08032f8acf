/* users_file_load on arbitrary users files, into an empty users cache on
 * a fixed clock. After each load: at most USERS_CACHE_SLOTS people, each
 * with a sound id and a display name, unexpired, every text terminated
 * in its field and valid UTF-8 wherever the file was; saving and loading
 * into an empty cache again gives the same people. */
#include "client/users_file.h"

#include "client/users_cache.h"
#include "client/users_cache_hooks.h"

#include "file_fuzz.h"

#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static struct users_cache_person first[USERS_CACHE_SLOTS], second[USERS_CACHE_SLOTS];
static const int64_t now_s = 1800000000;

static int64_t fixed_clock(void *)
{
	return now_s;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_file_init("users", "users");
	users_cache_set_clock(fixed_clock, nullptr);
	return 0;
}

static void check_text(const char *field, size_t cap, int utf8)
{
	if (!memchr(field, '\0', cap))
		abort();
	if (utf8 && !g_utf8_validate(field, -1, nullptr))
		abort();
}

static int take(struct users_cache_person *out, int utf8)
{
	int n = users_cache_people(out, USERS_CACHE_SLOTS);
	if (n < 0 || n > USERS_CACHE_SLOTS)
		abort();
	for (int i = 0; i < n; i++) {
		const struct users_cache_person *p = &out[i];
		check_text(p->id, sizeof p->id, utf8);
		check_text(p->name, sizeof p->name, utf8);
		check_text(p->real_name, sizeof p->real_name, utf8);
		check_text(p->handle, sizeof p->handle, utf8);
		if (!p->id[0] || !p->name[0] || p->expires <= now_s)
			abort();
		for (const char *c = p->id; *c; c++)
			if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
				abort();
	}
	return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_file_write(data, size);
	int utf8 = g_utf8_validate((const char *)data, (gssize)size, nullptr);
	users_cache_reset();
	if (users_file_load(fuzz_dir) != 0)
		abort();
	int n = take(first, utf8);
	if (users_file_save(fuzz_dir) != 0)
		abort();
	users_cache_reset();
	if (users_file_load(fuzz_dir) != 0)
		abort();
	if (take(second, utf8) != n)
		abort();
	for (int i = 0; i < n; i++)
		if (strcmp(first[i].id, second[i].id) || strcmp(first[i].name, second[i].name) ||
		    strcmp(first[i].real_name, second[i].real_name) ||
		    strcmp(first[i].handle, second[i].handle) ||
		    first[i].expires != second[i].expires)
			abort();
	return 0;
}
