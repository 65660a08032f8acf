// workspace: loads a workspace file and answers the Web API methods from it
// with the service's shapes and key order (see README.md for the file).
#include "workspace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>

/* ---- small helpers ---------------------------------------------------- */

int64_t ts_parse(const std::string &ts)
{
	// Turns "seconds.fraction" into microseconds. The integer part may have at most 12 digits, and
	// the fraction is cut after six digits and padded on the right, so "1700000000.5" gives
	// 1700000000500000 and "12." gives 12000000. Empty input, a sign, a leading dot, a second dot
	// or a letter gives -1, which callers treat as invalid.
	if (ts.empty())
		return -1;
	int64_t sec = 0;
	size_t i = 0;
	while (i < ts.size() && ts[i] >= '0' && ts[i] <= '9') {
		// A 13th integer digit is refused, which also keeps sec * 1000000 plus the fraction well
		// inside int64_t.
		if (i >= 12)
			return -1;
		sec = sec * 10 + (ts[i] - '0');
		i++;
	}
	if (i == 0)
		return -1;
	int64_t frac = 0;
	if (i < ts.size()) {
		if (ts[i] != '.')
			return -1;
		i++;
		int digits = 0;
		while (i < ts.size()) {
			if (ts[i] < '0' || ts[i] > '9')
				return -1;
			if (digits < 6)
				frac = frac * 10 + (ts[i] - '0');
			digits++;
			i++;
		}
		for (; digits < 6; digits++)
			frac *= 10;
	}
	return sec * 1000000 + frac;
}

// The inverse of ts_parse for non-negative values, with the fraction zero-padded to six digits:
// 1700000000000042 gives "1700000000.000042".
std::string ts_format(int64_t micros)
{
	std::string frac = std::to_string(micros % 1000000);
	return std::to_string(micros / 1000000) + "." + std::string(6 - frac.size(), '0') + frac;
}

static const char b64chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Padded base64 with the alphabet above: every three bytes become four characters, and a tail of
// one or two bytes is padded with "==" or "=". For example, "team:C1" (7 bytes) leaves one byte
// after two groups and so ends in "==".
std::string base64_encode(const std::string &in)
{
	std::string out;
	size_t i = 0;
	while (i + 2 < in.size()) {
		unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
		             (static_cast<unsigned char>(in[i + 1]) << 8) |
		             static_cast<unsigned char>(in[i + 2]);
		out += b64chars[(v >> 18) & 63];
		out += b64chars[(v >> 12) & 63];
		out += b64chars[(v >> 6) & 63];
		out += b64chars[v & 63];
		i += 3;
	}
	size_t rest = in.size() - i;
	if (rest == 1) {
		unsigned v = static_cast<unsigned char>(in[i]) << 16;
		out += b64chars[(v >> 18) & 63];
		out += b64chars[(v >> 12) & 63];
		out += "==";
	} else if (rest == 2) {
		unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
		             (static_cast<unsigned char>(in[i + 1]) << 8);
		out += b64chars[(v >> 18) & 63];
		out += b64chars[(v >> 12) & 63];
		out += b64chars[(v >> 6) & 63];
		out += '=';
	}
	return out;
}

// Collects six bits per character and emits a byte whenever eight are ready. Decoding stops at the
// first '=' and drops leftover bits. Any character outside the alphabet makes the whole result
// empty, which the cursor checks then reject because the expected prefix is missing.
std::string base64_decode(const std::string &in)
{
	std::string out;
	unsigned v = 0;
	int bits = 0;
	for (char c : in) {
		if (c == '=')
			break;
		const char *p = strchr(b64chars, c);
		// strchr also finds the terminating NUL of b64chars, so a '\0' byte in the input has to be
		// refused separately.
		if (c == '\0' || p == nullptr)
			return "";
		v = (v << 6) | static_cast<unsigned>(p - b64chars);
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			out += static_cast<char>((v >> bits) & 0xFF);
		}
	}
	return out;
}

// A 64-bit hash that xors in each byte and then multiplies. The ids, hashes and URL parts built
// from it come out the same for the same input on every run.
static uint64_t fnv1a(const std::string &s)
{
	uint64_t h = 1469598103934665603ULL;
	for (unsigned char c : s) {
		h ^= c;
		h *= 1099511628211ULL;
	}
	return h;
}

// The low digits*4 bits of v as fixed-width lower-case hex, most significant first: hex_of(255, 4)
// gives "00ff", and higher bits are dropped.
static std::string hex_of(uint64_t v, int digits)
{
	static const char hx[] = "0123456789abcdef";
	std::string out(digits, '0');
	for (int i = digits - 1; i >= 0; i--) {
		out[i] = hx[v & 0xF];
		v >>= 4;
	}
	return out;
}

// Wall-clock time in microseconds, the same unit ts_parse and ts_format use.
static int64_t now_micros()
{
	using namespace std::chrono;
	return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The first form value with this key. A missing key and an empty value both give "", so no caller
// can tell them apart.
static std::string param(const api_request &r, const char *key)
{
	for (const auto &kv : r.form)
		if (kv.first == key)
			return kv.second;
	return "";
}

// ASCII case-insensitive equality of equal-length strings, used to match header names.
static bool ieq(const std::string &a, const std::string &b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++)
		if (tolower(static_cast<unsigned char>(a[i])) !=
		    tolower(static_cast<unsigned char>(b[i])))
			return false;
	return true;
}

// Only A-Z change, so the bytes of multi-byte UTF-8 characters pass through untouched and search
// matching is case-insensitive for ASCII letters only.
static std::string lower_ascii(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
	return s;
}

// Every answer body goes through slack_dump, so it has the service's escaping and keeps insertion
// order.
static api_answer json_answer(const ojson &body)
{
	api_answer a;
	a.body = slack_dump(body);
	return a;
}

// "ok" is inserted before "error", so the body reads {"ok":false,"error":"..."}.
static api_answer fail(const std::string &error)
{
	ojson o;
	o["ok"] = false;
	o["error"] = error;
	return json_answer(o);
}

// A key that is missing or not a string gives dflt, so a wrongly typed field in the file falls
// back quietly instead of throwing.
static std::string str_of(const ojson &o, const char *key, const std::string &dflt = "")
{
	auto it = o.find(key);
	if (it == o.end() || !it->is_string())
		return dflt;
	return it->get<std::string>();
}

static bool bool_of(const ojson &o, const char *key, bool dflt)
{
	auto it = o.find(key);
	if (it == o.end() || !it->is_boolean())
		return dflt;
	return it->get<bool>();
}

// Only JSON integers count; a file value such as 12.0 or "12" falls back to dflt.
static int64_t int_of(const ojson &o, const char *key, int64_t dflt)
{
	auto it = o.find(key);
	if (it == o.end() || !it->is_number_integer())
		return dflt;
	return it->get<int64_t>();
}

// Position of a key in an object's insertion order, or -1.
static int key_index(const ojson &o, const char *key)
{
	// Used by message_object to tell whether "edited" came before "ts" in the file.
	int i = 0;
	for (auto it = o.begin(); it != o.end(); ++it, ++i)
		if (it.key() == key)
			return i;
	return -1;
}

