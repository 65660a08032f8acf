/* The provisioning backend on loopback, in this process, under the abuse a
 * hostile re-test used, with the figures that tell whether a real user
 * still gets through:
 *  1. polls per second from eight kept-alive clients, alone and beside 8
 *     dripping, 64 idle and a connect-flooding client;
 *  2. compressed bodies: an 843-byte-class brotli body that inflates to
 *     1.8 GB, and 32 gzip bodies of 61 KB sent at once: the answers, the
 *     time they took and the growth of this process's peak memory;
 *  3. sixteen addresses filling the upload places as fast as they can (one
 *     /24, then sixteen /24s), and what a user's upload gets afterwards;
 *  4. 6,000 addresses (each of its own /24) flooding polls while a device
 *     polls ten times at its pace: how many device polls got 429;
 *  5. 72 slow connections (twelve from each of six /24s, dripping a
 *     request a byte at a time) and the time a poll takes beside them
 *     (target: within 1 s);
 *  6. the framing cases and their answers;
 * and the odds of guessing a live code at the default pacing. Bounded in
 * time (about a minute); prints one line per figure. Source addresses are
 * 127.x.y.z, all on the loopback device.
 *   backend_bench [SECONDS]   (default 3 per throughput measurement;
 *                              --benchmark_* flags are ignored) */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <zlib.h>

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

/* A request sent whole on a connection of its own from source; the status
 * of the answer, -1 when none came (within the 5 s receive timeout). */
int one_shot(const char *source, int port, const std::string &request)
{
	int fd = connect_from(source, port);
	if (fd < 0)
		return -1;
	bool closing = false;
	int status = exchange(fd, request, &closing);
	close(fd);
	return status;
}

const std::string POLL =
    "GET /v2/blob?id=" + std::string(64, 'a') + " HTTP/1.1\r\nHost: bench\r\n\r\n";

std::string upload_request(int n)
{
	char id[65];
	snprintf(id, sizeof id, "%064x", n);
	std::string body =
	    std::string("{\"id\":\"") + id + "\",\"blob\":\"" + std::string(40, 'A') + "\"}";
	return "POST /v2/blob HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
	       "Content-Length: " +
	       std::to_string(body.size()) + "\r\n\r\n" + body;
}

