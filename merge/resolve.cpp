/* Name resolution for rendering and merging, and the quote fetcher that
 * reads one permalinked message from a conversations.history answer. */
#include "merge/resolve.h"

#include <stdlib.h>
#include <string.h>

#include "client/json.h"
#include "client/slack.h"
#include "client/users_cache.h"
#include "core/text.h"
#include "model/directory.h"
#include "model/model.h"

int resolve_user(const struct call_ctx *ctx, const char *id, char *out, size_t size)
{
	if (!id || !id[0])
		return 0;
	if (users_cache_get(id, out, size))
		return 1;
	/* A person the service could not name is asked once a session. */
	if (!ctx || users_cache_refused(id))
		return 0;
	struct slack_result r;
	memset(&r, 0, sizeof r);
	if (slack_users_info(ctx->cfg, ctx->transport, &r, id) != 0 &&
	    strcmp(r.error, "cancelled") != 0)
		users_cache_refuse(id);
	free(r.body);
	return users_cache_get(id, out, size);
}

/* A channel or group DM named from the directory (conversations.list);
 * a DM has no name of its own there. 1 when out holds it. */
static int channel_name(const char *id, char *out, size_t size)
{
	/* Under the directory's lock: the worker renders while the main
	 * thread may be listing conversations into it. */
	return directory_channel_name(id, out, size);
}

/* The renderer hands channel mentions (and the channels of permalinks) to
 * the same resolver: those are named from the directory; only user ids
 * ("U…", "W…" on enterprise grids) are worth a users.info call, which for
 * any other id could only answer user_not_found. */
int resolve_mention(void *ctx, const char *id, char *out, size_t size)
{
	if (id && id[0] != 'U' && id[0] != 'W')
		return channel_name(id, out, size) || resolve_user(nullptr, id, out, size);
	return resolve_user((const struct call_ctx *)ctx, id, out, size);
}

int resolve_cached(void *ignored, const char *id, char *out, size_t size)
{
	(void)ignored;
	if (!id || !id[0])
		return 0;
	if (id[0] != 'U' && id[0] != 'W' && channel_name(id, out, size))
		return 1;
	return users_cache_get(id, out, size);
}

void resolve_sender(const struct call_ctx *ctx, const char *user, char *out, size_t size)
{
	if (!resolve_user(ctx, user, out, size))
		text_copy(out, size, user && user[0] ? user : "?");
}

int quote_fetch(void *ctx, const char *channel, const char *ts, char *name_out, size_t name_size,
                char *text_out, size_t text_size)
{
	const struct call_ctx *c = (const struct call_ctx *)ctx;
	if (!c || !channel || !ts || !name_out || name_size == 0 || !text_out || text_size == 0)
		return -1;
	const struct slack_param params[] = {
	    {"channel", channel},  {"latest", ts}, {"oldest", ts},
	    {"inclusive", "true"}, {"limit", "1"},
	};
	struct slack_result r;
	memset(&r, 0, sizeof r);
	if (slack_call(c->cfg, c->transport, "conversations.history", params,
	               (int)(sizeof params / sizeof params[0]), &r) != 0 ||
	    !r.body) {
		free(r.body);
		return -1;
	}
	int found = -1;
	const char *end = r.body + strlen(r.body);
	struct json_walk w;
	const char *obj, *obj_end;
	json_walk_member(&w, r.body, end, "messages");
	while (json_walk_next(&w, &obj, &obj_end)) {
		char mts[MODEL_TS_CAP] = "";
		json_member_string(obj, obj_end, "ts", mts, sizeof mts);
		if (strcmp(mts, ts) != 0)
			continue;
		char user[MODEL_ID_CAP] = "";
		json_member_string(obj, obj_end, "user", user, sizeof user);
		resolve_sender(c, user, name_out, name_size);
		text_out[0] = '\0';
		json_member_string(obj, obj_end, "text", text_out, text_size);
		found = 0;
		break;
	}
	free(r.body);
	return found;
}
