/* Spawning and driving the loopback fake Slack workspace. */
#include "support/fake_slack.h"
#include "lines.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

/* Waited out only when the server fails to start: sized for a loaded
 * two-core machine running the sanitizer build. */
const int kReadyTimeoutMs = 60000;
// The server's first stdout line must start with this; the digits after it are its port.
const char kReadyPrefix[] = "fake_slack listening on 127.0.0.1:";

/* Keeps SIGPIPE from killing the test while a control request writes to a
 * server that went away: blocked for the scope, a pending one discarded. */
class NoSigpipe
{
      public:
	// The mask is per thread: only the calling thread blocks SIGPIPE, and its previous mask is
	// saved in old_ for the destructor.
	NoSigpipe()
	{
		sigemptyset(&set_);
		sigaddset(&set_, SIGPIPE);
		pthread_sigmask(SIG_BLOCK, &set_, &old_);
	}
	~NoSigpipe()
	{
		struct timespec zero = {0, 0};
		// A SIGPIPE raised while blocked stays pending; a zero-timeout sigtimedwait takes each one
		// until none is left, so restoring the mask below cannot deliver it.
		while (sigtimedwait(&set_, nullptr, &zero) > 0) {
		}
		pthread_sigmask(SIG_SETMASK, &old_, nullptr);
	}

      private:
	sigset_t set_, old_;
};

} // namespace

std::string FakeSlack::binary_path()
{
	return std::string(TW_BINARY_DIR) + "/tools/fake_slack/fake_slack";
}

std::string FakeSlack::sample_workspace()
{
	return std::string(TW_SOURCE_DIR) + "/tools/fake_slack/sample_workspace.json";
}

std::string FakeSlack::big_workspace()
{
	return std::string(TW_SOURCE_DIR) + "/tools/fake_slack/big_workspace.json";
}

// When start() throws, the destructor does not run, so start() itself stops the child before
// throwing.
FakeSlack::FakeSlack(const std::string &workspace, int port)
{
	FakeSlackOptions options;
	options.workspace = workspace;
	options.port = port;
	start(options);
}

FakeSlack::FakeSlack(const FakeSlackOptions &options)
{
	start(options);
}

FakeSlack::~FakeSlack()
{
	if (pid_ <= 0)
		return;
	int status = stop();
	// A waitpid error (-1) is not reported; any other end but exit status 0, including death by
	// SIGTERM or SIGKILL, fails the test, so the server has to catch SIGTERM and exit 0.
	if (status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
		ADD_FAILURE() << "fake_slack ended badly (wait status " << status << ")";
}

void FakeSlack::start(const FakeSlackOptions &options)
{
	std::string path = binary_path();
	// Checking before the fork gives a clear error for a missing build instead of a child exiting
	// 127 and an unhelpful ready-line failure.
	if (access(path.c_str(), X_OK) != 0)
		throw std::runtime_error("fake_slack is not built: " + path);
	// argv below points into these strings through data(), so args must stay alive until execv;
	// the forked child has its own copy.
	std::vector<std::string> args = {"fake_slack", "--workspace",
	                                 options.workspace.empty() ? sample_workspace()
	                                                           : options.workspace,
	                                 "--port", std::to_string(options.port)};
	if (!options.faults.empty()) {
		args.push_back("--faults");
		args.push_back(options.faults);
	}
	if (!options.log.empty()) {
		args.push_back("--log");
		args.push_back(options.log);
	}
	std::vector<char *> argv;
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	int out[2];
	// O_CLOEXEC closes both pipe ends at exec; dup2 gives the tool a stdout without that flag, so
	// only stdout carries the pipe into it.
	if (pipe2(out, O_CLOEXEC) != 0)
		throw std::runtime_error("fake_slack: pipe failed");
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid < 0) {
		close(out[0]);
		close(out[1]);
		throw std::runtime_error("fake_slack: fork failed");
	}
	if (pid == 0) {
		/* Only async-signal-safe calls until exec. */
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		// If the parent died between fork and prctl, no death signal would ever come, so the child
		// gives up instead.
		if (getppid() != parent)
			_exit(127);
		dup2(out[1], STDOUT_FILENO);
		// stdin comes from /dev/null, so the tool never reads the test's terminal or input.
		int null_fd = open("/dev/null", O_RDONLY);
		if (null_fd >= 0)
			dup2(null_fd, STDIN_FILENO);
		execv(path.c_str(), argv.data());
		_exit(127);
	}
	// Closing the parent's write end lets a failed exec show as end of file instead of waiting out
	// the timeout.
	close(out[1]);
	pid_ = pid;
	std::string line;
	bool ok = support_read_line(out[0], &line, kReadyTimeoutMs);
	close(out[0]);
	const std::string prefix = kReadyPrefix;
	port_ = 0;
	if (ok && line.compare(0, prefix.size(), prefix) == 0) {
		for (char c : line.substr(prefix.size()))
			port_ = (c >= '0' && c <= '9' && port_ >= 0) ? port_ * 10 + (c - '0') : -1;
	}
	if (!ok || port_ <= 0 || port_ > 65535) {
		stop();
		throw std::runtime_error("fake_slack did not come up (line: \"" + line + "\")");
	}
}

