/* The Slack Web API call: allow-list and required parameters, credentials
 * by token kind, form encoding, retries of rate limits and server errors,
 * the one masked log line; the ten method wrappers. */
#include "client/slack.h"

#include "client/backoff.h"
#include "client/cookiejar.h"
#include "client/json.h"
#include "client/redact.h"
#include "client/slack_hooks.h"
#include "client/users_cache.h"
#include "core/text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#ifndef TIDEWICK_API_BASE
// The call URL is this base with the method name appended directly ("%s%s"), so any base, default
// or set, must end with its own slash.
#define TIDEWICK_API_BASE "https://slack.com/api/"
#endif

// The retry test needs attempt + 1 < SLACK_ATTEMPTS, so the fourth attempt always ends the call,
// whatever its status.
#define SLACK_ATTEMPTS 4  /* one request and at most three retries */
#define SLACK_URL_CAP 512 /* API base plus method name */
// A token starting with this prefix is sent without cookies; any other token needs the complete
// cookie set from the jar.
#define SLACK_USER_TOKEN_PREFIX "xoxp-"

namespace
{

/* ---- the allow-list ---- */

const char *const req_search[] = {"query", nullptr};
const char *const req_info[] = {"channel", nullptr};
const char *const req_history[] = {"channel", nullptr};
const char *const req_replies[] = {"channel", "ts", nullptr};
const char *const req_mark[] = {"channel", "ts", nullptr};
const char *const req_post[] = {"channel", nullptr};
const char *const req_user[] = {"user", nullptr};

// One row of the allow-list: a method the program may call and the parameter names that must be
// present before anything is sent.
struct allowed_method {
	const char *name;
	const char *const *required; /* NULL-ended, or NULL for none */
};

// The row order fixes each method's index into session_ok, and method_index searches the rows in
// this order.
const allowed_method allowlist[] = {
    {"auth.test", nullptr},
    {"search.messages", req_search},
    {"conversations.list", nullptr},
    {"conversations.info", req_info},
    {"conversations.open", nullptr},
    {"conversations.history", req_history},
    {"conversations.replies", req_replies},
    {"conversations.mark", req_mark},
    {"chat.postMessage", req_post},
    {"users.info", req_user},
};

// A row added without raising SLACK_METHOD_COUNT, or the reverse, stops the build here.
static_assert(sizeof allowlist / sizeof allowlist[0] == SLACK_METHOD_COUNT,
              "one row per method: session_ok is indexed by the row");

/* ---- module state ---- */

/* session_ok and the jitter state change on whichever thread calls:
 * state_mu guards them. */
std::mutex state_mu;
// Set to 1 for a method's row after a call of it answered ok:true; it lets a later invalid_auth be
// told apart as a likely revoked cookie set, and slack_session_reset clears it.
unsigned char session_ok[SLACK_METHOD_COUNT];
// Jitter state for backoff_delay; mixed with the time at first use unless slack_seed has already
// set it.
uint32_t rng_state = 0x9E3779B9u;
bool rng_seeded;
// Failure lines go to stderr until slack_set_log replaces the sink; a NULL sink silences them.
slack_log_fn log_fn = default_log;
void *log_user;
slack_sleep_fn sleep_fn;
void *sleep_user;
slack_clock_fn clock_fn;
void *clock_user;
/* The calling thread's limits (slack_limits_set). */
thread_local long action_left_ms = -1; /* -1: no shared limit */
// Each call's budget is the smaller of this and what is left of the thread's shared limit, taken
// when call_clock is built.
thread_local long call_limit_ms = SLACK_CALL_LIMIT_MS;
// A base that fills this buffer leaves no room for a method name, so every later call fails its
// URL check with invalid_argument.
char api_base[SLACK_URL_CAP] = TIDEWICK_API_BASE;

// Upper-case digits for the %XX form of bytes that are not unreserved.
const char hex[] = "0123456789ABCDEF";

// Exact, case-sensitive match on the whole name; -1 becomes method_not_allowed.
int method_index(const char *method)
{
	for (int i = 0; i < SLACK_METHOD_COUNT; i++)
		if (strcmp(allowlist[i].name, method) == 0)
			return i;
	return -1;
}

// A parameter with a NULL or empty key or value counts as absent: it never satisfies a required
// name and is never sent, which is how the wrappers drop optional arguments passed as NULL.
bool param_present(const slack_param *p)
{
	return p->key && p->key[0] && p->value && p->value[0];
}

/* The first required name without a present parameter, or NULL. */
const char *first_missing(const char *const *required, const slack_param *params, int count)
{
	// A NULL required list means no checks; among duplicate keys any present one satisfies the
	// name.
	for (size_t r = 0; required && required[r]; r++) {
		bool found = false;
		for (int i = 0; i < count && !found; i++)
			found =
			    param_present(&params[i]) && strcmp(params[i].key, required[r]) == 0;
		if (!found)
			return required[r];
	}
	return nullptr;
}

// The unreserved characters of RFC 3986 pass as they are; every other byte, space included,
// becomes %XX (a space is %20, never "+").
bool unreserved(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
	       c == '-' || c == '.' || c == '_' || c == '~';
}

/* Appends separator, key, "=" and the form-encoded value to buf (capacity
 * cap, *len bytes used). -1 when it does not fit; buf stays terminated
 * (possibly with a partial pair, which the caller then discards). */
int append_kv(char *buf, size_t cap, size_t *len, const char *sep, const char *key,
              const char *value)
{
	size_t sep_len = strlen(sep);
	size_t key_len = strlen(key);
	// Room for separator, key, "=" and the terminator is checked before anything is written; the
	// value is then checked byte by byte. Example: cap 16, *len 10, "&" and "ts" need 10 + 1 + 2 +
	// 1 + 1 = 15 bytes, which fits.
	if (*len + sep_len + key_len + 1 + 1 > cap)
		return -1;
	memcpy(buf + *len, sep, sep_len);
	memcpy(buf + *len + sep_len, key, key_len);
	*len += sep_len + key_len;
	buf[(*len)++] = '=';
	buf[*len] = '\0';
	for (const unsigned char *v = (const unsigned char *)value; *v; v++) {
		size_t need = unreserved(*v) ? 1 : 3;
		if (*len + need + 1 > cap)
			return -1;
		if (need == 1) {
			buf[(*len)++] = (char)*v;
		} else {
			// Example: byte 0xE2 becomes "%E2" from hex[14] and hex[2].
			buf[(*len)++] = '%';
			buf[(*len)++] = hex[*v >> 4];
			buf[(*len)++] = hex[*v & 0x0F];
		}
		buf[*len] = '\0';
	}
	return 0;
}

// Only 429 and 5xx are tried again; any other status ends the call on its first answer.
bool retryable(long status)
{
	return status == 429 || (status >= 500 && status <= 599);
}

/* backoff_delay on the shared jitter state, seeded from the time at
 * first use. */
int jittered_delay(int attempt, int retry_after)
{
	std::lock_guard<std::mutex> lock(state_mu);
	if (!rng_seeded) {
		// Mixed in only once; after slack_seed has run this never happens, so seeded delays repeat
		// exactly.
		rng_state ^= (uint32_t)time(nullptr);
		rng_seeded = true;
	}
	return backoff_delay(attempt, retry_after, &rng_state);
}

bool succeeded_before(int idx)
{
	std::lock_guard<std::mutex> lock(state_mu);
	return session_ok[idx] != 0;
}

long long now_ms()
{
	// The clock hook, when set, replaces the transport's clock for every budget measurement.
	return clock_fn ? clock_fn(clock_user) : http_clock_ms();
}

/* 0 after the wait, -1 when the thread's cancel flag cut it. */
int wait_seconds(int seconds)
{
	// With a sleep hook the cancel flag is only looked at after the hook returns; without one the
	// pause itself is cut by cancellation, and a negative count waits zero.
	if (sleep_fn) {
		sleep_fn(sleep_user, seconds);
		return http_cancelled() ? -1 : 0;
	}
	return http_pause_ms(seconds > 0 ? (long)seconds * 1000 : 0) == 0 ? 0 : -1;
}

/* Writes the failure line "slack: method %s error %s", masked, to the
 * sink. */
void log_failure(const char *method, const char *error)
{
	// With no sink the line is not even built.
	if (!log_fn)
		return;
	char line[SLACK_LOG_CAP];
	int n = snprintf(line, sizeof line, "slack: method %s error %s", method ? method : "(none)",
	                 error ? error : "");
	if (n < 0)
		return;
	// A line cut by snprintf is shortened to the prefix text_utf8_prefix keeps, so the cut does
	// not split a UTF-8 character.
	if ((size_t)n >= sizeof line)
		line[text_utf8_prefix(line, sizeof line - 1)] = '\0';
	// Masking runs on the whole line after the cut, so a credential inside the method name or
	// error code is hidden too.
	redact(line, sizeof line);
	log_fn(log_user, line);
}

/* What one call spends is taken from the thread's shared limit whichever
 * way the call ends, and the transfer limit it set is put back. */
struct call_clock {
	long long start = now_ms();
	long limit_ms;
	long saved_transfer_limit = http_thread_limit();

