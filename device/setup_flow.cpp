/* First-run setup: draws the one-time code, derives its lookup id, polls
 * the provisioning backend with that id for the configuration sealed under
 * the code, opens the blob with a key derived from the code, checks it
 * against the service and saves it. Secrets (the derived key, the
 * plaintext, the parsed record) are wiped before their memory is released,
 * and nothing here prints. */
#include "device/setup_flow.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "client/cookiejar.h"
#include "client/slack.h"
#include "core/text.h"
#include "core/crypto.h"

#ifndef TIDEWICK_BACKEND_URL
#define TIDEWICK_BACKEND_URL ""
#endif

namespace
{

/* Blob layout: nonce (salt and IV) || ciphertext (at least 1 byte) || tag. */
const size_t BLOB_MIN = CRYPTO_GCM_IV_LEN + 1 + CRYPTO_GCM_TAG_LEN;
const size_t POOL_LEN = 32;        /* random bytes per refill */
const unsigned ACCEPT_BELOW = 248; /* 8 * 31: keeps the characters equally likely */
const int POLL_BASE = 2;           /* seconds before the next poll, plus 0..3 */
const int THROTTLED_WAIT = 30;     /* seconds after a 429, whatever Retry-After says */
/* A user token works without the web client's cookies. */
const char USER_TOKEN_PREFIX[] = "xoxp-";

const char MSG_OOM[] = "out of memory";
const char MSG_CORRUPT[] = "the upload is corrupted — run the helper page again";
const char MSG_KDF[] = "key derivation failed";
const char MSG_DECRYPT[] = "the blob did not decrypt — the code or the capture is wrong";
const char MSG_PARSE[] = "the decrypted blob is not a valid config";
const char MSG_INCOMPLETE[] = "the capture is incomplete — the cookie set needs d and dbd";
const char MSG_REJECTED[] = "Slack rejected the credentials — re-capture them on the laptop";
const char MSG_SAVE[] = "could not save the config on the device";
const char MSG_GONE[] = "the code was already redeemed elsewhere — relaunch to get a new one";

uint32_t jitter_state;
int jitter_seeded;
uint32_t rng_state;
int rng_seeded;
int last_code_source;
uint32_t counter; /* digest-fallback refills so far */
const char *entropy_path = SETUP_ENTROPY_PATH;
uint32_t lookup_iterations = SETUP_LOOKUP_ITERATIONS;
uint32_t seal_iterations = SETUP_KDF_ITERATIONS;
const char *default_backend = TIDEWICK_BACKEND_URL;

/* Overwrites secrets in a way the compiler may not drop as a dead store. */
void wipe(void *p, size_t n)
{
	volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
	while (n--)
		*v++ = 0;
}

uint32_t xorshift(uint32_t x)
{
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return x;
}

void put_be(uint8_t *out, uint64_t v, int bytes)
{
	for (int i = bytes - 1; i >= 0; i--) {
		out[i] = (uint8_t)v;
		v >>= 8;
	}
}

/* Fills the pool: the seeded generator, else one read of the entropy file
 * with any missing tail taken from SHA-256(time, pid, counter). */
void refill(uint8_t pool[POOL_LEN])
{
	if (rng_seeded) {
		for (size_t i = 0; i < POOL_LEN; i += 4) {
			rng_state = xorshift(rng_state);
			for (size_t b = 0; b < 4; b++)
				pool[i + b] = (uint8_t)(rng_state >> (8 * b));
		}
		last_code_source = 3;
		return;
	}
	size_t got = 0;
	int fd = open(entropy_path, O_RDONLY | O_CLOEXEC);
	if (fd >= 0) {
		ssize_t n = read(fd, pool, POOL_LEN);
		got = n > 0 ? (size_t)n : 0;
		close(fd);
	}
	if (got == POOL_LEN) {
		last_code_source = 1;
		return;
	}
	counter++;
	uint8_t seed[20];
	put_be(seed, (uint64_t)(int64_t)time(nullptr), 8);
	put_be(seed + 8, (uint64_t)(int64_t)getpid(), 8);
	put_be(seed + 16, counter, 4);
	uint8_t digest[CRYPTO_SHA256_LEN];
	crypto_sha256(seed, sizeof seed, digest);
	memcpy(pool + got, digest, POOL_LEN - got);
	wipe(digest, sizeof digest);
	last_code_source = 2;
}

/* Eight characters of the alphabet into code, from pool bytes below 248. */
void generate_code(char code[SETUP_CODE_CAP])
{
	static const char alphabet[] = SETUP_CODE_ALPHABET;
	const unsigned size = sizeof alphabet - 1;
	uint8_t pool[POOL_LEN];
	size_t pos = POOL_LEN;
	int n = 0;
	while (n < SETUP_CODE_LEN) {
		if (pos == POOL_LEN) {
			refill(pool);
			pos = 0;
		}
		unsigned b = pool[pos++];
		if (b >= ACCEPT_BELOW)
			continue;
		code[n++] = alphabet[b % size];
	}
	code[n] = '\0';
	wipe(pool, sizeof pool);
}

uint32_t jitter_next()
{
	if (!jitter_seeded) {
		jitter_state ^= (uint32_t)time(nullptr) | 1u;
		jitter_seeded = 1;
	}
	jitter_state = xorshift(jitter_state);
	return jitter_state;
}

int32_t next_poll_after(int64_t now)
{
	return (int32_t)(now + POLL_BASE + (int64_t)(jitter_next() % 4));
}

/* The buffers of one redeem attempt; every one is wiped and released on
 * every path. */
struct attempt {
	uint8_t *blob = nullptr;
	size_t blob_cap = 0;
	char *plain = nullptr;
	size_t plain_cap = 0;
	uint8_t key[CRYPTO_AES_KEY_LEN] = {};
	struct config parsed = {};

