/* First-run provisioning: a one-time code, polling the backend for the
 * configuration sealed under it, opening, checking and saving it. The code
 * never leaves the device: polls carry only a lookup id derived from it
 * with a slow, salted PBKDF2, once per code. The
 * record belongs to the caller; generator states are module statics. Main
 * thread only. No secret (token, cookie value, code-derived key) is ever
 * printed or logged here. */
#ifndef TIDEWICK_DEVICE_SETUP_FLOW_H
#define TIDEWICK_DEVICE_SETUP_FLOW_H

#include <stdint.h>

#include "client/http.h"
#include "core/config_store.h"

#define SETUP_CODE_LEN 8
#define SETUP_CODE_CAP 12
#define SETUP_MESSAGE_CAP 160
#define SETUP_WINDOW_SECONDS 600
#define SETUP_KDF_ITERATIONS 200000
#define SETUP_CODE_ALPHABET "ABCDEFGHJKMNPQRSTUVWXYZ23456789"
#define SETUP_URL_CAP 512 /* backend request URL, terminator included */
/* The lookup id: lower-case hex of PBKDF2-HMAC-SHA256(code, salt
 * "tidewick lookup v1", 500000 iterations, 32 bytes). The salt differs from
 * every sealing salt (a 12-byte nonce), so the id says nothing about the
 * sealing key; the iterations make a search of all 31^8 codes hopeless. */
#define SETUP_LOOKUP_SALT "tidewick lookup v1"
#define SETUP_LOOKUP_ITERATIONS 500000
#define SETUP_LOOKUP_ID_LEN 64
#define SETUP_LOOKUP_ID_CAP 65
#define SETUP_CONFIG_NAME "tidewick.cfg"
/* What setup shows when no provisioning backend is named (the shipped
 * program has none built in): one banner line, which at the largest text
 * size holds about 56 characters. The README names the file's place. */
#define SETUP_MSG_NO_BACKEND "set backend_url=http://<computer>:8080 in tidewick.cfg"
#define SETUP_ENTROPY_PATH "/dev/urandom"

enum setup_state {
	SETUP_WAITING = 1,
	SETUP_DONE = 2,
	SETUP_EXPIRED = 3,
	SETUP_FAILED = 4,
};

struct setup_flow {
	char code[SETUP_CODE_CAP];       /* current one-time code */
	int32_t state;                   /* enum setup_state */
	char message[SETUP_MESSAGE_CAP]; /* reason of the last failure */
	int32_t deadline;                /* init time + 600 */
	int32_t next_poll;               /* earliest next request */
	struct config *config;           /* caller's record, replaced on success */
	const struct http_transport *transport;
	char data_dir[CONFIG_DIR_CAP];
	char lookup_id[SETUP_LOOKUP_ID_CAP]; /* of code; empty until its first poll */
};

/* ---- lifecycle ---- */

/* -1 when flow, cfg, transport or data_dir is NULL. Otherwise clears the
 * record, draws a code, starts waiting with a 600-second window from now
 * and the first poll 2 to 5 seconds later; 0. The record keeps the two
 * pointers; data_dir is copied (cut to 255 bytes). */
int setup_flow_init(struct setup_flow *flow, struct config *cfg,
                    const struct http_transport *transport, const char *data_dir, int64_t now);
/* One step: at most one backend request and, on a 200, one redeem. The
 * first poll of a code derives its lookup id (the only slow step besides a
 * redeem); later polls reuse it. The state afterwards (1 to 4), or -1 for
 * a NULL flow. */
int setup_flow_tick(struct setup_flow *flow, int64_t now);
/* A new code inside the window that init opened: 0, waiting again. At or
 * after the deadline: SETUP_EXPIRED and -1. -1 for a NULL flow. */
int setup_flow_restart(struct setup_flow *flow, int64_t now);

/* ---- operations ---- */

/* The base URL setup polls: the config's backend_url, else the build's
 * default (TIDEWICK_BACKEND_URL); NULL when neither names one (then a tick
 * sends nothing and setup cannot succeed: show SETUP_MSG_NO_BACKEND) or
 * for a NULL flow. */
const char *setup_flow_backend(const struct setup_flow *flow);

/* Opens one fetched blob (base64 text), checks the configuration inside
 * against the service and saves it as "<data_dir>/tidewick.cfg"; on
 * success copies it over the caller's record: 0 and SETUP_DONE. Any
 * failure: -1, SETUP_FAILED with the reason in message, nothing saved and
 * the caller's record untouched. -1 with nothing changed for a NULL
 * argument or a flow already done. */
int setup_flow_redeem(struct setup_flow *flow, const char *body);

/* The lookup id of code (its first 8 bytes) into out: 0, or -1 for a NULL
 * argument or a code shorter than 8 characters. Costs one PBKDF2 run of
 * SETUP_LOOKUP_ITERATIONS. */
int setup_flow_lookup_id(const char *code, char out[SETUP_LOOKUP_ID_CAP]);

/* ---- generators and hooks ---- */

/* Codes from then on come from a xorshift generator seeded with value. */
void setup_flow_seed(uint32_t value);
/* Seeds the poll jitter instead of the clock. */
void setup_flow_jitter_seed(uint32_t value);
/* Forgets both seedings (the states and the fallback counter stay). */
void setup_flow_reset(void);
/* Where the latest pool refill came from: 0 none yet, 1 all from the
 * entropy file, 2 partly or wholly from the digest fallback, 3 seeded. */
int setup_flow_last_code_source(void);
/* Reads entropy from path instead of "/dev/urandom" (NULL restores it);
 * the text must outlive its use. Nothing in the program calls it; tests
 * feed chosen bytes or a short file through it. */
void setup_flow_set_entropy_path(const char *path);
/* Iterations of the lookup-id derivation and of the sealing key's
 * derivation instead of 500000 and 200000 (0 restores each). Nothing in the
 * program calls it; tests of the state machine and the fuzz target use it
 * so that each step does not cost a full derivation. */
void setup_flow_set_iterations(uint32_t lookup, uint32_t seal);
/* The build's default backend as setup_flow_backend sees it, instead of
 * TIDEWICK_BACKEND_URL ("" for none; NULL restores it). The text must
 * outlive its use. Nothing in the program calls it; tests of a build that
 * has a default see the shipped program's case through it. */
void setup_flow_set_default_backend(const char *url);

#endif
