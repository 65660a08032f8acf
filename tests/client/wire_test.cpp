/* What the transport puts on the wire, read by a loopback TLS server in the
 * test (OpenSSL, with a CA made for the run): the ClientHello bytes as they
 * arrive, then, after the handshake, the HTTP/2 frames up to the first
 * request. The request goes to the real service's name (slack.com), sent
 * to loopback with a connect-to entry, so the server name is in the
 * ClientHello as it would be on the device. From them the JA4 and the
 * Akamai HTTP/2 fingerprint, which must be Chrome 131's, on every
 * connection, with the extension order shuffled between connections as the
 * browser does. Also: certificate verification against the named bundle,
 * and a missing bundle. The same test runs in the armhf build under
 * qemu-arm. */
#include "client/http.h"
#include "fingerprint.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

const char *const kServiceHost = "slack.com";
const char *const kBody = "{\"ok\":true}";

std::string slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

/* A CA and a certificate for the service's name signed by it, made with
 * the openssl tool in a temporary directory. */
class TestCa
{
      public:
	TestCa()
	{
		char tmpl[] = "/tmp/tw-wire-XXXXXX";
		const char *d = mkdtemp(tmpl);
		if (!d)
			return;
		dir_ = d;
		std::string q = " >/dev/null 2>&1";
		std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
		std::string cmd =
		    "cd " + dir_ + " && openssl req -x509" + ec +
		    " -days 2 -subj /CN=tw-test-ca -addext basicConstraints=critical,CA:TRUE"
		    " -keyout ca.key -out ca.pem" +
		    q + " && openssl req -new" + ec + " -subj /CN=" + kServiceHost +
		    " -keyout key.pem -out leaf.csr" + q +
		    " && printf 'subjectAltName=DNS:" + kServiceHost +
		    "\\nbasicConstraints=CA:FALSE\\n' > leaf.ext" +
		    " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
		    " -days 2 -extfile leaf.ext -out cert.pem" +
		    q;
		ok_ = system(cmd.c_str()) == 0;
	}
	~TestCa()
	{
		if (!dir_.empty())
			system(("rm -rf " + dir_).c_str());
	}
	bool ok() const
	{
		return ok_;
	}
	std::string file(const char *name) const
	{
		return dir_ + "/" + name;
	}

      private:
	std::string dir_;
	bool ok_ = false;
};

/* One-connection TLS server on a loopback port: captures the ClientHello
 * by peeking at the socket before OpenSSL reads it, negotiates h2 (or
 * http/1.1 when the client offers only that), reads the client's HTTP/2
 * stream through its first request and answers it with 200 and kBody. */
class WireServer
{
      public:
	explicit WireServer(const TestCa &ca)
	{
		/* A client that refuses the certificate closes the connection
		 * while the handshake still writes to it. */
		signal(SIGPIPE, SIG_IGN);
		ctx_ = SSL_CTX_new(TLS_server_method());
		if (!ctx_ ||
		    SSL_CTX_use_certificate_chain_file(ctx_, ca.file("cert.pem").c_str()) != 1 ||
		    SSL_CTX_use_PrivateKey_file(ctx_, ca.file("key.pem").c_str(),
		                                SSL_FILETYPE_PEM) != 1) {
			ADD_FAILURE() << "server certificate not loaded";
			return;
		}
		SSL_CTX_set_alpn_select_cb(ctx_, select_alpn, nullptr);
		listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (bind(listen_fd_, (sockaddr *)&addr, sizeof addr) != 0 ||
		    listen(listen_fd_, 4) != 0) {
			ADD_FAILURE() << "cannot listen on loopback";
			return;
		}
		socklen_t len = sizeof addr;
		getsockname(listen_fd_, (sockaddr *)&addr, &len);
		port_ = ntohs(addr.sin_port);
		thread_ = std::thread([this] { serve(); });
	}
	~WireServer()
	{
		stop_ = true;
		if (listen_fd_ >= 0)
			shutdown(listen_fd_, SHUT_RDWR);
		if (thread_.joinable())
			thread_.join();
		if (listen_fd_ >= 0)
			close(listen_fd_);
		SSL_CTX_free(ctx_);
	}
	int port() const
	{
		return port_;
	}
	/* After the client is done: the captured bytes and what went wrong. */
	std::string hello()
	{
		std::lock_guard<std::mutex> lock(mu_);
		return hello_;
	}
	std::string h2()
	{
		std::lock_guard<std::mutex> lock(mu_);
		return h2_;
	}
	std::string alpn()
	{
		std::lock_guard<std::mutex> lock(mu_);
		return alpn_;
	}
	/* Until the server is through with its one connection. */
	void wait_done()
	{
		if (thread_.joinable())
			thread_.join();
	}