	void release_buffers()
	{
		if (blob)
			wipe(blob, blob_cap);
		free(blob);
		blob = nullptr;
		if (plain)
			wipe(plain, plain_cap);
		free(plain);
		plain = nullptr;
		wipe(key, sizeof key);
	}
	~attempt()
	{
		release_buffers();
		wipe(&parsed, sizeof parsed);
	}
};

int fail(struct setup_flow *flow, const char *why)
{
	text_copy(flow->message, sizeof flow->message, why);
	flow->state = SETUP_FAILED;
	return -1;
}

/* The cookie set must hold the session cookie, except for a user token,
 * which the service accepts without cookies. */
bool credentials_complete(const struct config *cfg)
{
	if (!cfg->token[0])
		return false;
	if (strncmp(cfg->token, USER_TOKEN_PREFIX, sizeof USER_TOKEN_PREFIX - 1) == 0)
		return true;
	return cookiejar_complete(cfg->cookies, cfg->cookie_count) == 1;
}

} // namespace

int setup_flow_init(struct setup_flow *flow, struct config *cfg,
                    const struct http_transport *transport, const char *data_dir, int64_t now)
{
	if (!flow || !cfg || !transport || !data_dir)
		return -1;
	memset(flow, 0, sizeof *flow);
	generate_code(flow->code);
	flow->state = SETUP_WAITING;
	flow->deadline = (int32_t)(now + SETUP_WINDOW_SECONDS);
	flow->next_poll = next_poll_after(now);
	flow->config = cfg;
	flow->transport = transport;
	text_copy(flow->data_dir, sizeof flow->data_dir, data_dir);
	return 0;
}

int setup_flow_lookup_id(const char *code, char out[SETUP_LOOKUP_ID_CAP])
{
	static const char hex[] = "0123456789abcdef";
	if (!code || !out || strnlen(code, SETUP_CODE_LEN) < SETUP_CODE_LEN)
		return -1;
	uint8_t id[SETUP_LOOKUP_ID_LEN / 2];
	static const char salt[] = SETUP_LOOKUP_SALT;
	if (crypto_pbkdf2_sha256(code, SETUP_CODE_LEN, salt, sizeof salt - 1, lookup_iterations, id,
	                         sizeof id) != 0)
		return -1;
	for (size_t i = 0; i < sizeof id; i++) {
		out[2 * i] = hex[id[i] >> 4];
		out[2 * i + 1] = hex[id[i] & 15];
	}
	out[SETUP_LOOKUP_ID_LEN] = '\0';
	return 0;
}

int setup_flow_restart(struct setup_flow *flow, int64_t now)
{
	if (!flow)
		return -1;
	if (now >= flow->deadline) {
		flow->state = SETUP_EXPIRED;
		return -1;
	}
	generate_code(flow->code);
	flow->lookup_id[0] = '\0';
	flow->state = SETUP_WAITING;
	flow->message[0] = '\0';
	flow->next_poll = next_poll_after(now);
	return 0;
}

const char *setup_flow_backend(const struct setup_flow *flow)
{
	if (!flow)
		return nullptr;
	if (flow->config && flow->config->backend_url[0])
		return flow->config->backend_url;
	return default_backend[0] ? default_backend : nullptr;
}

void setup_flow_set_default_backend(const char *url)
{
	default_backend = url ? url : TIDEWICK_BACKEND_URL;
}

