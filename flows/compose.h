/* The draft of the compose screen kept across restarts (model/draft): the
 * text as the user types it, saved to the data directory a moment after
 * the typing stops (a loop timer: not a file write per key), at once when
 * the program ends, and cleared when it is sent. The screens keep their own
 * copy for the compose screen they show; these calls hand it to them
 * through the view. Module state; main thread only. */
#ifndef TIDEWICK_FLOWS_COMPOSE_H
#define TIDEWICK_FLOWS_COMPOSE_H

#include "core/config_store.h"
#include "model/draft.h"

#define COMPOSE_SAVE_DELAY_MS 2000 /* after the last change */
#define COMPOSE_TIMER "draft"

/* Start-up: the draft of the data directory, handed to the screens. */
void compose_load(const char *data_dir);
/* The text of the compose field changed: kept, saved after the delay. */
int compose_draft(const struct config *cfg, const char *channel, const char *thread_ts,
                  const char *text);
/* A message was sent to channel (thread_ts: as a reply): the draft of
 * that conversation and thread is cleared, here, in the file and on the
 * screens. */
void compose_sent(const struct config *cfg, const char *channel, const char *thread_ts);
/* Saves a draft waiting for its timer now (shutdown). */
void compose_flush(void);
/* The draft kept. */
const struct draft *compose_kept(void);
/* Forgets the draft and the timer, writes nothing (tests). */
void compose_reset(void);

#endif
