/* settings_load on arbitrary settings files: the load always succeeds with
 * a text size of 0 (not set) or 1..999; a size that is not set or no step
 * resolves to the default, and the size the screens then draw with is
 * always a step. A file that the saver wrote for the loaded size reads
 * back the same. */
#include "model/settings.h"

#include "screens/sizes.h"

#include "file_fuzz.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>


extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_file_init("settings", "settings");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_file_write(data, size);

	struct settings s;
	memset(&s, 0x5A, sizeof s);
	if (settings_load(fuzz_dir, &s) != 0)
		abort();
	if (s.text_size < 0 || s.text_size > SETTINGS_TEXT_SIZE_MAX)
		abort();
	const int32_t drawn = ui_size_set(s.text_size);
	if (!ui_size_geometry(drawn) || ui_size_current() != ui_size_geometry(drawn))
		abort();
	if (ui_size_geometry(s.text_size) ? drawn != s.text_size : drawn != UI_SIZE_DEFAULT_PX)
		abort();

	/* Round trip of what was read. */
	if (settings_save(fuzz_dir, &s) != 0)
		abort();
	struct settings again;
	if (settings_load(fuzz_dir, &again) != 0 || again.text_size != s.text_size)
		abort();
	return 0;
}
