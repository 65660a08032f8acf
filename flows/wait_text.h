/* The banner of a call that the service asked to wait: the error code and
 * when to try again. The flows and the refresh pass show it; its texts
 * live here alone. */
#ifndef TIDEWICK_FLOWS_WAIT_TEXT_H
#define TIDEWICK_FLOWS_WAIT_TEXT_H

#include <stddef.h>

#define WAIT_TEXT_CAP 128 /* a wait banner, terminator included */

/* "<code> — try again in <when>" into out (cut at a UTF-8 boundary to
 * cap - 1 bytes), when being whole seconds below a minute ("45 s"), then
 * whole minutes ("5 min") and hours ("2 h"), always rounded up so the
 * user never tries too early. seconds of 0 or less: the code alone. An
 * absent code counts as "". Nothing for an absent out or a cap of 0. */
void wait_text(const char *code, long seconds, char *out, size_t cap);

#endif
