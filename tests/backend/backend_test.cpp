/* The provisioning backend: its checks, store and pacing as functions, and
 * its server on a loopback port (in this process, on a clock the test
 * moves), reached through cpp-httplib's client; the executable's command
 * line, signals and log; and blobs sealed with OpenSSL going through it to
 * the device's own crypto. */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "backend/blob_store.h"
#include "backend/conn_guard.h"
#include "backend/http_head.h"
#include "backend/rate_limit.h"
#include "backend/server.h"
#include "backend/share.h"
#include "backend/upload_check.h"
#include "backend_support.h"
#include "core/config_store.h"
#include "tools/fake_backend/seal.h"

using nlohmann::json;

namespace
{

/* Lookup ids as the device and the page send them: 64 lower-case hex. */
const std::string ID(64, 'a');
const std::string OTHER_ID = std::string(63, 'b') + "7";
const int64_t T0 = 5000000; /* the test clock's start, ms */

/* A well-formed blob: base64 of n arbitrary bytes. */
std::string blob_of(size_t n, unsigned char seed = 1)
{
	std::string raw(n, '\0');
	for (size_t i = 0; i < n; i++)
		raw[i] = (char)(seed * 37 + i * 11);
	return seal_base64(raw);
}

/* A distinct valid id per number. */
std::string id_of(int n)
{
	char buf[65];
	snprintf(buf, sizeof buf, "%064x", n);
	return buf;
}

/* ---- checks ---- */

TEST(BackendCheck, IdsAndReceiptsAreExactLengthsOfLowerCaseHex)
{
	struct row {
		std::string text;
		int id, receipt;
	} rows[] = {
	    {std::string(64, 'a'), 1, 0}, {id_of(12345), 1, 0},
	    {std::string(63, 'a'), 0, 0}, {std::string(65, 'a'), 0, 0},
	    {std::string(64, 'A'), 0, 0}, {std::string(63, 'a') + "g", 0, 0},
	    {std::string(32, '0'), 0, 1}, {std::string(31, 'f') + "F", 0, 0},
	    {"K7QW3MPA", 0, 0},           {"", 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		EXPECT_EQ(r.id, check_lookup_id(r.text.data(), r.text.size()));
		EXPECT_EQ(r.receipt, check_receipt(r.text.data(), r.text.size()));
	}
	/* A NUL inside is not a hex digit. */
	std::string nul = std::string(32, 'a') + '\0' + std::string(31, 'a');
	EXPECT_EQ(0, check_lookup_id(nul.data(), nul.size()));
	EXPECT_EQ(0, check_lookup_id(nullptr, 64));
}

TEST(BackendCheck, Base64IsStrictAndReportsTheDecodedLength)
{
	struct row {
		const char *text;
		int ok;
		size_t decoded;
	} rows[] = {
	    {"", 1, 0},         {"QUJD", 1, 3},  {"QUI=", 1, 2},     {"QQ==", 1, 1},
	    {"QUJDRA==", 1, 4}, {"a+/9", 1, 3},  {"QUJ", 0, 0},      {"QUJDR", 0, 0},
	    {"QUJD\n", 0, 0},   {"QU JD", 0, 0}, {"QUJ*", 0, 0},     {"Q===", 0, 0},
	    {"====", 0, 0},     {"QU=D", 0, 0},  {"QQ==QUJD", 0, 0}, {"QUJD\r\n", 0, 0},
	    {"QUJ-", 0, 0},     {"QUJ_", 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		size_t n = 99;
		EXPECT_EQ(r.ok, check_base64(r.text, strlen(r.text), &n));
		if (r.ok) {
			EXPECT_EQ(r.decoded, n);
		}
	}
}

TEST(BackendCheck, OnlyApplicationJsonIsJson)
{
	struct row {
		const char *type;
		int ok;
	} rows[] = {
	    {"application/json", 1},
	    {"application/json; charset=utf-8", 1},
	    {"Application/JSON", 1},
	    {" application/json ;charset=UTF-8", 1},
	    {"application/jsonx", 0},
	    {"application/json-seq", 0},
	    {"application/json+x", 0},
	    {"application/jso", 0},
	    {"text/plain", 0},
	    {"application/x-www-form-urlencoded", 0},
	    {"", 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.type);
		EXPECT_EQ(r.ok, check_json_type(r.type, strlen(r.type)));
	}
}

TEST(BackendCheck, UploadBodiesAreReadStrictly)
{
	std::string blob = blob_of(40);
	struct row {
		const char *name;
		std::string body;
		int result;
	} rows[] = {
	    {"id and blob", json({{"id", ID}, {"blob", blob}}).dump(), UPLOAD_OK},
	    {"an extra member", json({{"id", ID}, {"blob", blob}, {"x", 1}}).dump(), UPLOAD_OK},
	    {"not JSON", "id=" + ID, UPLOAD_BAD_REQUEST},
	    {"cut short", json({{"id", ID}, {"blob", blob}}).dump().substr(0, 40),
	     UPLOAD_BAD_REQUEST},
	    {"an array", json::array({ID, blob}).dump(), UPLOAD_BAD_REQUEST},
	    {"no id", json({{"blob", blob}}).dump(), UPLOAD_BAD_REQUEST},
	    {"a code instead of an id", json({{"code", "K7QW3MPA"}, {"blob", blob}}).dump(),
	     UPLOAD_BAD_REQUEST},
	    {"id as a number", "{\"id\": 12, \"blob\": \"" + blob + "\"}", UPLOAD_BAD_REQUEST},
	    {"blob as an array", "{\"id\": \"" + ID + "\", \"blob\": [1]}", UPLOAD_BAD_REQUEST},
	    {"upper-case id", json({{"id", std::string(64, 'A')}, {"blob", blob}}).dump(),
	     UPLOAD_BAD_ID},
	    {"short id", json({{"id", ID.substr(1)}, {"blob", blob}}).dump(), UPLOAD_BAD_ID},
	    {"blob with a line break", json({{"id", ID}, {"blob", blob + "\n"}}).dump(),
	     UPLOAD_BAD_BLOB},
	    {"blob of 28 bytes", json({{"id", ID}, {"blob", blob_of(28)}}).dump(), UPLOAD_BAD_BLOB},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		char id[CHECK_ID_CAP] = "x";
		std::string out = "y";
		EXPECT_EQ(r.result, upload_read(r.body.data(), r.body.size(), id, &out));
		if (r.result == UPLOAD_OK) {
			EXPECT_EQ(ID, id);
			EXPECT_EQ(blob, out);
		} else {
			EXPECT_STREQ("", id);
			EXPECT_EQ("", out);
		}
	}
}

/* ---- store and pacing as functions ---- */

TEST(BlobStore, HandsOutOnceThenKeepsOnlyATombstoneUntilTheWindowEnds)
{
	blob_store *store = blob_store_new(1000, 4, 4, 1);
	ASSERT_NE(nullptr, store);
	char out[64], receipt[BLOB_RECEIPT_CAP], second[BLOB_RECEIPT_CAP];
	size_t len = 7;
	const char *me = "10.0.0.1";
	EXPECT_EQ(BLOB_TAKE_NONE, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 0));
	ASSERT_EQ(BLOB_PUT_STORED, blob_store_put(store, ID.c_str(), "QUJD", 4, me, 0, receipt));
	EXPECT_TRUE(check_receipt(receipt, strlen(receipt)));
	EXPECT_EQ(BLOB_STATUS_WAITING, blob_store_status(store, receipt, 5));
	/* A second upload under the id is taken, with a receipt of its own,
	 * but the first blob stays. */
	EXPECT_EQ(BLOB_PUT_KEPT, blob_store_put(store, ID.c_str(), "WFla", 4, me, 10, second));
	EXPECT_STRNE(receipt, second);
	EXPECT_EQ(1, blob_store_pending(store));
	EXPECT_EQ(BLOB_STATUS_WAITING, blob_store_status(store, second, 15));
	/* Too small a buffer hands out nothing and keeps the blob. */
	EXPECT_EQ(BLOB_TAKE_INVALID, blob_store_take(store, ID.c_str(), out, 3, &len, 20));
	ASSERT_EQ(BLOB_TAKE_FOUND, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 30));
	EXPECT_EQ("QUJD", std::string(out, len));
	EXPECT_EQ(0, blob_store_pending(store));
	EXPECT_EQ(1, blob_store_tombstones(store));
	EXPECT_EQ(BLOB_STATUS_FETCHED, blob_store_status(store, receipt, 35));
	EXPECT_EQ(BLOB_STATUS_FETCHED, blob_store_status(store, second, 35));
	EXPECT_EQ(BLOB_TAKE_GONE, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 40));
	EXPECT_EQ(BLOB_PUT_KEPT, blob_store_put(store, ID.c_str(), "QUJD", 4, me, 50, second));
	/* The window counts from the upload: at 1000 everything is gone. */
	EXPECT_EQ(BLOB_TAKE_GONE, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 999));
	EXPECT_EQ(BLOB_TAKE_NONE, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 1000));
	EXPECT_EQ(BLOB_STATUS_NONE, blob_store_status(store, receipt, 1000));
	EXPECT_EQ(0, blob_store_tombstones(store));
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, ID.c_str(), "QUJD", 4, me, 1100, receipt));
	/* Bad arguments. */
	EXPECT_EQ(BLOB_PUT_INVALID,
	          blob_store_put(store, std::string(64, 'A').c_str(), "QUJD", 4, me, 0, receipt));
	EXPECT_STREQ("", receipt);
	EXPECT_EQ(BLOB_PUT_INVALID, blob_store_put(store, OTHER_ID.c_str(), "", 0, me, 0, receipt));
	EXPECT_EQ(BLOB_TAKE_INVALID, blob_store_take(store, "SHORT", out, sizeof out, &len, 0));
	EXPECT_EQ(BLOB_STATUS_INVALID, blob_store_status(store, "SHORT", 0));
	EXPECT_EQ(BLOB_STATUS_NONE, blob_store_status(store, std::string(32, '0').c_str(), 0));
	blob_store_free(store);
}

