/* Shared fixture of the flow tests, which run without a display: a
 * recording view installed in flows/view (what the screens would show, the
 * banner texts in order), the real transport against the loopback fake
 * workspace, a fixed clock, a temporary data directory, and readers of
 * what the fake received. Include from one test file per program. */
#ifndef TIDEWICK_TESTS_FLOWS_FLOWS_FIXTURE_H
#define TIDEWICK_TESTS_FLOWS_FLOWS_FIXTURE_H

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/models.h"
#include "client/http.h"
#include "client/slack.h"
#include "client/slack_hooks.h"
#include "client/users_cache.h"
#include "client/users_cache_hooks.h"
#include "flows/flow.h"
#include "flows/pass_hooks.h"
#include "flows/roster.h"
#include "flows/roster_hooks.h"
#include "flows/view.h"
#include "merge/quote_cache.h"
#include "model/clock.h"
#include "model/clock_hooks.h"
#include "model/model.h"
#include "support/fake_slack.h"
#include "support/files.h"

namespace flowtest
{

using nlohmann::json;

/* ---- the recording view ---- */

/* One screen as the flows handed it over, copied during the call. */
struct shown {
	int screen = SCREEN_NONE;
	std::string channel, title, thread_ts, query, note;
	std::vector<std::string> rows; /* ids or ts of the rows, in order */
	std::vector<std::string> authors, titles, bodies, thread_of;
	std::vector<std::string> times, days, metas; /* messages; "<none>" for an absent mark */
	std::vector<int> unread, marked;
	int has_older = -1, has_newer = -1;
	int page = -1, pages = -1; /* the page shown of a paged screen */
	int first = 0, end = 0;    /* the rows [first, end) of the page shown */
	int newest = -1;           /* the page ends with the newest row */
	std::string new_above;     /* the row the "new" line goes above */
	std::string answered_author, answered_body, draft; /* compose */
	std::string kept_thread;                           /* a draft handed over */
	int background = 0; /* painted as a background change (view_background) */

	/* The rows of the page shown (the recording view's pages hold
	 * page_size rows). */
	std::vector<std::string> page_rows() const;
};

/* Rows per page of the recording view's paged screens. */
inline int page_size = 10;

/* Page shown of count rows asked for page (search): the last one when
 * there are fewer, as the screens do. */
inline void rec_page(shown *s, int count, int32_t page, struct ui_page *out)
{
	int pages = count > 0 ? (count + page_size - 1) / page_size : 1;
	s->pages = pages;
	s->page = page < 0 ? 0 : page >= pages ? pages - 1 : page;
	s->first = s->page * page_size;
	s->end = std::min(count, s->first + page_size);
	if (out) {
		*out = ui_page{};
		out->page = s->page;
		out->pages = s->pages;
	}
}

/* The page of rows (oldest first, page_size a page) that holds the
 * anchor, as the screens lay pages out: back from the newest row,
 * numbered from the oldest. */
inline void rec_anchor(shown *s, const struct ui_message_item *items, int n,
                       const struct ui_anchor *at, struct ui_page *out)
{
	const int P = page_size;
	const int pages = n > 0 ? (n + P - 1) / P : 1;
	auto page_of = [&](int r) { return r >= n ? pages - 1 : pages - 1 - (n - 1 - r) / P; };
	int k = pages - 1;
	if (at && at->kind != UI_ANCHOR_NEWEST && n > 0) {
		const char *ts = at->ts ? at->ts : "";
		int row = 0;
		while (row < n && ts_cmp(items[row].ts, ts) < 0)
			row++;
		const bool exact = row < n && ts_cmp(items[row].ts, ts) == 0;
		if (at->kind == UI_ANCHOR_AFTER)
			k = page_of(exact ? row + 1 : row);
		else if (at->kind == UI_ANCHOR_BEFORE)
			k = row == 0 ? 0 : page_of(row - 1);
		else
			k = page_of(row);
	}
	s->first = std::max(0, n - (pages - k) * P);
	s->end = std::max(0, n - (pages - 1 - k) * P);
	s->page = k;
	s->pages = pages;
	s->newest = k == pages - 1;
	if (out) {
		*out = ui_page{};
		out->page = s->page;
		out->pages = s->pages;
		out->newest = s->newest;
		if (s->end > s->first) {
			snprintf(out->first_ts, sizeof out->first_ts, "%s", items[s->first].ts);
			snprintf(out->last_ts, sizeof out->last_ts, "%s", items[s->end - 1].ts);
		}
	}
}

inline std::vector<std::string> shown::page_rows() const
{
	std::vector<std::string> out;
	for (int i = first; i < end && i < (int)rows.size(); i++)
		out.push_back(rows[(size_t)i]);
	return out;
}

struct recording {
	std::vector<std::string> banners; /* every banner text, in order */
	std::vector<shown> screens;       /* every screen shown, in order */
	std::vector<shown> drafts;        /* every draft handed to the screens */
	int current_screen = SCREEN_NONE; /* the last one shown */
	int background = 0;               /* between view_background(1) and (0) */

