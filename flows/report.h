/* What a flow shows when a call failed, shared by the flows, the thread
 * and search views, the picker and the refresh pass: the regrab notice when
 * the cookie set must be captured again, else what went wrong and what to
 * do in the banner (flows/error_text words it); and a screen left when
 * nothing was shown yet. No state; main thread only. */
#ifndef TIDEWICK_FLOWS_REPORT_H
#define TIDEWICK_FLOWS_REPORT_H

#include "client/slack.h"
#include "core/config_store.h"
#include "model/model.h"

/* What the banner says while a screen shows what was kept because the
 * service could not be reached. */
#define REPORT_STALE_TEXT "stale — showing cached data"

/* ---- operations ---- */

/* 1 when a failed call means the cookie set must be captured again (the
 * call said cookie_set_likely_revoked), else 0; 0 for an absent result. */
int report_is_regrab(const struct slack_result *r);
/* The report of a failed call: the regrab notice, or the service's error
 * code in the banner with what to do, or when to try again when the
 * service said so (Retry-After). Frees the body; nothing for an absent
 * result. */
void report_failure(struct slack_result *r);
/* A failure before anything was painted still leaves a screen: the
 * model's, when no screen is shown yet. */
void report_first_paint(const struct model *m, const struct config *cfg);

#endif
