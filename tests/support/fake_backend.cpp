/* Spawning and driving the loopback fake provisioning backend. */
#include "support/fake_backend.h"
#include "lines.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace
{

/* Waited out only when the server fails to start or answer: sized for a
 * loaded two-core machine running the sanitizer build. */
const int kReadyTimeoutMs = 60000;

// Percent-encodes each byte outside the unreserved set (letters, digits, '-', '_', '.', '~') as
// '%' plus two uppercase hex digits, high nibble first; for example "a b&c" becomes "a%20b%26c"
// and byte 0xC3 becomes "%C3".
std::string form_escape(const std::string &text)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	for (unsigned char c : text) {
		if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
			out += (char)c;
		} else {
			out += '%';
			out += hex[c >> 4];
			out += hex[c & 15];
		}
	}
	return out;
}

} // namespace

std::string FakeBackend::binary_path()
{
	return std::string(TW_BINARY_DIR) + "/tools/fake_backend/fake_backend";
}

FakeBackend::~FakeBackend()
{
	stop();
}

bool FakeBackend::start()
{
	// Ending any earlier process first means a repeated start never leaves an unreaped child, and
	// pid_ and port_ start from -1 and 0.
	stop();
	int out[2];
	if (pipe(out) != 0)
		return false;
	std::string path = binary_path();
	pid_t pid = fork();
	if (pid < 0) {
		close(out[0]);
		close(out[1]);
		return false;
	}
	if (pid == 0) {
		// Asks the kernel to SIGKILL the child when its parent dies, so a crashed test leaves no
		// server behind.
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		dup2(out[1], STDOUT_FILENO);
		close(out[0]);
		close(out[1]);
		execl(path.c_str(), "fake_backend", "--port", "0", (char *)NULL);
		// Reached only when exec fails; exiting closes the pipe's write end, so the parent's read
		// sees end of file and start() returns false.
		_exit(127);
	}
	// The parent must drop its write end, or end of file would never arrive and a dead child would
	// cost the full timeout.
	close(out[1]);
	// Set before the wait so that the stop() below can kill and reap the child when the ready line
	// is wrong.
	pid_ = pid;
	std::string line;
	const std::string prefix = "fake_backend listening on 127.0.0.1:";
	bool ok = support_read_line(out[0], &line, kReadyTimeoutMs);
	close(out[0]);
	if (ok && line.compare(0, prefix.size(), prefix) == 0) {
		port_ = 0;
		// Any non-digit sets -1, and later digits keep it negative (-1*10+9 is still -1 at most),
		// so "…:45321" gives 45321 while "…:80\r" is rejected.
		for (char c : line.substr(prefix.size()))
			port_ = isdigit((unsigned char)c) ? port_ * 10 + (c - '0') : -1;
	}
	// An empty suffix leaves port_ at 0, so a missing port fails here like a timeout or a bad
	// digit.
	if (!ok || port_ <= 0 || port_ > 65535) {
		stop();
		return false;
	}
	return true;
}

void FakeBackend::stop()
{
	if (pid_ > 0) {
		kill(pid_, SIGTERM);
		// Retries only on EINTR so the child is reaped even when a signal interrupts the wait.
		while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
		}
	}
	pid_ = -1;
	port_ = 0;
}

std::string FakeBackend::url() const
{
	return "http://127.0.0.1:" + std::to_string(port_);
}

int FakeBackend::request(const std::string &method, const std::string &target,
                         const std::string &payload, std::string *body)
{
	if (port_ <= 0)
		return -1;
	// SOCK_CLOEXEC keeps this socket out of any process a later start() execs.
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	struct sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons((uint16_t)port_);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
		close(fd);
		return -1;
	}
	// HTTP/1.0 with "Connection: close" lets the server end the reply by closing, so the loop
	// below reads to end of file instead of parsing Content-Length.
	std::string req =
	    method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
	    "Content-Type: text/plain\r\nContent-Length: " + std::to_string(payload.size()) +
	    "\r\nConnection: close\r\n\r\n" + payload;
	size_t sent = 0;
	while (sent < req.size()) {
		// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
		// that would end the test.
		ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			close(fd);
			return -1;
		}
		sent += (size_t)n;
	}
	std::string reply;
	// One deadline covers the whole reply; the time left is recomputed each pass, so a slow
	// trickle of bytes cannot stretch it.
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		    until - std::chrono::steady_clock::now());
		struct pollfd p = {fd, POLLIN, 0};
		// Once the deadline has passed, ready is 0 and whatever arrived so far is parsed.
		int ready = left.count() > 0 ? poll(&p, 1, (int)left.count()) : 0;
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			break;
		char buf[4096];
		ssize_t n = recv(fd, buf, sizeof buf, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		reply.append(buf, (size_t)n);
	}
	close(fd);
	/* "HTTP/1.x NNN ..." then headers, a blank line and the body. */
	size_t head_end = reply.find("\r\n\r\n");
	if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos)
		return -1;
	int status = 0;
	// The status is the three characters after "HTTP/1.x "; "HTTP/1.0 200 OK" yields 2, 0, 0 and
	// so 200.
	for (size_t i = 9; i < 12; i++) {
		if (!isdigit((unsigned char)reply[i]))
			return -1;
		status = status * 10 + (reply[i] - '0');
	}
	if (body)
		*body = reply.substr(head_end + 4);
	return status;
}

bool FakeBackend::set_config(const std::string &text, const FakeBackendOptions &options)
{
	// code and corrupt are always sent, empty ones as "code=&corrupt="; with code "a b" and
	// throttle 2 the target is "/_fake/config?code=a%20b&corrupt=&throttle=2".
	std::string target = "/_fake/config?code=" + form_escape(options.code) +
	                     "&corrupt=" + form_escape(options.corrupt);
	if (!options.id.empty())
		target += "&id=" + form_escape(options.id);
	if (options.wrong_code)
		target += "&wrong_code=1";
	if (options.gone)
		target += "&answer=410";
	// Only -1 leaves the parameter out; 0 is sent as "throttle=0".
	if (options.throttle >= 0)
		target += "&throttle=" + std::to_string(options.throttle);
	return request("POST", target, text, nullptr) == 200;
}

bool FakeBackend::throttle(int n)
{
	return request("POST", "/_fake/throttle?n=" + std::to_string(n), "", nullptr) == 200;
}

bool FakeBackend::reset()
{
	return request("POST", "/_fake/reset", "", nullptr) == 200;
}

std::vector<std::string> FakeBackend::requests()
{
	std::string body;
	std::vector<std::string> out;
	if (request("GET", "/_fake/requests", "", &body) != 200)
		return out;
	size_t start = 0;
	// Each id must end with '\n' to be returned: "a\nb\n" gives {"a", "b"}, "a\nb" gives {"a"},
	// and an empty body gives none.
	for (size_t nl; (nl = body.find('\n', start)) != std::string::npos; start = nl + 1)
		out.push_back(body.substr(start, nl - start));
	return out;
}
