/* The settings file "<data_dir>/settings": key=value lines, written
 * through core/atomic_file and read tolerantly. */
#include "model/settings.h"

#include <stdio.h>
#include <string.h>

#include "core/atomic_file.h"

static const char settings_name[] = "settings";
static const char text_size_key[] = "text_size=";

/* "<dir>/settings" into path; 0 when it fits in SETTINGS_PATH_CAP bytes. */
static int settings_path(const char *data_dir, char path[SETTINGS_PATH_CAP])
{
	int n = snprintf(path, SETTINGS_PATH_CAP, "%s/%s", data_dir, settings_name);
	return n >= 0 && n < SETTINGS_PATH_CAP ? 0 : -1;
}

int settings_save(const char *data_dir, const struct settings *s)
{
	char path[SETTINGS_PATH_CAP];
	if (!data_dir || !s || s->text_size < 0 || s->text_size > SETTINGS_TEXT_SIZE_MAX)
		return -1;
	if (settings_path(data_dir, path) != 0)
		return -1;
	char text[64];
	int n = snprintf(text, sizeof text, "# tidewick settings\n");
	if (s->text_size > 0)
		n += snprintf(text + n, sizeof text - (size_t)n, "%s%d\n", text_size_key,
		              (int)s->text_size);
	struct atomic_file f;
	int rc = atomic_file_open(&f, path, 0600);
	if (rc == 0)
		rc = atomic_file_write(&f, text, (size_t)n);
	if (rc == 0)
		rc = atomic_file_commit(&f);
	else
		atomic_file_abort(&f);
	return rc;
}

/* The value of a "text_size=" line (its end stripped), or 0 when it is not
 * 1 to 3 digits making 1..999. */
static int32_t text_size_of(const char *value)
{
	size_t n = strlen(value);
	if (n == 0 || n > 3)
		return 0;
	int32_t v = 0;
	for (size_t i = 0; i < n; i++) {
		if (value[i] < '0' || value[i] > '9')
			return 0;
		v = v * 10 + (value[i] - '0');
	}
	return v >= 1 && v <= SETTINGS_TEXT_SIZE_MAX ? v : 0;
}

int settings_load(const char *data_dir, struct settings *out)
{
	char path[SETTINGS_PATH_CAP];
	if (!data_dir || !out || settings_path(data_dir, path) != 0)
		return -1;
	memset(out, 0, sizeof *out);
	FILE *f = fopen(path, "r");
	if (!f)
		return 0;
	/* Room for the longest accepted line, its CR LF and the terminator. */
	char line[SETTINGS_LINE_MAX + 3];
	bool in_long_line = false;
	while (fgets(line, sizeof line, f)) {
		size_t n = strlen(line);
		const bool whole = n > 0 && line[n - 1] == '\n';
		/* A piece without its line end, or the rest of such a line. */
		const bool skip = in_long_line || (!whole && !feof(f));
		in_long_line = !whole && !feof(f);
		if (skip)
			continue;
		while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
			line[--n] = '\0';
		if (n > SETTINGS_LINE_MAX)
			continue;
		if (strncmp(line, text_size_key, sizeof text_size_key - 1) != 0)
			continue;
		if (int32_t v = text_size_of(line + sizeof text_size_key - 1))
			out->text_size = v;
	}
	fclose(f);
	return 0;
}
