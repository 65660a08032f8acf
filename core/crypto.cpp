/* Our own SHA-256, HMAC-SHA256, PBKDF2-HMAC-SHA256, AES-256-GCM decryption
 * and strict base64 decoding, used to open the provisioning blob. Written
 * for a small ARM core without crypto instructions: every multi-byte value
 * is loaded and stored bytewise in big-endian order (no unaligned or
 * type-punned access), and nothing is allocated. All working state lives
 * on the caller's stack except the base64 reverse table. */
#include "core/crypto.h"

#include <string.h>

namespace
{

/* ---- SHA-256 (FIPS 180-4) ---------------------------------------------- */

const uint32_t SHA_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint32_t SHA_IV[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

#define SHA_BLOCK 64

struct sha256_ctx {
	uint32_t h[8];            /* chaining state */
	uint8_t block[SHA_BLOCK]; /* bytes waiting for a full block */
	uint32_t fill;            /* count of bytes in block */
	uint64_t total;           /* message length so far, bytes */
};

inline uint32_t rotr(uint32_t x, unsigned n)
{
	return (x >> n) | (x << (32 - n));
}

inline uint32_t load_be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline void store_be32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

/* The round functions. The big sigmas use nested rotations (rotation
 * distributes over XOR), which saves register copies on two-operand
 * machines and costs the same on ARM, where a rotate is an operand. Maj
 * is computed as ((a ^ b) & (b ^ c)) ^ b, so that a ^ b carries over as
 * the next round's b ^ c. */
#define SHA_CH(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
#define SHA_BS0(x) rotr((x) ^ rotr((x) ^ rotr((x), 9), 11), 2) /* ror 2 ^ ror 13 ^ ror 22 */
#define SHA_BS1(x) rotr((x) ^ rotr((x) ^ rotr((x), 14), 5), 6) /* ror 6 ^ ror 11 ^ ror 25 */
#define SHA_SS0(x) (rotr((x), 7) ^ rotr((x), 18) ^ ((x) >> 3))
#define SHA_SS1(x) (rotr((x), 17) ^ rotr((x), 19) ^ ((x) >> 10))

/* One round; the caller rotates the variable names instead of moving the
 * eight words. bc holds b ^ c on entry and a ^ b on exit. */
#define SHA_ROUND(a, b, c, d, e, f, g, h, i, wv)                                                   \
	do {                                                                                       \
		uint32_t t1_ = (h) + SHA_BS1(e) + SHA_CH(e, f, g) + SHA_K[i] + (wv);               \
		uint32_t ab_ = (a) ^ (b);                                                          \
		(d) += t1_;                                                                        \
		(h) = t1_ + SHA_BS0(a) + ((ab_ & bc) ^ (b));                                       \
		bc = ab_;                                                                          \
	} while (0)

/* Message schedule in a 16-word ring: w[i] becomes W[t] for t = i (mod 16),
 * computed in place from W[t-2], W[t-7], W[t-15] and W[t-16]. */
#define SHA_SCHED(w, i)                                                                            \
	((w)[i] +=                                                                                 \
	 SHA_SS1((w)[((i) + 14) & 15]) + (w)[((i) + 9) & 15] + SHA_SS0((w)[((i) + 1) & 15]))

#define SHA_16ROUNDS(r, W)                                                                         \
	do {                                                                                       \
		SHA_ROUND(a, b, c, d, e, f, g, h, (r) + 0, W(0));                                  \
		SHA_ROUND(h, a, b, c, d, e, f, g, (r) + 1, W(1));                                  \
		SHA_ROUND(g, h, a, b, c, d, e, f, (r) + 2, W(2));                                  \
		SHA_ROUND(f, g, h, a, b, c, d, e, (r) + 3, W(3));                                  \
		SHA_ROUND(e, f, g, h, a, b, c, d, (r) + 4, W(4));                                  \
		SHA_ROUND(d, e, f, g, h, a, b, c, (r) + 5, W(5));                                  \
		SHA_ROUND(c, d, e, f, g, h, a, b, (r) + 6, W(6));                                  \
		SHA_ROUND(b, c, d, e, f, g, h, a, (r) + 7, W(7));                                  \
		SHA_ROUND(a, b, c, d, e, f, g, h, (r) + 8, W(8));                                  \
		SHA_ROUND(h, a, b, c, d, e, f, g, (r) + 9, W(9));                                  \
		SHA_ROUND(g, h, a, b, c, d, e, f, (r) + 10, W(10));                                \
		SHA_ROUND(f, g, h, a, b, c, d, e, (r) + 11, W(11));                                \
		SHA_ROUND(e, f, g, h, a, b, c, d, (r) + 12, W(12));                                \
		SHA_ROUND(d, e, f, g, h, a, b, c, (r) + 13, W(13));                                \
		SHA_ROUND(c, d, e, f, g, h, a, b, (r) + 14, W(14));                                \
		SHA_ROUND(b, c, d, e, f, g, h, a, (r) + 15, W(15));                                \
	} while (0)

/* The 64 rounds, fully unrolled, over a block already loaded as 16
 * big-endian words; w serves as the schedule ring and is left clobbered. */
inline void compress_words(uint32_t st[8], uint32_t w[16])
{
	uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
	uint32_t e = st[4], f = st[5], g = st[6], h = st[7];
	uint32_t bc = b ^ c;

#define SHA_W_PLAIN(i) w[i]
#define SHA_W_NEXT(i) SHA_SCHED(w, i)
	SHA_16ROUNDS(0, SHA_W_PLAIN);
	SHA_16ROUNDS(16, SHA_W_NEXT);
	SHA_16ROUNDS(32, SHA_W_NEXT);
	SHA_16ROUNDS(48, SHA_W_NEXT);
#undef SHA_W_PLAIN
#undef SHA_W_NEXT

	st[0] += a;
	st[1] += b;
	st[2] += c;
	st[3] += d;
	st[4] += e;
	st[5] += f;
	st[6] += g;
	st[7] += h;
}

/* One 64-byte block into the state. */
void sha256_compress(uint32_t st[8], const uint8_t block[SHA_BLOCK])
{
	uint32_t w[16];
	for (unsigned i = 0; i < 16; i++)
		w[i] = load_be32(block + 4 * i);
	compress_words(st, w);
}

void sha256_init(sha256_ctx *ctx)
{
	memcpy(ctx->h, SHA_IV, sizeof ctx->h);
	ctx->fill = 0;
	ctx->total = 0;
}

/* Starts a context from a chaining state reached after whole blocks
 * (the HMAC key blocks), so that those blocks are not compressed again. */
void sha256_resume(sha256_ctx *ctx, const uint32_t state[8], uint64_t bytes_done)
{
	memcpy(ctx->h, state, sizeof ctx->h);
	ctx->fill = 0;
	ctx->total = bytes_done;
}

void sha256_update(sha256_ctx *ctx, const uint8_t *p, size_t len)
{
	ctx->total += len;
	if (ctx->fill > 0) {
		size_t take = SHA_BLOCK - ctx->fill;
		if (take > len)
			take = len;
		memcpy(ctx->block + ctx->fill, p, take);
		ctx->fill += (uint32_t)take;
		p += take;
		len -= take;
		if (ctx->fill < SHA_BLOCK)
			return;
		sha256_compress(ctx->h, ctx->block);
		ctx->fill = 0;
	}
	for (; len >= SHA_BLOCK; p += SHA_BLOCK, len -= SHA_BLOCK)
		sha256_compress(ctx->h, p);
	if (len > 0) {
		memcpy(ctx->block, p, len);
		ctx->fill = (uint32_t)len;
	}
}

/* Padding (0x80, zeros, the length in bits as 64-bit big-endian) and the
 * digest as the eight state words, big-endian. */
void sha256_final(sha256_ctx *ctx, uint8_t out[CRYPTO_SHA256_LEN])
{
	uint64_t bits = ctx->total * 8;
	uint32_t n = ctx->fill;

	ctx->block[n++] = 0x80;
	if (n > SHA_BLOCK - 8) {
		memset(ctx->block + n, 0, SHA_BLOCK - n);
		sha256_compress(ctx->h, ctx->block);
		n = 0;
	}
	memset(ctx->block + n, 0, SHA_BLOCK - 8 - n);
	store_be32(ctx->block + 56, (uint32_t)(bits >> 32));
	store_be32(ctx->block + 60, (uint32_t)bits);
	sha256_compress(ctx->h, ctx->block);
	for (unsigned i = 0; i < 8; i++)
		store_be32(out + 4 * i, ctx->h[i]);
}

/* ---- HMAC-SHA256 (RFC 2104) -------------------------------------------- */

/* The two padded keys, each already compressed once from the initial hash
 * value: every HMAC under the same key starts from these states. */
struct hmac_key {
	uint32_t inner[8]; /* state after (key ^ ipad) */
	uint32_t outer[8]; /* state after (key ^ opad) */
};

void hmac_prepare(hmac_key *hk, const uint8_t *key, size_t key_len)
{
	uint8_t k[SHA_BLOCK] = {0};
	uint8_t pad[SHA_BLOCK];

	if (key_len > SHA_BLOCK)
		crypto_sha256(key, key_len, k);
	else if (key_len > 0)
		memcpy(k, key, key_len);

	for (unsigned i = 0; i < SHA_BLOCK; i++)
		pad[i] = k[i] ^ 0x36;
	memcpy(hk->inner, SHA_IV, sizeof hk->inner);
	sha256_compress(hk->inner, pad);
	for (unsigned i = 0; i < SHA_BLOCK; i++)
		pad[i] = k[i] ^ 0x5c;
	memcpy(hk->outer, SHA_IV, sizeof hk->outer);
	sha256_compress(hk->outer, pad);
}

/* Outer hash over a finished inner digest; out may be the digest buffer. */
void hmac_finish(const hmac_key *hk, sha256_ctx *inner, uint8_t out[CRYPTO_SHA256_LEN])
{
	uint8_t digest[CRYPTO_SHA256_LEN];
	sha256_ctx ctx;

	sha256_final(inner, digest);
	sha256_resume(&ctx, hk->outer, SHA_BLOCK);
	sha256_update(&ctx, digest, sizeof digest);
	sha256_final(&ctx, out);
}

/* Fixed tail of a block that carries one 32-byte message after a whole
 * key block: 0x80, zeros and the length (64 + 32 bytes) in bits. */
void set_digest_padding(uint32_t w[16])
{
	w[8] = 0x80000000u;
	for (unsigned i = 9; i < 15; i++)
		w[i] = 0;
	w[15] = (SHA_BLOCK + CRYPTO_SHA256_LEN) * 8;
}

/* U <- HMAC(key, U) on a 32-byte U held as eight words: exactly two
 * compressions, no byte conversion. */
inline void hmac_digest_words(const hmac_key *hk, uint32_t u[8])
{
	uint32_t st[8];
	uint32_t w[16];

	memcpy(st, hk->inner, sizeof st);
	memcpy(w, u, 8 * sizeof(uint32_t));
	set_digest_padding(w);
	compress_words(st, w);

	memcpy(u, hk->outer, 8 * sizeof(uint32_t));
	memcpy(w, st, sizeof st);
	set_digest_padding(w);
	compress_words(u, w);
}

/* ---- AES-256 (FIPS 197) ------------------------------------------------ */

const uint8_t AES_SBOX[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

#define AES_ROUNDS 14
#define AES_KEY_WORDS 8
#define AES_SCHEDULE_WORDS (4 * (AES_ROUNDS + 1)) /* 60 */
#define AES_BLOCK 16

uint32_t sub_word(uint32_t x)
{
	return (uint32_t)AES_SBOX[x >> 24] << 24 | (uint32_t)AES_SBOX[(x >> 16) & 0xff] << 16 |
	       (uint32_t)AES_SBOX[(x >> 8) & 0xff] << 8 | (uint32_t)AES_SBOX[x & 0xff];
}

void aes256_expand_key(uint32_t rk[AES_SCHEDULE_WORDS], const uint8_t key[CRYPTO_AES_KEY_LEN])
{
	uint32_t rcon = 0x01;

	for (unsigned i = 0; i < AES_KEY_WORDS; i++)
		rk[i] = load_be32(key + 4 * i);
	for (unsigned i = AES_KEY_WORDS; i < AES_SCHEDULE_WORDS; i++) {
		uint32_t t = rk[i - 1];
		if (i % AES_KEY_WORDS == 0) {
			t = sub_word(rotr(t, 24)) ^ (rcon << 24);
			rcon <<= 1;
		} else if (i % AES_KEY_WORDS == 4) {
			t = sub_word(t);
		}
		rk[i] = rk[i - AES_KEY_WORDS] ^ t;
	}
}

inline uint8_t xtime(uint8_t x)
{
	return (uint8_t)((x << 1) ^ ((x >> 7) * 0x1b));
}

/* State bytes in FIPS 197 order: s[4 * column + row]. */
void add_round_key(uint8_t s[AES_BLOCK], const uint32_t *rk)
{
	for (unsigned c = 0; c < 4; c++) {
		s[4 * c + 0] ^= (uint8_t)(rk[c] >> 24);
		s[4 * c + 1] ^= (uint8_t)(rk[c] >> 16);
		s[4 * c + 2] ^= (uint8_t)(rk[c] >> 8);
		s[4 * c + 3] ^= (uint8_t)rk[c];
	}
}

/* SubBytes and ShiftRows together: row r of the result takes column
 * (c + r) mod 4 of the input. */
void sub_shift(uint8_t s[AES_BLOCK])
{
	uint8_t t[AES_BLOCK];
	for (unsigned c = 0; c < 4; c++)
		for (unsigned r = 0; r < 4; r++)
			t[4 * c + r] = AES_SBOX[s[4 * ((c + r) & 3) + r]];
	memcpy(s, t, AES_BLOCK);
}

void mix_columns(uint8_t s[AES_BLOCK])
{
	for (unsigned c = 0; c < 4; c++) {
		uint8_t *col = s + 4 * c;
		uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
		uint8_t all = a0 ^ a1 ^ a2 ^ a3;
		col[0] = a0 ^ all ^ xtime(a0 ^ a1);
		col[1] = a1 ^ all ^ xtime(a1 ^ a2);
		col[2] = a2 ^ all ^ xtime(a2 ^ a3);
		col[3] = a3 ^ all ^ xtime(a3 ^ a0);
	}
}

/* One block with the expanded round keys; out may be in. */
void aes256_encrypt_block(const uint32_t rk[AES_SCHEDULE_WORDS], const uint8_t in[AES_BLOCK],
                          uint8_t out[AES_BLOCK])
{
	uint8_t s[AES_BLOCK];

	memcpy(s, in, AES_BLOCK);
	add_round_key(s, rk);
	for (unsigned round = 1; round < AES_ROUNDS; round++) {
		sub_shift(s);
		mix_columns(s);
		add_round_key(s, rk + 4 * round);
	}
	sub_shift(s);
	add_round_key(s, rk + 4 * AES_ROUNDS);
	memcpy(out, s, AES_BLOCK);
}

/* ---- GCM (NIST SP 800-38D) --------------------------------------------- */

/* out = x · y in GF(2^128), bit 0 being the top bit of byte 0 (Algorithm
 * 1 of SP 800-38D). out may be x or y. Branch-free on the data. */
void gf128_mul(const uint8_t x[AES_BLOCK], const uint8_t y[AES_BLOCK], uint8_t out[AES_BLOCK])
{
	uint8_t z[AES_BLOCK] = {0};
	uint8_t v[AES_BLOCK];
	uint8_t xs[AES_BLOCK];

	memcpy(v, y, AES_BLOCK);
	memcpy(xs, x, AES_BLOCK);
	for (unsigned i = 0; i < 128; i++) {
		uint8_t take = (uint8_t)(0 - ((xs[i >> 3] >> (7 - (i & 7))) & 1));
		for (unsigned j = 0; j < AES_BLOCK; j++)
			z[j] ^= v[j] & take;
		uint8_t carry = (uint8_t)(0 - (v[AES_BLOCK - 1] & 1));
		for (unsigned j = AES_BLOCK - 1; j > 0; j--)
			v[j] = (uint8_t)((v[j] >> 1) | (v[j - 1] << 7));
		v[0] = (uint8_t)((v[0] >> 1) ^ (0xe1 & carry));
	}
	memcpy(out, z, AES_BLOCK);
}

/* Adds 1 to the last four bytes as a big-endian number, modulo 2^32. */
void inc32(uint8_t counter[AES_BLOCK])
{
	store_be32(counter + 12, load_be32(counter + 12) + 1);
}

/* ---- base64 (RFC 4648, standard alphabet) ------------------------------ */

const char B64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int VAL[256]; /* 6-bit value of each alphabet byte, -1 for any other */
int ready;    /* set once VAL is filled */

void fill_val(void)
{
	for (int i = 0; i < 256; i++)
		VAL[i] = -1;
	for (int i = 0; i < 64; i++)
		VAL[(unsigned char)B64_ALPHABET[i]] = i;
	ready = 1;
}

/* Padding count that closes a final group, by the bits still pending
 * after its characters: 2 bits (3 characters) take one '=', 4 bits (2
 * characters) take two; 0 means that no padding is acceptable there. */
const unsigned PAD_FOR_PENDING[8] = {0, 0, 1, 0, 2, 0, 0, 0};

} // namespace

/* ---- public operations ------------------------------------------------- */

void crypto_sha256(const void *data, size_t len, uint8_t out[32])
{
	sha256_ctx ctx;
	sha256_init(&ctx);
	if (len > 0)
		sha256_update(&ctx, (const uint8_t *)data, len);
	sha256_final(&ctx, out);
}

void crypto_hmac_sha256(const void *key, size_t key_len, const void *data, size_t data_len,
                        uint8_t out[32])
{
	hmac_key hk;
	sha256_ctx ctx;

	hmac_prepare(&hk, (const uint8_t *)key, key_len);
	sha256_resume(&ctx, hk.inner, SHA_BLOCK);
	if (data_len > 0)
		sha256_update(&ctx, (const uint8_t *)data, data_len);
	hmac_finish(&hk, &ctx, out);
}

int crypto_pbkdf2_sha256(const void *password, size_t password_len, const void *salt,
                         size_t salt_len, uint32_t iterations, uint8_t *out, size_t out_len)
{
	if (!password || !salt || password_len == 0 || !out || salt_len > CRYPTO_PBKDF2_SALT_MAX)
		return -1;
	if (out_len == 0)
		return 0;
	if (iterations == 0)
		iterations = 1;

	hmac_key hk;
	hmac_prepare(&hk, (const uint8_t *)password, password_len);

	for (uint32_t index = 1; out_len > 0; index++) {
		uint8_t first[CRYPTO_SHA256_LEN];
		uint8_t be_index[4];
		uint32_t u[8];
		uint32_t t[8];
		sha256_ctx ctx;

		/* U1 = HMAC(password, salt || INT(index)) */
		store_be32(be_index, index);
		sha256_resume(&ctx, hk.inner, SHA_BLOCK);
		sha256_update(&ctx, (const uint8_t *)salt, salt_len);
		sha256_update(&ctx, be_index, sizeof be_index);
		hmac_finish(&hk, &ctx, first);
		for (unsigned i = 0; i < 8; i++)
			t[i] = u[i] = load_be32(first + 4 * i);

		/* Uj = HMAC(password, Uj-1), accumulated by XOR */
		for (uint32_t j = 1; j < iterations; j++) {
			hmac_digest_words(&hk, u);
			for (unsigned i = 0; i < 8; i++)
				t[i] ^= u[i];
		}

		uint8_t block[CRYPTO_SHA256_LEN];
		for (unsigned i = 0; i < 8; i++)
			store_be32(block + 4 * i, t[i]);
		size_t take = out_len < sizeof block ? out_len : sizeof block;
		memcpy(out, block, take);
		out += take;
		out_len -= take;
	}
	return 0;
}

int crypto_aes256gcm_decrypt(const uint8_t key[32], const uint8_t iv[12], const uint8_t *ciphertext,
                             size_t ciphertext_len, const uint8_t tag[16], uint8_t *out,
                             size_t out_cap, size_t *out_len)
{
	if (!key || !iv || !tag || !out || !out_len || (!ciphertext && ciphertext_len > 0) ||
	    out_cap < ciphertext_len)
		return -2;

	uint32_t rk[AES_SCHEDULE_WORDS];
	uint8_t h[AES_BLOCK] = {0};
	uint8_t j0[AES_BLOCK];
	uint8_t acc[AES_BLOCK] = {0};
	uint8_t block[AES_BLOCK];

	aes256_expand_key(rk, key);
	aes256_encrypt_block(rk, h, h);
	memcpy(j0, iv, CRYPTO_GCM_IV_LEN);
	store_be32(j0 + 12, 1);

	/* GHASH over the ciphertext, short last chunk zero-padded. */
	for (size_t off = 0; off < ciphertext_len; off += AES_BLOCK) {
		size_t n = ciphertext_len - off < AES_BLOCK ? ciphertext_len - off : AES_BLOCK;
		for (size_t i = 0; i < n; i++)
			acc[i] ^= ciphertext[off + i];
		gf128_mul(acc, h, acc);
	}
	/* Length block: no additional data, then the ciphertext length in
	 * bits as a full 64-bit big-endian number. */
	uint64_t bits = (uint64_t)ciphertext_len * 8;
	memset(block, 0, 8);
	store_be32(block + 8, (uint32_t)(bits >> 32));
	store_be32(block + 12, (uint32_t)bits);
	for (unsigned i = 0; i < AES_BLOCK; i++)
		acc[i] ^= block[i];
	gf128_mul(acc, h, acc);

	/* Expected tag = E(J0) ^ GHASH; compared over all 16 bytes before
	 * deciding, so the time taken does not depend on where it differs. */
	aes256_encrypt_block(rk, j0, block);
	uint8_t diff = 0;
	for (unsigned i = 0; i < CRYPTO_GCM_TAG_LEN; i++)
		diff |= (uint8_t)(block[i] ^ acc[i] ^ tag[i]);
	if (diff != 0)
		return -1;

	uint8_t counter[AES_BLOCK];
	memcpy(counter, j0, AES_BLOCK);
	for (size_t off = 0; off < ciphertext_len; off += AES_BLOCK) {
		size_t n = ciphertext_len - off < AES_BLOCK ? ciphertext_len - off : AES_BLOCK;
		inc32(counter);
		aes256_encrypt_block(rk, counter, block);
		for (size_t i = 0; i < n; i++)
			out[off + i] = ciphertext[off + i] ^ block[i];
	}
	*out_len = ciphertext_len;
	return 0;
}

/* Accepted text: characters of the standard alphabet (A-Z a-z 0-9 + /),
 * optionally followed by padding that runs to the end of the text: one
 * '=' after a final group of 3 characters, two after a final group of 2.
 * Without padding the text must end on a whole group of 4. Nothing else
 * is allowed anywhere: no blanks, line breaks or URL-safe characters.
 * Pad bits left over from the last character need not be zero. */
int crypto_base64_decode(const char *text, uint8_t *out, size_t out_cap, size_t *out_len)
{
	if (!text || !out || !out_len)
		return -2;
	if (!ready)
		fill_val();

	const unsigned char *p = (const unsigned char *)text;
	uint32_t pending = 0; /* low `bits` bits not yet output */
	unsigned bits = 0;
	size_t n = 0;

	for (; *p != '\0'; p++) {
		int v = VAL[*p];
		if (v < 0)
			break;
		pending = (pending << 6) | (uint32_t)v;
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			if (n == out_cap)
				return -2;
			out[n++] = (uint8_t)(pending >> bits);
			pending &= (1u << bits) - 1;
		}
	}
	if (*p != '\0') {
		if (*p != '=')
			return -1;
		size_t pad = 0;
		while (p[pad] == '=')
			pad++;
		if (p[pad] != '\0' || pad != PAD_FOR_PENDING[bits])
			return -1;
	} else if (bits != 0) {
		return -1;
	}
	*out_len = n;
	return 0;
}
