/* mrkdwn (as the Web API returns it) to Pango markup for GTK labels:
 * escaping, control bytes, code, emphasis (nested), emoji (the service's
 * whole set, skin tones included), mentions, special mentions (@here, user
 * groups, dates), links and permalink quotes; and the one cut of markup
 * into a fixed field. Holds no state but what the fonts make of each emoji;
 * the caller owns every buffer. Main thread only. */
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
#define RENDER_STRIKE 4u /* ~span~ becomes <s>span</s> */

/* ---- records ---- */

/* Resolves a mention id to a display name. Nonzero when out holds it. */
typedef int (*render_resolve_fn)(void *user, const char *id, char *out, size_t cap);

/* Fetches a permalinked message: 0 when found and both outputs were
 * filled, anything else on failure. ts is "seconds.micros". */
typedef int (*render_quote_fn)(void *user, const char *channel, const char *ts, char *author,
                               size_t author_cap, char *text, size_t text_cap);

/* 1 when the fonts draw every character of the UTF-8 text, else 0. */
typedef int (*render_drawable_fn)(const char *text);

struct render_options {
	render_resolve_fn resolve_mention; /* may be NULL */
	render_quote_fn fetch_quote;       /* may be NULL */
	void *user;                        /* first argument of both callbacks */
	int32_t drop_unlisted_emoji;       /* 1: unknown :shortcodes: vanish */
	uint32_t format_flags;             /* RENDER_BOLD | RENDER_ITALIC | RENDER_STRIKE */
};

/* ---- operations ---- */

/* Renders text into out (out_size bytes). Returns the full markup length,
 * which may exceed out_size - 1; out then holds a prefix cut so that it is
 * still valid markup and UTF-8 (no split character, entity or tag; every
 * open span is closed within out_size). 0 for a NULL or empty text. The
 * service's own "&amp;", "&lt;" and "&gt;" in text pass through as is;
 * only a raw "<" opens a mention (a user's name, a channel's "#name"), a
 * special mention ("<!here>" shows as "@here", "<!subteam^S1|@team>" as
 * "@team", "<!date^…|fallback>" as the fallback) or a link (its label
 * underlined, or only its host when it has none or the label is the URL; a
 * permalink of the workspace quoted, else "message in #channel"). Emphasis
 * nests: "*bold _both_*" renders both spans. */
int render_mrkdwn(const char *text, char *out, size_t out_size, const struct render_options *opt);

/* The whole markup of text, as render_mrkdwn makes it, in a heap block the
 * caller frees; its length (without the terminator) into *len_out when
 * given. "" for a NULL or empty text; NULL only when memory ran out. */
char *render_mrkdwn_dup(const char *text, const struct render_options *opt, size_t *len_out);

/* Copies the len bytes of markup (valid, as the renderer writes it) into
 * out (cap bytes): whole when they fit (0), else the longest prefix that
 * splits no character, entity or tag, then "…" and the closing tags of the
 * spans left open (1): nothing is cut silently. -1 for no room at all. */
int render_markup_cut(char *out, size_t cap, const char *markup, size_t len);

/* Copies src into dst (cap bytes), turning control bytes into "^XX" and
 * each invalid UTF-8 subpart into U+FFFD; CR LF becomes LF. Stops before
 * the first piece (byte, escape, character) that does not fit with the
 * terminator, so 3 * strlen(src) + 1 bytes never cut. Always terminated
 * when cap > 0. */
void sanitize_copy(char *dst, size_t cap, const char *src);

/* 1 when the len bytes at line are ``` followed only by blanks. */
int line_is_fence(const char *line, size_t len);

/* The emoji table (generated from the emoji-datasource package, one row
 * per short name): its row count, and the character and name of a row
 * (NULL outside the table). An emoji the fonts cannot draw renders as its
 * ":name:": with a check installed, each character (and each toned one) is
 * checked once, the first time it is rendered, and installing a check
 * forgets what was known; render_emoji_spell marks a row either way
 * itself. No check installed: every character is drawn. The check runs
 * only on the thread that installed it (it asks the toolkit); rendering on
 * another thread draws a character not checked yet. */
int render_emoji_count(void);
const char *render_emoji_text(int row);
const char *render_emoji_name(int row);
void render_emoji_spell(int row, int spelled);
void render_emoji_set_check(render_drawable_fn drawable);

/* 0 when url is a message permalink of the workspace (channel id and
 * "seconds.micros" ts written to the two cap-byte outputs), else -1. */
int parse_slack_permalink(const char *url, size_t cap, char *channel_out, char *ts_out);

#endif
