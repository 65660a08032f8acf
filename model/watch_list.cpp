/* The watch list and its file: the conversations the home list and the
 * refresh pass follow, in order, saved through core/atomic_file and read
 * back by a loader that skips whatever is not sound. */
#include "model/watch_list.h"

#include <stdio.h>
#include <string.h>

#include "core/atomic_file.h"
#include "core/text.h"

#define WATCH_HEADER "# tidewick watch v1\n"

void watch_list_clear(struct watch_list *w)
{
	if (w)
		memset(w, 0, sizeof *w);
}

int watch_list_valid_id(const char *id)
{
	if (!id || !id[0])
		return 0;
	size_t n = 0;
	for (; id[n]; n++) {
		char c = id[n];
		if (n >= MODEL_ID_CAP - 1 || !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
			return 0;
	}
	return 1;
}

static int index_of(const struct watch_list *w, const char *id)
{
	if (!w || !id)
		return -1;
	int32_t n = w->count < 0 ? 0 : w->count > WATCH_MAX ? WATCH_MAX : w->count;
	for (int32_t i = 0; i < n; i++)
		if (strcmp(w->ids[i], id) == 0)
			return (int)i;
	return -1;
}

int watch_list_has(const struct watch_list *w, const char *id)
{
	return index_of(w, id) >= 0 ? 1 : 0;
}

int watch_list_add(struct watch_list *w, const char *id, int limit)
{
	if (!w || !watch_list_valid_id(id))
		return -1;
	if (index_of(w, id) >= 0)
		return 0;
	if (limit > WATCH_MAX)
		limit = WATCH_MAX;
	if (w->count < 0 || w->count >= limit)
		return -1;
	text_copy(w->ids[w->count], sizeof w->ids[0], id);
	w->count++;
	return 0;
}

int watch_list_remove(struct watch_list *w, const char *id)
{
	int i = index_of(w, id);
	if (i < 0)
		return -1;
	memmove(w->ids[i], w->ids[i + 1], (size_t)(w->count - i - 1) * sizeof w->ids[0]);
	w->count--;
	memset(w->ids[w->count], 0, sizeof w->ids[0]);
	return 0;
}

/* ---- the file ---- */

static int watch_path(const char *data_dir, char path[WATCH_PATH_CAP])
{
	int n = snprintf(path, WATCH_PATH_CAP, "%s/%s", data_dir, "watch");
	return n >= 0 && n < WATCH_PATH_CAP ? 0 : -1;
}

int watch_list_save(const struct watch_list *w, const char *data_dir)
{
	char path[WATCH_PATH_CAP];
	if (!w || !data_dir || !data_dir[0] || watch_path(data_dir, path) != 0)
		return -1;
	struct atomic_file f;
	if (atomic_file_open(&f, path, 0600) != 0)
		return -1;
	const char *by = w->origin == WATCH_DEFAULT ? "by=default\n" : "by=user\n";
	atomic_file_write(&f, WATCH_HEADER, sizeof WATCH_HEADER - 1);
	atomic_file_write(&f, by, strlen(by));
	int32_t n = w->count < 0 ? 0 : w->count > WATCH_MAX ? WATCH_MAX : w->count;
	for (int32_t i = 0; i < n; i++) {
		if (!watch_list_valid_id(w->ids[i]))
			continue;
		char line[MODEL_ID_CAP + 8];
		int k = snprintf(line, sizeof line, "watch=%s\n", w->ids[i]);
		atomic_file_write(&f, line, (size_t)k);
	}
	return atomic_file_commit(&f);
}

/* Accepted text: lines of at most WATCH_LINE_MAX bytes (a longer one is
 * skipped whole), CR and LF at the end dropped. "# tidewick watch v1"
 * marks a file of ours; other "#" lines are comments. "by=default" or
 * "by=user" tells who chose (a later line wins; another value counts as
 * the user's); "watch=<id>" adds a sound id not yet listed while fewer
 * than WATCH_MAX are. Anything else is skipped. A file with none of these
 * is as no file. */
static void load_line(struct watch_list *w, const char *line, size_t len, int *seen, int *by)
{
	while (len && (line[len - 1] == '\n' || line[len - 1] == '\r'))
		len--;
	static const char header[] = "# tidewick watch v1";
	if (len == sizeof header - 1 && memcmp(line, header, len) == 0) {
		*seen = 1;
		return;
	}
	if (len == 0 || line[0] == '#')
		return;
	const char *eq = (const char *)memchr(line, '=', len);
	if (!eq)
		return;
	size_t klen = (size_t)(eq - line), vlen = len - klen - 1;
	const char *v = eq + 1;
	if (klen == 2 && memcmp(line, "by", 2) == 0) {
		*seen = 1;
		*by = vlen == 7 && memcmp(v, "default", 7) == 0 ? WATCH_DEFAULT : WATCH_USER;
		return;
	}
	if (klen != 5 || memcmp(line, "watch", 5) != 0 || vlen == 0 || vlen >= MODEL_ID_CAP)
		return;
	char id[MODEL_ID_CAP];
	memcpy(id, v, vlen);
	id[vlen] = '\0';
	if (!watch_list_valid_id(id))
		return;
	*seen = 1;
	watch_list_add(w, id, WATCH_MAX);
}

int watch_list_load(struct watch_list *w, const char *data_dir)
{
	if (!w || !data_dir || !data_dir[0])
		return -1;
	watch_list_clear(w);
	char path[WATCH_PATH_CAP];
	if (watch_path(data_dir, path) != 0)
		return 0;
	FILE *f = fopen(path, "rb");
	if (!f)
		return 0;
	char line[WATCH_LINE_MAX + 1];
	size_t len = 0;
	int seen = 0, by = WATCH_USER, too_long = 0, c;
	do {
		c = getc(f);
		if (c != EOF && c != '\n') {
			if (len < WATCH_LINE_MAX)
				line[len++] = (char)c;
			else
				too_long = 1;
			continue;
		}
		/* A NUL ends the line's text, as in every loader of ours. */
		if (!too_long && (len || c == '\n'))
			load_line(w, line, strnlen(line, len), &seen, &by);
		len = 0;
		too_long = 0;
	} while (c != EOF);
	fclose(f);
	w->origin = seen ? by : WATCH_NONE;
	if (!seen)
		watch_list_clear(w);
	return 0;
}