TEST(BlobStore, IsBoundedAndNoPrefixTakesMoreThanItsShare)
{
	blob_store *store = blob_store_new(1000, 4, 2, 1);
	ASSERT_NE(nullptr, store);
	char r[BLOB_RECEIPT_CAP];
	const char *a = "10.0.1.0/24", *b = "10.0.2.0/24", *c = "10.0.3.0/24";
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(1).c_str(), "QUJD", 4, a, 0, r));
	/* A kept upload counts against the share like a stored one. */
	EXPECT_EQ(BLOB_PUT_KEPT, blob_store_put(store, id_of(1).c_str(), "QUJD", 4, a, 100, r));
	EXPECT_EQ(BLOB_PUT_OWNER_FULL,
	          blob_store_put(store, id_of(2).c_str(), "QUJD", 4, a, 200, r));
	EXPECT_EQ(2, blob_store_owner_receipts(store, a));
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(3).c_str(), "QUJD", 4, b, 300, r));
	/* The last place is the reserve: b holds one already. */
	EXPECT_EQ(BLOB_PUT_FULL, blob_store_put(store, id_of(4).c_str(), "QUJD", 4, b, 400, r));
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(5).c_str(), "QUJD", 4, c, 500, r));
	/* At 1050 the upload of 0 is gone with its blob; the kept upload of
	 * 100 under the same id still counts for its window. */
	blob_store_sweep(store, 1050);
	EXPECT_EQ(1, blob_store_owner_receipts(store, a));
	EXPECT_EQ(3, blob_store_receipts(store));
	EXPECT_EQ(2, blob_store_pending(store));
	/* Room comes back as uploads expire: at 1300 only c's is left. */
	EXPECT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(4).c_str(), "QUJD", 4, b, 1300, r));
	EXPECT_EQ(0, blob_store_owner_receipts(store, a));
	EXPECT_EQ(2, blob_store_receipts(store));
	blob_store_free(store);
}

TEST(BlobStore, APrefixHoldingNothingGetsInByTheReserveOrAFairPushOut)
{
	/* Six places, three a prefix, two of them the reserve. */
	blob_store *store = blob_store_new(100000, 6, 3, 2);
	ASSERT_NE(nullptr, store);
	char r[BLOB_RECEIPT_CAP], first_of_a[BLOB_RECEIPT_CAP];
	struct step {
		const char *owner;
		int id;
		int result;
		const char *why;
	} steps[] = {
	    {"a", 1, BLOB_PUT_STORED, "the shared places"},
	    {"a", 2, BLOB_PUT_STORED, ""},
	    {"a", 3, BLOB_PUT_STORED, ""},
	    {"a", 4, BLOB_PUT_OWNER_FULL, "a holds its share"},
	    {"b", 5, BLOB_PUT_STORED, "the last shared place"},
	    {"b", 6, BLOB_PUT_STORED, "b holds one: a's oldest (1) is pushed out, a holds three"},
	    {"c", 7, BLOB_PUT_STORED, "c holds nothing: the reserve"},
	    {"d", 8, BLOB_PUT_STORED, "the reserve's last place"},
	    {"e", 9, BLOB_PUT_STORED, "all taken: a's oldest (2) goes, a held two"},
	    {"f", 10, BLOB_PUT_STORED, "b's oldest (5) goes, b held two"},
	    {"g", 11, BLOB_PUT_FULL, "six prefixes hold one each: nobody gives way"},
	    {"a", 12, BLOB_PUT_FULL, "a holds one, as every other prefix"},
	};
	int64_t now = 0;
	for (const step &st : steps) {
		SCOPED_TRACE(std::string(st.owner) + " " + std::to_string(st.id) + ": " + st.why);
		EXPECT_EQ(st.result, blob_store_put(store, id_of(st.id).c_str(), "QUJD", 4,
		                                    st.owner, now++, r));
		if (st.id == 1)
			memcpy(first_of_a, r, sizeof r);
	}
	EXPECT_EQ(6, blob_store_receipts(store));
	EXPECT_EQ(6, blob_store_pending(store));
	/* What was pushed out is gone, blob and receipt. */
	char out[16];
	size_t len = 0;
	for (int id : {1, 2, 5}) {
		SCOPED_TRACE(id);
		EXPECT_EQ(BLOB_TAKE_NONE,
		          blob_store_take(store, id_of(id).c_str(), out, sizeof out, &len, now));
	}
	EXPECT_EQ(BLOB_STATUS_NONE, blob_store_status(store, first_of_a, now));
	EXPECT_EQ(BLOB_TAKE_FOUND,
	          blob_store_take(store, id_of(3).c_str(), out, sizeof out, &len, now));
	blob_store_free(store);

	/* A pushed-out upload that was kept under another prefix's id leaves
	 * that prefix's blob in place. */
	store = blob_store_new(100000, 4, 3, 1);
	ASSERT_NE(nullptr, store);
	char mine[BLOB_RECEIPT_CAP];
	ASSERT_EQ(BLOB_PUT_STORED, blob_store_put(store, ID.c_str(), "QUJD", 4, "user", 0, mine));
	ASSERT_EQ(BLOB_PUT_KEPT, blob_store_put(store, ID.c_str(), "WFla", 4, "x", 1, r));
	ASSERT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(2).c_str(), "QUJD", 4, "x", 2, r));
	ASSERT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(3).c_str(), "QUJD", 4, "y", 3, r));
	ASSERT_EQ(BLOB_PUT_STORED, blob_store_put(store, id_of(4).c_str(), "QUJD", 4, "z", 4, r));
	EXPECT_EQ(1, blob_store_owner_receipts(store, "x"));
	EXPECT_EQ(BLOB_STATUS_WAITING, blob_store_status(store, mine, 5));
	ASSERT_EQ(BLOB_TAKE_FOUND, blob_store_take(store, ID.c_str(), out, sizeof out, &len, 5));
	EXPECT_EQ("QUJD", std::string(out, len));
	blob_store_free(store);
}

TEST(Share, APrefixIsThe24OrThe64OfAnAddress)
{
	struct row {
		const char *addr;
		const char *prefix;
	} rows[] = {
	    {"192.0.2.77", "192.0.2.0/24"},
	    {"127.0.0.1", "127.0.0.0/24"},
	    {"127.0.1.1", "127.0.1.0/24"},
	    {"10.255.255.255", "10.255.255.0/24"},
	    {"::ffff:198.51.100.9", "198.51.100.0/24"},
	    {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
	    {"2001:db8::1", "2001:db8::/64"},
	    {"::1", "::/64"},
	    {"fe80::1:2", "fe80::/64"},
	    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff::/64"},
	    {"", ""},
	    {"localhost", ""},
	    {"192.0.2.0/24", ""},
	    {"1.2.3", ""},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.addr);
		char out[SHARE_PREFIX_CAP] = "x";
		EXPECT_EQ(r.prefix[0] ? 0 : -1, share_prefix_of(r.addr, out));
		EXPECT_STREQ(r.prefix, out);
	}
}

TEST(Share, TheRuleTakesReservesPushesOutAndRefuses)
{
	const share_rule rule = {10, 4, 3}; /* seven shared places, three in reserve */
	struct row {
		int used, held, victim_held, verdict;
		const char *why;
	} rows[] = {
	    {0, 0, 0, SHARE_TAKE, "empty"},
	    {6, 3, 0, SHARE_TAKE, "the last shared place"},
	    {5, 4, 9, SHARE_OWN_FULL, "a full share, whatever the rest"},
	    {7, 1, 0, SHARE_FULL, "shared places gone, the reserve is not for a holder"},
	    {7, 1, 2, SHARE_FULL, "a victim only one heavier does not give way"},
	    {7, 1, 3, SHARE_EVICT, "a victim two heavier does"},
	    {7, 0, 0, SHARE_TAKE, "the reserve, for a prefix holding nothing"},
	    {9, 0, 0, SHARE_TAKE, "the reserve's last place"},
	    {10, 0, 1, SHARE_FULL, "all taken, every holder holds one"},
	    {10, 0, 2, SHARE_EVICT, "all taken: the heaviest gives one up"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.why);
		EXPECT_EQ(r.verdict, share_admit(&rule, r.used, r.held, r.victim_held));
	}
	EXPECT_EQ(SHARE_FULL, share_admit(nullptr, 0, 0, 0));
}

TEST(RateLimit, RefusesRequestsSoonerThanTheIntervalPerKey)
{
	rate_limit *rl = rate_limit_new(1000, 2);
	ASSERT_NE(nullptr, rl);
	struct step {
		const char *key;
		int64_t at;
		int allowed;
	} steps[] = {
	    {"10.0.1.0/24", 0, 1},    {"10.0.1.0/24", 1, 0},    {"10.0.2.0/24", 1, 1},
	    {"10.0.1.0/24", 999, 0},  {"10.0.1.0/24", 1000, 1}, /* one interval after */
	    {"10.0.3.0/24", 1000, 1}, /* a full table forgets the least recently seen (.2) */
	    {"10.0.1.0/24", 1001, 0}, /* still remembered, and seen again */
	    {"10.0.2.0/24", 1002, 1}, /* forgotten, so let in early; .3 goes */
	    {"10.0.1.0/24", 1003, 0},
	};
	for (const step &s : steps) {
		SCOPED_TRACE(std::string(s.key) + " at " + std::to_string(s.at));
		EXPECT_EQ(s.allowed, rate_limit_allow(rl, s.key, s.at));
	}
	EXPECT_EQ(997, rate_limit_wait(rl, "10.0.1.0/24", 1003));
	EXPECT_EQ(0, rate_limit_wait(rl, "10.0.9.0/24", 1003));
	rate_limit_sweep(rl, 3000);
	EXPECT_EQ(0, rate_limit_clients(rl));
	rate_limit_free(rl);

	rate_limit *open = rate_limit_new(0, 0);
	EXPECT_EQ(1, rate_limit_allow(open, "10.0.1.0/24", 0));
	EXPECT_EQ(1, rate_limit_allow(open, "10.0.1.0/24", 0));
	rate_limit_free(open);
}

