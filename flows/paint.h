/* Painting the model: the home list, or the open conversation's messages,
 * handed to the view as rows that live on the painting call's stack, and
 * the UI state file recording that screen. Main thread only. */
#ifndef TIDEWICK_FLOWS_PAINT_H
#define TIDEWICK_FLOWS_PAINT_H

#include "core/config_store.h"
#include "model/model.h"

#define TIME_LABEL_CAP 8

/* Shows the screen screen_table_model_screen names and, when the config
 * has a data_dir, records it in the UI state file. -1 for an absent model
 * (nothing shown), else 0. */
int model_paint(const struct model *m, const struct config *cfg);
/* "HH:MM" (UTC) of a ts into out. */
void model_time_label(const char *ts, char out[TIME_LABEL_CAP]);

#endif
