/* The connection guard: a cpp-httplib server whose per-connection loop is
 * ours. Each accepted socket is made non-blocking and TCP_NODELAY, counted
 * against its address, wrapped (with TLS when configured) in a stream that
 * waits with deadlines and counts the bytes it hands to httplib, and served
 * request by request through httplib's own parser and routes. */
#include "backend/conn_guard.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include <httplib.h>
#include <openssl/ssl.h>

#include "core/text.h"

namespace
{

thread_local int current_fault = CONN_FAULT_NONE;
thread_local bool close_after = false;

const int64_t WAIT_SLICE_MS = 100; /* a wait looks at the stop flag this often */
const size_t LINGER_MAX = 65536;   /* bytes read and dropped before a close */
const int64_t LINGER_MS = 1000;    /* time given to the client to take an answer */
const size_t STREAM_BUFFER = 4096; /* bytes received at once */

int64_t mono_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Waits until fd is ready for events, the deadline passes or stopping is
 * set: 1 ready, 0 not. */
int wait_ready(int fd, short events, int64_t deadline, const std::atomic<bool> &stopping)
{
	for (;;) {
		if (stopping.load())
			return 0;
		int64_t left = deadline - mono_ms();
		if (left <= 0)
			return 0;
		struct pollfd p = {fd, events, 0};
		int r = poll(&p, 1, (int)(left < WAIT_SLICE_MS ? left : WAIT_SLICE_MS));
		if (r > 0)
			return 1;
		if (r < 0 && errno != EINTR)
			return 0;
	}
}

/* Where the head of a request ends: CR LF CR LF. */
const uint32_t HEAD_END = 0x0d0a0d0a;

/* One connection's bytes, plain or TLS, on a non-blocking socket. Reads
 * wait at most until the request's deadline (or the idle deadline before a
 * request began) and hand httplib no more than the limits allow; a
 * request that breaks a limit gets its fault and reads fail from then on. */
class guarded_stream : public httplib::Stream
{
      public:
	guarded_stream(int fd, SSL *ssl, const conn_limits &limits,
	               const std::atomic<bool> &stopping)
	    : fd_(fd), ssl_(ssl), limits_(limits), stopping_(stopping)
	{
	}

	bool is_readable() const override
	{
		return true;
	}
	bool is_writable() const override
	{
		return true;
	}

	ssize_t read(char *ptr, size_t size) override
	{
		if (fault_ != CONN_FAULT_NONE)
			return -1;
		if (pos_ == len_) {
			ssize_t got = fill(read_deadline_);
			if (got <= 0) {
				if (got < 0 && timed_out_ && started_)
					set_fault(CONN_FAULT_TIME);
				return got;
			}
		}
		size_t n = 0;
		while (n < size && pos_ < len_ && !in_body_) {
			char c = buf_[pos_];
			if (++head_bytes_ > limits_.head_max) {
				set_fault(CONN_FAULT_HEAD);
				return n > 0 ? (ssize_t)n : -1;
			}
			if (c == '\n' && ++head_lines_ > limits_.header_lines_max + 2) {
				set_fault(CONN_FAULT_HEAD);
				return n > 0 ? (ssize_t)n : -1;
			}
			tail_ = (tail_ << 8) | (uint8_t)c;
			ptr[n++] = c;
			pos_++;
			if (tail_ == HEAD_END)
				in_body_ = true;
		}
		if (in_body_ && n < size && pos_ < len_) {
			size_t room = limits_.body_max - body_bytes_;
			size_t take = len_ - pos_;
			if (take > size - n)
				take = size - n;
			if (take > room)
				take = room;
			if (take == 0 && n == 0) {
				set_fault(CONN_FAULT_BODY);
				return -1;
			}
			memcpy(ptr + n, buf_ + pos_, take);
			pos_ += take;
			body_bytes_ += take;
			n += take;
		}
		return (ssize_t)n;
	}

	ssize_t write(const char *ptr, size_t size) override
	{
		if (write_deadline_ == 0)
			write_deadline_ = mono_ms() + limits_.write_ms;
		size_t done = 0;
		while (done < size) {
			ssize_t n;
			short want = POLLOUT;
			if (ssl_) {
				n = SSL_write(ssl_, ptr + done, (int)(size - done));
				if (n <= 0) {
					int e = SSL_get_error(ssl_, (int)n);
					if (e == SSL_ERROR_WANT_READ)
						want = POLLIN;
					else if (e != SSL_ERROR_WANT_WRITE)
						return -1;
				}
			} else {
				n = send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
				if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
				    errno != EINTR)
					return -1;
			}
			if (n > 0) {
				done += (size_t)n;
				wrote_ = true;
				continue;
			}
			if (!wait_ready(fd_, want, write_deadline_, stopping_))
				return -1;
		}
		return (ssize_t)size;
	}

