/* Tests of the power watchdog against real processes: the child it forks,
 * the shell commands it runs and the pipe that stops it. The command hook
 * records into a file because it runs in the child. */
#include "device/power.h"

#include "device/power_hooks.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace
{

const char *const kKillWebreader = "pids=$(pgrep -x webreader); [ -n \"$pids\" ] && kill $pids";
const char *const kKillBrowserd = "pids=$(pgrep -x browserd); [ -n \"$pids\" ] && kill $pids";

struct TempDir {
	fs::path path;
	TempDir()
	{
		char tmpl[] = "/tmp/tw-power-XXXXXX";
		const char *made = mkdtemp(tmpl);
		EXPECT_NE(made, nullptr);
		path = made ? made : "/tmp";
	}
	~TempDir()
	{
		std::error_code ec;
		fs::remove_all(path, ec);
	}
};

/* Hook that appends "<pid> <command>" to the file whose descriptor is at
 * user, in one write so lines of several processes never mix. */
void record_to_fd(void *user, const char *command)
{
	int fd = *static_cast<int *>(user);
	std::string line = std::to_string(getpid()) + " " + command + "\n";
	ssize_t n = write(fd, line.data(), line.size());
	(void)n;
}

struct Record {
	int pid;
	std::string command;
};

std::vector<Record> read_records(const fs::path &file)
{
	std::vector<Record> out;
	std::ifstream in(file);
	std::string line;
	while (std::getline(in, line)) {
		size_t sp = line.find(' ');
		if (sp == std::string::npos)
			continue;
		out.push_back({std::stoi(line.substr(0, sp)), line.substr(sp + 1)});
	}
	return out;
}

/* How long a process may take to do what a test waits for: only a failing
 * test waits this long, so it is sized for a loaded two-core machine. */
const auto kPatience = std::chrono::seconds(60);

/* Waits until the file holds at least n records (giving up after kPatience). */
std::vector<Record> wait_records(const fs::path &file, size_t n)
{
	auto until = std::chrono::steady_clock::now() + kPatience;
	std::vector<Record> got = read_records(file);
	while (got.size() < n && std::chrono::steady_clock::now() < until) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		got = read_records(file);
	}
	return got;
}

/* State letter of /proc/<pid>/stat, or 0 when the process is gone. */
char process_state(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	size_t close_paren = text.rfind(')');
	if (close_paren == std::string::npos || close_paren + 2 >= text.size())
		return 0;
	return text[close_paren + 2];
}

/* Waits for a child of this process to end; returns its wait status, or -1
 * when it did not end within kPatience. */
int wait_child(pid_t pid)
{
	auto until = std::chrono::steady_clock::now() + kPatience;
	for (;;) {
		int status = 0;
		pid_t got = waitpid(pid, &status, WNOHANG);
		if (got == pid)
			return status;
		if (got < 0 || std::chrono::steady_clock::now() >= until)
			return -1;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

void expect_pass(const std::vector<Record> &recs, size_t first, int pid)
{
	ASSERT_GE(recs.size(), first + 3);
	EXPECT_EQ(recs[first].command, POWER_VETO_ON);
	EXPECT_EQ(recs[first + 1].command, kKillWebreader);
	EXPECT_EQ(recs[first + 2].command, kKillBrowserd);
	for (size_t i = first; i < first + 3; i++)
		EXPECT_EQ(recs[i].pid, pid);
}

class Power : public ::testing::Test
{
      protected:
	TempDir dir;
	fs::path log = dir.path / "commands";
	int log_fd = -1;

	void SetUp() override
	{
		log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
		ASSERT_GE(log_fd, 0);
		power_set_exec(record_to_fd, &log_fd);
	}
	void TearDown() override
	{
		power_watchdog_stop();
		power_set_exec(nullptr, nullptr);
		power_set_interval_ms(0);
		if (log_fd >= 0)
			close(log_fd);
	}
};

} // namespace

TEST_F(Power, PassHandsTheHookThreeCommandLinesInOrder)
{
	power_watchdog_pass();
	std::vector<Record> recs = read_records(log);
	ASSERT_EQ(recs.size(), 3u);
	expect_pass(recs, 0, getpid());
}

TEST_F(Power, VetoClearRunsOnlyTheOffCommand)
{
	power_veto_clear();
	std::vector<Record> recs = read_records(log);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].command, POWER_VETO_OFF);
	EXPECT_EQ(power_watchdog_running(), 0);
}

