/* The fingerprint calculator of the wire tests, on known inputs: ClientHellos
 * captured from our transport and from Debian's libcurl on OpenSSL (their
 * JA4 measured independently of this code) and hand-made ones for the rules of the JA4 definition, whose hashes
 * were worked out from the definition's text (sha256 of "1301,1302" and so
 * on); HTTP/2 openings, captured and hand-made. */
#include "fingerprint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<unsigned char>;

/* A fixture file of hexadecimal text (whitespace ignored). */
bytes read_hex(const std::string &name)
{
	std::ifstream in(std::string(TW_SOURCE_DIR) + "/tests/client/data/" + name);
	std::stringstream s;
	s << in.rdbuf();
	std::string digits;
	for (char c : s.str())
		if (isxdigit((unsigned char)c))
			digits += c;
	bytes out;
	for (size_t i = 0; i + 1 < digits.size(); i += 2)
		out.push_back((unsigned char)std::stoul(digits.substr(i, 2), nullptr, 16));
	return out;
}

void put16(bytes *b, unsigned v)
{
	b->push_back((unsigned char)(v >> 8));
	b->push_back((unsigned char)v);
}

void put_block16(bytes *b, const bytes &block)
{
	put16(b, (unsigned)block.size());
	b->insert(b->end(), block.begin(), block.end());
}

struct extension {
	unsigned type;
	bytes data;
};

bytes list16(const std::vector<unsigned> &values)
{
	bytes b;
	for (unsigned v : values)
		put16(&b, v);
	bytes out;
	put_block16(&out, b);
	return out;
}

bytes sni(const std::string &host)
{
	bytes name = {0};
	put16(&name, (unsigned)host.size());
	name.insert(name.end(), host.begin(), host.end());
	bytes out;
	put_block16(&out, name);
	return out;
}

bytes alpn(const std::vector<std::string> &protos)
{
	bytes list;
	for (const auto &p : protos) {
		list.push_back((unsigned char)p.size());
		list.insert(list.end(), p.begin(), p.end());
	}
	bytes out;
	put_block16(&out, list);
	return out;
}

bytes versions(const std::vector<unsigned> &v)
{
	bytes out = {(unsigned char)(2 * v.size())};
	for (unsigned x : v)
		put16(&out, x);
	return out;
}

/* A ClientHello in one TLS record; exts absent (no extension block) when
 * with_exts is false. */
bytes hello(unsigned legacy, const std::vector<unsigned> &ciphers,
            const std::vector<extension> &exts, bool with_exts = true)
{
	bytes body;
	put16(&body, legacy);
	body.insert(body.end(), 32, 0x11);
	body.push_back(0); /* session id */
	bytes suites;
	for (unsigned c : ciphers)
		put16(&suites, c);
	put_block16(&body, suites);
	body.push_back(1);
	body.push_back(0); /* null compression */
	if (with_exts) {
		bytes all;
		for (const auto &e : exts) {
			put16(&all, e.type);
			put_block16(&all, e.data);
		}
		put_block16(&body, all);
	}
	bytes hs = {1, (unsigned char)(body.size() >> 16), (unsigned char)(body.size() >> 8),
	            (unsigned char)body.size()};
	hs.insert(hs.end(), body.begin(), body.end());
	bytes rec = {22, 3, 1};
	put_block16(&rec, hs);
	return rec;
}

TEST(Ja4, CapturedHellosGiveTheirMeasuredFingerprints)
{
	const struct {
		const char *file;
		const char *ja4;
		const char *server_name;
		bool grease;
	} rows[] = {
	    /* our transport (the chrome131 profile): Chrome 131's JA4 */
	    {"clienthello-chrome131.hex", "t13d1516h2_8daaf6152771_02713d6af862", "slack.com",
	     true},
	    /* Debian's libcurl 7.88.1 on OpenSSL 3.0, configured close to Chrome */
	    {"clienthello-openssl.hex", "t13d1612h2_1711a4c0508c_e4c29a02ccbf", "slack.com", false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.file);
		bytes b = read_hex(row.file);
		ASSERT_FALSE(b.empty());
		EXPECT_EQ(client_hello_length(b.data(), b.size()), (long)b.size());
		client_hello_info info;
		std::string error;
		ASSERT_EQ(client_hello_ja4(b.data(), b.size(), &info, &error), 0) << error;
		EXPECT_EQ(info.ja4, row.ja4);
		EXPECT_EQ(info.server_name, row.server_name);
		EXPECT_EQ(info.first_alpn, "h2");
		EXPECT_EQ(info.grease, row.grease);
	}
}