	void get_remote_ip_and_port(std::string &ip, int &port) const override
	{
		char addr[CONN_ADDR_CAP] = "";
		conn_peer_address(fd_, addr);
		ip = addr;
		port = port_of(fd_, true);
	}
	void get_local_ip_and_port(std::string &ip, int &port) const override
	{
		struct sockaddr_storage ss;
		socklen_t len = sizeof ss;
		char text[INET6_ADDRSTRLEN] = "";
		if (getsockname(fd_, (struct sockaddr *)&ss, &len) == 0) {
			if (ss.ss_family == AF_INET)
				inet_ntop(AF_INET, &((struct sockaddr_in *)&ss)->sin_addr, text,
				          sizeof text);
			else if (ss.ss_family == AF_INET6)
				inet_ntop(AF_INET6, &((struct sockaddr_in6 *)&ss)->sin6_addr, text,
				          sizeof text);
		}
		ip = text;
		port = port_of(fd_, false);
	}
	socket_t socket() const override
	{
		return fd_;
	}

	/* Waits up to ms for the first bytes of a request: 1 when some are
	 * there, 0 when the client closed, went quiet or the server stops. */
	int wait_request(int64_t ms)
	{
		if (pos_ < len_)
			return 1;
		started_ = false;
		return fill(mono_ms() + ms) > 0;
	}
	/* Starts the accounting of the next request. */
	void begin_request()
	{
		started_ = true;
		in_body_ = false;
		tail_ = 0;
		head_bytes_ = 0;
		head_lines_ = 0;
		body_bytes_ = 0;
		timed_out_ = false;
		read_deadline_ = mono_ms() + limits_.request_ms;
		write_deadline_ = 0;
		wrote_ = false;
		fault_ = CONN_FAULT_NONE;
		current_fault = CONN_FAULT_NONE;
		close_after = false;
	}
	int fault() const
	{
		return fault_;
	}
	bool wrote() const
	{
		return wrote_;
	}
	/* The TLS handshake, within ms: true when it completed. */
	bool handshake(int64_t ms)
	{
		int64_t deadline = mono_ms() + ms;
		for (;;) {
			int r = SSL_accept(ssl_);
			if (r == 1)
				return true;
			int e = SSL_get_error(ssl_, r);
			short want = e == SSL_ERROR_WANT_READ    ? POLLIN
			             : e == SSL_ERROR_WANT_WRITE ? POLLOUT
			                                         : 0;
			if (!want || !wait_ready(fd_, want, deadline, stopping_))
				return false;
		}
	}

      private:
	static int port_of(int fd, bool peer)
	{
		struct sockaddr_storage ss;
		socklen_t len = sizeof ss;
		int r = peer ? getpeername(fd, (struct sockaddr *)&ss, &len)
		             : getsockname(fd, (struct sockaddr *)&ss, &len);
		if (r != 0)
			return 0;
		if (ss.ss_family == AF_INET)
			return ntohs(((struct sockaddr_in *)&ss)->sin_port);
		if (ss.ss_family == AF_INET6)
			return ntohs(((struct sockaddr_in6 *)&ss)->sin6_port);
		return 0;
	}

	void set_fault(int f)
	{
		fault_ = f;
		current_fault = f;
	}

	/* Receives into the empty buffer by the deadline: the byte count, 0 at
	 * the end of the stream, -1 on an error, a timeout (timed_out_ set) or
	 * a stop. */
	ssize_t fill(int64_t deadline)
	{
		pos_ = len_ = 0;
		for (;;) {
			ssize_t n;
			short want = POLLIN;
			if (ssl_) {
				n = SSL_read(ssl_, buf_, sizeof buf_);
				if (n <= 0) {
					int e = SSL_get_error(ssl_, (int)n);
					if (e == SSL_ERROR_ZERO_RETURN)
						return 0;
					if (e == SSL_ERROR_WANT_WRITE)
						want = POLLOUT;
					else if (e != SSL_ERROR_WANT_READ)
						return -1;
				}
			} else {
				n = recv(fd_, buf_, sizeof buf_, 0);
				if (n == 0)
					return 0;
				if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
				    errno != EINTR)
					return -1;
			}
			if (n > 0) {
				len_ = (size_t)n;
				return n;
			}
			if (!wait_ready(fd_, want, deadline, stopping_)) {
				timed_out_ = !stopping_.load();
				return -1;
			}
		}
	}

	int fd_;
	SSL *ssl_;
	const conn_limits &limits_;
	const std::atomic<bool> &stopping_;
	char buf_[STREAM_BUFFER];
	size_t pos_ = 0, len_ = 0;
	bool started_ = false, in_body_ = false, timed_out_ = false, wrote_ = false;
	uint32_t tail_ = 0;
	size_t head_bytes_ = 0, body_bytes_ = 0;
	int head_lines_ = 0;
	int64_t read_deadline_ = 0, write_deadline_ = 0;
	int fault_ = CONN_FAULT_NONE;
};

