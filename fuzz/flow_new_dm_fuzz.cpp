/* flow_new_dm on arbitrary conversations.open answers (and the same text
 * as the DM's history), read as the flow reads them. On success the new
 * conversation's id (non-empty, at most 31 bytes) is the one handed back,
 * visited under the user's cached name without a watched one giving way,
 * open, and the compose screen is shown for it with a title; on failure
 * nothing of the model changed. The model never holds more than its eight
 * entries. */
#include "flows/pick.h"
#include "fuzz/flow_fuzz.h"
#include "model/model_hooks.h"

using namespace flowfuzz;

static char composed[64];

static void check_compose(const char *channel, const char *title, const char *thread_ts,
                          const char *answered_author, const char *answered_body,
                          const char *draft)
{
	shown++;
	require_text(channel, 0);
	require_text(title, 0);
	if (thread_ts)
		abort();
	if (answered_author)
		require_text(answered_author, 0);
	if (answered_body)
		require_markup(answered_body);
	if (draft)
		require_text(draft, 1);
	snprintf(composed, sizeof composed, "%s", channel);
}

static const struct view_ops ops = {
    .banner_set = nullptr,
    .show_home = nullptr,
    .show_channel = nullptr,
    .show_thread = nullptr,
    .show_compose = check_compose,
    .show_search = nullptr,
    .show_regrab = nullptr,
    .current_screen = nullptr,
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
		const int before = the_model.count;
		composed[0] = '\0';
		char id[32];
		memset(id, 'x', sizeof id);
		int rc = flow_new_dm(&the_model, &cfg, &transport, "@ann", id, sizeof id);
		if (the_model.count < 0 || the_model.count > 8)
			abort();
		if (rc != 0) {
			if (shown || the_model.count != before || the_model.open_channel_id[0])
				abort();
			return;
		}
		if (shown != 1 || !memchr(id, '\0', sizeof id) || !id[0] ||
		    strcmp(id, composed) != 0)
			abort();
		const struct channel_entry *e = model_find(&the_model, id);
		if (!e || strcmp(e->name, "ann") != 0 || strcmp(the_model.open_channel_id, id) != 0)
			abort();
		if (the_model.count != before || !model_find(&the_model, "C0GENERAL"))
			abort();
	});
	return 0;
}
