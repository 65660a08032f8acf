/* First-run provisioning: a one-time code, polling the backend for the
 * configuration sealed under it, opening, checking and saving it. The
 * record belongs to the caller; generator states are module statics. Main
 * thread only. */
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
};

int setup_flow_init(struct setup_flow *flow, struct config *cfg,
		    const struct http_transport *transport, const char *data_dir, int64_t now);
int setup_flow_tick(struct setup_flow *flow, int64_t now);
int setup_flow_restart(struct setup_flow *flow, int64_t now);
int setup_flow_redeem(struct setup_flow *flow, const char *body);

void setup_flow_seed(uint32_t value);
void setup_flow_jitter_seed(uint32_t value);
void setup_flow_reset(void);
int setup_flow_last_code_source(void);

#endif
