/* Fuzz target for the device's first-run setup answer after base64
 * decoding: setup_flow_redeem opening a fetched blob. Input: the first byte
 * picks the shape, the rest is its content.
 *   even: the rest is the decoded blob (nonce, ciphertext, tag) as the
 *         backend would hand it over; it is base64-encoded here, so that
 *         every input reaches the length check, the key derivation and
 *         AES-GCM.
 *   odd:  the rest is the plaintext, sealed here under the flow's code, so
 *         that every input reaches the configuration parser, the
 *         credential checks, an auth.test answer (ok when the byte's bit 1
 *         is set) and the save into a scratch directory.
 * The key derivations run at one iteration (a test hook), so each input
 * costs microseconds. Checks: the flow ends DONE or FAILED with a message,
 * and DONE only when the plaintext path was taken with a token. */
#include "client/http.h"
#include "client/slack.h"
#include "client/slack_hooks.h"
#include "core/config_store.h"
#include "device/setup_flow.h"

#include <openssl/evp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace
{

void require(bool ok)
{
	if (!ok)
		abort();
}

bool auth_ok;

int answer_auth(void *, const char *, const char *, const char *const *, char **body_out,
                long *status_out, int *retry_after_out)
{
	const char *text = auth_ok ? "{\"ok\":true,\"user_id\":\"U1\"}"
	                           : "{\"ok\":false,\"error\":\"invalid_auth\"}";
	*body_out = strdup(text);
	*status_out = 200;
	*retry_after_out = 0;
	return *body_out ? 0 : -1;
}

int no_get(void *, const char *, const char *const *, char **body_out, long *, int *)
{
	*body_out = nullptr;
	return -1;
}

void quiet(void *, const char *)
{
}

std::string base64(const std::string &raw)
{
	std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
	int n =
	    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
	                    reinterpret_cast<const unsigned char *>(raw.data()), (int)raw.size());
	out.resize(n > 0 ? (size_t)n : 0);
	return out;
}

/* nonce || AES-256-GCM(text) || tag under PBKDF2(code, nonce, 1 iteration). */
std::string seal(const char *code, const std::string &text)
{
	static const uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	uint8_t key[32];
	std::string out(reinterpret_cast<const char *>(nonce), sizeof nonce);
	out.resize(sizeof nonce + text.size() + 16);
	auto *dst = reinterpret_cast<uint8_t *>(out.data());
	int len = 0, fin = 0;
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	bool ok = PKCS5_PBKDF2_HMAC(code, (int)strlen(code), nonce, sizeof nonce, 1, EVP_sha256(),
	                            sizeof key, key) == 1 &&
	          ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
	          EVP_EncryptUpdate(ctx, dst + sizeof nonce, &len,
	                            reinterpret_cast<const uint8_t *>(text.data()),
	                            (int)text.size()) == 1 &&
	          EVP_EncryptFinal_ex(ctx, dst + sizeof nonce + len, &fin) == 1 &&
	          EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16,
	                              dst + sizeof nonce + text.size()) == 1;
	EVP_CIPHER_CTX_free(ctx);
	require(ok);
	return out;
}

std::string dir;

void remove_scratch()
{
	unlink((dir + "/tidewick.cfg").c_str());
	unlink((dir + "/tidewick.cfg.tmp").c_str());
	rmdir(dir.c_str());
}

const char *scratch_dir()
{
	if (dir.empty()) {
		char tmpl[] = "/dev/shm/tidewick-fuzz-XXXXXX";
		char tmpl2[] = "/tmp/tidewick-fuzz-XXXXXX";
		const char *made = mkdtemp(tmpl);
		if (!made)
			made = mkdtemp(tmpl2);
		require(made != nullptr);
		dir = made;
		atexit(remove_scratch);
	}
	return dir.c_str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = false;
	if (!ready) {
		setup_flow_set_iterations(1, 1);
		setup_flow_seed(20261217u);
		slack_set_log(quiet, nullptr);
		ready = true;
	}
	if (size == 0)
		return 0;
	bool plaintext = data[0] & 1;
	auth_ok = data[0] & 2;
	std::string rest((const char *)data + 1, size - 1);

	struct http_transport transport = {answer_auth, no_get, nullptr};
	struct config cfg = {};
	struct setup_flow flow;
	require(setup_flow_init(&flow, &cfg, &transport, scratch_dir(), 1700000000) == 0);
	std::string body = base64(plaintext ? seal(flow.code, rest) : rest);
	int r = setup_flow_redeem(&flow, body.c_str());
	require(r == 0 || r == -1);
	if (r == 0) {
		require(flow.state == SETUP_DONE && plaintext && auth_ok && cfg.token[0]);
		std::string path = std::string(scratch_dir()) + "/tidewick.cfg";
		unlink(path.c_str());
	} else {
		require(flow.state == SETUP_FAILED && flow.message[0]);
		require(cfg.token[0] == '\0');
	}
	return 0;
}
