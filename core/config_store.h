/* The configuration record and its file "tidewick.cfg": parsing, loading and
 * the atomic save. The record is a plain value owned by the caller; nothing
 * here keeps state. Main thread only. */
#ifndef TIDEWICK_CORE_CONFIG_STORE_H
#define TIDEWICK_CORE_CONFIG_STORE_H

#include <stddef.h>
#include <stdint.h>

/* Capacities in bytes, terminator included. */
#define CONFIG_TOKEN_CAP 1024  /* token: at most 1023 bytes */
#define CONFIG_URL_CAP 256     /* backend_url: at most 255 bytes */
#define CONFIG_DIR_CAP 256     /* data_dir: at most 255 bytes */
#define CONFIG_COOKIE_MAX 8    /* cookie lines in one file */
#define COOKIE_NAME_CAP 32     /* cookie name: at most 31 bytes */
#define COOKIE_VALUE_CAP 2048  /* cookie value: at most 2047 bytes */
#define CONFIG_PATH_MAX 4096   /* path + ".tmp" + NUL must fit */

/* Default data directory and configuration path on the device. */
#define CONFIG_DEFAULT_DATA_DIR "/mnt/us/tidewick"
#define CONFIG_DEFAULT_PATH "/mnt/us/tidewick/tidewick.cfg"

/* ---- records ---- */

/* One captured cookie of the service's web client. */
struct cookie_entry {
	char name[COOKIE_NAME_CAP];   /* e.g. "d", "d-s", "dbd" */
	char value[COOKIE_VALUE_CAP]; /* as the browser stores it (URL-encoded) */
};

/* A SETTING_INT_OR_ABSENT field that the file does not set. */
#define CONFIG_ABSENT (-1)

/* The program's settings and credentials. A zero or empty field means the
 * setting is absent (a SETTING_INT_OR_ABSENT field: a negative one); each
 * consumer applies its own default. */
struct config {
	char token[CONFIG_TOKEN_CAP];               /* empty: not configured */
	struct cookie_entry cookies[CONFIG_COOKIE_MAX]; /* used from the front */
	int32_t cookie_count;                       /* 0..8 */
	int32_t watch_limit;                        /* as written, 0 when absent */
	int32_t full_refresh_every;                 /* as written, 0 when absent */
	int32_t refresh_every;                      /* seconds between refresh passes,
	                                             * 0 never, CONFIG_ABSENT when absent */
	char backend_url[CONFIG_URL_CAP];           /* provisioning backend base */
	char data_dir[CONFIG_DIR_CAP];              /* directory of the program's files */
};

/* One row per setting of the file, in the order config_save writes them:
 * the parser and the writer both read this table, so a new setting is one
 * row (and its field). */
enum config_setting_kind {
	SETTING_TEXT = 1,    /* copied whole; a longer value fails the parse */
	SETTING_INT = 2,     /* decimal, saturating at the int32 range */
	SETTING_COOKIES = 3, /* "<key><name>=<value>" lines into the cookie table */
	/* decimal as SETTING_INT, for a setting whose 0 means something of its
	 * own: a record starts it at CONFIG_ABSENT, a negative value is read
	 * as CONFIG_ABSENT, and an absent one is not saved */
	SETTING_INT_OR_ABSENT = 4,
};

struct config_setting {
	const char *key; /* the file's key; for SETTING_COOKIES the prefix before the name */
	int32_t kind;    /* enum config_setting_kind */
	size_t offset;   /* of the field in struct config */
	size_t cap;      /* text capacity in bytes, terminator included; 0 for others */
};

/* ---- operations ---- */

/* The settings table (static storage); *count gets its number of rows. */
const struct config_setting *config_settings(size_t *count);


/* A record with every setting absent: zero-filled, SETTING_INT_OR_ABSENT
 * fields at CONFIG_ABSENT. Nothing for NULL. */
void config_clear(struct config *cfg);

/* Parses configuration text (read only; it ends at its NUL). -1 when an
 * argument is absent (record untouched); otherwise clears the record
 * (config_clear) and returns 0 when every line was accepted, -1 at the
 * first failing line (earlier values stay). Values longer than their field
 * are refused, never cut. */
int config_parse(const char *text, struct config *cfg);

/* Clears the record, reads the file whole and parses it. -1 when the
 * file cannot be read; otherwise the parse result. */
int config_load(const char *path, struct config *cfg);

/* Writes the record to path atomically (path.tmp, mode 0600, fsync,
 * rename). 0 on success, -1 on failure with the old file untouched and no
 * temporary file of ours left behind. Refused before any file is touched:
 * an empty path, a path over CONFIG_PATH_MAX - 5 bytes, cookie_count
 * outside 0..8, a text field without its terminator. The directory is not
 * created. */
int config_save(const char *path, const struct config *cfg);

#endif
