/* The table of error sentences: one row per code a user can meet, from the
 * service (its documented error codes of the methods the program calls)
 * and from the client itself (transport failures, answers it cannot read,
 * requests it refuses to build). Each sentence says what happened, then,
 * after a dash, what to do; the banner adds the code in parentheses. */
#include "flows/error_text.h"
#include "flows/error_text_hooks.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/text.h"

namespace
{

struct error_row {
	const char *code;
	const char *sentence;
};

const char report[] = "Tidewick sent a request Slack refuses — please report this code";
const char relogin[] = "Slack no longer accepts the sign-in — capture the credentials again";
const char busy[] = "Slack is having trouble — try again in a few minutes";
const char unknown[] = "Slack refused this — try again, or report the code";

const struct error_row rows[] = {
    /* the connection and the answer */
    {"transport_failed", "No connection to Slack — check the Wi-Fi and try again"},
    {"response_too_large", "Slack's answer is too big for the device — try a narrower search"},
    {"bad_response", "Slack's answer could not be read — try again later"},
    {"ratelimited", "Slack asks us to slow down — wait a minute, then try again"},
    {"rate_limited", "Slack asks us to slow down — wait a minute, then try again"},
    {"server_error", busy},
    {"fatal_error", busy},
    {"internal_error", busy},
    {"service_unavailable", "Slack is unavailable — try again in a few minutes"},
    {"request_timeout", "Slack took too long to answer — try again"},
    {"unknown_error", "Slack refused without saying why — try again later"},
    /* the sign-in */
    {"invalid_auth", relogin},
    {"token_revoked", relogin},
    {"token_expired", "The Slack sign-in expired — capture the credentials again"},
    {"cookie_set_likely_revoked", "Slack signed this device out — capture the cookies again"},
    {"cookie_set_incomplete", "The saved cookies lack d — capture the cookie set again"},
    {"cookie_overflow", "The saved cookies are too long — capture the cookie set again"},
    {"not_authed", "No sign-in was sent — remove the config and set up again"},
    {"no_token", "No Slack token on the device — remove the config and set up again"},
    {"account_inactive", "This Slack account is deactivated — ask a workspace admin"},
    {"team_added_to_org", "The workspace moved — capture the credentials again"},
    {"org_login_required", "Your organisation wants a new sign-in — do it on a computer"},
    {"two_factor_setup_required", "Slack wants two-factor sign-in — set it up on a computer"},
    /* what the account may do */
    {"missing_scope", "The token may not do this — use the web client's token"},
    {"not_allowed_token_type", "This kind of token cannot do this — use the web client's"},
    {"no_permission", "Your account may not do this — ask a workspace admin"},
    {"access_denied", "Access denied — ask a workspace admin"},
    {"accesslimited", "Access is limited here — ask a workspace admin"},
    {"team_access_not_granted", "The token has no access to this workspace — capture it again"},
    {"enterprise_is_restricted", "Your organisation restricts this — ask an admin"},
    {"ekm_access_denied", "Your admins have locked these messages — ask them"},
    {"restricted_action", "The workspace does not allow this — ask an admin"},
    /* conversations */
    {"channel_not_found", "Conversation not found — it may be deleted or private"},
    {"not_in_channel", "You are not in this channel — join it in Slack first"},
    {"is_archived", "This channel is archived — it can be read but takes no messages"},
    {"restricted_action_read_only_channel", "Only some members may post here — ask an admin"},
    {"restricted_action_thread_only_channel", "Only replies in threads here — reply to a message"},
    {"restricted_action_non_threadable_channel", "No threads here — write in the channel"},
    {"posting_to_general_channel_denied", "Only admins may post in this channel — ask one"},
    {"cannot_reply_to_message", "This message takes no replies — write in the channel"},
    {"thread_not_found", "Thread not found — it may have been deleted"},
    {"message_not_found", "Message not found — it may have been deleted"},
    {"file_not_found", "File not found — it may have been deleted"},
    {"file_deleted", "The file was deleted — ask for it to be shared again"},
    {"invalid_cursor", "The page went out of date — go back and open it again"},
    {"invalid_ts_latest", "Slack refused the message position — reopen the channel"},
    {"invalid_ts_oldest", "Slack refused the message position — reopen the channel"},
    /* writing */
    {"msg_too_long", "Message too long — shorten it and send again"},
    {"body_overflow", "Message too long to send — shorten it"},
    {"no_text", "Nothing to send — type a message first"},
    {"too_many_attachments", "Too many attachments — send fewer"},
    /* people */
    {"user_not_found", "User not found — check the name"},
    {"user_not_visible", "That user is hidden from you — check the name"},
    {"user_disabled", "That user is deactivated — write to someone else"},
    {"cannot_dm_bot", "Bots take no direct messages — write to a person"},
    {"too_many_users", "Too many people for one conversation — pick fewer"},
    {"not_enough_users", "No one to write to — type a name"},
    /* requests the program should not have made */
    {"invalid_argument", report},
    {"method_not_allowed", report},
    {"invalid_arguments", report},
    {"invalid_arg_name", report},
    {"invalid_array_arg", report},
    {"invalid_charset", report},
    {"invalid_form_data", report},
    {"invalid_post_type", report},
    {"missing_post_type", report},
    {"invalid_json", report},
    {"json_not_object", report},
    {"superfluous_charset", report},
    {"method_deprecated", "Slack retired this feature — update Tidewick"},
    {"deprecated_endpoint", "Slack retired this feature — update Tidewick"},
    {"upgrade_required", "Slack wants a newer client — update Tidewick"},
};

/* Parameter names the program left out come as "missing_<name>". */
const char missing_prefix[] = "missing_";

const struct error_row *find_row(const char *code)
{
	if (!code)
		return nullptr;
	for (const struct error_row &r : rows)
		if (strcmp(r.code, code) == 0)
			return &r;
	return nullptr;
}

} // namespace

