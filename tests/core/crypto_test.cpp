/* Crypto primitives against published vectors (FIPS 180-4, RFC 4231,
 * RFC 7914, the GCM test cases of McGrew and Viega, RFC 4648) and the
 * argument and boundary behaviour of each operation. Output buffers end
 * at a guard page so an overrun crashes the test. */
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/crypto_test_util.h"

using crypto_test::from_hex;
using crypto_test::GuardedBuffer;
using crypto_test::LEN_SENTINEL;
using crypto_test::SENTINEL;
using crypto_test::to_hex;

namespace
{

// Copies the string's characters without a terminator, so the vector's size equals the string's
// length.
std::vector<uint8_t> bytes_of(const std::string &s)
{
	return std::vector<uint8_t>(s.begin(), s.end());
}

// An empty message hands over data() of an empty vector, possibly null, with length 0, which the
// null-pointer test below shows is accepted.
std::vector<uint8_t> sha256(const std::vector<uint8_t> &m)
{
	std::vector<uint8_t> d(32);
	crypto_sha256(m.data(), m.size(), d.data());
	return d;
}

// The output is always 32 bytes. The same helper serves keys of any length, including hashed and
// zero-padded ones.
std::vector<uint8_t> hmac(const std::vector<uint8_t> &key, const std::vector<uint8_t> &data)
{
	std::vector<uint8_t> d(32);
	crypto_hmac_sha256(key.data(), key.size(), data.data(), data.size(), d.data());
	return d;
}

// EXPECT rather than ASSERT: a failing return is recorded, and the zero-filled buffer is still
// returned for the comparison to report.
std::vector<uint8_t> pbkdf2(const std::string &pw, const std::string &salt, uint32_t iterations,
                            size_t len)
{
	std::vector<uint8_t> out(len);
	EXPECT_EQ(0, crypto_pbkdf2_sha256(pw.data(), pw.size(), salt.data(), salt.size(),
	                                  iterations, out.data(), out.size()));
	return out;
}

} // namespace

/* ---- SHA-256 ---------------------------------------------------------- */