	call_clock()
	{
		limit_ms = call_limit_ms;
		if (action_left_ms >= 0 && action_left_ms < limit_ms)
			limit_ms = action_left_ms;
	}
	~call_clock()
	{
		// Runs on every return after the clock is built in slack_call, including the
		// request_timeout one; failures before that charge nothing. Example: 12000 ms left and
		// 5000 ms spent leave 7000, never less than 0.
		http_thread_limit_set(saved_transfer_limit);
		if (action_left_ms >= 0) {
			long long spent = now_ms() - start;
			action_left_ms = spent >= action_left_ms ? 0 : action_left_ms - (long)spent;
		}
	}
	/* A wait that a sleep hook stood in for counts as spent. */
	void spent_waiting(int seconds)
	{
		// A hooked sleep may not move the clock, so moving start back by the waited time makes
		// left() and the destructor count it; with the real pause the clock already did.
		if (sleep_fn && seconds > 0)
			start -= (long long)seconds * 1000;
	}
	long left() const
	{
		// Negative remainders are reported as 0.
		long long l = limit_ms - (now_ms() - start);
		return l > 0 ? (long)l : 0;
	}
};

/* Marks result failed with code, logs once, returns -1. */
int fail(slack_result *result, const char *method, const char *code)
{
	// Only the error field is set here; callers reset the other fields of the result before the
	// first possible failure.
	text_copy(result->error, sizeof result->error, code);
	log_failure(method, result->error);
	return -1;
}

} // namespace

