/* The data directory's files: the tolerant line reader, and the row-table
 * loader and saver on top of it and of core/atomic_file. */
#include "core/data_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "core/atomic_file.h"

/* ---- the line reader ---- */

namespace
{

/* Hands one line of n bytes at p (p[n] is the LF, or free room at the end
 * of the data) to fn, unless it is damaged. The result of fn, or 0. */
int hand_on(char *p, size_t n, size_t line_max, data_store_line_fn fn, void *user)
{
	if (n > line_max || memchr(p, '\0', n))
		return 0;
	while (n && p[n - 1] == '\r')
		n--;
	p[n] = '\0';
	return fn(user, p, n);
}

} // namespace

int data_store_read_lines(const char *path, char *buf, size_t cap, size_t line_max,
                          data_store_line_fn fn, void *user)
{
	if (!path || !buf || !fn || line_max >= cap)
		return -1;
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	size_t have = 0;      /* bytes in buf: the start of a line not yet ended */
	bool damaged = false; /* the bytes up to the next LF belong to a damaged line */
	int rc = 0;
	for (;;) {
		ssize_t got = read(fd, buf + have, cap - have);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			rc = -1;
			break;
		}
		const size_t end = have + (size_t)got;
		size_t pos = 0; /* the first line to look at starts here */
		char *lf;
		bool stopped = false;
		while (!stopped && (lf = (char *)memchr(buf + have, '\n', end - have)) != nullptr) {
			size_t n = (size_t)(lf - (buf + pos));
			if (!damaged && hand_on(buf + pos, n, line_max, fn, user) != 0)
				stopped = true;
			damaged = false;
			pos += n + 1;
			have = pos;
		}
		if (stopped)
			break;
		/* No LF in buf[pos, end): the start of the next line. */
		size_t rest = end - pos;
		if (got == 0) {
			if (rest && !damaged)
				hand_on(buf + pos, rest, line_max, fn, user);
			break;
		}
		if (rest > line_max)
			damaged = true; /* it can only grow: skipped whole */
		if (damaged)
			rest = 0;
		else if (pos)
			memmove(buf, buf + pos, rest);
		have = rest;
	}
	close(fd);
	return rc;
}

/* ---- row tables ---- */

namespace
{

/* "<dir>/<name>" into path; 0 when it fits. */
int file_path(const char *data_dir, const struct data_store_file *file,
              char path[DATA_STORE_PATH_CAP])
{
	int n = snprintf(path, DATA_STORE_PATH_CAP, "%s/%s", data_dir, file->name);
	return n >= 0 && n < DATA_STORE_PATH_CAP ? 0 : -1;
}

bool file_is_sound(const char *data_dir, const struct data_store_file *file)
{
	return data_dir && data_dir[0] && file && file->name && file->rows &&
	       file->line_max < DATA_STORE_LINE_CAP;
}

/* The decimal value of an INT line: 0 and *v set when it is an optional
 * "-" and 1 to 10 digits within [min, max], else -1. */
int parse_int(std::string_view s, int32_t min, int32_t max, int32_t *v)
{
	bool negative = !s.empty() && s.front() == '-';
	if (negative)
		s.remove_prefix(1);
	if (s.empty() || s.size() > 10)
		return -1;
	int64_t x = 0;
	for (char c : s) {
		if (c < '0' || c > '9')
			return -1;
		x = x * 10 + (c - '0');
	}
	if (negative)
		x = -x;
	if (x < min || x > max)
		return -1;
	*v = (int32_t)x;
	return 0;
}

struct load {
	const struct data_store_file *file;
	char *record;
	int sound; /* lines taken */
};

/* 1 when the line was sound and taken. */
int load_line(const struct data_store_file *file, char *record, std::string_view line)
{
	if (file->header && line == file->header)
		return 1;
	if (line.empty() || line.front() == '#')
		return 0;
	size_t eq = line.find('=');
	if (eq == std::string_view::npos)
		return 0;
	std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
	for (size_t i = 0; i < file->row_count; i++) {
		const struct data_store_row *row = &file->rows[i];
		if (key != row->key)
			continue;
		char *field = record + row->offset;
		switch (row->kind) {
		case DATA_STORE_INT: {
			int32_t v;
			if (parse_int(value, row->min, row->max, &v) != 0)
				return 0;
			memcpy(field, &v, sizeof v);
			return 1;
		}
		case DATA_STORE_TEXT:
			if (value.size() >= row->cap)
				return 0;
			memcpy(field, value.data(), value.size());
			memset(field + value.size(), 0, row->cap - value.size());
			return 1;
		case DATA_STORE_LINES:
			/* The value ends where the line does: terminated. */
			return row->take && row->take(record, value.data(), value.size()) ? 1 : 0;
		default:
			return 0;
		}
	}
	return 0;
}

int take_line(void *user, char *line, size_t len)
{
	struct load *l = static_cast<struct load *>(user);
	l->sound += load_line(l->file, l->record, std::string_view(line, len));
	return 0;
}

void put(struct atomic_writer *w, std::string_view s)
{
	atomic_writer_put(w, s.data(), s.size());
}

/* Writes "key=value\n"; a value that would not read back fails the save. */
void put_line(struct atomic_writer *w, const char *key, std::string_view value)
{
	if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
		w->ok = 0;
		return;
	}
	put(w, key);
	put(w, "=");
	put(w, value);
	put(w, "\n");
}