TEST(CryptoSha256, PublishedExamplesGiveTheirDigests)
{
	struct row {
		const char *name;
		std::string message;
		const char *digest;
	};
	// Each row's digest is compared as lowercase hex. The million-byte row drives the compression
	// function over many blocks from a single call.
	const row rows[] = {
	    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
	    {"448-bit", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
	     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
	    {"896-bit",
	     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmno"
	     "pqrlmnopqrsmnopqrstnopqrstu",
	     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
	    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
	    {"million a", std::string(1000000, 'a'),
	     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		// Comparing hex strings makes a mismatch print both digests in full.
		EXPECT_EQ(r.digest, to_hex(sha256(bytes_of(r.message))));
	}
}

// A null pointer is accepted when the length is 0. The result must equal the empty-message digest
// above.
TEST(CryptoSha256, EmptyMessageDoesNotReadTheDataPointer)
{
	uint8_t d[32];
	crypto_sha256(nullptr, 0, d);
	EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
	          to_hex(d, sizeof d));
}

/* ---- HMAC-SHA256 ------------------------------------------------------ */

TEST(CryptoHmac, Rfc4231CasesGiveTheirMacs)
{
	struct row {
		const char *name;
		std::vector<uint8_t> key;
		std::vector<uint8_t> data;
		const char *mac; /* compared on its own length (case 5 is truncated) */
	};
	const row rows[] = {
	    {"case 1", std::vector<uint8_t>(20, 0x0b), bytes_of("Hi There"),
	     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
	    {"case 2", bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
	     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
	    {"case 3", std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
	     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
	    {"case 4", from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
	     std::vector<uint8_t>(50, 0xcd),
	     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
	    {"case 5", std::vector<uint8_t>(20, 0x0c), bytes_of("Test With Truncation"),
	     "a3b6167473100ee06e0c796c2955552b"},
	    {"case 6", std::vector<uint8_t>(131, 0xaa),
	     bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
	     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
	    {"case 7", std::vector<uint8_t>(131, 0xaa),
	     bytes_of("This is a test using a larger than block-size key and a larger than "
	              "block-size data. The key needs to be hashed before being used by the "
	              "HMAC algorithm."),
	     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		std::vector<uint8_t> mac = hmac(r.key, r.data);
		std::string expect = r.mac;
		// Only the expected hex string's length is compared. Case 5 lists 32 hex characters, so
		// only the MAC's first 16 bytes are checked.
		EXPECT_EQ(expect, to_hex(mac).substr(0, expect.size()));
	}
}

// 64 bytes is the SHA-256 block size: a key of that length is padded with nothing, while one byte
// more forces hashing.
TEST(CryptoHmac, KeyOf64BytesIsUsedAsIsAnd65BytesIsHashedFirst)
{
	std::vector<uint8_t> data = bytes_of("message under test");
	std::vector<uint8_t> k64(64), k65(65);
	// Each byte is i*7+1 mod 256, nonzero for every i below 65. For example, byte 63 is 442 mod
	// 256 = 186, so the padding checks below see a real difference.
	for (size_t i = 0; i < k65.size(); i++)
		k65[i] = (uint8_t)(i * 7 + 1);
	// k64 is the first 64 bytes of k65, so the two keys differ only in length.
	std::copy(k65.begin(), k65.begin() + 64, k64.begin());

	/* A hashed key is the 32-byte digest, zero-padded like any short key. */
	EXPECT_EQ(to_hex(hmac(sha256(k65), data)), to_hex(hmac(k65, data)));
	// A 64-byte key is not hashed, so HMAC with its digest as key must give a different MAC.
	EXPECT_NE(to_hex(hmac(sha256(k64), data)), to_hex(hmac(k64, data)));
	/* Zero padding: a key and the same key with trailing zeros up to the
	 * block size are the same key. */
	std::vector<uint8_t> k63(k64.begin(), k64.begin() + 63), k63z = k63;
	// k63z is 64 bytes, still within the block, so it is padded rather than hashed and must match
	// k63.
	k63z.push_back(0);
	EXPECT_EQ(to_hex(hmac(k63, data)), to_hex(hmac(k63z, data)));
	// k64's last byte is 186, not 0, so it is a different padded key from k63.
	EXPECT_NE(to_hex(hmac(k63, data)), to_hex(hmac(k64, data)));
}

TEST(CryptoHmac, EmptyKeyIsSixtyFourZeroBytes)
{
	std::vector<uint8_t> data = bytes_of("what do ya want for nothing?");
	uint8_t d[32];
	// A null key with length 0 is accepted. Zero padding makes it the same as 64 zero bytes, or a
	// single zero byte.
	crypto_hmac_sha256(nullptr, 0, data.data(), data.size(), d);
	EXPECT_EQ(to_hex(hmac(std::vector<uint8_t>(64, 0), data)), to_hex(d, sizeof d));
	EXPECT_EQ(to_hex(hmac(std::vector<uint8_t>(1, 0), data)), to_hex(d, sizeof d));
}

TEST(CryptoHmac, OutputMayOverwriteTheData)
{
	/* RFC 4231 case 7, its 152-byte data in the buffer that receives the MAC. */
	std::vector<uint8_t> key(131, 0xaa);
	std::vector<uint8_t> buf =
	    bytes_of("This is a test using a larger than block-size key and a larger than "
	             "block-size data. The key needs to be hashed before being used by the HMAC "
	             "algorithm.");
	// Data and output share one buffer, so the MAC can only come out right if all 152 data bytes
	// are consumed before the first 32 are overwritten.
	crypto_hmac_sha256(key.data(), key.size(), buf.data(), buf.size(), buf.data());
	EXPECT_EQ("9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
	          to_hex(buf.data(), 32));

	/* Exactly 32 bytes of data, replaced by their own MAC. */
	std::vector<uint8_t> same(32, 0x42);
	// The expected MAC is taken from the unmodified buffer before the in-place call changes it.
	std::vector<uint8_t> expect = hmac(key, same);
	crypto_hmac_sha256(key.data(), key.size(), same.data(), same.size(), same.data());
	EXPECT_EQ(to_hex(expect), to_hex(same));
}

/* ---- PBKDF2-HMAC-SHA256 ----------------------------------------------- */

TEST(CryptoPbkdf2, Rfc7914VectorsGiveTheirKeys)
{
	struct row {
		const char *password;
		const char *salt;
		uint32_t iterations;
		const char *key;
	};
	// Each 64-byte output is two 32-byte blocks. The 80000-iteration row is the slowest case in
	// this file.
	const row rows[] = {
	    {"passwd", "salt", 1,
	     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
	     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
	    {"Password", "NaCl", 80000,
	     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
	     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.password);
		EXPECT_EQ(r.key, to_hex(pbkdf2(r.password, r.salt, r.iterations, 64)));
	}
}

TEST(CryptoPbkdf2, ZeroIterationsCountAsOne)
{
	EXPECT_EQ(to_hex(pbkdf2("passwd", "salt", 1, 40)), to_hex(pbkdf2("passwd", "salt", 0, 40)));
	// Counts 1 and 2 must differ, so the equality above is not just two runs that ignore the
	// count.
	EXPECT_NE(to_hex(pbkdf2("passwd", "salt", 1, 40)), to_hex(pbkdf2("passwd", "salt", 2, 40)));
}

TEST(CryptoPbkdf2, ThirtyThreeBytesTakeOneByteOfTheSecondBlock)
{
	// PBKDF2 blocks do not depend on the requested length, so a 33-byte result must be the first
	// 33 bytes of the 64-byte one.
	std::vector<uint8_t> full = pbkdf2("passwd", "salt", 3, 64);
	GuardedBuffer out(33);
	// Out is exactly 33 bytes before the guard, so writing the whole second block would run into
	// the guard rather than pass.
	out.fill(SENTINEL);
	ASSERT_EQ(0, crypto_pbkdf2_sha256("passwd", 6, "salt", 4, 3, out.data(), 33));
	EXPECT_EQ(to_hex(full.data(), 33), to_hex(out.bytes(33)));
}

TEST(CryptoPbkdf2, SaltOf256BytesIsAcceptedAnd257Refused)
{
	std::vector<uint8_t> salt(257, 's');
	uint8_t out[32];

	EXPECT_EQ(0, crypto_pbkdf2_sha256("pw", 2, salt.data(), 256, 2, out, sizeof out));
	// Out is refilled before the refused call, so the loop below catches any write made before the
	// salt length is checked.
	memset(out, SENTINEL, sizeof out);
	EXPECT_EQ(-1, crypto_pbkdf2_sha256("pw", 2, salt.data(), 257, 2, out, sizeof out));
	for (uint8_t b : out)
		ASSERT_EQ(SENTINEL, b);
}

TEST(CryptoPbkdf2, UnusableArgumentsFailAndLeaveOutUntouched)
{
	struct row {
		const char *name;
		const char *password;
		size_t password_len;
		const char *salt;
		size_t salt_len;
		bool null_out;
		size_t out_len;
		int expect;
	};
	// A null salt is refused even with length 0, while an empty but non-null salt succeeds (see
	// EmptySaltIsAccepted). A null out fails even when nothing would be written, and out_len 0
	// with a real buffer succeeds.
	const row rows[] = {
	    {"null password", nullptr, 4, "salt", 4, false, 32, -1},
	    {"empty password", "pass", 0, "salt", 4, false, 32, -1},
	    {"null salt", "pass", 4, nullptr, 0, false, 32, -1},
	    {"null out", "pass", 4, "salt", 4, true, 32, -1},
	    {"null out and no length", "pass", 4, "salt", 4, true, 0, -1},
	    {"no output wanted", "pass", 4, "salt", 4, false, 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		GuardedBuffer out(32);
		out.fill(SENTINEL);
		EXPECT_EQ(r.expect,
		          crypto_pbkdf2_sha256(r.password, r.password_len, r.salt, r.salt_len, 1,
		                               r.null_out ? nullptr : out.data(), r.out_len));
		// Checked in every row, including the successful one, so even a zero-length request must
		// write nothing.
		EXPECT_TRUE(out.all(SENTINEL));
	}
}

TEST(CryptoPbkdf2, EmptySaltIsAccepted)
{
	// The empty std::string's data() is non-null, so this takes the accepted empty-salt path, and
	// the result must depend on the salt.
	std::vector<uint8_t> a = pbkdf2("pass", "", 2, 32);
	EXPECT_NE(to_hex(a), to_hex(pbkdf2("pass", "x", 2, 32)));
}

/* ---- AES-256-GCM ------------------------------------------------------ */

namespace
{

// Every field is hex text converted with from_hex at use. Empty plaintext and ciphertext strings
// give empty vectors.
struct gcm_case {
	const char *name;
	const char *key;
	const char *iv;
	const char *plaintext;
	const char *ciphertext;
	const char *tag;
};

/* Test cases 13, 14 and 15 of the original GCM paper (McGrew and Viega): 256-bit keys, 96-bit
 * IVs, no additional data. */
const gcm_case GCM_CASES[] = {
    {"case 13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

} // namespace

TEST(CryptoGcm, PublishedCasesDecryptIntoAnExactBuffer)
{
	for (const gcm_case &c : GCM_CASES) {
		SCOPED_TRACE(c.name);
		auto key = from_hex(c.key), iv = from_hex(c.iv), ct = from_hex(c.ciphertext),
		     tag = from_hex(c.tag);
		// The buffer is exactly the ciphertext's size. For the empty case it has capacity 0, and
		// to_hex of zero bytes must equal the empty plaintext.
		GuardedBuffer out(ct.size());
		out.fill(SENTINEL);
		size_t out_len = LEN_SENTINEL;
		ASSERT_EQ(0, crypto_aes256gcm_decrypt(key.data(), iv.data(), ct.data(), ct.size(),
		                                      tag.data(), out.data(), out.cap(), &out_len));
		EXPECT_EQ(ct.size(), out_len);
		EXPECT_EQ(c.plaintext, to_hex(out.bytes(out_len)));
	}
}

TEST(CryptoGcm, EmptyCiphertextMayBeNull)
{
	const gcm_case &c = GCM_CASES[0];
	auto key = from_hex(c.key), iv = from_hex(c.iv), tag = from_hex(c.tag);
	// Capacity 0 is passed while the array holds a sentinel, so any write to out would show in
	// out[0].
	uint8_t out[1] = {SENTINEL};
	size_t out_len = LEN_SENTINEL;
	EXPECT_EQ(0, crypto_aes256gcm_decrypt(key.data(), iv.data(), nullptr, 0, tag.data(), out, 0,
	                                      &out_len));
	EXPECT_EQ(0u, out_len);
	EXPECT_EQ(SENTINEL, out[0]);
}

// Each iteration starts from fresh copies, so exactly one bit differs from the valid input. The
// empty case flips only its 128 tag bits; the 64-byte case flips 640.
TEST(CryptoGcm, EveryFlippedBitIsRefusedAndNothingIsWritten)
{
	for (const gcm_case &c : GCM_CASES) {
		SCOPED_TRACE(c.name);
		auto key = from_hex(c.key), iv = from_hex(c.iv), ct = from_hex(c.ciphertext),
		     tag = from_hex(c.tag);
		GuardedBuffer out(ct.size());
		for (size_t bit = 0; bit < 8 * (ct.size() + tag.size()); bit++) {
			SCOPED_TRACE(bit);
			auto ct2 = ct, tag2 = tag;
			size_t byte = bit / 8;
			uint8_t mask = (uint8_t)(1u << (bit % 8));
			// Bit indexes past the ciphertext fall into the tag, so both parts are covered in one
			// loop.
			if (byte < ct2.size())
				ct2[byte] ^= mask;
			else
				tag2[byte - ct2.size()] ^= mask;
			out.fill(SENTINEL);
			size_t out_len = LEN_SENTINEL;
			ASSERT_EQ(-1, crypto_aes256gcm_decrypt(key.data(), iv.data(), ct2.data(),
			                                       ct2.size(), tag2.data(), out.data(),
			                                       out.cap(), &out_len));
			ASSERT_TRUE(out.all(SENTINEL));
			ASSERT_EQ(LEN_SENTINEL, out_len);
		}
	}
}

TEST(CryptoGcm, WrongKeyOrIvIsRefused)
{
	const gcm_case &c = GCM_CASES[2];
	auto key = from_hex(c.key), iv = from_hex(c.iv), ct = from_hex(c.ciphertext),
	     tag = from_hex(c.tag);
	std::vector<uint8_t> out(ct.size());
	size_t out_len = LEN_SENTINEL;
	auto key2 = key;
	// Flips the low bit of the key's last byte; the IV change below flips the high bit of its
	// first byte.
	key2[31] ^= 1;
	EXPECT_EQ(-1, crypto_aes256gcm_decrypt(key2.data(), iv.data(), ct.data(), ct.size(),
	                                       tag.data(), out.data(), out.size(), &out_len));
	auto iv2 = iv;
	iv2[0] ^= 0x80;
	EXPECT_EQ(-1, crypto_aes256gcm_decrypt(key.data(), iv2.data(), ct.data(), ct.size(),
	                                       tag.data(), out.data(), out.size(), &out_len));
	/* A ciphertext cut short with the original tag does not verify either. */
	EXPECT_EQ(-1, crypto_aes256gcm_decrypt(key.data(), iv.data(), ct.data(), ct.size() - 1,
	                                       tag.data(), out.data(), out.size(), &out_len));
	// out_len is checked once after all three calls, so none of the refused decryptions may have
	// written it.
	EXPECT_EQ(LEN_SENTINEL, out_len);
}

TEST(CryptoGcm, BadArgumentsGiveMinusTwoAndTouchNothing)
{
	const gcm_case &c = GCM_CASES[2];
	auto key = from_hex(c.key), iv = from_hex(c.iv), ct = from_hex(c.ciphertext),
	     tag = from_hex(c.tag);
	// NONE marks rows that pass every pointer and differ only in output capacity.
	enum { NONE, KEY, IV, CT, TAG, OUT, OUT_LEN };
	struct row {
		const char *name;
		int null_arg;
		size_t cap_shortfall;
	};
	const row rows[] = {
	    {"null key", KEY, 0},
	    {"null iv", IV, 0},
	    {"null ciphertext", CT, 0},
	    {"null tag", TAG, 0},
	    {"null out", OUT, 0},
	    {"null out_len", OUT_LEN, 0},
	    {"out one byte short", NONE, 1},
	    {"out much too short", NONE, ct.size()},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		GuardedBuffer out(ct.size() - r.cap_shortfall);
		out.fill(SENTINEL);
		size_t out_len = LEN_SENTINEL;
		// -2 signals unusable arguments, distinct from the -1 of a failed tag check, and is
		// expected even when only the capacity is short.
		EXPECT_EQ(-2, crypto_aes256gcm_decrypt(
		                  r.null_arg == KEY ? nullptr : key.data(),
		                  r.null_arg == IV ? nullptr : iv.data(),
		                  r.null_arg == CT ? nullptr : ct.data(), ct.size(),
		                  r.null_arg == TAG ? nullptr : tag.data(),
		                  r.null_arg == OUT ? nullptr : out.data(), out.cap(),
		                  r.null_arg == OUT_LEN ? nullptr : &out_len));
		EXPECT_TRUE(out.all(SENTINEL));
		EXPECT_EQ(LEN_SENTINEL, out_len);
	}
}

TEST(CryptoGcm, LargerOutputBufferKeepsItsTail)
{
	const gcm_case &c = GCM_CASES[1];
	auto key = from_hex(c.key), iv = from_hex(c.iv), ct = from_hex(c.ciphertext),
	     tag = from_hex(c.tag);
	// Eight extra sentinel bytes follow the ciphertext's length; only the first ct.size() bytes
	// may change.
	std::vector<uint8_t> out(ct.size() + 8, SENTINEL);
	// out_len starts at 0, not ct.size(), so the equality below needs the call to store the length
	// itself.
	size_t out_len = 0;
	ASSERT_EQ(0, crypto_aes256gcm_decrypt(key.data(), iv.data(), ct.data(), ct.size(),
	                                      tag.data(), out.data(), out.size(), &out_len));
	EXPECT_EQ(ct.size(), out_len);
	EXPECT_EQ(c.plaintext, to_hex(out.data(), out_len));
	for (size_t i = out_len; i < out.size(); i++)
		EXPECT_EQ(SENTINEL, out[i]) << i;
}

/* ---- base64 ----------------------------------------------------------- */

namespace
{

const struct {
	const char *text;
	const char *plain;
} RFC4648_VECTORS[] = {
    {"", ""},
    {"Zg==", "f"},
    {"Zm8=", "fo"},
    {"Zm9v", "foo"},
    {"Zm9vYg==", "foob"},
    {"Zm9vYmE=", "fooba"},
    {"Zm9vYmFy", "foobar"},
};

} // namespace

TEST(CryptoBase64, Rfc4648VectorsDecodeIntoAnExactBuffer)
{
	for (const auto &v : RFC4648_VECTORS) {
		SCOPED_TRACE(v.text);
		size_t n = strlen(v.plain);
		// The buffer is exactly the decoded size; for the empty vector it has capacity 0.
		GuardedBuffer out(n);
		size_t out_len = LEN_SENTINEL;
		ASSERT_EQ(0, crypto_base64_decode(v.text, out.data(), out.cap(), &out_len));
		ASSERT_EQ(n, out_len);
		EXPECT_EQ(std::string(v.plain), std::string((const char *)out.data(), out_len));
	}
}

TEST(CryptoBase64, OutputOneByteTooSmallGivesMinusTwoWithoutOverrun)
{
	for (const auto &v : RFC4648_VECTORS) {
		size_t n = strlen(v.plain);
		// An empty plaintext is skipped because n - 1 would wrap around as a size_t.
		if (n == 0)
			continue;
		SCOPED_TRACE(v.text);
		GuardedBuffer out(n - 1);
		size_t out_len = LEN_SENTINEL;
		// Too little space gives -2, distinct from the -1 of malformed text, and out_len is left
		// untouched.
		EXPECT_EQ(-2, crypto_base64_decode(v.text, out.data(), out.cap(), &out_len));
		EXPECT_EQ(LEN_SENTINEL, out_len);
	}
}

TEST(CryptoBase64, MalformedTextGivesMinusOneAndNoLength)
{
	const char *rows[] = {
	    "Zg",           /* two characters without padding */
	    "Zm9vY",        /* one character left over */
	    "Zm9vYmF",      /* three characters without padding */
	    "Zg=",          /* one '=' after two characters */
	    "Zm8==",        /* two '=' after three characters */
	    "Zg===",        /* three '=' */
	    "Z===",         /* padding after a single character */
	    "Zm9v=",        /* padding after a whole group */
	    "Zm9v==",       /* two after a whole group */
	    "=",            /* padding alone */
	    "====",         /* nothing but padding */
	    "Zg==Zm9v",     /* padding in the middle */
	    "Zm8=Zg==",     /* padding in the middle, then more padding */
	    "Zg=a",         /* data after the first '=' */
	    "Zg=\n",        /* line feed after the padding */
	    "Zm9v\nYmFy",   /* line feed */
	    "Zm9vYmFy\n",   /* trailing line feed */
	    "Zm9v\r\nYmFy", /* CRLF */
	    " Zm9v",        /* leading blank */
	    "Zm9v YmFy",    /* inner blank */
	    "Zm9v\tYmFy",   /* tab */
	    "Zm-v",         /* URL-safe hyphen */
	    "Zm_v",         /* URL-safe underscore */
	    "Zm9v.mFy",     /* other punctuation */
	    "Zm9v\xc3\xa9", /* non-ASCII */
	};
	for (const char *text : rows) {
		SCOPED_TRACE(text);
		// 16 bytes is more than any of these texts could decode to, so a capacity error cannot
		// take the place of the expected -1.
		uint8_t out[16];
		size_t out_len = LEN_SENTINEL;
		EXPECT_EQ(-1, crypto_base64_decode(text, out, sizeof out, &out_len));
		EXPECT_EQ(LEN_SENTINEL, out_len);
	}
}

TEST(CryptoBase64, NonZeroPadBitsAreAccepted)
{
	struct {
		const char *text;
		const char *plain;
	} rows[] = {{"Zh==", "f"}, {"Zm9=", "fo"}, {"Zm9vYh==", "foob"}, {"Zm9vYmF=", "fooba"}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.text);
		uint8_t out[8];
		size_t out_len = LEN_SENTINEL;
		ASSERT_EQ(0, crypto_base64_decode(r.text, out, sizeof out, &out_len));
		EXPECT_EQ(std::string(r.plain), std::string((const char *)out, out_len));
	}
}

TEST(CryptoBase64, EveryAlphabetCharacterHasItsValue)
{
	const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	/* 64 characters = 48 bytes holding the values 0..63 as 6-bit fields. */
	uint8_t out[48];
	size_t out_len = 0;
	ASSERT_EQ(0, crypto_base64_decode(alphabet, out, sizeof out, &out_len));
	ASSERT_EQ(48u, out_len);
	for (unsigned i = 0; i < 64; i++) {
		// Field i starts at bit 6*i, read most significant bit first. For example, i = 5 starts at
		// bit 30, which is bit 6 of byte 3 counting from the top.
		unsigned bit = 6 * i, v = 0;
		for (unsigned k = 0; k < 6; k++, bit++)
			v = v << 1 | ((out[bit / 8] >> (7 - bit % 8)) & 1);
		EXPECT_EQ(i, v) << alphabet[i];
	}
}

TEST(CryptoBase64, NullArgumentsGiveMinusTwo)
{
	uint8_t out[4] = {SENTINEL, SENTINEL, SENTINEL, SENTINEL};
	size_t out_len = LEN_SENTINEL;
	// Each null argument is tried on its own; out_len and the four sentinel bytes are checked only
	// once after all three calls.
	EXPECT_EQ(-2, crypto_base64_decode(nullptr, out, sizeof out, &out_len));
	EXPECT_EQ(-2, crypto_base64_decode("Zm9v", nullptr, sizeof out, &out_len));
	EXPECT_EQ(-2, crypto_base64_decode("Zm9v", out, sizeof out, nullptr));
	EXPECT_EQ(LEN_SENTINEL, out_len);
	for (uint8_t b : out)
		EXPECT_EQ(SENTINEL, b);
}

TEST(CryptoBase64, EmptyTextDecodesIntoZeroCapacity)
{
	GuardedBuffer out(0);
	size_t out_len = LEN_SENTINEL;
	// Empty text with capacity 0 succeeds and still reports a length of 0.
	EXPECT_EQ(0, crypto_base64_decode("", out.data(), 0, &out_len));
	EXPECT_EQ(0u, out_len);
}
