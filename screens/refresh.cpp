/* E-ink refresh policy: counts screen changes and turns every N-th one
 * into a full refresh; repaints inside a screen stay partial and are not
 * counted. Each decision goes to the installed backend hook (none by
 * default, so requests only keep the count). */
#include "screens/refresh.h"

#include "screens/refresh_hooks.h"

static refresh_backend backend;  /* installed hook, or NULL */
static void *backend_user;       /* first argument of the hook */
static int32_t paints_since_full; /* screen changes since the last full refresh */
static int32_t full_every = REFRESH_FULL_EVERY_DEFAULT;
static int32_t background;        /* 1: the paints come from a background change */

void refresh_set_backend(refresh_backend fn, void *user)
{
	backend = fn;
	backend_user = user;
}

void refresh_full_every(int32_t n)
{
	full_every = n > 0 ? n : REFRESH_FULL_EVERY_DEFAULT;
}

void refresh_full(void)
{
	paints_since_full = 0;
	if (backend)
		backend(backend_user, 1, nullptr);
}

void refresh_partial(const struct ui_rect *rect)
{
	if (!rect || rect->w <= 0 || rect->h <= 0)
		return;
	int32_t n = paints_since_full + 1;
	if (n < full_every) {
		paints_since_full = n;
		if (backend)
			backend(backend_user, 0, rect);
		return;
	}
	refresh_full();
}

void refresh_minor(const struct ui_rect *rect)
{
	if (!rect || rect->w <= 0 || rect->h <= 0)
		return;
	if (backend)
		backend(backend_user, 0, rect);
}

void refresh_background(int on)
{
	background = on ? 1 : 0;
}

void refresh_commit(const struct screen_layout *prev, const struct screen_layout *next)
{
	if (!prev || !next)
		return;
	if (!background) {
		struct ui_rect dirty;
		if (ui_region_diff(prev, next, &dirty) == 1)
			refresh_partial(&dirty);
		return;
	}
	struct ui_rect changed[UI_MAX_REGIONS];
	const int n = ui_region_changes(prev, next, changed, UI_MAX_REGIONS);
	for (int i = 0; i < n; i++)
		refresh_minor(&changed[i]);
}

void refresh_reset(void)
{
	paints_since_full = 0;
	background = 0;
}

int32_t refresh_paints_since_full(void)
{
	return paints_since_full;
}

void refresh_init(void)
{
	/* Nothing to prepare: the setting and the counter outlive windows. */
}
