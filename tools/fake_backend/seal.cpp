/* OpenSSL implementation of the provisioning seal and lookup id (see
 * seal.h). */
#include "seal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace
{
using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
}

// Copies the given nonce, which must have SEAL_NONCE_LEN bytes, or draws a random one. It then
// derives a 32-byte key by PBKDF2-HMAC-SHA256 with the nonce as salt and encrypts with AES-256-GCM
// straight into one pre-sized string.
std::string seal_raw(std::string_view code, std::string_view text, const uint8_t *nonce,
                     uint32_t iterations)
{
	uint8_t iv[SEAL_NONCE_LEN];
	if (nonce) {
		for (size_t i = 0; i < sizeof iv; i++)
			iv[i] = nonce[i];
	} else if (RAND_bytes(iv, sizeof iv) != 1) {
		return {};
	}
	uint8_t key[32];
	if (PKCS5_PBKDF2_HMAC(code.data(), (int)code.size(), iv, sizeof iv, (int)iterations,
	                      EVP_sha256(), sizeof key, key) != 1)
		return {};
	cipher_ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
	// out begins as the nonce and is grown so the ciphertext lands at offset 12 and the tag right
	// after the text's length.
	std::string out(reinterpret_cast<const char *>(iv), sizeof iv);
	out.resize(sizeof iv + text.size() + SEAL_TAG_LEN);
	auto *dst = reinterpret_cast<uint8_t *>(out.data());
	int len = 0, fin = 0;
	bool ok =
	    ctx &&
	    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
	    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, sizeof iv, nullptr) == 1 &&
	    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) == 1 &&
	    EVP_EncryptUpdate(ctx.get(), dst + sizeof iv, &len,
	                      reinterpret_cast<const uint8_t *>(text.data()),
	                      (int)text.size()) == 1 &&
	    EVP_EncryptFinal_ex(ctx.get(), dst + sizeof iv + len, &fin) == 1 &&
	    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, SEAL_TAG_LEN,
	                        dst + sizeof iv + text.size()) == 1;
	// The key is wiped whether or not encryption succeeded.
	OPENSSL_cleanse(key, sizeof key);
	// GCM output is as long as its input, so any other total counts as failure.
	if (!ok || (size_t)(len + fin) != text.size())
		return {};
	return out;
}

std::string seal_base64(std::string_view raw)
{
	// EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL (5 bytes give 8 +
	// 1); the resize drops the NUL.
	std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
	int n =
	    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
	                    reinterpret_cast<const unsigned char *>(raw.data()), (int)raw.size());
	out.resize(n > 0 ? (size_t)n : 0);
	return out;
}

std::string seal_blob(std::string_view code, std::string_view text)
{
	std::string raw = seal_raw(code, text);
	return raw.empty() ? std::string() : seal_base64(raw);
}

std::string seal_lookup_id(std::string_view code, uint32_t iterations)
{
	static const char hex[] = "0123456789abcdef";
	// sizeof salt - 1 leaves the terminator out of the salt.
	static const char salt[] = SEAL_LOOKUP_SALT;
	uint8_t id[32];
	if (PKCS5_PBKDF2_HMAC(code.data(), (int)code.size(),
	                      reinterpret_cast<const uint8_t *>(salt), sizeof salt - 1,
	                      (int)iterations, EVP_sha256(), sizeof id, id) != 1)
		return {};
	std::string out;
	// Each byte becomes two lower-case hex digits, 64 characters in all.
	for (uint8_t b : id) {
		out += hex[b >> 4];
		out += hex[b & 15];
	}
	return out;
}
