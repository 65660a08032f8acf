/* The error sentences: every code a user can meet has a sentence that says
 * what happened and what to do and fits the banner whole with its code;
 * unknown and overlong codes still show their code. */
#include "flows/error_text.h"
#include "flows/error_text_hooks.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include <glib.h>

namespace
{

std::string format(const char *code, size_t cap = ERROR_TEXT_CAP)
{
	char out[256];
	memset(out, 'x', sizeof out);
	EXPECT_EQ(error_text_format(code, out, cap), 0);
	EXPECT_LT(strlen(out), cap);
	EXPECT_TRUE(g_utf8_validate(out, -1, nullptr)) << out;
	return out;
}

bool ends_with(const std::string &s, const std::string &tail)
{
	return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

/* What the banner says for the failures met most. */
TEST(ErrorText, CommonFailuresSayWhatHappenedAndWhatToDo)
{
	const struct {
		const char *code, *banner;
	} cases[] = {
	    {"transport_failed", "No connection to Slack — check the Wi-Fi and try again "
	                         "(transport_failed)"},
	    {"response_too_large", "Slack's answer is too big for the device — try a narrower "
	                           "search (response_too_large)"},
	    {"ratelimited",
	     "Slack asks us to slow down — wait a minute, then try again (ratelimited)"},
	    {"invalid_auth", "Slack no longer accepts the sign-in — capture the credentials again "
	                     "(invalid_auth)"},
	    {"is_archived",
	     "This channel is archived — it can be read but takes no messages (is_archived)"},
	    {"channel_not_found",
	     "Conversation not found — it may be deleted or private (channel_not_found)"},
	    {"not_in_channel",
	     "You are not in this channel — join it in Slack first (not_in_channel)"},
	    {"missing_scope",
	     "The token may not do this — use the web client's token (missing_scope)"},
	    {"msg_too_long", "Message too long — shorten it and send again (msg_too_long)"},
	    {"server_error", "Slack is having trouble — try again in a few minutes (server_error)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.code);
		EXPECT_EQ(format(c.code), c.banner);
	}
}

/* Every code the client itself reports, and the service's codes for the
 * methods the program calls: a row of its own, "what — what to do", and
 * the whole text in the banner's 95 bytes without a cut. */
TEST(ErrorText, EveryCodeAUserCanMeetHasAWholeSentence)
{
	const char *const client_codes[] = {
	    "transport_failed",
	    "response_too_large",
	    "bad_response",
	    "ratelimited",
	    "server_error",
	    "unknown_error",
	    "cookie_set_likely_revoked",
	    "cookie_set_incomplete",
	    "cookie_overflow",
	    "body_overflow",
	    "no_token",
	    "invalid_argument",
	    "method_not_allowed",
	};
	const char *const service_codes[] = {
	    "invalid_auth",
	    "not_authed",
	    "account_inactive",
	    "token_revoked",
	    "token_expired",
	    "no_permission",
	    "missing_scope",
	    "not_allowed_token_type",
	    "team_access_not_granted",
	    "ekm_access_denied",
	    "access_denied",
	    "accesslimited",
	    "enterprise_is_restricted",
	    "two_factor_setup_required",
	    "org_login_required",
	    "team_added_to_org",
	    "channel_not_found",
	    "not_in_channel",
	    "is_archived",
	    "msg_too_long",
	    "no_text",
	    "restricted_action",
	    "restricted_action_read_only_channel",
	    "restricted_action_thread_only_channel",
	    "restricted_action_non_threadable_channel",
	    "posting_to_general_channel_denied",
	    "cannot_reply_to_message",
	    "too_many_attachments",
	    "thread_not_found",
	    "message_not_found",
	    "file_not_found",
	    "file_deleted",
	    "user_not_found",
	    "user_not_visible",
	    "user_disabled",
	    "cannot_dm_bot",
	    "too_many_users",
	    "not_enough_users",
	    "invalid_cursor",
	    "invalid_ts_latest",
	    "invalid_ts_oldest",
	    "rate_limited",
	    "fatal_error",
	    "internal_error",
	    "service_unavailable",
	    "request_timeout",
	    "invalid_arguments",
	    "invalid_arg_name",
	    "invalid_array_arg",
	    "invalid_charset",
	    "invalid_form_data",
	    "invalid_post_type",
	    "missing_post_type",
	    "invalid_json",
	    "json_not_object",
	    "superfluous_charset",
	    "method_deprecated",
	    "deprecated_endpoint",
	    "upgrade_required",
	};
	const std::string fallback = error_text_sentence("no_such_code_anywhere");
	auto check = [&](const char *code) {
		SCOPED_TRACE(code);
		EXPECT_EQ(error_text_known(code), 1);
		const std::string sentence = error_text_sentence(code);
		EXPECT_NE(sentence, fallback);
		size_t dash = sentence.find(" — ");
		ASSERT_NE(dash, std::string::npos) << sentence;
		EXPECT_GT(dash, 0u);
		EXPECT_GT(sentence.size(), dash + strlen(" — ")) << "nothing to do after the dash";
		const std::string banner = format(code);
		EXPECT_EQ(banner, sentence + " (" + code + ")");
	};
	for (const char *c : client_codes)
		check(c);
	for (const char *c : service_codes)
		check(c);
}

TEST(ErrorText, UnknownCodesKeepTheirCodeAndMissingParametersAskForAReport)
{
	const std::string unknown = error_text_sentence(nullptr);
	EXPECT_EQ(error_text_known("weird_new_code"), 0);
	EXPECT_EQ(format("weird_new_code"), unknown + " (weird_new_code)");
	EXPECT_EQ(format("missing_channel"),
	          std::string(error_text_sentence("invalid_argument")) + " (missing_channel)");
	EXPECT_EQ(error_text_known("missing_channel"), 0);
	/* "missing_scope" is the service's own code, not a missing parameter. */
	EXPECT_NE(std::string(error_text_sentence("missing_scope")),
	          error_text_sentence("missing_channel"));
	EXPECT_EQ(format("missing_"), unknown + " (missing_)");
	/* Without a code, the sentence alone. */
	EXPECT_EQ(format(""), unknown);
	EXPECT_EQ(format(nullptr), unknown);
}

TEST(ErrorText, TheCodeStaysWholeWhenTheSentenceMustBeCut)
{
	/* The longest code a call result holds (63 bytes). */
	const std::string code(63, 'z');
	std::string banner = format(code.c_str());
	EXPECT_TRUE(ends_with(banner, " (" + code + ")")) << banner;
	EXPECT_EQ(banner.size(), (size_t)ERROR_TEXT_CAP - 1);
	EXPECT_NE(banner.find("…"), std::string::npos);

	/* Small buffers: the sentence is cut at a character, then dropped, then
	 * the code itself is cut. */
	const struct {
		size_t cap;
		const char *banner;
	} cases[] = {
	    {40, "No connection to … (transport_failed)"},
	    {24, "(transport_failed)"},
	    {19, "(transport_failed)"},
	    {18, "transport_failed"},
	    {8, "transpo"},
	    {1, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cap);
		EXPECT_EQ(format("transport_failed", c.cap), c.banner);
	}
	char out[4] = "abc";
	EXPECT_EQ(error_text_format("transport_failed", out, 0), -1);
	EXPECT_STREQ(out, "abc");
	EXPECT_EQ(error_text_format("transport_failed", nullptr, 10), -1);
}

/* A call the service asked to wait says when to try again, rounded up so
 * the user never tries too early; without a wait it reads as any error. */
TEST(ErrorText, AWaitSaysWhenToTryAgainRoundedUp)
{
	const struct {
		const char *code;
		long seconds;
		const char *banner;
	} rows[] = {
	    {"ratelimited", 0,
	     "Slack asks us to slow down — wait a minute, then try again (ratelimited)"},
	    {"ratelimited", -5,
	     "Slack asks us to slow down — wait a minute, then try again (ratelimited)"},
	    {"ratelimited", 1, "Slack asks us to slow down — try again in 1 s (ratelimited)"},
	    {"ratelimited", 59, "Slack asks us to slow down — try again in 59 s (ratelimited)"},
	    {"ratelimited", 60, "Slack asks us to slow down — try again in 1 min (ratelimited)"},
	    {"ratelimited", 61, "Slack asks us to slow down — try again in 2 min (ratelimited)"},
	    {"server_error", 300, "Slack is having trouble — try again in 5 min (server_error)"},
	    {"server_error", 3599, "Slack is having trouble — try again in 60 min (server_error)"},
	    {"ratelimited", 3600, "Slack asks us to slow down — try again in 1 h (ratelimited)"},
	    {"ratelimited", 3601, "Slack asks us to slow down — try again in 2 h (ratelimited)"},
	    {"ratelimited", 2147483647L,
	     "Slack asks us to slow down — try again in 596524 h (ratelimited)"},
	    {"no_such_code", 30, "Slack refused this — try again in 30 s (no_such_code)"},
	    {nullptr, 30, "Slack refused this — try again in 30 s"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.seconds);
		char out[ERROR_TEXT_CAP];
		memset(out, 'x', sizeof out);
		EXPECT_EQ(error_text_format_wait(r.code, r.seconds, out, sizeof out), 0);
		EXPECT_STREQ(out, r.banner);
	}
	/* Cut as any banner: the code stays whole. */
	char small[48];
	EXPECT_EQ(error_text_format_wait("ratelimited", 300, small, sizeof small), 0);
	EXPECT_STREQ(small, "Slack asks us to slow down —… (ratelimited)");
	EXPECT_EQ(error_text_format_wait("ratelimited", 300, nullptr, 10), -1);
}
