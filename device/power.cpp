/* Power watchdog: a child process that vetoes the screen saver and ends the
 * device's web reader and browser on every pass, and the parent's side that
 * starts it, stops it through a pipe and withdraws the veto at release. */
#include "device/power.h"

#include "device/power_hooks.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* Processes ended on every pass, in this order. */
static const char *const ended_processes[] = {"webreader", "browserd"};

static pid_t wd_pid = -1;     /* watchdog child, -1 when there is none */
static int wd_pipe_wr = -1;   /* parent's write end of the stop pipe, or -1 */
static power_exec_fn exec_fn; /* command hook, NULL: the shell */
static void *exec_user;
static int interval_ms = POWER_INTERVAL_MS;

/* Runs one command line through /bin/sh and waits for it; its exit status
 * is of no interest (a missing tool or process is normal off the device).
 * fork and exec only, so this is also safe in the freshly forked child. */
static void shell_run(const char *command)
{
	pid_t pid = fork();
	if (pid < 0)
		return;
	if (pid == 0) {
		/* The device tools' own chatter (or the shell's "not found" off
		 * the device) stays out of the program's log on standard error. */
		int null = open("/dev/null", O_RDWR);
		if (null >= 0) {
			dup2(null, STDOUT_FILENO);
			dup2(null, STDERR_FILENO);
			if (null > STDERR_FILENO)
				close(null);
		}
		execl("/bin/sh", "sh", "-c", command, (char *)NULL);
		_exit(127);
	}
	while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
	}
}

static void run_command(const char *command)
{
	if (exec_fn)
		exec_fn(exec_user, command);
	else
		shell_run(command);
}

void power_watchdog_pass(void)
{
	run_command(POWER_VETO_ON);
	for (const char *name : ended_processes) {
		char command[POWER_COMMAND_CAP];
		/* The names are compile-time constants that fit; a cut command
		 * would be wrong, so it is not run. */
		int n = snprintf(command, sizeof command, POWER_KILL_FMT, name);
		if (n > 0 && (size_t)n < sizeof command)
			run_command(command);
	}
}

void power_veto_clear(void)
{
	run_command(POWER_VETO_OFF);
}

/* The child's life: a pass, then up to one interval of waiting on the stop
 * pipe. A stop byte, the write end closing (also when the parent has died)
 * or a failed wait ends the child at once, without the parent's exit
 * handlers; a signal only restarts the wait. */
[[noreturn]] static void watchdog_loop(int rd, int pause_ms)
{
	for (;;) {
		power_watchdog_pass();
		for (;;) {
			struct pollfd p = {rd, POLLIN, 0};
			int ready = poll(&p, 1, pause_ms);
			if (ready == 0)
				break;
			if (ready < 0 && errno == EINTR)
				continue;
			close(rd);
			_exit(0);
		}
	}
}

int power_watchdog_start(void)
{
	if (wd_pid >= 0)
		return 0;
	/* Close-on-exec on both ends: the commands the child runs must not
	 * hold the read end, and no program the parent starts may hold the
	 * write end open, or the child would outlive the parent. */
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0)
		return -1;
	pid_t pid = fork();
	if (pid < 0) {
		close(fds[0]);
		close(fds[1]);
		return -1;
	}
	if (pid == 0) {
		close(fds[1]);
		watchdog_loop(fds[0], interval_ms);
	}
	close(fds[0]);
	wd_pid = pid;
	wd_pipe_wr = fds[1];
	return 0;
}

int power_watchdog_stop(void)
{
	if (wd_pid < 0)
		return (int)wd_pid;
	pid_t pid = wd_pid;
	if (wd_pipe_wr >= 0) {
		/* A child that died on its own has closed the read end: the
		 * write must then fail with EPIPE instead of raising SIGPIPE,
		 * which would end the program. */
		struct sigaction ignore = {}, saved = {};
		ignore.sa_handler = SIG_IGN;
		sigemptyset(&ignore.sa_mask);
		int swapped = sigaction(SIGPIPE, &ignore, &saved) == 0;
		ssize_t wrote;
		do {
			wrote = write(wd_pipe_wr, "s", 1);
		} while (wrote < 0 && errno == EINTR);
		if (swapped)
			sigaction(SIGPIPE, &saved, NULL);
		close(wd_pipe_wr);
	}
	wd_pid = -1;
	wd_pipe_wr = -1;
	pid_t waited;
	do {
		waited = waitpid(pid, NULL, 0);
	} while (waited < 0 && errno == EINTR);
	return waited < 0 ? -1 : (int)waited;
}

int power_watchdog_running(void)
{
	return wd_pid >= 0 ? 1 : 0;
}

void power_set_exec(power_exec_fn fn, void *user)
{
	exec_fn = fn;
	exec_user = fn ? user : NULL;
}

void power_set_interval_ms(int ms)
{
	interval_ms = ms > 0 ? ms : POWER_INTERVAL_MS;
}
