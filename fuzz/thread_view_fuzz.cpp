/* The thread view (thread_view_open) on arbitrary conversations.replies
 * answers, read as the view reads them (every request, quote fetches
 * included, is answered with the input). What reaches the thread screen:
 * a page anchor of a known kind, at most 50 rows, each with a non-empty ts
 * of at most 31 bytes, an author and a time label, and a rendered body
 * that is valid UTF-8; the title and ids the flow was given. */
#include "fuzz/flow_fuzz.h"
#include "flows/thread_view.h"
#include "model/model_hooks.h"

using namespace flowfuzz;

static void check_thread(const char *channel, const char *title, const char *thread_ts,
                         const struct ui_message_item *items, int count, int has_older,
                         int has_newer, const struct ui_anchor *at, const char *,
                         struct ui_page *where)
{
	shown++;
	if ((has_older != 0 && has_older != 1) || (has_newer != 0 && has_newer != 1) || !at ||
	    at->kind < UI_ANCHOR_NEWEST || at->kind > UI_ANCHOR_BEFORE || !where)
		abort();
	*where = {};
	where->pages = 1;
	where->newest = 1;
	if (strcmp(channel, "C0FUZZ") != 0 || strcmp(thread_ts, "1700000000.000100") != 0)
		abort();
	require_text(title, 1);
	if (count < 0 || count > 50 || (count > 0 && !items))
		abort();
	for (int i = 0; i < count; i++) {
		require_text(items[i].ts, 0);
		if (!items[i].ts[0] || strlen(items[i].ts) > 31)
			abort();
		require_text(items[i].author, 0);
		require_text(items[i].time, 1);
		if (items[i].day)
			require_text(items[i].day, 1);
		require_markup(items[i].body);
		if (items[i].meta)
			require_markup(items[i].meta);
	}
}

/* The screen shown, as the window would say: the thread screen once the
 * flow showed it. */
static int current_screen(void)
{
	return shown ? SCREEN_THREAD : SCREEN_NONE;
}

static const struct view_ops ops = {
    .banner_set = nullptr,
    .show_home = nullptr,
    .show_channel = nullptr,
    .show_thread = check_thread,
    .show_compose = nullptr,
    .show_search = nullptr,
    .show_regrab = nullptr,
    .current_screen = current_screen,
};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	initialize(&ops);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	run(data, size, [] {
		model_watch(&the_model, "C0FUZZ", "fuzz");
		int rc = thread_view_open(&the_model, &cfg, &transport, "C0FUZZ", "1700000000.000100", 0);
		/* A screen exactly when the flow succeeded. */
		if ((rc == 0) != (shown == 1))
			abort();
	});
	return 0;
}