/* ---- hooks ---- */

void slack_set_log(slack_log_fn fn, void *user)
{
	log_fn = fn;
	// The user pointer is dropped along with a NULL sink.
	log_user = fn ? user : nullptr;
}

void slack_set_sleep(slack_sleep_fn fn, void *user)
{
	sleep_fn = fn;
	sleep_user = user;
}

void slack_set_clock(slack_clock_fn fn, void *user)
{
	clock_fn = fn;
	clock_user = fn ? user : nullptr;
}

void slack_limits_set(long action_ms, long call_ms)
{
	// Thread-local: only the calling thread's later calls are affected. A non-positive action
	// limit means no shared limit; a non-positive call limit restores SLACK_CALL_LIMIT_MS.
	action_left_ms = action_ms > 0 ? action_ms : -1;
	call_limit_ms = call_ms > 0 ? call_ms : SLACK_CALL_LIMIT_MS;
}

long slack_action_left(void)
{
	// -1 when the thread has no shared limit.
	return action_left_ms;
}

void slack_seed(uint32_t seed)
{
	std::lock_guard<std::mutex> lock(state_mu);
	// A zero seed is replaced by 1.
	rng_state = seed ? seed : 1;
	rng_seeded = true;
}

void slack_set_api_base(const char *base)
{
	// NULL restores the default base.
	text_copy(api_base, sizeof api_base, base ? base : TIDEWICK_API_BASE);
}

void slack_session_reset(void)
{
	std::lock_guard<std::mutex> lock(state_mu);
	// Until a method succeeds again, an invalid_auth from it is reported as itself.
	memset(session_ok, 0, sizeof session_ok);
}

void default_log(void *, const char *line)
{
	fprintf(stderr, "%s\n", line ? line : "");
}

/* ---- the call ---- */

