/* Starts and drives tools/fake_slack, the loopback fake Slack workspace, for
 * a test: the server process lives as long as the object (and dies with the
 * test process). Control requests go to its /_fake endpoints over plain HTTP
 * on 127.0.0.1 through cpp-httplib's client. See tools/fake_slack/README.md. */
#ifndef TIDEWICK_TESTS_SUPPORT_FAKE_SLACK_H
#define TIDEWICK_TESTS_SUPPORT_FAKE_SLACK_H

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <string>

/* Command line of the server; empty texts leave the option out. */
struct FakeSlackOptions {
	std::string workspace; /* workspace file; "" = the bundled sample */
	int port = 0;          /* 0 = a free port */
	std::string faults;    /* initial fault script file */
	std::string log;       /* request log file (JSON lines, appended) */
};

class FakeSlack
{
      public:
	/* Spawns the server and waits (up to 20 s) for its "listening" line.
	 * Throws std::runtime_error when it does not come up; GoogleTest
	 * reports that as a failure of the test that built the object. */
	explicit FakeSlack(const std::string &workspace = "", int port = 0);
	explicit FakeSlack(const FakeSlackOptions &options);
	/* Stops the server (SIGTERM, then waitpid); a server that exits with a
	 * nonzero status (a leak report under ASan, a crash) fails the test. */
	~FakeSlack();
	FakeSlack(const FakeSlack &) = delete;
	FakeSlack &operator=(const FakeSlack &) = delete;

	int port() const
	{
		return port_;
	}
	pid_t pid() const
	{
		return pid_;
	}
	/* "http://127.0.0.1:PORT/api/" */
	std::string api_base() const;

	/* The control endpoints. Each throws std::runtime_error when the server
	 * does not answer or refuses. */
	nlohmann::json requests();                           /* GET /_fake/requests */
	void reset();                                        /* POST /_fake/reset */
	void add_faults(const nlohmann::json &rules);        /* POST /_fake/faults */
	void clear_faults();                                 /* DELETE /_fake/faults */
	int connections();                                   /* GET /_fake/connections */
	nlohmann::json messages(const std::string &channel); /* GET /_fake/messages */
	nlohmann::json marks();                              /* GET /_fake/marks */

	/* Another client's doings. post() stores a message from any user of the
	 * workspace (POST /_fake/post): {"channel", "user", "text"} and, when
	 * wanted, "thread_ts", "reply_broadcast", "subtype", "username",
	 * "bot_id", "app_id", "bot_profile", "attachments", "files",
	 * "reactions"; it returns the new message's ts. mark() moves the user's
	 * last_read in a conversation as their other client would (POST
	 * /_fake/mark), to the newest message when ts is empty, and returns the
	 * new last_read. Both throw when the fake refuses (unknown channel or
	 * user, no text, unknown thread, bad timestamp). */
	std::string post(const nlohmann::json &message);
	std::string post(const std::string &channel, const std::string &user,
	                 const std::string &text, const std::string &thread_ts = "");
	std::string mark(const std::string &channel, const std::string &ts = "");
	/* An edit (new text, marked edited) and a deletion of a message as
	 * another client makes them (POST /_fake/edit, /_fake/delete); throw
	 * when the fake refuses. */
	void edit(const std::string &channel, const std::string &ts, const std::string &text);
	void remove(const std::string &channel, const std::string &ts);
	/* The answers a "hold" fault holds now (GET /_fake/held), and all of
	 * them let go (POST /_fake/release). */
	int held();
	void release();

	/* Ends the server now: SIGTERM, up to 10 s for it to exit, then
	 * SIGKILL. Returns the waitpid status, or -1 when it was not running. */
	int stop();

	static std::string binary_path();
	static std::string sample_workspace(); /* the demo's small workspace */
	static std::string big_workspace();    /* a mid-size workspace, hundreds of channels */

      private:
	void start(const FakeSlackOptions &options);
	/* One control request; returns the body of a 2xx answer. */
	std::string control(const char *method, const std::string &path,
	                    const std::string &body = "");

	pid_t pid_ = -1;
	int port_ = 0;
};

#endif
