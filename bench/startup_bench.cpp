/* Whole-program figures of the real tidewick executable on a private Xvfb,
 * against the loopback fake workspace (tools/fake_slack) on the port of the
 * build's Web API base, compared in the same run with bench/gtk_baseline
 * (a bare GTK+ 2 window of the same size and title with one label).
 *
 * 1. Start-up to first paint from a full cache: eight conversations of
 *    fifty messages, written with the model's own API (model_watch,
 *    msg_insert rendering texts of bench/corpus/messages.txt, model_save).
 *    Measured from just before fork/exec to the first screen on the
 *    display, with the fake answering and with nothing listening, against
 *    the baseline's exec to its label on the display. The signal is the
 *    same for both programs: an Xlib client selects SubstructureNotify on
 *    the root window, takes the MapNotify of the child's top-level window
 *    named "Tidewick", and from then on, at every damage report of that
 *    window, reads a probe rectangle with XGetImage; the first paint is the
 *    first time the probe holds text (dark pixels): the first home row for
 *    tidewick, the centred label for the baseline. Medians of rounds that
 *    run the three cases one after another.
 *
 * 2. Peak resident memory (VmHWM of /proc/PID/status) of a session driven
 *    by xdotool taps against a workspace of eight conversations of 60 or
 *    more messages: start with an empty data directory, open every
 *    conversation (paging older and newer, a thread and mark read in the
 *    busiest), search, refresh from the home header, open a new DM and
 *    send in it; read after the refresh and again just before closing, and
 *    in a second process restarted from the cache. Compared with the
 *    baseline's VmHWM with its window shown, with the resident memory of
 *    both split by mapping (/proc/PID/smaps).
 *
 * 3. Requests per phase of that session, counted at the fake's request
 *    log: start-up, each flow, the second refresh pass (users all cached;
 *    one history request per conversation expected) and the restart from
 *    the cache. History requests with inclusive=true are quote fetches
 *    and counted apart from pages.
 *
 * Usage: startup_bench [--runs=N] [--sessions=N] [--part=paint|session]
 * Google Benchmark flags (--benchmark_*, as scripts/bench passes them) are
 * accepted and ignored: this program prints its own tables.
 */
#include "model/cache.h"
#include "model/ui_state.h"

#include <nlohmann/json.hpp>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "model/model_hooks.h"
#include "tests/support/xvfb.h"

/* The Xvfb starter is test-support code; the benchmark builds it in. */
#include "tests/support/xvfb.cpp"

/* Xlib last: its macros (None, Status, Bool) must not meet the C++ headers. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace
{

using nlohmann::json;

const int WIDTH = 1236, HEIGHT = 1648;
const int CONVERSATIONS = 8;       /* the home list and the model hold eight */
const int WORKSPACE_MESSAGES = 60; /* per conversation: more than one page */
const int QUIET_MS = 800;          /* no request for this long: a flow is over */
const int DARK = 0x60;             /* a text pixel: every channel below this */
const int TEXT_PIXELS = 30;        /* a probe holds text from this many on */
const char *const USER_TOKEN = "xoxp-1111-2222-sample";
const char *const DM_NAME = "marcus"; /* a user of the sample without a DM */
const char *const SEARCH_QUERY = "deploy";

/* The conversations kept from the sample: six channels the user is in and
 * two direct messages, in the order the fake lists them. */
const char *const KEEP[CONVERSATIONS] = {"C07GENERAL1", "C07ENGBACK1", "C07RANDOM01",
                                         "C07DESIGN01", "C07INCIDENT", "C07LEADS001",
                                         "D07ELENA001", "D07AIKO0001"};

/* ---- small helpers ---- */

double now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

void sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
	}
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

bool write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
	return close(fd) == 0 && ok;
}

