/* mrkdwn (as the Web API returns it) to Pango markup for GTK labels:
 * escaping, control bytes, code, emphasis, emoji, mentions, special
 * mentions (@here, user groups, dates), links and permalink quotes. Holds
 * no state but which emoji the fonts cannot draw; the caller owns every
 * buffer. */
#ifndef TIDEWICK_RENDER_RENDER_MRKDWN_H
#define TIDEWICK_RENDER_RENDER_MRKDWN_H

#include <stddef.h>
#include <stdint.h>

#define RENDER_NAME_CAP 96        /* resolver output and quoted author */
#define RENDER_QUOTE_TEXT_CAP 256 /* quoted message text */
#define RENDER_ID_CAP 64          /* permalink channel id and ts */

/* Bits of render_options.format_flags. */
#define RENDER_BOLD 1u   /* *span* becomes <b>span</b> */
#define RENDER_ITALIC 2u /* _span_ becomes <i>span</i> */

/* ---- records ---- */

/* Resolves a mention id to a display name. Nonzero when out holds it. */
typedef int (*render_resolve_fn)(void *user, const char *id, char *out, size_t cap);

/* Fetches a permalinked message: 0 when found and both outputs were
 * filled, anything else on failure. ts is "seconds.micros". */
typedef int (*render_quote_fn)(void *user, const char *channel, const char *ts, char *author,
                               size_t author_cap, char *text, size_t text_cap);

struct render_options {
	render_resolve_fn resolve_mention; /* may be NULL */
	render_quote_fn fetch_quote;       /* may be NULL */
	void *user;                        /* first argument of both callbacks */
	int32_t drop_unlisted_emoji;       /* 1: unknown :shortcodes: vanish */
	uint32_t format_flags;             /* RENDER_BOLD | RENDER_ITALIC */
};

/* ---- operations ---- */

/* Renders text into out (out_size bytes). Returns the full markup length,
 * which may exceed out_size - 1; out then holds a prefix cut so that it is
 * still valid markup and UTF-8 (no split character, entity or tag; an open
 * <b> or <i> is closed within out_size). 0 for a NULL or empty text. The
 * service's own "&amp;", "&lt;" and "&gt;" in text pass through as is;
 * only a raw "<" opens a mention, a special mention ("<!here>" shows as
 * "@here", "<!subteam^S1|@team>" as "@team", "<!date^…|fallback>" as the
 * fallback) or a link. */
int render_mrkdwn(const char *text, char *out, size_t out_size, const struct render_options *opt);

/* Copies src into dst (cap bytes), turning control bytes into "^XX" and
 * each invalid UTF-8 subpart into U+FFFD; CR LF becomes LF. Stops before
 * the first piece (byte, escape, character) that does not fit with the
 * terminator, so 3 * strlen(src) + 1 bytes never cut. Always terminated
 * when cap > 0. */
void sanitize_copy(char *dst, size_t cap, const char *src);

/* 1 when the len bytes at line are ``` followed only by blanks. */
int line_is_fence(const char *line, size_t len);

/* The emoji table, for the start-up check of the fonts: its row count and
 * the character of a row (NULL outside the table). A row marked spelled
 * renders as its ":name:" instead of a character the fonts cannot draw
 * (the one setting the renderer keeps; main thread, before rendering). */
int render_emoji_count(void);
const char *render_emoji_text(int row);
void render_emoji_spell(int row, int spelled);

/* 0 when url is a message permalink of the workspace (channel id and
 * "seconds.micros" ts written to the two cap-byte outputs), else -1. */
int parse_slack_permalink(const char *url, size_t cap, char *channel_out, char *ts_out);

#endif
