/* The draft file: three text rows of core/data_store, the text escaped so
 * that it stays on one line. */
#include "model/draft.h"

#include <string.h>

#include "core/data_store.h"
#include "core/text.h"

/* The file's record: the text in its escaped form. */
struct draft_file {
	char channel[MODEL_ID_CAP];
	char thread_ts[MODEL_TS_CAP];
	char text[DRAFT_LINE_MAX - 4]; /* the line less "text=" */
};

static const struct data_store_row rows[] = {
    DATA_STORE_TEXT_ROW("channel", struct draft_file, channel),
    DATA_STORE_TEXT_ROW("thread", struct draft_file, thread_ts),
    DATA_STORE_TEXT_ROW("text", struct draft_file, text),
};

static const struct data_store_file file = {
    "draft", nullptr, rows, sizeof rows / sizeof rows[0], DRAFT_LINE_MAX,
};

static_assert(DRAFT_LINE_MAX < DATA_STORE_LINE_CAP, "a draft line fits the reader");
static_assert(2 * (DRAFT_TEXT_CAP - 1) + 1 <= sizeof(((struct draft_file *)nullptr)->text),
              "every text escapes into the file's field");

/* "\" as "\\", LF as "\n"; CR (which the reader would drop at a line's
 * end) as "\r". */
static void escape_text(const char *in, char *out, size_t cap)
{
	size_t n = 0;
	// Each pass may write two bytes, and the terminator needs one more, so the loop stops while
	// three bytes remain free; with the static assert above, a text of 1999 bytes (at most 3998
	// escaped) always fits whole.
	for (; *in && n + 3 <= cap; in++) {
		const char c = *in;
		if (c == '\\' || c == '\n' || c == '\r') {
			out[n++] = '\\';
			out[n++] = c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
		} else {
			out[n++] = c;
		}
	}
	out[n] = '\0';
}

int draft_load(const char *data_dir, struct draft *out)
{
	if (!data_dir || !out)
		return -1;
	memset(out, 0, sizeof *out);
	// The record is several kilobytes: it is kept in static storage rather than on the stack, and
	// cleared before each read.
	static struct draft_file f;
	memset(&f, 0, sizeof f);
	if (data_store_load(data_dir, &file, &f) < 0)
		return 0;
	// Any failed check empties out again, so a half-decoded text or a thread without a channel
	// never reaches the caller.
	if (!f.channel[0] || text_has_control(f.channel) || text_has_control(f.thread_ts) ||
	    text_unescape(f.text, strlen(f.text), out->text, sizeof out->text) != 0 || !out->text[0]) {
		memset(out, 0, sizeof *out);
		return 0;
	}
	// The fields of both records have the same sizes (MODEL_ID_CAP, MODEL_TS_CAP), so whole arrays
	// are copied.
	memcpy(out->channel, f.channel, sizeof out->channel);
	memcpy(out->thread_ts, f.thread_ts, sizeof out->thread_ts);
	return 0;
}

int draft_save(const char *data_dir, const struct draft *d)
{
	// The text must end inside its array, or escape_text would read past it.
	if (!data_dir || !d || !memchr(d->text, '\0', sizeof d->text))
		return -1;
	static struct draft_file f;
	memset(&f, 0, sizeof f);
	// An empty channel or text leaves the record blank, and draft_load then reads that file as no
	// draft.
	if (d->channel[0] && d->text[0]) {
		text_copy(f.channel, sizeof f.channel, d->channel);
		text_copy(f.thread_ts, sizeof f.thread_ts, d->thread_ts);
		escape_text(d->text, f.text, sizeof f.text);
	}
	return data_store_save(data_dir, &file, &f);
}

void draft_set(struct draft *d, const char *channel, const char *thread_ts, const char *text)
{
	if (!d)
		return;
	text_copy(d->channel, sizeof d->channel, channel);
	text_copy(d->thread_ts, sizeof d->thread_ts, thread_ts);
	text_copy(d->text, sizeof d->text, text);
}
