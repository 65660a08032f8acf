/* Child processes, raw loopback requests and blob opening for the
 * backend's tests; see backend_support.h. */
#include "backend_support.h"
#include "support/lines.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/crypto.h"

namespace
{

// Uses the monotonic clock, so the deadlines built on it are not moved by changes to the wall
// clock.
long long now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Reads fd until EOF or the deadline; appends to *out. */
void drain(int fd, std::string *out, long long until)
{
	// Recomputes the time left on each pass, so all the waits together never run past until. EINTR
	// is retried. A poll timeout or error, a read error, or a read of 0 (the peer closed) ends the
	// loop, keeping what was read so far.
	for (;;) {
		long long left = until - now_ms();
		if (left <= 0)
			return;
		struct pollfd p = {fd, POLLIN, 0};
		int ready = poll(&p, 1, (int)left);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			return;
		char buf[4096];
		ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		out->append(buf, (size_t)n);
	}
}

// The pointers point into exe and args, so the vector is valid only while they live. The trailing
// nullptr is the terminator execv needs.
std::vector<char *> argv_of(const std::string &exe, const std::vector<std::string> &args)
{
	std::vector<char *> v;
	v.push_back(const_cast<char *>(exe.c_str()));
	for (const std::string &a : args)
		v.push_back(const_cast<char *>(a.c_str()));
	v.push_back(nullptr);
	return v;
}

// Polls with WNOHANG every 10 ms and decodes the status, e.g. an exit after SIGTERM (15) gives
// 143. On the deadline the child is SIGKILLed and reaped, so no zombie is left, and the result is
// -1.
int wait_status(pid_t pid, int timeout_ms)
{
	long long until = now_ms() + timeout_ms;
	for (;;) {
		int st = 0;
		pid_t r = waitpid(pid, &st, WNOHANG);
		if (r == pid)
			return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
		if (r < 0 && errno != EINTR)
			return -1;
		if (now_ms() >= until) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
			return -1;
		}
		usleep(10 * 1000);
	}
}

// nftw callbacks take no user pointer, so files_written points this at its vector for the duration
// of one walk.
std::vector<std::string> *walk_out;

int collect(const char *path, const struct stat *, int type, struct FTW *)
{
	if (type == FTW_F)
		walk_out->push_back(path);
	return 0;
}

// With FTW_DEPTH a directory is reached after its contents, so remove() on the directory works
// once it is empty. Failures are ignored.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	remove(path);
	return 0;
}

} // namespace

// mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy. On failure
// the result is "", which remove_tree treats as nothing to remove.
std::string make_temp_dir(const char *stem)
{
	std::string tmpl = std::string("/tmp/") + stem + ".XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	const char *d = mkdtemp(buf.data());
	return d ? std::string(d) : std::string();
}

