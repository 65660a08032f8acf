/* The users file: the users cache as one escaped "user" line per person,
 * a row of core/data_store whose loader takes only sound values. */
#include "client/users_file.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "client/users_cache.h"
#include "core/data_store.h"
#include "core/text.h"

static uint32_t saved_generation; /* users_cache_generation at the last save or load */
static int saved_once;

/* ---- saving ---- */

/* What a save writes: the unexpired people of the cache. */
struct people {
	struct users_cache_person p[USERS_CACHE_SLOTS];
	int n;
};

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

/* The id plain, the expiry, three names escaped (at most doubled). */
static_assert(USER_ID_CAP + 24 + 3 * 2 * USER_NAME_CAP < DATA_STORE_VALUE_CAP,
              "a person's line fits the store's value");

static int give_person(const void *record, int32_t i, char *out, size_t cap)
{
	const struct people *all = static_cast<const struct people *>(record);
	if (i >= all->n)
		return -1;
	const struct users_cache_person *p = &all->p[i];
	if (cap < DATA_STORE_VALUE_CAP)
		return (int)cap; /* it might not fit: the save fails */
	size_t o = 0;
	put_escaped(out, &o, p->id);
	o += (size_t)snprintf(out + o, cap - o, "\t%lld\t", (long long)p->expires);
	put_escaped(out, &o, p->name);
	out[o++] = '\t';
	put_escaped(out, &o, p->real_name);
	out[o++] = '\t';
	put_escaped(out, &o, p->handle);
	out[o] = '\0';
	return (int)o;
}

static int take_person(void *record, const char *value, size_t len);

static const struct data_store_row rows[] = {
    DATA_STORE_LINES_ROW("user", take_person, give_person),
};

static const struct data_store_file users_file = {
    "users", "# tidewick users v1", rows, sizeof rows / sizeof rows[0], USERS_FILE_LINE_MAX,
};

int users_file_save(const char *data_dir)
{
	static struct people all;
	all.n = users_cache_people(all.p, USERS_CACHE_SLOTS);
	int rc = data_store_save(data_dir, &users_file, &all);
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
 * Accepted value of a "user" line: exactly five fields split by TAB: an
 * id of 1 to 31 bytes of A-Z and 0-9, the expiry as decimal digits (an
 * optional "-"), then the display name (not empty), real name and handle,
 * each unescaped (\\ \t \n \r, any other escaped byte as itself, a lone
 * final backslash kept) and cut at 95 bytes on a character boundary. Any
 * other value is skipped; at most USERS_CACHE_SLOTS lines are taken. */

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

/* The record of a load: the lines handed to the cache so far. */
struct taken {
	int n;
};

/* 1 when the value was a person and was handed to the cache. */
static int take_person(void *record, const char *value, size_t len)
{
	struct taken *t = static_cast<struct taken *>(record);
	if (t->n >= USERS_CACHE_SLOTS)
		return 0;
	const char *field[5];
	size_t flen[5];
	const char *p = value, *end = value + len;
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
	t->n++;
	return 1;
}

int users_file_load(const char *data_dir)
{
	if (!data_dir || !data_dir[0])
		return -1;
	struct taken t = {0};
	data_store_load(data_dir, &users_file, &t);
	saved_generation = users_cache_generation();
	saved_once = 1;
	return 0;
}