TEST(RateLimit, ACrowdOfStrangersNeverKeepsAPacedClientOut)
{
	/* A table of 64, 20 new strangers every 100 ms (200 between two of
	 * the device's polls, which come once a pacing interval), and one
	 * stranger hammering all along. */
	rate_limit *rl = rate_limit_new(1000, 64);
	ASSERT_NE(nullptr, rl);
	int device_refused = 0, hammer_allowed = 0, stranger = 0;
	int64_t now = 0;
	for (int step = 0; step < 5000; step++) {
		now += 100;
		for (int i = 0; i < 20; i++, stranger++) {
			std::string key = "10." + std::to_string(stranger / 250 % 250) + "." +
			                  std::to_string(stranger % 250) + ".0/24";
			rate_limit_allow(rl, key.c_str(), now);
		}
		hammer_allowed += rate_limit_allow(rl, "198.51.100.0/24", now);
		if (step % 10 == 9)
			device_refused += !rate_limit_allow(rl, "192.0.2.0/24", now);
		ASSERT_LE(rate_limit_clients(rl), 64);
	}
	EXPECT_EQ(0, device_refused);
	/* The hammering prefix, seen at every step, stays in the table and is
	 * let in once an interval: 500 s of it. */
	EXPECT_EQ(500, hammer_allowed);
	rate_limit_free(rl);
}

TEST(ConnTable, SharesPlacesByPrefixWithAReserveAndPushesOutAWaitingConnection)
{
	/* Six places, three a prefix, two in reserve. */
	conn_table *t = conn_table_new(6, 3, 2);
	ASSERT_NE(nullptr, t);
	int a1 = conn_table_enter(t, "a"), a2 = conn_table_enter(t, "a");
	int a3 = conn_table_enter(t, "a");
	ASSERT_GE(a1, 0);
	ASSERT_GE(a2, 0);
	ASSERT_GE(a3, 0);
	EXPECT_EQ(CONN_REFUSED_PREFIX, conn_table_enter(t, "a"));
	int b1 = conn_table_enter(t, "b");
	ASSERT_GE(b1, 0);
	/* The shared places are gone; b holds one, and every connection of a
	 * is at work: nobody can give way. */
	for (int s : {a1, a2, a3, b1})
		conn_table_waiting(t, s, 0);
	EXPECT_EQ(CONN_REFUSED_FULL, conn_table_enter(t, "b"));
	/* Prefixes holding nothing take the reserve. */
	int c1 = conn_table_enter(t, "c"), d1 = conn_table_enter(t, "d");
	ASSERT_GE(c1, 0);
	ASSERT_GE(d1, 0);
	conn_table_waiting(t, c1, 0);
	conn_table_waiting(t, d1, 0);
	EXPECT_EQ(CONN_REFUSED_FULL, conn_table_enter(t, "e"));
	/* Two of a's connections wait on their clients, a2 the longer: it is
	 * pushed out, and its place is e's at once. */
	conn_table_waiting(t, a2, 1);
	conn_table_waiting(t, a3, 1);
	int e1 = conn_table_enter(t, "e");
	ASSERT_GE(e1, 0);
	EXPECT_EQ(1, conn_table_kicked(t, a2));
	EXPECT_EQ(0, conn_table_kicked(t, a3));
	EXPECT_EQ(2, conn_table_count(t, "a"));
	EXPECT_EQ(1, conn_table_count(t, "e"));
	/* The pushed-out connection's end gives nothing back twice. */
	conn_table_leave(t, a2);
	EXPECT_EQ(2, conn_table_count(t, "a"));
	/* a3 waits still, but a now holds only two: a prefix holding nothing
	 * pushes it out, one holding one does not. */
	conn_table_waiting(t, e1, 0);
	EXPECT_EQ(CONN_REFUSED_FULL, conn_table_enter(t, "c"));
	int f1 = conn_table_enter(t, "f");
	ASSERT_GE(f1, 0);
	EXPECT_EQ(1, conn_table_kicked(t, a3));
	/* Everyone holds one now: a prefix holding nothing is refused. */
	EXPECT_EQ(CONN_REFUSED_FULL, conn_table_enter(t, "g"));
	/* A place given back is free again. */
	conn_table_leave(t, c1);
	EXPECT_EQ(0, conn_table_count(t, "c"));
	EXPECT_GE(conn_table_enter(t, "g"), 0);
	EXPECT_EQ(CONN_REFUSED_FULL, conn_table_enter(t, nullptr));
	conn_table_leave(t, 999); /* no such slot: nothing happens */
	conn_table_free(t);
}

