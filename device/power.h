/* Power watchdog: a forked child that keeps the screen saver away and ends
 * the device's web reader and browser every 10 seconds, stopped through a
 * pipe. Module state: the child's pid, the pipe, the command hook. */
#ifndef TIDEWICK_DEVICE_POWER_H
#define TIDEWICK_DEVICE_POWER_H

#define POWER_VETO_ON "lipc-set-prop com.lab126.powerd preventScreenSaver 1"
#define POWER_VETO_OFF "lipc-set-prop com.lab126.powerd preventScreenSaver 0"

/* Receives each command line instead of the shell. */
typedef void (*power_exec_fn)(void *user, const char *command);

int power_watchdog_start(void);
int power_watchdog_stop(void);
int power_watchdog_running(void);
void power_watchdog_pass(void);
void power_veto_clear(void);
void power_set_exec(power_exec_fn fn, void *user);

#endif