int slack_call(const struct config *cfg, const struct http_transport *t, const char *method,
               const struct slack_param *params, int count, struct slack_result *result)
{
	// Without a result nothing can be reported, so the call returns -1 without logging.
	if (!result)
		return -1;
	// Every field is reset before any check, so each failing return leaves a defined result with
	// no body.
	result->ok = 0;
	result->error[0] = '\0';
	result->body = nullptr;
	result->retry_after = 0;
	result->likely_revoked = 0;

	if (!cfg || !t || !t->post_form || !method || !method[0])
		return fail(result, method, "invalid_argument");
	int idx = method_index(method);
	if (idx < 0)
		return fail(result, method, "method_not_allowed");
	// NULL params or a negative count are taken as no parameters.
	if (!params || count < 0)
		count = 0;
	const char *missing = first_missing(allowlist[idx].required, params, count);
	if (missing) {
		char code[SLACK_ERROR_CAP];
		// Example: a missing "ts" gives the code "missing_ts", cut to SLACK_ERROR_CAP if needed.
		snprintf(code, sizeof code, "missing_%s", missing);
		return fail(result, method, code);
	}
	if (!cfg->token[0])
		return fail(result, method, "no_token");

	char cookie[SLACK_COOKIE_CAP];
	// NULL-ended header list for post_form; it stays empty for a user token.
	const char *cookie_headers[2] = {nullptr, nullptr};
	if (strncmp(cfg->token, SLACK_USER_TOKEN_PREFIX, strlen(SLACK_USER_TOKEN_PREFIX)) != 0) {
		if (!cookiejar_complete(cfg->cookies, cfg->cookie_count))
			return fail(result, method, "cookie_set_incomplete");
		if (cookiejar_header(cfg->cookies, cfg->cookie_count, cookie, sizeof cookie) < 0)
			return fail(result, method, "cookie_overflow");
		cookie_headers[0] = cookie;
	}

	char body[SLACK_BODY_CAP];
	size_t body_len = 0;
	body[0] = '\0';
	// The token is always the first pair, unprefixed, so the body reads like
	// "token=...&channel=C1".
	if (append_kv(body, sizeof body, &body_len, "", "token", cfg->token) < 0)
		return fail(result, method, "body_overflow");
	for (int i = 0; i < count; i++) {
		// Absent parameters are skipped rather than sent empty.
		if (!param_present(&params[i]))
			continue;
		if (append_kv(body, sizeof body, &body_len, "&", params[i].key, params[i].value) <
		    0)
			return fail(result, method, "body_overflow");
	}

	char url[SLACK_URL_CAP];
	int url_len = snprintf(url, sizeof url, "%s%s", api_base, method);
	// A URL that would not fit whole is refused instead of being sent cut.
	if (url_len < 0 || (size_t)url_len >= sizeof url)
		return fail(result, method, "invalid_argument");

	char *resp = nullptr;
	call_clock clock;
	// A budget already used up fails before anything is sent.
	if (clock.left() <= 0)
		return fail(result, method, "request_timeout");
	for (int attempt = 0; attempt < SLACK_ATTEMPTS; attempt++) {
		// The answer of the previous attempt is released before the next one.
		free(resp);
		resp = nullptr;
		long status = 0;
		int retry_after = 0;
		result->error[0] = '\0';
		/* The transfer may take what is left of the call, no more (a
		 * wait that overslept leaves it a millisecond, never no limit). */
		const long left = clock.left();
		http_thread_limit_set(left > 0 ? left : 1);
		int sent = t->post_form(t->handle, url, body, cookie_headers, &resp, &status,
		                        &retry_after);
		// Transport failures are never retried; the answer is freed and the result keeps no body.
		if (sent != 0) {
			free(resp);
			result->retry_after = 0;
			return fail(result, method,
			            sent == HTTP_TOO_LARGE   ? "response_too_large"
			            : sent == HTTP_CANCELLED ? "cancelled"
			                                     : "transport_failed");
		}
		result->retry_after = retry_after;
		/* The answer object's own "ok"; only the whole literals count: a
		 * cut-off answer such as {"ok":tru must not pass for a success. */
		const char *resp_end = resp ? resp + strlen(resp) : nullptr;
		int ok = 0;
		const bool is_bool = json_member_bool(resp, resp_end, "ok", &ok) == 1;
		const bool is_true = is_bool && ok;
		const bool is_false = is_bool && !ok;
		if (is_true) {
			// The answer is handed to result->body and not freed here.
			result->body = resp;
			std::lock_guard<std::mutex> lock(state_mu);
			session_ok[idx] = 1;
			result->ok = 1;
			return 0;
		}
		// An ok:false answer with a 429 or 5xx status is retried like any other.
		bool retry = retryable(status) && attempt + 1 < SLACK_ATTEMPTS;
		int wait = 0;
		if (retry) {
			/* Whole seconds that may be waited with a try still after. */
			const long spare_ms = clock.left() - SLACK_MIN_TRY_MS;
			wait = jittered_delay(attempt, retry_after);
			// No spare time ends the retries; a server Retry-After must fit whole or the call
			// gives up; only the program's own delay is shortened. Example: 4200 ms spare cuts a 7
			// s delay to 4 s, while Retry-After 5 gives up.
			if (spare_ms < 0)
				retry = false;
			else if (retry_after > 0)
				retry = (long long)retry_after * 1000 <= spare_ms;
			else if (wait > spare_ms / 1000)
				wait = (int)(spare_ms / 1000);
		}
		if (!retry) {
			const char *code;
			char service_error[SLACK_ERROR_CAP] = "";
			// The service's own error code wins over the status; a missing or empty one becomes
			// unknown_error.
			if (is_false) {
				if (!json_member_string(resp, resp_end, "error", service_error,
				                        sizeof service_error) ||
				    !service_error[0])
					text_copy(service_error, sizeof service_error,
					          "unknown_error");
				code = service_error;
				// Example: users.info succeeded earlier in the session and now answers
				// invalid_auth, so the code becomes cookie_set_likely_revoked and likely_revoked
				// is set.
				if (strcmp(code, "invalid_auth") == 0 && succeeded_before(idx)) {
					code = "cookie_set_likely_revoked";
					result->likely_revoked = 1;
				}
			} else if (status == 429) {
				code = "ratelimited";
			} else if (status >= 500) {
				code = "server_error";
			} else {
				// Any answer without a whole ok literal and a non-retryable status, such as a
				// cut-off 200.
				code = "bad_response";
			}
			// The answer is kept for the caller even on failure.
			result->body = resp;
			return fail(result, method, code);
		}
		const int waited = wait_seconds(wait);
		// Counted whether or not the wait was cut.
		clock.spent_waiting(wait);
		if (waited != 0) {
			free(resp);
			result->retry_after = 0;
			return fail(result, method, "cancelled");
		}
	}
	/* Not reached: the last attempt always returns above. */
	result->body = resp;
	return fail(result, method, "server_error");
}

