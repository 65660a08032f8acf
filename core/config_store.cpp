/* The configuration record and its file: the line parser shared by the
 * start-up load and the first-run setup flow, and the atomic save. */
#include "core/config_store.h"

#include "core/atomic_file.h"

#include "core/text.h"

#include <errno.h>
#include <stddef.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace
{

constexpr std::string_view cookie_prefix = "cookie.";
constexpr std::string_view tmp_suffix = ".tmp";

/* Copies value into a text field of cap bytes, zero-filling the rest so
 * that a replaced longer value leaves nothing behind; -1 when it does not
 * fit whole (the format refuses longer values rather than cutting them). */
int set_text(char *field, size_t cap, std::string_view value)
{
	if (value.size() >= cap)
		return -1;
	memcpy(field, value.data(), value.size());
	memset(field + value.size(), 0, cap - value.size());
	return 0;
}

#define TEXT_SETTING(key, field)                                                                   \
	{key, SETTING_TEXT, offsetof(struct config, field), sizeof(((struct config *)nullptr)->field)}
#define INT_SETTING(key, field) {key, SETTING_INT, offsetof(struct config, field), 0}
#define INT_OR_ABSENT_SETTING(key, field)                                                          \
	{key, SETTING_INT_OR_ABSENT, offsetof(struct config, field), 0}

/* The file's settings in the order they are saved. Keys are compared
 * exactly; the cookie row matches by prefix. Unknown keys are ignored. */
const struct config_setting settings[] = {
	TEXT_SETTING("token", token),
	TEXT_SETTING("backend_url", backend_url),
	TEXT_SETTING("data_dir", data_dir),
	INT_SETTING("watch_limit", watch_limit),
	INT_SETTING("full_refresh_every", full_refresh_every),
	INT_OR_ABSENT_SETTING("refresh_every", refresh_every),
	{cookie_prefix.data(), SETTING_COOKIES, offsetof(struct config, cookies), 0},
};

/* Appends one cookie line; the same name twice gives two entries. */
int append_cookie(struct config *cfg, std::string_view name, std::string_view value)
{
	if (cfg->cookie_count < 0 || cfg->cookie_count >= CONFIG_COOKIE_MAX)
		return -1;
	struct cookie_entry *e = &cfg->cookies[cfg->cookie_count];
	if (set_text(e->name, sizeof e->name, name) < 0 ||
	    set_text(e->value, sizeof e->value, value) < 0) {
		memset(e, 0, sizeof *e);
		return -1;
	}
	cfg->cookie_count++;
	return 0;
}

/* Stores one key's value as its row says. */
int set_setting(struct config *cfg, const struct config_setting *row, std::string_view key,
		std::string_view value)
{
	char *field = (char *)cfg + row->offset;
	switch (row->kind) {
	case SETTING_TEXT:
		return set_text(field, row->cap, value);
	case SETTING_INT:
	case SETTING_INT_OR_ABSENT: {
		int32_t v = text_parse_int32(value.data(), value.size());
		/* A negative value says nothing more than an absent one. */
		if (row->kind == SETTING_INT_OR_ABSENT && v < 0)
			v = CONFIG_ABSENT;
		memcpy(field, &v, sizeof v);
		return 0;
	}
	case SETTING_COOKIES:
		return append_cookie(cfg, key.substr(strlen(row->key)), value);
	default:
		return 0;
	}
}

/* One line without its LF. 0 accepted, -1 the parse fails here. */
int parse_line(struct config *cfg, std::string_view line)
{
	while (!line.empty() && line.back() == '\r')
		line.remove_suffix(1);
	if (line.empty() || line.front() == '#')
		return 0;
	size_t eq = line.find('=');
	if (eq == std::string_view::npos)
		return -1;
	std::string_view key = line.substr(0, eq);
	std::string_view value = line.substr(eq + 1);
	for (const struct config_setting &row : settings) {
		bool match = row.kind == SETTING_COOKIES ? key.starts_with(row.key) : key == row.key;
		if (match)
			return set_setting(cfg, &row, key, value);
	}
	return 0;
}

/* The file format (text ends at the first NUL):
 *
 *   file    = *(line LF) [line]
 *   line    = *CR                       ; blank, skipped
 *           / "#" *byte                 ; comment, skipped
 *           / key "=" value *CR         ; trailing CRs are not part of value
 *   key     = any bytes but "=" and LF  ; exact, case-sensitive
 *   value   = any bytes but LF          ; untrimmed, may hold "="
 *
 * Every other line fails the parse at that line; values from earlier lines
 * stay in the record. The caller's text is only read. */
int parse_text(std::string_view text, struct config *cfg)
{
	while (!text.empty()) {
		size_t lf = text.find('\n');
		std::string_view line = text.substr(0, lf);
		if (parse_line(cfg, line) < 0)
			return -1;
		if (lf == std::string_view::npos)
			break;
		text.remove_prefix(lf + 1);
	}
	return 0;
}

/* Appends text to a fixed buffer; the caller sized it for the worst case. */
struct out_buf {
	char *p;
	size_t len;
	size_t cap;
};

int put(struct out_buf *o, std::string_view s)
{
	if (s.size() > o->cap - o->len)
		return -1;
	memcpy(o->p + o->len, s.data(), s.size());
	o->len += s.size();
	return 0;
}

int put_int(struct out_buf *o, int32_t v)
{
	char digits[12];
	size_t n = 0;
	/* Work on the magnitude in 64 bits so INT32_MIN needs no special case. */
	int64_t m = v < 0 ? -(int64_t)v : (int64_t)v;
	do {
		digits[sizeof digits - 1 - n++] = (char)('0' + m % 10);
		m /= 10;
	} while (m > 0);
	if (v < 0)
		digits[sizeof digits - 1 - n++] = '-';
	return put(o, std::string_view(digits + sizeof digits - n, n));
}

/* Length of a text field, or -1 when it is not terminated inside it. */
ssize_t field_len(const char *field, size_t cap)
{
	size_t n = strnlen(field, cap);
	return n == cap ? -1 : (ssize_t)n;
}

std::string_view field_view(const char *f, size_t cap)
{
	return std::string_view(f, strnlen(f, cap));
}

/* Every field ends inside its capacity: anything else is a damaged record
 * that would be read past its fields or not survive a reload. */
bool record_is_sound(const struct config *cfg)
{
	if (cfg->cookie_count < 0 || cfg->cookie_count > CONFIG_COOKIE_MAX)
		return false;
	if (field_len(cfg->token, sizeof cfg->token) < 0 ||
	    field_len(cfg->backend_url, sizeof cfg->backend_url) < 0 ||
	    field_len(cfg->data_dir, sizeof cfg->data_dir) < 0)
		return false;
	for (int32_t i = 0; i < cfg->cookie_count; i++)
		if (field_len(cfg->cookies[i].name, COOKIE_NAME_CAP) < 0 ||
		    field_len(cfg->cookies[i].value, COOKIE_VALUE_CAP) < 0)
			return false;
	return true;
}

/* Header line, six scalar lines of at most this many fixed bytes plus
 * the values, and the cookie lines. */
constexpr size_t file_fixed_max = 256;
constexpr size_t file_max =
    file_fixed_max + CONFIG_TOKEN_CAP + CONFIG_URL_CAP + CONFIG_DIR_CAP +
    CONFIG_COOKIE_MAX * (cookie_prefix.size() + COOKIE_NAME_CAP + COOKIE_VALUE_CAP + 2);

/* The file's bytes, exactly as config_save writes them: the header, then
 * one "key=value" line per setting row (a cookie row gives one line per
 * used cookie, in table order). */
int format_file(const struct config *cfg, struct out_buf *o)
{
	int rc = put(o, "# tidewick config v1\n");
	for (const struct config_setting &row : settings) {
		const char *field = (const char *)cfg + row.offset;
		if (rc == 0 && row.kind == SETTING_TEXT) {
			rc = put(o, row.key);
			if (rc == 0)
				rc = put(o, "=");
			if (rc == 0)
				rc = put(o, std::string_view(field, strnlen(field, row.cap)));
			if (rc == 0)
				rc = put(o, "\n");
		} else if (rc == 0 && (row.kind == SETTING_INT || row.kind == SETTING_INT_OR_ABSENT)) {
			int32_t v;
			memcpy(&v, field, sizeof v);
			if (row.kind == SETTING_INT_OR_ABSENT && v < 0)
				continue; /* absent: not written */
			rc = put(o, row.key);
			if (rc == 0)
				rc = put(o, "=");
			if (rc == 0)
				rc = put_int(o, v);
			if (rc == 0)
				rc = put(o, "\n");
		} else if (row.kind == SETTING_COOKIES) {
			for (int32_t i = 0; rc == 0 && i < cfg->cookie_count; i++) {
				const struct cookie_entry *e = &cfg->cookies[i];
				rc = put(o, row.key);
				if (rc == 0)
					rc = put(o, field_view(e->name, sizeof e->name));
				if (rc == 0)
					rc = put(o, "=");
				if (rc == 0)
					rc = put(o, field_view(e->value, sizeof e->value));
				if (rc == 0)
					rc = put(o, "\n");
			}
		}
	}
	return rc;
}

} // namespace

