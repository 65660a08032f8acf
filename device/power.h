/* Power watchdog: a forked child that keeps the screen saver away and ends
 * the device's web reader and browser every 10 seconds, stopped through a
 * pipe; and the screen saver's events: the child keeps a listener
 * (lipc-wait-event on powerd's goingToScreenSaver and outOfScreenSaver)
 * whose lines reach the parent through a second pipe, which the GTK side
 * watches. Off the device (no lipc tools) no event comes and the program
 * counts as awake. Module state: the child's pid, the pipes, the hooks, the
 * last event. Called from the main thread only; the child shares nothing
 * with the parent but the two pipes. */
#ifndef TIDEWICK_DEVICE_POWER_H
#define TIDEWICK_DEVICE_POWER_H

#define POWER_VETO_ON "lipc-set-prop com.lab126.powerd preventScreenSaver 1"
#define POWER_VETO_OFF "lipc-set-prop com.lab126.powerd preventScreenSaver 0"
/* Ends every process whose name is exactly %s; nothing when there is none. */
#define POWER_KILL_FMT "pids=$(pgrep -x %s); [ -n \"$pids\" ] && kill $pids"
#define POWER_COMMAND_CAP 128   /* one command line, terminator included */
#define POWER_INTERVAL_MS 10000 /* pause between two passes */
/* The listener: one line on standard output per event, the event's name
 * first. Started again at the next pass when it ends. */
#define POWER_LISTEN                                                                               \
	"exec lipc-wait-event -m com.lab126.powerd goingToScreenSaver,outOfScreenSaver"

enum power_event {
	POWER_EVENT_NONE = 0,  /* nothing new */
	POWER_EVENT_SLEEP = 1, /* the screen saver started */
	POWER_EVENT_WAKE = 2,  /* the screen saver ended */
	POWER_EVENT_ENDED = -1, /* the events pipe closed: stop watching it */
};

/* Receives each command line instead of the shell. Runs in the watchdog
 * child for the passes, so it cannot report back through memory. */
typedef void (*power_exec_fn)(void *user, const char *command);

/* ---- lifecycle ---- */

/* 0 when a watchdog runs afterwards (already or newly started), -1 when the
 * pipe or the child cannot be created (nothing recorded). */
int power_watchdog_start(void);
/* Without a watchdog: returns -1 at once. Otherwise signals the child, waits
 * for it (up to the end of the pass it may be running) and returns its pid,
 * or -1 when the wait failed. */
int power_watchdog_stop(void);

/* ---- operations ---- */

/* One pass in the calling process: veto on, end "webreader", end "browserd". */
void power_watchdog_pass(void);
/* Withdraws the screen-saver veto; does not stop the watchdog. */
void power_veto_clear(void);

/* The parent's end of the events pipe (non-blocking), readable when events
 * wait; -1 without a watchdog. */
int power_events_fd(void);
/* Reads what waits: the last event among the complete lines read
 * (POWER_EVENT_SLEEP or POWER_EVENT_WAKE; other lines are passed over),
 * POWER_EVENT_NONE when there is none, POWER_EVENT_ENDED when the pipe has
 * closed or there is none. */
int power_events_read(void);
/* 0 while the last event said the screen saver started, else 1 (also off
 * the device, where no event ever comes). */
int power_awake(void);

/* ---- hooks (nothing in the program installs another) ---- */

/* Installs the command hook; a NULL fn restores running commands through
 * /bin/sh. A child inherits the hook installed when it was forked. */
void power_set_exec(power_exec_fn fn, void *user);
/* Installs the listener hook: called with POWER_LISTEN in the listener
 * process, whose standard output goes to the parent, instead of running
 * it through /bin/sh; NULL restores the shell. Inherited like the other. */
void power_set_listener(power_exec_fn fn, void *user);

#endif