      private:
	static int select_alpn(SSL *, const unsigned char **out, unsigned char *outlen,
	                       const unsigned char *in, unsigned inlen, void *)
	{
		static const unsigned char prefs[] = "\x02h2\x08http/1.1";
		unsigned char *chosen = nullptr;
		if (SSL_select_next_proto(&chosen, outlen, prefs, sizeof prefs - 1, in, inlen) !=
		    OPENSSL_NPN_NEGOTIATED)
			return SSL_TLSEXT_ERR_ALERT_FATAL;
		*out = chosen;
		return SSL_TLSEXT_ERR_OK;
	}

	/* Waits up to 10 s in slices for fd to be readable; false on stop. */
	bool wait_readable(int fd)
	{
		for (int i = 0; i < 200 && !stop_; i++) {
			pollfd p{fd, POLLIN, 0};
			if (poll(&p, 1, 50) > 0)
				return true;
		}
		return false;
	}

	void serve()
	{
		int fd = -1;
		while (!stop_ && fd < 0) {
			if (!wait_readable(listen_fd_))
				return;
			fd = accept(listen_fd_, nullptr, nullptr);
		}
		if (fd < 0)
			return;
		/* The ClientHello, left in the socket for OpenSSL. */
		std::vector<unsigned char> buf(65536);
		long need = 0;
		while (need == 0 && wait_readable(fd)) {
			ssize_t n = recv(fd, buf.data(), buf.size(), MSG_PEEK);
			if (n <= 0)
				break;
			need = client_hello_length(buf.data(), (size_t)n);
			if (need > 0) {
				std::lock_guard<std::mutex> lock(mu_);
				hello_.assign(reinterpret_cast<char *>(buf.data()), (size_t)need);
			} else if (need == 0) {
				/* Not all there yet: let more arrive. */
				usleep(10000);
			}
		}
		SSL *ssl = SSL_new(ctx_);
		SSL_set_fd(ssl, fd);
		if (need > 0 && SSL_accept(ssl) == 1)
			talk(ssl, fd);
		SSL_free(ssl);
		close(fd);
	}

	void talk(SSL *ssl, int fd)
	{
		const unsigned char *proto = nullptr;
		unsigned proto_len = 0;
		SSL_get0_alpn_selected(ssl, &proto, &proto_len);
		{
			std::lock_guard<std::mutex> lock(mu_);
			alpn_.assign(reinterpret_cast<const char *>(proto), proto_len);
		}
		if (alpn_ != "h2")
			return;
		std::string in;
		char chunk[16384];
		long through = 0;
		bool answered = false;
		while (!stop_) {
			if (SSL_pending(ssl) == 0 && !wait_readable(fd))
				break;
			int n = SSL_read(ssl, chunk, sizeof chunk);
			if (n <= 0)
				break;
			in.append(chunk, (size_t)n);
			if (through == 0) {
				through = http2_through_first_headers(
				    reinterpret_cast<const unsigned char *>(in.data()), in.size());
				if (through > 0) {
					std::lock_guard<std::mutex> lock(mu_);
					h2_ = in.substr(0, (size_t)through);
				}
			}
			if (through > 0 && !answered && request_ended(in)) {
				answer(ssl);
				answered = true;
			}
		}
	}

	/* Whether stream 1 has ended (END_STREAM on its HEADERS or DATA). */
	static bool request_ended(const std::string &in)
	{
		size_t at = 24;
		while (at + 9 <= in.size()) {
			const unsigned char *f =
			    reinterpret_cast<const unsigned char *>(in.data()) + at;
			size_t n = (size_t)f[0] << 16 | (size_t)f[1] << 8 | f[2];
			uint32_t stream = (uint32_t)(f[5] & 0x7f) << 24 | (uint32_t)f[6] << 16 |
			                  (uint32_t)f[7] << 8 | f[8];
			if (at + 9 + n > in.size())
				return false;
			if (stream == 1 && (f[3] == 0 || f[3] == 1) && (f[4] & 0x1))
				return true;
			at += 9 + n;
		}
		return false;
	}