TEST(HttpHead, FramingIsOneAndClearOrTheHeadIsRefused)
{
	const std::string post = "POST /v2/blob HTTP/1.1\r\nHost: x\r\n";
	const std::string get = "GET /v2/blob?id=1 HTTP/1.1\r\nHost: x\r\n";
	struct row {
		std::string head;
		int verdict;
		int chunked = 0, has_length = 0;
		uint64_t length = 0;
	} rows[] = {
	    {get + "\r\n", HTTP_HEAD_OK, 0, 0, 0},
	    {get + "Content-Length: 0\r\n\r\n", HTTP_HEAD_OK, 0, 1, 0},
	    {post + "Content-Length: 17\r\n\r\n", HTTP_HEAD_OK, 0, 1, 17},
	    {post + "content-length:\t 0017 \r\n\r\n", HTTP_HEAD_OK, 0, 1, 17},
	    {post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", HTTP_HEAD_OK, 0, 1, 5},
	    {post + "Transfer-Encoding: Chunked \r\n\r\n", HTTP_HEAD_OK, 1, 0, 0},
	    {post + "Content-Length: 99999999999999999999\r\n\r\n", HTTP_HEAD_OK, 0, 1, UINT64_MAX},
	    {"GET / HTTP/1.0\r\nX-Empty:\r\nX-Bytes: \xc3\xa9\r\n\r\n", HTTP_HEAD_OK, 0, 0, 0},
	    /* The cases of the issue. */
	    {post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Content-Length: 0x10\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Content-Length: 1e3\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Content-Length: +5\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Content-Length: 5, 5\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Content-Length: 5 5\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Content-Length:\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Content-Length: %35\r\n\r\n", HTTP_HEAD_BAD},
	    /* Compressed bodies, in any spelling. */
	    {post + "Content-Encoding: br\r\nContent-Length: 843\r\n\r\n", HTTP_HEAD_ENCODED},
	    {post + "content-encoding: gzip\r\nContent-Length: 9\r\n\r\n", HTTP_HEAD_ENCODED},
	    {post + "Content-Encoding: identity\r\nContent-Length: 9\r\n\r\n", HTTP_HEAD_ENCODED},
	    {get + "Content-Encoding: xbrx\r\n\r\n", HTTP_HEAD_ENCODED},
	    /* Transfer codings httplib does not frame as chunked. */
	    {post + "Transfer-Encoding: gzip, chunked\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
	     HTTP_HEAD_BAD},
	    {post + "Transfer-Encoding: identity\r\nContent-Length: 4\r\n\r\n", HTTP_HEAD_BAD},
	    /* A body where httplib reads none, or none where it reads to the close. */
	    {get + "Content-Length: 10\r\n\r\n", HTTP_HEAD_BAD},
	    {get + "Transfer-Encoding: chunked\r\n\r\n", HTTP_HEAD_BAD},
	    {"DELETE /v2/blob HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "\r\n", HTTP_HEAD_NO_LENGTH},
	    /* Lines httplib would skip or misread. */
	    {post + "Content-Length : 5\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Content-Length: 5\n\r\n", HTTP_HEAD_BAD},
	    {post + "X-A: 1\rContent-Length: 5\r\n\r\n", HTTP_HEAD_BAD},
	    {post + " Content-Length: 5\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "Content-Length: 5\r\n\tContent-Length: 6\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "NoColon\r\nContent-Length: 5\r\n\r\n", HTTP_HEAD_BAD},
	    {post + "X-Nul: a" + std::string(1, '\0') + "b\r\nContent-Length: 1\r\n\r\n",
	     HTTP_HEAD_BAD},
	    {"GET  / HTTP/1.1\r\n\r\n", HTTP_HEAD_BAD},
	    {"GET / HTTP/2.0\r\n\r\n", HTTP_HEAD_BAD},
	    {"G\x1b[2JET / HTTP/1.1\r\n\r\n", HTTP_HEAD_BAD},
	    {"\r\n\r\n", HTTP_HEAD_BAD},
	    {get, HTTP_HEAD_BAD},
	    {get + "\r\nGET / HTTP/1.1\r\n\r\n", HTTP_HEAD_BAD},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.head);
		http_head_frame f;
		EXPECT_EQ(r.verdict, http_head_check(r.head.data(), r.head.size(), &f));
		if (r.verdict == HTTP_HEAD_OK) {
			EXPECT_EQ(r.chunked, f.chunked);
			EXPECT_EQ(r.has_length, f.has_length);
			EXPECT_EQ(r.length, f.length);
		} else {
			EXPECT_STRNE("", f.why);
		}
	}
	http_head_frame f;
	EXPECT_EQ(HTTP_HEAD_BAD, http_head_check(nullptr, 0, &f));
}

/* ---- raw connections, for clients that break the rules ---- */

long long clock_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* One TCP connection from a chosen loopback address. */
class RawConn
{
      public:
	RawConn(const char *source, int port)
	{
		fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_in local = {}, peer = {};
		local.sin_family = peer.sin_family = AF_INET;
		peer.sin_port = htons((uint16_t)port);
		peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (fd_ < 0 || inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
		    bind(fd_, (struct sockaddr *)&local, sizeof local) != 0 ||
		    connect(fd_, (struct sockaddr *)&peer, sizeof peer) != 0) {
			if (fd_ >= 0)
				close(fd_);
			fd_ = -1;
		}
	}
	~RawConn()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	RawConn(const RawConn &) = delete;
	RawConn &operator=(const RawConn &) = delete;

	bool ok() const
	{
		return fd_ >= 0;
	}
	int fd() const
	{
		return fd_;
	}
	/* Sends all of data; false once the server has closed or reset. */
	bool send_all(const std::string &data)
	{
		size_t done = 0;
		while (done < data.size()) {
			ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			done += (size_t)n;
		}
		return true;
	}
	/* Reads until the server closes (or resets), or until timeout_ms:
	 * everything received. */
	std::string read_to_close(int timeout_ms = 30000)
	{
		std::string out;
		long long until = clock_ms() + timeout_ms;
		for (;;) {
			long long left = until - clock_ms();
			if (left <= 0)
				break;
			struct pollfd p = {fd_, POLLIN, 0};
			int r = ::poll(&p, 1, (int)left);
			if (r < 0 && errno == EINTR)
				continue;
			if (r <= 0)
				break;
			char buf[4096];
			ssize_t n = recv(fd_, buf, sizeof buf, 0);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0) {
				closed_ = true;
				break;
			}
			out.append(buf, (size_t)n);
		}
		return out;
	}
	/* Whether the last read_to_close ended with the server's close. */
	bool closed() const
	{
		return closed_;
	}

      private:
	int fd_ = -1;
	bool closed_ = false;
};

/* The status of an HTTP answer text, -1 when it is none. */
int status_of(const std::string &reply)
{
	if (reply.size() < 12 || reply.compare(0, 9, "HTTP/1.1 ") != 0)
		return -1;
	return atoi(reply.substr(9, 3).c_str());
}

/* A socket of this process whose local port is local_port and whose peer
 * port is peer_port: the server's side of a test connection. */
int server_side_socket(int local_port, int peer_port)
{
	for (int fd = 3; fd < 1024; fd++) {
		struct sockaddr_in a = {}, b = {};
		socklen_t la = sizeof a, lb = sizeof b;
		if (getsockname(fd, (struct sockaddr *)&a, &la) != 0 ||
		    getpeername(fd, (struct sockaddr *)&b, &lb) != 0 || a.sin_family != AF_INET)
			continue;
		if (ntohs(a.sin_port) == local_port && ntohs(b.sin_port) == peer_port)
			return fd;
	}
	return -1;
}

/* ---- the server in this process, on the test's clock ---- */

struct TestClock {
	std::atomic<int64_t> ms{T0};
};

int64_t read_clock(void *user)
{
	return static_cast<TestClock *>(user)->ms.load();
}

struct LogSink {
	std::mutex lock;
	std::string text;
};

void keep_log(void *user, const char *line)
{
	auto *sink = static_cast<LogSink *>(user);
	std::lock_guard<std::mutex> g(sink->lock);
	sink->text += line;
	sink->text += '\n';
}

class BackendServer : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		backend_options_defaults(&opt);
		snprintf(opt.listen, sizeof opt.listen, "127.0.0.1");
		opt.port = 0;
		opt.clock = read_clock;
		opt.clock_user = &clock;
		opt.log = keep_log;
		opt.log_user = &sink;
	}
	void TearDown() override
	{
		stop();
	}

	/* Starts the server with opt as the test left it. */
	void start()
	{
		char err[BACKEND_ERROR_CAP];
		server = backend_server_new(&opt, err, sizeof err);
		ASSERT_NE(nullptr, server) << err;
		runner = std::thread([this] { run_result = backend_server_run(server); });
		client =
		    std::make_unique<httplib::Client>("127.0.0.1", backend_server_port(server));
		client->set_connection_timeout(5);
		client->set_read_timeout(10);
	}
	void stop()
	{
		if (!server)
			return;
		backend_server_stop(server);
		runner.join();
		EXPECT_EQ(0, run_result);
		backend_server_free(server);
		server = nullptr;
	}

	void advance(int64_t ms)
	{
		clock.ms += ms;
	}

	/* A poll one pacing interval after the last one; the status. */
	int poll(const std::string &id, std::string *body = nullptr)
	{
		advance(opt.rate_ms);
		return poll_now("/v2/blob?id=" + id, body);
	}
	int poll_now(const std::string &target, std::string *body = nullptr)
	{
		auto res = client->Get(target.c_str());
		if (!res)
			return -1;
		if (body)
			*body = res->body;
		last_headers = res->headers;
		return res->status;
	}
	int upload(const std::string &id, const std::string &blob, std::string *body = nullptr)
	{
		return post(json({{"id", id}, {"blob", blob}}).dump(), "application/json", body);
	}
	/* An upload one pacing interval after the last one; the status. */
	int post(const std::string &payload, const char *type, std::string *body = nullptr)
	{
		advance(opt.rate_ms);
		return post_now(payload, type, body);
	}
	int post_now(const std::string &payload, const char *type, std::string *body = nullptr)
	{
		auto res = client->Post("/v2/blob", payload, type);
		if (!res)
			return -1;
		if (body)
			*body = res->body;
		return res->status;
	}
	/* A request sent whole from the local address source on a connection
	 * of its own; the status of the answer (-1: none). */
	int send_from(const char *source, const std::string &request, std::string *reply = nullptr)
	{
		RawConn c(source, backend_server_port(server));
		if (!c.ok() || !c.send_all(request))
			return -1;
		std::string text = c.read_to_close();
		if (reply)
			*reply = text;
		return status_of(text);
	}
	/* An upload from source one pacing interval after the last one. */
	int upload_from(const char *source, const std::string &id, const std::string &blob)
	{
		advance(opt.rate_ms);
		std::string payload = json({{"id", id}, {"blob", blob}}).dump();
		return send_from(source,
		                 "POST /v2/blob HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
		                 "Content-Type: application/json\r\nContent-Length: " +
		                     std::to_string(payload.size()) + "\r\n\r\n" + payload);
	}
	int pending()
	{
		int p = -1;
		backend_server_counts(server, &p, nullptr);
		return p;
	}
	int tombstones()
	{
		int t = -1;
		backend_server_counts(server, nullptr, &t);
		return t;
	}
	std::string log()
	{
		std::lock_guard<std::mutex> g(sink.lock);
		return sink.text;
	}
	/* The log once it holds n lines: the server logs a request after it
	 * has answered it, so the last line may trail the answer a little. */
	std::string log_of(size_t n)
	{
		std::string text;
		for (int i = 0; i < 500; i++) {
			text = log();
			if ((size_t)std::count(text.begin(), text.end(), '\n') >= n)
				break;
			usleep(10 * 1000);
		}
		return text;
	}

	backend_options opt;
	TestClock clock;
	LogSink sink;
	backend_server *server = nullptr;
	std::thread runner;
	int run_result = -1;
	std::unique_ptr<httplib::Client> client;
	httplib::Headers last_headers;
};

TEST_F(BackendServer, AnswersEachPollAsTheDeviceExpects)
{
	start();
	std::string blob = blob_of(64);
	std::string body;
	EXPECT_EQ(404, poll(ID));
	EXPECT_EQ(201, upload(ID, blob, &body));
	EXPECT_EQ(true, json::parse(body)["ok"]);
	EXPECT_EQ(404, poll(OTHER_ID));
	ASSERT_EQ(200, poll(ID, &body));
	EXPECT_EQ(blob, body) << "the body is the blob alone, no line break";
	EXPECT_EQ(0, pending());
	EXPECT_EQ(1, tombstones());
	EXPECT_EQ(410, poll(ID));
	EXPECT_EQ(410, poll(ID));
}

TEST_F(BackendServer, AHeadRequestDoesNotSpendTheBlob)
{
	start();
	std::string blob = blob_of(40), body;
	ASSERT_EQ(201, upload(ID, blob));
	advance(opt.rate_ms);
	auto head = client->Head(("/v2/blob?id=" + ID).c_str());
	ASSERT_TRUE(head);
	EXPECT_EQ(405, head->status);
	EXPECT_EQ(1, pending());
	ASSERT_EQ(200, poll(ID, &body));
	EXPECT_EQ(blob, body);
}

TEST_F(BackendServer, AnswersABackendUrlWrittenWithATrailingSlash)
{
	start();
	std::string blob = blob_of(40), body;
	ASSERT_EQ(201, upload(ID, blob));
	advance(opt.rate_ms);
	EXPECT_EQ(200, poll_now(std::string("//v2/blob?id=") + ID, &body));
	EXPECT_EQ(blob, body);
	EXPECT_NE(std::string::npos, log_of(2).find("GET /v2/blob 200"));
}

TEST_F(BackendServer, UploadAnswersNeverTellWhetherABlobWaitsAndNeverReplaceIt)
{
	start();
	std::string first = blob_of(40, 1), second = blob_of(40, 2), body;
	/* A fresh id, an id whose blob waits, an id whose blob was fetched:
	 * the same answer each time, only the receipt differs. */
	auto answer = [&](const std::string &id, const std::string &blob) {
		std::string text;
		int status = upload(id, blob, &text);
		json j = json::parse(text, nullptr, false);
		EXPECT_TRUE(j.is_object()) << text;
		std::string receipt = j.value("receipt", "");
		EXPECT_TRUE(check_receipt(receipt.data(), receipt.size())) << text;
		j.erase("receipt");
		/* The process's instance, the same in every answer. */
		EXPECT_EQ(backend_server_instance(server), j.value("instance", "")) << text;
		j.erase("instance");
		return std::to_string(status) + " " + j.dump();
	};
	std::string fresh = answer(ID, first);
	EXPECT_EQ("201 {\"expires_in\":600,\"ok\":true}", fresh);
	EXPECT_EQ(fresh, answer(ID, second));
	ASSERT_EQ(200, poll(ID, &body));
	EXPECT_EQ(first, body) << "the blob that waited was replaced";
	EXPECT_EQ(fresh, answer(ID, second));
	EXPECT_EQ(410, poll(ID));
	EXPECT_EQ(fresh, answer(OTHER_ID, second));
	EXPECT_EQ(1, pending());
}
TEST_F(BackendServer, ForgetsBlobsAndTombstonesWhenTheWindowEnds)
{
	opt.window_ms = 600000;
	start();
	/* A blob fetched just inside its window. */
	ASSERT_EQ(201, upload(ID, blob_of(40)));
	advance(600000 - 1 - opt.rate_ms);
	EXPECT_EQ(200, poll(ID));
	/* A blob whose window ended is gone without a trace: 404, not 410. */
	ASSERT_EQ(201, upload(OTHER_ID, blob_of(40)));
	advance(600000 - opt.rate_ms);
	EXPECT_EQ(404, poll(OTHER_ID));
	/* The tombstone of the first ended too; the code may be used again. */
	EXPECT_EQ(404, poll(ID));
	EXPECT_EQ(201, upload(ID, blob_of(40, 3)));
	EXPECT_EQ(1, pending());
	EXPECT_EQ(0, tombstones());
}