int FakeSlack::stop()
{
	if (pid_ <= 0)
		return -1;
	kill(pid_, SIGTERM);
	int status = 0;
	// The server gets 10 seconds after SIGTERM before it is killed.
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	for (;;) {
		// WNOHANG polling every 5 ms is what allows escalating to SIGKILL at the deadline.
		pid_t r = waitpid(pid_, &status, WNOHANG);
		if (r == pid_)
			break;
		// On a wait error other than EINTR, such as ECHILD, -1 is returned and the destructor
		// reports nothing.
		if (r < 0 && errno != EINTR) {
			status = -1;
			break;
		}
		if (std::chrono::steady_clock::now() > until) {
			kill(pid_, SIGKILL);
			// After SIGKILL a blocking wait is used; its status shows the signal, which the
			// destructor then reports as a failure.
			while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
			}
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	pid_ = -1;
	port_ = 0;
	return status;
}

std::string FakeSlack::api_base() const
{
	return "http://127.0.0.1:" + std::to_string(port_) + "/api/";
}

std::string FakeSlack::control(const char *method, const std::string &path, const std::string &body)
{
	if (pid_ <= 0)
		throw std::runtime_error("fake_slack is not running");
	// The guard lives until the end of the call, so it covers the send, the read and the client's
	// teardown.
	NoSigpipe guard;
	httplib::Client cli("127.0.0.1", port_);
	// Both timeouts are in seconds: 5 to connect and 30 for each read.
	cli.set_connection_timeout(5);
	cli.set_read_timeout(30);
	std::string m = method;
	// Any method other than "GET" or "POST" is sent as DELETE; only POST carries the body, typed
	// as JSON.
	httplib::Result res = m == "GET"    ? cli.Get(path.c_str())
	                      : m == "POST" ? cli.Post(path.c_str(), body, "application/json")
	                                    : cli.Delete(path.c_str());
	if (!res)
		throw std::runtime_error("fake_slack: no answer to " + m + " " + path);
	// A non-2xx answer becomes an exception whose message holds the method, path, status and body.
	if (res->status < 200 || res->status > 299)
		throw std::runtime_error("fake_slack: " + m + " " + path + " answered " +
		                         std::to_string(res->status) + ": " + res->body);
	return res->body;
}

nlohmann::json FakeSlack::requests()
{
	// A body that is not JSON makes parse() throw.
	return nlohmann::json::parse(control("GET", "/_fake/requests"));
}

void FakeSlack::reset()
{
	control("POST", "/_fake/reset");
}

void FakeSlack::add_faults(const nlohmann::json &rules)
{
	control("POST", "/_fake/faults", rules.dump());
}

void FakeSlack::clear_faults()
{
	control("DELETE", "/_fake/faults");
}

int FakeSlack::connections()
{
	// If "accepted" is missing or not a number, get<int>() throws.
	return nlohmann::json::parse(control("GET", "/_fake/connections"))["accepted"].get<int>();
}

nlohmann::json FakeSlack::messages(const std::string &channel)
{
	// Encodes the channel like the backend helper's form escape, so "#dev team" is sent as
	// "%23dev%20team".
	std::string query;
	static const char hex[] = "0123456789ABCDEF";
	for (unsigned char c : channel) {
		if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
			query += (char)c;
		} else {
			query += '%';
			query += hex[c >> 4];
			query += hex[c & 15];
		}
	}
	return nlohmann::json::parse(control("GET", "/_fake/messages?channel=" + query));
}

nlohmann::json FakeSlack::marks()
{
	return nlohmann::json::parse(control("GET", "/_fake/marks"));
}

std::string FakeSlack::post(const nlohmann::json &message)
{
	return nlohmann::json::parse(control("POST", "/_fake/post", message.dump()))["ts"]
	    .get<std::string>();
}

std::string FakeSlack::post(const std::string &channel, const std::string &user,
                            const std::string &text, const std::string &thread_ts)
{
	nlohmann::json m = {{"channel", channel}, {"user", user}, {"text", text}};
	// thread_ts is added only when given, so an empty one posts a top-level message.
	if (!thread_ts.empty())
		m["thread_ts"] = thread_ts;
	return post(m);
}

std::string FakeSlack::mark(const std::string &channel, const std::string &ts)
{
	nlohmann::json m = {{"channel", channel}};
	// Without "ts" the fake moves last_read to the newest message.
	if (!ts.empty())
		m["ts"] = ts;
	return nlohmann::json::parse(control("POST", "/_fake/mark", m.dump()))["last_read"]
	    .get<std::string>();
}

void FakeSlack::edit(const std::string &channel, const std::string &ts, const std::string &text)
{
	nlohmann::json m = {{"channel", channel}, {"ts", ts}, {"text", text}};
	control("POST", "/_fake/edit", m.dump());
}

void FakeSlack::remove(const std::string &channel, const std::string &ts)
{
	nlohmann::json m = {{"channel", channel}, {"ts", ts}};
	// Deletion goes through a POST to /_fake/delete, not an HTTP DELETE.
	control("POST", "/_fake/delete", m.dump());
}

int FakeSlack::held()
{
	return nlohmann::json::parse(control("GET", "/_fake/held"))["held"].get<int>();
}

void FakeSlack::release()
{
	control("POST", "/_fake/release");
}