TEST_F(Power, StopWithoutAWatchdogReturnsMinusOneAndDoesNothing)
{
	EXPECT_EQ(power_watchdog_running(), 0);
	EXPECT_EQ(power_watchdog_stop(), -1);
	EXPECT_EQ(power_watchdog_running(), 0);
	EXPECT_TRUE(read_records(log).empty());
}

TEST_F(Power, TwoStartsLeaveOneChildWhosePidStopReturns)
{
	ASSERT_EQ(power_watchdog_start(), 0);
	ASSERT_EQ(power_watchdog_start(), 0);
	EXPECT_EQ(power_watchdog_running(), 1);

	/* The first pass runs at once in the child, not in this process. */
	std::vector<Record> recs = wait_records(log, 3);
	ASSERT_GE(recs.size(), 3u);
	int child = recs[0].pid;
	EXPECT_NE(child, getpid());
	expect_pass(recs, 0, child);

	EXPECT_EQ(power_watchdog_stop(), child);
	EXPECT_EQ(power_watchdog_running(), 0);
	/* No second child was forked: nothing is left to reap. */
	errno = 0;
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
	EXPECT_EQ(errno, ECHILD);
	EXPECT_EQ(power_watchdog_stop(), -1);
	for (const Record &r : read_records(log))
		EXPECT_EQ(r.pid, child);
}

TEST_F(Power, StartAfterStopForksANewChild)
{
	ASSERT_EQ(power_watchdog_start(), 0);
	int first = power_watchdog_stop();
	ASSERT_GT(first, 0);
	EXPECT_EQ(power_watchdog_running(), 0);

	ASSERT_EQ(power_watchdog_start(), 0);
	EXPECT_EQ(power_watchdog_running(), 1);
	int second = power_watchdog_stop();
	ASSERT_GT(second, 0);
	EXPECT_NE(second, first);
}

TEST_F(Power, PassRepeatsAfterEachInterval)
{
	power_set_interval_ms(20);
	ASSERT_EQ(power_watchdog_start(), 0);
	std::vector<Record> recs = wait_records(log, 9);
	int child = power_watchdog_stop();
	ASSERT_GT(child, 0);
	for (size_t first = 0; first < 9; first += 3) {
		SCOPED_TRACE("pass starting at record " + std::to_string(first));
		expect_pass(recs, first, child);
	}
}