// The service's three entities turned back into characters.
static std::string unescape_entities(const std::string &s)
{
	// Only these three entities are decoded; any other "&...;" stays as written. An '&' that
	// starts none of them is copied as is.
	static const struct {
		const char *entity;
		char c;
	} table[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
	std::string out;
	size_t i = 0;
	while (i < s.size()) {
		bool done = false;
		if (s[i] == '&') {
			for (const auto &row : table) {
				size_t n = strlen(row.entity);
				if (s.compare(i, n, row.entity) == 0) {
					out += row.c;
					i += n;
					done = true;
					break;
				}
			}
		}
		if (!done)
			out += s[i++];
	}
	return out;
}

// Text as a client posts it, stored the way the service stores it: a
// literal & < > becomes &amp; &lt; &gt;, entities already written stay, and
// markup (<@U…>, <#C…>, <!here>, <https://…|label>, <mailto:…>) stays markup.
static std::string escape_posted_text(const std::string &s)
{
	// A <...> run counts as markup only when it is not empty, closes before any further '<', and
	// starts with one of these prefixes. So "<b>" and "a < b" are stored with &lt; instead.
	static const char *const markup_starts[] = {"@",       "#",        "!",
	                                            "http://", "https://", "mailto:"};
	std::string out;
	size_t i = 0;
	// An '&' that already begins one of the three entities is kept as is, so posting "&amp;"
	// stores "&amp;" and not "&amp;amp;". Any other '&' becomes "&amp;".
	auto put_amp = [&](size_t at) {
		static const char *const entities[] = {"&amp;", "&lt;", "&gt;"};
		for (const char *e : entities) {
			if (s.compare(at, strlen(e), e) == 0) {
				out += '&';
				return;
			}
		}
		out += "&amp;";
	};
	while (i < s.size()) {
		char c = s[i];
		if (c == '&') {
			put_amp(i);
			i++;
		} else if (c == '<') {
			// For "x <@U1> < y", the first '<' has its '>' before any later '<' and starts with
			// "@", so it stays markup. The last '<' has no '>' and becomes &lt;, which gives "x
			// <@U1> &lt; y". In "<a <@U1>" the outer '<' fails because another '<' comes first.
			size_t close = s.find('>', i + 1);
			size_t reopen = s.find('<', i + 1);
			bool markup = false;
			if (close != std::string::npos && close > i + 1 &&
			    (reopen == std::string::npos || reopen > close)) {
				for (const char *m : markup_starts)
					if (s.compare(i + 1, strlen(m), m) == 0)
						markup = true;
			}
			if (!markup) {
				out += "&lt;";
				i++;
				continue;
			}
			out += '<';
			for (size_t k = i + 1; k < close; k++) {
				if (s[k] == '&')
					put_amp(k);
				else
					out += s[k];
			}
			out += '>';
			i = close + 1;
		} else if (c == '>') {
			out += "&gt;";
			i++;
		} else {
			out += c;
			i++;
		}
	}
	return out;
}

// ASCII letters for the accented Latin letters, as the service's
// *_normalized members show names.
static std::string normalize_name(const std::string &s)
{
	// Each decoded code point found in folds is replaced by its ASCII spelling. Everything else is
	// copied as its original bytes, including bytes that utf8_next rejects, which give -1 and
	// match no row. Each code point appears once in the table, so the full scan finds at most one
	// row.
	static const struct {
		long cp;
		const char *ascii;
	} folds[] = {
	    {0xE0, "a"},  {0xE1, "a"},  {0xE2, "a"},  {0xE3, "a"},  {0xE4, "a"},  {0xE5, "a"},
	    {0xE7, "c"},  {0xE8, "e"},  {0xE9, "e"},  {0xEA, "e"},  {0xEB, "e"},  {0xEC, "i"},
	    {0xED, "i"},  {0xEE, "i"},  {0xEF, "i"},  {0xF1, "n"},  {0xF2, "o"},  {0xF3, "o"},
	    {0xF4, "o"},  {0xF5, "o"},  {0xF6, "o"},  {0xF8, "o"},  {0xF9, "u"},  {0xFA, "u"},
	    {0xFB, "u"},  {0xFC, "u"},  {0xFD, "y"},  {0xC0, "A"},  {0xC1, "A"},  {0xC2, "A"},
	    {0xC4, "A"},  {0xC7, "C"},  {0xC8, "E"},  {0xC9, "E"},  {0xCA, "E"},  {0xCD, "I"},
	    {0xD1, "N"},  {0xD3, "O"},  {0xD6, "O"},  {0xDA, "U"},  {0xDC, "U"},  {0xDF, "ss"},
	    {0x142, "l"}, {0x141, "L"}, {0x15B, "s"}, {0x15A, "S"}, {0x107, "c"}, {0x119, "e"},
	    {0x105, "a"}, {0x17C, "z"}, {0x17A, "z"}, {0x144, "n"},
	};
	std::string out;
	size_t i = 0;
	while (i < s.size()) {
		size_t start = i;
		long cp = utf8_next(s, &i);
		const char *fold = nullptr;
		for (const auto &row : folds)
			if (row.cp == cp)
				fold = row.ascii;
		if (fold)
			out += fold;
		else
			out.append(s, start, i - start);
	}
	return out;
}

/* ---- loading ---------------------------------------------------------- */

bool Workspace::load(const std::string &path, std::string *error)
{
	// Builds a separate Workspace and moves it into *this only at the end. A file that fails any
	// check leaves the current state untouched, and *error holds the first reason found.
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		*error = "cannot open workspace file " + path;
		return false;
	}
	// With exceptions off, malformed JSON gives a discarded value instead of throwing, which the
	// next test turns into an error.
	ojson d = ojson::parse(in, nullptr, false);
	if (d.is_discarded() || !d.is_object()) {
		*error = "workspace file " + path + " is not a JSON object";
		return false;
	}
	Workspace w;
	auto bad = [&](const std::string &why) {
		*error = path + ": " + why;
		return false;
	};
	// value() returns a copy; binding it to a const reference keeps that temporary alive for the
	// rest of the function.
	const ojson &team = d.value("team", ojson::object());
	w.team_id_ = str_of(team, "id");
	w.team_name_ = str_of(team, "name");
	w.domain_ = str_of(team, "domain");
	if (w.team_id_.empty() || w.domain_.empty())
		return bad("team needs an id and a domain");
	// There must be at least one token, and each must be a non-empty string; auth_error compares
	// request tokens against this list.
	if (!d.contains("tokens") || !d["tokens"].is_array() || d["tokens"].empty())
		return bad("tokens must be a non-empty array of strings");
	for (const auto &t : d["tokens"]) {
		if (!t.is_string() || t.get<std::string>().empty())
			return bad("tokens must be a non-empty array of strings");
		w.tokens_.push_back(t.get<std::string>());
	}
	w.cookie_d_ = str_of(d.value("cookies", ojson::object()), "d");
	w.self_ = str_of(d, "self");
	if (!d.contains("users") || !d["users"].is_array())
		return bad("users must be an array");
	// A single id set serves users and conversations, so a conversation id equal to a user id is
	// refused as a duplicate too.
	std::set<std::string> ids;
	for (const auto &u : d["users"]) {
		if (!u.is_object() || str_of(u, "id").empty() || str_of(u, "name").empty())
			return bad("every user needs an id and a name");
		if (!ids.insert(str_of(u, "id")).second)
			return bad("duplicate user id " + str_of(u, "id"));
		w.users_.push_back(u);
	}
	// An empty or unknown self finds no user, so every workspace file must name its own user among
	// the users.
	if (w.find_user(w.self_) == nullptr)
		return bad("self must name one of the users");
	// Listed in this order: channels, group DMs, DMs.
	for (const char *list : {"channels", "mpims", "ims"}) {
		// Each list may be absent. convs_ keeps this list order and the file order within each
		// list, and conversations.list pages through it in that order.
		if (!d.contains(list))
			continue;
		if (!d[list].is_array())
			return bad(std::string(list) + " must be an array");
		for (const auto &c : d[list]) {
			conversation conv;
			if (!c.is_object())
				return bad(std::string("every entry of ") + list +
				           " must be an object");
			conv.id = str_of(c, "id");
			conv.is_im = strcmp(list, "ims") == 0;
			conv.is_mpim = strcmp(list, "mpims") == 0;
			conv.user = str_of(c, "user");
			conv.name = str_of(c, "name");
			// def keeps the raw entry, so later lookups (is_private, is_member, is_archived,
			// topic, purpose and so on) read file fields directly.
			conv.def = c;
			if (conv.id.empty())
				return bad(std::string("every entry of ") + list + " needs an id");
			if (!conv.is_im && !conv.is_mpim && conv.name.empty())
				return bad("channel " + conv.id + " needs a name");
			if (conv.is_im && w.find_user(conv.user) == nullptr)
				return bad("DM " + conv.id + " names an unknown user");
			if (conv.is_mpim) {
				// The service names a group DM after its members' handles:
				// mpdm-a--b--c-1.
				std::string handles;
				// Members are checked against the users already loaded. A missing members list
				// gives no members and then fails the size check below. Handles are joined with
				// "--" to build the default name.
				for (const auto &u : c.value("members", ojson::array())) {
					// A non-string member becomes "", which matches no user because every user
					// needs a non-empty id, so it is refused.
					std::string uid = u.is_string() ? u.get<std::string>() : "";
					if (w.find_user(uid) == nullptr)
						return bad("group DM " + conv.id +
						           " names an unknown member");
					conv.members.push_back(uid);
					handles +=
					    (handles.empty() ? "" : "--") + w.username_of(uid);
				}
				// A group DM needs at least three members, and self must be one of them.
				if (conv.members.size() < 3 ||
				    std::find(conv.members.begin(), conv.members.end(), w.self_) ==
				        conv.members.end())
					return bad("group DM " + conv.id +
					           " needs three or more members, self among them");
				if (conv.name.empty())
					conv.name = "mpdm-" + handles + "-1";
			}
			if (!ids.insert(conv.id).second)
				return bad("duplicate id " + conv.id);
			// 0 means not given; the pass after the messages fills it in.
			conv.created = int_of(c, "created", 0);
			// A last_read from the file is kept apart from marks_; last_read_of prefers a mark
			// when one exists.
			if (!str_of(c, "last_read").empty())
				w.read_from_file_[conv.id] = str_of(c, "last_read");
			w.convs_.push_back(conv);
			// Creates an empty message list for every conversation, so messages_.at(id) in
			// conversations_history finds an entry for any known conversation.
			w.messages_[conv.id];
		}
	}
	// Compares by parsed value, so "5.1" and "5.100000" count as equal instead of being ordered as
	// strings.
	auto by_ts = [](const ojson &a, const ojson &b) {
		return ts_parse(a["ts"].get<std::string>()) < ts_parse(b["ts"].get<std::string>());
	};
	// A message needs a string ts that ts_parse accepts; replies are held to the same rule.
	auto check_ts = [&](const ojson &m) {
		return m.is_object() && m.contains("ts") && m["ts"].is_string() &&
		       ts_parse(m["ts"].get<std::string>()) >= 0;
	};
	if (d.contains("messages")) {
		if (!d["messages"].is_object())
			return bad("messages must be an object of channel id to message list");
		for (auto it = d["messages"].begin(); it != d["messages"].end(); ++it) {
			// Messages may only be given for conversations listed above.
			if (w.find_conversation(it.key()) == nullptr)
				return bad("messages for unknown conversation " + it.key());
			if (!it.value().is_array())
				return bad("messages of " + it.key() + " must be an array");
			std::vector<ojson> list;
			// m is a copy, so its replies can gain thread_ts and be sorted before the message is
			// stored.
			for (ojson m : it.value()) {
				if (!check_ts(m))
					return bad("a message of " + it.key() + " has no valid ts");
				if (m.contains("replies")) {
					if (!m["replies"].is_array())
						return bad("replies of " + it.key() + " " +
						           str_of(m, "ts") + " must be an array");
					for (auto &r : m["replies"]) {
						if (!check_ts(r))
							return bad("a reply in " + it.key() +
							           " has no valid ts");
						// A reply without its own thread_ts takes its parent's ts.
						if (!r.contains("thread_ts"))
							r["thread_ts"] = m["ts"];
						// last_ts_ tracks the largest ts among all messages and replies in the
						// file, so next_ts always issues a newer one.
						w.last_ts_ =
						    std::max(w.last_ts_, ts_parse(str_of(r, "ts")));
					}
					// Replies, and then each top-level list, are stable-sorted by numeric ts, so
					// entries with equal ts keep their file order.
					std::stable_sort(m["replies"].begin(), m["replies"].end(),
					                 by_ts);
				}
				w.last_ts_ = std::max(w.last_ts_, ts_parse(str_of(m, "ts")));
				list.push_back(m);
			}
			std::stable_sort(list.begin(), list.end(), by_ts);
			w.messages_[it.key()] = list;
		}
	}
	// Example: a first message at 1700003600.000000 gives 1700003600 - 2592000 = 1697411600.
	for (auto &c : w.convs_) {
		if (c.created == 0) {
			// A month before the conversation's first message, else a fixed date.
			const auto &list = w.messages_[c.id];
			c.created = list.empty() ? 1700000000
			                         : ts_parse(str_of(list.front(), "ts")) / 1000000 -
			                               30 * 86400;
		}
	}
	// A missing emoji key gives an empty object; a present one that is not an object is refused.
	w.emoji_ = d.value("emoji", ojson::object());
	if (!w.emoji_.is_object())
		return bad("emoji must be an object");
	// doc_ keeps the whole file, from which emoji_list reads emoji_cache_ts.
	w.doc_ = std::move(d);
	*this = std::move(w);
	return true;
}

/* ---- lookups ---------------------------------------------------------- */

const ojson *Workspace::find_user(const std::string &id) const
{
	// Linear scan for the first user with this id; load refuses duplicate ids, so it is the only
	// one.
	for (const auto &u : users_)
		if (str_of(u, "id") == id)
			return &u;
	return nullptr;
}

std::string Workspace::username_of(const std::string &user) const
{
	const ojson *u = find_user(user);
	return u ? str_of(*u, "name") : "";
}

// Linear scan over convs_ in list order, including DMs that open_dm added after loading.
const Workspace::conversation *Workspace::find_conversation(const std::string &id) const
{
	for (const auto &c : convs_)
		if (c.id == id)
			return &c;
	return nullptr;
}

// DMs and group DMs are always visible. Public channels are visible whether or not the user is a
// member. A private channel is visible only when its is_member is absent or true.
bool Workspace::visible(const conversation &c) const
{
	if (c.is_im || c.is_mpim)
		return true;
	return strcmp(kind_of(c), "private_channel") != 0 || bool_of(c.def, "is_member", true);
}