TEST(Ja4, RulesOfTheDefinition)
{
	const unsigned grease = 0x3a3a;
	const std::vector<extension> tls13 = {
	    {grease, {}},
	    {0x0000, sni("example.com")},
	    {0x0010, alpn({"h2", "http/1.1"})},
	    {0x002b, versions({grease, 0x0304, 0x0303})},
	    {0x000d, list16({0x0403, 0x0804})},
	};
	const struct {
		const char *name;
		bytes hello;
		const char *ja4;
	} rows[] = {
	    {"GREASE left out, highest supported version, SNI and ALPN counted but not hashed",
	     hello(0x0303, {grease, 0x1302, 0x1301}, tls13),
	     "t13d0204h2_62ed6f6ca7ad_ef5f37ab036a"},
	    {"extension order does not matter",
	     hello(0x0303, {0x1301, 0x1302}, {tls13[4], tls13[3], tls13[2], tls13[1], tls13[0]}),
	     "t13d0204h2_62ed6f6ca7ad_ef5f37ab036a"},
	    {"legacy version without supported_versions, no SNI, no ALPN, no signature algorithms",
	     hello(0x0303, {0xc02f}, {{0x000b, {1, 0}}}),
	     "t12i0101"
	     "00"
	     "_f06271c2b022_bcb145a8c2a7"},
	    {"ALPN of http/1.1",
	     hello(0x0303, {0xc02f}, {{0x0010, alpn({"http/1.1"})}, {0x000b, {1, 0}}}),
	     "t12i0102h1_f06271c2b022_bcb145a8c2a7"},
	    {"non-alphanumeric ALPN: first and last hex digits",
	     hello(0x0303, {0xc02f}, {{0x0010, alpn({"\xab\x01\xcd"})}, {0x000b, {1, 0}}}),
	     "t12i0102ad_f06271c2b022_bcb145a8c2a7"},
	    {"no ciphers and no extensions hash to zeros", hello(0x0301, {}, {}, false),
	     "t10i000000_000000000000_000000000000"},
	    {"only SNI and ALPN: nothing left to hash",
	     hello(0x0303, {0xc02f}, {{0x0000, sni("a.b")}, {0x0010, alpn({"h2"})}}),
	     "t12d0102h2_f06271c2b022_000000000000"},
	    {"signature algorithms keep their order",
	     hello(0x0303, {0xc02f},
	           {{0x000a, list16({0x001d})}, {0x0005, {}}, {0x000d, list16({0x0804, 0x0403})}}),
	     nullptr},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		client_hello_info info;
		std::string error;
		ASSERT_EQ(client_hello_ja4(row.hello.data(), row.hello.size(), &info, &error), 0)
		    << error;
		if (row.ja4)
			EXPECT_EQ(info.ja4, row.ja4);
		else
			EXPECT_EQ(info.ja4_exts, "0005,000a,000d_0804,0403");
	}
}

TEST(Ja4, BrokenOrPartialHellosAreRefused)
{
	bytes whole = hello(0x0303, {0x1301}, {{0x0000, sni("slack.com")}});
	std::string error;
	client_hello_info info;
	/* Cut anywhere: more is needed, and the calculator refuses it. */
	for (size_t cut : {size_t(0), size_t(3), size_t(5), whole.size() - 1}) {
		SCOPED_TRACE(cut);
		EXPECT_EQ(client_hello_length(whole.data(), cut), 0);
		EXPECT_EQ(client_hello_ja4(whole.data(), cut, &info, &error), -1);
	}
	/* A ClientHello split over two records is put back together. */
	bytes split = {22, 3, 1, 0, 10};
	split.insert(split.end(), whole.begin() + 5, whole.begin() + 15);
	bytes rest = {22, 3, 1};
	put16(&rest, (unsigned)(whole.size() - 15));
	rest.insert(rest.end(), whole.begin() + 15, whole.end());
	split.insert(split.end(), rest.begin(), rest.end());
	EXPECT_EQ(client_hello_length(split.data(), split.size()), (long)split.size());
	ASSERT_EQ(client_hello_ja4(split.data(), split.size(), &info, &error), 0) << error;
	EXPECT_EQ(info.server_name, "slack.com");
	/* Not a handshake record; an extension longer than its block. */
	bytes alert = {21, 3, 3, 0, 2, 2, 40};
	EXPECT_EQ(client_hello_length(alert.data(), alert.size()), -1);
	bytes bad = whole;
	bad[bad.size() - 16] = 0x7f; /* the SNI extension's length, high byte */
	EXPECT_EQ(client_hello_ja4(bad.data(), bad.size(), &info, &error), -1);
}

/* ---- HTTP/2 ---- */

