/* The "try again in …" banner of a call that the service asked to wait. */
#include "flows/wait_text.h"

#include <stdio.h>

#include "core/text.h"

void wait_text(const char *code, long seconds, char *out, size_t cap)
{
	if (!out || cap == 0)
		return;
	if (!code)
		code = "";
	if (seconds <= 0) {
		text_copy(out, cap, code);
		return;
	}
	long n = seconds;
	const char *unit = "s";
	if (seconds >= 3600) {
		n = (seconds + 3599) / 3600;
		unit = "h";
	} else if (seconds >= 60) {
		n = (seconds + 59) / 60;
		unit = "min";
	}
	char line[WAIT_TEXT_CAP];
	snprintf(line, sizeof line, "%s — try again in %ld %s", code, n, unit);
	text_copy(out, cap, line);
}