/* What every guarded server shares, whatever its base class. */
struct guard_state {
	conn_limits limits;
	std::atomic<bool> stopping{false};
	conn_table *table = nullptr;
};

/* The plain answer to a connection refused before any request was read. */
const char REFUSED_ANSWER[] = "HTTP/1.1 503 Service Unavailable\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n"
                              "Content-Length: 39\r\n"
                              "Connection: close\r\n\r\n"
                              "too many connections from this address\n";
/* Answers to a request that broke a limit before httplib could answer it
 * (in its request line). */
const char HEAD_ANSWER[] = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Length: 25\r\n"
                           "Connection: close\r\n\r\n"
                           "the request is too large\n";
const char TIME_ANSWER[] = "HTTP/1.1 408 Request Timeout\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Length: 35\r\n"
                           "Connection: close\r\n\r\n"
                           "the request did not arrive in time\n";

/* Reads and drops what the client still sends for a short while, so that
 * it receives the answer before the close rather than a reset. */
void linger_close(int fd, SSL *ssl, const std::atomic<bool> &stopping)
{
	if (ssl)
		SSL_shutdown(ssl);
	shutdown(fd, SHUT_WR);
	int64_t deadline = mono_ms() + LINGER_MS;
	size_t dropped = 0;
	char sink[4096];
	while (dropped < LINGER_MAX && wait_ready(fd, POLLIN, deadline, stopping)) {
		ssize_t n = recv(fd, sink, sizeof sink, 0);
		if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN)))
			break;
		if (n > 0)
			dropped += (size_t)n;
	}
}

/* A server of class Base (httplib::Server or SSLServer) whose accepted
 * sockets are served by serve() below. */
template <class Base> class guarded : public Base
{
      public:
	template <class... Args>
	explicit guarded(guard_state *state, Args &&...args)
	    : Base(std::forward<Args>(args)...), state_(state)
	{
	}

      private:
	bool process_and_close_socket(socket_t sock) override
	{
		try {
			serve(sock);
		} catch (...) {
			/* Nothing may escape a worker thread; the socket is
			 * closed below. */
		}
		current_fault = CONN_FAULT_NONE;
		close(sock);
		return true;
	}

	void serve(int sock)
	{
		const conn_limits &l = state_->limits;
		int flags = fcntl(sock, F_GETFL);
		if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
			return;
		int yes = 1;
		setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
		char addr[CONN_ADDR_CAP];
		if (conn_peer_address(sock, addr) != 0)
			return;
		if (!conn_table_enter(state_->table, addr)) {
			if (!tls_context())
				(void)!send(sock, REFUSED_ANSWER, sizeof REFUSED_ANSWER - 1,
				            MSG_NOSIGNAL);
			return;
		}
		SSL *ssl = nullptr;
		if (SSL_CTX *ctx = tls_context()) {
			ssl = SSL_new(ctx);
			if (ssl && SSL_set_fd(ssl, sock) != 1) {
				SSL_free(ssl);
				ssl = nullptr;
			}
			if (!ssl) {
				conn_table_leave(state_->table, addr);
				return;
			}
		}
		guarded_stream strm(sock, ssl, l, state_->stopping);
		bool open = !ssl || strm.handshake(l.request_ms);
		for (int i = 0; open && i < l.keep_alive_max && !state_->stopping.load(); i++) {
			if (!strm.wait_request(l.idle_ms))
				break;
			strm.begin_request();
			bool closed = false;
			bool ok =
			    this->process_request(strm, i + 1 == l.keep_alive_max, closed, nullptr);
			if (!ok && !strm.wrote()) {
				if (strm.fault() == CONN_FAULT_HEAD)
					strm.write(HEAD_ANSWER, sizeof HEAD_ANSWER - 1);
				else if (strm.fault() == CONN_FAULT_TIME)
					strm.write(TIME_ANSWER, sizeof TIME_ANSWER - 1);
			}
			if (!ok || closed || close_after || strm.fault() != CONN_FAULT_NONE)
				break;
		}
		if (open)
			linger_close(sock, ssl, state_->stopping);
		SSL_free(ssl);
		conn_table_leave(state_->table, addr);
	}

	SSL_CTX *tls_context();

	guard_state *state_;
};

template <> SSL_CTX *guarded<httplib::Server>::tls_context()
{
	return nullptr;
}

template <> SSL_CTX *guarded<httplib::SSLServer>::tls_context()
{
	return this->ssl_context();
}

} // namespace

struct conn_table {
	int per_address;
	std::mutex lock;
	std::unordered_map<std::string, int> open; /* address -> connections */
};