	/* Forgets what was shown so far; the current screen stays. */
	void clear()
	{
		banners.clear();
		screens.clear();
	}

	const std::string &banner() const
	{
		static const std::string none = "<none>";
		return banners.empty() ? none : banners.back();
	}
	const shown &last() const
	{
		static const shown nothing;
		return screens.empty() ? nothing : screens.back();
	}
	int current() const
	{
		return current_screen;
	}
};

inline recording view;

inline std::string text(const char *s)
{
	return s ? s : "";
}

inline void rec_banner(const char *t)
{
	view.banners.push_back(text(t));
}

inline std::string mark(const char *s)
{
	return s ? s : "<none>";
}

inline void rec_home(const struct ui_channel_item *items, int count)
{
	shown s;
	s.screen = SCREEN_HOME;
	for (int i = 0; i < count; i++) {
		s.rows.push_back(text(items[i].id));
		s.titles.push_back(text(items[i].name) + (items[i].is_dm ? "@" : "#"));
		s.unread.push_back(items[i].unread);
		s.bodies.push_back(mark(items[i].preview));
		s.times.push_back(mark(items[i].time));
	}
	s.background = view.background;
	view.screens.push_back(s);
	view.current_screen = s.screen;
}

inline void rec_messages(shown *s, const struct ui_message_item *items, int count)
{
	for (int i = 0; i < count; i++) {
		s->rows.push_back(text(items[i].ts));
		s->authors.push_back(text(items[i].author));
		s->bodies.push_back(text(items[i].body));
		s->times.push_back(text(items[i].time));
		s->days.push_back(mark(items[i].day));
		s->metas.push_back(mark(items[i].meta));
		s->thread_of.push_back(mark(items[i].thread_ts));
	}
}

inline void rec_channel(const char *channel, const char *title, const struct ui_message_item *items,
                        int count, int has_older, int has_newer, const struct ui_anchor *at,
                        const char *new_above, struct ui_page *out)
{
	shown s;
	s.screen = SCREEN_CHANNEL;
	s.channel = text(channel);
	s.title = text(title);
	s.has_older = has_older;
	s.has_newer = has_newer;
	s.new_above = text(new_above);
	rec_messages(&s, items, count);
	rec_anchor(&s, items, count, at, out);
	s.background = view.background;
	view.screens.push_back(s);
	view.current_screen = s.screen;
}

inline void rec_thread(const char *channel, const char *title, const char *thread_ts,
                       const struct ui_message_item *items, int count, int has_older, int has_newer,
                       const struct ui_anchor *at, const char *new_above, struct ui_page *out)
{
	shown s;
	s.screen = SCREEN_THREAD;
	s.channel = text(channel);
	s.title = text(title);
	s.thread_ts = text(thread_ts);
	s.has_older = has_older;
	s.has_newer = has_newer;
	s.new_above = text(new_above);
	rec_messages(&s, items, count);
	rec_anchor(&s, items, count, at, out);
	s.background = view.background;
	view.screens.push_back(s);
	view.current_screen = s.screen;
}

inline void rec_compose(const char *channel, const char *title, const char *thread_ts,
                        const char *answered_author, const char *answered_body, const char *draft)
{
	shown s;
	s.screen = SCREEN_COMPOSE;
	s.channel = text(channel);
	s.title = text(title);
	s.thread_ts = text(thread_ts);
	s.answered_author = text(answered_author);
	s.answered_body = text(answered_body);
	s.draft = text(draft);
	s.background = view.background;
	view.screens.push_back(s);
	view.current_screen = s.screen;
}

inline void rec_search(const char *query, const struct ui_search_item *items, int count,
                       int has_previous, int has_next, int32_t page, struct ui_page *out)
{
	shown s;
	s.screen = SCREEN_SEARCH;
	s.query = text(query);
	s.has_older = has_next;
	s.has_newer = has_previous;
	rec_page(&s, count, page, out);
	for (int i = 0; i < count; i++) {
		s.rows.push_back(text(items[i].channel) + "/" + text(items[i].ts));
		s.titles.push_back(text(items[i].title));
		s.thread_of.push_back(items[i].thread_ts ? items[i].thread_ts : "<none>");
		s.bodies.push_back(text(items[i].body));
		s.authors.push_back(text(items[i].author));
		s.times.push_back(text(items[i].when));
	}
	s.background = view.background;
	view.screens.push_back(s);
	view.current_screen = s.screen;
}

inline void rec_regrab(void)
{
	shown s;
	s.screen = SCREEN_REGRAB;
	s.background = view.background;
	view.screens.push_back(s);
	view.current_screen = s.screen;
}

inline void rec_picker(const char *title, const char *note, const struct ui_pick_item *items,
                       int count, int32_t page, struct ui_page *out)
{
	shown s;
	s.screen = SCREEN_PICKER;
	s.title = text(title);
	s.note = text(note);
	rec_page(&s, count, page, out);
	s.has_older = s.page > 0;
	s.has_newer = s.page < s.pages - 1;
	for (int i = 0; i < count; i++) {
		s.rows.push_back(text(items[i].id));
		s.titles.push_back(text(items[i].name) + (items[i].is_dm ? "@" : "#"));
		s.marked.push_back(items[i].marked);
		s.unread.push_back(items[i].unread);
	}
	if (out && s.end > s.first) {
		snprintf(out->first_ts, sizeof out->first_ts, "%s", items[s.first].id);
		snprintf(out->last_ts, sizeof out->last_ts, "%s", items[s.end - 1].id);
	}
	s.background = view.background;
	view.screens.push_back(s);
	view.current_screen = s.screen;
}

inline void rec_unreads(const char *note, const struct ui_unread_item *items, int count,
                        int32_t page, struct ui_page *out)
{
	shown s;
	s.screen = SCREEN_UNREADS;
	s.note = text(note);
	rec_page(&s, count, page, out);
	for (int i = 0; i < count; i++) {
		s.rows.push_back(text(items[i].id));
		s.titles.push_back(text(items[i].name) + (items[i].is_dm ? "@" : "#"));
		s.unread.push_back(items[i].count);
		s.marked.push_back(items[i].mentions);
		s.bodies.push_back(text(items[i].preview));
		s.times.push_back(text(items[i].time));
	}
	view.screens.push_back(s);
	view.current_screen = s.screen;
}

/* A draft handed to the screens, in the drafts list; the screens stay. */
inline void rec_keep_draft(const char *channel, const char *thread_ts, const char *typed)
{
	shown s;
	s.channel = text(channel);
	s.kept_thread = text(thread_ts);
	s.draft = typed ? std::string(typed) : "<none>";
	view.drafts.push_back(s);
}

inline int rec_current(void)
{
	return view.current();
}

inline void rec_background(int on)
{
	view.background = on;
}

inline const struct view_ops recording_ops = {
    .banner_set = rec_banner,
    .show_home = rec_home,
    .show_channel = rec_channel,
    .show_thread = rec_thread,
    .show_compose = rec_compose,
    .show_search = rec_search,
    .show_regrab = rec_regrab,
    .current_screen = rec_current,
    .show_picker = rec_picker,
    .show_unreads = rec_unreads,
    .keep_draft = rec_keep_draft,
    .background = rec_background,
};

/* ---- the fixture ---- */

inline int64_t fixed_clock(void *user)
{
	return *static_cast<int64_t *>(user);
}

inline void no_sleep(void *user, int seconds)
{
	static_cast<std::vector<int> *>(user)->push_back(seconds);
}

class Flows : public ::testing::Test
{
      protected:
	/* The sample workspace, or the one named. */
	explicit Flows(const std::string &workspace = "") : fake(workspace)
	{
	}
	void SetUp() override
	{
		view = recording{};
		page_size = 10;
		view_install(&recording_ops);
		now = 1800000000;
		clock_set(fixed_clock, &now);
		pass_reset();
		roster_reset();
		users_cache_reset();
		quote_cache_reset();
		slack_session_reset();
		slack_set_log(nullptr, nullptr);
		slack_set_sleep(no_sleep, &sleeps);
		ASSERT_EQ(http_transport_init(&transport), 0);
		slack_set_api_base(fake.api_base().c_str());
		char tmpl[] = "/tmp/tw-flows-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		cfg = std::make_unique<struct config>();
		snprintf(cfg->token, sizeof cfg->token, "xoxp-1111-2222-sample");
		snprintf(cfg->data_dir, sizeof cfg->data_dir, "%s", dir.c_str());
		m = new_model();
		model_init(m.get(), 8);
	}
	void TearDown() override
	{
		view_install(nullptr);
		clock_set(nullptr, nullptr);
		pass_reset();
		roster_reset();
		http_transport_cleanup(&transport);
		slack_set_api_base(nullptr);
		slack_set_sleep(nullptr, nullptr);
		slack_set_log(default_log, nullptr);
		users_cache_reset();
		quote_cache_reset();
		std::filesystem::remove_all(dir);
	}

