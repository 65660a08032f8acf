/* The thread view: one thread's parent and replies (conversations.replies),
 * kept outside the model in one heap block of rows and shown a page at a
 * time; older and newer move through the rows fetched, and only a turn
 * past their end asks the service again, as a user job of the loop (the
 * call and the rows built on the worker; swapped in and shown on the main
 * thread only when the screen still waits for them: a thread left by
 * "back" or replaced is dropped). Every whole answer is also kept
 * (model/thread_cache: the threads opened most recently, in the data
 * directory's file "threads", saved when the answer comes and read at the
 * first open after a start), so that a thread opens at once from what was
 * kept and reads without the network. Results as the flows' (flows/flow.h);
 * with a worker 0 once the call is queued. Module state (the rows, the
 * page shown, the thread waited for, the threads kept); main thread only. */
#ifndef TIDEWICK_FLOWS_THREAD_VIEW_H
#define TIDEWICK_FLOWS_THREAD_VIEW_H

#include <stdint.h>

#include "client/http.h"
#include "core/config_store.h"
#include "model/model.h"

#define THREAD_VIEW_ROWS MODEL_PAGE_MESSAGES /* rows one answer gives at most */

/* ---- operations ---- */

/* Shows the thread of thread_ts in channel from its parent: its first page
 * (the parent at the top), or with newest its newest page. A thread kept
 * shows its kept rows at once, without "loading…"; the answer then
 * replaces them when the screen still waits for it (at the page the user
 * turned to meanwhile), and when the call fails they stay, with the
 * banner REPORT_STALE_TEXT (revoked credentials still show the regrab
 * notice, and a thread the service no longer has is forgotten and said).
 * -1 for an absent or empty argument (no banner, no call), or a failed
 * call with nothing kept (its report, and the model's screen when none
 * was shown yet); 0 when the kept rows show. */
int thread_view_open(struct model *m, const struct config *cfg, const struct http_transport *t,
                     const char *channel, const char *thread_ts, int newest);
/* The next page of the thread shown, towards its parent (older) or its
 * newest replies: within the replies fetched a repaint, past them one
 * conversations.replies call. 1 when there is nothing that way, -1 when no
 * thread is shown. */
int thread_view_page(struct model *m, const struct config *cfg, const struct http_transport *t,
                     int older);
/* "newest" on the thread screen: the thread's newest page, with one
 * conversations.replies call when newer replies are on the service. -1
 * when no thread is held. */
int thread_view_newest(struct model *m, const struct config *cfg, const struct http_transport *t);
/* A reply the user sent to a thread (sent: the message as the service
 * keeps it, rendered; NULL: typed, its text and ts, under sender's name):
 * added to the thread's kept rows when they reach its end, and saved, so
 * that it is there after a restart. */
void thread_view_replied(const struct config *cfg, const char *channel, const char *thread_ts,
                         const struct message_entry *sent, const struct incoming_message *typed,
                         const char *sender);
/* Shows the page shown last again (the text size changed). -1 when no
 * thread is held. */
int thread_view_redraw(const struct model *m);
/* The thread waited for is no longer: cut (queued or running), its rows
 * dropped. 1 when there was one, else 0. */
int thread_view_abandon(void);
/* Frees the rows and the threads kept (each change was saved as it was
 * made; the next open reads the file again, as after a restart). */
void thread_view_release(void);

#endif