	/* Empty SETTINGS, the ACK of the client's, and on stream 1 a HEADERS
	 * frame with :status 200 (HPACK static index 8) and kBody as DATA. */
	static void answer(SSL *ssl)
	{
		std::string out;
		auto frame = [&out](uint8_t type, uint8_t flags, uint32_t stream,
		                    const std::string &payload) {
			size_t n = payload.size();
			out += (char)(n >> 16);
			out += (char)(n >> 8);
			out += (char)n;
			out += (char)type;
			out += (char)flags;
			out += (char)(stream >> 24);
			out += (char)(stream >> 16);
			out += (char)(stream >> 8);
			out += (char)stream;
			out += payload;
		};
		frame(4, 0, 0, "");
		frame(4, 1, 0, "");
		frame(1, 0x4, 1, "\x88");
		frame(0, 0x1, 1, kBody);
		SSL_write(ssl, out.data(), (int)out.size());
	}

	SSL_CTX *ctx_ = nullptr;
	int listen_fd_ = -1;
	int port_ = 0;
	std::atomic<bool> stop_{false};
	std::thread thread_;
	std::mutex mu_;
	std::string hello_;
	std::string h2_;
	std::string alpn_;
};

/* Collects what the code under test writes to standard error. */
class StderrCapture
{
      public:
	StderrCapture()
	{
		char tmpl[] = "/tmp/tw-stderr-XXXXXX";
		int fd = mkstemp(tmpl);
		path_ = tmpl;
		fflush(stderr);
		saved_ = dup(2);
		dup2(fd, 2);
		close(fd);
	}
	std::string finish()
	{
		fflush(stderr);
		dup2(saved_, 2);
		close(saved_);
		std::string text = slurp(path_);
		unlink(path_.c_str());
		return text;
	}

      private:
	std::string path_;
	int saved_ = -1;
};

class Wire : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(ca.ok()) << "openssl could not make the test CA";
		ASSERT_EQ(http_transport_init(&t), 0);
	}
	void TearDown() override
	{
		http_transport_cleanup(&t);
		http_set_ca_bundle(nullptr);
		http_set_connect_to(nullptr);
		free(body);
	}
	/* POSTs to the service's API, connected to the loopback server. */
	int post_to_service(const WireServer &server)
	{
		std::string entry =
		    std::string(kServiceHost) + ":443:127.0.0.1:" + std::to_string(server.port());
		EXPECT_EQ(http_set_connect_to(entry.c_str()), 0);
		return t.post_form(t.handle, "https://slack.com/api/auth.test", "token=xoxp-1",
		                   nullptr, &body, &status, &retry_after);
	}

	TestCa ca;
	http_transport t{};
	char *body = nullptr;
	long status = 0;
	int retry_after = 0;
};

/* What one connection showed the recorder. */
struct seen {
	client_hello_info hello;
	std::string akamai;
	std::string alpn;
	std::string priority; /* of the first HEADERS: "exclusive:dependency:weight" */
};

/* The priority block of the first HEADERS frame of a client stream (the
 * Akamai fingerprint lists PRIORITY frames only), or "" without one. */
std::string first_headers_priority(const std::string &h2)
{
	size_t at = 24;
	while (at + 9 <= h2.size()) {
		const unsigned char *f = reinterpret_cast<const unsigned char *>(h2.data()) + at;
		size_t n = (size_t)f[0] << 16 | (size_t)f[1] << 8 | f[2];
		if (at + 9 + n > h2.size())
			break;
		if (f[3] == 1) {
			const unsigned char *p = f + 9 + ((f[4] & 0x8) ? 1 : 0);
			if (!(f[4] & 0x20) || n < 5)
				return "";
			uint32_t dep = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 |
			               (uint32_t)p[2] << 8 | p[3];
			return std::to_string(dep >> 31) + ":" + std::to_string(dep & 0x7fffffff) +
			       ":" + std::to_string(p[4] + 1);
		}
		at += 9 + n;
	}
	return "";
}