std::string quote(const std::string &s)
{
	std::string q = "'";
	for (char c : s)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

/* Runs a command line through the shell; its exit status. */
int run(const std::string &cmd)
{
	int st = system(cmd.c_str());
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double median(std::vector<double> v)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool wait_until(const std::function<bool()> &pred, int timeout_ms, int step_ms = 50)
{
	double end = now_ms() + timeout_ms;
	while (!pred()) {
		if (now_ms() >= end)
			return false;
		sleep_ms(step_ms);
	}
	return true;
}

std::string make_temp_dir(const char *what)
{
	const char *tmp = getenv("TMPDIR");
	std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tw-" + what + "-XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

/* Port of the build's Web API base, read from the build's CMake cache. The
 * bench runs only when the base is the loopback fake,
 * "http://127.0.0.1:PORT/api/"; -1 otherwise. */
int api_port(void)
{
	std::string cache = read_file(std::string(TW_BINARY_DIR) + "/CMakeCache.txt");
	const std::string key = "TIDEWICK_API_BASE:STRING=http://127.0.0.1:";
	size_t at = cache.find(key);
	if (at == std::string::npos)
		return -1;
	char *end = nullptr;
	long port = strtol(cache.c_str() + at + key.size(), &end, 10);
	if (port <= 0 || port > 65535 || strncmp(end, "/api/\n", 6) != 0)
		return -1;
	return (int)port;
}

/* 1 when something accepts connections on 127.0.0.1:port. */
bool port_in_use(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return false;
	struct sockaddr_in a;
	memset(&a, 0, sizeof a);
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bool used = connect(fd, (struct sockaddr *)&a, sizeof a) == 0;
	close(fd);
	return used;
}

/* One plain HTTP/1.1 request with "Connection: close" to 127.0.0.1:port;
 * the answer's body, with the status in *status (-1 when there was no
 * answer). The fake answers with a Content-Length body. */
std::string http(int port, const char *verb, const std::string &path, int *status)
{
	*status = -1;
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return "";
	struct timeval tv = {10, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	struct sockaddr_in a;
	memset(&a, 0, sizeof a);
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	std::string answer;
	if (connect(fd, (struct sockaddr *)&a, sizeof a) == 0) {
		std::string req = std::string(verb) + " " + path +
		                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
		                  "Content-Length: 0\r\n\r\n";
		if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size()) {
			char buf[65536];
			ssize_t n;
			while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
				answer.append(buf, (size_t)n);
		}
	}
	close(fd);
	size_t head = answer.find("\r\n\r\n");
	if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || head == std::string::npos)
		return "";
	*status = (int)strtol(answer.c_str() + 9, nullptr, 10);
	return answer.substr(head + 4);
}

/* ---- the loopback fake workspace ---- */

class Fake
{
      public:
	~Fake()
	{
		stop();
	}

	/* Starts tools/fake_slack on the port; while another process holds
	 * the port, tries again for up to a minute. */
	bool start(const std::string &workspace, int port)
	{
		stop();
		port_ = port;
		double give_up = now_ms() + 60000;
		bool told = false;
		for (;;) {
			if (spawn(workspace))
				return true;
			if (now_ms() >= give_up)
				return false;
			if (!told) {
				fprintf(stderr, "startup_bench: port %d is taken; waiting for it\n",
				        port);
				told = true;
			}
			sleep_ms(1000);
		}
	}

	void stop()
	{
		if (pid_ <= 0)
			return;
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
		pid_ = -1;
	}

	/* Every Web API request since start or reset, in arrival order. */
	json requests()
	{
		int status;
		std::string body = http(port_, "GET", "/_fake/requests", &status);
		if (status != 200)
			return json::array();
		json r = json::parse(body, nullptr, false);
		return r.is_array() ? r : json::array();
	}

	size_t request_count()
	{
		return requests().size();
	}

	/* Forgets the requests and reloads the workspace file (posted
	 * messages and created DMs are dropped). */
	bool reset()
	{
		int status;
		http(port_, "POST", "/_fake/reset", &status);
		return status == 200;
	}

      private:
	bool spawn(const std::string &workspace)
	{
		int out[2];
		if (pipe2(out, O_CLOEXEC) != 0)
			return false;
		std::string bin = std::string(TW_BINARY_DIR) + "/tools/fake_slack/fake_slack";
		std::string port = std::to_string(port_);
		pid_t parent = getpid();
		pid_t pid = fork();
		if (pid < 0)
			return false;
		if (pid == 0) {
			prctl(PR_SET_PDEATHSIG, SIGTERM);
			if (getppid() != parent)
				_exit(127);
			dup2(out[1], 1);
			int null = open("/dev/null", O_WRONLY);
			if (null >= 0)
				dup2(null, 2);
			execl(bin.c_str(), bin.c_str(), "--workspace", workspace.c_str(), "--port",
			      port.c_str(), (char *)nullptr);
			_exit(127);
		}
		close(out[1]);
		std::string line;
		double until = now_ms() + 20000;
		while (line.find('\n') == std::string::npos && now_ms() < until) {
			struct pollfd p = {out[0], POLLIN, 0};
			if (poll(&p, 1, 100) <= 0)
				continue;
			char buf[256];
			ssize_t n = read(out[0], buf, sizeof buf);
			if (n <= 0)
				break;
			line.append(buf, (size_t)n);
		}
		close(out[0]);
		if (line.rfind("fake_slack listening on 127.0.0.1:", 0) == 0) {
			pid_ = pid;
			return true;
		}
		kill(pid, SIGTERM);
		waitpid(pid, nullptr, 0);
		return false;
	}

	pid_t pid_ = -1;
	int port_ = 0;
};

/* ---- the programs ---- */

struct launch {
	std::string program;  /* executable */
	std::string argument; /* one argument, or "" for none */
	std::string bin_dir;  /* folder put first in PATH, or "" */
	std::string log;      /* standard output and error are appended here */
	bool native = false;  /* every GDK window an X window, so that a
	                         session finds the widgets it taps */
};

pid_t spawn(const launch &l)
{
	std::string path = l.bin_dir.empty()
	                       ? std::string(getenv("PATH") ? getenv("PATH") : "")
	                       : l.bin_dir + ":" + (getenv("PATH") ? getenv("PATH") : "");
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (getppid() != parent)
		_exit(127);
	setenv("PATH", path.c_str(), 1);
	if (l.native)
		setenv("GDK_NATIVE_WINDOWS", "1", 1);
	int fd = open(l.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
	if (fd >= 0) {
		dup2(fd, 1);
		dup2(fd, 2);
		close(fd);
	}
	int null = open("/dev/null", O_RDONLY);
	if (null >= 0) {
		dup2(null, 0);
		close(null);
	}
	if (l.argument.empty())
		execl(l.program.c_str(), l.program.c_str(), (char *)nullptr);
	else
		execl(l.program.c_str(), l.program.c_str(), l.argument.c_str(), (char *)nullptr);
	_exit(127);
}

/* Exit status after the process ended by itself within timeout_ms; else
 * it is killed and the result is -1. */
int wait_exit(pid_t pid, int timeout_ms)
{
	int st = 0;
	double end = now_ms() + timeout_ms;
	while (waitpid(pid, &st, WNOHANG) == 0) {
		if (now_ms() >= end) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
			return -1;
		}
		sleep_ms(10);
	}
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

/* A "Key:   N kB" line of /proc/PID/status, in kB; -1 when missing. */
long status_kb(pid_t pid, const char *key)
{
	std::string text = read_file("/proc/" + std::to_string(pid) + "/status");
	size_t at = text.find(std::string("\n") + key + ":");
	if (at == std::string::npos)
		return -1;
	return strtol(text.c_str() + at + strlen(key) + 2, nullptr, 10);
}

/* Resident memory now, in kB, by what is mapped: each file (the
 * executable, each library, fonts) by its name, the heap, and "[anon]"
 * for other anonymous memory. */
std::map<std::string, long> rss_by_mapping(pid_t pid)
{
	std::map<std::string, long> out;
	std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps"));
	std::string line, current = "[anon]";
	while (std::getline(in, line)) {
		if (line.compare(0, 4, "Rss:") == 0) {
			out[current] += strtol(line.c_str() + 4, nullptr, 10);
			continue;
		}
		/* A mapping's first line: "start-end perms offset dev inode [path]". */
		size_t dash = line.find('-');
		if (dash == std::string::npos || dash == 0 ||
		    !std::all_of(line.begin(), line.begin() + (long)dash,
		                 [](char ch) { return isxdigit((unsigned char)ch) != 0; }))
			continue;
		std::istringstream f(line);
		std::string range, perms, offset, dev, inode, path;
		f >> range >> perms >> offset >> dev >> inode;
		std::getline(f, path);
		path.erase(0, path.find_first_not_of(' '));
		current = path.empty() ? "[anon]" : path.substr(path.rfind('/') + 1);
	}
	return out;
}

/* ---- watching the display ---- */

/* A rectangle of the window that holds text once the first screen is on
 * the display. */
struct probe {
	int x, y, w, h;
};

/* The first home row of tidewick (below the header, above the row's
 * separator line), and the baseline's centred label. */
const probe TIDEWICK_PROBE = {0, 90, 600, 36};
const probe BASELINE_PROBE = {0, HEIGHT / 2 - 24, WIDTH, 48};

struct paint_times {
	double map_ms = -1;   /* exec to the MapNotify of the window */
	double paint_ms = -1; /* exec to text in the probe */
};

/* A window may vanish between an event and a request about it; the
 * request then simply fails (XGetImage gives NULL, XFetchName 0). */
int ignore_x_error(Display *, XErrorEvent *)
{
	return 0;
}

class Watcher
{
      public:
	~Watcher()
	{
		if (dpy_)
			XCloseDisplay(dpy_);
	}

	bool open()
	{
		dpy_ = XOpenDisplay(nullptr);
		if (!dpy_)
			return false;
		XSetErrorHandler(ignore_x_error);
		int error_base;
		if (!XDamageQueryExtension(dpy_, &damage_base_, &error_base))
			return false;
		root_ = DefaultRootWindow(dpy_);
		XSelectInput(dpy_, root_, SubstructureNotifyMask);
		wm_pid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
		protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
		delete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
		XSync(dpy_, False);
		return true;
	}

	/* Forgets the events of earlier programs; call right before a spawn. */
	void drain()
	{
		XSync(dpy_, False);
		while (XPending(dpy_)) {
			XEvent ev;
			XNextEvent(dpy_, &ev);
		}
	}

	/* Waits for the top-level window "Tidewick" of pid to be mapped and,
	 * with a probe, for text in it. Times are from t0 (now_ms). The
	 * window, or 0 on a timeout. */
	Window watch(pid_t pid, double t0, const probe *p, paint_times *out, int timeout_ms = 20000)
	{
		*out = paint_times();
		Window win = 0;
		Damage damage = 0;
		bool damaged = false;
		double end = now_ms() + timeout_ms, last_check = 0;
		while (now_ms() < end) {
			while (XPending(dpy_)) {
				XEvent ev;
				XNextEvent(dpy_, &ev);
				if (!win && ev.type == MapNotify && ev.xmap.event == root_ &&
				    is_ours(ev.xmap.window, pid)) {
					win = ev.xmap.window;
					out->map_ms = now_ms() - t0;
					if (!p)
						return win;
					damage = XDamageCreate(dpy_, win, XDamageReportNonEmpty);
					damaged = true;
				} else if (win && ev.type == damage_base_ + XDamageNotify) {
					XDamageSubtract(dpy_, damage, 0, 0);
					damaged = true;
				}
			}
			/* The probe is read after each batch of damage reports, and
			 * every 20 ms besides in case a report was folded into an
			 * earlier one. */
			if (win && (damaged || now_ms() - last_check >= 20)) {
				damaged = false;
				last_check = now_ms();
				if (has_text(win, *p)) {
					out->paint_ms = now_ms() - t0;
					XDamageDestroy(dpy_, damage);
					XSync(dpy_, False);
					return win;
				}
			}
			struct pollfd pf = {ConnectionNumber(dpy_), POLLIN, 0};
			poll(&pf, 1, 20);
		}
		if (damage)
			XDamageDestroy(dpy_, damage);
		return win;
	}

	/* Asks the window to close as a window manager does. */
	void close_window(Window w)
	{
		XEvent ev;
		memset(&ev, 0, sizeof ev);
		ev.xclient.type = ClientMessage;
		ev.xclient.window = w;
		ev.xclient.message_type = protocols_;
		ev.xclient.format = 32;
		ev.xclient.data.l[0] = (long)delete_;
		ev.xclient.data.l[1] = CurrentTime;
		XSendEvent(dpy_, w, False, NoEventMask, &ev);
		XSync(dpy_, False);
	}

	/* Dark pixels in the probe of the window; -1 when it cannot be read. */
	int text_pixels(Window w, const probe &p)
	{
		XImage *img =
		    XGetImage(dpy_, w, p.x, p.y, (unsigned)p.w, (unsigned)p.h, AllPlanes, ZPixmap);
		if (!img)
			return -1;
		int n = 0;
		for (int y = 0; y < p.h; y++)
			for (int x = 0; x < p.w; x++) {
				unsigned long px = XGetPixel(img, x, y);
				if (channel(px, img->red_mask) < DARK &&
				    channel(px, img->green_mask) < DARK &&
				    channel(px, img->blue_mask) < DARK)
					n++;
			}
		XDestroyImage(img);
		return n;
	}

      private:
	static int channel(unsigned long px, unsigned long mask)
	{
		if (!mask)
			return 0;
		int shift = 0;
		while (!((mask >> shift) & 1))
			shift++;
		unsigned long v = (px & mask) >> shift;
		unsigned long max = mask >> shift;
		return (int)(v * 255 / max);
	}

	bool has_text(Window w, const probe &p)
	{
		return text_pixels(w, p) >= TEXT_PIXELS;
	}

	/* The window is named "Tidewick" and, when it says, belongs to pid. */
	bool is_ours(Window w, pid_t pid)
	{
		char *name = nullptr;
		if (!XFetchName(dpy_, w, &name) || !name)
			return false;
		bool named = strcmp(name, "Tidewick") == 0;
		XFree(name);
		if (!named)
			return false;
		Atom type;
		int format;
		unsigned long items, after;
		unsigned char *data = nullptr;
		bool same = true;
		if (XGetWindowProperty(dpy_, w, wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format,
		                       &items, &after, &data) == Success &&
		    data && items == 1 && format == 32)
			same = (pid_t)(*(unsigned long *)data) == pid;
		if (data)
			XFree(data);
		return same;
	}

	Display *dpy_ = nullptr;
	Window root_ = 0;
	int damage_base_ = 0;
	Atom wm_pid_ = 0, protocols_ = 0, delete_ = 0;
};

/* ---- the workspace and the cache ---- */

struct conversation {
	std::string id, name;
	std::vector<std::string> ts; /* top-level messages, newest first */
};

std::string source_dir(void)
{
	return std::string(TW_BENCH_DIR) + "/..";
}

std::string ts_text(long long seconds, int micros)
{
	char buf[40];
	snprintf(buf, sizeof buf, "%lld.%06d", seconds, micros);
	return buf;
}

/* The sample workspace cut to the eight conversations of KEEP (so the home
 * list shows all of them without eviction), each given at least
 * WORKSPACE_MESSAGES top-level messages: the missing ones are texts of the
 * sample's plain messages (mentions, links, emoji, permalinks and all)
 * posted an hour apart before the conversation's first message. Writes
 * dir/workspace.json; fills convs in the list order. The path, or "" when
 * the sample cannot be read. */
std::string build_workspace(const std::string &dir, std::vector<conversation> *convs)
{
	json w = json::parse(read_file(source_dir() + "/tools/fake_slack/sample_workspace.json"),
	                     nullptr, false);
	if (!w.is_object() || !w["messages"].is_object())
		return "";
	std::set<std::string> keep(KEEP, KEEP + CONVERSATIONS);
	std::vector<json> pool;
	for (auto &[id, list] : w["messages"].items())
		for (auto &m : list)
			if (!m.contains("subtype") && !m.contains("files") &&
			    !m.contains("bot_id") && !m.contains("attachments") &&
			    m.contains("user"))
				pool.push_back({{"user", m["user"]}, {"text", m["text"]}});
	if (pool.empty())
		return "";
	std::map<std::string, std::string> user_names;
	for (auto &u : w["users"]) {
		std::string name = u.value("display_name", "");
		user_names[u["id"]] = name.empty() ? u.value("real_name", "") : name;
	}

	json channels = json::array(), ims = json::array(), messages = json::object();
	std::map<std::string, std::string> names;
	for (auto &c : w["channels"])
		if (keep.count(c["id"])) {
			channels.push_back(c);
			names[c["id"]] = c["name"];
		}
	for (auto &c : w["ims"])
		if (keep.count(c["id"])) {
			ims.push_back(c);
			names[c["id"]] = user_names[c["user"]];
		}
	size_t next = 0;
	for (const char *id : KEEP) {
		json list = w["messages"].contains(id) ? w["messages"][id] : json::array();
		long long first = 0;
		for (auto &m : list) {
			long long s = ts_seconds(m["ts"].get<std::string>().c_str());
			if (!first || s < first)
				first = s;
		}
		for (int k = (int)list.size(); k < WORKSPACE_MESSAGES; k++) {
			json m = pool[next++ % pool.size()];
			m["ts"] = ts_text(first - 3600LL * (k + 1), 100000 + k);
			list.push_back(m);
		}
		messages[id] = list;
		conversation c;
		c.id = id;
		c.name = names[id];
		for (auto &m : list)
			c.ts.push_back(m["ts"]);
		std::sort(c.ts.begin(), c.ts.end(), [](const std::string &a, const std::string &b) {
			return ts_cmp(a.c_str(), b.c_str()) > 0;
		});
		convs->push_back(c);
	}
	w["channels"] = channels;
	w["ims"] = ims;
	w["messages"] = messages;
	std::string path = dir + "/workspace.json";
	write_file(path, w.dump(1));
	return path;
}

/* Message texts as the Web API returns them, one per line of the corpus
 * file with \\, \n, \t and \r escaped. */
std::vector<std::string> corpus_texts(void)
{
	std::vector<std::string> out;
	std::istringstream in(read_file(std::string(TW_BENCH_DIR) + "/corpus/messages.txt"));
	std::string line;
	while (std::getline(in, line)) {
		std::string t;
		for (size_t i = 0; i < line.size(); i++) {
			if (line[i] != '\\' || i + 1 == line.size()) {
				t += line[i];
				continue;
			}
			char e = line[++i];
			t += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
		}
		out.push_back(t);
	}
	return out;
}

const char *const PEOPLE[] = {"Elena Márquez", "José",      "Aiko 愛子", "Priya Raman",
                              "marcus",        "Françoise", "Ben K.",    "Zoë 🌱"};

/* Mentions of the corpus resolve to the names of people, as the users
 * cache would answer them. */
int corpus_name(void *, const char *id, char *out, size_t cap)
{
	unsigned h = 0;
	for (const char *p = id; *p; p++)
		h = h * 31 + (unsigned char)*p;
	text_copy(out, cap, PEOPLE[h % (sizeof PEOPLE / sizeof PEOPLE[0])]);
	return 1;
}

/* Permalinks of the corpus become quotes, as the quote fetcher would
 * render them. */
int corpus_quote(void *, const char *, const char *, char *author, size_t author_cap, char *text,
                 size_t text_cap)
{
	text_copy(author, author_cap, PEOPLE[0]);
	text_copy(text, text_cap,
	          "Deploy of v2.4.1 is done; the <https://example.com/deploys/1234|dashboard> "
	          "looks green :white_check_mark:");
	return 0;
}

/* Writes data_dir/cache as the program leaves it after reading every
 * conversation: the conversations in list order, each with its fifty
 * newest timestamps carrying corpus texts rendered by the program's
 * renderer through msg_insert, its high-water mark at the newest message
 * and older pages available. Without a UI state file the home screen is
 * the one shown. */
bool build_cache(const std::string &data_dir, const std::vector<conversation> &convs)
{
	static struct model m;
	std::vector<std::string> texts = corpus_texts();
	if (texts.empty())
		return false;
	struct render_options opt;
	memset(&opt, 0, sizeof opt);
	opt.resolve_mention = corpus_name;
	opt.fetch_quote = corpus_quote;
	model_init(&m, CONVERSATIONS);
	size_t next = 0;
	for (const conversation &c : convs) {
		if (model_watch(&m, c.id.c_str(), c.name.c_str()) != 0)
			return false;
		struct channel_entry *e = model_find(&m, c.id.c_str());
		if (!e)
			return false;
		for (size_t j = 0; j < c.ts.size() && j < MODEL_MAX_MESSAGES; j++) {
			static struct incoming_message in;
			memset(&in, 0, sizeof in);
			text_copy(in.ts, sizeof in.ts, c.ts[j].c_str());
			text_copy(in.user, sizeof in.user, "U07ELENA002");
			text_copy(in.text, sizeof in.text, texts[next++ % texts.size()].c_str());
			msg_insert(e, &in, PEOPLE[j % (sizeof PEOPLE / sizeof PEOPLE[0])], &opt);
		}
		text_copy(e->newest_seen, sizeof e->newest_seen, c.ts[0].c_str());
		e->has_more = 1;
	}
	m.open_channel_id[0] = '\0';
	/* The program's save writes the UI state file beside the cache. */
	struct ui_state home = {};
	text_copy(home.screen, sizeof home.screen, "home");
	return model_save(&m, data_dir.c_str()) == 0 && ui_state_save(data_dir.c_str(), &home) == 0;
}

/* ---- what every part shares ---- */

struct context {
	int port = -1;         /* the build's Web API port on 127.0.0.1 */
	std::string dir;       /* temporary root of this run */
	std::string workspace; /* the trimmed and extended workspace file */
	std::vector<conversation> convs;
	std::string tidewick, baseline;
	Watcher x;
	Fake fake;
};

/* dir/data with a config (user token, that data directory, eight
 * conversations watched) and the smallest text size, and dir/bin, whose
 * lipc-set-prop stands in for the device's property tool. The config path. */
std::string make_home(const std::string &dir)
{
	mkdir(dir.c_str(), 0700);
	mkdir((dir + "/data").c_str(), 0700);
	mkdir((dir + "/bin").c_str(), 0755);
	write_file(dir + "/bin/lipc-set-prop", "#!/bin/sh\nexit 0\n", 0755);
	/* The tap positions below are the smallest text size's geometry. */
	write_file(dir + "/data/settings", "text_size=20\n", 0600);
	std::string cfg = dir + "/data/tidewick.cfg";
	write_file(cfg,
	           std::string("# tidewick config v1\ntoken=") + USER_TOKEN + "\ndata_dir=" + dir +
	               "/data\nwatch_limit=" + std::to_string(CONVERSATIONS) + "\n",
	           0600);
	return cfg;
}

launch tidewick_launch(const context &c, const std::string &home)
{
	return {c.tidewick, home + "/data/tidewick.cfg", home + "/bin", home + "/program.log"};
}

/* ---- 1. start-up to first paint ---- */

struct paint_case {
	explicit paint_case(const char *l) : label(l)
	{
	}
	const char *label;
	std::vector<double> map, paint, hwm_kb;
	std::map<std::string, long> rss; /* of the last run that read memory */
	int failed = 0;
	int bad_exit = 0;
};

/* The baseline's memory with its window shown. */
struct baseline_memory {
	double hwm_kb = 0;               /* median VmHWM */
	std::map<std::string, long> rss; /* by mapping, one run */
};

/* One run: exec, the window mapped, text in the probe; the peak resident
 * memory a moment later when asked for; then the window is closed and the
 * program must end with status 0. */
void paint_once(context &c, const launch &l, const probe &p, paint_case *out, bool memory)
{
	c.x.drain();
	double t0 = now_ms();
	pid_t pid = spawn(l);
	paint_times t;
	Window w = pid > 0 ? c.x.watch(pid, t0, &p, &t) : 0;
	if (w && t.paint_ms >= 0) {
		out->map.push_back(t.map_ms);
		out->paint.push_back(t.paint_ms);
		if (memory) {
			sleep_ms(300);
			out->hwm_kb.push_back((double)status_kb(pid, "VmHWM"));
			out->rss = rss_by_mapping(pid);
		}
	} else {
		out->failed++;
	}
	if (pid <= 0)
		return;
	if (w)
		c.x.close_window(w);
	if (wait_exit(pid, 30000) != 0)
		out->bad_exit++;
}

/* The cache as build_cache wrote it, and no UI state: the home screen. */
void restore_cache(const std::string &home)
{
	std::filesystem::copy_file(home + "/pristine/cache", home + "/data/cache",
	                           std::filesystem::copy_options::overwrite_existing);
	std::filesystem::remove(home + "/data/ui-state");
}

void print_paint(const paint_case &pc, const paint_case *base)
{
	if (pc.paint.empty()) {
		printf("  %-34s no run reached the first paint (%d failed)\n", pc.label, pc.failed);
		return;
	}
	auto [lo, hi] = std::minmax_element(pc.paint.begin(), pc.paint.end());
	printf("  %-34s map %6.1f ms   paint %6.1f ms   [%5.1f .. %5.1f]  n=%zu", pc.label,
	       median(pc.map), median(pc.paint), *lo, *hi, pc.paint.size());
	if (base && !base->paint.empty())
		printf("   %.2fx baseline (target <= 1.3x)",
		       median(pc.paint) / median(base->paint));
	printf("\n");
	if (pc.failed || pc.bad_exit)
		printf("  %-34s %d runs without a first paint, %d without exit status 0\n", "",
		       pc.failed, pc.bad_exit);
}

bool part_paint(context &c, int runs, baseline_memory *base_mem)
{
	std::string home = c.dir + "/paint";
	make_home(home);
	mkdir((home + "/pristine").c_str(), 0700);
	if (!build_cache(home + "/pristine", c.convs)) {
		fprintf(stderr, "startup_bench: could not write the cache\n");
		return false;
	}
	struct stat st;
	stat((home + "/pristine/cache").c_str(), &st);
	launch base = {c.baseline, "", "", home + "/baseline.log"};
	launch tw = tidewick_launch(c, home);

	paint_case b("gtk_baseline"), up("tidewick, fake answering"),
	    down("tidewick, nothing listening");
	int skipped_down = 0;
	/* Round 0 warms the caches (fontconfig, the page cache) and is not
	 * counted. */
	for (int round = 0; round <= runs; round++) {
		paint_case scratch("");
		bool count = round > 0;
		if (!c.fake.start(c.workspace, c.port)) {
			fprintf(stderr, "startup_bench: the fake workspace did not start\n");
			return false;
		}
		paint_once(c, base, BASELINE_PROBE, count ? &b : &scratch, true);
		restore_cache(home);
		paint_once(c, tw, TIDEWICK_PROBE, count ? &up : &scratch, false);
		c.fake.stop();
		if (port_in_use(c.port)) {
			skipped_down++;
			continue;
		}
		restore_cache(home);
		paint_once(c, tw, TIDEWICK_PROBE, count ? &down : &scratch, false);
	}
	printf("start-up to first paint: exec to the first screen on the display, from a cache of "
	       "%d conversations x %d messages (%lld bytes); medians of %d rounds\n",
	       (int)c.convs.size(), MODEL_MAX_MESSAGES, (long long)st.st_size, runs);
	print_paint(b, nullptr);
	print_paint(up, &b);
	print_paint(down, &b);
	if (skipped_down)
		printf("  (%d rounds without the nothing-listening case: another process held port "
		       "%d)\n",
		       skipped_down, c.port);
	base_mem->hwm_kb = median(b.hwm_kb);
	base_mem->rss = b.rss;
	return true;
}

/* ---- 2 and 3. a session: peak memory and requests ---- */

/* Request kinds in table order; "history" are pages, "quote" the history
 * requests for one quoted message (inclusive=true). */
const char *const KINDS[] = {"auth.test",
                             "conversations.list",
                             "users.info",
                             "history",
                             "quote",
                             "conversations.replies",
                             "search.messages",
                             "conversations.open",
                             "chat.postMessage",
                             "conversations.mark"};
const char *const KIND_HEAD[] = {"auth", "list", "users", "hist", "quote",
                                 "repl", "srch", "open",  "post", "mark"};
const int KIND_COUNT = (int)(sizeof KINDS / sizeof KINDS[0]);

std::string form_value(const json &r, const char *key)
{
	for (auto &kv : r["form"])
		if (kv[0] == key)
			return kv[1];
	return "";
}

std::string kind_of(const json &r)
{
	std::string m = r["method"];
	if (m != "conversations.history")
		return m;
	return form_value(r, "inclusive") == "true" ? "quote" : "history";
}

int count_kind(const json &reqs, const char *kind)
{
	int n = 0;
	for (auto &r : reqs)
		n += kind_of(r) == kind;
	return n;
}

/* Conversations asked for a history page. */
size_t channels_paged(const json &reqs)
{
	std::set<std::string> seen;
	for (auto &r : reqs)
		if (kind_of(r) == "history")
			seen.insert(form_value(r, "channel"));
	return seen.size();
}

struct phase {
	explicit phase(const std::string &title) : name(title)
	{
	}
	std::string name;
	int times = 0; /* actions folded into this row */
	std::map<std::string, int> n;
	int other = 0, total = 0;
	json reqs = json::array();
};

void add_requests(phase *p, const json &reqs)
{
	p->times++;
	for (auto &r : reqs) {
		std::string k = kind_of(r);
		bool known = std::find(KINDS, KINDS + KIND_COUNT, k) != KINDS + KIND_COUNT;
		if (known)
			p->n[k]++;
		else
			p->other++;
		p->total++;
		p->reqs.push_back(r);
	}
}

/* The real program under the watcher, driven with xdotool. */
class Session
{
      public:
	Session(context &c, const std::string &home) : c_(c), home_(home)
	{
	}
	~Session()
	{
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
	}

	bool start()
	{
		c_.x.drain();
		double t0 = now_ms();
		launch l = tidewick_launch(c_, home_);
		l.native = true;
		pid_ = spawn(l);
		paint_times t;
		win_ = pid_ > 0 ? c_.x.watch(pid_, t0, nullptr, &t) : 0;
		return win_ != 0;
	}

	/* Closes the window; the exit status (-1: killed after 30 s). */
	int close()
	{
		if (pid_ <= 0)
			return -1;
		c_.x.close_window(win_);
		int rc = wait_exit(pid_, 30000);
		pid_ = -1;
		return rc;
	}

	void tap(int x, int y)
	{
		run("xdotool mousemove --window " + std::to_string(win_) + " " + std::to_string(x) +
		    " " + std::to_string(y) + " click 1");
	}
	void type(const std::string &text)
	{
		run("xdotool type --delay 30 " + quote(text));
	}
	void key(const char *keysym)
	{
		run(std::string("xdotool key ") + keysym);
	}

	/* The window's child X windows (rows, buttons, entries), as
	 * {x, y, w, h} in window coordinates: the taps below find their
	 * targets among them, as the end-to-end tests do. */
	std::vector<std::array<int, 4>> subwindows()
	{
		std::vector<std::array<int, 4>> out;
		std::string cmd = "xwininfo -tree -id " + std::to_string(win_) + " 2>/dev/null";
		FILE *p = popen(cmd.c_str(), "r");
		if (!p)
			return out;
		char line[512];
		while (fgets(line, sizeof line, p)) {
			const char *geo = strstr(line, ")  ");
			int w, h, x, y, ax, ay;
			if (geo && sscanf(geo + 3, "%dx%d+%d+%d +%d+%d", &w, &h, &x, &y, &ax, &ay) == 6)
				out.push_back({ax, ay, w, h});
		}
		pclose(p);
		return out;
	}
	/* Taps the middle of the first subwindow that pick() takes, in the
	 * order less() gives; false when there is none. */
	bool tap_found(const std::function<bool(const std::array<int, 4> &)> &pick,
	               const std::function<bool(const std::array<int, 4> &, const std::array<int, 4> &)> &less)
	{
		std::vector<std::array<int, 4>> all = subwindows(), found;
		for (const auto &r : all)
			if (pick(r))
				found.push_back(r);
		if (found.empty())
			return false;
		std::sort(found.begin(), found.end(), less);
		tap(found[0][0] + found[0][2] / 2, found[0][1] + found[0][3] / 2);
		return true;
	}

	long hwm_kb()
	{
		return pid_ > 0 ? status_kb(pid_, "VmHWM") : -1;
	}
	std::map<std::string, long> rss()
	{
		return pid_ > 0 ? rss_by_mapping(pid_) : std::map<std::string, long>();
	}

	std::string ui_state()
	{
		return read_file(home_ + "/data/ui-state");
	}
	/* Conversation ids in model order (home row order), from the cache. */
	std::vector<std::string> model_ids()
	{
		std::vector<std::string> ids;
		std::string cache = read_file(home_ + "/data/cache");
		for (int i = 0; i < MODEL_MAX_CHANNELS; i++) {
			std::string key = "\nc" + std::to_string(i) + ".id=";
			size_t at = cache.find(key);
			if (at == std::string::npos)
				break;
			at += key.size();
			ids.push_back(cache.substr(at, cache.find('\n', at) - at));
		}
		return ids;
	}

      private:
	context &c_;
	std::string home_;
	pid_t pid_ = -1;
	Window win_ = 0;
};

/* Screen positions of the 1236 x 1648 panel at the 20 px text size (the
 * header and the home rows); the pager and the message rows are found
 * among the window's subwindows. */
const int HEADER_Y = 24, ROW0_Y = 88, ROW_H = 44;
const int MARK_READ_X = 1132;
const int PANEL_W = 1236, PANEL_H = 1648;
using rect = std::array<int, 4>;
/* The footer's buttons end at the panel's bottom: "older" is the
 * leftmost, "newer" the rightmost. */
bool footer_button(const rect &r)
{
	return r[1] + r[3] > PANEL_H - 20 && r[3] > 20 && r[2] < PANEL_W;
}
bool left_first(const rect &a, const rect &b)
{
	return a[0] < b[0];
}
bool right_first(const rect &a, const rect &b)
{
	return a[0] > b[0];
}
/* A message row: a full-width tap area between the header and the
 * footer, taller than a day strip; the middle third opens its thread. */
bool message_row(const rect &r)
{
	return r[0] == 0 && r[2] == PANEL_W && r[1] >= 88 && r[1] + r[3] <= PANEL_H - 64 && r[3] > 40;
}
bool top_first(const rect &a, const rect &b)
{
	return a[1] < b[1];
}
const int SEARCH_ENTRY_Y = 1574, DM_ENTRY_Y = 1626, ENTRY_X = 600;
const int SEND_X = 1176, SEND_Y = 124;

/* Centre of the on-screen key at (row, column). */
int key_x(int row, int col)
{
	return (row == 0 ? 17 : 77) + 121 * col + 56;
}
int key_y(int row)
{
	return 1256 + 96 * row + 44;
}

struct session_result {
	std::vector<phase> phases;
	long hwm_browse_kb = -1;         /* after every conversation, a thread, a search, a pass */
	long hwm_end_kb = -1;            /* and a new DM and a send, just before closing */
	long hwm_restart_kb = -1;        /* a restart from the cache after its pass */
	std::map<std::string, long> rss; /* just before closing, by mapping */
	int has_more_start = -1;         /* conversations with "older" after start-up */
	int has_more_pass = -1;          /* and after the second pass (saved at close) */
	int exit_status = -1;
	bool complete = false;
};

class Driver
{
      public:
	Driver(context &c, session_result *out) : c_(c), out_(out)
	{
	}

	/* Waits until no request has reached the fake for QUIET_MS. */
	void settle()
	{
		size_t n = c_.fake.request_count();
		double still = now_ms(), end = now_ms() + 60000;
		while (now_ms() - still < QUIET_MS && now_ms() < end) {
			sleep_ms(100);
			size_t m = c_.fake.request_count();
			if (m != n) {
				n = m;
				still = now_ms();
			}
		}
	}

	/* Runs one action and files the requests it caused under name: act(),
	 * then done(requests since the action) must hold within 30 s, then the
	 * fake must stay quiet. */
	bool step(const std::string &name, const std::function<void()> &act,
	          const std::function<bool(const json &)> &done)
	{
		size_t from = c_.fake.request_count();
		act();
		bool ok = wait_until(
		    [&] {
			    json all = c_.fake.requests();
			    return done(
			        json(all.begin() + (long)std::min(from, all.size()), all.end()));
		    },
		    30000, 50);
		settle();
		json all = c_.fake.requests();
		json slice(all.begin() + (long)std::min(from, all.size()), all.end());
		file(ok ? name : name + " (TIMED OUT)", slice);
		return ok;
	}

	void file(const std::string &name, const json &reqs)
	{
		for (phase &p : out_->phases)
			if (p.name == name) {
				add_requests(&p, reqs);
				return;
			}
		out_->phases.push_back(phase(name));
		add_requests(&out_->phases.back(), reqs);
	}

      private:
	context &c_;
	session_result *out_;
};

/* The eng-backend channel: more than a page of messages, threads. */
const char *const PAGED_CHANNEL = "C07ENGBACK1";

/* Conversations whose has_more flag (the "older" button) is set in the
 * cache file. */
int cached_has_more(const std::string &data_dir)
{
	std::string cache = read_file(data_dir + "/cache");
	int n = 0;
	for (int i = 0; i < MODEL_MAX_CHANNELS; i++) {
		std::string key = "\nc" + std::to_string(i) + ".has_more=";
		size_t at = cache.find(key);
		n += at != std::string::npos && cache.compare(at + key.size(), 1, "1") == 0;
	}
	return n;
}

/* First process: start with an empty data directory, open every
 * conversation (paging, a thread and mark read in the paged channel),
 * search, refresh from the home header, start a DM and send in it, read
 * the peak memory and close. Second process: restart from the cache as it
 * was before the DM, close. */
bool run_session(context &c, int index, session_result *out)
{
	std::string home = c.dir + "/session" + std::to_string(index);
	make_home(home);
	/* The taps below are placed for the smallest text size (the original
	 * 20 px geometry), as the end-to-end tests place theirs. */
	write_file(home + "/data/settings", "# tidewick settings\ntext_size=20\n", 0600);
	if (!c.fake.start(c.workspace, c.port))
		return false;
	Session s(c, home);
	Driver d(c, out);
	auto kind_seen = [](const char *kind) {
		return [kind](const json &r) { return count_kind(r, kind) >= 1; };
	};
	auto all_paged = [](const json &r) { return channels_paged(r) >= (size_t)CONVERSATIONS; };
	/* The header tap. Back to the home list the save records the home
	 * screen; back from a thread or the search results to the same model
	 * screen nothing is written (and nothing asked): the quiet wait of the
	 * step lets the repaint finish. */
	const std::string home_state = "screen=home\nchannel=\n";
	auto back = [&](const char *name, bool to_home) {
		d.step(
		    name, [&] { s.tap(300, HEADER_Y); },
		    [&](const json &) { return !to_home || s.ui_state() == home_state; });
	};

	/* The home list, then the first refresh pass over every conversation. */
	if (!d.step(
	        "start-up, empty data directory", [&] { s.start(); }, all_paged))
		return false;
	out->has_more_start = cached_has_more(home + "/data");

	std::vector<std::string> ids = s.model_ids();
	for (size_t i = 0; i < ids.size(); i++) {
		const std::string want = "screen=channel\nchannel=" + ids[i] + "\n";
		d.step(
		    "open a conversation", [&] { s.tap(300, ROW0_Y + ROW_H * (int)i + ROW_H / 2); },
		    [&](const json &) { return s.ui_state() == want; });
		if (ids[i] == PAGED_CHANNEL) {
			/* A page back and forward again: what the fake holds of
			 * this channel is in the cache already, so the pages come
			 * from the model and ask for nothing. */
			auto any = [](const json &) { return true; };
			d.step(
			    "older page", [&] { s.tap_found(footer_button, left_first); }, any);
			d.step(
			    "newer page", [&] { s.tap_found(footer_button, right_first); }, any);
			d.step(
			    "open a thread", [&] { s.tap_found(message_row, top_first); },
			    kind_seen("conversations.replies"));
			back("back (header)", false);
			d.step(
			    "mark read", [&] { s.tap(MARK_READ_X, HEADER_Y); },
			    kind_seen("conversations.mark"));
		}
		back("back (header)", true);
	}
	d.step(
	    "search",
	    [&] {
		    s.tap(ENTRY_X, SEARCH_ENTRY_Y);
		    s.type(SEARCH_QUERY);
		    s.key("Return");
	    },
	    kind_seen("search.messages"));
	back("back (header)", false);

	/* The home header: the home list again, then a pass with every user
	 * in the users cache; filed as two phases, split at the pass's first
	 * history request. */
	{
		session_result tmp;
		Driver t(c, &tmp);
		t.step(
		    "header", [&] { s.tap(300, HEADER_Y); }, all_paged);
		json home_part = json::array(), pass = json::array();
		bool in_pass = false;
		for (auto &r : tmp.phases[0].reqs) {
			in_pass = in_pass || kind_of(r) == "history";
			(in_pass ? pass : home_part).push_back(r);
		}
		d.file("home header: home list", home_part);
		d.file("home header: second refresh pass", pass);
	}
	out->hwm_browse_kb = s.hwm_kb();
	/* What the restart below starts from: the eight conversations. */
	for (const char *f : {"cache", "ui-state"})
		std::filesystem::copy_file(home + "/data/" + f, home + "/" + f + ".kept",
		                           std::filesystem::copy_options::overwrite_existing);

	d.step(
	    "new DM",
	    [&] {
		    s.tap(ENTRY_X, DM_ENTRY_Y);
		    s.type(DM_NAME);
		    s.key("Return");
	    },
	    kind_seen("conversations.open"));
	d.step(
	    "send",
	    [&] {
		    s.tap(key_x(1, 5), key_y(1)); /* h */
		    s.tap(key_x(0, 7), key_y(0)); /* i */
		    s.tap(SEND_X, SEND_Y);
	    },
	    kind_seen("chat.postMessage"));
	out->hwm_end_kb = s.hwm_kb();
	out->rss = s.rss();
	out->exit_status = s.close();
	/* A changed has_more alone is saved with the next save: the one at
	 * shutdown at the latest. No history request came after the pass. */
	out->has_more_pass = cached_has_more(home + "/data");

	/* A second start from the cache as it was before the DM (and the
	 * workspace without it): the pass asks only for what is newer than
	 * each conversation's high-water mark. */
	for (const char *f : {"cache", "ui-state"})
		std::filesystem::copy_file(home + "/" + f + ".kept", home + "/data/" + f,
		                           std::filesystem::copy_options::overwrite_existing);
	c.fake.reset();
	d.step(
	    "restart from the cache", [&] { s.start(); }, all_paged);
	out->hwm_restart_kb = s.hwm_kb();
	int again = s.close();
	if (out->exit_status == 0)
		out->exit_status = again;
	c.fake.stop();
	out->complete = true;
	return true;
}

void print_phases(const std::vector<phase> &phases)
{
	printf("  %-36s", "phase");
	for (const char *h : KIND_HEAD)
		printf(" %5s", h);
	printf(" %5s %6s\n", "other", "total");
	for (const phase &p : phases) {
		std::string name = p.name;
		if (p.times > 1)
			name += " (" + std::to_string(p.times) + "x)";
		printf("  %-36s", name.c_str());
		for (const char *k : KINDS) {
			auto it = p.n.find(k);
			printf(" %5d", it == p.n.end() ? 0 : it->second);
		}
		printf(" %5d %6d\n", p.other, p.total);
	}
}

const phase *find_phase(const std::vector<phase> &phases, const char *name)
{
	for (const phase &p : phases)
		if (p.name == name)
			return &p;
	return nullptr;
}

/* The pass over eight conversations with every user cached: one history
 * page per conversation is the whole cost; anything more is listed. */
void check_second_pass(const std::vector<phase> &phases)
{
	const phase *p = find_phase(phases, "home header: second refresh pass");
	if (!p)
		return;
	int pages = p->n.count("history") ? p->n.at("history") : 0;
	int quotes = p->n.count("quote") ? p->n.at("quote") : 0;
	printf("second refresh pass over %d conversations: %d history requests (expected %d), "
	       "%d quote fetches, %d requests in all: %s\n",
	       CONVERSATIONS, pages, CONVERSATIONS, quotes, p->total,
	       pages == CONVERSATIONS && p->total == CONVERSATIONS ? "ok" : "MORE THAN EXPECTED");
	if (p->total == CONVERSATIONS)
		return;
	std::map<std::string, int> per;
	for (auto &r : p->reqs)
		per[kind_of(r) + " " + form_value(r, "channel") + " " + form_value(r, "user") +
		    " " + form_value(r, "oldest")]++;
	for (auto &[what, n] : per)
		printf("    %dx %s\n", n, what.c_str());
}

/* Resident memory by mapping, the session's first process against the
 * baseline: each mapping that differs by at least 256 kB, largest first;
 * the other libraries and fonts that only tidewick maps, summed; the rest
 * in one line. */
void print_rss(const std::map<std::string, long> &tw, const std::map<std::string, long> &base)
{
	std::set<std::string> names;
	for (auto &[k, v] : tw)
		names.insert(k);
	for (auto &[k, v] : base)
		names.insert(k);
	std::vector<std::pair<long, std::string>> rows;
	long only_tw = 0, rest_tw = 0, rest_base = 0, sum_tw = 0, sum_base = 0;
	int only_count = 0;
	for (const std::string &k : names) {
		long a = tw.count(k) ? tw.at(k) : 0, b = base.count(k) ? base.at(k) : 0;
		sum_tw += a;
		sum_base += b;
		if (labs(a - b) >= 256) {
			rows.push_back({a - b, k});
		} else if (!base.count(k) && k[0] != '[') {
			only_tw += a;
			only_count++;
		} else {
			rest_tw += a;
			rest_base += b;
		}
	}
	std::sort(rows.rbegin(), rows.rend());
	printf("  resident at that moment, by mapping (kB)       tidewick  baseline  difference\n");
	for (auto &[diff, k] : rows)
		printf("    %-44s %8ld  %8ld  %+10ld\n", k.c_str(), tw.count(k) ? tw.at(k) : 0,
		       base.count(k) ? base.at(k) : 0, diff);
	std::string other = std::to_string(only_count) + " other files only tidewick maps";
	printf("    %-44s %8ld  %8d  %+10ld\n", other.c_str(), only_tw, 0, only_tw);
	printf("    %-44s %8ld  %8ld  %+10ld\n", "everything else", rest_tw, rest_base,
	       rest_tw - rest_base);
	printf("    %-44s %8ld  %8ld  %+10ld\n", "total (VmRSS)", sum_tw, sum_base,
	       sum_tw - sum_base);
}

/* Conversations holding more than one page at the fake. */
int older_available(const context &c)
{
	int n = 0;
	for (const conversation &conv : c.convs)
		n += conv.ts.size() > (size_t)MODEL_MAX_MESSAGES;
	return n;
}

bool part_session(context &c, int sessions, baseline_memory base_mem)
{
	std::vector<session_result> results((size_t)sessions);
	for (int i = 0; i < sessions; i++)
		if (!run_session(c, i, &results[(size_t)i]))
			fprintf(stderr, "startup_bench: session %d did not complete\n", i + 1);
	if (base_mem.hwm_kb <= 0) {
		paint_case b("gtk_baseline");
		launch base = {c.baseline, "", "", c.dir + "/baseline.log"};
		for (int i = 0; i <= 5; i++) {
			paint_case scratch("");
			paint_once(c, base, BASELINE_PROBE, i ? &b : &scratch, true);
		}
		base_mem.hwm_kb = median(b.hwm_kb);
		base_mem.rss = b.rss;
	}
	std::vector<double> browse, end, restart;
	for (const session_result &r : results) {
		if (r.hwm_browse_kb > 0)
			browse.push_back((double)r.hwm_browse_kb);
		if (r.hwm_end_kb > 0)
			end.push_back((double)r.hwm_end_kb);
		if (r.hwm_restart_kb > 0)
			restart.push_back((double)r.hwm_restart_kb);
	}
	double base = base_mem.hwm_kb;
	printf("peak resident memory (VmHWM), medians of %zu sessions:\n", end.size());
	printf("  %-58s %7.0f kB\n", "gtk_baseline, window shown", base);
	const struct {
		const char *label;
		const std::vector<double> &v;
		bool target;
	} rows[] = {
	    {"tidewick: every conversation, a thread, a search, a pass", browse, false},
	    {"tidewick: ... then a new DM and a send; before closing", end, true},
	    {"tidewick: restart from the cache, after its pass", restart, false},
	};
	for (const auto &r : rows) {
		if (r.v.empty())
			continue;
		double m = median(r.v);
		printf("  %-58s %7.0f kB  %+6.0f kB = %4.1f MB above%s\n", r.label, m, m - base,
		       (m - base) / 1024.0, r.target ? " (target <= 12 MB)" : "");
	}
	if (!results.empty() && !results[0].rss.empty() && !base_mem.rss.empty())
		print_rss(results[0].rss, base_mem.rss);
	for (size_t i = 0; i < results.size(); i++)
		if (results[i].exit_status != 0)
			printf("  session %zu: exit status %d after closing (expected 0)\n", i + 1,
			       results[i].exit_status);

	if (results.empty() || results[0].phases.empty())
		return false;
	printf("requests at the fake workspace per phase (session 1; quote = history with "
	       "inclusive=true):\n");
	print_phases(results[0].phases);
	for (size_t i = 1; i < results.size(); i++) {
		bool same = results[i].phases.size() == results[0].phases.size();
		for (size_t k = 0; same && k < results[i].phases.size(); k++)
			same = results[i].phases[k].n == results[0].phases[k].n;
		if (!same)
			printf("  (session %zu counted differently)\n", i + 1);
	}
	check_second_pass(results[0].phases);
	printf(
	    "conversations with older messages at the fake: %d of %d; with has_more set (\"older\" "
	    "enabled) after start-up: %d, after the second pass (cache saved at close): %d\n",
	    older_available(c), CONVERSATIONS, results[0].has_more_start, results[0].has_more_pass);
	return results[0].complete;
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 10, sessions = 3;
	std::string part;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (strncmp(a, "--runs=", 7) == 0)
			runs = (int)strtol(a + 7, nullptr, 10);
		else if (strncmp(a, "--sessions=", 11) == 0)
			sessions = (int)strtol(a + 11, nullptr, 10);
		else if (strncmp(a, "--part=", 7) == 0)
			part = a + 7;
		else if (strncmp(a, "--benchmark_", 12) != 0) {
			fprintf(stderr, "usage: startup_bench [--runs=N] [--sessions=N] "
			                "[--part=paint|session]\n");
			return 2;
		}
	}
	if (runs < 1 || sessions < 1)
		return 2;

	context c;
	c.port = api_port();
	if (c.port < 0) {
		printf("startup_bench: skipped: the build's Web API base is not "
		       "http://127.0.0.1:PORT/api/ (configure -DTIDEWICK_API_BASE=...)\n");
		return 0;
	}
	c.tidewick = std::string(TW_BINARY_DIR) + "/tidewick";
	c.baseline = std::string(TW_BINARY_DIR) + "/bench/gtk_baseline";
	for (const std::string &p :
	     {c.tidewick, c.baseline, std::string(TW_BINARY_DIR) + "/tools/fake_slack/fake_slack"})
		if (access(p.c_str(), X_OK) != 0) {
			fprintf(stderr, "startup_bench: %s is not built\n", p.c_str());
			return 1;
		}
	if (run("command -v xdotool >/dev/null") != 0) {
		fprintf(stderr, "startup_bench: xdotool is missing\n");
		return 1;
	}
	if (xvfb_start(WIDTH, HEIGHT) != 0 || !c.x.open()) {
		fprintf(stderr, "startup_bench: no private X display\n");
		return 1;
	}
	c.dir = make_temp_dir("startup-bench");
	if (c.dir.empty())
		return 1;
	c.workspace = build_workspace(c.dir, &c.convs);
	if (c.workspace.empty() || c.convs.size() != (size_t)CONVERSATIONS) {
		fprintf(stderr, "startup_bench: the sample workspace could not be read\n");
		std::filesystem::remove_all(c.dir);
		return 1;
	}
	printf("tidewick %s against the fake workspace on 127.0.0.1:%d, display :%d\n",
	       c.tidewick.c_str(), c.port, xvfb_display_number());

	bool ok = true;
	baseline_memory base_mem;
	if (part.empty() || part == "paint")
		ok = part_paint(c, runs, &base_mem) && ok;
	if (part.empty() || part == "session")
		ok = part_session(c, sessions, base_mem) && ok;
	c.fake.stop();
	std::filesystem::remove_all(c.dir);
	return ok ? 0 : 1;
}
