/* What a failed call means to the user: one short sentence per service
 * error code and transport failure, saying what happened and what to do,
 * with the code kept in parentheses for reports, as the banner shows it:
 * "No connection to Slack — check the Wi-Fi and try again
 * (transport_failed)". One static table; no state; any thread. */
#ifndef TIDEWICK_FLOWS_ERROR_TEXT_H
#define TIDEWICK_FLOWS_ERROR_TEXT_H

#include <stddef.h>

/* Room of a banner text, terminator included (the screens keep 95 bytes). */
#define ERROR_TEXT_CAP 96

/* "sentence (code)" into out (capacity cap, terminator included). When the
 * whole does not fit, the sentence is cut at a character boundary and ends
 * in "…", so that the code in parentheses stays whole (a code too long for
 * cap alone is cut too). An absent or empty code gives the sentence alone.
 * 0, or -1 for an absent out or a cap of 0. */
int error_text_format(const char *code, char *out, size_t cap);

/* The same for a call the service asked to wait: what happened, then
 * "try again in <when>" in place of what to do, with the code in
 * parentheses: "Slack asks us to slow down — try again in 5 min
 * (ratelimited)". The wait reads as whole seconds below a minute ("45 s"),
 * then whole minutes ("5 min") and hours ("2 h"), always rounded up.
 * seconds of 0 or less: as error_text_format. */
int error_text_format_wait(const char *code, long seconds, char *out, size_t cap);

#endif
