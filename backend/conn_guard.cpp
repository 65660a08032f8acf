/* The connection guard: a cpp-httplib server whose accept loop, workers
 * and per-connection loop are ours. Each accepted socket is admitted by
 * its network prefix (or refused at once), queued for a worker, made
 * TCP_NODELAY, wrapped (with TLS when configured) in a stream that waits
 * with deadlines, reads each request head strictly and counts the bytes
 * it hands to httplib, and served request by request through httplib's
 * own parser and routes. */
#include "backend/conn_guard.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <httplib.h>
#include <openssl/ssl.h>

#include "backend/http_head.h"
#include "backend/share.h"
#include "core/text.h"

/* ---- the table of places ---- */

namespace
{

struct conn_slot {
	bool used = false;
	bool kicked = false;              /* pushed out; its place already given back */
	std::atomic<bool> kick{false};    /* kicked, for the worker's waits */
	std::atomic<uint64_t> waiting{0}; /* 0 busy, else when it began waiting (sequence) */
	std::string prefix;
};

} // namespace

struct conn_table {
	share_rule rule;
	std::mutex lock;
	std::unique_ptr<conn_slot[]> slots; /* places plus as many pushed out, not yet ended */
	int slot_count = 0;
	int used = 0;                              /* places taken by slots not pushed out */
	std::unordered_map<std::string, int> held; /* places per prefix */
	std::atomic<uint64_t> clock{0};            /* sequence of waits */
};

namespace
{

int held_by(conn_table *t, const std::string &prefix)
{
	auto it = t->held.find(prefix);
	return it == t->held.end() ? 0 : it->second;
}

void give_back(conn_table *t, const std::string &prefix)
{
	auto it = t->held.find(prefix);
	if (it != t->held.end() && --it->second <= 0)
		t->held.erase(it);
	t->used--;
}

/* The waiting slot of the prefix holding the most, the longest waiting on
 * a tie; -1 when none waits. Call with the lock held. */
int pick_victim(conn_table *t, int *victim_held)
{
	int victim = -1;
	uint64_t since = 0;
	*victim_held = 0;
	for (int i = 0; i < t->slot_count; i++) {
		conn_slot &s = t->slots[i];
		uint64_t w = s.waiting.load();
		if (!s.used || s.kicked || w == 0)
			continue;
		int h = held_by(t, s.prefix);
		if (h > *victim_held || (h == *victim_held && w < since)) {
			victim = i;
			since = w;
			*victim_held = h;
		}
	}
	return victim;
}

} // namespace

struct conn_table *conn_table_new(int places, int per_prefix, int reserve)
{
	conn_table *t = new (std::nothrow) conn_table;
	if (!t)
		return nullptr;
	t->rule.total = places > 0 ? places : 1;
	t->rule.each = per_prefix > 0 ? per_prefix : 1;
	t->rule.reserve = reserve < 0 ? 0 : reserve >= t->rule.total ? t->rule.total - 1 : reserve;
	t->slot_count = 2 * t->rule.total;
	t->slots.reset(new (std::nothrow) conn_slot[(size_t)t->slot_count]);
	if (!t->slots) {
		delete t;
		return nullptr;
	}
	return t;
}

void conn_table_free(struct conn_table *t)
{
	delete t;
}

int conn_table_enter(struct conn_table *t, const char *prefix)
{
	if (!t || !prefix)
		return CONN_REFUSED_FULL;
	std::lock_guard<std::mutex> g(t->lock);
	int held = held_by(t, prefix);
	int victim_held = 0, victim = -1;
	int verdict = share_admit(&t->rule, t->used, held, 0);
	if (verdict == SHARE_FULL) {
		victim = pick_victim(t, &victim_held);
		verdict = share_admit(&t->rule, t->used, held, victim_held);
	}
	if (verdict == SHARE_OWN_FULL)
		return CONN_REFUSED_PREFIX;
	if (verdict != SHARE_TAKE && verdict != SHARE_EVICT)
		return CONN_REFUSED_FULL;
	int slot = -1;
	for (int i = 0; i < t->slot_count && slot < 0; i++)
		if (!t->slots[i].used)
			slot = i;
	if (slot < 0)
		return CONN_REFUSED_FULL;
	if (verdict == SHARE_EVICT) {
		conn_slot &v = t->slots[victim];
		v.kicked = true;
		v.kick = true;
		give_back(t, v.prefix);
	}
	conn_slot &s = t->slots[slot];
	s.used = true;
	s.kicked = false;
	s.kick = false;
	s.waiting = ++t->clock;
	s.prefix = prefix;
	t->held[s.prefix]++;
	t->used++;
	return slot;
}