const struct config_setting *config_settings(size_t *count)
{
	if (count)
		*count = sizeof settings / sizeof settings[0];
	return settings;
}

void config_clear(struct config *cfg)
{
	if (!cfg)
		return;
	memset(cfg, 0, sizeof *cfg);
	for (const struct config_setting &row : settings) {
		if (row.kind != SETTING_INT_OR_ABSENT)
			continue;
		const int32_t absent = CONFIG_ABSENT;
		memcpy((char *)cfg + row.offset, &absent, sizeof absent);
	}
}

int config_parse(const char *text, struct config *cfg)
{
	if (!text || !cfg)
		return -1;
	config_clear(cfg);
	return parse_text(std::string_view(text), cfg);
}

int config_load(const char *path, struct config *cfg)
{
	if (!path || !cfg)
		return -1;
	config_clear(cfg);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	struct stat st;
	char *buf = nullptr;
	size_t size = 0;
	int rc = fstat(fd, &st) == 0 && st.st_size >= 0 ? 0 : -1;
	if (rc == 0) {
		size = (size_t)st.st_size;
		buf = size < SIZE_MAX ? (char *)malloc(size + 1) : nullptr;
		if (!buf)
			rc = -1;
	}
	size_t got = 0;
	while (rc == 0 && got < size) {
		ssize_t r = read(fd, buf + got, size - got);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			rc = -1;
		else
			got += (size_t)r;
	}
	close(fd);
	if (rc == 0) {
		buf[size] = '\0';
		rc = config_parse(buf, cfg);
	}
	free(buf);
	return rc;
}

int config_save(const char *path, const struct config *cfg)
{
	if (!path || !cfg || !record_is_sound(cfg))
		return -1;
	size_t path_len = strlen(path);
	if (path_len == 0 || path_len + tmp_suffix.size() + 1 > CONFIG_PATH_MAX)
		return -1;

	/* Formatted before the temporary file exists, so that nothing can
	 * fail between creating it and writing it except the I/O itself. */
	static char text[file_max];
	struct out_buf o = {text, 0, sizeof text};
	if (format_file(cfg, &o) < 0)
		return -1;

	/* The file holds credentials: mode 0600, also for a left-over
	 * temporary with wider permissions. */
	struct atomic_file f;
	int rc = atomic_file_open(&f, path, 0600);
	if (rc == 0)
		rc = atomic_file_write(&f, text, o.len);
	if (rc == 0)
		rc = atomic_file_commit(&f);
	else
		atomic_file_abort(&f);
	memset(text, 0, o.len);
	return rc;
}
