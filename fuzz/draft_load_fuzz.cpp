/* draft_load on arbitrary draft files. The load always succeeds with the
 * channel, thread and text terminated inside their fields; a draft read
 * has a channel and a text; and what was read saves and reads back the
 * same. */
#include "model/draft.h"

#include "file_fuzz.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>


extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_file_init("draft", "draft");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_file_write(data, size);

	static struct draft d, again;
	memset(&d, 'Z', sizeof d);
	if (draft_load(fuzz_dir, &d) != 0)
		abort();
	if (!memchr(d.channel, '\0', sizeof d.channel) ||
	    !memchr(d.thread_ts, '\0', sizeof d.thread_ts) || !memchr(d.text, '\0', sizeof d.text))
		abort();
	/* A draft is a channel and a text, or nothing at all. */
	if ((d.channel[0] != 0) != (d.text[0] != 0))
		abort();
	if (!d.channel[0] && (d.thread_ts[0] || d.text[0]))
		abort();
	if (d.channel[0]) {
		if (draft_save(fuzz_dir, &d) != 0)
			abort();
		memset(&again, 0, sizeof again);
		if (draft_load(fuzz_dir, &again) != 0 || memcmp(&again, &d, sizeof d) != 0)
			abort();
	}
	return 0;
}