struct conn_guard {
	guard_state state;
	std::unique_ptr<httplib::Server> http;
	bool tls = false;
};

void conn_limits_defaults(struct conn_limits *l, size_t body_max)
{
	if (!l)
		return;
	l->per_address = 12;
	l->workers = 64;
	l->keep_alive_max = 20;
	l->idle_ms = 5000;
	l->request_ms = 10000;
	l->write_ms = 10000;
	l->head_max = 8192;
	l->header_lines_max = 48;
	l->body_max = body_max + body_max / 8 + 1024;
}

struct conn_table *conn_table_new(int per_address)
{
	conn_table *t = new (std::nothrow) conn_table;
	if (t)
		t->per_address = per_address > 0 ? per_address : 1;
	return t;
}

void conn_table_free(struct conn_table *t)
{
	delete t;
}

int conn_table_enter(struct conn_table *t, const char *addr)
{
	if (!t || !addr)
		return 0;
	std::lock_guard<std::mutex> g(t->lock);
	int &n = t->open[addr];
	if (n >= t->per_address) {
		if (n == 0)
			t->open.erase(addr);
		return 0;
	}
	n++;
	return 1;
}

void conn_table_leave(struct conn_table *t, const char *addr)
{
	if (!t || !addr)
		return;
	std::lock_guard<std::mutex> g(t->lock);
	auto it = t->open.find(addr);
	if (it == t->open.end())
		return;
	if (--it->second <= 0)
		t->open.erase(it);
}

int conn_table_count(struct conn_table *t, const char *addr)
{
	if (!t || !addr)
		return 0;
	std::lock_guard<std::mutex> g(t->lock);
	auto it = t->open.find(addr);
	return it == t->open.end() ? 0 : it->second;
}

int conn_peer_address(int fd, char out[CONN_ADDR_CAP])
{
	struct sockaddr_storage ss;
	socklen_t len = sizeof ss;
	out[0] = '\0';
	if (getpeername(fd, (struct sockaddr *)&ss, &len) != 0)
		return -1;
	char text[INET6_ADDRSTRLEN];
	if (ss.ss_family == AF_INET) {
		if (!inet_ntop(AF_INET, &((struct sockaddr_in *)&ss)->sin_addr, text, sizeof text))
			return -1;
	} else if (ss.ss_family == AF_INET6) {
		const struct in6_addr *a = &((struct sockaddr_in6 *)&ss)->sin6_addr;
		const char *ok = IN6_IS_ADDR_V4MAPPED(a)
		                     ? inet_ntop(AF_INET, &a->s6_addr[12], text, sizeof text)
		                     : inet_ntop(AF_INET6, a, text, sizeof text);
		if (!ok)
			return -1;
	} else {
		return -1;
	}
	return text_copy(out, CONN_ADDR_CAP, text) == 0 ? 0 : -1;
}

struct conn_guard *conn_guard_new(const struct conn_limits *l, const char *cert, const char *key)
{
	if (!l)
		return nullptr;
	auto g = std::unique_ptr<conn_guard>(new (std::nothrow) conn_guard);
	if (!g)
		return nullptr;
	g->state.limits = *l;
	g->state.table = conn_table_new(l->per_address);
	if (!g->state.table)
		return nullptr;
	try {
		if (cert && key && cert[0] && key[0]) {
			auto ssl =
			    std::make_unique<guarded<httplib::SSLServer>>(&g->state, cert, key);
			if (!ssl->is_valid()) {
				conn_table_free(g->state.table);
				return nullptr;
			}
			g->http = std::move(ssl);
			g->tls = true;
		} else {
			g->http = std::make_unique<guarded<httplib::Server>>(&g->state);
		}
	} catch (...) {
		conn_table_free(g->state.table);
		return nullptr;
	}
	int workers = l->workers > 0 ? l->workers : 1;
	g->http->new_task_queue = [workers] { return new httplib::ThreadPool((size_t)workers); };
	g->http->set_tcp_nodelay(true);
	g->http->set_payload_max_length(l->body_max);
	return g.release();
}

httplib::Server *conn_guard_http(struct conn_guard *g)
{
	return g ? g->http.get() : nullptr;
}

int conn_guard_tls(const struct conn_guard *g)
{
	return g && g->tls ? 1 : 0;
}

int conn_guard_connections(struct conn_guard *g, const char *addr)
{
	return g ? conn_table_count(g->state.table, addr) : 0;
}

void conn_guard_stop(struct conn_guard *g)
{
	if (!g)
		return;
	g->state.stopping = true;
	g->http->stop();
}

void conn_guard_free(struct conn_guard *g)
{
	if (!g)
		return;
	g->http.reset();
	conn_table_free(g->state.table);
	delete g;
}

int conn_guard_fault(void)
{
	return current_fault;
}

void conn_guard_close_after(void)
{
	close_after = true;
}
