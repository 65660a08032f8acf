/* The users file: the users cache written as one escaped line per person
 * through core/atomic_file, and read back by a loader that skips every
 * line that is not whole and sound. */
#include "client/users_file.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "client/users_cache.h"
#include "core/atomic_file.h"
#include "core/text.h"

#define USERS_HEADER "# tidewick users v1\n"

static uint32_t saved_generation; /* users_cache_generation at the last save or load */
static int saved_once;

static int users_path(const char *data_dir, char path[USERS_FILE_PATH_CAP])
{
	int n = snprintf(path, USERS_FILE_PATH_CAP, "%s/%s", data_dir, "users");
	return n >= 0 && n < USERS_FILE_PATH_CAP ? 0 : -1;
}

/* ---- saving ---- */

/* s escaped onto out at *o (out holds at least 2 * strlen(s) more). */
static void put_escaped(char *out, size_t *o, const char *s)
{
	for (; *s; s++) {
		const char *esc = *s == '\\'   ? "\\\\"
		                  : *s == '\t' ? "\\t"
		                  : *s == '\n' ? "\\n"
		                  : *s == '\r' ? "\\r"
		                               : nullptr;
		if (esc) {
			out[(*o)++] = esc[0];
			out[(*o)++] = esc[1];
		} else {
			out[(*o)++] = *s;
		}
	}
}

int users_file_save(const char *data_dir)
{
	char path[USERS_FILE_PATH_CAP];
	if (!data_dir || !data_dir[0] || users_path(data_dir, path) != 0)
		return -1;
	static struct users_cache_person people[USERS_CACHE_SLOTS];
	int n = users_cache_people(people, USERS_CACHE_SLOTS);
	struct atomic_file f;
	if (atomic_file_open(&f, path, 0600) != 0)
		return -1;
	atomic_file_write(&f, USERS_HEADER, sizeof USERS_HEADER - 1);
	for (int i = 0; i < n; i++) {
		const struct users_cache_person *p = &people[i];
		/* The id plain, three names escaped (at most doubled), numbers. */
		char line[16 + USER_ID_CAP + 24 + 3 * 2 * USER_NAME_CAP];
		size_t o = (size_t)snprintf(line, sizeof line, "user=");
		put_escaped(line, &o, p->id);
		o += (size_t)snprintf(line + o, sizeof line - o, "\t%lld\t", (long long)p->expires);
		put_escaped(line, &o, p->name);
		line[o++] = '\t';
		put_escaped(line, &o, p->real_name);
		line[o++] = '\t';
		put_escaped(line, &o, p->handle);
		line[o++] = '\n';
		atomic_file_write(&f, line, o);
	}
	int rc = atomic_file_commit(&f);
	if (rc == 0) {
		saved_generation = users_cache_generation();
		saved_once = 1;
	}
	return rc;
}

int users_file_save_if_changed(const char *data_dir)
{
	if (saved_once && users_cache_generation() == saved_generation)
		return 0;
	return users_file_save(data_dir);
}

/* ---- loading ----
 *
 * Accepted text: lines of at most USERS_FILE_LINE_MAX bytes (a longer one
 * is skipped whole), CR and LF at the end dropped, "#" lines skipped.
 * "user=" then exactly five fields split by TAB: an id of 1 to 31 bytes of
 * A-Z and 0-9, the expiry as decimal digits (an optional "-"), then the
 * display name (not empty), real name and handle, each unescaped (\\ \t
 * \n \r, any other escaped byte as itself, a lone final backslash kept)
 * and cut at 95 bytes on a character boundary. Any other line, and a line
 * with a NUL, is skipped; at most USERS_CACHE_SLOTS lines are taken. */

/* Unescapes [s, s + n) into out of USER_NAME_CAP bytes. */
static void take_name(const char *s, size_t n, char out[USER_NAME_CAP])
{
	char buf[USERS_FILE_LINE_MAX + 1];
	size_t o = 0;
	for (size_t i = 0; i < n; i++) {
		char c = s[i];
		if (c == '\\' && i + 1 < n) {
			char e = s[++i];
			c = e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
		}
		buf[o++] = c;
	}
	text_copy_n(out, USER_NAME_CAP, buf, o);
}

static int sound_id(const char *s, size_t n)
{
	if (n == 0 || n >= USER_ID_CAP)
		return 0;
	for (size_t i = 0; i < n; i++)
		if (!((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= '0' && s[i] <= '9')))
			return 0;
	return 1;
}

static int sound_number(const char *s, size_t n)
{
	size_t i = n && s[0] == '-' ? 1 : 0;
	if (i == n || n - i > 18)
		return 0;
	for (; i < n; i++)
		if (s[i] < '0' || s[i] > '9')
			return 0;
	return 1;
}

/* 1 when the line was a person and was handed to the cache. */
static int load_line(const char *line, size_t len)
{
	while (len && (line[len - 1] == '\n' || line[len - 1] == '\r'))
		len--;
	static const char key[] = "user=";
	if (len < sizeof key - 1 || memcmp(line, key, sizeof key - 1) != 0 ||
	    memchr(line, '\0', len))
		return 0;
	const char *field[5];
	size_t flen[5];
	const char *p = line + sizeof key - 1, *end = line + len;
	for (int k = 0; k < 5; k++) {
		const char *tab = (const char *)memchr(p, '\t', (size_t)(end - p));
		if ((k < 4) != (tab != nullptr))
			return 0; /* fewer or more than five fields */
		field[k] = p;
		flen[k] = (size_t)((tab ? tab : end) - p);
		p = tab ? tab + 1 : end;
	}
	if (!sound_id(field[0], flen[0]) || !sound_number(field[1], flen[1]) || flen[2] == 0)
		return 0;
	struct users_cache_person person;
	memset(&person, 0, sizeof person);
	memcpy(person.id, field[0], flen[0]);
	person.expires = text_parse_int64(field[1], flen[1]);
	take_name(field[2], flen[2], person.name);
	take_name(field[3], flen[3], person.real_name);
	take_name(field[4], flen[4], person.handle);
	if (!person.name[0])
		return 0;
	users_cache_restore(&person);
	return 1;
}

int users_file_load(const char *data_dir)
{
	if (!data_dir || !data_dir[0])
		return -1;
	char path[USERS_FILE_PATH_CAP];
	FILE *f = users_path(data_dir, path) == 0 ? fopen(path, "rb") : nullptr;
	if (f) {
		static char line[USERS_FILE_LINE_MAX + 1];
		size_t len = 0;
		int taken = 0, too_long = 0, c;
		do {
			c = getc(f);
			if (c != EOF && c != '\n') {
				if (len < USERS_FILE_LINE_MAX)
					line[len++] = (char)c;
				else
					too_long = 1;
				continue;
			}
			if (!too_long && len && taken < USERS_CACHE_SLOTS)
				taken += load_line(line, len);
			len = 0;
			too_long = 0;
		} while (c != EOF);
		fclose(f);
	}
	saved_generation = users_cache_generation();
	saved_once = 1;
	return 0;
}
