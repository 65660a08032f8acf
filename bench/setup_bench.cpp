/* One full first-run redeem as the device runs it: base64 decoding, the
 * 200000-iteration key derivation, AES-GCM opening, parsing, the auth.test
 * call (answered by a scripted transport, so no network time is counted)
 * and the atomic save of the configuration (write, fsync, rename) into a
 * temporary directory. The blob is sealed once with OpenSSL.
 *
 * Also the lookup-id derivation the device runs once per code (PBKDF2,
 * 500000 iterations), and drivers for the instruction counts of both
 * derivations (bench/extra/setup_callgrind.sh):
 *   setup_bench --redeem-once
 * runs one redeem and prints its state;
 *   setup_bench --lookup-once
 * derives one lookup id and prints it; callgrind collects only inside
 * crypto_pbkdf2_sha256. */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "client/http.h"
#include "client/slack.h"
#include "core/config_store.h"
#include "device/setup_flow.h"

namespace
{

const uint32_t CODE_SEED = 0xC0FFEEu; /* fixes the code, so one blob serves every run */
const uint8_t NONCE[12] = {0x3c, 0x91, 0x0e, 0x57, 0xa2, 0x6d, 0xf4, 0x18, 0xb3, 0x7a, 0x05, 0xce};
const char CONFIG_TEXT[] = "# tidewick config v1\n"
                           "token=xoxc-1111-2222-3333-benchmark\n"
                           "backend_url=\n"
                           "data_dir=/mnt/us/tidewick\n"
                           "watch_limit=6\n"
                           "full_refresh_every=8\n"
                           "cookie.d=xoxd-benchmark%2Fcookie%3D%3D\n"
                           "cookie.d-s=1700000000\n";

/* base64(nonce || AES-256-GCM(text) || tag) under PBKDF2(code, nonce, 200000). */
std::string seal(const char *code, const char *text)
{
	uint8_t key[32];
	size_t n = strlen(text);
	std::string raw(reinterpret_cast<const char *>(NONCE), sizeof NONCE);
	raw.resize(sizeof NONCE + n + 16);
	auto *out = reinterpret_cast<uint8_t *>(raw.data());
	int len = 0, fin = 0;
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	bool ok = PKCS5_PBKDF2_HMAC(code, (int)strlen(code), NONCE, sizeof NONCE,
	                            SETUP_KDF_ITERATIONS, EVP_sha256(), sizeof key, key) == 1 &&
	          ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, NONCE) == 1 &&
	          EVP_EncryptUpdate(ctx, out + sizeof NONCE, &len,
	                            reinterpret_cast<const uint8_t *>(text), (int)n) == 1 &&
	          EVP_EncryptFinal_ex(ctx, out + sizeof NONCE + len, &fin) == 1 &&
	          EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + sizeof NONCE + n) == 1;
	EVP_CIPHER_CTX_free(ctx);
	if (!ok)
		return {};
	std::string b64(4 * ((raw.size() + 2) / 3) + 1, '\0');
	int m = EVP_EncodeBlock(reinterpret_cast<uint8_t *>(b64.data()), out, (int)raw.size());
	b64.resize((size_t)m);
	return b64;
}

int answer_auth_test(void *, const char *, const char *, const char *const *, char **body_out,
                     long *status_out, int *retry_after_out)
{
	static const char ok[] = "{\"ok\":true,\"user_id\":\"U1\",\"team_id\":\"T1\"}";
	*body_out = static_cast<char *>(malloc(sizeof ok));
	if (!*body_out)
		return -1;
	memcpy(*body_out, ok, sizeof ok);
	*status_out = 200;
	*retry_after_out = 0;
	return 0;
}

int no_get(void *, const char *, const char *const *, char **body_out, long *, int *)
{
	*body_out = nullptr;
	return -1;
}

struct Redeem {
	char dir[64] = "/tmp/tw-setup-bench-XXXXXX";
	struct http_transport transport = {answer_auth_test, no_get, nullptr};
	std::string blob;
	bool ready = false;

	Redeem()
	{
		if (!mkdtemp(dir))
			return;
		struct config cfg = {};
		struct setup_flow flow;
		setup_flow_seed(CODE_SEED);
		if (setup_flow_init(&flow, &cfg, &transport, dir, 0) != 0)
			return;
		blob = seal(flow.code, CONFIG_TEXT);
		ready = !blob.empty();
	}
	~Redeem()
	{
		std::string file = std::string(dir) + "/tidewick.cfg";
		unlink(file.c_str());
		rmdir(dir);
	}
	/* One redeem from a fresh flow with the same code; the state. */
	int run()
	{
		struct config cfg = {};
		struct setup_flow flow;
		setup_flow_seed(CODE_SEED);
		if (setup_flow_init(&flow, &cfg, &transport, dir, 0) != 0)
			return -1;
		setup_flow_redeem(&flow, blob.c_str());
		return flow.state;
	}
};

void BM_FullRedeem(benchmark::State &state)
{
	Redeem r;
	if (!r.ready) {
		state.SkipWithError("could not seal the blob");
		return;
	}
	for (auto _ : state) {
		if (r.run() != SETUP_DONE) {
			state.SkipWithError("the redeem failed");
			return;
		}
	}
}
BENCHMARK(BM_FullRedeem)->Unit(benchmark::kMillisecond)->Iterations(5);

/* The lookup id of one code: the device's extra cost per code window. */
void BM_LookupId(benchmark::State &state)
{
	char id[SETUP_LOOKUP_ID_CAP];
	for (auto _ : state) {
		if (setup_flow_lookup_id("K7QM2RXP", id) != 0) {
			state.SkipWithError("the derivation failed");
			return;
		}
		benchmark::DoNotOptimize(id);
	}
}
BENCHMARK(BM_LookupId)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--lookup-once") == 0) {
		char id[SETUP_LOOKUP_ID_CAP];
		int rc = setup_flow_lookup_id("K7QM2RXP", id);
		printf("lookup id %s\n", rc == 0 ? id : "(failed)");
		return rc == 0 ? 0 : 1;
	}
	if (argc == 2 && strcmp(argv[1], "--redeem-once") == 0) {
		Redeem r;
		int state = r.ready ? r.run() : -1;
		printf("redeem state %d\n", state);
		return state == SETUP_DONE ? 0 : 1;
	}
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
