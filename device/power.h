/* Power watchdog: a forked child that keeps the screen saver away and ends
 * the device's web reader and browser every 10 seconds, stopped through a
 * pipe. Module state: the child's pid, the pipe, the command hook. Called
 * from the main thread only; the child shares nothing with the parent but
 * the stop pipe. */
#ifndef TIDEWICK_DEVICE_POWER_H
#define TIDEWICK_DEVICE_POWER_H

#define POWER_VETO_ON "lipc-set-prop com.lab126.powerd preventScreenSaver 1"
#define POWER_VETO_OFF "lipc-set-prop com.lab126.powerd preventScreenSaver 0"
/* Ends every process whose name is exactly %s; nothing when there is none. */
#define POWER_KILL_FMT "pids=$(pgrep -x %s); [ -n \"$pids\" ] && kill $pids"
#define POWER_COMMAND_CAP 128   /* one command line, terminator included */
#define POWER_INTERVAL_MS 10000 /* pause between two passes */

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

/* ---- hooks (nothing in the program installs another) ---- */

/* Installs the command hook; a NULL fn restores running commands through
 * /bin/sh. A child inherits the hook installed when it was forked. */
void power_set_exec(power_exec_fn fn, void *user);

#endif
