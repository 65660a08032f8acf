/* Starts and drives tools/fake_backend, the loopback provisioning backend,
 * for a test: the process lives as long as the object (and dies with the
 * test process). Control requests go over plain HTTP on 127.0.0.1. */
#ifndef TIDEWICK_TESTS_SUPPORT_FAKE_BACKEND_H
#define TIDEWICK_TESTS_SUPPORT_FAKE_BACKEND_H

#include <sys/types.h>

#include <string>
#include <vector>

/* How the next configuration is served (see tools/fake_backend/README.md). */
struct FakeBackendOptions {
	std::string code;        /* sealed under this code (required) */
	bool wrong_code = false; /* sealed under a code other than the poller's */
	std::string corrupt;     /* "", "tag", "base64", "newline" or "short" */
	bool gone = false;       /* the poll answers 410 */
	int throttle = -1;       /* the next N polls answer 429 first; -1 leaves it */
	std::string id;          /* handed to polls with this id; empty: the code's lookup id */
};

class FakeBackend
{
      public:
	FakeBackend() = default;
	~FakeBackend();
	FakeBackend(const FakeBackend &) = delete;
	FakeBackend &operator=(const FakeBackend &) = delete;

	/* Spawns the tool on a free port and waits for its ready line.
	 * false when the program is missing or did not come up. */
	bool start();
	/* Ends the process (SIGTERM, then waits); harmless when not running. */
	void stop();

	int port() const
	{
		return port_;
	}
	/* Base URL without a trailing slash, for config.backend_url. */
	std::string url() const;

	/* Control: each returns false when the tool refused or did not answer. */
	bool set_config(const std::string &text, const FakeBackendOptions &options = {});
	bool throttle(int n);
	bool reset();
	/* The lookup ids polled so far, in order. */
	std::vector<std::string> requests();

	/* One plain HTTP/1.0 request to the tool; the status, or -1 when no
	 * answer arrived. body receives the response body when given. */
	int request(const std::string &method, const std::string &target,
	            const std::string &payload, std::string *body);

	/* Path of the tool in the build tree. */
	static std::string binary_path();

      private:
	pid_t pid_ = -1;
	int port_ = 0;
};

#endif
