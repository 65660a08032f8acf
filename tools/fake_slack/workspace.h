// workspace: the fake workspace's data (loaded from a workspace file) and the
// thirteen Web API methods answered from it. One Workspace is shared by all
// connections; the caller serialises every call with its own lock.
#ifndef TIDEWICK_TOOLS_FAKE_SLACK_WORKSPACE_H
#define TIDEWICK_TOOLS_FAKE_SLACK_WORKSPACE_H

#include "slack_json.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using kv_list = std::vector<std::pair<std::string, std::string>>;

// One Web API request as the server received it: the method name from the
// path, the decoded form parameters in body order and the headers in the
// order they were sent.
struct api_request {
	std::string method;
	kv_list form;
	kv_list headers;
};

// One answer: HTTP status, Content-Type, extra headers and the body bytes.
struct api_answer {
	int status = 200;
	std::string content_type = "application/json; charset=utf-8";
	kv_list headers;
	std::string body;
};

// Message timestamps as microseconds since the epoch; -1 for text that is
// not a timestamp ("1700000000.123456", "1700000000" and "0" are).
int64_t ts_parse(const std::string &ts);
// "SSSSSSSSSS.UUUUUU": whole seconds, a dot and six digits.
std::string ts_format(int64_t micros);

// Standard base64 (with padding) and its inverse; decoding invalid text
// gives "".
std::string base64_encode(const std::string &in);
std::string base64_decode(const std::string &in);

class Workspace
{
      public:
	// Reads and checks a workspace file. On failure returns false, leaves the
	// workspace as it was and puts a one-line reason in *error.
	bool load(const std::string &path, std::string *error);

	// Answers one Web API call (authentication included). Unknown methods
	// get {"ok":false,"error":"unknown_method"}.
	api_answer call(const api_request &request);

	static bool known_method(const std::string &method);

	// The channel's stored messages (oldest first, replies nested under their
	// parent in "replies") as the file format holds them; false when the
	// conversation does not exist.
	bool stored_messages(const std::string &channel, ojson *out) const;
	// {"<channel id>": "<last_read ts>", ...} for every conversation marked
	// (conversations.mark, the mark control endpoint) since start or reset.
	ojson marks() const;

	// Another client's doings, for the control endpoints (README.md).
	// post() stores a message from the object {channel, user, text,
	// thread_ts?, reply_broadcast?, subtype?, username?, bot_id?, app_id?,
	// bot_profile?, attachments?, files?, reactions?, blocks?, edited?,
	// hidden?, topic?} (text escaped as
	// chat.postMessage stores it) and gives its ts; mark() moves the user's
	// last_read as {channel, ts?} asks (the newest message without a ts).
	// Both give the conversation's id, or return false with an error code.
	bool post(const ojson &request, std::string *ts, std::string *channel, std::string *error);
	bool mark(const ojson &request, std::string *channel, std::string *last_read,
	          std::string *error);
	// edit() gives the message {channel, ts, text} that text (escaped as
	// posted, blocks dropped) and an "edited" mark {user, ts}, as its
	// author's other client would; remove() deletes the message {channel,
	// ts} (a reply from its thread, a top-level message with its replies).
	// Both give the conversation's id, or return false with an error code
	// (channel_not_found, message_not_found, no_text).
	bool edit(const ojson &request, std::string *channel, std::string *error);
	bool remove(const ojson &request, std::string *channel, std::string *error);

      private:
	struct conversation {
		std::string id;
		bool is_im = false;
		bool is_mpim = false;             // a group DM (the file's "mpims")
		std::string user;                 // the other party of a DM
		std::vector<std::string> members; // of a group DM, in the file's order
		std::string name;                 // of a channel or group DM
		ojson def;                        // the file's object, as written
		int64_t created = 0;
	};
	using handler = api_answer (Workspace::*)(const api_request &);
	struct method_row {
		const char *name;
		handler fn;
	};
	static const method_row methods[];

	// The answers of the thirteen methods.
	api_answer auth_test(const api_request &r);
	api_answer search_messages(const api_request &r);
	api_answer conversations_list(const api_request &r);
	api_answer conversations_info(const api_request &r);
	api_answer conversations_open(const api_request &r);
	api_answer conversations_history(const api_request &r);
	api_answer conversations_replies(const api_request &r);
	api_answer conversations_mark(const api_request &r);
	api_answer chat_post_message(const api_request &r);
	api_answer chat_get_permalink(const api_request &r);
	api_answer users_info(const api_request &r);
	api_answer emoji_list(const api_request &r);
	api_answer files_info(const api_request &r);

	// Helpers shared by the methods.
	const char *auth_error(const api_request &r) const;
	const conversation *find_conversation(const std::string &id) const;
	const conversation *resolve_channel_param(const std::string &value) const;
	const ojson *find_user(const std::string &id) const;
	bool visible(const conversation &c) const;
	const char *kind_of(const conversation &c) const;
	ojson channel_object(const conversation &c, bool full) const;
	ojson im_object(const conversation &c, bool full) const;
	void put_read_state(ojson &o, const conversation &c) const;
	std::string last_read_of(const std::string &id) const;
	const ojson *newest_message(const conversation &c, const ojson **parent) const;
	ojson message_object(const ojson &m, const std::string &channel, const ojson *parent) const;
	ojson file_object(const ojson &f, const ojson &m, const std::string &channel,
	                  bool with_shares) const;
	ojson blocks_for(const std::string &text, const std::string &salt) const;
	std::string app_id_of(const ojson &m) const;
	ojson bot_profile_of(const ojson &m) const;
	ojson search_channel_object(const conversation &c) const;
	std::string permalink(const std::string &channel, const std::string &ts,
	                      const std::string &thread_ts) const;
	ojson *find_message(const std::string &channel, int64_t ts, ojson **parent);
	const ojson *find_message(const std::string &channel, int64_t ts,
	                          const ojson **parent) const;
	std::string username_of(const std::string &user) const;
	std::string next_ts();
	std::string uuid_for(const std::string &seed) const;
	const conversation *open_dm(const std::string &user, bool *existed);

	ojson doc_; // the file as loaded
	std::string team_id_, team_name_, domain_;
	std::vector<std::string> tokens_;
	std::string cookie_d_; // as the browser stores it
	std::string self_;
	std::vector<ojson> users_;
	std::vector<conversation> convs_;
	std::map<std::string, std::vector<ojson>> messages_; // oldest first
	std::map<std::string, std::string> marks_;           // made since start or reset
	std::map<std::string, std::string> read_from_file_;  // the file's last_read
	ojson emoji_;
	int64_t last_ts_ = 0; // newest ts in the workspace
	int dm_serial_ = 0;
};

#endif