TEST_F(Power, StopSurvivesAChildThatAlreadyDied)
{
	ASSERT_EQ(power_watchdog_start(), 0);
	std::vector<Record> recs = wait_records(log, 1);
	ASSERT_FALSE(recs.empty());
	int child = recs[0].pid;
	ASSERT_EQ(kill(child, SIGKILL), 0);
	/* Wait until it is a zombie: its end of the pipe is closed then. */
	auto until = std::chrono::steady_clock::now() + kPatience;
	while (process_state(child) != 'Z' && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	ASSERT_EQ(process_state(child), 'Z');

	signal(SIGPIPE, SIG_DFL);
	EXPECT_EQ(power_watchdog_stop(), child);
	EXPECT_EQ(power_watchdog_running(), 0);
}

int signal_log_fd = -1;

void note_signal(int)
{
	ssize_t n = write(signal_log_fd, "0 signal\n", 9);
	(void)n;
}

/* A signal that interrupts the child's wait only restarts the wait: no
 * extra pass, no exit. */
TEST_F(Power, SignalDuringTheWaitNeitherEndsTheChildNorRunsAPass)
{
	struct sigaction on = {}, saved = {};
	on.sa_handler = note_signal;
	sigemptyset(&on.sa_mask);
	signal_log_fd = log_fd;
	ASSERT_EQ(sigaction(SIGUSR1, &on, &saved), 0);
	int started = power_watchdog_start();
	sigaction(SIGUSR1, &saved, nullptr); /* the child keeps its copy */
	ASSERT_EQ(started, 0);
	std::vector<Record> recs = wait_records(log, 3);
	ASSERT_EQ(recs.size(), 3u);
	int child = recs[0].pid;

	ASSERT_EQ(kill(child, SIGUSR1), 0);
	recs = wait_records(log, 4);
	ASSERT_EQ(recs.size(), 4u);
	EXPECT_EQ(recs[3].command, "signal");
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	char state = process_state(child);
	EXPECT_TRUE(state != 'Z' && state != 0) << "the child ended on a signal";
	EXPECT_EQ(power_watchdog_stop(), child);
	EXPECT_EQ(read_records(log).size(), 4u);
}

/* A parent that dies without a stop, after starting a long-lived program
 * of its own: the watchdog must notice the closed pipe and end by itself,
 * and the other program must not keep the pipe open. */
TEST_F(Power, ChildEndsByItselfWhenTheParentDies)
{
	/* Orphans are reparented to this process, so it can reap them. */
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	int report[2];
	ASSERT_EQ(pipe(report), 0);
	pid_t parent = fork();
	ASSERT_GE(parent, 0);
	if (parent == 0) {
		close(report[0]);
		if (power_watchdog_start() != 0)
			_exit(2);
		pid_t other = fork();
		if (other == 0) {
			execl("/bin/sleep", "sleep", "30", (char *)NULL);
			_exit(127);
		}
		int pids = other;
		if (write(report[1], &pids, sizeof pids) != sizeof pids)
			_exit(3);
		pause();
		_exit(0);
	}
	close(report[1]);
	int other = -1;
	ASSERT_EQ(read(report[0], &other, sizeof other), (ssize_t)sizeof other);
	close(report[0]);

	std::vector<Record> recs = wait_records(log, 3);
	ASSERT_GE(recs.size(), 3u);
	int watchdog = recs[0].pid;
	EXPECT_NE(watchdog, parent);

	ASSERT_EQ(kill(parent, SIGKILL), 0);
	ASSERT_EQ(waitpid(parent, nullptr, 0), parent);

	int status = wait_child(watchdog);
	EXPECT_NE(status, -1) << "the watchdog outlived its parent";
	if (status != -1) {
		EXPECT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), 0);
	} else {
		kill(watchdog, SIGKILL);
		waitpid(watchdog, nullptr, 0);
	}
	kill(other, SIGKILL);
	waitpid(other, nullptr, 0);
	/* One pass, then only the wait that the closed pipe cut short. */
	EXPECT_EQ(read_records(log).size(), 3u);
}

TEST_F(Power, ChildDoesNotRunTheParentsExitHandlers)
{
	static int marker_fd = -1;
	fs::path marker = dir.path / "exit-handlers";
	pid_t parent = fork();
	ASSERT_GE(parent, 0);
	if (parent == 0) {
		marker_fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
		atexit([] {
			ssize_t n = write(marker_fd, "x", 1);
			(void)n;
		});
		if (power_watchdog_start() != 0)
			_exit(2);
		if (power_watchdog_stop() <= 0)
			_exit(3);
		exit(0);
	}
	int status = wait_child(parent);
	ASSERT_NE(status, -1);
	ASSERT_TRUE(WIFEXITED(status));
	ASSERT_EQ(WEXITSTATUS(status), 0);
	std::ifstream in(marker);
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_EQ(text, "x");
}

/* Without a hook the commands go to /bin/sh: a stand-in lipc-set-prop on
 * PATH records its arguments, and a process named exactly "webreader" is
 * ended while one whose name merely contains it lives on. */
TEST_F(Power, ShellRunsTheVetoAndEndsOnlyExactNames)
{
	power_set_exec(nullptr, nullptr);
	fs::path bin = dir.path / "bin";
	fs::create_directories(bin);
	fs::path calls = dir.path / "lipc-calls";
	{
		std::ofstream tool(bin / "lipc-set-prop");
		tool << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
	}
	fs::permissions(bin / "lipc-set-prop", fs::perms::owner_all);
	fs::copy_file("/bin/sleep", bin / "webreader");
	fs::copy_file("/bin/sleep", bin / "webreader2");

	auto spawn = [](const fs::path &program) {
		pid_t pid = fork();
		if (pid == 0) {
			execl(program.c_str(), program.filename().c_str(), "30", (char *)NULL);
			_exit(127);
		}
		return pid;
	};
	pid_t target = spawn(bin / "webreader");
	pid_t decoy = spawn(bin / "webreader2");
	ASSERT_GT(target, 0);
	ASSERT_GT(decoy, 0);
	/* Wait until both run under their own names. */
	auto until = std::chrono::steady_clock::now() + kPatience;
	auto named = [](pid_t pid, const char *want) {
		std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
		std::string name;
		std::getline(in, name);
		return name == want;
	};
	while (!(named(target, "webreader") && named(decoy, "webreader2")) &&
	       std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));

	const char *old_path = getenv("PATH");
	std::string saved = old_path ? old_path : "";
	setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
	power_watchdog_pass();
	power_veto_clear();
	setenv("PATH", saved.c_str(), 1);

	int status = wait_child(target);
	EXPECT_NE(status, -1) << "webreader was not ended";
	if (status != -1) {
		EXPECT_TRUE(WIFSIGNALED(status));
		EXPECT_EQ(WTERMSIG(status), SIGTERM);
	}
	EXPECT_EQ(waitpid(decoy, nullptr, WNOHANG), 0) << "a process with another name was ended";
	kill(target, SIGKILL);
	kill(decoy, SIGKILL);
	waitpid(target, nullptr, 0);
	waitpid(decoy, nullptr, 0);

	std::ifstream in(calls);
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_EQ(text, "com.lab126.powerd preventScreenSaver 1\n"
	                "com.lab126.powerd preventScreenSaver 0\n");
}

