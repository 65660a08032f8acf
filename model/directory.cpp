/* The directory of the user's conversations: one static table filled by
 * each read of conversations.list, updated in place so that what probes
 * and name lookups learnt survives the next read. */
#include "model/directory.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "core/text.h"

static struct {
	int32_t count;
	int32_t complete; /* the last read ended complete */
	struct directory_entry e[DIRECTORY_CAP];
} dir;

/* Held by every change of the table and by the worker's read: a lock, not
 * a snapshot for the worker, since a render asks for one name at a time
 * and a copy of the table (about 200 KB) at every list page would cost
 * more than the few uncontended locks a render takes. */
static std::mutex dir_lock;

void directory_reset(void)
{
	const std::lock_guard<std::mutex> hold(dir_lock);
	memset(&dir, 0, sizeof dir);
}

void directory_begin(void)
{
	const std::lock_guard<std::mutex> hold(dir_lock);
	dir.complete = 0;
	for (int32_t i = 0; i < dir.count; i++)
		dir.e[i].flags &= ~DIR_SEEN;
}

void directory_end(int complete)
{
	if (!complete)
		return;
	const std::lock_guard<std::mutex> hold(dir_lock);
	int32_t kept = 0;
	for (int32_t i = 0; i < dir.count; i++) {
		if (!(dir.e[i].flags & DIR_SEEN))
			continue;
		if (kept != i)
			dir.e[kept] = dir.e[i];
		kept++;
	}
	if (kept < dir.count)
		memset(&dir.e[kept], 0, (size_t)(dir.count - kept) * sizeof dir.e[0]);
	dir.count = kept;
	dir.complete = 1;
}

int directory_complete(void)
{
	return dir.complete;
}

/* The entry with this id; the caller holds the lock or is the main
 * thread. */
static struct directory_entry *find_entry(const char *id)
{
	if (!id || !id[0])
		return nullptr;
	for (int32_t i = 0; i < dir.count; i++)
		if (strcmp(dir.e[i].id, id) == 0)
			return &dir.e[i];
	return nullptr;
}

struct directory_entry *directory_find(const char *id)
{
	return find_entry(id);
}

int directory_channel_name(const char *id, char *out, size_t size)
{
	if (!out || size == 0)
		return 0;
	const std::lock_guard<std::mutex> hold(dir_lock);
	const struct directory_entry *d = find_entry(id);
	if (!d || d->kind == CONV_IM || !d->name[0])
		return 0;
	text_copy(out, size, d->name);
	return 1;
}

struct directory_entry *directory_put(const char *id, int32_t kind, const char *name,
                                      const char *user, int user_deleted)
{
	if (!id || !id[0] || kind < CONV_CHANNEL || kind > CONV_IM)
		return nullptr;
	const std::lock_guard<std::mutex> hold(dir_lock);
	struct directory_entry *e = find_entry(id);
	if (!e) {
		if (dir.count >= DIRECTORY_CAP)
			return nullptr;
		e = &dir.e[dir.count++];
		memset(e, 0, sizeof *e);
		text_copy(e->id, sizeof e->id, id);
	}
	/* A DM has no name in the list: the person's name learnt stays. */
	if (kind != CONV_IM || !(e->flags & DIR_PERSON) || (name && name[0]))
		text_copy(e->name, sizeof e->name, name);
	if (kind != CONV_IM || (name && name[0]))
		e->flags &= ~DIR_PERSON;
	if (user && strcmp(e->user, user) != 0) {
		text_copy(e->user, sizeof e->user, user);
		e->flags &= ~DIR_PERSON;
		if (kind == CONV_IM && !(name && name[0]))
			e->name[0] = '\0';
	}
	e->kind = kind;
	e->flags =
	    (e->flags & ~DIR_USER_DELETED) | (user_deleted ? DIR_USER_DELETED : 0) | DIR_SEEN;
	return e;
}

int32_t directory_count(void)
{
	return dir.count;
}

struct directory_entry *directory_at(int32_t i)
{
	return i >= 0 && i < dir.count ? &dir.e[i] : nullptr;
}

int directory_is_mine(const struct directory_entry *e)
{
	if (!e || !e->id[0])
		return 0;
	if (e->flags & DIR_USER_DELETED)
		return (e->flags & DIR_PROBED) && e->latest[0];
	return 1;
}

/* Picker groups: channels, group DMs, DMs. */
static int group_of(int32_t kind)
{
	return kind == CONV_IM ? 2 : kind == CONV_MPIM ? 1 : 0;
}

static int compare_order(const void *pa, const void *pb)
{
	int32_t a = *(const int32_t *)pa, b = *(const int32_t *)pb;
	const struct directory_entry *x = &dir.e[a], *y = &dir.e[b];
	int ga = group_of(x->kind), gb = group_of(y->kind);
	if (ga != gb)
		return ga - gb;
	if (ga == 0) {
		/* Names without case, then as written, then listing order. */
		size_t nx = strlen(x->name), ny = strlen(y->name);
		for (size_t i = 0; i < nx && i < ny; i++) {
			unsigned char cx = (unsigned char)x->name[i],
			              cy = (unsigned char)y->name[i];
			if (cx >= 'A' && cx <= 'Z')
				cx = (unsigned char)(cx - 'A' + 'a');
			if (cy >= 'A' && cy <= 'Z')
				cy = (unsigned char)(cy - 'A' + 'a');
			if (cx != cy)
				return cx < cy ? -1 : 1;
		}
		if (nx != ny)
			return nx < ny ? -1 : 1;
		int c = strcmp(x->name, y->name);
		if (c)
			return c;
	}
	return a < b ? -1 : a > b ? 1 : 0;
}

int32_t directory_order(int32_t *out, int32_t cap)
{
	if (!out || cap <= 0)
		return 0;
	int32_t n = 0;
	for (int32_t i = 0; i < dir.count && n < cap; i++)
		if (directory_is_mine(&dir.e[i]))
			out[n++] = i;
	qsort(out, (size_t)n, sizeof out[0], compare_order);
	return n;
}

void directory_label(int32_t kind, const char *id, const char *name, char *out, size_t cap)
{
	if (!out || cap == 0)
		return;
	const char *shown = name && name[0] ? name : id ? id : "";
	const int channel = (kind == CONV_CHANNEL || kind == CONV_PRIVATE ||
	                     (kind == CONV_UNKNOWN && id && id[0] == 'C')) &&
	                    name && name[0];
	if (channel && cap > 1) {
		out[0] = '#';
		text_copy(out + 1, cap - 1, shown);
	} else {
		text_copy(out, cap, shown);
	}
}
