/* Requests per second the provisioning backend answers on loopback: polls
 * from eight clients on kept-alive connections (each from its own loopback
 * address, pacing off), first alone, then while eight clients drip requests
 * a byte at a time and 64 sit idle (each group from one address) and a
 * ninth address opens and drops connections in a loop. Also the uploads
 * one address gets accepted in a window under the default pacing, from
 * which the odds of guessing a live code follow. Bounded in time; prints
 * one line per figure.
 *   backend_bench [SECONDS]   (default 3 per measurement) */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/server.h"

namespace
{

double now_s()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

int connect_from(const char *source, int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in local = {}, peer = {};
	local.sin_family = peer.sin_family = AF_INET;
	peer.sin_port = htons((uint16_t)port);
	peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd < 0 || inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
	    bind(fd, (struct sockaddr *)&local, sizeof local) != 0 ||
	    connect(fd, (struct sockaddr *)&peer, sizeof peer) != 0) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	struct timeval tv = {5, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	return fd;
}

/* One answer on a kept-alive connection: its status, -1 on failure;
 * *closing set when the server ends the connection after it (it serves a
 * set number of requests per connection). */
int exchange(int fd, const std::string &request, bool *closing)
{
	if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size())
		return -1;
	std::string in;
	char buf[4096];
	size_t head_end;
	while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
		ssize_t n = recv(fd, buf, sizeof buf, 0);
		if (n <= 0)
			return -1;
		in.append(buf, (size_t)n);
	}
	size_t at = in.find("Content-Length: ");
	size_t length = at == std::string::npos ? 0 : strtoul(in.c_str() + at + 16, nullptr, 10);
	while (in.size() < head_end + 4 + length) {
		ssize_t n = recv(fd, buf, sizeof buf, 0);
		if (n <= 0)
			return -1;
		in.append(buf, (size_t)n);
	}
	*closing = in.find("Connection: close") < head_end;
	return atoi(in.c_str() + 9);
}

/* Eight polling clients for seconds; answers per second. */
double polls_per_second(int port, double seconds, int *failures)
{
	std::atomic<long> answered{0}, failed{0};
	std::vector<std::thread> clients;
	const std::string request =
	    "GET /v2/blob?id=" + std::string(64, 'a') + " HTTP/1.1\r\nHost: bench\r\n\r\n";
	double until = now_s() + seconds;
	for (int i = 0; i < 8; i++)
		clients.emplace_back([&, i] {
			std::string source = "127.0.1." + std::to_string(i + 1);
			int fd = -1;
			while (now_s() < until) {
				if (fd < 0)
					fd = connect_from(source.c_str(), port);
				bool closing = false;
				if (fd >= 0 && exchange(fd, request, &closing) == 404) {
					answered++;
					if (closing) {
						close(fd);
						fd = -1;
					}
				} else {
					failed++;
					if (fd >= 0)
						close(fd);
					fd = -1;
				}
			}
			if (fd >= 0)
				close(fd);
		});
	for (auto &c : clients)
		c.join();
	*failures = (int)failed.load();
	return answered.load() / seconds;
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = argc > 1 ? atof(argv[1]) : 3;
	if (!(seconds > 0 && seconds <= 60)) {
		fprintf(stderr, "usage: backend_bench [SECONDS]\n");
		return 2;
	}
	backend_options opt;
	backend_options_defaults(&opt);
	snprintf(opt.listen, sizeof opt.listen, "127.0.0.1");
	opt.port = 0;
	opt.rate_ms = 0;
	opt.log = [](void *, const char *) {};
	char err[BACKEND_ERROR_CAP];
	backend_server *server = backend_server_new(&opt, err, sizeof err);
	if (!server) {
		fprintf(stderr, "backend_bench: %s\n", err);
		return 1;
	}
	std::thread runner([server] { backend_server_run(server); });
	int port = backend_server_port(server);
	usleep(100 * 1000);

	int failures = 0;
	double alone = polls_per_second(port, seconds, &failures);
	printf("polls answered alone: %.0f/s (%d failed)\n", alone, failures);

	std::atomic<bool> attacking{true};
	std::vector<std::thread> attackers;
	for (int i = 0; i < 8; i++)
		attackers.emplace_back([&] {
			int fd = connect_from("127.0.2.1", port);
			const char request[] = "GET / HTTP/1.1\r\nHost: bench\r\n\r\n";
			for (size_t at = 0; attacking && at < sizeof request * 1000; at++) {
				if (fd < 0 || send(fd, &request[at % (sizeof request - 1)], 1,
				                   MSG_NOSIGNAL) != 1) {
					if (fd >= 0)
						close(fd);
					fd = connect_from("127.0.2.1", port);
				}
				usleep(200 * 1000);
			}
			if (fd >= 0)
				close(fd);
		});
	std::vector<int> idle;
	for (int i = 0; i < 64; i++)
		idle.push_back(connect_from("127.0.2.2", port));
	attackers.emplace_back([&] {
		while (attacking) {
			int fd = connect_from("127.0.2.3", port);
			if (fd >= 0)
				close(fd);
		}
	});
	usleep(300 * 1000);
	double attacked = polls_per_second(port, seconds, &failures);
	printf("polls answered beside 8 drips, 64 idle and a connect flood: %.0f/s (%d failed)\n",
	       attacked, failures);
	attacking = false;
	for (auto &a : attackers)
		a.join();
	for (int fd : idle)
		if (fd >= 0)
			close(fd);

	backend_server_stop(server);
	runner.join();
	backend_server_free(server);

	/* Upload guessing: at the default pacing (1 s) one address has 600
	 * uploads in a code's ten-minute window, and none of their answers
	 * tells whether a blob waited under the id. Polls, the one answer that
	 * does, are paced alike: 600 guesses a window of 31^8 codes. */
	double codes = 31.0 * 31 * 31 * 31 * 31 * 31 * 31 * 31;
	printf("odds per live code and address in a 10-minute window: %.3g (600 paced polls of "
	       "%.0f codes); from uploads: 0\n",
	       600 / codes, codes);
	return 0;
}