/* ---- the screen saver's events ---- */

namespace
{

/* Polls the events pipe until an event other than NONE comes (or the
 * patience runs out: NONE). */
int next_event()
{
	auto until = std::chrono::steady_clock::now() + kPatience;
	while (std::chrono::steady_clock::now() < until) {
		struct pollfd p = {power_events_fd(), POLLIN, 0};
		if (poll(&p, 1, 100) <= 0)
			continue;
		int event = power_events_read();
		if (event != POWER_EVENT_NONE)
			return event;
	}
	return POWER_EVENT_NONE;
}

/* The listener hook's script: a sleep event amid other lines, then, once
 * the test writes to the control pipe, a wake event split over two writes;
 * then it waits to be ended. Runs in the listener process. */
int control_rd = -1;

void scripted_listener(void *user, const char *command)
{
	int log_fd = *static_cast<int *>(user);
	std::string line = std::to_string(getpid()) + " listen " + command + "\n";
	ssize_t n = write(log_fd, line.data(), line.size());
	const char *first = "appActivating 1\ngoingToScreenSaverNot 1\ngoingToScreenSaver 2\n";
	n = write(STDOUT_FILENO, first, strlen(first));
	char c;
	n = read(control_rd, &c, 1);
	n = write(STDOUT_FILENO, "outOfScr", 8);
	usleep(50 * 1000);
	n = write(STDOUT_FILENO, "eenSaver 1\n", 11);
	(void)n;
	pause();
}

} // namespace

TEST(PowerEvents, ALineNamesAnEventByItsFirstWord)
{
	const struct {
		const char *line;
		int event;
	} rows[] = {
	    {"goingToScreenSaver", POWER_EVENT_SLEEP},
	    {"goingToScreenSaver 2", POWER_EVENT_SLEEP},
	    {"goingToScreenSaver\r", POWER_EVENT_SLEEP},
	    {"outOfScreenSaver 1", POWER_EVENT_WAKE},
	    {"outOfScreenSaver\t1", POWER_EVENT_WAKE},
	    {"outofscreensaver 1", POWER_EVENT_NONE},
	    {"goingToScreenSaverX", POWER_EVENT_NONE},
	    {" goingToScreenSaver", POWER_EVENT_NONE},
	    {"wakeupFromSuspend 0", POWER_EVENT_NONE},
	    {"", POWER_EVENT_NONE},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.line);
		EXPECT_EQ(power_event_parse(row.line, (int)strlen(row.line)), row.event);
	}
	EXPECT_EQ(power_event_parse(nullptr, 3), POWER_EVENT_NONE);
	EXPECT_EQ(power_event_parse("goingToScreenSaver", 5), POWER_EVENT_NONE);
}

/* The listener's lines reach the parent: other events are passed over, a
 * line split over two writes still counts, and the parent counts as
 * asleep from the screen saver's start to its end. Stop ends the
 * listener. */
