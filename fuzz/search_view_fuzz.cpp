/* The search view (search_view_open) on arbitrary search.messages
 * answers, read as the view reads them. What reaches the search screen: at most 32 rows, each with a
 * non-empty ts and channel that fit their fields, a title, a thread ts
 * that is absent or non-empty, and a rendered body that is valid UTF-8;
 * the query as given. */
#include "fuzz/flow_fuzz.h"
#include "flows/search_view.h"
#include "model/model_hooks.h"

using namespace flowfuzz;

static void check_search(const char *query, const struct ui_search_item *items, int count,
                         int has_previous, int has_next, int32_t page, struct ui_page *where)
{
	shown++;
	if ((has_previous != 0 && has_previous != 1) || (has_next != 0 && has_next != 1) ||
	    page < 0 || !where)
		abort();
	*where = {0, 1};
	if (strcmp(query, "deploy") != 0)
		abort();
	if (count < 0 || count > 32 || (count > 0 && !items))
		abort();
	for (int i = 0; i < count; i++) {
		require_text(items[i].ts, 0);
		require_text(items[i].channel, 0);
		if (!items[i].ts[0] || strlen(items[i].ts) > 31 || !items[i].channel[0] ||
		    strlen(items[i].channel) > 31)
			abort();
		require_text(items[i].title, 0);
		if (items[i].thread_ts &&
		    (!items[i].thread_ts[0] || strlen(items[i].thread_ts) > 31))
			abort();
		require_markup(items[i].body);
	}
}

/* The screen shown, as the window would say: the search screen once the
 * flow showed it. */
static int current_screen(void)
{
	return shown ? SCREEN_SEARCH : SCREEN_NONE;
}

static const struct view_ops ops = {
    .banner_set = nullptr,
    .show_home = nullptr,
    .show_channel = nullptr,
    .show_thread = nullptr,
    .show_compose = nullptr,
    .show_search = check_search,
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
		model_watch(&the_model, "C0GENERAL", "general");
		int rc = search_view_open(&the_model, &cfg, &transport, "deploy");
		if ((rc == 0) != (shown == 1))
			abort();
	});
	return 0;
}