void conn_table_leave(struct conn_table *t, int slot)
{
	if (!t || slot < 0 || slot >= t->slot_count)
		return;
	std::lock_guard<std::mutex> g(t->lock);
	conn_slot &s = t->slots[slot];
	if (!s.used)
		return;
	if (!s.kicked)
		give_back(t, s.prefix);
	s.used = false;
	s.kicked = false;
	s.kick = false;
	s.waiting = 0;
	s.prefix.clear();
}

void conn_table_waiting(struct conn_table *t, int slot, int waiting)
{
	if (t && slot >= 0 && slot < t->slot_count)
		t->slots[slot].waiting = waiting ? ++t->clock : 0;
}

int conn_table_kicked(struct conn_table *t, int slot)
{
	if (!t || slot < 0 || slot >= t->slot_count)
		return 0;
	return t->slots[slot].kick.load() ? 1 : 0;
}

int conn_table_count(struct conn_table *t, const char *prefix)
{
	if (!t || !prefix)
		return 0;
	std::lock_guard<std::mutex> g(t->lock);
	return held_by(t, prefix);
}

/* ---- the guarded server ---- */

namespace
{

thread_local int current_fault = CONN_FAULT_NONE;
thread_local const char *current_why = "";
thread_local bool close_after = false;
thread_local char current_peer[CONN_ADDR_CAP] = "";

const int64_t WAIT_SLICE_MS = 100;   /* a wait looks at the stop and kick flags this often */
const size_t LINGER_MAX = 65536;     /* bytes read and dropped before a close */
const int64_t LINGER_MS = 1000;      /* time given to the client to take an answer */
const size_t STREAM_BUFFER = 4096;   /* bytes received at once */
const int64_t REFUSAL_LOG_MS = 1000; /* at most one line of refused connections this often */

int64_t mono_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* What ends a connection's waits early: the server stopping, or the
 * connection pushed out of its place. */
struct ends {
	const std::atomic<bool> *stopping;
	conn_table *table;
	int slot;

	bool now() const
	{
		return stopping->load() || conn_table_kicked(table, slot);
	}
};

/* Waits until fd is ready for events, the deadline passes or the
 * connection must end: 1 ready, 0 not. The slot counts as waiting on its
 * client meanwhile. */
int wait_ready(int fd, short events, int64_t deadline, const ends &e)
{
	conn_table_waiting(e.table, e.slot, 1);
	int ready = 0;
	for (;;) {
		if (e.now())
			break;
		int64_t left = deadline - mono_ms();
		if (left <= 0)
			break;
		struct pollfd p = {fd, events, 0};
		int r = poll(&p, 1, (int)(left < WAIT_SLICE_MS ? left : WAIT_SLICE_MS));
		if (r > 0) {
			ready = 1;
			break;
		}
		if (r < 0 && errno != EINTR)
			break;
	}
	conn_table_waiting(e.table, e.slot, 0);
	return ready;
}

/* Where the head of a request ends: CR LF CR LF. */
const uint32_t HEAD_END = 0x0d0a0d0a;

/* One connection's bytes, plain or TLS, on a non-blocking socket. Reads
 * wait at most until the head's or the request's deadline (or the idle
 * deadline before a request began), keep the head to check it whole when
 * it ends, and hand httplib no more than the limits allow; a request that
 * breaks a limit gets its fault and reads fail from then on. */
class guarded_stream : public httplib::Stream
{
      public:
	guarded_stream(int fd, SSL *ssl, const conn_limits &limits, const ends &e)
	    : fd_(fd), ssl_(ssl), limits_(limits), ends_(e)
	{
		head_.reserve(limits.head_max);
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
			int64_t deadline = in_body_ || head_deadline_ > read_deadline_
			                       ? read_deadline_
			                       : head_deadline_;
			ssize_t got = fill(deadline);
			if (got <= 0) {
				if (got < 0 && timed_out_ && started_)
					set_fault(CONN_FAULT_TIME,
					          in_body_ ? "the request came too slowly"
					                   : "the head came too slowly");
				return got;
			}
		}
		size_t n = 0;
		while (n < size && pos_ < len_ && !in_body_) {
			char c = buf_[pos_];
			if (head_.size() >= limits_.head_max) {
				set_fault(CONN_FAULT_HEAD, "a head over its size");
				return n > 0 ? (ssize_t)n : -1;
			}
			if (c == '\n' && ++head_lines_ > limits_.header_lines_max + 2) {
				set_fault(CONN_FAULT_HEAD, "a head of too many lines");
				return n > 0 ? (ssize_t)n : -1;
			}
			head_.push_back(c);
			tail_ = (tail_ << 8) | (uint8_t)c;
			ptr[n++] = c;
			pos_++;
			if (tail_ == HEAD_END) {
				http_head_frame frame;
				int verdict = http_head_check(head_.data(), head_.size(), &frame);
				if (verdict != HTTP_HEAD_OK) {
					set_fault(verdict, frame.why);
					return -1;
				}
				in_body_ = true;
			}
		}
		if (in_body_ && n < size && pos_ < len_) {
			size_t room = limits_.body_max - body_bytes_;
			size_t take = len_ - pos_;
			if (take > size - n)
				take = size - n;
			if (take > room)
				take = room;
			if (take == 0 && n == 0) {
				set_fault(CONN_FAULT_BODY, "a body over its size");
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
			if (ends_.now())
				return -1;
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
			if (!wait_ready(fd_, want, write_deadline_, ends_))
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
	 * there, 0 when the client closed, went quiet or the connection must
	 * end. */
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
		head_.clear();
		head_lines_ = 0;
		body_bytes_ = 0;
		timed_out_ = false;
		int64_t now = mono_ms();
		read_deadline_ = now + limits_.request_ms;
		head_deadline_ = now + limits_.head_ms;
		write_deadline_ = 0;
		wrote_ = false;
		fault_ = CONN_FAULT_NONE;
		current_fault = CONN_FAULT_NONE;
		current_why = "";
		close_after = false;
	}
	int fault() const
	{
		return fault_;
	}
	const char *why() const
	{
		return why_;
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
			if (!want || !wait_ready(fd_, want, deadline, ends_))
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

	void set_fault(int f, const char *why)
	{
		fault_ = f;
		why_ = why;
		current_fault = f;
		current_why = why;
	}

	/* Receives into the empty buffer by the deadline: the byte count, 0 at
	 * the end of the stream, -1 on an error, a timeout (timed_out_ set) or
	 * an end. */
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
			if (!wait_ready(fd_, want, deadline, ends_)) {
				timed_out_ = !ends_.now();
				return -1;
			}
		}
	}