/* Eight polling clients for seconds; answers per second. */
double polls_per_second(int port, double seconds, int *failures)
{
	std::atomic<long> answered{0}, failed{0};
	std::vector<std::thread> clients;
	double until = now_s() + seconds;
	for (int i = 0; i < 8; i++)
		clients.emplace_back([&, i] {
			std::string source = "127.0.1." + std::to_string(i + 1);
			int fd = -1;
			while (now_s() < until) {
				if (fd < 0)
					fd = connect_from(source.c_str(), port);
				bool closing = false;
				if (fd >= 0 && exchange(fd, POLL, &closing) == 404) {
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

/* This process's peak resident memory, MiB. */
double peak_mib()
{
	std::ifstream f("/proc/self/status");
	std::string line;
	while (std::getline(f, line))
		if (line.compare(0, 7, "VmHWM:\t") == 0)
			return atol(line.c_str() + 7) / 1024.0;
	return -1;
}

/* Brotli of mib MiB of zeros. */
std::string brotli_of_zeros(size_t mib)
{
	BrotliEncoderState *enc = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
	BrotliEncoderSetParameter(enc, BROTLI_PARAM_QUALITY, 5);
	BrotliEncoderSetParameter(enc, BROTLI_PARAM_LGWIN, 24);
	std::string zeros(1 << 20, '\0'), out;
	uint8_t buf[65536];
	for (size_t i = 0; i <= mib; i++) {
		BrotliEncoderOperation op =
		    i < mib ? BROTLI_OPERATION_PROCESS : BROTLI_OPERATION_FINISH;
		size_t in_left = i < mib ? zeros.size() : 0;
		const uint8_t *in = (const uint8_t *)zeros.data();
		do {
			size_t out_left = sizeof buf;
			uint8_t *o = buf;
			if (!BrotliEncoderCompressStream(enc, op, &in_left, &in, &out_left, &o,
			                                 nullptr))
				break;
			out.append((const char *)buf, sizeof buf - out_left);
		} while (in_left > 0 || BrotliEncoderHasMoreOutput(enc) ||
		         (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(enc)));
	}
	BrotliEncoderDestroyInstance(enc);
	return out;
}

/* gzip of mib MiB of zeros: 60 MiB give a body of about 61 KB, under the
 * 64 KiB limit on the wire. */
std::string gzip_of_zeros(size_t mib)
{
	z_stream z = {};
	deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
	std::string zeros(1 << 20, '\0'), out;
	char buf[65536];
	for (size_t i = 0; i <= mib; i++) {
		int flush = i < mib ? Z_NO_FLUSH : Z_FINISH;
		z.next_in = (Bytef *)zeros.data();
		z.avail_in = i < mib ? (uInt)zeros.size() : 0;
		do {
			z.next_out = (Bytef *)buf;
			z.avail_out = sizeof buf;
			deflate(&z, flush);
			out.append(buf, sizeof buf - z.avail_out);
		} while (z.avail_out == 0);
	}
	deflateEnd(&z);
	return out;
}

std::string encoded_upload(const char *encoding, const std::string &body)
{
	return std::string(
	           "POST /v2/blob HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
	           "Content-Encoding: ") +
	       encoding + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct server_run {
	backend_server *server = nullptr;
	std::thread runner;
	int port = 0;

	bool start(backend_options *opt)
	{
		char err[BACKEND_ERROR_CAP];
		server = backend_server_new(opt, err, sizeof err);
		if (!server) {
			fprintf(stderr, "backend_bench: %s\n", err);
			return false;
		}
		runner = std::thread([this] { backend_server_run(server); });
		port = backend_server_port(server);
		usleep(100 * 1000);
		return true;
	}
	void stop()
	{
		backend_server_stop(server);
		runner.join();
		backend_server_free(server);
		server = nullptr;
	}
};

void bench_throughput(double seconds)
{
	backend_options opt;
	backend_options_defaults(&opt);
	snprintf(opt.listen, sizeof opt.listen, "127.0.0.1");
	opt.port = 0;
	opt.rate_ms = 0;
	opt.log = [](void *, const char *) {};
	server_run s;
	if (!s.start(&opt))
		exit(1);
	int port = s.port;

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
		idle.push_back(connect_from("127.0.3.1", port));
	attackers.emplace_back([&] {
		while (attacking) {
			int fd = connect_from("127.0.4.1", port);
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
	s.stop();
}

void bench_compressed()
{
	backend_options opt;
	backend_options_defaults(&opt);
	snprintf(opt.listen, sizeof opt.listen, "127.0.0.1");
	opt.port = 0;
	opt.rate_ms = 0;
	opt.log = [](void *, const char *) {};
	/* 1.8 GB of zeros: the size the re-test's 843-byte body inflated to. */
	std::string br = brotli_of_zeros(1716);
	std::string gz = gzip_of_zeros(60);
	server_run s;
	if (!s.start(&opt))
		exit(1);
	double before = peak_mib();
	double t0 = now_s();
	int status = one_shot("127.0.5.1", s.port, encoded_upload("br", br));
	printf("brotli body of %zu bytes (inflates to 1.8 GB): %d in %.1f ms\n", br.size(), status,
	       (now_s() - t0) * 1000);
	std::atomic<int> refused{0};
	std::vector<std::thread> senders;
	t0 = now_s();
	for (int i = 0; i < 32; i++)
		senders.emplace_back([&, i] {
			std::string source = "127.0." + std::to_string(6 + i / 12) + "." +
			                     std::to_string(i % 12 + 1);
			refused +=
			    one_shot(source.c_str(), s.port, encoded_upload("gzip", gz)) == 415;
		});
	for (auto &t : senders)
		t.join();
	printf(
	    "32 gzip bodies of %zu bytes at once (60 MiB each inflated): %d answered 415 in %.1f "
	    "ms\n",
	    gz.size(), refused.load(), (now_s() - t0) * 1000);
	printf("peak memory of this process: %.1f MiB before, %.1f MiB after (+%.1f MiB)\n", before,
	       peak_mib(), peak_mib() - before);
	s.stop();
}

void bench_slot_fill()
{
	backend_options opt;
	backend_options_defaults(&opt);
	snprintf(opt.listen, sizeof opt.listen, "127.0.0.1");
	opt.port = 0;
	opt.rate_ms = 0; /* no pacing: the worst case for the shares */
	opt.log = [](void *, const char *) {};
	for (int spread = 0; spread < 2; spread++) {
		server_run s;
		if (!s.start(&opt))
			exit(1);
		std::atomic<int> stored{0}, full{0}, n{0};
		std::vector<std::thread> clients;
		double t0 = now_s();
		for (int a = 0; a < 16; a++)
			clients.emplace_back([&, a] {
				std::string source = spread
				                         ? "127.0." + std::to_string(20 + a) + ".1"
				                         : "127.0.20." + std::to_string(a + 1);
				for (int i = 0; i < 40; i++) {
					int status =
					    one_shot(source.c_str(), s.port, upload_request(++n));
					stored += status == 201;
					full += status == 503;
				}
			});
		for (auto &c : clients)
			c.join();
		double took = now_s() - t0;
		t0 = now_s();
		int user = one_shot("127.0.99.1", s.port, upload_request(1 << 30));
		printf(
		    "16 addresses of %s, 40 uploads each, no pacing: %d stored, %d refused 503 in "
		    "%.2f s; then a user's upload: %d in %.1f ms\n",
		    spread ? "16 /24s" : "one /24", stored.load(), full.load(), took, user,
		    (now_s() - t0) * 1000);
		s.stop();
	}
}

void bench_rate_crowding()
{
	backend_options opt;
	backend_options_defaults(&opt);
	snprintf(opt.listen, sizeof opt.listen, "127.0.0.1");
	opt.port = 0; /* default pacing: one poll a second per prefix, 4096 prefixes */
	opt.log = [](void *, const char *) {};
	server_run s;
	if (!s.start(&opt))
		exit(1);
	std::atomic<bool> flooding{true};
	std::atomic<long> sent{0}, too_fast{0};
	std::vector<std::thread> flood;
	const int threads = 16, addresses = 6000;
	for (int t = 0; t < threads; t++)
		flood.emplace_back([&, t] {
			for (int i = t; flooding; i = (i + threads) % addresses) {
				/* 127.(100 + i / 250).(i % 250).1: each address its own /24. */
				std::string source = "127." + std::to_string(100 + i / 250) + "." +
				                     std::to_string(i % 250) + ".1";
				int status = one_shot(source.c_str(), s.port, POLL);
				sent++;
				too_fast += status == 429;
			}
		});
	usleep(500 * 1000);
	long sent0 = sent;
	double t0 = now_s();
	int device_429 = 0, device_404 = 0;
	for (int i = 0; i < 10; i++) {
		usleep(1200 * 1000);
		int status = one_shot("127.0.0.1", s.port, POLL);
		device_429 += status == 429;
		device_404 += status == 404;
	}
	double rate = (sent - sent0) / (now_s() - t0);
	flooding = false;
	for (auto &f : flood)
		f.join();
	printf("6,000 addresses (6,000 /24s) polling at %.0f/s: device polls 10, answered 404: %d, "
	       "429: %d\n",
	       rate, device_404, device_429);
	s.stop();
}

void bench_slow_connections()
{
	backend_options opt;
	backend_options_defaults(&opt);
	snprintf(opt.listen, sizeof opt.listen, "127.0.0.1");
	opt.port = 0;
	opt.rate_ms = 0;
	opt.log = [](void *, const char *) {};
	server_run s;
	if (!s.start(&opt))
		exit(1);
	std::atomic<bool> dripping{true};
	std::vector<std::thread> drips;
	for (int c = 0; c < 72; c++)
		drips.emplace_back([&, c] {
			std::string source = "127.0." + std::to_string(40 + c / 12) + "." +
			                     std::to_string(c % 12 + 1);
			const std::string request = POLL;
			int fd = -1;
			size_t at = 0;
			while (dripping) {
				if (fd < 0) {
					fd = connect_from(source.c_str(), s.port);
					at = 0;
				}
				if (fd >= 0 && send(fd, &request[at++ % (request.size() - 4)], 1,
				                    MSG_NOSIGNAL) != 1) {
					close(fd);
					fd = -1;
				}
				usleep(200 * 1000);
			}
			if (fd >= 0)
				close(fd);
		});
	usleep(1000 * 1000);
	std::vector<double> took;
	int answered = 0;
	for (int i = 0; i < 20; i++) {
		double t0 = now_s();
		answered += one_shot("127.0.0.1", s.port, POLL) == 404;
		took.push_back((now_s() - t0) * 1000);
		usleep(250 * 1000);
	}
	dripping = false;
	for (auto &d : drips)
		d.join();
	std::sort(took.begin(), took.end());
	printf("a poll beside 72 slow connections (12 from each of 6 /24s): %d of 20 answered, "
	       "median %.1f ms, slowest %.1f ms (target: within 1000 ms)\n",
	       answered, took[took.size() / 2], took.back());
	s.stop();
}

void bench_framing()
{
	backend_options opt;
	backend_options_defaults(&opt);
	snprintf(opt.listen, sizeof opt.listen, "127.0.0.1");
	opt.port = 0;
	opt.rate_ms = 0;
	opt.log = [](void *, const char *) {};
	server_run s;
	if (!s.start(&opt))
		exit(1);
	const std::string post = "POST /v2/blob HTTP/1.1\r\nHost: bench\r\n"
	                         "Content-Type: application/json\r\n";
	const std::string second = "GET /v2/blob?id=" + std::string(64, 'b') + " HTTP/1.1\r\n\r\n";
	struct row {
		const char *name;
		std::string request;
	} rows[] = {
	    {"Content-Length with chunked",
	     post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
	    {"two different Content-Lengths",
	     post + "Content-Length: 0\r\nContent-Length: 16\r\n\r\n" + second},
	    {"Content-Length: 0x10", post + "Content-Length: 0x10\r\n\r\n" + second},
	};
	for (const row &r : rows) {
		int fd = connect_from("127.0.60.1", s.port);
		bool closing = false;
		int status = exchange(fd, r.request, &closing);
		/* Whether anything more than the one answer came. */
		char extra[64];
		struct pollfd p = {fd, POLLIN, 0};
		bool more = poll(&p, 1, 300) == 1 && recv(fd, extra, sizeof extra, 0) > 0;
		close(fd);
		printf("framing, %s: %d, connection %s, %s\n", r.name, status,
		       closing ? "closed" : "kept", more ? "A SECOND ANSWER" : "no second answer");
	}
	s.stop();
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = 3;
	for (int i = 1; i < argc; i++)
		if (strncmp(argv[i], "--benchmark_", 12) != 0)
			seconds = atof(argv[i]);
	if (!(seconds > 0 && seconds <= 60)) {
		fprintf(stderr, "usage: backend_bench [SECONDS]\n");
		return 2;
	}
	bench_throughput(seconds);
	bench_compressed();
	bench_slot_fill();
	bench_rate_crowding();
	bench_slow_connections();
	bench_framing();

	/* Upload guessing: at the default pacing (1 s) one prefix has 600
	 * uploads in a code's ten-minute window, and none of their answers
	 * tells whether a blob waited under the id. Polls, the one answer that
	 * does, are paced alike: 600 guesses a window of 31^8 codes. */
	double codes = 31.0 * 31 * 31 * 31 * 31 * 31 * 31 * 31;
	printf("odds per live code and prefix in a 10-minute window: %.3g (600 paced polls of "
	       "%.0f codes); from uploads: 0\n",
	       600 / codes, codes);
	return 0;
}
