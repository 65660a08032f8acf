/* Differential checks of the crypto primitives against OpenSSL on random
 * keys, salts, lengths and messages. The generator has a fixed seed, so a
 * failing case reproduces; each case names its index and lengths. */
#include "core/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/crypto_test_util.h"

using crypto_test::GuardedBuffer;
using crypto_test::LEN_SENTINEL;
using crypto_test::SENTINEL;
using crypto_test::to_hex;

namespace
{

class CryptoVsOpenSsl : public ::testing::Test
{
      protected:
	// Each TEST_F builds a fresh fixture, so every test restarts this sequence from the same seed.
	// Adding or removing a draw shifts every case drawn after it within that test.
	std::mt19937 rng{20240611u};

	// The range is closed at both ends, so pick(0, 255) can yield every byte value and pick(1, 40)
	// never yields 0.
	size_t pick(size_t lo, size_t hi)
	{
		return std::uniform_int_distribution<size_t>(lo, hi)(rng);
	}
	// Draws one value per byte in order, so random_bytes(0) returns an empty vector and consumes
	// nothing from the generator.
	std::vector<uint8_t> random_bytes(size_t n)
	{
		std::vector<uint8_t> v(n);
		for (uint8_t &b : v)
			b = (uint8_t)pick(0, 255);
		return v;
	}
	/* Every length up to 300 (all the padding boundaries of a few blocks)
	 * and some that span many blocks. */
	static std::vector<size_t> lengths()
	{
		// Yields 301 short lengths (0 through 300) followed by 7 longer ones, 308 in all.
		std::vector<size_t> v;
		for (size_t n = 0; n <= 300; n++)
			v.push_back(n);
		// Pairs such as 511, 512 and 513 sit one byte either side of a multiple of 64 and 16. 4111
		// is 4096 + 15, and 65537 is 65536 + 1.
		for (size_t n : {511u, 512u, 513u, 1000u, 4096u, 4111u, 65537u})
			v.push_back(n);
		return v;
	}
};

// EVP_Digest stores the digest size in n (32 for SHA-256). The hex string lets a failing ASSERT_EQ
// print both digests.
std::string openssl_sha256(const std::vector<uint8_t> &m)
{
	uint8_t d[32];
	unsigned int n = 0;
	EXPECT_EQ(1, EVP_Digest(m.data(), m.size(), d, &n, EVP_sha256(), nullptr));
	return to_hex(d, n);
}

// data() of an empty vector may be null, so an empty key or message is passed as a pointer to a
// zero byte with length 0. Its content is never part of the input.
std::string openssl_hmac(const std::vector<uint8_t> &key, const std::vector<uint8_t> &m)
{
	static const uint8_t none = 0;
	uint8_t d[32];
	unsigned int n = 0;
	EXPECT_NE(nullptr, HMAC(EVP_sha256(), key.empty() ? &none : key.data(), (int)key.size(),
	                        m.empty() ? &none : m.data(), m.size(), d, &n));
	return to_hex(d, n);
}

/* Seals with OpenSSL: ciphertext followed by the 16-byte tag. */
std::vector<uint8_t> openssl_seal(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                                  const std::vector<uint8_t> &plain)
{
	// GCM ciphertext is as long as the plaintext, so the buffer is plain.size() bytes of
	// ciphertext plus 16 for the tag.
	std::vector<uint8_t> out(plain.size() + 16);
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	int n = 0, fin = 0;
	// The cipher is chosen first with no key, so the IV length can be set to 12 before key and IV
	// are supplied in the second init.
	EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr));
	EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr));
	EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()));
	// Update is skipped for empty plaintext, whose data() may be null, and n stays 0.
	if (!plain.empty()) {
		EXPECT_EQ(1,
		          EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), (int)plain.size()));
	}
	// Final writes no ciphertext for GCM, but the tag is only available after it. The check below
	// confirms n + fin covers the whole plaintext.
	EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx, out.data() + n, &fin));
	EXPECT_EQ(plain.size(), (size_t)(n + fin));
	// The tag is written directly after the ciphertext, giving the ciphertext-then-tag layout that
	// the caller splits.
	EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()));
	EVP_CIPHER_CTX_free(ctx);
	return out;
}

} // namespace

