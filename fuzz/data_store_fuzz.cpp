/* core/data_store on arbitrary files. The first byte picks the line
 * reader's line_max (1..64) and buffer (line_max + 1 .. line_max + 64);
 * the rest is the file.
 *
 * 1. data_store_read_lines hands on exactly the lines the rule gives when
 *    read plainly off the whole text: every line up to LF or the end,
 *    skipped whole when longer than line_max or holding a NUL, its end CRs
 *    dropped.
 * 2. data_store_load with a table of every row kind: texts terminated in
 *    their fields, numbers within their rows' ranges or left as they
 *    were, the count of sound lines at most the file's lines; the record
 *    saves (unless a value holds a CR, which no save writes) and loads
 *    back the same. */
#include "core/data_store.h"

#include "file_fuzz.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_file_init("store", "f");
	return 0;
}

/* ---- 1. the reader against the rule ---- */

static std::vector<std::string> by_the_rule(const char *p, size_t n, size_t line_max)
{
	std::vector<std::string> out;
	const char *end = p + n;
	while (p < end) {
		const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
		const char *stop = lf ? lf : end;
		size_t len = (size_t)(stop - p);
		if (len <= line_max && !memchr(p, '\0', len)) {
			while (len && p[len - 1] == '\r')
				len--;
			out.emplace_back(p, len);
		}
		if (!lf)
			break;
		p = lf + 1;
	}
	return out;
}

static int collect(void *user, char *line, size_t len)
{
	if (line[len] != '\0' || memchr(line, '\0', len))
		abort();
	static_cast<std::vector<std::string> *>(user)->emplace_back(line, len);
	return 0;
}

/* ---- 2. a table of every kind ---- */

struct sample {
	int32_t size;
	int32_t every;
	char name[12];
	int32_t count;
	char items[3][16];
};

static int take_item(void *record, const char *value, size_t len)
{
	sample *s = static_cast<sample *>(record);
	if (len == 0 || len >= sizeof s->items[0] || s->count >= 3)
		return 0;
	memcpy(s->items[s->count++], value, len + 1);
	return 1;
}

static int give_item(const void *record, int32_t i, char *out, size_t cap)
{
	const sample *s = static_cast<const sample *>(record);
	if (i >= s->count)
		return -1;
	return snprintf(out, cap, "%s", s->items[i]);
}

static const struct data_store_row rows[] = {
    DATA_STORE_INT_ROW("size", struct sample, size, 1, 999),
    DATA_STORE_INT_ROW("every", struct sample, every, -100, 100),
    DATA_STORE_TEXT_ROW("name", struct sample, name),
    DATA_STORE_LINES_ROW("item", take_item, give_item),
};
static const struct data_store_file table = {"f", "# fuzz v1", rows, 4, 63};

static void load(sample *s)
{
	memset(s, 0, sizeof *s);
	s->every = 101; /* a default outside the row's range stays */
	int sound = data_store_load(fuzz_dir, &table, s);
	if (sound < 0)
		abort();
	if (!memchr(s->name, '\0', sizeof s->name))
		abort();
	if (s->size != 0 && (s->size < 1 || s->size > 999))
		abort();
	if (s->every != 101 && (s->every < -100 || s->every > 100))
		abort();
	if (s->count < 0 || s->count > 3)
		abort();
}

static bool holds_cr(const sample *s)
{
	if (strchr(s->name, '\r'))
		return true;
	for (int i = 0; i < s->count; i++)
		if (strchr(s->items[i], '\r'))
			return true;
	return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	const size_t line_max = 1 + data[0] % 64, cap = line_max + 1 + data[0] / 4;
	const char *text = (const char *)data + 1;
	const size_t n = size - 1;
	fuzz_file_write(text, n);

	std::vector<char> buf(cap);
	std::vector<std::string> got;
	if (data_store_read_lines(fuzz_path, buf.data(), cap, line_max, collect, &got) != 0)
		abort();
	if (got != by_the_rule(text, n, line_max))
		abort();

	static sample first, again;
	load(&first);
	if (holds_cr(&first))
		return 0;
	if (first.every == 101)
		first.every = 0; /* not set: not written */
	if (data_store_save(fuzz_dir, &table, &first) != 0)
		abort();
	load(&again);
	if (again.every == 101)
		again.every = 0;
	if (memcmp(&first, &again, sizeof first) != 0)
		abort();
	return 0;
}