	int fd_;
	SSL *ssl_;
	const conn_limits &limits_;
	ends ends_;
	char buf_[STREAM_BUFFER];
	size_t pos_ = 0, len_ = 0;
	std::string head_; /* the request line and headers so far */
	bool started_ = false, in_body_ = false, timed_out_ = false, wrote_ = false;
	uint32_t tail_ = 0;
	size_t body_bytes_ = 0;
	int head_lines_ = 0;
	int64_t read_deadline_ = 0, head_deadline_ = 0, write_deadline_ = 0;
	int fault_ = CONN_FAULT_NONE;
	const char *why_ = "";
};

/* An accepted connection waiting for a worker. */
struct job {
	int fd;
	int slot;
	std::string addr;
};

/* What every guarded server shares, whatever its base class. */
struct guard_state {
	conn_limits limits;
	std::atomic<bool> stopping{false};
	conn_table *table = nullptr;
	void (*log)(void *user, int status, const char *addr, const char *why) = nullptr;
	void *log_user = nullptr;

	std::mutex queue_lock;
	std::condition_variable queue_wake;
	std::deque<job> queue;

	/* Refused connections are logged at most once a REFUSAL_LOG_MS; the
	 * accept thread alone touches these. */
	int64_t refusal_logged = 0;
	long refusals_unlogged = 0;

	void note(int status, const char *addr, const char *why)
	{
		if (log)
			log(log_user, status, addr, why);
	}
};

/* A plain answer the guard gives by itself, closing the connection. */
std::string plain_answer(int status, const char *reason, const char *text)
{
	std::string body = std::string(text) + "\n";
	return "HTTP/1.1 " + std::to_string(status) + " " + reason +
	       "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
	       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string PREFIX_FULL_ANSWER =
    plain_answer(503, "Service Unavailable", "too many connections from this network");
const std::string BUSY_ANSWER =
    plain_answer(503, "Service Unavailable", "the server is busy; try again in a few seconds");
/* Answers to a request that broke a limit before httplib could answer it
 * (in its request line). */
const std::string HEAD_ANSWER =
    plain_answer(431, "Request Header Fields Too Large", "the request is too large");
const std::string TIME_ANSWER =
    plain_answer(408, "Request Timeout", "the request did not arrive in time");

/* Reads and drops what the client still sends for a short while, so that
 * it receives the answer before the close rather than a reset. */
void linger_close(int fd, SSL *ssl, const ends &e)
{
	if (ssl)
		SSL_shutdown(ssl);
	shutdown(fd, SHUT_WR);
	int64_t deadline = mono_ms() + LINGER_MS;
	size_t dropped = 0;
	char sink[4096];
	while (dropped < LINGER_MAX && wait_ready(fd, POLLIN, deadline, e)) {
		ssize_t n = recv(fd, sink, sizeof sink, 0);
		if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN)))
			break;
		if (n > 0)
			dropped += (size_t)n;
	}
}