TEST_F(BackendServer, SweepsExpiredBlobsWithoutAnyRequest)
{
	opt.window_ms = 1000;
	start();
	ASSERT_EQ(201, upload(ID, blob_of(40)));
	ASSERT_EQ(1, pending());
	advance(1000);
	/* The sweeper wakes once a second of real time. */
	bool gone = false;
	for (int i = 0; i < 100 && !gone; i++) {
		gone = pending() == 0;
		if (!gone)
			usleep(50 * 1000);
	}
	EXPECT_TRUE(gone);
}

TEST_F(BackendServer, PacesPollsPerNetworkPrefix)
{
	start();
	int port = backend_server_port(server);
	std::string target = "/v2/blob?id=" + ID;
	EXPECT_EQ(404, poll_now(target));
	std::string body;
	EXPECT_EQ(429, poll_now(target, &body));
	EXPECT_NE(std::string::npos, body.find("slow down"));
	auto retry = last_headers.find("Retry-After");
	ASSERT_NE(last_headers.end(), retry);
	EXPECT_EQ("1", retry->second);
	/* Another address of the same /24 shares the pacing; another /24 is
	 * paced on its own. */
	EXPECT_EQ(429, get_from("127.0.0.2", port, target, nullptr));
	EXPECT_EQ(404, get_from("127.0.1.2", port, target, nullptr));
	EXPECT_EQ(429, get_from("127.0.1.3", port, target, nullptr));
	advance(opt.rate_ms - 1);
	EXPECT_EQ(429, poll_now(target));
	advance(1);
	EXPECT_EQ(404, poll_now(target));
	/* Polls that were refused did not move the pacing. */
	advance(opt.rate_ms);
	EXPECT_EQ(404, get_from("127.0.1.2", port, target, nullptr));
	/* A malformed poll counts as a poll: no free probing. */
	advance(opt.rate_ms);
	EXPECT_EQ(400, poll_now("/v2/blob?id=bad"));
	EXPECT_EQ(429, poll_now(target));
}
TEST_F(BackendServer, NoPacingAtARateOfZero)
{
	opt.rate_ms = 0;
	start();
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(404, poll_now(std::string("/v2/blob?id=") + ID));
}

TEST_F(BackendServer, RefusesMalformedPolls)
{
	start();
	const std::string targets[] = {
	    "/v2/blob",
	    "/v2/blob?id=",
	    "/v2/blob?id=" + std::string(64, 'A'),
	    "/v2/blob?id=" + ID.substr(1),
	    "/v2/blob?id=" + ID + "a",
	    "/v2/blob?id=" + ID.substr(0, 30) + "%00" + ID.substr(33),
	    "/v2/blob?id=" + ID + "&id=" + OTHER_ID,
	    "/v2/blob?code=K7QW3MPA",
	    "/v2/blob?i=" + ID,
	};
	for (const std::string &t : targets) {
		SCOPED_TRACE(t);
		advance(opt.rate_ms);
		EXPECT_EQ(400, poll_now(t));
	}
	/* The old request line with the code in the clear is gone. */
	advance(opt.rate_ms);
	EXPECT_EQ(404, poll_now("/blob?code=K7QW3MPA"));
	EXPECT_EQ(0, pending());
}
TEST_F(BackendServer, RefusesMalformedUploadsAndStoresNothing)
{
	start();
	std::string big_blob = blob_of(48000); /* 64000 characters of base64 */
	struct row {
		const char *name;
		std::string payload;
		const char *type;
		int status;
	} rows[] = {
	    {"not JSON", "id=" + ID, "application/json", 400},
	    {"no blob", json({{"id", ID}}).dump(), "application/json", 400},
	    {"a code, no id", json({{"code", "K7QW3MPA"}, {"blob", blob_of(40)}}).dump(),
	     "application/json", 400},
	    {"upper-case id", json({{"id", std::string(64, 'A')}, {"blob", blob_of(40)}}).dump(),
	     "application/json", 400},
	    {"blob with a star", json({{"id", ID}, {"blob", "QUJ*" + blob_of(40)}}).dump(),
	     "application/json", 400},
	    {"blob of 28 bytes", json({{"id", ID}, {"blob", blob_of(28)}}).dump(),
	     "application/json", 400},
	    {"plain text", json({{"id", ID}, {"blob", blob_of(40)}}).dump(), "text/plain", 415},
	    {"JSON-like type", json({{"id", ID}, {"blob", blob_of(40)}}).dump(),
	     "application/jsonx", 415},
	    {"form", "id=" + ID + "&blob=QUJD", "application/x-www-form-urlencoded", 415},
	    {"body over 64 KiB", json({{"id", ID}, {"blob", big_blob + blob_of(1200)}}).dump(),
	     "application/json", 413},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_EQ(r.status, post(r.payload, r.type));
	}
	EXPECT_EQ(0, pending());
	/* The smallest blob the device opens, one near the size limit, and
	 * a type with parameters in other letter case. */
	EXPECT_EQ(201, upload(ID, blob_of(29)));
	EXPECT_EQ(201, post(json({{"id", OTHER_ID}, {"blob", big_blob}}).dump(),
	                    "Application/JSON; charset=utf-8"));
	std::string body;
	ASSERT_EQ(200, poll(OTHER_ID, &body));
	EXPECT_EQ(big_blob, body);
}
TEST_F(BackendServer, HoldsABoundedNumberOfBlobs)
{
	opt.max_blobs = 2;
	opt.max_blobs_per_prefix = 2;
	opt.blob_reserve = 1;
	start();
	EXPECT_EQ(201, upload(id_of(1), blob_of(40)));
	EXPECT_EQ(201, upload_from("127.0.1.1", id_of(2), blob_of(40)));
	std::string body;
	EXPECT_EQ(503, upload(id_of(3), blob_of(40), &body));
	EXPECT_EQ("full", json::parse(body)["error"]);
	EXPECT_EQ(503, upload_from("127.0.2.1", id_of(3), blob_of(40)));
	/* A tombstone still takes its place until the window ends. */
	EXPECT_EQ(200, poll(id_of(1)));
	EXPECT_EQ(503, upload_from("127.0.2.1", id_of(3), blob_of(40)));
	advance(opt.window_ms);
	EXPECT_EQ(201, upload_from("127.0.2.1", id_of(3), blob_of(40)));
}
TEST_F(BackendServer, ServesThePageFromMemoryUnderALockedDownPolicy)
{
	start();
	struct row {
		const char *path;
		const char *type;
		const char *contains;
	} rows[] = {
	    {"/", "text/html; charset=utf-8", "<script src=\"/app.js\""},
	    {"/index.html", "text/html; charset=utf-8",
	     "<link rel=\"stylesheet\" href=\"/style.css\">"},
	    {"/app.js", "text/javascript; charset=utf-8", "crypto.subtle"},
	    {"/style.css", "text/css; charset=utf-8", "@media"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.path);
		auto res = client->Get(r.path);
		ASSERT_TRUE(res);
		EXPECT_EQ(200, res->status);
		EXPECT_EQ(r.type, res->get_header_value("Content-Type"));
		EXPECT_NE(std::string::npos, res->body.find(r.contains));
		std::string csp = res->get_header_value("Content-Security-Policy");
		EXPECT_NE(std::string::npos, csp.find("default-src 'none'"));
		EXPECT_NE(std::string::npos, csp.find("connect-src 'self'"));
		EXPECT_EQ("no-store", res->get_header_value("Cache-Control"));
	}
	/* Nothing else is served: no files from the disk, no test hooks in
	 * this build. */
	for (const char *path :
	     {"/_test/polls", "/../CMakeLists.txt", "/www/app.js", "/etc/passwd"}) {
		SCOPED_TRACE(path);
		auto res = client->Get(path);
		ASSERT_TRUE(res);
		EXPECT_EQ(404, res->status);
	}
}