	/* The fake's requests of one method (all with ""), as form maps. */
	std::vector<std::map<std::string, std::string>> asked(const std::string &method = "")
	{
		std::vector<std::map<std::string, std::string>> out;
		for (const auto &r : fake.requests()) {
			if (!method.empty() && r["method"] != method)
				continue;
			std::map<std::string, std::string> form;
			form["_method"] = r["method"];
			for (const auto &kv : r["form"])
				form[kv[0]] = kv[1];
			out.push_back(form);
		}
		return out;
	}
	/* The conversations.history requests of refreshes and pages (quote
	 * fetches, which ask inclusive=true, left out). */
	std::vector<std::map<std::string, std::string>> history()
	{
		std::vector<std::map<std::string, std::string>> out;
		for (auto &r : asked("conversations.history"))
			if (!r.count("inclusive"))
				out.push_back(r);
		return out;
	}
	/* What the conversation's history lists, oldest first: its top-level
	 * messages and the replies also sent to the channel. */
	std::vector<std::string> listed(const char *channel)
	{
		std::vector<std::string> out;
		for (const nlohmann::json &msg : fake.messages(channel)) {
			out.push_back(msg["ts"]);
			if (msg.contains("replies"))
				for (const nlohmann::json &rep : msg["replies"])
					if (rep.value("subtype", "") == "thread_broadcast")
						out.push_back(rep["ts"]);
		}
		std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
			return ts_cmp(a.c_str(), b.c_str()) < 0;
		});
		return out;
	}
	std::vector<std::string> methods()
	{
		std::vector<std::string> out;
		for (const auto &r : fake.requests())
			out.push_back(r["method"]);
		return out;
	}
	std::string file(const char *name) const
	{
		return support_read_file(dir + "/" + name);
	}
	std::vector<std::string> model_ids() const
	{
		std::vector<std::string> ids;
		for (int i = 0; i < m->count; i++)
			ids.push_back(m->channels[i].id);
		return ids;
	}

	FakeSlack fake;
	struct http_transport transport = {};
	std::unique_ptr<struct config> cfg;
	model_ptr m;
	std::string dir;
	int64_t now = 0;
	std::vector<int> sleeps;
};

/* The sample workspace's home list as at start-up with the conversations
 * the tests use chosen (the default fill has tests of its own), then a
 * clean record. */
class FlowsAtHome : public Flows
{
      protected:
	void home()
	{
		struct watch_list *w = roster_watch();
		watch_list_clear(w);
		w->origin = WATCH_USER;
		for (const char *id : {"C07GENERAL1", "C07ENGBACK1", "C07RANDOM01", "C07INCIDENT",
		                       "C07LEADS001", "C07OPS00001", "D07ELENA001", "D07AIKO0001"})
			ASSERT_EQ(watch_list_add(w, id, 8), 0);
		ASSERT_EQ(flow_home(m.get(), cfg.get(), &transport), 0);
		ASSERT_EQ(m->count, 8);
		fake.reset();
		view.clear();
	}
	struct channel_entry *entry(const char *id)
	{
		return model_find(m.get(), id);
	}
};

} // namespace flowtest

#endif
