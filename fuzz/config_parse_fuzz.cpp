/* Fuzzes the configuration parser on arbitrary bytes. Every parse must
 * leave a sound record and the input untouched; an accepted text must
 * survive writing it out and reading it back: in memory for every input,
 * and through config_save / config_load (on tmpfs) for one input size in
 * eight, which keeps the file round trip from dominating the run time. */
#include "core/config_store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace
{

std::string to_text(const struct config &c)
{
	std::string s = "# tidewick config v1\ntoken=";
	s += c.token;
	s += "\nbackend_url=";
	s += c.backend_url;
	s += "\ndata_dir=";
	s += c.data_dir;
	s += "\nwatch_limit=" + std::to_string(c.watch_limit);
	s += "\nfull_refresh_every=" + std::to_string(c.full_refresh_every) + "\n";
	/* Absent (negative) is not written; 0 is a value of its own. */
	if (c.refresh_every >= 0)
		s += "refresh_every=" + std::to_string(c.refresh_every) + "\n";
	else if (c.refresh_every != CONFIG_ABSENT)
		abort(); /* a parse keeps no other negative value */
	for (int32_t i = 0; i < c.cookie_count; i++)
		s += std::string("cookie.") + c.cookies[i].name + "=" + c.cookies[i].value + "\n";
	return s;
}

bool terminated(const char *field, size_t cap)
{
	return memchr(field, '\0', cap) != nullptr;
}

void check_sound(const struct config &c)
{
	if (c.cookie_count < 0 || c.cookie_count > CONFIG_COOKIE_MAX ||
	    !terminated(c.token, sizeof c.token) ||
	    !terminated(c.backend_url, sizeof c.backend_url) ||
	    !terminated(c.data_dir, sizeof c.data_dir))
		abort();
	for (int32_t i = 0; i < c.cookie_count; i++)
		if (!terminated(c.cookies[i].name, COOKIE_NAME_CAP) ||
		    !terminated(c.cookies[i].value, COOKIE_VALUE_CAP))
			abort();
	/* Unused entries stay zero-filled. */
	for (int32_t i = c.cookie_count; i < CONFIG_COOKIE_MAX; i++)
		for (size_t b = 0; b < sizeof c.cookies[i]; b++)
			if (((const unsigned char *)&c.cookies[i])[b] != 0)
				abort();
}

std::string scratch_path()
{
	return "/dev/shm/tw-config-fuzz-" + std::to_string(getpid()) + ".cfg";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text((const char *)data, size);
	const std::string original = text;
	static struct config c, again, loaded;

	int rc = config_parse(text.c_str(), &c);
	if (text != original)
		abort();
	check_sound(c);
	if (rc != 0)
		return 0;

	std::string out = to_text(c);
	if (config_parse(out.c_str(), &again) != 0 || memcmp(&c, &again, sizeof c) != 0)
		abort();

	if ((size & 7) == 0) {
		static const std::string path = scratch_path();
		if (config_save(path.c_str(), &c) != 0)
			abort();
		if (config_load(path.c_str(), &loaded) != 0 || memcmp(&c, &loaded, sizeof c) != 0)
			abort();
		FILE *f = fopen(path.c_str(), "rb");
		if (!f)
			abort();
		std::string disk;
		char buf[4096];
		size_t got;
		while ((got = fread(buf, 1, sizeof buf, f)) > 0)
			disk.append(buf, got);
		fclose(f);
		if (disk != out)
			abort();
		unlink(path.c_str());
	}
	return 0;
}
