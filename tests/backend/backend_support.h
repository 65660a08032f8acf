/* Helpers of the provisioning backend's tests: the backend executable as a
 * child process on a loopback port, a plain HTTP request from a chosen
 * loopback source address, and opening a sealed blob with the device's own
 * crypto. */
#ifndef TIDEWICK_TESTS_BACKEND_BACKEND_SUPPORT_H
#define TIDEWICK_TESTS_BACKEND_BACKEND_SUPPORT_H

#include <sys/types.h>

#include <string>
#include <vector>

/* One run of a backend executable. Its standard error goes to a file; its
 * working directory, HOME and TMPDIR are a fresh private directory, so a
 * test can tell whether it wrote anything to disk. */
class BackendProcess
{
      public:
	BackendProcess() = default;
	~BackendProcess();
	BackendProcess(const BackendProcess &) = delete;
	BackendProcess &operator=(const BackendProcess &) = delete;

	/* Starts exe with args and waits (up to 10 s) for its listening line.
	 * false when it exits or prints something else first. */
	bool start(const std::string &exe, const std::vector<std::string> &args);
	/* SIGTERM, then the exit status (128 + signal when killed, -1 when it
	 * did not end within 10 s and was killed). */
	int stop();

	int port() const
	{
		return port_;
	}
	pid_t pid() const
	{
		return pid_;
	}
	const std::string &first_line() const
	{
		return first_line_;
	}
	/* "http://127.0.0.1:PORT" as printed (scheme included). */
	std::string url() const;
	std::string log() const;        /* standard error so far */
	const std::string &home() const /* its private directory */
	{
		return home_;
	}
	/* Paths of regular files under home(), recursively. */
	std::vector<std::string> files_written() const;

      private:
	pid_t pid_ = -1;
	int port_ = 0;
	std::string first_line_;
	std::string scheme_;
	std::string home_;
	std::string log_path_;
};

/* Runs exe with args to its end (killed after timeout_ms); the exit
 * status (-1 when killed or not started), with its standard output and
 * error in *out and *err when given. */
int run_to_end(const std::string &exe, const std::vector<std::string> &args, std::string *out,
               std::string *err, int timeout_ms = 10000);

/* A GET over plain HTTP/1.0 to 127.0.0.1:port from the local address
 * source (e.g. "127.0.1.2"); the status, or -1 when no answer came. */
int get_from(const char *source, int port, const std::string &target, std::string *body);

/* Opens a blob (base64 of nonce || ciphertext || tag) sealed under code
 * with the device's crypto primitives, exactly as the device derives the
 * key. 0 with the plaintext in *text; -1 when it is not base64 or too
 * short, -2 when the tag does not verify. */
int open_blob(const std::string &code, const std::string &blob, std::string *text);

/* A fresh directory under /tmp, removed by remove_tree. */
std::string make_temp_dir(const char *stem);
void remove_tree(const std::string &dir);

#endif
