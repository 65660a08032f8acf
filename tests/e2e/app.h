/* Drives the real tidewick executable for end-to-end tests: a private data
 * directory with a config file, a PATH whose first folder holds a recording
 * stand-in for the device's lipc-set-prop, the process itself on the test's
 * Xvfb display, and taps, typing and window inspection through xdotool and
 * xwininfo. */
#ifndef TIDEWICK_TESTS_E2E_APP_H
#define TIDEWICK_TESTS_E2E_APP_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

/* Runs a shell command line, returns its standard output (status in *rc). */
std::string e2e_sh(const std::string &cmd, int *rc = nullptr);
std::string e2e_read(const std::string &path);
bool e2e_exists(const std::string &path);
/* How long anything the tests wait for may take: only a failing test waits
 * this long, so it is sized for a loaded two-core machine running the
 * sanitizer build beside another build, not for a quick one. Speed is
 * measured by the benchmarks, never by a deadline here. */
#define E2E_DEADLINE_MS 120000

/* Polls until pred() holds or timeout_ms passed; the final value of pred(). */
bool e2e_wait(const std::function<bool()> &pred, int timeout_ms, int step_ms = 100);
long long e2e_now_ms(void);

struct XRect {
	int x, y, w, h;
	int depth = 0;   /* 0: a child of the top-level window, 1: of such a child... */
	int parent = -1; /* index of the enclosing window in subwindows(), or -1 */
};

/* An entry bar: the entry and, beside it, the button that submits it. */
struct EntryBar {
	XRect bar, entry, button;
};

/* The key windows of the on-screen keyboard by row, top to bottom, each
 * row left to right; the panel behind them. Empty rows when it is hidden. */
struct KeyRows {
	XRect panel;
	std::vector<std::vector<XRect>> rows;
};

class App
{
      public:
	/* A fresh temporary directory holding the data directory and bin/. */
	App();
	~App();
	App(const App &) = delete;
	App &operator=(const App &) = delete;

	const std::string &dir() const { return dir_; }
	std::string data_dir() const { return dir_ + "/data"; }
	std::string config_path() const { return dir_ + "/data/tidewick.cfg"; }
	std::string stderr_path() const { return dir_ + "/stderr.log"; }
	std::string lipc_log() const { return dir_ + "/lipc.log"; }

	/* Writes the config file (mode 0600) from key=value lines. */
	void write_config(const std::string &text);
	/* Writes the settings file of the data directory (the text size). */
	void write_settings(const std::string &text);
	std::string settings_path() const { return dir_ + "/data/settings"; }
	/* Starts the program with the config path; false if it cannot. */
	bool start();
	/* Waits for the visible top-level window "Tidewick". */
	bool wait_window(int timeout_ms = E2E_DEADLINE_MS);
	bool running();
	/* The program's main thread is running or waiting for a core (or in an
	 * uninterruptible wait), as /proc says; false once it has ended. */
	bool busy();
	pid_t pid() const { return pid_; }

	void tap(int x, int y);
	/* Taps the middle of r. */
	void tap(const XRect &r);
	void type(const std::string &text);
	void key(const std::string &keysym);
	void screenshot(const std::string &name);
	/* Child X windows of the top-level window, in canvas coordinates
	 * (event boxes, entries, buttons: GTK's windowed widgets). */
	std::vector<XRect> subwindows();
	bool has_subwindow(int x, int y, int w, int h);
	/* The window's parts as " WxH+X+Y" items, for a failure's message. */
	std::string parts();

	/* What a user sees and taps, found among the subwindows at any text
	 * size (the screen's size, the header's and the rows' margins and
	 * heights are read from the windows, never assumed). */
	/* The top-level window's size, as {0, 0, width, height}. */
	XRect canvas();
	/* The direct children of the window that show something (no 1 x 1
	 * placeholders), in the order xwininfo lists them. */
	std::vector<XRect> widgets();
	/* The header's tap area: the widget at the top-left of the canvas
	 * ({0, 0, 0, 0} when the header takes no tap, as on the setup screen). */
	XRect header();
	/* The buttons over the header (2 px below the top edge), left to right. */
	std::vector<XRect> header_buttons();
	/* The buttons standing on the canvas's bottom edge and narrower than
	 * half of it (the pager's, not the entry bars), left to right. */
	std::vector<XRect> footer_buttons();
	/* Strips of the content's width (the header's margin on both sides)
	 * under the header, taller than min_h, not inside one another, top to
	 * bottom: the rows of a list, its day strips, the entry bars. */
	std::vector<XRect> strips(int min_h);
	/* The strips that are rows of a list: above the footer's buttons,
	 * neither an entry bar nor standing on the canvas's bottom edge. */
	std::vector<XRect> rows(int min_h);
	/* Entry bars (a widget holding an entry and its button), top to bottom. */
	std::vector<EntryBar> entry_bars();
	/* The on-screen keyboard's keys: the windows over the panel across
	 * the canvas's bottom (not what it covers). */
	KeyRows keys();

	/* Closes the window as a user would and waits for the exit status
	 * (exit code, or -1 when it did not end in time). */
	int close(int timeout_ms = E2E_DEADLINE_MS);
	/* Processes still running this program's command line (the program
	 * itself or a watchdog child forked from it). */
	std::vector<pid_t> leftovers();
	/* Kills the program (no save). */
	void kill_now();

      private:
	std::string dir_;
	pid_t pid_ = -1;
	unsigned long window_ = 0;
	int status_ = -1;
	XRect canvas_ = {0, 0, 0, 0};
};

#endif
