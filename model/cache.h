/* The cache file "<data_dir>/cache": the model (the watched entries, then
 * the visitor) as key=value lines, saved atomically after the flows and
 * the refresh pass change it, and loaded at start-up so the last known
 * state is painted before any network call. Files of older versions load
 * too. One save or load at a time; main thread only. */
#ifndef TIDEWICK_MODEL_CACHE_H
#define TIDEWICK_MODEL_CACHE_H

#include "model/model.h"

#define CACHE_ESCAPE_CAP 8200
#define CACHE_PATH_CAP 512
/* Messages saved of one conversation, the newest; has_more is saved set
 * when more are held. */
#define CACHE_SAVE_MESSAGES 100

/* Replaces the file through "cache.tmp": 0, or -1 with the previous file
 * untouched (absent model or directory, empty directory, a path over 511
 * bytes, any failed write, close or rename). */
int model_save(const struct model *m, const char *data_dir);
/* Empties the model (open_channel_id and the visitor too; watch_limit
 * stays) and fills it from the file: -1 only for an absent model or
 * directory or an empty directory; 0 otherwise, also without a readable
 * file. */
int model_rehydrate(struct model *m, const char *data_dir);
/* Backslash, LF and CR written as \\, \n and \r into out. */
void cache_escape(const char *text, char out[CACHE_ESCAPE_CAP]);

#endif
