/* The report of a failed call: the regrab notice or the banner, and the
 * first-paint fallback. */
#include "flows/report.h"

#include <stdlib.h>
#include <string.h>

#include "flows/error_text.h"
#include "flows/paint.h"
#include "flows/view.h"

int report_is_regrab(const struct slack_result *r)
{
	return r && !r->ok && strcmp(r->error, "cookie_set_likely_revoked") == 0 ? 1 : 0;
}

void report_failure(struct slack_result *r)
{
	if (!r)
		return;
	free(r->body);
	r->body = NULL;
	if (report_is_regrab(r)) {
		view_show_regrab();
		return;
	}
	char text[ERROR_TEXT_CAP];
	error_text_format_wait(r->error, r->retry_after, text, sizeof text);
	view_banner_set(text);
}

void report_first_paint(const struct model *m, const struct config *cfg)
{
	if (view_current_screen() == SCREEN_NONE)
		model_paint(m, cfg);
}
