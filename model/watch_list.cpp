/* The watch list and its file: the conversations the home list and the
 * refresh pass follow, in order; the file is two rows of core/data_store. */
#include "model/watch_list.h"

#include <string.h>

#include "core/data_store.h"
#include "core/text.h"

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
		// The length test sits inside the loop, so an id is rejected as soon as it reaches
		// MODEL_ID_CAP - 1 bytes. An accepted id therefore always fits a slot of ids with its
		// terminator, and lowercase letters or punctuation make it fail.
		if (n >= MODEL_ID_CAP - 1 || !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
			return 0;
	}
	return 1;
}

static int index_of(const struct watch_list *w, const char *id)
{
	if (!w || !id)
		return -1;
	// The count is clamped to 0..WATCH_MAX so that a damaged count never reads outside ids.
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
	// The duplicate test comes before the limit, so adding an id already listed returns 0 even
	// when the list is full.
	if (index_of(w, id) >= 0)
		return 0;
	if (limit > WATCH_MAX)
		limit = WATCH_MAX;
	// A negative count refuses the add rather than writing at a negative index. For example, limit
	// 5 with count 5 gives -1.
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
	// The later ids move up one slot. With count 4 and i 1, slots 2..3 move to 1..2 and slot 3 is
	// then zeroed, so no stale id is left past count.
	memmove(w->ids[i], w->ids[i + 1], (size_t)(w->count - i - 1) * sizeof w->ids[0]);
	w->count--;
	memset(w->ids[w->count], 0, sizeof w->ids[0]);
	return 0;
}

/* ---- the file ---- */

static int take_by(void *record, const char *value, size_t)
{
	struct watch_list *w = static_cast<struct watch_list *>(record);
	w->origin = strcmp(value, "default") == 0 ? WATCH_DEFAULT : WATCH_USER;
	return 1;
}

static int give_by(const void *record, int32_t i, char *out, size_t cap)
{
	const struct watch_list *w = static_cast<const struct watch_list *>(record);
	// Index 1 and above return -1, the same value give_id gives past its last id, so only one "by"
	// line is written.
	if (i > 0)
		return -1;
	return text_copy(out, cap, w->origin == WATCH_DEFAULT ? "default" : "user") == 0
	           ? (int)strlen(out)
	           : -1;
}

/* A sound id counts as read even when it is listed already or the list
 * is full. */
static int take_id(void *record, const char *value, size_t)
{
	if (!watch_list_valid_id(value))
		return 0;
	watch_list_add(static_cast<struct watch_list *>(record), value, WATCH_MAX);
	return 1;
}

static int give_id(const void *record, int32_t i, char *out, size_t cap)
{
	const struct watch_list *w = static_cast<const struct watch_list *>(record);
	int32_t n = w->count < 0 ? 0 : w->count > WATCH_MAX ? WATCH_MAX : w->count;
	if (i >= n)
		return -1;
	// An unsound id returns 0 rather than -1: it is left out while the ids after it still get
	// their lines.
	if (!watch_list_valid_id(w->ids[i]) || text_copy(out, cap, w->ids[i]) != 0)
		return 0;
	return (int)strlen(out);
}

static const struct data_store_row rows[] = {
    DATA_STORE_LINES_ROW("by", take_by, give_by),
    DATA_STORE_LINES_ROW("watch", take_id, give_id),
};

static const struct data_store_file watch_file = {
    "watch", "# tidewick watch v1", rows, sizeof rows / sizeof rows[0], WATCH_LINE_MAX,
};

int watch_list_save(const struct watch_list *w, const char *data_dir)
{
	return data_store_save(data_dir, &watch_file, w);
}

int watch_list_load(struct watch_list *w, const char *data_dir)
{
	if (!w || !data_dir || !data_dir[0])
		return -1;
	watch_list_clear(w);
	int sound = data_store_load(data_dir, &watch_file, w);
	// A result of 0 or less clears the list again, so an error or a file with no sound line leaves
	// no ids and origin WATCH_NONE.
	if (sound <= 0)
		watch_list_clear(w);
	else if (w->origin == WATCH_NONE)
		w->origin = WATCH_USER; /* ids without a "by" line: the user's */
	// Only a load error reaches the caller; a missing or empty file still gives 0.
	return sound < 0 ? -1 : 0;
}