TEST_F(Wire, TheServiceSeesTheBrowsersTlsAndHttp2Fingerprints)
{
	ASSERT_EQ(http_set_ca_bundle(ca.file("ca.pem").c_str()), 0);
	/* Three connections, each on a fresh transport (a new ClientHello). */
	std::vector<seen> runs;
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE("connection " + std::to_string(i + 1));
		if (i > 0) {
			free(body);
			body = nullptr;
			ASSERT_EQ(http_transport_init(&t), 0);
		}
		WireServer server(ca);
		ASSERT_EQ(post_to_service(server), 0);
		EXPECT_EQ(status, 200);
		ASSERT_NE(body, nullptr);
		EXPECT_STREQ(body, kBody);
		http_transport_cleanup(&t); /* closes the connection: the server ends */
		server.wait_done();

		seen run;
		std::string hello = server.hello();
		std::string error;
		ASSERT_EQ(client_hello_ja4(reinterpret_cast<const unsigned char *>(hello.data()),
		                           hello.size(), &run.hello, &error),
		          0)
		    << error;
		std::string h2 = server.h2();
		ASSERT_EQ(http2_akamai(reinterpret_cast<const unsigned char *>(h2.data()), h2.size(),
		                       &run.akamai, &error),
		          0)
		    << error;
		run.alpn = server.alpn();
		run.priority = first_headers_priority(h2);
		if (const char *dump = getenv("TW_WIRE_DUMP")) {
			/* For refreshing the calculator's fixtures by hand. */
			std::ofstream(std::string(dump) + ".hello", std::ios::binary) << hello;
			std::ofstream(std::string(dump) + ".h2", std::ios::binary) << h2;
		}
		runs.push_back(run);
	}
	for (const seen &run : runs) {
		/* Chrome 131's, measured from the browser. */
		EXPECT_EQ(run.hello.ja4, "t13d1516h2_8daaf6152771_02713d6af862");
		EXPECT_EQ(run.akamai, "1:65536;2:0;4:6291456;6:262144|15663105|0|m,a,s,p");
		EXPECT_EQ(run.hello.server_name, kServiceHost);
		/* The request's HEADERS: exclusive, on the root, weight 256. */
		EXPECT_EQ(run.priority, "1:0:256");
		EXPECT_EQ(run.alpn, "h2");
		EXPECT_TRUE(run.hello.grease);
		/* JA4 sorts the ciphers; the browser's order is this. */
		EXPECT_EQ(run.hello.ciphers,
		          (std::vector<unsigned>{0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030,
		                                 0xcca9, 0xcca8, 0xc013, 0xc014, 0x9c, 0x9d, 0x2f,
		                                 0x35}));
		/* The one known difference: the post-quantum group is
		 * X25519Kyber768Draft00 (0x6399), not X25519MLKEM768 (0x11ec). */
		EXPECT_EQ(run.hello.groups, (std::vector<unsigned>{0x6399, 29, 23, 24}));
		const std::vector<unsigned> &e = run.hello.extensions;
		for (unsigned ext : {17513u /* ALPS */, 27u /* compress_certificate */,
		                     65037u /* ECH (GREASE) */, 35u /* session_ticket */,
		                     5u /* status_request */, 18u /* SCT */}) {
			SCOPED_TRACE(ext);
			EXPECT_NE(std::find(e.begin(), e.end(), ext), e.end());
		}
	}
	/* The extension order is shuffled on every connection: three equal
	 * orders of sixteen would be a one in 10^26 chance. */
	EXPECT_FALSE(runs[0].hello.extensions == runs[1].hello.extensions &&
	             runs[1].hello.extensions == runs[2].hello.extensions);
}

TEST_F(Wire, AServerOutsideTheBundleIsRefused)
{
	/* The built-in bundle (the system's, or the package's) does not hold
	 * the test CA: verification is on, so the request fails. */
	WireServer server(ca);
	EXPECT_EQ(post_to_service(server), -1);
	EXPECT_EQ(body, nullptr);
	EXPECT_EQ(status, 0);
	/* Whether the server saw the handshake end depends on when the client
	 * checks the chain and hangs up; what matters is that no byte of the
	 * request (and so no credential) reached it. */
	server.wait_done();
	EXPECT_EQ(server.h2(), "");
}

TEST_F(Wire, AMissingBundleFailsTheRequestWithALogLine)
{
	WireServer server(ca);
	ASSERT_EQ(http_set_ca_bundle("/nonexistent/tidewick/ca.pem"), 0);
	StderrCapture err;
	int rc = post_to_service(server);
	std::string log = err.finish();
	EXPECT_EQ(rc, -1);
	EXPECT_EQ(body, nullptr);
	EXPECT_NE(log.find("http: cannot read the CA bundle /nonexistent/tidewick/ca.pem"),
	          std::string::npos)
	    << log;
	EXPECT_EQ(server.alpn(), "");
}

TEST(WireHooks, BundleAndConnectToRefuseWhatTheyCannotHold)
{
	std::string long_path(5000, 'a');
	EXPECT_EQ(http_set_ca_bundle(""), -1);
	EXPECT_EQ(http_set_ca_bundle(long_path.c_str()), -1);
	EXPECT_EQ(http_set_ca_bundle("/tmp/x.pem"), 0);
	EXPECT_STREQ(http_ca_bundle(), "/tmp/x.pem");
	EXPECT_EQ(http_set_ca_bundle(nullptr), 0);
	EXPECT_STRNE(http_ca_bundle(), "/tmp/x.pem");
	EXPECT_EQ(http_set_connect_to(long_path.c_str()), -1);
	EXPECT_EQ(http_set_connect_to(nullptr), 0);
}

} // namespace