TEST_F(Power, TheListenersEventsReachTheParent)
{
	int control[2];
	ASSERT_EQ(pipe(control), 0);
	control_rd = control[0];
	power_set_listener(scripted_listener, &log_fd);
	EXPECT_EQ(power_events_fd(), -1);
	EXPECT_EQ(power_events_read(), POWER_EVENT_ENDED);
	ASSERT_EQ(power_watchdog_start(), 0);
	power_set_listener(nullptr, nullptr); /* the child keeps its copy */
	ASSERT_GE(power_events_fd(), 0);
	EXPECT_EQ(power_awake(), 1);
	EXPECT_EQ(next_event(), POWER_EVENT_SLEEP);
	EXPECT_EQ(power_awake(), 0);
	ASSERT_EQ(write(control[1], "w", 1), 1);
	EXPECT_EQ(next_event(), POWER_EVENT_WAKE);
	EXPECT_EQ(power_awake(), 1);

	int listener = -1;
	for (const Record &r : read_records(log))
		if (r.command == std::string("listen ") + POWER_LISTEN)
			listener = r.pid;
	ASSERT_GT(listener, 0) << "the listener ran the command";
	ASSERT_GT(power_watchdog_stop(), 0);
	EXPECT_EQ(kill(listener, 0), -1) << "the listener outlived the watchdog";
	EXPECT_EQ(errno, ESRCH);
	EXPECT_EQ(power_events_fd(), -1);
	close(control[0]);
	close(control[1]);
}

/* The real command through the shell, with a stand-in lipc-wait-event on
 * the PATH: it is asked for powerd's two events, and what it prints counts. */
TEST_F(Power, TheShellRunsLipcWaitEventForPowerdsTwoEvents)
{
	fs::path bin = dir.path / "bin";
	fs::create_directories(bin);
	fs::path args = dir.path / "args";
	{
		std::ofstream tool(bin / "lipc-wait-event");
		tool << "#!/bin/sh\necho \"$*\" > '" << args.string() << "'\n"
		     << "echo goingToScreenSaver 1\nexec sleep 30\n";
	}
	fs::permissions(bin / "lipc-wait-event", fs::perms::owner_all);
	const char *old_path = getenv("PATH");
	std::string saved = old_path ? old_path : "";
	setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
	int started = power_watchdog_start();
	setenv("PATH", saved.c_str(), 1);
	ASSERT_EQ(started, 0);
	EXPECT_EQ(next_event(), POWER_EVENT_SLEEP);
	EXPECT_EQ(power_awake(), 0);
	std::ifstream in(args);
	std::string line;
	std::getline(in, line);
	EXPECT_EQ(line, "-m com.lab126.powerd goingToScreenSaver,outOfScreenSaver");
	EXPECT_GT(power_watchdog_stop(), 0);
	EXPECT_EQ(power_awake(), 1) << "without a watchdog the program counts as awake";
}

/* Off the device there is no lipc-wait-event: the listener ends at once
 * and is tried again at every pass, and no event ever comes. */
TEST_F(Power, OffTheDeviceNoEventComesAndTheProgramIsAwake)
{
	power_set_interval_ms(20);
	const char *old_path = getenv("PATH");
	std::string saved = old_path ? old_path : "";
	setenv("PATH", "/nonexistent", 1);
	int started = power_watchdog_start();
	setenv("PATH", saved.c_str(), 1);
	ASSERT_EQ(started, 0);
	wait_records(log, 15); /* five passes, each with a try of the listener */
	struct pollfd p = {power_events_fd(), POLLIN, 0};
	EXPECT_EQ(poll(&p, 1, 100), 0);
	EXPECT_EQ(power_events_read(), POWER_EVENT_NONE);
	EXPECT_EQ(power_awake(), 1);
	EXPECT_GT(power_watchdog_stop(), 0);
}

/* A watchdog that dies takes its listener along: the events pipe closes
 * and the reader is told to stop watching it. */
TEST_F(Power, TheEventsEndWhenTheWatchdogDies)
{
	int control[2];
	ASSERT_EQ(pipe(control), 0);
	control_rd = control[0];
	power_set_listener(scripted_listener, &log_fd);
	ASSERT_EQ(power_watchdog_start(), 0);
	power_set_listener(nullptr, nullptr);
	EXPECT_EQ(next_event(), POWER_EVENT_SLEEP);
	std::vector<Record> recs = wait_records(log, 1);
	ASSERT_FALSE(recs.empty());
	int watchdog = -1;
	for (const Record &r : recs)
		if (r.command == POWER_VETO_ON)
			watchdog = r.pid;
	ASSERT_GT(watchdog, 0);
	ASSERT_EQ(kill(watchdog, SIGKILL), 0);
	EXPECT_EQ(next_event(), POWER_EVENT_ENDED);
	close(control[0]);
	close(control[1]);
}