TEST_F(BackendServer, LogNamesRoutesAndStatusesButNoIdReceiptBlobOrCredential)
{
	start();
	const std::string token = "xoxc-4444-log-probe-token";
	const std::string cookie = "xoxd-log%2Fprobe%3D%3D";
	std::string config = "# tidewick config v1\ntoken=" + token + "\ncookie.d=" + cookie + "\n";
	std::string blob = seal_blob("K7QW3MPA", config);
	ASSERT_FALSE(blob.empty());
	std::string answer;
	EXPECT_EQ(201, upload(ID, blob, &answer));
	std::string receipt = json::parse(answer).value("receipt", "");
	EXPECT_EQ(201, upload(ID, blob));
	EXPECT_EQ(200, poll(ID));
	EXPECT_EQ(410, poll(ID));
	EXPECT_EQ(200, poll_now("/v2/status?receipt=" + receipt));
	/* Ids where a careless log would print them. */
	poll_now("/" + ID);
	poll_now("/v2/blob/" + ID + "?id=" + ID);
	advance(opt.rate_ms);
	poll_now("/v2/blob?id=" + ID + "&note=" + token);
	post("{\"id\": \"" + ID + "\", \"blob\": \"" + blob + "\"", "application/json");

	std::string text = log_of(9);
	EXPECT_EQ(9, std::count(text.begin(), text.end(), '\n')) << text;
	EXPECT_NE(std::string::npos, text.find("POST /v2/blob 201 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET /v2/blob 200 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET /v2/blob 410 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET /v2/status 200 127.0.0.1"));
	EXPECT_NE(std::string::npos, text.find("GET (other) 404"));
	for (const std::string &secret : {ID, ID.substr(0, 16), receipt, blob, blob.substr(0, 16),
	                                  blob.substr(blob.size() / 2, 16), token, cookie}) {
		SCOPED_TRACE(secret);
		EXPECT_EQ(std::string::npos, text.find(secret));
	}
}
TEST_F(BackendServer, HandsOutAnOpenSslSealedBlobThatTheDeviceCryptoOpens)
{
	start();
	std::string config = "# tidewick config v1\ntoken=xoxc-1111-openssl\nwatch_limit=4\n"
	                     "cookie.d=xoxd-a%2Fb%3D%3D\ncookie.d-s=1700000000\n";
	std::string blob = seal_blob("K7QW3MPA", config);
	std::string id = seal_lookup_id("K7QW3MPA");
	ASSERT_EQ(201, upload(id, blob));
	std::string fetched, text;
	ASSERT_EQ(200, poll(id, &fetched));
	ASSERT_EQ(0, open_blob("K7QW3MPA", fetched, &text));
	EXPECT_EQ(config, text);
	struct config cfg;
	ASSERT_EQ(0, config_parse(text.c_str(), &cfg));
	EXPECT_STREQ("xoxc-1111-openssl", cfg.token);
	EXPECT_EQ(2, cfg.cookie_count);
	EXPECT_EQ(4, cfg.watch_limit);
	/* Under another code the same blob does not open. */
	EXPECT_EQ(-2, open_blob("ZZ2389AB", fetched, &text));
}
TEST_F(BackendServer, AStopBeforeTheRunEndsItAtOnce)
{
	char err[BACKEND_ERROR_CAP];
	backend_server *s = backend_server_new(&opt, err, sizeof err);
	ASSERT_NE(nullptr, s) << err;
	backend_server_stop(s);
	EXPECT_EQ(0, backend_server_run(s));
	backend_server_free(s);
}