// The conversations.list type the conversation is listed under.
const char *Workspace::kind_of(const conversation &c) const
{
	if (c.is_im)
		return "im";
	if (c.is_mpim)
		return "mpim";
	// Without an explicit is_private, an id starting with 'G' counts as private.
	return bool_of(c.def, "is_private", c.id[0] == 'G') ? "private_channel" : "public_channel";
}

// The newest mark made since the start or reset, else the file's
// last_read, else the beginning of time.
std::string Workspace::last_read_of(const std::string &id) const
{
	// A mark from conversations.mark or mark() wins over the file's value. "0000000000.000000"
	// parses to 0, so every message counts as unread against it.
	auto it = marks_.find(id);
	if (it != marks_.end())
		return it->second;
	it = read_from_file_.find(id);
	return it == read_from_file_.end() ? "0000000000.000000" : it->second;
}

// The conversation's newest message as its history lists it (a top-level
// message or a reply also sent to the channel), with the thread parent of
// such a reply; nullptr when it holds none.
const ojson *Workspace::newest_message(const conversation &c, const ojson **parent) const
{
	*parent = nullptr;
	// Scans top-level messages and their thread_broadcast replies for the largest ts. The test is
	// strictly greater, so on a tie the entry seen first wins. *parent is cleared when a top-level
	// message wins and set when a broadcast reply wins.
	const ojson *best = nullptr;
	int64_t best_ts = -1;
	auto it = messages_.find(c.id);
	if (it == messages_.end())
		return nullptr;
	for (const auto &m : it->second) {
		int64_t ts = ts_parse(str_of(m, "ts"));
		if (ts > best_ts) {
			best = &m;
			best_ts = ts;
			*parent = nullptr;
		}
		if (!m.contains("replies"))
			continue;
		for (const auto &r : m["replies"]) {
			int64_t rts = ts_parse(str_of(r, "ts"));
			if (str_of(r, "subtype") == "thread_broadcast" && rts > best_ts) {
				best = &r;
				best_ts = rts;
				*parent = &m;
			}
		}
	}
	return best;
}

// What conversations.info (and conversations.open with return_im) adds to a
// DM or group DM: last_read, the newest message as "latest" (left out when
// there is none), and the unread counts. unread_count counts the messages
// the history lists after last_read; unread_count_display leaves out the
// user's own messages and joins and leaves.
void Workspace::put_read_state(ojson &o, const conversation &c) const
{
	// Example: last_read 10.000000 with messages at 9, at 11 by self and at 12 as another user's
	// channel_join gives unread_count 2 and unread_count_display 0.
	std::string last_read = last_read_of(c.id);
	int64_t read_to = ts_parse(last_read);
	int unread = 0, display = 0;
	auto count = [&](const ojson &m) {
		if (ts_parse(str_of(m, "ts")) <= read_to)
			return;
		unread++;
		// These join and leave subtypes count as unread but are left out of the displayed count.
		static const char *const quiet[] = {"channel_join", "channel_leave", "group_join",
		                                    "group_leave"};
		std::string subtype = str_of(m, "subtype");
		bool is_quiet =
		    std::find_if(std::begin(quiet), std::end(quiet),
		                 [&](const char *q) { return subtype == q; }) != std::end(quiet);
		if (!is_quiet && str_of(m, "user") != self_)
			display++;
	};
	auto it = messages_.find(c.id);
	if (it != messages_.end()) {
		for (const auto &m : it->second) {
			count(m);
			if (m.contains("replies"))
				for (const auto &r : m["replies"])
					if (str_of(r, "subtype") == "thread_broadcast")
						count(r);
		}
	}
	o["last_read"] = last_read;
	const ojson *parent = nullptr;
	const ojson *latest = newest_message(c, &parent);
	// latest is added only when the conversation has a message; the key is then absent, not null.
	if (latest)
		o["latest"] = message_object(*latest, c.id, parent);
	o["unread_count"] = unread;
	o["unread_count_display"] = display;
	o["is_open"] = true;
}

// A channel parameter: an id, or a channel name with or without "#".
const Workspace::conversation *Workspace::resolve_channel_param(const std::string &value) const
{
	// An exact id match wins. Otherwise one leading '#' is removed and the name is compared with
	// channels and group DMs; DMs are skipped because they have no name. The first match in list
	// order is returned. A bare "#" is looked up as the name "#".
	const conversation *c = find_conversation(value);
	if (c)
		return c;
	std::string name = value.size() > 1 && value[0] == '#' ? value.substr(1) : value;
	for (const auto &conv : convs_)
		if (!conv.is_im && conv.name == name)
			return &conv;
	return nullptr;
}

// Walks each top-level message and then its replies, in stored order, looking for an exact numeric
// ts. A reply comes back with its thread parent in *parent. A negative ts, which is what ts_parse
// gives for bad input, finds nothing.
const ojson *Workspace::find_message(const std::string &channel, int64_t ts,
                                     const ojson **parent) const
{
	*parent = nullptr;
	auto it = messages_.find(channel);
	if (it == messages_.end() || ts < 0)
		return nullptr;
	for (const auto &m : it->second) {
		if (ts_parse(str_of(m, "ts")) == ts)
			return &m;
		if (m.contains("replies")) {
			for (const auto &r : m["replies"]) {
				if (ts_parse(str_of(r, "ts")) == ts) {
					*parent = &m;
					return &r;
				}
			}
		}
	}
	return nullptr;
}

// Mutable overload: runs the const search and casts const away from results that point into this
// object's own messages_.
ojson *Workspace::find_message(const std::string &channel, int64_t ts, ojson **parent)
{
	const ojson *p = nullptr;
	const ojson *m = static_cast<const Workspace *>(this)->find_message(channel, ts, &p);
	*parent = const_cast<ojson *>(p);
	return const_cast<ojson *>(m);
}

// The ts is normalised and stripped of its dot: "1700000000.5" gives ".../p1700000000500000". For
// a reply, the thread_ts and the channel are added as a query.
std::string Workspace::permalink(const std::string &channel, const std::string &ts,
                                 const std::string &thread_ts) const
{
	std::string digits;
	for (char c : ts_format(ts_parse(ts)))
		if (c != '.')
			digits += c;
	std::string url = "https://" + domain_ + ".slack.com/archives/" + channel + "/p" + digits;
	if (!thread_ts.empty())
		url += "?thread_ts=" + thread_ts + "&cid=" + channel;
	return url;
}

// Two hashes, one of the seed and one of seed + "#" + team id, give 32 hex digits laid out
// 8-4-4-4-12. The third group starts with a fixed '4' and the fourth with a fixed 'a', so the same
// seed always yields the same id.
std::string Workspace::uuid_for(const std::string &seed) const
{
	uint64_t a = fnv1a(seed);
	uint64_t b = fnv1a(seed + "#" + team_id_);
	std::string h = hex_of(a, 16) + hex_of(b, 16);
	return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-a" +
	       h.substr(17, 3) + "-" + h.substr(20, 12);
}

// The larger of now and one microsecond past the last ts issued or loaded. Timestamps therefore
// strictly increase, even within one microsecond or when the file holds later times than the
// clock.
std::string Workspace::next_ts()
{
	last_ts_ = std::max(now_micros(), last_ts_ + 1);
	return ts_format(last_ts_);
}

/* ---- answer objects --------------------------------------------------- */

// Rich-text blocks as the service derives them from a message's text:
// plain runs (entities decoded), user and channel mentions, broadcasts and
// links, in one section.
ojson Workspace::blocks_for(const std::string &text, const std::string &salt) const
{
	// A '<' with a later '>' opens a token that is split at the first '|' into target and label; a
	// '<' with no '>' is plain text. Runs of plain text collect in run and are entity-decoded when
	// flushed.
	ojson elements = ojson::array();
	std::string run;
	auto flush = [&]() {
		if (!run.empty()) {
			ojson t;
			t["type"] = "text";
			t["text"] = unescape_entities(run);
			elements.push_back(t);
			run.clear();
		}
	};
	size_t i = 0;
	while (i < text.size()) {
		size_t close = text[i] == '<' ? text.find('>', i) : std::string::npos;
		if (close == std::string::npos) {
			run += text[i++];
			continue;
		}
		std::string inner = text.substr(i + 1, close - i - 1);
		std::string target = inner.substr(0, inner.find('|'));
		std::string label =
		    inner.find('|') == std::string::npos ? "" : inner.substr(inner.find('|') + 1);
		ojson e;
		if (!target.empty() && target[0] == '@') {
			e["type"] = "user";
			e["user_id"] = target.substr(1);
		} else if (!target.empty() && target[0] == '#') {
			e["type"] = "channel";
			e["channel_id"] = target.substr(1);
		} else if (target == "!here" || target == "!channel" || target == "!everyone") {
			e["type"] = "broadcast";
			e["range"] = target.substr(1);
		} else if (target.rfind("!subteam^", 0) == 0) {
			e["type"] = "usergroup";
			e["usergroup_id"] = target.substr(9);
		} else if (!target.empty() && target[0] == '!') {
			run += label.empty() ? target.substr(1) : label;
			i = close + 1;
			continue;
		} else {
			e["type"] = "link";
			e["url"] = unescape_entities(target);
			if (!label.empty())
				e["text"] = unescape_entities(label);
		}
		// Flushing before pushing the element keeps text and elements in their order in the text.
		flush();
		elements.push_back(e);
		i = close + 1;
	}
	flush();
	// block_id is five base-62 digits from the salt's hash, least significant first. The same
	// channel and ts always give the same block_id.
	static const char b62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	uint64_t h = fnv1a(salt);
	std::string block_id;
	for (int k = 0; k < 5; k++) {
		block_id += b62[h % 62];
		h /= 62;
	}
	ojson section;
	section["type"] = "rich_text_section";
	section["elements"] = elements;
	ojson block;
	block["type"] = "rich_text";
	block["block_id"] = block_id;
	block["elements"] = ojson::array({section});
	return ojson::array({block});
}