void put_row(struct atomic_writer *w, const struct data_store_row *row, const char *record)
{
	const char *field = record + row->offset;
	switch (row->kind) {
	case DATA_STORE_INT: {
		int32_t v;
		memcpy(&v, field, sizeof v);
		if (v == 0)
			return;
		if (v < row->min || v > row->max) {
			w->ok = 0;
			return;
		}
		char digits[16];
		int n = snprintf(digits, sizeof digits, "%ld", (long)v);
		put_line(w, row->key, std::string_view(digits, (size_t)n));
		return;
	}
	case DATA_STORE_TEXT: {
		size_t n = strnlen(field, row->cap);
		if (n == row->cap)
			w->ok = 0; /* no terminator: a damaged record */
		else
			put_line(w, row->key, std::string_view(field, n));
		return;
	}
	case DATA_STORE_LINES: {
		char value[DATA_STORE_VALUE_CAP];
		for (int32_t i = 0; w->ok && row->give; i++) {
			int n = row->give(record, i, value, sizeof value);
			if (n < 0)
				break;
			if ((size_t)n >= sizeof value)
				w->ok = 0;
			else if (n > 0)
				put_line(w, row->key, std::string_view(value, (size_t)n));
		}
		return;
	}
	default:
		w->ok = 0;
		return;
	}
}

} // namespace

int data_store_load(const char *data_dir, const struct data_store_file *file, void *record)
{
	char path[DATA_STORE_PATH_CAP];
	if (!record || !file_is_sound(data_dir, file) || file_path(data_dir, file, path) != 0)
		return -1;
	char buf[DATA_STORE_LINE_CAP];
	struct load l = {file, static_cast<char *>(record), 0};
	data_store_read_lines(path, buf, sizeof buf, file->line_max, take_line, &l);
	return l.sound;
}

int data_store_save(const char *data_dir, const struct data_store_file *file, const void *record)
{
	char path[DATA_STORE_PATH_CAP];
	if (!record || !file_is_sound(data_dir, file) || file_path(data_dir, file, path) != 0)
		return -1;
	static struct atomic_writer w; /* one save at a time */
	if (atomic_writer_open(&w, path, 0600) != 0)
		return -1;
	if (file->header) {
		put(&w, file->header);
		put(&w, "\n");
	}
	for (size_t i = 0; i < file->row_count && w.ok; i++)
		put_row(&w, &file->rows[i], static_cast<const char *>(record));
	return atomic_writer_close(&w);
}