TEST_F(BackendServer, RefusesOptionsItCannotServe)
{
	char err[BACKEND_ERROR_CAP];
	struct row {
		const char *name;
		void (*change)(backend_options *o);
		const char *reason;
	} rows[] = {
	    {"cert without key",
	     [](backend_options *o) { snprintf(o->cert, sizeof o->cert, "/x"); }, "both"},
	    {"missing files",
	     [](backend_options *o) {
		     snprintf(o->cert, sizeof o->cert, "/nonexistent/cert.pem");
		     snprintf(o->key, sizeof o->key, "/nonexistent/key.pem");
	     },
	     "certificate"},
	    {"address of no interface here",
	     [](backend_options *o) { snprintf(o->listen, sizeof o->listen, "192.0.2.1"); },
	     "cannot listen"},
	    {"bad port", [](backend_options *o) { o->port = 70000; }, "bad options"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		backend_options o = opt;
		r.change(&o);
		EXPECT_EQ(nullptr, backend_server_new(&o, err, sizeof err));
		EXPECT_NE(nullptr, strstr(err, r.reason)) << err;
	}
	/* A port in use. */
	start();
	backend_options o = opt;
	o.port = backend_server_port(server);
	EXPECT_EQ(nullptr, backend_server_new(&o, err, sizeof err));
	EXPECT_NE(nullptr, strstr(err, "cannot listen")) << err;
}

/* ---- clients that break the rules ---- */

TEST_F(BackendServer, PacesUploadsPerClientAddress)
{
	start();
	int port = backend_server_port(server);
	std::string body;
	EXPECT_EQ(201, upload(id_of(1), blob_of(40)));
	EXPECT_EQ(429, post_now(json({{"id", id_of(2)}, {"blob", blob_of(40)}}).dump(),
	                        "application/json", &body));
	EXPECT_EQ("too_fast", json::parse(body)["error"]);
	/* Another address uploads on its own schedule; polls are paced apart
	 * from uploads, so a device and a page on one computer do not meet. */
	std::string payload = json({{"id", id_of(3)}, {"blob", blob_of(40)}}).dump();
	RawConn other("127.0.1.2", port);
	ASSERT_TRUE(other.ok());
	ASSERT_TRUE(other.send_all("POST /v2/blob HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
	                           "Content-Type: application/json\r\nContent-Length: " +
	                           std::to_string(payload.size()) + "\r\n\r\n" + payload));
	EXPECT_EQ(201, status_of(other.read_to_close()));
	EXPECT_EQ(404, poll_now("/v2/blob?id=" + id_of(9)));
	advance(opt.rate_ms);
	EXPECT_EQ(201, upload(id_of(2), blob_of(40)));
	EXPECT_EQ(3, pending());
}

TEST_F(BackendServer, SixteenAddressesOfOnePrefixHoldOneShare)
{
	start();
	/* Sixteen addresses of 127.0.3.0/24 upload in turn until refused:
	 * together they hold one share, 16 of the 256 uploads. */
	int stored = 0, refused = 0;
	for (int round = 0; round < 3; round++)
		for (int a = 1; a <= 16; a++) {
			std::string source = "127.0.3." + std::to_string(a);
			int status =
			    upload_from(source.c_str(), id_of(1000 + round * 16 + a), blob_of(40));
			stored += status == 201;
			refused += status == 503;
		}
	EXPECT_EQ(16, stored);
	EXPECT_EQ(32, refused);
	EXPECT_EQ(16, pending());
	/* Anyone else uploads at once. */
	EXPECT_EQ(201, upload(id_of(1), blob_of(40)));
	/* The share comes back when the window of the uploads ends. */
	advance(opt.window_ms);
	EXPECT_EQ(201, upload_from("127.0.3.1", id_of(2), blob_of(40)));
}

TEST_F(BackendServer, AUserGetsInAndKeepsTheUploadWhatever16PrefixesDo)
{
	start();
	/* The user's upload comes first; then sixteen addresses, each of a
	 * /24 of its own, upload 20 times each. */
	std::string mine = blob_of(40, 7), body;
	ASSERT_EQ(201, upload(ID, mine));
	int stored = 0;
	for (int round = 0; round < 20; round++)
		for (int a = 1; a <= 16; a++) {
			std::string source = "127.0." + std::to_string(10 + a) + ".1";
			stored +=
			    upload_from(source.c_str(), id_of(round * 16 + a), blob_of(40)) == 201;
		}
	/* They filled the 224 shared places (the user's one among them) and
	 * were refused from then on: holding 13 or 14 each, none gives way to
	 * another, and the reserve is not for them. */
	EXPECT_EQ(223, stored);
	EXPECT_EQ(224, pending());
	/* A prefix holding nothing still uploads, and the user's blob is
	 * still there for the device. */
	EXPECT_EQ(201, upload_from("127.0.40.1", OTHER_ID, blob_of(40)));
	ASSERT_EQ(200, poll(ID, &body));
	EXPECT_EQ(mine, body);
}

TEST_F(BackendServer, BodiesAreLimitedHoweverFramed)
{
	start();
	int port = backend_server_port(server);
	const std::string head =
	    "POST /v2/blob HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
	/* A chunked body that would be 32 MiB: the server answers 413 after
	 * the limit and closes; the client gives up sending at most after
	 * 4 MiB (it is bounded either way). */
	{
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		ASSERT_TRUE(c.send_all(head + "Transfer-Encoding: chunked\r\n\r\n"));
		std::string chunk = "1000\r\n" + std::string(4096, 'A') + "\r\n";
		std::string opening = "1000\r\n{\"id\":\"" + ID + "\",\"blob\":\"" +
		                      std::string(4096 - 17 - ID.size(), 'A') + "\r\n";
		bool open = c.send_all(opening);
		for (int i = 0; open && i < 1024; i++)
			open = c.send_all(chunk);
		std::string reply = c.read_to_close();
		EXPECT_TRUE(status_of(reply) == 413 || !open) << reply.substr(0, 200);
		if (!reply.empty()) {
			EXPECT_EQ(413, status_of(reply)) << reply.substr(0, 200);
		}
	}
	/* A Content-Length over the limit is refused before the body. */
	{
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		ASSERT_TRUE(c.send_all(head + "Content-Length: 33554432\r\n\r\n"));
		EXPECT_EQ(413, status_of(c.read_to_close()));
	}
	EXPECT_EQ(0, pending());
	/* A chunked upload within the limit is taken. */
	{
		std::string payload = json({{"id", ID}, {"blob", blob_of(40)}}).dump();
		char size[32];
		snprintf(size, sizeof size, "%zx", payload.size() / 2);
		std::string rest = payload.substr(payload.size() / 2);
		char size2[32];
		snprintf(size2, sizeof size2, "%zx", rest.size());
		advance(opt.rate_ms);
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		ASSERT_TRUE(c.send_all(head +
		                       "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
		                       size + "\r\n" + payload.substr(0, payload.size() / 2) +
		                       "\r\n" + size2 + "\r\n" + rest + "\r\n0\r\n\r\n"));
		EXPECT_EQ(201, status_of(c.read_to_close()));
	}
	EXPECT_EQ(1, pending());
}

TEST_F(BackendServer, HeadsOverTheLimitGet431)
{
	start();
	int port = backend_server_port(server);
	std::string many;
	for (int i = 0; i < 100; i++)
		many += "X-Filler-" + std::to_string(i) + ": x\r\n";
	const std::string heads[] = {
	    "GET / HTTP/1.1\r\nHost: x\r\n" + many + "\r\n",
	    "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(9000, 'y') + "\r\n\r\n",
	    "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n",
	};
	for (const std::string &h : heads) {
		SCOPED_TRACE(h.substr(0, 40));
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		c.send_all(h);
		EXPECT_EQ(431, status_of(c.read_to_close()));
	}
	/* 10 MB of headers: the server answers and closes long before; the
	 * client stops at the first refused send. */
	{
		RawConn c("127.0.0.1", port);
		ASSERT_TRUE(c.ok());
		bool open = c.send_all("GET / HTTP/1.1\r\nHost: x\r\n");
		std::string line = "X-Filler: " + std::string(90, 'z') + "\r\n";
		for (int i = 0; open && i < 100000; i++)
			open = c.send_all(line);
		std::string reply = c.read_to_close();
		EXPECT_TRUE(reply.empty() || status_of(reply) == 431) << reply.substr(0, 100);
		EXPECT_FALSE(open) << "the server read 10 MB of headers";
	}
	/* A usual request still works. */
	auto res = client->Get("/");
	ASSERT_TRUE(res);
	EXPECT_EQ(200, res->status);
}

/* The device's poll, sent whole on a connection of its own from
 * 127.0.0.1; the answer's status (-1: none within the safety timeout). */
int device_poll(int port)
{
	RawConn c("127.0.0.1", port);
	if (!c.ok() || !c.send_all("GET /v2/blob?id=" + ID +
	                           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
		return -1;
	return status_of(c.read_to_close());
}

TEST_F(BackendServer, APollIsAnsweredWhile72SlowConnectionsHold)
{
	/* The default limits (3 s for a head, 5 s to a request's first byte):
	 * a connection let in does not end before the last one came, however
	 * slow this machine; the waits below are failure guards only. */
	start();
	int port = backend_server_port(server);
	/* 72 connections, 18 from each of four /24s: two of them send the
	 * first bytes of a request and then nothing, two send nothing. */
	std::vector<std::unique_ptr<RawConn>> slow;
	for (int p = 0; p < 4; p++)
		for (int i = 0; i < 18; i++) {
			std::string source =
			    "127.0." + std::to_string(30 + p) + "." + std::to_string(i + 1);
			slow.push_back(std::make_unique<RawConn>(source.c_str(), port));
			ASSERT_TRUE(slow.back()->ok());
			if (p < 2)
				slow.back()->send_all("GET /v2/blob?id=");
		}
	/* The device's poll is answered while they hold. */
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		advance(opt.rate_ms);
		EXPECT_EQ(404, device_poll(port));
	}
	/* A prefix holds twelve connections at most: six of each were
	 * refused at once. */
	for (int p = 0; p < 4; p++) {
		std::string addr = "127.0." + std::to_string(30 + p) + ".1";
		EXPECT_LE(backend_server_connections(server, addr.c_str()), 12) << addr;
	}
	/* Each ended: refused at once with 503, or, let in, a drip cut at the
	 * head's time limit with 408 and an idle connection closed without a
	 * word. A poll that came while the last one's connection still closed
	 * found its prefix holding one: it pushed out a waiting connection of
	 * a prefix holding twelve (closed without a word too). */
	int cut = 0, refused = 0, closed = 0;
	for (size_t i = 0; i < slow.size(); i++) {
		SCOPED_TRACE(i);
		std::string reply = slow[i]->read_to_close();
		EXPECT_TRUE(slow[i]->closed());
		int status = status_of(reply);
		if (status == 503) {
			refused++;
			EXPECT_NE(std::string::npos,
			          reply.find("too many connections from this network"));
		} else if (status == 408) {
			EXPECT_LT(i, 36u) << "an idle connection began no request";
			cut++;
		} else {
			EXPECT_EQ("", reply);
			closed++;
		}
	}
	EXPECT_EQ(24, refused);
	EXPECT_GE(cut, 24 - 3);
	EXPECT_EQ(48, cut + closed);
	/* What the guard answered by itself is in the log, with the address. */
	std::string text = log();
	EXPECT_NE(std::string::npos, text.find("- - 408 127.0.30.")) << text;
	EXPECT_NE(std::string::npos, text.find("(the head came too slowly)")) << text;
	EXPECT_NE(std::string::npos, text.find("(too many connections from its network")) << text;
}

TEST_F(BackendServer, APrefixHoldingNothingPushesOutAWaitingConnectionWhenAllWorkersAreTaken)
{
	/* Four workers, two a prefix, one in reserve. */
	opt.conn.workers = 4;
	opt.conn.reserve = 1;
	opt.conn.per_prefix = 2;
	start();
	int port = backend_server_port(server);
	/* Idle connections: two of 127.0.50.0/24 and one of 127.0.51.0/24
	 * take the shared places, one of 127.0.52.0/24 the reserve. */
	std::vector<std::unique_ptr<RawConn>> idle;
	for (const char *source : {"127.0.50.1", "127.0.50.2", "127.0.51.1", "127.0.52.1"}) {
		idle.push_back(std::make_unique<RawConn>(source, port));
		ASSERT_TRUE(idle.back()->ok());
	}
	for (int i = 0; i < 500 && backend_server_connections(server, "127.0.52.1") == 0; i++)
		usleep(10 * 1000);
	ASSERT_EQ(2, backend_server_connections(server, "127.0.50.1"));
	/* 127.0.51.0/24 holds one, as much as anyone but 127.0.50.0/24 holds
	 * less than two more: it is refused. */
	std::string reply;
	EXPECT_EQ(503, send_from("127.0.51.2", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", &reply));
	EXPECT_NE(std::string::npos, reply.find("the server is busy"));
	/* The device holds nothing: a connection of 127.0.50.0/24 makes room,
	 * closed without a word. */
	EXPECT_EQ(404, device_poll(port));
	EXPECT_EQ(1, backend_server_connections(server, "127.0.50.1"));
	int pushed_out = 0;
	for (int i = 0; i < 4; i++) {
		struct pollfd p = {idle[i]->fd(), POLLIN, 0};
		if (::poll(&p, 1, 0) == 1 && idle[i]->read_to_close(1000).empty() &&
		    idle[i]->closed())
			pushed_out += i < 2 ? 1 : 100;
	}
	EXPECT_EQ(1, pushed_out);
}

TEST_F(BackendServer, LogsAStrangeMethodEscaped)
{
	start();
	int port = backend_server_port(server);
	RawConn c("127.0.0.1", port);
	ASSERT_TRUE(c.ok());
	ASSERT_TRUE(c.send_all("\x1b[2J\x1b]0;owned\x07GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
	EXPECT_EQ(400, status_of(c.read_to_close()));
	std::string text = log_of(1);
	EXPECT_EQ(std::string::npos, text.find('\x1b')) << text;
	EXPECT_EQ(std::string::npos, text.find('\x07')) << text;
	EXPECT_EQ(0u, text.find("\\x1b[2J\\x1b]0;owned\\x07GE... (other) 400 127.0.0.1")) << text;
	/* What followed the broken request line was not read as a request. */
	EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
}

TEST_F(BackendServer, AmbiguousFramingIsRefusedAndNothingAfterItIsRead)
{
	start();
	/* After each head comes what a misread framing would serve as a
	 * second request. */
	const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
	const std::string n = std::to_string(smuggled.size());
	const std::string post = "POST /v2/blob HTTP/1.1\r\nHost: x\r\n"
	                         "Content-Type: application/json\r\n";
	struct row {
		const char *why;
		std::string head;
		int status;
	} rows[] = {
	    {"Content-Length with chunked",
	     post + "Content-Length: " + n + "\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
	    {"two different Content-Lengths",
	     post + "Content-Length: 0\r\nContent-Length: " + n + "\r\n\r\n", 400},
	    {"a Content-Length that is not decimal", post + "Content-Length: 0x10\r\n\r\n", 400},
	    {"a malformed header name", post + "Content-Length : " + n + "\r\n\r\n", 400},
	    {"a body on a method that takes none",
	     "GET /v2/blob?id=" + ID + " HTTP/1.1\r\nContent-Length: " + n + "\r\n\r\n", 400},
	    {"a body without a length", post + "\r\n", 411},
	    {"Content-Encoding",
	     post + "Content-Encoding: gzip\r\nContent-Length: " + n + "\r\n\r\n", 415},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.why);
		RawConn c("127.0.0.1", backend_server_port(server));
		ASSERT_TRUE(c.ok());
		c.send_all(r.head + smuggled);
		std::string reply = c.read_to_close();
		EXPECT_EQ(r.status, status_of(reply)) << reply;
		EXPECT_TRUE(c.closed());
		EXPECT_EQ(reply.find("HTTP/1.1 "), reply.rfind("HTTP/1.1 ")) << "a second answer";
	}
	/* One line each, with the address and what the request broke; the
	 * smuggled request never reached the routes. */
	size_t count = sizeof rows / sizeof rows[0];
	std::string text = log_of(count);
	EXPECT_EQ(count, (size_t)std::count(text.begin(), text.end(), '\n')) << text;
	EXPECT_EQ(std::string::npos, text.find("(other)")) << text;
	for (const row &r : rows)
		EXPECT_NE(std::string::npos,
		          text.find(std::to_string(r.status) + " 127.0.0.1 (" + r.why + ")"))
		    << r.why << "\n"
		    << text;
	/* A well-framed upload still goes through. */
	EXPECT_EQ(201, upload(ID, blob_of(40)));
}

TEST_F(BackendServer, AnswersGoOutWithoutNagleDelay)
{
	start();
	int port = backend_server_port(server);
	RawConn c("127.0.0.1", port);
	ASSERT_TRUE(c.ok());
	ASSERT_TRUE(c.send_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
	struct pollfd p = {c.fd(), POLLIN, 0};
	ASSERT_EQ(1, ::poll(&p, 1, 30000));
	struct sockaddr_in mine = {};
	socklen_t len = sizeof mine;
	ASSERT_EQ(0, getsockname(c.fd(), (struct sockaddr *)&mine, &len));
	int fd = server_side_socket(port, ntohs(mine.sin_port));
	ASSERT_GE(fd, 0) << "the server's end of the connection was not found";
	int nodelay = 0;
	socklen_t n = sizeof nodelay;
	ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &n));
	EXPECT_NE(0, nodelay);
}

TEST_F(BackendServer, AReceiptTellsOnlyWhatBecameOfItsUpload)
{
	start();
	std::string answer, body;
	ASSERT_EQ(201, upload(ID, blob_of(40), &answer));
	std::string receipt = json::parse(answer)["receipt"];
	std::string instance = json::parse(answer).value("instance", "");
	EXPECT_EQ(16u, instance.size());
	EXPECT_EQ(std::string::npos, instance.find_first_not_of("0123456789abcdef"));
	auto state = [&](const std::string &r) {
		std::string text;
		int status = poll_now("/v2/status?receipt=" + r, &text);
		json j = json::parse(text, nullptr, false);
		if (status == 200) {
			EXPECT_EQ(backend_server_instance(server), j.value("instance", "")) << text;
		}
		return std::to_string(status) + " " +
		       (j.is_object() ? j.value("state", "?") : text);
	};
	EXPECT_EQ("200 waiting", state(receipt));
	EXPECT_EQ("200 none", state(std::string(32, '0')));
	EXPECT_EQ(200, poll(ID));
	EXPECT_EQ("200 fetched", state(receipt));
	/* Status questions are not paced: the page may ask while the device
	 * polls from the same address. */
	EXPECT_EQ("200 fetched", state(receipt));
	EXPECT_EQ(400, poll_now("/v2/status?receipt=" + ID));
	EXPECT_EQ(400, poll_now("/v2/status"));
	advance(opt.window_ms);
	EXPECT_EQ("200 none", state(receipt));
	/* After a restart the receipt is unknown too, but the instance tells
	 * the page that the backend restarted rather than that time ran out. */
	stop();
	start();
	EXPECT_EQ("200 none", state(receipt));
	EXPECT_NE(instance, backend_server_instance(server));
}

/* ---- TLS ---- */

class BackendTls : public BackendServer
{
      protected:
	void SetUp() override
	{
		BackendServer::SetUp();
		dir = make_temp_dir("tidewick-backend-tls");
		cert = dir + "/cert.pem";
		key = dir + "/key.pem";
		std::string err;
		int rc = run_to_end("/usr/bin/openssl",
		                    {"req", "-x509", "-newkey", "ec", "-pkeyopt",
		                     "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
		                     "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
		                     "-keyout", key, "-out", cert},
		                    nullptr, &err);
		ASSERT_EQ(0, rc) << err;
	}
	void TearDown() override
	{
		BackendServer::TearDown();
		remove_tree(dir);
	}
	std::string dir, cert, key;
};

TEST_F(BackendTls, ServesOverHttpsWithTheGivenCertificate)
{
	snprintf(opt.cert, sizeof opt.cert, "%s", cert.c_str());
	snprintf(opt.key, sizeof opt.key, "%s", key.c_str());
	start();
	EXPECT_EQ(1, backend_server_tls(server));
	int port = backend_server_port(server);
	httplib::SSLClient tls("127.0.0.1", port);
	tls.set_ca_cert_path(cert.c_str());
	tls.enable_server_certificate_verification(true);
	std::string blob = blob_of(40);
	auto up =
	    tls.Post("/v2/blob", json({{"id", ID}, {"blob", blob}}).dump(), "application/json");
	ASSERT_TRUE(up) << httplib::to_string(up.error());
	EXPECT_EQ(201, up->status);
	advance(opt.rate_ms);
	auto res = tls.Get(("/v2/blob?id=" + ID).c_str());
	ASSERT_TRUE(res);
	EXPECT_EQ(200, res->status);
	EXPECT_EQ(blob, res->body);
	/* Plain HTTP to the TLS port gets no HTTP answer. */
	advance(opt.rate_ms);
	EXPECT_EQ(-1, poll_now("/v2/blob?id=" + ID));
}

TEST_F(BackendTls, RefusesAKeyThatDoesNotMatchTheCertificate)
{
	std::string other = dir + "/other.pem";
	ASSERT_EQ(0, run_to_end("/usr/bin/openssl",
	                        {"genpkey", "-algorithm", "EC", "-pkeyopt",
	                         "ec_paramgen_curve:P-256", "-out", other},
	                        nullptr, nullptr));
	snprintf(opt.cert, sizeof opt.cert, "%s", cert.c_str());
	snprintf(opt.key, sizeof opt.key, "%s", other.c_str());
	char err[BACKEND_ERROR_CAP];
	EXPECT_EQ(nullptr, backend_server_new(&opt, err, sizeof err));
	EXPECT_NE(nullptr, strstr(err, "certificate")) << err;
}

/* ---- the executable ---- */

TEST(BackendExecutable, RefusesBadArgumentsWithUsage)
{
	struct row {
		std::vector<std::string> args;
		int status;
		const char *says;
	} rows[] = {
	    {{"--port", "80x"}, 2, "--port needs a valid value"},
	    {{"--port", "65536"}, 2, "--port needs a valid value"},
	    {{"--port"}, 2, "--port needs a valid value"},
	    {{"--rate", "-1"}, 2, "--rate needs a valid value"},
	    {{"--rate", "fast"}, 2, "--rate needs a valid value"},
	    {{"--cert", "/tmp/c.pem"}, 2, "--cert and --key go together"},
	    {{"--verbose"}, 2, "unknown argument --verbose"},
	    {{"--listen", ""}, 2, "--listen needs a valid value"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.says);
		std::string out, err;
		EXPECT_EQ(r.status, run_to_end(TW_BACKEND_EXE, r.args, &out, &err));
		EXPECT_NE(std::string::npos, err.find(r.says)) << err;
		EXPECT_NE(std::string::npos, err.find("usage: tidewick-backend")) << err;
	}
	std::string out;
	EXPECT_EQ(0, run_to_end(TW_BACKEND_EXE, {"--help"}, &out, nullptr));
	EXPECT_NE(std::string::npos, out.find("[--rate SECONDS]"));
}

TEST(BackendExecutable, ServesUntilSigtermThenExitsCleanlyHavingWrittenNothing)
{
	BackendProcess p;
	ASSERT_TRUE(
	    p.start(TW_BACKEND_EXE, {"--listen", "127.0.0.1", "--port", "0", "--rate", "0.5"}))
	    << p.first_line() << p.log();
	EXPECT_EQ("http://127.0.0.1:" + std::to_string(p.port()), p.url());
	httplib::Client c("127.0.0.1", p.port());
	std::string blob = blob_of(40);
	auto up = c.Post("/v2/blob", json({{"id", ID}, {"blob", blob}}).dump(), "application/json");
	ASSERT_TRUE(up);
	EXPECT_EQ(201, up->status);
	auto first = c.Get(("/v2/blob?id=" + ID).c_str());
	auto second = c.Get(("/v2/blob?id=" + ID).c_str());
	ASSERT_TRUE(first && second);
	EXPECT_EQ(200, first->status);
	EXPECT_EQ(blob, first->body);
	/* Half a second of pacing: the second poll, right behind, is refused. */
	EXPECT_EQ(429, second->status);
	EXPECT_EQ(0, p.stop());
	std::string log = p.log();
	EXPECT_NE(std::string::npos, log.find("open http://localhost:"));
	EXPECT_NE(std::string::npos, log.find("GET /v2/blob 200"));
	EXPECT_EQ(std::string::npos, log.find(ID));
	EXPECT_EQ(std::string::npos, log.find(blob.substr(0, 16)));
	EXPECT_TRUE(p.files_written().empty());
}

/* ---- compressed bodies ---- */

/* Brotli of n MiB of zeros: a few hundred bytes. */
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

/* gzip (windowBits 31) or zlib-wrapped deflate (15) of n MiB of zeros. */
std::string deflate_of_zeros(size_t mib, int window_bits)
{
	z_stream z = {};
	deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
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

/* The peak resident memory of a process, KiB; -1 when unreadable. */
long peak_kib(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(f, line))
		if (line.compare(0, 7, "VmHWM:\t") == 0)
			return atol(line.c_str() + 7);
	return -1;
}

TEST(BackendExecutable, RefusesCompressedBodiesBeforeDecodingAByte)
{
	/* Bodies of a few hundred bytes to 50 KB that inflate to 256 MiB
	 * (brotli) and 48 MiB (gzip, deflate): a library that inflated them
	 * before its size check would hold that much at once. */
	struct row {
		const char *encoding;
		std::string body;
	} rows[] = {
	    {"br", brotli_of_zeros(256)},
	    {"gzip", deflate_of_zeros(48, 31)},
	    {"deflate", deflate_of_zeros(48, 15)},
	};
	ASSERT_LT(rows[0].body.size(), 2000u);
	ASSERT_LT(rows[1].body.size(), 60000u);
	BackendProcess p;
	ASSERT_TRUE(
	    p.start(TW_BACKEND_EXE, {"--listen", "127.0.0.1", "--port", "0", "--rate", "0"}))
	    << p.first_line() << p.log();
	/* A first upload, so that the peak below has the server at work. */
	httplib::Client c("127.0.0.1", p.port());
	auto up = c.Post("/v2/blob", json({{"id", ID}, {"blob", blob_of(40)}}).dump(),
	                 "application/json");
	ASSERT_TRUE(up);
	EXPECT_EQ(201, up->status);
	long before = peak_kib(p.pid());
	ASSERT_GT(before, 0);
	for (const row &r : rows) {
		SCOPED_TRACE(r.encoding);
		for (int i = 0; i < 4; i++) {
			RawConn conn("127.0.0.1", p.port());
			ASSERT_TRUE(conn.ok());
			conn.send_all(std::string("POST /v2/blob HTTP/1.1\r\nHost: x\r\n"
			                          "Content-Type: application/json\r\n"
			                          "Content-Encoding: ") +
			              r.encoding + "\r\nContent-Length: " +
			              std::to_string(r.body.size()) + "\r\n\r\n" + r.body);
			std::string reply = conn.read_to_close();
			EXPECT_EQ(415, status_of(reply)) << reply.substr(0, 200);
			EXPECT_NE(std::string::npos,
			          reply.find("compressed request bodies are not accepted"));
		}
	}
	long after = peak_kib(p.pid());
	EXPECT_LT(after - before, 16 * 1024)
	    << "peak " << before << " KiB, then " << after << " KiB";
	EXPECT_EQ(0, p.stop());
	EXPECT_NE(std::string::npos, p.log().find("POST /v2/blob 415 127.0.0.1 (Content-Encoding)"))
	    << p.log();
}

} // namespace