// Builds a file as messages and files.info show it. created and timestamp are the message ts in
// whole seconds, and the URLs are built from the team id, the file id and the name. with_shares
// adds where the file was shared: under "public" for a public channel, otherwise "private". The
// conversation id is listed in exactly one of channels, groups or ims.
ojson Workspace::file_object(const ojson &f, const ojson &m, const std::string &channel,
                             bool with_shares) const
{
	const conversation *c = find_conversation(channel);
	// An unknown channel leaves c null, which counts as not public and adds no shares.
	bool is_public = c && strcmp(kind_of(*c), "public_channel") == 0;
	std::string id = str_of(f, "id");
	std::string name = str_of(f, "name", "file");
	std::string user = str_of(m, "user");
	int64_t created = ts_parse(str_of(m, "ts")) / 1000000;
	std::string pri = "https://files.slack.com/files-pri/" + team_id_ + "-" + id + "/";
	ojson o;
	o["id"] = id;
	o["created"] = created;
	o["timestamp"] = created;
	o["name"] = name;
	o["title"] = str_of(f, "title", name);
	o["mimetype"] = str_of(f, "mimetype", "application/octet-stream");
	o["filetype"] = str_of(f, "filetype", "binary");
	o["pretty_type"] = str_of(f, "pretty_type", "Binary");
	o["user"] = user;
	o["user_team"] = team_id_;
	o["editable"] = bool_of(f, "editable", false);
	o["size"] = int_of(f, "size", 0);
	o["mode"] = str_of(f, "mode", "hosted");
	o["is_external"] = false;
	o["external_type"] = "";
	o["is_public"] = is_public;
	o["public_url_shared"] = false;
	o["display_as_bot"] = false;
	o["username"] = "";
	o["url_private"] = pri + name;
	o["url_private_download"] = pri + "download/" + name;
	if (f.contains("preview"))
		o["preview"] = f["preview"];
	o["permalink"] = "https://" + domain_ + ".slack.com/files/" + user + "/" + id + "/" + name;
	o["permalink_public"] =
	    "https://slack-files.com/" + team_id_ + "-" + id + "-" + hex_of(fnv1a(id), 10);
	o["is_starred"] = false;
	if (with_shares && c) {
		ojson share;
		share["reply_users"] = ojson::array();
		share["reply_users_count"] = 0;
		share["reply_count"] = 0;
		share["ts"] = str_of(m, "ts");
		// DMs have no name of their own, so channel_name is left out for them; group DMs and
		// channels carry theirs.
		if (!c->is_im)
			share["channel_name"] = c->name;
		share["team_id"] = team_id_;
		share["share_user_id"] = user;
		ojson where;
		where[channel] = ojson::array({share});
		ojson shares;
		shares[is_public ? "public" : "private"] = where;
		o["shares"] = shares;
		o["channels"] = is_public ? ojson::array({channel}) : ojson::array();
		o["groups"] = !is_public && !c->is_im ? ojson::array({channel}) : ojson::array();
		o["ims"] = c->is_im ? ojson::array({channel}) : ojson::array();
	}
	o["has_rich_preview"] = false;
	o["file_access"] = "visible";
	return o;
}

// The app behind a bot's post: the file's app_id, else one made from the bot id.
std::string Workspace::app_id_of(const ojson &m) const
{
	// The message's own app_id comes first, then the one inside a bot_profile object, then "A0"
	// plus 8 hex digits of the bot id's hash.
	std::string bot = str_of(m, "bot_id");
	const ojson &given = m.value("bot_profile", ojson::object());
	return str_of(m, "app_id", str_of(given, "app_id", "A0" + hex_of(fnv1a(bot), 8)));
}

// A bot's profile as posts carry it. Its name: the file's bot_profile name,
// else the bot user's real name (or handle), else the post's username.
ojson Workspace::bot_profile_of(const ojson &m) const
{
	// A bot_profile that is not an object, such as true, counts as empty, so the name falls back
	// to the user or username. The icon URLs are derived from the bot id's hash in three sizes.
	std::string bot = str_of(m, "bot_id");
	const ojson &given =
	    m.contains("bot_profile") && m["bot_profile"].is_object() ? m["bot_profile"] : ojson();
	const ojson *u = find_user(str_of(m, "user"));
	std::string name = str_of(given, "name");
	if (name.empty())
		name = u ? str_of(*u, "real_name", str_of(*u, "name")) : str_of(m, "username");
	std::string icon = "https://avatars.slack-edge.com/2026-01-05/" + hex_of(fnv1a(bot), 12);
	ojson icons;
	for (int size : {36, 48, 72})
		icons["image_" + std::to_string(size)] = icon + "_" + std::to_string(size) + ".png";
	ojson profile;
	profile["id"] = bot;
	profile["deleted"] = false;
	profile["name"] = name;
	profile["updated"] = 1690000000;
	profile["app_id"] = app_id_of(m);
	profile["icons"] = icons;
	profile["team_id"] = team_id_;
	return profile;
}

// Chooses one of several key layouts by subtype, files and bot_id, then appends the file's other
// keys. The output keeps insertion order, so the order of the assignments in each branch is the
// order of the keys in the answer.
ojson Workspace::message_object(const ojson &m, const std::string &channel,
                                const ojson *parent) const
{
	std::string ts = str_of(m, "ts");
	std::string subtype = str_of(m, "subtype");
	std::string user = str_of(m, "user");
	std::string text = str_of(m, "text");
	std::string salt = channel + ts;
	// True when the file wrote "edited" before "ts". Plain and file-share messages repeat that
	// order, so {"edited":...,"ts":...} comes back with edited first.
	bool edited_first = m.contains("edited") && key_index(m, "edited") < key_index(m, "ts");
	ojson o;

	auto put_attachments = [&]() {
		if (!m.contains("attachments") || !m["attachments"].is_array())
			return;
		ojson list = ojson::array();
		int n = 1;
		for (const auto &a : m["attachments"]) {
			ojson att = a;
			// An attachment without an id gets its 1-based position in the list.
			if (!att.contains("id"))
				att["id"] = n;
			list.push_back(att);
			n++;
		}
		o["attachments"] = list;
	};
	auto put_edited = [&]() {
		if (m.contains("edited"))
			o["edited"] = m["edited"];
	};
	// Blocks only as the file gives them (null too): never made up from
	// the text, which the client then renders itself.
	auto put_blocks = [&]() {
		if (m.contains("blocks"))
			o["blocks"] = m["blocks"];
	};
	// A reply (parent given) gets only thread_ts and parent_user_id. A parent with replies gets
	// the thread summary: reply_users in order of first reply without duplicates, and latest_reply
	// as the last reply's ts. Replies are sorted at load time, and later posts are appended with
	// newer ts values.
	auto put_thread = [&]() {
		if (parent) {
			o["thread_ts"] = str_of(*parent, "ts");
			o["parent_user_id"] = str_of(*parent, "user");
			return;
		}
		const ojson *replies = m.contains("replies") ? &m["replies"] : nullptr;
		if (!replies || replies->empty())
			return;
		ojson users = ojson::array();
		for (const auto &r : *replies) {
			std::string ru = str_of(r, "user");
			if (!ru.empty() &&
			    std::find(users.begin(), users.end(), ojson(ru)) == users.end())
				users.push_back(ru);
		}
		o["thread_ts"] = ts;
		o["reply_count"] = replies->size();
		o["reply_users_count"] = users.size();
		o["latest_reply"] = str_of(replies->back(), "ts");
		o["reply_users"] = users;
		o["is_locked"] = false;
		o["subscribed"] = false;
	};
	// count is always the length of users, whatever count the file gives.
	auto put_reactions = [&]() {
		if (!m.contains("reactions") || !m["reactions"].is_array())
			return;
		ojson list = ojson::array();
		for (const auto &r : m["reactions"]) {
			ojson out;
			out["name"] = str_of(r, "name");
			out["users"] = r.value("users", ojson::array());
			out["count"] = out["users"].size();
			list.push_back(out);
		}
		o["reactions"] = list;
	};

	// For a broadcast reply, root is the parent's full message object, built with no parent of its
	// own.
	if (subtype == "thread_broadcast") {
		// A reply also sent to the channel: its parent follows as "root".
		o["type"] = "message";
		o["subtype"] = subtype;
		o["text"] = text;
		o["user"] = user;
		o["ts"] = ts;
		if (parent) {
			o["thread_ts"] = str_of(*parent, "ts");
			o["root"] = message_object(*parent, channel, nullptr);
		}
		put_blocks();
		// Without a client_msg_id in the file, one is made from channel + ts, so repeated calls
		// give the same value.
		o["client_msg_id"] = str_of(m, "client_msg_id", uuid_for(salt));
	} else if (subtype == "bot_message" && m.contains("bot_profile")) {
		// A webhook's or an app's post under its own name, with the bot's
		// profile after the message's keys; no "user".
		o["type"] = "message";
		o["subtype"] = subtype;
		o["text"] = text;
		o["ts"] = ts;
		put_edited();
		if (!str_of(m, "username").empty())
			o["username"] = str_of(m, "username");
		o["bot_id"] = str_of(m, "bot_id");
		o["app_id"] = app_id_of(m);
		put_blocks();
		o["bot_profile"] = bot_profile_of(m);
		put_attachments();
		put_thread();
		put_reactions();
	} else if (subtype == "bot_message") {
		// Old-style integration post: attachments before the message's own keys.
		o["text"] = text;
		// With no username in the file, the posting user's handle is used; the key is left out
		// when both are empty.
		std::string username = str_of(m, "username", username_of(user));
		if (!username.empty())
			o["username"] = username;
		o["bot_id"] = str_of(m, "bot_id");
		put_attachments();
		o["type"] = "message";
		o["subtype"] = subtype;
		o["ts"] = ts;
		put_edited();
		put_blocks();
		put_thread();
		put_reactions();
	} else if (!subtype.empty()) {
		// Any other subtype (a join, a topic change, a deleted thread root
		// that keeps its replies): its thread fields and reactions too.
		o["type"] = "message";
		o["subtype"] = subtype;
		o["ts"] = ts;
		o["user"] = user;
		o["text"] = text;
		if (m.contains("inviter"))
			o["inviter"] = m["inviter"];
		put_thread();
		put_reactions();
		put_blocks();
	} else if (m.contains("files") && m["files"].is_array()) {
		// A file share: the files (with their own "user") come first.
		o["type"] = "message";
		o["text"] = text;
		ojson files = ojson::array();
		for (const auto &f : m["files"])
			files.push_back(file_object(f, m, channel, false));
		o["files"] = files;
		o["upload"] = true;
		o["user"] = user;
		o["display_as_bot"] = false;
		if (edited_first)
			put_edited();
		o["ts"] = ts;
		if (!edited_first)
			put_edited();
		o["client_msg_id"] = str_of(m, "client_msg_id", uuid_for(salt));
		put_blocks();
		put_thread();
		put_reactions();
	} else if (m.contains("bot_id")) {
		// An app's post with a bot user behind it.
		o["bot_id"] = str_of(m, "bot_id");
		o["type"] = "message";
		o["text"] = text;
		o["user"] = user;
		o["ts"] = ts;
		put_edited();
		o["app_id"] = app_id_of(m);
		put_blocks();
		o["team"] = team_id_;
		o["bot_profile"] = bot_profile_of(m);
		put_attachments();
		put_thread();
		put_reactions();
	} else {
		o["client_msg_id"] = str_of(m, "client_msg_id", uuid_for(salt));
		o["type"] = "message";
		o["text"] = text;
		o["user"] = user;
		if (edited_first)
			put_edited();
		o["ts"] = ts;
		if (!edited_first)
			put_edited();
		put_blocks();
		o["team"] = team_id_;
		put_attachments();
		put_thread();
		put_reactions();
	}
	// Whatever else the file gives (hidden, topic, metadata, …) passes
	// through as given, after the service's own keys; the file's replies
	// are answered as messages of their own, and an old integration's post
	// has no user.
	for (const auto &item : m.items()) {
		// Keys the chosen layout has already written are skipped, so its order and values win over
		// the file's.
		if (o.contains(item.key()) || item.key() == "replies" ||
		    (item.key() == "user" && subtype == "bot_message"))
			continue;
		o[item.key()] = item.value();
	}
	return o;
}