bytes frame(unsigned type, unsigned flags, unsigned stream, const bytes &payload)
{
	bytes f = {(unsigned char)(payload.size() >> 16),
	           (unsigned char)(payload.size() >> 8),
	           (unsigned char)payload.size(),
	           (unsigned char)type,
	           (unsigned char)flags,
	           (unsigned char)(stream >> 24),
	           (unsigned char)(stream >> 16),
	           (unsigned char)(stream >> 8),
	           (unsigned char)stream};
	f.insert(f.end(), payload.begin(), payload.end());
	return f;
}

bytes opening(const std::vector<bytes> &frames)
{
	std::string p = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
	bytes out(p.begin(), p.end());
	for (const auto &f : frames)
		out.insert(out.end(), f.begin(), f.end());
	return out;
}

TEST(Akamai, OpeningsGiveTheirFingerprints)
{
	/* HEADERS with PADDED and PRIORITY: pad length 2, dependency 5 bytes,
	 * then :method GET (indexed 2), :path / (indexed 4), :authority as a
	 * literal with an indexed name (1) and a plain value, :scheme https
	 * (indexed 7), a regular header, and the padding. */
	bytes block = {0x82, 0x84, 0x41, 3, 'a', '.', 'b', 0x87, 0xba};
	bytes headers = {2, 0x80, 0, 0, 0, 255};
	headers.insert(headers.end(), block.begin(), block.end());
	headers.insert(headers.end(), {0, 0});
	bytes with_priorities = opening({
	    frame(4, 0, 0, {0, 1, 0, 0, 0x10, 0}),
	    frame(2, 0, 3, {0, 0, 0, 0, 200}),
	    frame(2, 0, 5, {0x80, 0, 0, 3, 100}),
	    frame(1, 0x2c, 1, headers),
	});
	/* A literal name spelled out, an :authority without indexing (name index
	 * 1), a SETTINGS ACK, two window updates of which the first counts. */
	bytes literal = {0x82, 0x40, 5, ':', 'p', 'a', 't', 'h', 1, '/', 0x87, 0x01, 1, 'x'};
	bytes spelled = opening({
	    frame(4, 0, 0, {0, 3, 0, 0, 0, 100, 0, 4, 0, 0, 0xff, 0xff}),
	    frame(4, 1, 0, {}),
	    frame(8, 0, 0, {0, 0xef, 0, 1}),
	    frame(8, 0, 0, {0, 0, 0, 9}),
	    frame(1, 0x4, 1, literal),
	});
	const struct {
		const char *name;
		bytes data;
		const char *expect;
	} rows[] = {
	    {"captured chrome131", read_hex("h2-chrome131.hex"),
	     "1:65536;2:0;4:6291456;6:262144|15663105|0|m,a,s,p"},
	    {"captured Debian libcurl 7.88.1", read_hex("h2-debian-libcurl.hex"),
	     "3:100;4:33554432;2:0|33488897|0|m,p,s,a"},
	    {"priorities, padding, no window update", with_priorities,
	     "1:4096|00|3:0:0:201,5:1:3:101|m,p,a,s"},
	    {"spelled-out name, first window update only", spelled,
	     "3:100;4:65535|15663105|0|m,p,s,a"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		ASSERT_GT(row.data.size(), 24u);
		EXPECT_EQ(http2_through_first_headers(row.data.data(), row.data.size()),
		          (long)row.data.size());
		std::string out;
		std::string error;
		ASSERT_EQ(http2_akamai(row.data.data(), row.data.size(), &out, &error), 0) << error;
		EXPECT_EQ(out, row.expect);
	}
}

TEST(Akamai, WhatIsNotAWholeOpeningIsRefused)
{
	bytes good = opening({frame(4, 0, 0, {0, 1, 0, 0, 0x10, 0}), frame(1, 0x4, 1, {0x82})});
	std::string out;
	std::string error;
	EXPECT_EQ(http2_through_first_headers(good.data(), good.size() - 1), 0);
	EXPECT_EQ(http2_akamai(good.data(), good.size() - 1, &out, &error), -1);
	bytes http1 = {'G', 'E',  'T',  ' ',  '/',  ' ', 'H', 'T', 'T', 'P', '/', '1', '.',
	               '1', '\r', '\n', '\r', '\n', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
	EXPECT_EQ(http2_through_first_headers(http1.data(), http1.size()), -1);
	EXPECT_EQ(http2_akamai(http1.data(), http1.size(), &out, &error), -1);
	/* A header block that points into the (empty) dynamic table. */
	bytes dynamic = opening({frame(1, 0x4, 1, {0xbe})});
	EXPECT_EQ(http2_akamai(dynamic.data(), dynamic.size(), &out, &error), -1);
	/* A literal whose length runs past the block. */
	bytes cut = opening({frame(1, 0x4, 1, {0x82, 0x41, 9, 'a'})});
	EXPECT_EQ(http2_akamai(cut.data(), cut.size(), &out, &error), -1);
}

} // namespace
