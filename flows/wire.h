/* The wiring of taps to flows: fills the ui_actions table with adapters
 * that hand the kept model, config and transport to the flows; a header
 * tap does what the current screen's row of the screen table says. The
 * three records must outlive the event loop. Main thread only. */
#ifndef TIDEWICK_FLOWS_WIRE_H
#define TIDEWICK_FLOWS_WIRE_H

#include "client/http.h"
#include "core/config_store.h"
#include "flows/view.h"
#include "model/model.h"

/* Keeps the three pointers and fills every slot of actions (nothing for an
 * absent table). The transport may be initialised later. */
void wire_callbacks(struct ui_actions *actions, struct model *m, const struct config *cfg,
                    const struct http_transport *t);

#endif