int error_text_known(const char *code)
{
	return find_row(code) ? 1 : 0;
}

const char *error_text_sentence(const char *code)
{
	if (const struct error_row *r = find_row(code))
		return r->sentence;
	if (code && strncmp(code, missing_prefix, sizeof missing_prefix - 1) == 0 &&
	    code[sizeof missing_prefix - 1])
		return report;
	return unknown;
}

namespace
{

/* "sentence (code)" into out, cutting the sentence so the code stays whole. */
int format_with(const std::string &sentence, const char *code, char *out, size_t cap)
{
	if (!out || cap == 0)
		return -1;
	if (!code || !code[0])
		return text_copy(out, cap, sentence.c_str()) < 0 ? -1 : 0;
	/* The code in parentheses first: it is what a report needs. */
	const std::string tail = std::string(" (") + code + ")";
	if (tail.size() > cap)
		return text_copy(out, cap, code) < 0 ? -1 : 0;
	if (tail.size() == cap)
		return text_copy(out, cap, tail.c_str() + 1) < 0 ? -1 : 0;
	/* A cut sentence keeps a few words or goes. */
	static const char ellipsis[] = "…";
	const size_t room = cap - 1 - tail.size(), mark = sizeof ellipsis - 1, least = 8;
	std::string head = sentence;
	if (head.size() > room)
		head = room >= mark + least
		           ? head.substr(0, text_utf8_prefix(head.c_str(), room - mark)) + ellipsis
		           : std::string();
	const std::string whole = head.empty() ? tail.substr(1) : head + tail;
	return text_copy(out, cap, whole.c_str()) < 0 ? -1 : 0;
}

/* A wait as the user reads it into out (cut to cap - 1 bytes): whole
 * seconds below a minute ("45 s"), then whole minutes ("5 min") and hours
 * ("2 h"), always rounded up. */
void wait_span(long seconds, char *out, size_t cap)
{
	/* Rounded up, so that the user never tries too early. */
	long n = seconds > 0 ? seconds : 0;
	const char *unit = "s";
	if (n >= 3600) {
		n = n / 3600 + (n % 3600 != 0);
		unit = "h";
	} else if (n >= 60) {
		n = n / 60 + (n % 60 != 0);
		unit = "min";
	}
	char line[32];
	snprintf(line, sizeof line, "%ld %s", n, unit);
	text_copy(out, cap, line);
}

} // namespace

int error_text_format(const char *code, char *out, size_t cap)
{
	return format_with(error_text_sentence(code), code, out, cap);
}

int error_text_format_wait(const char *code, long seconds, char *out, size_t cap)
{
	if (seconds <= 0)
		return error_text_format(code, out, cap);
	/* What happened, then when to try again in place of what to do. */
	std::string sentence = error_text_sentence(code);
	const size_t dash = sentence.find(" — ");
	if (dash != std::string::npos)
		sentence.resize(dash);
	char span[32];
	wait_span(seconds, span, sizeof span);
	sentence += std::string(" — try again in ") + span;
	return format_with(sentence, code, out, cap);
}