/* ---- method wrappers ---- */

namespace
{

// N is deduced from the array, so the count passed always matches the parameters written.
template <size_t N>
int call_with(const config *cfg, const http_transport *t, const char *method, slack_result *r,
              const slack_param (&params)[N])
{
	return slack_call(cfg, t, method, params, (int)N, r);
}

/* The early failure of a wrapper's own argument check, shaped as
 * slack_call shapes its early failures. */
int wrapper_fail(slack_result *r, const char *method, const char *code)
{
	// Mirrors slack_call's reset so a wrapper failure looks like any other early failure.
	if (!r)
		return -1;
	r->ok = 0;
	r->body = nullptr;
	r->retry_after = 0;
	r->likely_revoked = 0;
	return fail(r, method, code);
}

bool empty(const char *s)
{
	return !s || !s[0];
}

} // namespace

int slack_auth_test(const struct config *cfg, const struct http_transport *t,
                    struct slack_result *r)
{
	// auth.test takes no parameters beyond the token.
	return slack_call(cfg, t, "auth.test", nullptr, 0, r);
}

int slack_search_messages(const struct config *cfg, const struct http_transport *t,
                          struct slack_result *r, const char *query, const char *page)
{
	const slack_param p[] = {{"query", query}, {"page", page}};
	return call_with(cfg, t, "search.messages", r, p);
}

int slack_conversations_list(const struct config *cfg, const struct http_transport *t,
                             struct slack_result *r, const char *types, const char *cursor,
                             const char *limit, const char *exclude_archived)
{
	const slack_param p[] = {{"types", types},
	                         {"cursor", cursor},
	                         {"limit", limit},
	                         {"exclude_archived", exclude_archived}};
	return call_with(cfg, t, "conversations.list", r, p);
}

int slack_conversations_info(const struct config *cfg, const struct http_transport *t,
                             struct slack_result *r, const char *channel)
{
	const slack_param p[] = {{"channel", channel}};
	return call_with(cfg, t, "conversations.info", r, p);
}

