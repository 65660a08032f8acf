/* End-to-end driver of the real tidewick executable; see app.h. */
#include "app.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

std::string e2e_sh(const std::string &cmd, int *rc)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p) {
		if (rc)
			*rc = -1;
		return out;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, p)) > 0)
		out.append(buf, n);
	int st = pclose(p);
	if (rc)
		*rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	return out;
}

std::string e2e_read(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

bool e2e_exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

long long e2e_now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool e2e_wait(const std::function<bool()> &pred, int timeout_ms, int step_ms)
{
	long long end = e2e_now_ms() + timeout_ms;
	for (;;) {
		if (pred())
			return true;
		if (e2e_now_ms() >= end)
			return pred();
		usleep(step_ms * 1000);
	}
}

static std::string quote(const std::string &s)
{
	std::string q = "'";
	for (char c : s) {
		if (c == '\'')
			q += "'\\''";
		else
			q += c;
	}
	return q + "'";
}

App::App()
{
	char tmpl[] = "/tmp/tidewick-e2e.XXXXXX";
	const char *d = mkdtemp(tmpl);
	dir_ = d ? d : "/tmp";
	mkdir((dir_ + "/data").c_str(), 0700);
	mkdir((dir_ + "/bin").c_str(), 0755);
	/* The device's property tool, recording each call instead. */
	std::string lipc = dir_ + "/bin/lipc-set-prop";
	std::ofstream(lipc) << "#!/bin/sh\necho \"$*\" >> " << quote(lipc_log()) << "\n";
	chmod(lipc.c_str(), 0755);
}

App::~App()
{
	kill_now();
	e2e_sh("rm -rf " + quote(dir_));
}

void App::write_config(const std::string &text)
{
	std::string path = config_path();
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (fd >= 0) {
		ssize_t w = write(fd, text.data(), text.size());
		(void)w;
		close(fd);
	}
}

void App::write_settings(const std::string &text)
{
	std::ofstream(settings_path(), std::ios::binary | std::ios::trunc) << text;
}

bool App::start()
{
	std::string bin = std::string(TW_BINARY_DIR) + "/tidewick";
	std::string path = dir_ + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
	std::string cfg = config_path();
	std::string err = stderr_path();
	pid_ = fork();
	if (pid_ < 0)
		return false;
	if (pid_ == 0) {
		setenv("PATH", path.c_str(), 1);
		/* Every GDK window a real X window, so that xwininfo shows the
		 * widgets of a screen. */
		setenv("GDK_NATIVE_WINDOWS", "1", 1);
		int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
		if (fd >= 0) {
			dup2(fd, 2);
			close(fd);
		}
		int null = open("/dev/null", O_RDWR);
		if (null >= 0) {
			dup2(null, 0);
			dup2(null, 1);
			close(null);
		}
		execl(bin.c_str(), bin.c_str(), cfg.c_str(), (char *)NULL);
		_exit(127);
	}
	status_ = -1;
	window_ = 0;
	canvas_ = {0, 0, 0, 0};
	return true;
}

bool App::running()
{
	if (pid_ <= 0)
		return false;
	int st;
	pid_t r = waitpid(pid_, &st, WNOHANG);
	if (r == pid_) {
		status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
		pid_ = -1;
		return false;
	}
	return r == 0;
}

bool App::wait_window(int timeout_ms)
{
	std::string cmd = "xdotool search --onlyvisible --pid " + std::to_string(pid_) +
			  " --name '^Tidewick$' 2>/dev/null";
	bool shown = e2e_wait(
		[&] {
			std::string out = e2e_sh(cmd);
			window_ = strtoul(out.c_str(), NULL, 10);
			if (!window_)
				return false;
			e2e_sh("xdotool windowmove " + std::to_string(window_) + " 0 0");
			return true;
		},
		timeout_ms, 200);
	/* What the program said helps more than "false" when it never showed. */
	if (!shown)
		fprintf(stderr, "no window; program %s, its standard error:\n%s\n",
			running() ? "still running" : "ended", e2e_read(stderr_path()).c_str());
	return shown;
}

void App::tap(int x, int y)
{
	e2e_sh("xdotool mousemove --window " + std::to_string(window_) + " " + std::to_string(x) +
	       " " + std::to_string(y) + " click 1");
}

void App::tap(const XRect &r)
{
	tap(r.x + r.w / 2, r.y + r.h / 2);
}

void App::type(const std::string &text)
{
	e2e_sh("xdotool type --delay 30 " + quote(text));
}

void App::key(const std::string &keysym)
{
	e2e_sh("xdotool key " + quote(keysym));
}

void App::screenshot(const std::string &name)
{
	std::string dir = std::string(TW_BINARY_DIR) + "/e2e-screens";
	mkdir(dir.c_str(), 0755);
	e2e_sh(std::string(TW_BINARY_DIR) + "/tools/xshot/xshot " + quote(dir + "/" + name + ".png") +
	       " " + std::to_string(window_));
}

std::vector<XRect> App::subwindows()
{
	std::vector<XRect> out;
	std::string tree = e2e_sh("xwininfo -tree -id " + std::to_string(window_) + " 2>/dev/null");
	std::istringstream in(tree);
	std::string line;
	/* Lines like:  0x200011 (has no name): ()  1116x56+0+1584  +0+1584
	 * indented by three more spaces per level below the window's own
	 * children (five spaces). */
	std::vector<int> open; /* index of the last window at each depth */
	while (std::getline(in, line)) {
		int w, h, x, y, ax, ay;
		const char *geo = strstr(line.c_str(), ")  ");
		if (!geo)
			continue;
		if (sscanf(geo + 3, "%dx%d+%d+%d +%d+%d", &w, &h, &x, &y, &ax, &ay) != 6)
			continue;
		const int depth = std::max(0, ((int)line.find_first_not_of(' ') - 5) / 3);
		open.resize((size_t)depth + 1, -1);
		const int parent = depth > 0 ? open[(size_t)depth - 1] : -1;
		open[(size_t)depth] = (int)out.size();
		out.push_back({ax, ay, w, h, depth, parent});
	}
	return out;
}

std::string App::parts()
{
	std::string out;
	for (const XRect &r : subwindows())
		out += " " + std::string((size_t)r.depth, '>') + std::to_string(r.w) + "x" +
		       std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
	return out;
}

XRect App::canvas()
{
	if (canvas_.w == 0) {
		std::string info = e2e_sh("xwininfo -id " + std::to_string(window_) + " 2>/dev/null");
		const char *w = strstr(info.c_str(), "Width: ");
		const char *h = strstr(info.c_str(), "Height: ");
		if (w && h)
			canvas_ = {0, 0, (int)strtol(w + 7, NULL, 10), (int)strtol(h + 8, NULL, 10)};
	}
	return canvas_;
}

static bool left_of(const XRect &a, const XRect &b)
{
	return a.x < b.x;
}

static bool above(const XRect &a, const XRect &b)
{
	return a.y < b.y;
}

std::vector<XRect> App::widgets()
{
	std::vector<XRect> out;
	for (const XRect &r : subwindows())
		if (r.depth == 0 && r.w > 1 && r.h > 1 && r.x >= 0 && r.y >= 0)
			out.push_back(r);
	return out;
}

XRect App::header()
{
	for (const XRect &r : widgets())
		if (r.y == 0 && r.x < canvas().w / 2)
			return r;
	return {0, 0, 0, 0};
}

std::vector<XRect> App::header_buttons()
{
	std::vector<XRect> out;
	for (const XRect &r : widgets())
		if (r.y == 2)
			out.push_back(r);
	std::sort(out.begin(), out.end(), left_of);
	return out;
}

std::vector<XRect> App::footer_buttons()
{
	const XRect c = canvas();
	std::vector<XRect> out;
	for (const XRect &r : widgets())
		if (r.y + r.h >= c.h - 8 && r.y + r.h <= c.h && r.w < c.w / 2 && r.h > 20)
			out.push_back(r);
	std::sort(out.begin(), out.end(), left_of);
	return out;
}

std::vector<XRect> App::strips(int min_h)
{
	const XRect c = canvas(), head = header();
	std::vector<XRect> all = widgets(), out;
	std::sort(all.begin(), all.end(), [](const XRect &a, const XRect &b) {
		return a.y != b.y ? a.y < b.y : a.h > b.h;
	});
	for (const XRect &r : all) {
		if (r.x != head.x || r.w != c.w - 2 * head.x || r.h <= min_h || r.y < head.h)
			continue;
		bool inside = false;
		for (const XRect &o : out)
			inside = inside || (r.y >= o.y && r.y + r.h <= o.y + o.h);
		if (!inside)
			out.push_back(r);
	}
	return out;
}

std::vector<XRect> App::rows(int min_h)
{
	const XRect c = canvas();
	int bottom = c.h;
	for (const XRect &b : footer_buttons())
		bottom = std::min(bottom, b.y);
	std::vector<EntryBar> bars = entry_bars();
	std::vector<XRect> out;
	for (const XRect &r : strips(min_h)) {
		bool bar = false;
		for (const EntryBar &b : bars)
			bar = bar || (b.bar.y == r.y && b.bar.h == r.h);
		if (!bar && r.y + r.h <= bottom && r.y + r.h < c.h)
			out.push_back(r);
	}
	return out;
}

std::vector<EntryBar> App::entry_bars()
{
	std::vector<XRect> all = subwindows();
	std::vector<EntryBar> out;
	for (size_t i = 0; i < all.size(); i++) {
		if (all[i].depth != 0)
			continue;
		/* Its children: the widest is the entry, the rightmost other
		 * one the button. */
		std::vector<XRect> kids;
		for (const XRect &k : all)
			if (k.parent == (int)i && k.w > 1 && k.h > 1)
				kids.push_back(k);
		if (kids.size() < 2)
			continue;
		std::sort(kids.begin(), kids.end(), [](const XRect &a, const XRect &b) {
			return a.w > b.w;
		});
		EntryBar b = {all[i], kids[0], kids[1]};
		for (const XRect &k : kids)
			if (k.x > b.button.x)
				b.button = k;
		out.push_back(b);
	}
	std::sort(out.begin(), out.end(),
	          [](const EntryBar &a, const EntryBar &b) { return a.bar.y < b.bar.y; });
	return out;
}

KeyRows App::keys()
{
	const XRect c = canvas();
	std::vector<XRect> all = widgets(), on;
	KeyRows k = {{0, 0, 0, 0}, {}};
	/* xwininfo lists the topmost first: the keys come before the panel,
	 * what it covers after it. */
	for (const XRect &r : all) {
		if (r.x == 0 && r.w == c.w && r.y + r.h == c.h && r.h > 100) {
			k.panel = r;
			break;
		}
		on.push_back(r);
	}
	if (k.panel.h == 0)
		return k;
	std::sort(on.begin(), on.end(), above);
	for (const XRect &r : on) {
		if (r.y < k.panel.y)
			continue;
		if (k.rows.empty() || k.rows.back()[0].y != r.y)
			k.rows.emplace_back();
		k.rows.back().push_back(r);
	}
	for (auto &row : k.rows)
		std::sort(row.begin(), row.end(), left_of);
	return k;
}

bool App::has_subwindow(int x, int y, int w, int h)
{
	for (const XRect &r : subwindows())
		if (r.x == x && r.y == y && r.w == w && r.h == h)
			return true;
	return false;
}

bool App::busy()
{
	if (pid_ <= 0)
		return false;
	std::string stat = e2e_read("/proc/" + std::to_string(pid_) + "/stat");
	size_t paren = stat.rfind(')');
	if (paren == std::string::npos || paren + 2 >= stat.size())
		return false;
	char state = stat[paren + 2];
	return state == 'R' || state == 'D';
}

int App::close(int timeout_ms)
{
	if (pid_ <= 0)
		return status_;
	e2e_sh(std::string(TW_BINARY_DIR) + "/tools/xshot/xclose " + std::to_string(window_));
	e2e_wait([&] { return !running(); }, timeout_ms, 50);
	if (pid_ > 0)
		return -1;
	return status_;
}

std::vector<pid_t> App::leftovers()
{
	std::vector<pid_t> out;
	std::string want = std::string(TW_BINARY_DIR) + "/tidewick" + std::string(1, '\0') + config_path();
	DIR *proc = opendir("/proc");
	if (!proc)
		return out;
	while (struct dirent *d = readdir(proc)) {
		char *end;
		long pid = strtol(d->d_name, &end, 10);
		if (*end || pid <= 0)
			continue;
		std::string cmd = e2e_read(std::string("/proc/") + d->d_name + "/cmdline");
		if (cmd.compare(0, want.size(), want) == 0)
			out.push_back((pid_t)pid);
	}
	closedir(proc);
	return out;
}

void App::kill_now()
{
	if (pid_ > 0) {
		kill(pid_, SIGKILL);
		waitpid(pid_, NULL, 0);
		pid_ = -1;
	}
}