// A channel or group DM as conversations.list shows it; full (for
// conversations.info) adds the user's read state: last_read for a channel,
// last_read, latest and the unread counts for a group DM.
ojson Workspace::channel_object(const conversation &c, bool full) const
{
	// A group DM always counts its own members. Without num_members, a channel counts every user
	// who is neither deleted nor a bot.
	const ojson &d = c.def;
	// Group DMs are private groups to the service, whatever their id.
	bool is_group = c.is_mpim || (!c.id.empty() && c.id[0] == 'G');
	bool is_private = c.is_mpim || bool_of(d, "is_private", is_group);
	// Without a creator in the file, a group DM uses its first member and other channels use self.
	std::string creator = str_of(d, "creator", c.is_mpim ? c.members.front() : self_);
	int64_t num = int_of(d, "num_members", -1);
	if (c.is_mpim) {
		num = static_cast<int64_t>(c.members.size());
	} else if (num < 0) {
		num = 0;
		for (const auto &u : users_)
			if (!bool_of(u, "deleted", false) && !bool_of(u, "is_bot", false))
				num++;
	}
	// An empty topic or purpose gets an empty creator and last_set 0. A set one gets the creator
	// and created + 3600; created 1697411600 gives last_set 1697415200.
	auto text_block = [&](const char *key) {
		ojson t;
		t["value"] = str_of(d, key);
		t["creator"] = str_of(d, key).empty() ? "" : creator;
		t["last_set"] = str_of(d, key).empty() ? 0 : c.created + 3600;
		return t;
	};
	ojson o;
	o["id"] = c.id;
	o["name"] = c.name;
	o["is_channel"] = !is_group;
	o["is_group"] = is_group;
	o["is_im"] = false;
	o["created"] = c.created;
	o["is_archived"] = bool_of(d, "is_archived", false);
	o["is_general"] = bool_of(d, "is_general", false);
	o["unlinked"] = 0;
	o["name_normalized"] = c.name;
	o["is_shared"] = false;
	o["parent_conversation"] = nullptr;
	o["creator"] = creator;
	o["is_ext_shared"] = false;
	o["is_org_shared"] = false;
	o["shared_team_ids"] = ojson::array({team_id_});
	o["pending_shared"] = ojson::array();
	o["pending_connected_team_ids"] = ojson::array();
	o["is_pending_ext_shared"] = false;
	o["is_member"] = c.is_mpim || bool_of(d, "is_member", true);
	o["is_private"] = is_private;
	o["is_mpim"] = c.is_mpim;
	if (full && c.is_mpim)
		put_read_state(o, c);
	else if (full)
		o["last_read"] = last_read_of(c.id);
	// created in milliseconds plus a fixed 123; im_object adds 456 the same way.
	o["updated"] = c.created * 1000 + 123;
	o["topic"] = text_block("topic");
	o["purpose"] = text_block("purpose");
	o["previous_names"] = d.value("previous_names", ojson::array());
	o["num_members"] = num;
	if (c.is_mpim)
		o["priority"] = 0;
	return o;
}

// A DM object names the other user. full adds the read state through put_read_state, and
// is_user_deleted follows that user's deleted flag.
ojson Workspace::im_object(const conversation &c, bool full) const
{
	const ojson *u = find_user(c.user);
	ojson o;
	o["id"] = c.id;
	o["created"] = c.created;
	o["is_archived"] = false;
	o["is_im"] = true;
	o["is_org_shared"] = false;
	o["context_team_id"] = team_id_;
	o["updated"] = c.created * 1000 + 456;
	o["user"] = c.user;
	o["is_user_deleted"] = u ? bool_of(*u, "deleted", false) : false;
	if (full)
		put_read_state(o, c);
	o["priority"] = 0;
	return o;
}

// The short channel form used inside search matches. For a DM, the name is the other user's id.
ojson Workspace::search_channel_object(const conversation &c) const
{
	bool is_group = !c.is_im && (c.is_mpim || (!c.id.empty() && c.id[0] == 'G'));
	ojson o;
	o["id"] = c.id;
	o["is_channel"] = !c.is_im && !is_group;
	o["is_group"] = is_group;
	o["is_im"] = c.is_im;
	o["is_mpim"] = c.is_mpim;
	o["is_shared"] = false;
	o["is_org_shared"] = false;
	o["is_ext_shared"] = false;
	o["is_private"] = c.is_im || c.is_mpim || bool_of(c.def, "is_private", is_group);
	o["name"] = c.is_im ? c.user : c.name;
	o["pending_shared"] = ojson::array();
	o["is_pending_ext_shared"] = false;
	return o;
}

/* ---- the methods -------------------------------------------------------- */

const Workspace::method_row Workspace::methods[] = {
    {"auth.test", &Workspace::auth_test},
    {"search.messages", &Workspace::search_messages},
    {"conversations.list", &Workspace::conversations_list},
    {"conversations.info", &Workspace::conversations_info},
    {"conversations.open", &Workspace::conversations_open},
    {"conversations.history", &Workspace::conversations_history},
    {"conversations.replies", &Workspace::conversations_replies},
    {"conversations.mark", &Workspace::conversations_mark},
    {"chat.postMessage", &Workspace::chat_post_message},
    {"chat.getPermalink", &Workspace::chat_get_permalink},
    {"users.info", &Workspace::users_info},
    {"emoji.list", &Workspace::emoji_list},
    {"files.info", &Workspace::files_info},
};

// A method counts as known only when it appears in the methods table.
bool Workspace::known_method(const std::string &method)
{
	for (const auto &row : methods)
		if (method == row.name)
			return true;
	return false;
}

// Auth is checked only for a known method, so an unknown method answers unknown_method even
// without a token.
api_answer Workspace::call(const api_request &request)
{
	for (const auto &row : methods) {
		if (request.method != row.name)
			continue;
		const char *err = auth_error(request);
		if (err)
			return fail(err);
		return (this->*row.fn)(request);
	}
	return fail("unknown_method");
}

// The token comes in the form (or, as the service also allows, as a Bearer
// header); a web-client session token is valid only with its d cookie.
const char *Workspace::auth_error(const api_request &r) const
{
	// A form token wins. Only when it is empty is an "Authorization: Bearer" header used, and when
	// several match, the last one counts.
	std::string token = param(r, "token");
	if (token.empty()) {
		for (const auto &h : r.headers)
			if (ieq(h.first, "Authorization") && h.second.rfind("Bearer ", 0) == 0)
				token = h.second.substr(7);
	}
	if (token.empty())
		return "not_authed";
	if (std::find(tokens_.begin(), tokens_.end(), token) == tokens_.end())
		return "invalid_auth";
	// Only tokens starting with xoxc- need the d cookie; any other listed token is accepted on its
	// own.
	if (token.rfind("xoxc-", 0) != 0)
		return nullptr;
	// With no d cookie in the file, xoxc- tokens can never authenticate.
	if (cookie_d_.empty())
		return "invalid_auth";
	for (const auto &h : r.headers) {
		if (!ieq(h.first, "Cookie"))
			continue;
		size_t pos = 0;
		const std::string &v = h.second;
		// Splits each Cookie header on ';', drops leading spaces, and requires an exact d=<value>:
		// "a=1; d=xyz" matches a file cookie of "xyz". Trailing spaces are kept and would break
		// the match.
		while (pos <= v.size()) {
			size_t end = v.find(';', pos);
			if (end == std::string::npos)
				end = v.size();
			std::string pair = v.substr(pos, end - pos);
			size_t b = pair.find_first_not_of(' ');
			pair = b == std::string::npos ? "" : pair.substr(b);
			if (pair.rfind("d=", 0) == 0 && pair.substr(2) == cookie_d_)
				return nullptr;
			pos = end + 1;
		}
	}
	return "invalid_auth";
}

api_answer Workspace::auth_test(const api_request &)
{
	ojson o;
	o["ok"] = true;
	o["url"] = "https://" + domain_ + ".slack.com/";
	o["team"] = team_name_;
	o["user"] = username_of(self_);
	o["team_id"] = team_id_;
	o["user_id"] = self_;
	o["is_enterprise_install"] = false;
	return json_answer(o);
}

// Case-insensitive (ASCII) substring search over the entity-decoded text of top-level messages and
// all replies in visible conversations. Joins, leaves and hidden messages are skipped, and hits
// are listed newest first, with equal ts kept in scan order.
api_answer Workspace::search_messages(const api_request &r)
{
	std::string query = param(r, "query");
	if (query.empty())
		return fail("invalid_arguments");
	std::string needle = lower_ascii(query);
	long count = 20, page = 1;
	// count defaults to 20 and page to 1, both clamped to 1..100. A non-numeric value parses to 0
	// and so becomes 1.
	if (!param(r, "count").empty())
		count = std::clamp(strtol(param(r, "count").c_str(), nullptr, 10), 1L, 100L);
	if (!param(r, "page").empty())
		page = std::clamp(strtol(param(r, "page").c_str(), nullptr, 10), 1L, 100L);

	struct hit {
		int64_t ts;
		const conversation *conv;
		const ojson *msg;
		const ojson *parent;
	};
	std::vector<hit> hits;
	auto consider = [&](const conversation &c, const ojson &m, const ojson *parent) {
		std::string subtype = str_of(m, "subtype");
		if (subtype == "channel_join" || subtype == "channel_leave" ||
		    bool_of(m, "hidden", false))
			return;
		std::string text = lower_ascii(unescape_entities(str_of(m, "text")));
		if (text.find(needle) != std::string::npos)
			hits.push_back({ts_parse(str_of(m, "ts")), &c, &m, parent});
	};
	for (const auto &c : convs_) {
		if (!visible(c))
			continue;
		auto it = messages_.find(c.id);
		if (it == messages_.end())
			continue;
		for (const auto &m : it->second) {
			consider(c, m, nullptr);
			if (m.contains("replies"))
				for (const auto &rep : m["replies"])
					consider(c, rep, &m);
		}
	}
	std::stable_sort(hits.begin(), hits.end(),
	                 [](const hit &a, const hit &b) { return a.ts > b.ts; });

	long total = static_cast<long>(hits.size());
	// Example: 45 hits with count 20 give 3 pages. Page 3 shows hits 40..44, with first 41 and
	// last 45. A page past the end returns no matches but still reports first and last from the
	// arithmetic.
	long pages = total == 0 ? 0 : (total + count - 1) / count;
	ojson matches = ojson::array();
	for (long i = (page - 1) * count; i < total && i < page * count; i++) {
		const hit &h = hits[i];
		const ojson &m = *h.msg;
		std::string ts = str_of(m, "ts");
		std::string user = str_of(m, "user");
		ojson o;
		// A stable iid per conversation and ts, so repeated searches give the same value.
		o["iid"] = uuid_for("iid" + h.conv->id + ts);
		o["team"] = team_id_;
		o["score"] = 0;
		o["channel"] = search_channel_object(*h.conv);
		o["type"] = "message";
		o["user"] = user;
		o["username"] = str_of(m, "username", username_of(user));
		o["ts"] = ts;
		if (m.contains("blocks"))
			o["blocks"] = m["blocks"];
		o["text"] = str_of(m, "text");
		o["permalink"] = permalink(h.conv->id, ts, h.parent ? str_of(*h.parent, "ts") : "");
		o["no_reactions"] = !m.contains("reactions");
		matches.push_back(o);
	}
	ojson pagination;
	pagination["total_count"] = total;
	pagination["page"] = page;
	pagination["per_page"] = count;
	pagination["page_count"] = pages;
	pagination["first"] = total == 0 ? 0 : (page - 1) * count + 1;
	pagination["last"] = std::min(total, page * count);
	ojson paging;
	paging["count"] = count;
	paging["total"] = total;
	paging["page"] = page;
	paging["pages"] = pages;
	ojson messages;
	messages["total"] = total;
	messages["pagination"] = pagination;
	messages["paging"] = paging;
	messages["matches"] = matches;
	ojson o;
	o["ok"] = true;
	o["query"] = query;
	o["messages"] = messages;
	return json_answer(o);
}