int setup_flow_tick(struct setup_flow *flow, int64_t now)
{
	if (!flow)
		return -1;
	if (flow->state == SETUP_DONE || flow->state == SETUP_EXPIRED)
		return flow->state;
	if (now >= flow->deadline) {
		flow->state = SETUP_EXPIRED;
		return flow->state;
	}
	if (now < flow->next_poll)
		return flow->state;

	/* Without a backend there is nobody to ask (and no id to derive). */
	const char *base = setup_flow_backend(flow);
	if (!base) {
		flow->next_poll = next_poll_after(now);
		return flow->state;
	}
	/* Once per code: the id is all that leaves the device. */
	if (!flow->lookup_id[0] && setup_flow_lookup_id(flow->code, flow->lookup_id) != 0) {
		flow->next_poll = next_poll_after(now);
		return flow->state;
	}
	char url[SETUP_URL_CAP];
	int n = snprintf(url, sizeof url, "%s/v2/blob?id=%s", base, flow->lookup_id);
	if (n < 0)
		url[0] = '\0';
	else if ((size_t)n >= sizeof url)
		url[text_utf8_prefix(url, sizeof url - 1)] = '\0';

	const struct http_transport *t = flow->transport;
	char *body = nullptr;
	long status = 0;
	int retry_after = 0;
	if (!t || !t->get || t->get(t->handle, url, nullptr, &body, &status, &retry_after) != 0) {
		free(body);
		flow->next_poll = next_poll_after(now);
		return flow->state;
	}
	switch (status) {
	case 200:
		/* A 200 without a body is an empty upload: corrupted. */
		setup_flow_redeem(flow, body ? body : "");
		break;
	case 410:
		fail(flow, MSG_GONE);
		break;
	case 429:
		flow->next_poll = (int32_t)(now + THROTTLED_WAIT);
		break;
	default: /* 404: nothing uploaded yet; anything else: try again */
		flow->next_poll = next_poll_after(now);
		break;
	}
	free(body);
	return flow->state;
}

int setup_flow_redeem(struct setup_flow *flow, const char *body)
{
	if (!flow || !body || flow->state == SETUP_DONE)
		return -1;
	flow->message[0] = '\0';

	attempt a;
	a.blob_cap = (strlen(body) / 4 + 1) * 3;
	a.blob = static_cast<uint8_t *>(malloc(a.blob_cap));
	if (!a.blob)
		return fail(flow, MSG_OOM);
	size_t blob_len = 0;
	if (crypto_base64_decode(body, a.blob, a.blob_cap, &blob_len) != 0 || blob_len < BLOB_MIN)
		return fail(flow, MSG_CORRUPT);

	const uint8_t *nonce = a.blob;
	if (crypto_pbkdf2_sha256(flow->code, strlen(flow->code), nonce, CRYPTO_GCM_IV_LEN,
	                         seal_iterations, a.key, sizeof a.key) != 0)
		return fail(flow, MSG_KDF);

	a.plain_cap = blob_len + 1;
	a.plain = static_cast<char *>(malloc(a.plain_cap));
	if (!a.plain)
		return fail(flow, MSG_OOM);
	size_t cipher_len = blob_len - CRYPTO_GCM_IV_LEN - CRYPTO_GCM_TAG_LEN;
	size_t plain_len = 0;
	int rc =
	    crypto_aes256gcm_decrypt(a.key, nonce, a.blob + CRYPTO_GCM_IV_LEN, cipher_len,
	                             a.blob + blob_len - CRYPTO_GCM_TAG_LEN,
	                             reinterpret_cast<uint8_t *>(a.plain), blob_len, &plain_len);
	wipe(a.key, sizeof a.key);
	if (rc != 0)
		return fail(flow, MSG_DECRYPT);
	a.plain[plain_len] = '\0';
	rc = config_parse(a.plain, &a.parsed);
	a.release_buffers();
	if (rc != 0)
		return fail(flow, MSG_PARSE);

	if (!credentials_complete(&a.parsed))
		return fail(flow, MSG_INCOMPLETE);

	struct slack_result result = {};
	rc = slack_auth_test(&a.parsed, flow->transport, &result);
	bool accepted = rc == 0 && result.ok;
	free(result.body);
	if (!accepted)
		return fail(flow, MSG_REJECTED);

	char path[SETUP_URL_CAP];
	int n = snprintf(path, sizeof path, "%s/" SETUP_CONFIG_NAME, flow->data_dir);
	if (n < 0 || (size_t)n >= sizeof path || config_save(path, &a.parsed) != 0)
		return fail(flow, MSG_SAVE);

	if (flow->config)
		*flow->config = a.parsed;
	flow->state = SETUP_DONE;
	return 0;
}

void setup_flow_seed(uint32_t value)
{
	rng_state = value;
	rng_seeded = 1;
}

void setup_flow_jitter_seed(uint32_t value)
{
	jitter_state = value;
	jitter_seeded = 1;
}

void setup_flow_reset(void)
{
	jitter_seeded = 0;
	rng_seeded = 0;
}

int setup_flow_last_code_source(void)
{
	return last_code_source;
}

void setup_flow_set_entropy_path(const char *path)
{
	entropy_path = path ? path : SETUP_ENTROPY_PATH;
}

void setup_flow_set_iterations(uint32_t lookup, uint32_t seal)
{
	lookup_iterations = lookup ? lookup : SETUP_LOOKUP_ITERATIONS;
	seal_iterations = seal ? seal : SETUP_KDF_ITERATIONS;
}
