/* Shared by the fuzz targets that feed an answer to a flow as the flows
 * read it: a transport whose every request is answered 200 with the fuzz
 * input, a view that checks what the flow hands to the screens, and a
 * fresh model per input. No network, no files (no data directory). */
#ifndef TIDEWICK_FUZZ_FLOW_FUZZ_H
#define TIDEWICK_FUZZ_FLOW_FUZZ_H

#include "client/slack.h"
#include "client/slack_hooks.h"
#include "client/users_cache.h"
#include "client/users_cache_hooks.h"
#include "flows/flow.h"
#include "flows/view.h"
#include "merge/quote_cache.h"
#include "model/model.h"

#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace flowfuzz
{

inline const char *answer; /* the current input, NUL-terminated */
inline int requests;       /* requests answered for the current input */
inline struct config cfg;
inline struct http_transport transport;
inline struct model the_model;
inline int shown; /* screens shown for the current input */

inline int answer_post(void *, const char *, const char *, const char *const *, char **body_out,
                       long *status_out, int *retry_after_out)
{
	requests++;
	*body_out = strdup(answer);
	*status_out = 200;
	*retry_after_out = 0;
	return *body_out ? 0 : -1;
}

/* A text the screens read: present, valid UTF-8 when it must be. */
inline void require_text(const char *s, int utf8)
{
	if (!s)
		abort();
	if (utf8 && !g_utf8_validate(s, -1, nullptr))
		abort();
}

/* Rendered bodies are Pango markup for the labels: valid UTF-8 always. */
inline void require_markup(const char *s)
{
	require_text(s, 1);
}

inline void initialize(const struct view_ops *ops)
{
	slack_set_log(nullptr, nullptr);
	snprintf(cfg.token, sizeof cfg.token, "xoxp-fuzz");
	transport.post_form = answer_post;
	view_install(ops);
}

/* Runs one flow over the input; the input is copied so that it ends. */
template <typename F> inline void run(const uint8_t *data, size_t size, F flow)
{
	char *text = static_cast<char *>(malloc(size + 1));
	if (!text)
		return;
	memcpy(text, data, size);
	text[size] = '\0';
	answer = text;
	requests = 0;
	shown = 0;
	users_cache_reset();
	users_cache_put("U0ANN", "ann");
	quote_cache_reset();
	slack_session_reset();
	model_init(&the_model, 8);
	flow();
	free(text);
}

} // namespace flowfuzz

#endif