// A limit parameter: dflt when absent, not a number or below 1, else at
// most max.
static long limit_param(const api_request &r, long dflt, long max)
{
	// strtol reads a leading number, so "10x" gives 10; "abc", "0" and negatives give dflt.
	std::string v = param(r, "limit");
	if (v.empty())
		return dflt;
	long n = strtol(v.c_str(), nullptr, 10);
	if (n <= 0)
		return dflt;
	return std::min(n, max);
}

api_answer Workspace::conversations_list(const api_request &r)
{
	// types is a comma-separated list with spaces trimmed. An empty item (such as from a trailing
	// comma) or an unknown type fails the whole call with invalid_types.
	std::string types = param(r, "types");
	if (types.empty())
		types = "public_channel";
	std::set<std::string> want;
	size_t pos = 0;
	while (pos <= types.size()) {
		size_t end = types.find(',', pos);
		if (end == std::string::npos)
			end = types.size();
		std::string t = types.substr(pos, end - pos);
		t.erase(0, t.find_first_not_of(' '));
		t.erase(t.find_last_not_of(' ') + 1);
		static const char *const known[] = {"public_channel", "private_channel", "mpim",
		                                    "im"};
		if (std::find_if(std::begin(known), std::end(known),
		                 [&](const char *k) { return t == k; }) == std::end(known))
			return fail("invalid_types");
		want.insert(t);
		pos = end + 1;
	}
	bool exclude_archived =
	    param(r, "exclude_archived") == "true" || param(r, "exclude_archived") == "1";
	long limit = limit_param(r, 100, 1000);
	std::string start_id;
	// A cursor is base64 of "team:" followed by the id of the first conversation on the page.
	if (!param(r, "cursor").empty()) {
		std::string decoded = base64_decode(param(r, "cursor"));
		if (decoded.rfind("team:", 0) != 0)
			return fail("invalid_cursor");
		start_id = decoded.substr(5);
	}

	// As the service does, a page is cut from every conversation the user
	// can see ("virtual page" of `limit` entries) before types and
	// exclude_archived filter it: a page may come back short, even empty,
	// with a next_cursor that leads on.
	std::vector<const conversation *> virt;
	for (const auto &c : convs_)
		if (visible(c))
			virt.push_back(&c);
	// The cursor must name a visible conversation; the page starts there.
	size_t first = 0;
	if (!start_id.empty()) {
		while (first < virt.size() && virt[first]->id != start_id)
			first++;
		if (first == virt.size())
			return fail("invalid_cursor");
	}
	ojson channels = ojson::array();
	size_t i = first;
	// Example: limit 2 with visible C1 (public), G1 (private) and C2 (public), using the default
	// type. The page covers C1 and G1, returns only C1 and sets next_cursor to the encoding of
	// "team:C2".
	for (; i < virt.size() && static_cast<long>(i - first) < limit; i++) {
		const conversation &c = *virt[i];
		if (!want.count(kind_of(c)))
			continue;
		if (exclude_archived && bool_of(c.def, "is_archived", false))
			continue;
		channels.push_back(c.is_im ? im_object(c, false) : channel_object(c, false));
	}
	ojson meta;
	// next_cursor is empty only when the virtual page reached the last visible conversation.
	meta["next_cursor"] = i < virt.size() ? base64_encode("team:" + virt[i]->id) : "";
	ojson o;
	o["ok"] = true;
	o["channels"] = channels;
	o["response_metadata"] = meta;
	return json_answer(o);
}

api_answer Workspace::conversations_info(const api_request &r)
{
	// Unknown and hidden conversations both answer channel_not_found.
	const conversation *c = find_conversation(param(r, "channel"));
	if (!c || !visible(*c))
		return fail("channel_not_found");
	ojson o;
	o["ok"] = true;
	o["channel"] = c->is_im ? im_object(*c, true) : channel_object(*c, true);
	return json_answer(o);
}

// Returns the first existing DM with the user. Otherwise it builds an id from a hash of the user
// and a rising serial, upper-cased, and retries until no conversation has that id. A new DM is
// appended to convs_, so it is listed after every loaded conversation.
const Workspace::conversation *Workspace::open_dm(const std::string &user, bool *existed)
{
	for (const auto &c : convs_) {
		if (c.is_im && c.user == user) {
			*existed = true;
			return &c;
		}
	}
	*existed = false;
	conversation c;
	do {
		dm_serial_++;
		c.id = "D0" + hex_of(fnv1a(user + std::to_string(dm_serial_)), 9);
		for (char &ch : c.id)
			ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
	} while (find_conversation(c.id));
	c.is_im = true;
	c.user = user;
	c.created = now_micros() / 1000000;
	c.def["id"] = c.id;
	c.def["user"] = user;
	convs_.push_back(c);
	messages_[c.id];
	return &convs_.back();
}

api_answer Workspace::conversations_open(const api_request &r)
{
	bool return_im = param(r, "return_im") == "true" || param(r, "return_im") == "1";
	std::string channel = param(r, "channel");
	std::string users = param(r, "users");
	const conversation *c = nullptr;
	bool existed = false;
	if (!channel.empty()) {
		c = find_conversation(channel);
		// An explicit channel must be a DM or group DM and always answers already_open.
		if (!c || !(c->is_im || c->is_mpim))
			return fail("channel_not_found");
		existed = true;
	} else {
		if (users.empty())
			return fail("users_list_not_supplied");
		// Only a single user may be given; a comma-separated list answers not_supported.
		if (users.find(',') != std::string::npos)
			return fail("not_supported");
		const ojson *u = find_user(users);
		if (!u)
			return fail("user_not_found");
		if (bool_of(*u, "deleted", false))
			return fail("user_disabled");
		c = open_dm(users, &existed);
	}
	ojson o;
	o["ok"] = true;
	if (existed) {
		o["no_op"] = true;
		o["already_open"] = true;
	}
	// return_im gives the full object with read state; otherwise only the id is returned.
	if (return_im) {
		o["channel"] = c->is_mpim ? channel_object(*c, true) : im_object(*c, true);
	} else {
		ojson id;
		id["id"] = c->id;
		o["channel"] = id;
	}
	return json_answer(o);
}

// A ts of 1700000000.000042 gives the base64 of "next_ts:1700000000000042".
static std::string cursor_for(int64_t ts)
{
	std::string digits;
	for (char c : ts_format(ts))
		if (c != '.')
			digits += c;
	return base64_encode("next_ts:" + digits);
}

// The ts a "next_ts:<16 digits>" cursor points at; -1 when invalid.
static int64_t cursor_ts(const std::string &cursor)
{
	// Requires exactly 16 digits after the prefix and reads them as 10 digits of seconds and 6 of
	// fraction; anything else gives -1.
	std::string d = base64_decode(cursor);
	if (d.rfind("next_ts:", 0) != 0 || d.size() != 8 + 16)
		return -1;
	return ts_parse(d.substr(8, 10) + "." + d.substr(18));
}

// History: newest first. latest and oldest bound the window (exclusive
// unless inclusive=true). With oldest alone the page is the one closest to
// oldest, as the service pages forward; otherwise the one closest to latest.
api_answer Workspace::conversations_history(const api_request &r)
{
	const conversation *c = find_conversation(param(r, "channel"));
	if (!c || !visible(*c))
		return fail("channel_not_found");
	std::string latest_s = param(r, "latest"), oldest_s = param(r, "oldest");
	// An empty latest means no upper bound, and an oldest of -1 means no lower bound.
	int64_t latest = latest_s.empty() ? INT64_MAX : ts_parse(latest_s);
	int64_t oldest = oldest_s.empty() ? -1 : ts_parse(oldest_s);
	if (latest < 0)
		return fail("invalid_ts_latest");
	if (!oldest_s.empty() && oldest < 0)
		return fail("invalid_ts_oldest");
	bool inclusive = param(r, "inclusive") == "true" || param(r, "inclusive") == "1";
	long limit = limit_param(r, 100, 999);
	int64_t cursor = -1;
	// cursor is assigned inside the condition: only a given cursor is decoded, and one that fails
	// to decode ends the call.
	if (!param(r, "cursor").empty() && (cursor = cursor_ts(param(r, "cursor"))) < 0)
		return fail("invalid_cursor");
	// Paging forward only when oldest is given without latest; the window is then sorted oldest
	// first, so the page nearest oldest is kept.
	bool forward = !oldest_s.empty() && latest_s.empty();

	// The channel's messages are its top-level ones plus the thread replies
	// that were also sent to the channel (subtype thread_broadcast).
	struct entry {
		int64_t ts;
		const ojson *msg;
		const ojson *parent;
	};
	std::vector<entry> window;
	auto consider = [&](const ojson &m, const ojson *parent) {
		int64_t ts = ts_parse(str_of(m, "ts"));
		bool below = inclusive ? ts <= latest : ts < latest;
		bool above = oldest < 0 || (inclusive ? ts >= oldest : ts > oldest);
		// The cursor bound is inclusive because the cursor names the first entry left out of the
		// previous page.
		bool after_cursor = cursor < 0 || (forward ? ts >= cursor : ts <= cursor);
		if (below && above && after_cursor)
			window.push_back({ts, &m, parent});
	};
	for (const auto &m : messages_.at(c->id)) {
		consider(m, nullptr);
		if (m.contains("replies"))
			for (const auto &rep : m["replies"])
				if (str_of(rep, "subtype") == "thread_broadcast")
					consider(rep, &m);
	}
	std::stable_sort(window.begin(), window.end(), [forward](const entry &a, const entry &b) {
		return forward ? a.ts < b.ts : a.ts > b.ts;
	});
	// Example: limit 2 with entries [50,40,30,20,10] newest first. has_more is true, next_cursor
	// points at 30, the page is [50,40], and the next call keeps ts <= 30.
	bool has_more = static_cast<long>(window.size()) > limit;
	std::string next = has_more ? cursor_for(window[limit].ts) : "";
	if (has_more)
		window.resize(limit);
	// A forward page was collected oldest first and is reversed, so every page reads newest first.
	if (forward)
		std::reverse(window.begin(), window.end());

	ojson list = ojson::array();
	for (const entry &e : window)
		list.push_back(message_object(*e.msg, c->id, e.parent));
	ojson meta;
	meta["next_cursor"] = next;
	ojson o;
	o["ok"] = true;
	o["messages"] = list;
	o["has_more"] = has_more;
	o["pin_count"] = 0;
	o["channel_actions_ts"] = nullptr;
	o["channel_actions_count"] = 0;
	o["response_metadata"] = meta;
	return json_answer(o);
}

