/* Test hooks of the power watchdog (device/power); nothing in the program
 * calls them. */
#ifndef TIDEWICK_DEVICE_POWER_HOOKS_H
#define TIDEWICK_DEVICE_POWER_HOOKS_H

/* 1 when a child is recorded, else 0. */
int power_watchdog_running(void);
/* Pause between passes for children forked later, in milliseconds; 0 or
 * less restores POWER_INTERVAL_MS. */
void power_set_interval_ms(int ms);
/* The event one listener line names (without its LF): POWER_EVENT_SLEEP
 * or POWER_EVENT_WAKE when its first word is goingToScreenSaver or
 * outOfScreenSaver, else POWER_EVENT_NONE. */
int power_event_parse(const char *line, int len);
/* Reads the events from fd (non-blocking, now owned by the module) as if
 * a watchdog's listener wrote them, with the line state and the awake
 * state fresh; -1 closes the one in use. Nothing while a watchdog runs. */
void power_events_attach(int fd);

#endif
