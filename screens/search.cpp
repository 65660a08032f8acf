/* The search screen: the query bar above the results, a page at a time,
 * each result tapping to its channel or its thread. */
#include "screens/ui.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "screens/labels.h"
#include "screens/place.h"
#include "screens/taps.h"
#include "screens/ui_hooks.h"

// Caps the rows built from the results: items past the 49th are dropped, whatever count says.
enum {
	MAX_SEARCH_RESULTS = 49,
};

static const char no_matches_text[] = "No matches";

// Builds one row per result, then lays the page out twice. The first pass learns the page and page
// count. The second carries the pager id built from them, so the footer is laid out with its final
// text. Nothing happens when screen_begin refuses the screen.
void ui_show_search_page(const char *query, const struct ui_search_item *items, int count,
                         int has_previous, int has_next, int32_t page, struct ui_page *shown)
{
	/* The query may be the text of an entry this screen destroys. */
	const std::string q = or_empty(query);
	if (!screen_begin(SCREEN_SEARCH))
		return;
	std::vector<struct list_row> rows;
	// A null items array yields no rows even when count is positive.
	for (int i = 0; items && i < count && i < MAX_SEARCH_RESULTS; i++) {
		const struct ui_search_item *it = &items[i];
		// The head line is the bold, escaped title, followed by the author and time, each after
		// two spaces and only when non-empty.
		std::string head = "<b>" + escape(it->title) + "</b>";
		if (it->author && *it->author)
			head += "  " + escape(it->author);
		if (it->when && *it->when)
			head += "  " + escape(it->when);
		// A non-empty thread_ts makes the row open its thread; otherwise it opens its channel.
		const bool threaded = it->thread_ts && *it->thread_ts;
		rows.push_back({head + "\n" + markup_or_escaped(it->body), nullptr,
		                threaded ? TAP_OPEN_THREAD : TAP_OPEN_CHANNEL,
		                or_empty(it->channel), or_empty(it->thread_ts), or_empty(it->ts)});
	}
	// The query bar takes row 0 of the layout (the 1 passed to paged_layout); row_region(…, 0)
	// later finds it for the entry bar.
	const struct row_spec query_row = {"__query__", 1, geo()->row_min_height};
	struct paged_screen ps;
	struct chrome_spec c =
	    chrome_of("Search", ui_win.banner_text, "", geo()->pager_footer_height);
	paged_layout(rows, &c, page, 1, &query_row, &ps);
	const bool at_first = ps.view.page == 0, at_last = ps.view.page + 1 >= ps.view.pages;
	// A pager button is live when this layout has another page that way or the caller reports more
	// results beyond. Example: page 0 of 3 with has_previous 0 gives "results:0:1:1/3".
	const bool previous = !at_first || has_previous, next = !at_last || has_next;
	char pager[PAGER_ID_CAP];
	snprintf(pager, sizeof pager, "results:%d:%d:%d/%d", previous ? 1 : 0, next ? 1 : 0,
	         (int)ps.view.page + 1, (int)ps.view.pages);
	c.footer_id = pager;
	paged_layout(rows, &c, page, 1, &query_row, &ps);
	place_chrome(&c, &ps.layout, nullptr, nullptr);
	if (const struct region *first = row_region(&ps.layout, 0)) {
		const struct ui_rect bar = content_of(first);
		place_entry_bar(&bar, TAP_SEARCH, nullptr, nullptr, q.c_str(), "search");
	}
	place_paged(rows, &ps, 1, no_matches_text);
	const struct region *f = first_region(&ps.layout, REGION_FOOTER);
	if (f)
		place_pager(f->x + geo()->margin, f->y, content_of(f).w, f->h, "previous",
		            TAP_NEWER, previous, "next", TAP_OLDER, next,
		            position_text(&ps.view, false, false));
	// ui_show_search passes nullptr for shown.
	report_page(&ps.view, shown);
	screen_finish(SCREEN_SEARCH, &ps.layout);
}

// The first page, with no pages beyond the items given and no page report.
void ui_show_search(const char *query, const struct ui_search_item *items, int count)
{
	ui_show_search_page(query, items, count, 0, 0, 0, nullptr);
}
