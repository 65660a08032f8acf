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
	void type(const std::string &text);
	void key(const std::string &keysym);
	void screenshot(const std::string &name);
	/* Child X windows of the top-level window, in canvas coordinates
	 * (event boxes, entries, buttons: GTK's windowed widgets). */
	std::vector<XRect> subwindows();
	bool has_subwindow(int x, int y, int w, int h);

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
};

#endif
