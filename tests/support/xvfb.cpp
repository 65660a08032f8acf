/* Starts and stops a private Xvfb server: picks a display number whose
 * lock file and socket are absent, starts the server there (trying the
 * next number when another process won the race), and waits until its
 * Unix socket accepts a connection. */
#include "xvfb.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static pid_t server_pid = -1;
static int server_display = -1;
static int exit_hook_set;

enum {
	FIRST_DISPLAY = 100,
	DISPLAY_SPAN = 800,
	START_ATTEMPTS = 25,
	READY_TIMEOUT_MS = 15000,
	POLL_MS = 20,
};

static bool path_exists(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0;
}

static bool display_looks_free(int n)
{
	char lock[64], sock[64];
	snprintf(lock, sizeof lock, "/tmp/.X%d-lock", n);
	snprintf(sock, sizeof sock, "/tmp/.X11-unix/X%d", n);
	return !path_exists(lock) && !path_exists(sock);
}

static bool accepts_connection(int n)
{
	struct sockaddr_un addr;
	memset(&addr, 0, sizeof addr);
	addr.sun_family = AF_UNIX;
	snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", n);
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	if (fd < 0)
		return false;
	bool ok = connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0;
	close(fd);
	return ok;
}

static void sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
	}
}

static pid_t spawn_server(int n, int width, int height)
{
	char display[16], screen[48];
	snprintf(display, sizeof display, ":%d", n);
	snprintf(screen, sizeof screen, "%dx%dx24", width, height);
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	/* Child: die with the test process, keep its output quiet. */
	prctl(PR_SET_PDEATHSIG, SIGTERM);
	if (getppid() != parent)
		_exit(127);
	int devnull = open("/dev/null", O_RDWR);
	if (devnull >= 0) {
		dup2(devnull, 0);
		dup2(devnull, 1);
		dup2(devnull, 2);
	}
	execlp("Xvfb", "Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp", (char *)nullptr);
	_exit(127);
}

/* The pid written in display n's lock file, or -1. */
static long lock_owner(int n)
{
	char lock[64], text[32];
	snprintf(lock, sizeof lock, "/tmp/.X%d-lock", n);
	int fd = open(lock, O_RDONLY);
	if (fd < 0)
		return -1;
	ssize_t got = read(fd, text, sizeof text - 1);
	close(fd);
	if (got <= 0)
		return -1;
	text[got] = '\0';
	char *end = nullptr;
	long pid = strtol(text, &end, 10);
	return end == text ? -1 : pid;
}

/* Waits until our server on n accepts connections (true) or the child
 * exits. The lock file must name our child: a server another process
 * started on n in the meantime does not count. */
static bool wait_ready(pid_t pid, int n)
{
	for (int waited = 0; waited < READY_TIMEOUT_MS; waited += POLL_MS) {
		int status;
		if (waitpid(pid, &status, WNOHANG) == pid)
			return false;
		if (lock_owner(n) == (long)pid && accepts_connection(n))
			return true;
		sleep_ms(POLL_MS);
	}
	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	return false;
}

static void stop_at_exit(void)
{
	xvfb_stop();
}

int xvfb_start(int width, int height)
{
	if (server_pid > 0)
		return 0;
	if (width <= 0 || height <= 0)
		return -1;
	int n = FIRST_DISPLAY + (int)(getpid() % DISPLAY_SPAN);
	for (int attempt = 0; attempt < START_ATTEMPTS; attempt++, n++) {
		if (n >= FIRST_DISPLAY + DISPLAY_SPAN)
			n = FIRST_DISPLAY;
		if (!display_looks_free(n))
			continue;
		pid_t pid = spawn_server(n, width, height);
		if (pid < 0)
			return -1;
		if (!wait_ready(pid, n))
			continue; /* another server took n first, or Xvfb failed */
		server_pid = pid;
		server_display = n;
		char value[16];
		snprintf(value, sizeof value, ":%d", n);
		setenv("DISPLAY", value, 1);
		if (!exit_hook_set) {
			atexit(stop_at_exit);
			exit_hook_set = 1;
		}
		return 0;
	}
	return -1;
}

void xvfb_stop(void)
{
	if (server_pid <= 0)
		return;
	kill(server_pid, SIGTERM);
	waitpid(server_pid, nullptr, 0);
	server_pid = -1;
	server_display = -1;
}

int xvfb_display_number(void)
{
	return server_display;
}