/* Covers the padding boundaries (55 bytes pad into the same block, 56
 * need another, 64 is one whole block). Inputs end at a guard page here
 * and below, so reading past them would crash. */
TEST_F(CryptoVsOpenSsl, Sha256AgreesOnEveryLengthUpTo300AndLongerMessages)
{
	for (size_t len : lengths()) {
		SCOPED_TRACE(len);
		std::vector<uint8_t> m = random_bytes(len);
		// crypto_sha256 is given in.cap() as the length, so the comparison with the digest of m
		// holds only while the buffer's capacity equals len.
		GuardedBuffer in(len);
		std::copy(m.begin(), m.end(), in.data());
		uint8_t d[32];
		crypto_sha256(in.data(), in.cap(), d);
		// ASSERT stops at the first mismatching length, and the trace names it.
		ASSERT_EQ(openssl_sha256(m), to_hex(d, sizeof d));
	}
}

TEST_F(CryptoVsOpenSsl, HmacAgreesForKeysAroundTheBlockSizeAndRandomMessages)
{
	// Key lengths 0 through 140 lie below, at and above the 64-byte block; 200 and 1000 add keys
	// that are hashed first. That is 143 lengths in all.
	std::vector<size_t> key_lengths;
	for (size_t n = 0; n <= 140; n++)
		key_lengths.push_back(n);
	for (size_t n : {200u, 1000u})
		key_lengths.push_back(n);
	for (size_t key_len : key_lengths) {
		// Four messages per key length, 572 cases in all. The last repetition draws 301 to 5000
		// bytes so each key also meets a long message.
		for (int rep = 0; rep < 4; rep++) {
			std::vector<uint8_t> key = random_bytes(key_len);
			std::vector<uint8_t> m =
			    random_bytes(rep == 3 ? pick(301, 5000) : pick(0, 300));
			SCOPED_TRACE("key " + std::to_string(key_len) + " data " +
			             std::to_string(m.size()));
			// A zero-length key or message still gets a guarded buffer, so crypto_hmac_sha256 sees
			// a real pointer with capacity 0.
			GuardedBuffer k(key.size()), in(m.size());
			std::copy(key.begin(), key.end(), k.data());
			std::copy(m.begin(), m.end(), in.data());
			uint8_t d[32];
			crypto_hmac_sha256(k.data(), k.cap(), in.data(), in.cap(), d);
			ASSERT_EQ(openssl_hmac(key, m), to_hex(d, sizeof d));
		}
	}
}

TEST_F(CryptoVsOpenSsl, Pbkdf2AgreesForRandomPasswordsSaltsCountsAndLengths)
{
	for (int i = 0; i < 300; i++) {
		// Every tenth case uses a long password of 60 to 200 bytes. Lengths start at 1 because an
		// empty password is refused.
		size_t pw_len = i % 10 == 0 ? pick(60, 200) : pick(1, 40);
		std::vector<uint8_t> pw = random_bytes(pw_len);
		// Every seventh case uses a 256-byte salt, the longest the implementation accepts. Other
		// cases may draw an empty one.
		std::vector<uint8_t> salt = random_bytes(i % 7 == 0 ? 256 : pick(0, 256));
		uint32_t iterations = (uint32_t)pick(0, 40);
		// Up to 130 bytes spans five 32-byte blocks. For example, out_len 33 needs two blocks and
		// keeps one byte of the second.
		size_t out_len = pick(1, 130);
		SCOPED_TRACE("case " + std::to_string(i) + ": password " + std::to_string(pw_len) +
		             " salt " + std::to_string(salt.size()) + " iterations " +
		             std::to_string(iterations) + " out " + std::to_string(out_len));

		std::vector<uint8_t> expect(out_len);
		// OpenSSL is given 1 for a count of 0, matching the rule that zero iterations count as
		// one.
		ASSERT_EQ(1,
		          PKCS5_PBKDF2_HMAC((const char *)pw.data(), (int)pw.size(), salt.data(),
		                            (int)salt.size(), iterations == 0 ? 1 : (int)iterations,
		                            EVP_sha256(), (int)out_len, expect.data()));
		/* An empty salt still needs a pointer; data() of an empty vector may be null. */
		static const uint8_t no_salt = 0;
		GuardedBuffer out(out_len);
		ASSERT_EQ(0, crypto_pbkdf2_sha256(pw.data(), pw.size(),
		                                  salt.empty() ? &no_salt : salt.data(),
		                                  salt.size(), iterations, out.data(), out.cap()));
		ASSERT_EQ(to_hex(expect), to_hex(out.bytes(out_len)));
	}
}