// Replies: the parent first, then the replies oldest first; "ok" comes
// after "has_more" as the service writes it.
api_answer Workspace::conversations_replies(const api_request &r)
{
	const conversation *c = find_conversation(param(r, "channel"));
	if (!c || !visible(*c))
		return fail("channel_not_found");
	const ojson *parent = nullptr;
	const ojson *m = find_message(c->id, ts_parse(param(r, "ts")), &parent);
	if (!m)
		return fail("thread_not_found");
	// A ts that names a reply answers the whole thread of its parent.
	if (parent)
		m = parent;
	std::string latest_s = param(r, "latest"), oldest_s = param(r, "oldest");
	int64_t latest = latest_s.empty() ? INT64_MAX : ts_parse(latest_s);
	int64_t oldest = oldest_s.empty() ? -1 : ts_parse(oldest_s);
	if (latest < 0)
		return fail("invalid_ts_latest");
	if (!oldest_s.empty() && oldest < 0)
		return fail("invalid_ts_oldest");
	bool inclusive = param(r, "inclusive") == "true" || param(r, "inclusive") == "1";
	long limit = limit_param(r, 1000, 1000);
	int64_t cursor = -1;
	if (!param(r, "cursor").empty() && (cursor = cursor_ts(param(r, "cursor"))) < 0)
		return fail("invalid_cursor");

	std::vector<const ojson *> replies;
	if (m->contains("replies")) {
		for (const auto &rep : (*m)["replies"]) {
			int64_t ts = ts_parse(str_of(rep, "ts"));
			bool below = inclusive ? ts <= latest : ts < latest;
			bool above = oldest < 0 || (inclusive ? ts >= oldest : ts > oldest);
			if (below && above && (cursor < 0 || ts >= cursor))
				replies.push_back(&rep);
		}
	}
	// The parent takes one place of limit, but at least one reply always fits. With limit 3 and 5
	// replies: 2 replies, has_more, and the cursor at the third reply.
	long room = std::max(1L, limit - 1);
	bool has_more = static_cast<long>(replies.size()) > room;
	std::string next = has_more ? cursor_for(ts_parse(str_of(*replies[room], "ts"))) : "";
	if (has_more)
		replies.resize(room);

	ojson list = ojson::array();
	list.push_back(message_object(*m, c->id, nullptr));
	for (const ojson *rep : replies)
		list.push_back(message_object(*rep, c->id, m));
	ojson meta;
	meta["next_cursor"] = next;
	ojson o;
	o["messages"] = list;
	o["has_more"] = has_more;
	o["ok"] = true;
	o["response_metadata"] = meta;
	return json_answer(o);
}

api_answer Workspace::conversations_mark(const api_request &r)
{
	const conversation *c = find_conversation(param(r, "channel"));
	if (!c || !visible(*c))
		return fail("channel_not_found");
	// Any parseable ts is accepted and stored as given, even one that no message has.
	if (ts_parse(param(r, "ts")) < 0)
		return fail("invalid_timestamp");
	marks_[c->id] = param(r, "ts");
	ojson o;
	o["ok"] = true;
	return json_answer(o);
}

// channel may be an id, a name, or a user id; a user id first opens or reuses a DM with that user.
api_answer Workspace::chat_post_message(const api_request &r)
{
	std::string channel = param(r, "channel");
	const conversation *c = resolve_channel_param(channel);
	if (!c && find_user(channel)) {
		bool existed = false;
		c = open_dm(channel, &existed);
	}
	if (!c || !visible(*c))
		return fail("channel_not_found");
	// DMs skip both checks. Other conversations refuse when archived or when is_member is false in
	// the file.
	if (!c->is_im && bool_of(c->def, "is_archived", false))
		return fail("is_archived");
	if (!c->is_im && !bool_of(c->def, "is_member", true))
		return fail("not_in_channel");
	std::string text = param(r, "text");
	if (text.empty())
		return fail("no_text");
	std::string thread_ts = param(r, "thread_ts");
	ojson *parent = nullptr;
	// Replying to a reply attaches to that reply's parent, so threads stay one level deep.
	if (!thread_ts.empty()) {
		ojson *grand = nullptr;
		parent = find_message(c->id, ts_parse(thread_ts), &grand);
		if (!parent)
			return fail("thread_not_found");
		if (grand)
			parent = grand;
	}
	std::string ts = next_ts();
	ojson stored;
	stored["ts"] = ts;
	stored["user"] = self_;
	// The text is stored in the form history later returns: invalid UTF-8 replaced, then &, < and
	// > escaped outside markup.
	stored["text"] = escape_posted_text(utf8_sanitize(text));
	stored["client_msg_id"] = uuid_for("post" + c->id + ts);
	// A thread reply goes only into its parent's replies, not into the conversation's top-level
	// list.
	if (parent) {
		stored["thread_ts"] = str_of(*parent, "ts");
		if (!parent->contains("replies"))
			(*parent)["replies"] = ojson::array();
		(*parent)["replies"].push_back(stored);
	} else {
		messages_[c->id].push_back(stored);
	}

	ojson msg;
	msg["user"] = self_;
	msg["type"] = "message";
	msg["ts"] = ts;
	msg["client_msg_id"] = stored["client_msg_id"];
	msg["text"] = stored["text"];
	msg["team"] = team_id_;
	// Blocks appear only in this answer. The stored message has none, so history and replies show
	// it without blocks.
	msg["blocks"] = blocks_for(stored["text"].get<std::string>(), c->id + ts);
	if (parent) {
		msg["thread_ts"] = str_of(*parent, "ts");
		msg["parent_user_id"] = str_of(*parent, "user");
	}
	ojson o;
	o["ok"] = true;
	o["channel"] = c->id;
	o["ts"] = ts;
	o["message"] = msg;
	return json_answer(o);
}

api_answer Workspace::chat_get_permalink(const api_request &r)
{
	const conversation *c = find_conversation(param(r, "channel"));
	if (!c || !visible(*c))
		return fail("channel_not_found");
	const ojson *parent = nullptr;
	const ojson *m = find_message(c->id, ts_parse(param(r, "message_ts")), &parent);
	if (!m)
		return fail("message_not_found");
	ojson o;
	o["ok"] = true;
	o["permalink"] = permalink(c->id, str_of(*m, "ts"), parent ? str_of(*parent, "ts") : "");
	o["channel"] = c->id;
	return json_answer(o);
}

// Time zones the sample uses, with the labels and offsets of December.
static void tz_info(const std::string &tz, std::string *label, int *offset)
{
	// A zone not in the table falls back to a label for Coordinated Universal Time and offset 0.
	static const struct {
		const char *tz;
		const char *label;
		int offset;
	} zones[] = {
	    {"America/Los_Angeles", "Pacific Standard Time", -28800},
	    {"America/Denver", "Mountain Standard Time", -25200},
	    {"America/Chicago", "Central Standard Time", -21600},
	    {"America/New_York", "Eastern Standard Time", -18000},
	    {"America/Sao_Paulo", "Brasilia Standard Time", -10800},
	    {"Europe/London", "Greenwich Mean Time", 0},
	    {"Europe/Lisbon", "Western European Time", 0},
	    {"Europe/Paris", "Central European Time", 3600},
	    {"Europe/Berlin", "Central European Time", 3600},
	    {"Europe/Madrid", "Central European Time", 3600},
	    {"Europe/Warsaw", "Central European Time", 3600},
	    {"Asia/Kolkata", "India Standard Time", 19800},
	    {"Asia/Tokyo", "Japan Standard Time", 32400},
	};
	for (const auto &z : zones) {
		if (tz == z.tz) {
			*label = z.label;
			*offset = z.offset;
			return;
		}
	}
	*label = "Coordinated Universal Time";
	*offset = 0;
}

api_answer Workspace::users_info(const api_request &r)
{
	// A user's first and last name come from splitting real_name at its first space: "Jo Ann Bee"
	// gives "Jo" and "Ann Bee". A name without a space leaves last_name empty.
	const ojson *u = find_user(param(r, "user"));
	if (!u)
		return fail("user_not_found");
	std::string id = str_of(*u, "id");
	std::string real_name = str_of(*u, "real_name");
	std::string display = str_of(*u, "display_name");
	bool deleted = bool_of(*u, "deleted", false);
	bool is_bot = bool_of(*u, "is_bot", false);
	std::string tz = str_of(*u, "tz", "Europe/London");
	std::string tz_label;
	int tz_offset = 0;
	tz_info(tz, &tz_label, &tz_offset);
	// A zone the table does not know comes with its own label and offset.
	tz_label = str_of(*u, "tz_label", tz_label);
	tz_offset = static_cast<int>(int_of(*u, "tz_offset", tz_offset));
	// The avatar hash and the image URLs derive from the user id, so they stay the same on every
	// run.
	std::string hash = hex_of(fnv1a(id), 12);
	std::string first = real_name.substr(0, real_name.find(' '));
	std::string last = real_name.find(' ') == std::string::npos
	                       ? ""
	                       : real_name.substr(real_name.find(' ') + 1);

	ojson profile;
	profile["title"] = str_of(*u, "title");
	profile["phone"] = "";
	profile["skype"] = "";
	profile["real_name"] = real_name;
	profile["real_name_normalized"] = normalize_name(real_name);
	profile["display_name"] = display;
	profile["display_name_normalized"] = normalize_name(display);
	profile["fields"] = nullptr;
	profile["status_text"] = str_of(*u, "status_text");
	profile["status_emoji"] = str_of(*u, "status_emoji");
	profile["status_emoji_display_info"] = ojson::array();
	profile["status_expiration"] = 0;
	profile["avatar_hash"] = hash;
	if (is_bot) {
		profile["bot_id"] = str_of(*u, "bot_id");
		profile["api_app_id"] = str_of(*u, "app_id");
		profile["always_active"] = false;
	}
	profile["first_name"] = first;
	profile["last_name"] = last;
	for (int size : {24, 32, 48, 72, 192, 512})
		profile["image_" + std::to_string(size)] = "https://secure.gravatar.com/avatar/" +
		                                           hash + ".jpg?s=" + std::to_string(size) +
		                                           "&d=mp";
	profile["status_text_canonical"] = "";
	profile["team"] = team_id_;

	ojson user;
	user["id"] = id;
	user["team_id"] = team_id_;
	user["name"] = str_of(*u, "name");
	user["deleted"] = deleted;
	// A deleted user gets only id, team_id, name, deleted, profile, is_bot, is_app_user and
	// updated.
	if (deleted) {
		// A deactivated account keeps only its profile.
		user["profile"] = profile;
		user["is_bot"] = is_bot;
		user["is_app_user"] = false;
		user["updated"] = 1790000000;
	} else {
		// Without a color in the file, six hex digits come from a hash of the id.
		user["color"] = str_of(*u, "color", hex_of(fnv1a(id + "color"), 6));
		user["real_name"] = real_name;
		user["tz"] = tz;
		user["tz_label"] = tz_label;
		user["tz_offset"] = tz_offset;
		user["profile"] = profile;
		user["is_admin"] = bool_of(*u, "is_admin", false);
		user["is_owner"] = bool_of(*u, "is_owner", false);
		user["is_primary_owner"] = bool_of(*u, "is_primary_owner", false);
		user["is_restricted"] = false;
		user["is_ultra_restricted"] = false;
		user["is_bot"] = is_bot;
		user["is_app_user"] = false;
		user["updated"] = 1790000000;
		user["is_email_confirmed"] = !is_bot;
		user["who_can_share_contact_card"] = "EVERYONE";
	}
	ojson o;
	o["ok"] = true;
	o["user"] = user;
	return json_answer(o);
}