/* A server of class Base (httplib::Server or SSLServer) whose bound socket
 * is served by run() below. */
template <class Base> class guarded : public Base
{
      public:
	template <class... Args>
	explicit guarded(guard_state *state, Args &&...args)
	    : Base(std::forward<Args>(args)...), state_(state)
	{
	}
	~guarded() override
	{
		close_listener();
	}

	/* The accept loop and the workers; see conn_guard_run. */
	int run()
	{
		int listener = this->svr_sock_;
		if (listener == INVALID_SOCKET)
			return state_->stopping ? 0 : -1;
		/* httplib listens with a backlog of 5: a burst of connections
		 * would see their SYNs dropped and retried a second later. */
		::listen(listener, SOMAXCONN);
		int workers = state_->limits.workers > 0 ? state_->limits.workers : 1;
		std::vector<std::thread> threads;
		for (int i = 0; i < workers; i++)
			threads.emplace_back([this] { work(); });
		bool failed = false;
		while (!state_->stopping) {
			struct pollfd p = {listener, POLLIN, 0};
			int r = poll(&p, 1, (int)WAIT_SLICE_MS);
			if (r < 0 && errno != EINTR) {
				failed = true;
				break;
			}
			if (r <= 0)
				continue;
			int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
			if (fd >= 0) {
				admit(fd);
			} else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
			           errno == ENOMEM) {
				usleep(10 * 1000);
			} else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK &&
			           errno != ECONNABORTED && errno != EPROTO) {
				failed = true;
				break;
			}
		}
		state_->stopping = true;
		state_->queue_wake.notify_all();
		for (auto &t : threads)
			t.join();
		for (const job &j : state_->queue) {
			close(j.fd);
			conn_table_leave(state_->table, j.slot);
		}
		state_->queue.clear();
		close_listener();
		return failed ? -1 : 0;
	}

	void close_listener()
	{
		socket_t s = this->svr_sock_.exchange(INVALID_SOCKET);
		if (s != INVALID_SOCKET)
			close(s);
	}

      private:
	/* Never called: conn_guard_run accepts; a socket that reached the
	 * base class's loop some other way is closed unserved. */
	bool process_and_close_socket(socket_t sock) override
	{
		close(sock);
		return true;
	}

	/* On the accept thread: a place for the connection, or a refusal. */
	void admit(int fd)
	{
		int yes = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
		char addr[CONN_ADDR_CAP], prefix[SHARE_PREFIX_CAP];
		if (conn_peer_address(fd, addr) != 0) {
			close(fd);
			return;
		}
		if (share_prefix_of(addr, prefix) != 0)
			text_copy(prefix, sizeof prefix, addr);
		int slot = conn_table_enter(state_->table, prefix);
		if (slot < 0) {
			const std::string &answer =
			    slot == CONN_REFUSED_PREFIX ? PREFIX_FULL_ANSWER : BUSY_ANSWER;
			if (!tls_context())
				(void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
			close(fd);
			log_refusal(addr, slot);
			return;
		}
		{
			std::lock_guard<std::mutex> g(state_->queue_lock);
			state_->queue.push_back(job{fd, slot, addr});
		}
		state_->queue_wake.notify_one();
	}

	void log_refusal(const char *addr, int why)
	{
		int64_t now = mono_ms();
		if (now - state_->refusal_logged < REFUSAL_LOG_MS) {
			state_->refusals_unlogged++;
			return;
		}
		std::string text = why == CONN_REFUSED_PREFIX
		                       ? "too many connections from its network"
		                       : "every worker busy";
		if (state_->refusals_unlogged > 0)
			text += " (and " + std::to_string(state_->refusals_unlogged) +
			        " more refused since the last such line)";
		state_->refusal_logged = now;
		state_->refusals_unlogged = 0;
		state_->note(503, addr, text.c_str());
	}

	void work()
	{
		for (;;) {
			job j;
			{
				std::unique_lock<std::mutex> g(state_->queue_lock);
				state_->queue_wake.wait(g, [this] {
					return state_->stopping || !state_->queue.empty();
				});
				if (state_->stopping)
					return;
				j = std::move(state_->queue.front());
				state_->queue.pop_front();
			}
			text_copy(current_peer, sizeof current_peer, j.addr.c_str());
			try {
				serve(j.fd, j.slot);
			} catch (...) {
				/* Nothing may escape a worker thread; the socket is
				 * closed below. */
			}
			current_fault = CONN_FAULT_NONE;
			current_why = "";
			current_peer[0] = '\0';
			close(j.fd);
			conn_table_leave(state_->table, j.slot);
		}
	}

	void serve(int sock, int slot)
	{
		const conn_limits &l = state_->limits;
		ends e{&state_->stopping, state_->table, slot};
		if (e.now())
			return;
		/* A slot is born waiting (pushed out sooner than one at work);
		 * from here on only the waits say so. */
		conn_table_waiting(state_->table, slot, 0);
		SSL *ssl = nullptr;
		if (SSL_CTX *ctx = tls_context()) {
			ssl = SSL_new(ctx);
			if (ssl && SSL_set_fd(ssl, sock) != 1) {
				SSL_free(ssl);
				ssl = nullptr;
			}
			if (!ssl)
				return;
		}
		guarded_stream strm(sock, ssl, l, e);
		bool open = !ssl || strm.handshake(l.head_ms);
		for (int i = 0; open && i < l.keep_alive_max && !e.now(); i++) {
			if (!strm.wait_request(l.idle_ms))
				break;
			strm.begin_request();
			bool closed = false;
			bool ok =
			    this->process_request(strm, i + 1 == l.keep_alive_max, closed, nullptr);
			if (!ok && !strm.wrote() && !e.now()) {
				const std::string *answer =
				    strm.fault() == CONN_FAULT_HEAD   ? &HEAD_ANSWER
				    : strm.fault() == CONN_FAULT_TIME ? &TIME_ANSWER
				                                      : nullptr;
				if (answer) {
					strm.write(answer->data(), answer->size());
					state_->note(strm.fault(), current_peer, strm.why());
				}
			}
			if (!ok || closed || close_after || strm.fault() != CONN_FAULT_NONE)
				break;
		}
		if (open && !e.now())
			linger_close(sock, ssl, e);
		SSL_free(ssl);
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

struct conn_guard {
	guard_state state;
	std::unique_ptr<httplib::Server> http;
	bool tls = false;
	std::mutex run_lock; /* one run at a time */
	/* Which run() to call: the server's class is known only here. */
	int (*run)(httplib::Server *http) = nullptr;
};

void conn_limits_defaults(struct conn_limits *l, size_t body_max)
{
	if (!l)
		return;
	l->per_prefix = 12;
	l->workers = 64;
	l->reserve = 16;
	l->keep_alive_max = 20;
	l->idle_ms = 5000;
	l->head_ms = 3000;
	l->request_ms = 10000;
	l->write_ms = 10000;
	l->head_max = 8192;
	l->header_lines_max = 48;
	l->body_max = body_max + body_max / 8 + 1024;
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
	int workers = l->workers > 0 ? l->workers : 1;
	g->state.table = conn_table_new(workers, l->per_prefix, l->reserve);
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
			g->run = [](httplib::Server *h) {
				return static_cast<guarded<httplib::SSLServer> *>(h)->run();
			};
		} else {
			g->http = std::make_unique<guarded<httplib::Server>>(&g->state);
			g->run = [](httplib::Server *h) {
				return static_cast<guarded<httplib::Server> *>(h)->run();
			};
		}
	} catch (...) {
		conn_table_free(g->state.table);
		return nullptr;
	}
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
	char prefix[SHARE_PREFIX_CAP];
	if (!g || !addr || share_prefix_of(addr, prefix) != 0)
		return 0;
	return conn_table_count(g->state.table, prefix);
}

void conn_guard_set_log(struct conn_guard *g,
                        void (*log)(void *user, int status, const char *addr, const char *why),
                        void *user)
{
	if (!g)
		return;
	g->state.log = log;
	g->state.log_user = user;
}

int conn_guard_run(struct conn_guard *g)
{
	if (!g)
		return -1;
	std::lock_guard<std::mutex> one(g->run_lock);
	if (g->state.stopping)
		return 0;
	return g->run(g->http.get());
}

void conn_guard_stop(struct conn_guard *g)
{
	if (g)
		g->state.stopping = true;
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

const char *conn_guard_fault_why(void)
{
	return current_why;
}

const char *conn_guard_peer(void)
{
	return current_peer;
}

void conn_guard_close_after(void)
{
	close_after = true;
}