void remove_tree(const std::string &dir)
{
	// FTW_PHYS removes a symbolic link itself and never walks into its target.
	if (!dir.empty())
		nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

BackendProcess::~BackendProcess()
{
	stop();
	remove_tree(home_);
}

bool BackendProcess::start(const std::string &exe, const std::vector<std::string> &args)
{
	// Any earlier run is stopped first. home_ is kept across restarts, so files_written covers
	// every run of this object.
	stop();
	if (home_.empty())
		home_ = make_temp_dir("tidewick-backend-home");
	std::string log_dir = make_temp_dir("tidewick-backend-log");
	log_path_ = log_dir + "/stderr.log";
	int out[2];
	if (home_.empty() || log_dir.empty() || pipe(out) != 0)
		return false;
	// argv is built before fork, so the child only redirects descriptors and calls execv.
	std::vector<char *> argv = argv_of(exe, args);
	pid_t pid = fork();
	if (pid < 0) {
		close(out[0]);
		close(out[1]);
		return false;
	}
	if (pid == 0) {
		// The child is killed if the test process dies, so no backend outlives a crashed test.
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		dup2(out[1], STDOUT_FILENO);
		close(out[0]);
		close(out[1]);
		// If the log cannot be opened, the child keeps the inherited standard error.
		int err = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
		if (err >= 0) {
			dup2(err, STDERR_FILENO);
			close(err);
		}
		// Exit codes 126 (chdir failed) and 127 (exec failed) print no listening line, so start
		// reports false.
		if (chdir(home_.c_str()) != 0)
			_exit(126);
		setenv("HOME", home_.c_str(), 1);
		setenv("TMPDIR", home_.c_str(), 1);
		execv(exe.c_str(), argv.data());
		_exit(127);
	}
	close(out[1]);
	pid_ = pid;
	// Only the first line of standard output is read, with a 10 s limit; the pipe's read end is
	// closed right after.
	bool ok = support_read_line(out[0], &first_line_, 10000);
	close(out[0]);
	/* "tidewick-backend listening on SCHEME://ADDR:PORT" */
	const std::string mark = "listening on ";
	size_t at = first_line_.find(mark);
	size_t colon = first_line_.rfind(':');
	size_t scheme_end = first_line_.find("://");
	port_ = 0;
	if (ok && at != std::string::npos && colon != std::string::npos &&
	    scheme_end != std::string::npos) {
		scheme_ = first_line_.substr(at + mark.size(), scheme_end - at - mark.size());
		for (size_t i = colon + 1; i < first_line_.size() && port_ >= 0; i++)
			port_ = isdigit((unsigned char)first_line_[i])
			            ? port_ * 10 + (first_line_[i] - '0')
			            : -1;
	}
	if (port_ <= 0 || port_ > 65535) {
		stop();
		return false;
	}
	return true;
}

int BackendProcess::stop()
{
	// pid_ is reset to -1, so a second stop (as from the destructor) returns -1 and sends no
	// signal.
	if (pid_ <= 0)
		return -1;
	kill(pid_, SIGTERM);
	int st = wait_status(pid_, 10000);
	pid_ = -1;
	return st;
}

std::string BackendProcess::url() const
{
	return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

std::string BackendProcess::log() const
{
	std::ifstream in(log_path_, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

std::vector<std::string> BackendProcess::files_written() const
{
	std::vector<std::string> out;
	walk_out = &out;
	// Only FTW_F entries are collected; directories do not count as written.
	nftw(home_.c_str(), collect, 16, FTW_PHYS);
	walk_out = nullptr;
	return out;
}

int run_to_end(const std::string &exe, const std::vector<std::string> &args, std::string *out,
               std::string *err, int timeout_ms)
{
	int o[2], e[2];
	if (pipe(o) != 0)
		return -1;
	if (pipe(e) != 0) {
		close(o[0]);
		close(o[1]);
		return -1;
	}
	std::vector<char *> argv = argv_of(exe, args);
	pid_t pid = fork();
	if (pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		dup2(o[1], STDOUT_FILENO);
		dup2(e[1], STDERR_FILENO);
		close(o[0]);
		close(o[1]);
		close(e[0]);
		close(e[1]);
		execv(exe.c_str(), argv.data());
		_exit(127);
	}
	close(o[1]);
	close(e[1]);
	/* Both pipes at once, so that neither fills up while the other waits. */
	std::string text[2];
	int fds[2] = {o[0], e[0]};
	bool open_fd[2] = {true, true};
	long long until = now_ms() + timeout_ms;
	// Ends when both pipes reach EOF or the deadline passes; a child still running at that point
	// is killed by wait_status.
	while ((open_fd[0] || open_fd[1]) && now_ms() < until) {
		struct pollfd p[2];
		int n = 0, which[2];
		for (int i = 0; i < 2; i++)
			if (open_fd[i]) {
				p[n] = {fds[i], POLLIN, 0};
				which[n++] = i;
			}
		int ready = poll(p, (nfds_t)n, (int)(until - now_ms()));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			break;
		for (int k = 0; k < n; k++) {
			// POLLHUP and POLLERR are included so that the final read returns 0 or an error and
			// marks that pipe closed.
			if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			char buf[4096];
			ssize_t got = read(p[k].fd, buf, sizeof buf);
			if (got > 0)
				text[which[k]].append(buf, (size_t)got);
			else if (got == 0 || errno != EINTR)
				open_fd[which[k]] = false;
		}
	}
	close(o[0]);
	close(e[0]);
	if (out)
		*out = text[0];
	if (err)
		*err = text[1];
	// The child gets the rest of the same budget. With none left, wait_status checks once, then
	// kills and returns -1.
	long long left = until - now_ms();
	return pid > 0 ? wait_status(pid, left > 0 ? (int)left : 0) : -1;
}

int get_from(const char *source, int port, const std::string &target, std::string *body)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	struct sockaddr_in local = {};
	local.sin_family = AF_INET;
	struct sockaddr_in peer = {};
	peer.sin_family = AF_INET;
	peer.sin_port = htons((uint16_t)port);
	peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Binding the source address before connect makes the server see it, so each 127.x.y.z source
	// counts as its own /24 prefix.
	if (inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
	    bind(fd, (struct sockaddr *)&local, sizeof local) != 0 ||
	    connect(fd, (struct sockaddr *)&peer, sizeof peer) != 0) {
		close(fd);
		return -1;
	}
	// HTTP/1.0 without keep-alive makes the server close after its answer, which ends drain well
	// before its 10 s limit.
	std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
	if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) {
		close(fd);
		return -1;
	}
	std::string reply;
	drain(fd, &reply, now_ms() + 10000);
	close(fd);
	size_t head_end = reply.find("\r\n\r\n");
	if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos)
		return -1;
	int status = 0;
	// Reads the three digits after "HTTP/1.x ", e.g. "HTTP/1.1 410 Gone" gives 410.
	for (size_t i = 9; i < 12; i++) {
		if (!isdigit((unsigned char)reply[i]))
			return -1;
		status = status * 10 + (reply[i] - '0');
	}
	if (body)
		*body = reply.substr(head_end + 4);
	return status;
}

int open_blob(const std::string &code, const std::string &blob, std::string *text)
{
	// Every 4 base64 characters decode to at most 3 bytes; the extra 3 bytes are slack.
	std::vector<uint8_t> raw(blob.size() / 4 * 3 + 3);
	size_t n = 0;
	// The decoded bytes must hold the nonce, at least one byte of ciphertext, and the tag.
	if (crypto_base64_decode(blob.c_str(), raw.data(), raw.size(), &n) != 0 ||
	    n < CRYPTO_GCM_IV_LEN + 1 + CRYPTO_GCM_TAG_LEN)
		return -1;
	uint8_t key[CRYPTO_AES_KEY_LEN];
	// The nonce doubles as the PBKDF2 salt, so a blob carries everything needed to rebuild its key
	// from the code.
	if (crypto_pbkdf2_sha256(code.data(), code.size(), raw.data(), CRYPTO_GCM_IV_LEN, 200000,
	                         key, sizeof key) != 0)
		return -1;
	size_t ct_len = n - CRYPTO_GCM_IV_LEN - CRYPTO_GCM_TAG_LEN;
	std::vector<uint8_t> plain(ct_len);
	size_t plain_len = 0;
	// A wrong code derives another key, so tag verification fails and the result is -2, as the
	// tests expect.
	if (crypto_aes256gcm_decrypt(key, raw.data(), raw.data() + CRYPTO_GCM_IV_LEN, ct_len,
	                             raw.data() + n - CRYPTO_GCM_TAG_LEN, plain.data(),
	                             plain.size(), &plain_len) != 0)
		return -2;
	if (text)
		text->assign((const char *)plain.data(), plain_len);
	return 0;
}