api_answer Workspace::emoji_list(const api_request &)
{
	ojson o;
	o["ok"] = true;
	o["emoji"] = emoji_;
	// cache_ts comes from emoji_cache_ts in the file, else a fixed value.
	o["cache_ts"] = str_of(doc_, "emoji_cache_ts", "1790000000.000000");
	return json_answer(o);
}

api_answer Workspace::files_info(const api_request &r)
{
	// Looks through every stored message and reply, in messages_ order, for the first file with
	// this id; an empty id never matches.
	std::string id = param(r, "file");
	for (const auto &entry : messages_) {
		for (const auto &m : entry.second) {
			std::vector<const ojson *> candidates = {&m};
			if (m.contains("replies"))
				for (const auto &rep : m["replies"])
					candidates.push_back(&rep);
			for (const ojson *msg : candidates) {
				if (!msg->contains("files") || !(*msg)["files"].is_array())
					continue;
				for (const auto &f : (*msg)["files"]) {
					if (str_of(f, "id") != id || id.empty())
						continue;
					ojson meta;
					meta["next_cursor"] = "";
					ojson o;
					o["ok"] = true;
					o["file"] = file_object(f, *msg, entry.first, true);
					o["comments"] = ojson::array();
					o["response_metadata"] = meta;
					return json_answer(o);
				}
			}
		}
	}
	return fail("file_not_found");
}

/* ---- another client's doings --------------------------------------------- */

bool Workspace::post(const ojson &req, std::string *ts_out, std::string *channel_out,
                     std::string *error)
{
	// Adds a message as another participant would. It checks the channel, the user (which may be
	// empty only for bot_message), membership in DMs and group DMs, the shape of lists, and that
	// there is a body, then stores the message the way chat_post_message does.
	auto refuse = [&](const char *code) {
		*error = code;
		return false;
	};
	if (!req.is_object())
		return refuse("invalid_arguments");
	const conversation *c = resolve_channel_param(str_of(req, "channel"));
	if (!c)
		return refuse("channel_not_found");
	std::string subtype = str_of(req, "subtype");
	std::string user = str_of(req, "user");
	if (user.empty() && subtype != "bot_message")
		return refuse("user_not_found");
	if (!user.empty()) {
		const ojson *u = find_user(user);
		if (!u)
			return refuse("user_not_found");
		if (bool_of(*u, "deleted", false))
			return refuse("user_disabled");
		// In a DM only self and the other user may post, and in a group DM only its members; any
		// user may post in a channel.
		bool party = c->is_im     ? user == self_ || user == c->user
		             : c->is_mpim ? std::find(c->members.begin(), c->members.end(), user) !=
		                                c->members.end()
		                          : true;
		if (!party)
			return refuse("not_in_channel");
	}
	for (const char *list : {"attachments", "files", "reactions"}) {
		if (!req.contains(list))
			continue;
		if (!req[list].is_array())
			return refuse("invalid_arguments");
		for (const auto &item : req[list])
			if (!item.is_object())
				return refuse("invalid_arguments");
	}
	// Each reaction needs a name and a users array; put_reactions derives count from users.
	for (const auto &r : req.value("reactions", ojson::array()))
		if (str_of(r, "name").empty() || !r.value("users", ojson()).is_array())
			return refuse("invalid_arguments");
	// bot_profile may be an object or a boolean. false is dropped when keys are copied, which
	// leads message_object to the old-style bot layout.
	if (req.contains("bot_profile") && !req["bot_profile"].is_object() &&
	    !req["bot_profile"].is_boolean())
		return refuse("invalid_arguments");
	std::string text = str_of(req, "text");
	bool has_body = !text.empty() || !req.value("attachments", ojson::array()).empty() ||
	                !req.value("files", ojson::array()).empty() ||
	                (req.contains("blocks") && req["blocks"].is_array() && !req["blocks"].empty());
	if (!has_body)
		return refuse("no_text");
	std::string thread_ts = str_of(req, "thread_ts");
	ojson *parent = nullptr;
	if (!thread_ts.empty()) {
		ojson *grand = nullptr;
		parent = find_message(c->id, ts_parse(thread_ts), &grand);
		if (!parent)
			return refuse("thread_not_found");
		if (grand)
			parent = grand;
	}

	std::string ts = next_ts();
	ojson stored;
	stored["ts"] = ts;
	if (!user.empty())
		stored["user"] = user;
	stored["text"] = escape_posted_text(utf8_sanitize(text));
	// reply_broadcast on a reply turns it into thread_broadcast, replacing any subtype given in
	// the request.
	if (parent && bool_of(req, "reply_broadcast", false))
		subtype = "thread_broadcast";
	if (!subtype.empty())
		stored["subtype"] = subtype;
	// Only these keys pass from the request into the stored message; anything else in the request
	// is ignored.
	for (const char *key :
	     {"username", "bot_id", "app_id", "bot_profile", "attachments", "files", "reactions",
	      "blocks", "edited", "hidden", "topic"})
		if (req.contains(key) && !(key == std::string("bot_profile") && req[key] == false))
			stored[key] = req[key];
	if (parent) {
		stored["thread_ts"] = str_of(*parent, "ts");
		if (!parent->contains("replies"))
			(*parent)["replies"] = ojson::array();
		(*parent)["replies"].push_back(stored);
	} else {
		messages_[c->id].push_back(stored);
	}
	*ts_out = ts;
	*channel_out = c->id;
	return true;
}

// An empty ts marks up to the newest message, a broadcast reply included, or to
// "0000000000.000000" when there is none. Unlike conversations.mark, channel names are accepted
// here too.
bool Workspace::mark(const ojson &req, std::string *channel_out, std::string *last_read,
                     std::string *error)
{
	const conversation *c =
	    req.is_object() ? resolve_channel_param(str_of(req, "channel")) : nullptr;
	if (!c || !visible(*c)) {
		*error = "channel_not_found";
		return false;
	}
	std::string to = str_of(req, "ts");
	if (to.empty()) {
		const ojson *parent = nullptr;
		const ojson *newest = newest_message(*c, &parent);
		to = newest ? str_of(*newest, "ts") : "0000000000.000000";
	} else if (ts_parse(to) < 0) {
		*error = "invalid_timestamp";
		return false;
	}
	marks_[c->id] = to;
	*channel_out = c->id;
	*last_read = to;
	return true;
}

// Replaces the text with its escaped form and drops any stored blocks, so answers carry none for
// this message. It stamps edited with the message's user, or self when it has none, and a fresh ts
// from next_ts.
bool Workspace::edit(const ojson &req, std::string *channel_out, std::string *error)
{
	const conversation *c =
	    req.is_object() ? resolve_channel_param(str_of(req, "channel")) : nullptr;
	if (!c) {
		*error = "channel_not_found";
		return false;
	}
	ojson *parent = nullptr;
	ojson *m = find_message(c->id, ts_parse(str_of(req, "ts")), &parent);
	if (!m) {
		*error = "message_not_found";
		return false;
	}
	const std::string text = str_of(req, "text");
	if (text.empty()) {
		*error = "no_text";
		return false;
	}
	(*m)["text"] = escape_posted_text(utf8_sanitize(text));
	m->erase("blocks");
	ojson mark;
	mark["user"] = m->contains("user") ? (*m)["user"] : ojson(self_);
	mark["ts"] = next_ts();
	(*m)["edited"] = mark;
	*channel_out = c->id;
	return true;
}

// Every entry with that ts in the list is removed. Removing a thread parent takes its replies with
// it, since they are stored inside it.
bool Workspace::remove(const ojson &req, std::string *channel_out, std::string *error)
{
	const conversation *c =
	    req.is_object() ? resolve_channel_param(str_of(req, "channel")) : nullptr;
	if (!c) {
		*error = "channel_not_found";
		return false;
	}
	ojson *parent = nullptr;
	const int64_t ts = ts_parse(str_of(req, "ts"));
	if (!find_message(c->id, ts, &parent)) {
		*error = "message_not_found";
		return false;
	}
	auto gone = [&](const ojson &m) { return ts_parse(str_of(m, "ts")) == ts; };
	if (parent) {
		ojson kept = ojson::array();
		for (const auto &r : (*parent)["replies"])
			if (!gone(r))
				kept.push_back(r);
		(*parent)["replies"] = kept;
	} else {
		auto &list = messages_[c->id];
		list.erase(std::remove_if(list.begin(), list.end(), gone), list.end());
	}
	*channel_out = c->id;
	return true;
}

/* ---- control views ------------------------------------------------------ */

bool Workspace::stored_messages(const std::string &channel, ojson *out) const
{
	// Copies the top-level list as stored, with replies nested inside their parents; an unknown
	// channel id gives false and leaves *out unchanged.
	auto it = messages_.find(channel);
	if (it == messages_.end())
		return false;
	*out = ojson::array();
	for (const auto &m : it->second)
		out->push_back(m);
	return true;
}

// Every mark set since loading, as channel id to ts; marks from the file's last_read are not
// included.
ojson Workspace::marks() const
{
	ojson o = ojson::object();
	for (const auto &kv : marks_)
		o[kv.first] = kv.second;
	return o;
}
