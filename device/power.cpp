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
#include <string.h>
#include <sys/prctl.h>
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
static power_exec_fn listen_fn; /* listener hook, NULL: the shell */
static void *listen_user;
static int events_rd = -1;    /* parent's read end of the events pipe, or -1 */
static int awake = 1;         /* 0 after goingToScreenSaver */
static char events_line[256]; /* a line not yet ended */
static int events_len;        /* its bytes; -1 while passing over a too long one */

/* In the child: the listener process and the events pipe's write end. */
static pid_t listener_pid = -1;
static int listener_out = -1;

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

/* In the child: starts the listener when none runs (the first pass, or
 * the last one ended: off the device it ends at once, the shell finding no
 * lipc-wait-event). Its standard output is the events pipe; it dies with
 * the child. */
static void keep_listener(void)
{
	if (listener_out < 0)
		return;
	if (listener_pid > 0) {
		pid_t got = waitpid(listener_pid, NULL, WNOHANG);
		if (got == 0 || (got < 0 && errno == EINTR))
			return;
		listener_pid = -1;
	}
	pid_t pid = fork();
	if (pid < 0)
		return;
	if (pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		dup2(listener_out, STDOUT_FILENO);
		if (listener_out != STDOUT_FILENO)
			close(listener_out);
		if (listen_fn) {
			listen_fn(listen_user, POWER_LISTEN);
			_exit(0);
		}
		int null = open("/dev/null", O_RDWR);
		if (null >= 0) {
			dup2(null, STDERR_FILENO);
			if (null > STDERR_FILENO)
				close(null);
		}
		execl("/bin/sh", "sh", "-c", POWER_LISTEN, (char *)NULL);
		_exit(127);
	}
	listener_pid = pid;
}

/* In the child, before it ends: the listener ends too. */
static void end_listener(void)
{
	if (listener_pid <= 0)
		return;
	kill(listener_pid, SIGTERM);
	while (waitpid(listener_pid, NULL, 0) < 0 && errno == EINTR) {
	}
	listener_pid = -1;
}

/* The child's life: a pass (and a listener kept running), then up to one
 * interval of waiting on the stop pipe. A stop byte, the write end closing
 * (also when the parent has died) or a failed wait ends the child at once,
 * its listener with it, without the parent's exit handlers; a signal only
 * restarts the wait. */
[[noreturn]] static void watchdog_loop(int rd, int pause_ms)
{
	for (;;) {
		power_watchdog_pass();
		keep_listener();
		for (;;) {
			struct pollfd p = {rd, POLLIN, 0};
			int ready = poll(&p, 1, pause_ms);
			if (ready == 0)
				break;
			if (ready < 0 && errno == EINTR)
				continue;
			close(rd);
			end_listener();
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
	/* The events pipe: the parent reads without blocking; the child hands
	 * the write end to its listener. Without it the watchdog still runs,
	 * and no event ever comes. */
	int events[2] = {-1, -1};
	if (pipe2(events, O_CLOEXEC) != 0)
		events[0] = events[1] = -1;
	else
		fcntl(events[0], F_SETFL, fcntl(events[0], F_GETFL) | O_NONBLOCK);
	pid_t pid = fork();
	if (pid < 0) {
		close(fds[0]);
		close(fds[1]);
		if (events[0] >= 0) {
			close(events[0]);
			close(events[1]);
		}
		return -1;
	}
	if (pid == 0) {
		close(fds[1]);
		if (events[0] >= 0)
			close(events[0]);
		listener_out = events[1];
		listener_pid = -1;
		watchdog_loop(fds[0], interval_ms);
	}
	close(fds[0]);
	if (events[1] >= 0)
		close(events[1]);
	wd_pid = pid;
	wd_pipe_wr = fds[1];
	events_rd = events[0];
	events_len = 0;
	awake = 1;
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
	if (events_rd >= 0)
		close(events_rd);
	events_rd = -1;
	events_len = 0;
	awake = 1;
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

void power_set_listener(power_exec_fn fn, void *user)
{
	listen_fn = fn;
	listen_user = fn ? user : NULL;
}

int power_event_parse(const char *line, int len)
{
	static const struct {
		const char *name;
		int event;
	} names[] = {
	    {"goingToScreenSaver", POWER_EVENT_SLEEP},
	    {"outOfScreenSaver", POWER_EVENT_WAKE},
	};
	if (!line || len <= 0)
		return POWER_EVENT_NONE;
	int word = 0;
	while (word < len && line[word] != ' ' && line[word] != '\t' && line[word] != '\r')
		word++;
	for (const auto &n : names)
		if ((size_t)word == strlen(n.name) && memcmp(line, n.name, (size_t)word) == 0)
			return n.event;
	return POWER_EVENT_NONE;
}

int power_events_fd(void)
{
	return events_rd;
}

int power_events_read(void)
{
	if (events_rd < 0)
		return POWER_EVENT_ENDED;
	int last = POWER_EVENT_NONE;
	for (;;) {
		char buf[256];
		ssize_t n = read(events_rd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return last; /* EAGAIN: all read */
		if (n == 0)
			return last != POWER_EVENT_NONE ? last : POWER_EVENT_ENDED;
		for (ssize_t i = 0; i < n; i++) {
			char c = buf[i];
			if (c != '\n') {
				/* A line past the buffer is passed over whole. */
				if (events_len >= 0 && events_len < (int)sizeof events_line)
					events_line[events_len++] = c;
				else
					events_len = -1;
				continue;
			}
			int event = events_len > 0 ? power_event_parse(events_line, events_len)
			                           : POWER_EVENT_NONE;
			events_len = 0;
			if (event == POWER_EVENT_NONE)
				continue;
			last = event;
			awake = event == POWER_EVENT_WAKE;
		}
	}
}

int power_awake(void)
{
	return awake;
}

void power_events_attach(int fd)
{
	if (wd_pid >= 0)
		return;
	if (events_rd >= 0)
		close(events_rd);
	events_rd = fd;
	events_len = 0;
	awake = 1;
}
