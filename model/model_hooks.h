/* Test hooks of the model store (model/model): a watched entry added
 * directly (the program follows the watch list with model_set_watched),
 * and the count of unread held messages read directly. Nothing in the
 * program calls them. */
#ifndef TIDEWICK_MODEL_MODEL_HOOKS_H
#define TIDEWICK_MODEL_MODEL_HOOKS_H

#include <stdint.h>

#include "model/model.h"

/* Adds the conversation at the end of the watched entries, or renames it
 * (an absent or empty name keeps the old one) and stamps lru when it is
 * watched already. -1 for an absent model or id, an empty id, or when
 * watch_limit entries are in use: nothing is ever evicted. */
int model_watch(struct model *m, const char *id, const char *name);
/* Held messages after last_read, local echoes ("you") left out; 0 while
 * last_read is unknown. */
int32_t model_count_unread(const struct channel_entry *e);

#endif