TEST_F(CryptoVsOpenSsl, GcmOpensWhatOpenSslSealsAndRefusesAnyFlippedBit)
{
	for (size_t len : lengths()) {
		SCOPED_TRACE(len);
		std::vector<uint8_t> key = random_bytes(32), iv = random_bytes(12);
		std::vector<uint8_t> plain = random_bytes(len);
		std::vector<uint8_t> sealed = openssl_seal(key, iv, plain);
		// tag points into sealed, so a later flip that lands past len reaches the tag seen by the
		// decrypt call.
		const uint8_t *tag = sealed.data() + len;

		GuardedBuffer ct(len), out(len);
		std::copy(sealed.begin(), sealed.begin() + (ptrdiff_t)len, ct.data());
		// The sentinel shows whether the call wrote out_len at all.
		size_t out_len = LEN_SENTINEL;
		ASSERT_EQ(0, crypto_aes256gcm_decrypt(key.data(), iv.data(), ct.data(), len, tag,
		                                      out.data(), out.cap(), &out_len));
		ASSERT_EQ(len, out_len);
		ASSERT_EQ(to_hex(plain), to_hex(out.bytes(len)));

		// Bits run over ciphertext and tag together. For len 0, sealed is 16 bytes, so every flip
		// lands in the tag (bits 0 to 127).
		size_t bit = pick(0, 8 * sealed.size() - 1);
		SCOPED_TRACE("flipped bit " + std::to_string(bit));
		sealed[bit / 8] ^= (uint8_t)(1u << (bit % 8));
		// Both outputs are reset before the failing call, so any write during a refused decryption
		// shows up.
		out.fill(SENTINEL);
		out_len = LEN_SENTINEL;
		// The ciphertext is read from the first len bytes of the flipped sealed buffer, which
		// shares the tag pointer's storage.
		ASSERT_EQ(-1, crypto_aes256gcm_decrypt(key.data(), iv.data(), sealed.data(), len,
		                                       tag, out.data(), out.cap(), &out_len));
		ASSERT_TRUE(out.all(SENTINEL));
		ASSERT_EQ(LEN_SENTINEL, out_len);
	}
}

TEST_F(CryptoVsOpenSsl, Base64DecodesWhatOpenSslEncodes)
{
	for (size_t len : lengths()) {
		SCOPED_TRACE(len);
		std::vector<uint8_t> plain = random_bytes(len);
		// Base64 needs 4 characters per started 3-byte group, plus one for the NUL that
		// EVP_EncodeBlock appends. For example, len 4 gives 4 * 2 + 1 = 9.
		std::string text(4 * ((len + 2) / 3) + 1, '\0');
		int n = EVP_EncodeBlock((unsigned char *)text.data(), plain.data(), (int)len);
		// n excludes the NUL, so the string keeps only the encoded characters.
		text.resize((size_t)n);

		// The input holds the text and its terminator, so the decoder can find the NUL without
		// reading past the guarded end.
		GuardedBuffer in(text.size() + 1), out(len);
		memcpy(in.data(), text.c_str(), text.size() + 1);
		size_t out_len = LEN_SENTINEL;
		ASSERT_EQ(0, crypto_base64_decode((const char *)in.data(), out.data(), out.cap(),
		                                  &out_len));
		ASSERT_EQ(len, out_len);
		ASSERT_EQ(to_hex(plain), to_hex(out.bytes(len)));
	}
}