int slack_conversations_open(const struct config *cfg, const struct http_transport *t,
                             struct slack_result *r, const char *users, const char *channel,
                             const char *return_im)
{
	// The allow-list requires neither argument, so this wrapper demands at least one of users or
	// channel; both absent report missing_users.
	if (empty(users) && empty(channel))
		return wrapper_fail(r, "conversations.open", "missing_users");
	const slack_param p[] = {{"users", users}, {"channel", channel}, {"return_im", return_im}};
	return call_with(cfg, t, "conversations.open", r, p);
}

int slack_conversations_history(const struct config *cfg, const struct http_transport *t,
                                struct slack_result *r, const char *channel, const char *cursor,
                                const char *oldest, const char *latest, const char *limit)
{
	const slack_param p[] = {{"channel", channel},
	                         {"cursor", cursor},
	                         {"oldest", oldest},
	                         {"latest", latest},
	                         {"limit", limit}};
	return call_with(cfg, t, "conversations.history", r, p);
}

int slack_conversations_replies(const struct config *cfg, const struct http_transport *t,
                                struct slack_result *r, const char *channel, const char *ts,
                                const char *cursor, const char *oldest, const char *latest,
                                const char *limit)
{
	const slack_param p[] = {{"channel", channel}, {"ts", ts},         {"cursor", cursor},
	                         {"oldest", oldest},   {"latest", latest}, {"limit", limit}};
	return call_with(cfg, t, "conversations.replies", r, p);
}

int slack_conversations_mark(const struct config *cfg, const struct http_transport *t,
                             struct slack_result *r, const char *channel, const char *ts)
{
	const slack_param p[] = {{"channel", channel}, {"ts", ts}};
	return call_with(cfg, t, "conversations.mark", r, p);
}

int slack_chat_post_message(const struct config *cfg, const struct http_transport *t,
                            struct slack_result *r, const char *channel, const char *text,
                            const char *thread_ts)
{
	// The text is checked here; the channel is checked by the allow-list in slack_call.
	if (empty(text))
		return wrapper_fail(r, "chat.postMessage", "missing_text");
	const slack_param p[] = {{"channel", channel}, {"text", text}, {"thread_ts", thread_ts}};
	return call_with(cfg, t, "chat.postMessage", r, p);
}

int slack_users_info(const struct config *cfg, const struct http_transport *t,
                     struct slack_result *r, const char *user)
{
	const slack_param p[] = {{"user", user}};
	// A failed call returns -1; after a success every parse problem below still returns 0 and only
	// skips the cache.
	if (call_with(cfg, t, "users.info", r, p) != 0)
		return -1;
	if (!r->body)
		return 0;
	const char *end = r->body + strlen(r->body);
	const char *obj = nullptr, *obj_end = nullptr;
	if (!json_member_object(r->body, end, "user", &obj, &obj_end))
		return 0;
	char id[USER_ID_CAP];
	if (!json_member_string(obj, obj_end, "id", id, sizeof id) || !id[0])
		return 0;
	const char *profile = nullptr, *profile_end = nullptr;
	// Without a profile object, profile stays NULL and the lookups in it answer 0.
	json_member_object(obj, obj_end, "profile", &profile, &profile_end);
	/* Each name from the user's own members, else from its profile. */
	static const char *const name_keys[] = {"display_name", "real_name", "name"};
	char names[3][USER_NAME_CAP];
	// Each key is tried in the user object, then in its profile. Example: an empty top-level
	// display_name and "Ann" in the profile give "Ann".
	for (int k = 0; k < 3; k++) {
		char *name = names[k];
		name[0] = '\0';
		if (!(json_member_string(obj, obj_end, name_keys[k], name, USER_NAME_CAP) &&
		      name[0]) &&
		    !(json_member_string(profile, profile_end, name_keys[k], name, USER_NAME_CAP) &&
		      name[0]))
			name[0] = '\0';
	}
	// Display name first, then real name, then name; example: names "", "Ann Lee", "ann" show "Ann
	// Lee".
	const char *shown = names[0][0] ? names[0] : names[1][0] ? names[1] : names[2];
	// Nothing is cached when all three names are empty.
	if (shown[0])
		users_cache_put_person(id, shown, names[1], names[2]);
	return 0;
}
