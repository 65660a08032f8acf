/* The search view: the matches of one search.messages result page, kept
 * outside the model in one heap block of rows and shown a page at a time;
 * next and previous move through the rows fetched, and only a turn past
 * their end asks for the service's next or previous result page, as a
 * user job of the loop (the call on the worker; the rows read and shown on
 * the main thread only when the screen still waits for them: a search
 * left by "back" or replaced by another is dropped). Results as the
 * flows' (flows/flow.h); with a worker 0 once the call is queued. Module
 * state (the rows, the page shown, the search waited for); main thread
 * only. */
#ifndef TIDEWICK_FLOWS_SEARCH_VIEW_H
#define TIDEWICK_FLOWS_SEARCH_VIEW_H

#include <stdint.h>

#include "client/http.h"
#include "core/config_store.h"
#include "model/model.h"

#define SEARCH_VIEW_ROWS 32 /* matches kept of one result page */
#define SEARCH_QUERY_CAP 512

/* ---- operations ---- */

/* Shows the first result page of the query. -1 for an absent or empty
 * argument (no banner, no call), or a failed call (its report, and the
 * model's screen when none was shown yet). */
int search_view_open(struct model *m, const struct config *cfg, const struct http_transport *t,
                     const char *query);
/* The next or previous page of the results shown: within the results
 * fetched a repaint, past them the service's next or previous result
 * page. 1 when there is nothing that way, -1 when no results are shown. */
int search_view_page(struct model *m, const struct config *cfg, const struct http_transport *t,
                     int next);
/* Shows the page shown last again (the text size changed). -1 when no
 * results are held. */
int search_view_redraw(void);
/* The search waited for is no longer: cut (queued or running), its answer
 * dropped. 1 when there was one, else 0. */
int search_view_abandon(void);
/* Frees the rows. */
void search_view_release(void);

#endif
