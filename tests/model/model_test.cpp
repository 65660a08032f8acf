/* The model store: ts ordering, watching without eviction, the watched
 * list set as a whole, the visitor, opening, the read position, the
 * 50-message window, and the invariants after long random sequences
 * checked against a simple reference model. */
#include "support/models.h"
#include "model/model.h"
#include "model/model_hooks.h"

#include "model/clock.h"
#include "model/clock_hooks.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The clock hook reads the int64 that user points at, so a test moves time just by assigning now,
// and every stamp taken inside the model follows it.
int64_t fixed_clock(void *user)
{
	return *static_cast<int64_t *>(user);
}

class Model : public ::testing::Test {
protected:
	// The clock is hooked before the model is built, and model_init gives this fixture a watch
	// limit of 8.
	void SetUp() override
	{
		now = 1000;
		clock_set(fixed_clock, &now);
		m = new_model();
		model_release(m.get());
		model_init(m.get(), 8);
	}
	// Unhooks the clock so no later test reads this fixture's now through a stale pointer.
	void TearDown() override { clock_set(nullptr, nullptr); }

	// Builds an incoming message from ts and text; snprintf with "%s" cuts either to its field's
	// size. msg_insert renders the text with opt, which may be null.
	void insert(struct channel_entry *e, const char *ts, const char *text = "m",
		    const char *sender = "ann", const struct render_options *opt = nullptr)
	{
		struct incoming_message in = {};
		snprintf(in.ts, sizeof in.ts, "%s", ts);
		snprintf(in.text, sizeof in.text, "%s", text);
		msg_insert(e, &in, sender, opt);
	}
	std::vector<std::string> stored_ts(const struct channel_entry *e) const
	{
		std::vector<std::string> v;
		for (int i = 0; i < e->count; i++)
			v.push_back(e->messages[i].ts);
		return v;
	}
	std::vector<std::string> ids() const
	{
		std::vector<std::string> v;
		for (int i = 0; i < m->count; i++)
			v.push_back(m->channels[i].id);
		return v;
	}

	int64_t now;
	model_ptr m;
};

// Each row is checked in both directions, so a swap of arguments must flip the sign. Seconds
// compare as numbers first, so "10.0" beats "9.9"; only when the seconds are equal are the bytes
// compared, so "5.1" sorts before "5.10" because it is a prefix of it.
TEST(TsCmp, SecondsCompareAsNumbersThenTheWholeTextByteWise)
{
	struct row {
		const char *a, *b;
		int sign;
	} rows[] = {
		{"99.999999", "100.000000", -1},
		{"100.000000", "99.999999", 1},
		{"10.0", "9.9", 1},
		{"5.000100", "5.000200", -1},
		{"5.000200", "5.000100", 1},
		{"5.000100", "5.000100", 0},
		{"5.1", "5.10", -1},
		{"", "0.000001", -1},
		{"", "", 0},
		{"abc", "0", 1},
		{" 7.5", "7.5", -1},
		{"+7.5", "6.9", 1},
		{"-1.0", "0.0", -1},
		{"-2.0", "-1.0", -1},
		/* Both saturate at the largest int64, then compare byte-wise. */
		{"99999999999999999999999.1", "9223372036854775807.1", 1},
		{"9223372036854775807.1", "9223372036854775806.9", 1},
		{"-99999999999999999999999", "1", -1},
		{"1700000000.123456", "1700000001.000000", -1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
		int c = ts_cmp(r.a, r.b);
		EXPECT_EQ((c > 0) - (c < 0), r.sign);
		int back = ts_cmp(r.b, r.a);
		EXPECT_EQ((back > 0) - (back < 0), -r.sign);
	}
}

TEST(ModelInit, TheWatchLimitIsClampedAndEverythingElseZeroed)
{
	struct row {
		int arg, limit;
	} rows[] = {{0, 6}, {-3, 6}, {1, 1}, {5, 5}, {7, 7}, {8, 8}, {9, 8}, {1000, 8}};
	auto m = new_model();
	for (const auto &r : rows) {
		SCOPED_TRACE(r.arg);
		// Filling the model with 0x5a before each init shows that model_init itself resets every
		// field checked below, not a previous init.
		memset(m.get(), 0x5a, sizeof *m);
		model_init(m.get(), r.arg);
		EXPECT_EQ(m->watch_limit, r.limit);
		EXPECT_EQ(m->count, 0);
		EXPECT_STREQ(m->open_channel_id, "");
		// Slot 7 and message 49 are probed so that the reset is shown to reach the far ends of the
		// channel and message arrays.
		EXPECT_EQ(m->channels[7].messages[49].markup, nullptr);
		EXPECT_EQ(m->channels[7].messages[49].ts[0], 0);
		EXPECT_EQ(m->channels[3].lru, 0);
	}
}

TEST_F(Model, WatchAddsEntriesInOrderAndRefusesAnAbsentOrEmptyId)
{
	EXPECT_EQ(model_watch(m.get(), "C1", "general"), 0);
	now = 1001;
	EXPECT_EQ(model_watch(m.get(), "D2", nullptr), 0);
	EXPECT_EQ(model_watch(m.get(), "", "x"), -1);
	EXPECT_EQ(model_watch(m.get(), nullptr, "x"), -1);
	EXPECT_EQ(model_watch(nullptr, "C3", "x"), -1);
	EXPECT_EQ(ids(), (std::vector<std::string>{"C1", "D2"}));
	EXPECT_STREQ(m->channels[0].name, "general");
	EXPECT_STREQ(m->channels[1].name, "");
	// Each entry's lru is the clock at the time it was watched: 1000 for C1 and 1001 for D2.
	EXPECT_EQ(m->channels[0].lru, 1000);
	EXPECT_EQ(m->channels[1].lru, 1001);
	EXPECT_EQ(model_find(m.get(), "D2"), &m->channels[1]);
	// Lookup is by exact id: a prefix such as "D", or a trailing space, finds nothing.
	EXPECT_EQ(model_find(m.get(), "D"), nullptr);
	EXPECT_EQ(model_find(m.get(), "C1 "), nullptr);
	EXPECT_EQ(model_find(nullptr, "C1"), nullptr);
	EXPECT_EQ(model_find(m.get(), nullptr), nullptr);
}

TEST_F(Model, WatchingAgainRefreshesLruAndKeepsEverythingElse)
{
	ASSERT_EQ(model_watch(m.get(), "C1", "general"), 0);
	struct channel_entry *e = model_find(m.get(), "C1");
	insert(e, "5.000100");
	snprintf(e->newest_seen, sizeof e->newest_seen, "5.000100");
	e->has_more = 1;
	e->mark_last = 77;
	struct row {
		const char *name, *expected;
	} rows[] = {{nullptr, "general"}, {"", "general"}, {"random", "random"}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.expected);
		now += 10;
		ASSERT_EQ(model_watch(m.get(), "C1", r.name), 0);
		EXPECT_EQ(m->count, 1);
		EXPECT_STREQ(e->name, r.expected);
		EXPECT_EQ(e->lru, now);
		EXPECT_EQ(e->count, 1);
		EXPECT_STREQ(e->newest_seen, "5.000100");
		EXPECT_EQ(e->has_more, 1);
		EXPECT_EQ(e->mark_last, 77);
	}
}

TEST_F(Model, AFullModelRefusesANewConversationAndKeepsEveryEntry)
{
	struct row {
		int limit;
	} rows[] = {{1}, {3}, {8}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.limit);
		model_release(m.get());
		model_init(m.get(), r.limit);
		for (int i = 0; i < r.limit; i++) {
			// The stamps fall as entries are added, so the newest entry has the lowest lru; a
			// model that evicted by lru would drop it, and the checks below show that nothing is
			// dropped.
			now = 1000 - i; /* the last one added is the least recently used */
			ASSERT_EQ(model_watch(m.get(), ("C" + std::to_string(i)).c_str(), nullptr),
			          0);
			insert(&m->channels[i], "9.000001");
		}
		const std::vector<std::string> before = ids();
		now = 5000;
		// A new id in a full model is refused with -1, not given a place by evicting an entry.
		EXPECT_EQ(model_watch(m.get(), "N1", "newcomer"), -1);
		EXPECT_EQ(ids(), before);
		for (int i = 0; i < r.limit; i++)
			EXPECT_EQ(m->channels[i].count, 1) << "entry " << i << " kept its message";
		/* Watching one that is in the list still works when full. */
		EXPECT_EQ(model_watch(m.get(), "C0", "zero"), 0);
		EXPECT_STREQ(m->channels[0].name, "zero");
	}
}

/* The watched set follows a list: kept entries keep what they hold, in the
 * list's order; new ones start empty; the visitor joins with its messages;
 * only unlisted entries go. */
TEST_F(Model, SettingTheWatchedListKeepsEveryListedEntrysMessages)
{
	// Per row: the ids watched beforehand, each with two messages and has_more set; any visitor,
	// given one message; the list handed to model_set_watched; and the ids expected afterwards, in
	// order.
	struct row {
		const char *why;
		int limit;
		std::vector<std::string> before, visitor, list, after;
	} rows[] = {
	    {"same list", 8, {"C1", "C2", "D3"}, {}, {"C1", "C2", "D3"}, {"C1", "C2", "D3"}},
	    {"reversed", 8, {"C1", "C2", "D3"}, {}, {"D3", "C2", "C1"}, {"D3", "C2", "C1"}},
	    {"one dropped, one new",
	     8,
	     {"C1", "C2", "D3"},
	     {},
	     {"D3", "C9", "C1"},
	     {"D3", "C9", "C1"}},
	    {"all new, model full",
	     3,
	     {"C1", "C2", "C3"},
	     {},
	     {"X1", "X2", "X3"},
	     {"X1", "X2", "X3"}},
	    {"rotated in a full model",
	     4,
	     {"C1", "C2", "C3", "C4"},
	     {},
	     {"C4", "C1", "C2", "C3"},
	     {"C4", "C1", "C2", "C3"}},
	    {"the visitor joins", 8, {"C1"}, {"D7"}, {"D7", "C1"}, {"D7", "C1"}},
	    {"repeats and empties skipped", 8, {"C1"}, {}, {"C2", "", "C2", "C1"}, {"C2", "C1"}},
	    {"longer than the limit", 2, {"C1"}, {}, {"C5", "C1", "C6"}, {"C5", "C1"}},
	    {"emptied", 8, {"C1", "C2"}, {}, {}, {}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.why);
		model_release(m.get());
		model_init(m.get(), r.limit);
		for (const auto &id : r.before) {
			ASSERT_EQ(model_watch(m.get(), id.c_str(), ("n" + id).c_str()), 0);
			struct channel_entry *e = model_find(m.get(), id.c_str());
			insert(e, "5.000001", id.c_str());
			insert(e, "6.000001", id.c_str());
			e->has_more = 1;
		}
		for (const auto &id : r.visitor) {
			struct channel_entry *v =
			    model_visit(m.get(), id.c_str(), ("n" + id).c_str());
			ASSERT_EQ(v, &m->visit);
			insert(v, "7.000001", id.c_str());
		}
		std::vector<const char *> list;
		for (const auto &id : r.list)
			list.push_back(id.c_str());
		// A distinct clock value shows whether new entries were stamped by model_set_watched
		// itself.
		now = 4242;
		model_set_watched(m.get(), list.data(), (int)list.size());
		EXPECT_EQ(ids(), r.after);
		for (int i = 0; i < m->count; i++) {
			const struct channel_entry *e = &m->channels[i];
			SCOPED_TRACE(e->id);
			bool held =
			    std::find(r.before.begin(), r.before.end(), e->id) != r.before.end();
			bool visited =
			    std::find(r.visitor.begin(), r.visitor.end(), e->id) != r.visitor.end();
			// A kept entry still holds both messages; the first message's markup equals the id
			// because insert used the id as the message text.
			if (held) {
				ASSERT_EQ(e->count, 2);
				EXPECT_EQ(std::string(e->messages[0].markup), e->id);
				EXPECT_EQ(e->has_more, 1);
				EXPECT_EQ(std::string(e->name), std::string("n") + e->id);
			} else if (visited) {
				ASSERT_EQ(e->count, 1);
				EXPECT_STREQ(e->messages[0].ts, "7.000001");
			} else {
				EXPECT_EQ(e->count, 0);
				EXPECT_STREQ(e->name, "");
				EXPECT_EQ(e->lru, 4242);
			}
		}
		// Slots past the new count are cleared, so dropped entries leave no id or messages behind.
		for (int i = m->count; i < MODEL_MAX_CHANNELS; i++) {
			EXPECT_STREQ(m->channels[i].id, "") << "slot " << i;
			EXPECT_EQ(m->channels[i].count, 0) << "slot " << i;
		}
		// When the list names the visitor, it moves into the watched set and the visitor slot is
		// left empty.
		if (!r.visitor.empty() &&
		    std::find(r.list.begin(), r.list.end(), r.visitor[0]) != r.list.end()) {
			EXPECT_STREQ(m->visit.id, "") << "the visitor moved into the list";
		}
	}
}

TEST_F(Model, TheVisitorNeverTakesAWatchedPlaceAndTheNextOneReplacesIt)
{
	model_release(m.get());
	// With a limit of 2 and both places taken, any other conversation can only be reached through
	// the visitor slot.
	model_init(m.get(), 2);
	ASSERT_EQ(model_watch(m.get(), "C1", "general"), 0);
	ASSERT_EQ(model_watch(m.get(), "C2", "random"), 0);
	insert(&m->channels[0], "1.000001");

	/* A watched one is its own entry. */
	EXPECT_EQ(model_visit(m.get(), "C1", "renamed"), &m->channels[0]);
	EXPECT_STREQ(m->channels[0].name, "renamed");
	EXPECT_STREQ(m->visit.id, "");

	struct channel_entry *v = model_visit(m.get(), "C9", "hit");
	ASSERT_EQ(v, &m->visit);
	// model_find also looks in the visitor slot, so the visited conversation can be found like a
	// watched one.
	EXPECT_EQ(model_find(m.get(), "C9"), v);
	insert(v, "3.000001");
	/* The same one again keeps what it holds; another replaces it. */
	EXPECT_EQ(model_visit(m.get(), "C9", nullptr), v);
	EXPECT_EQ(v->count, 1);
	EXPECT_STREQ(v->name, "hit");
	// Visiting a different id reuses the same slot under the new id, empties its messages, and
	// makes the old id unfindable.
	EXPECT_EQ(model_visit(m.get(), "D4", "ann"), v);
	EXPECT_STREQ(v->id, "D4");
	EXPECT_EQ(v->count, 0);
	EXPECT_EQ(model_find(m.get(), "C9"), nullptr);
	EXPECT_EQ(ids(), (std::vector<std::string>{"C1", "C2"}));
	EXPECT_EQ(m->channels[0].count, 1);
	EXPECT_EQ(model_visit(m.get(), "", "x"), nullptr);
	EXPECT_EQ(model_visit(nullptr, "C1", "x"), nullptr);
}

TEST_F(Model, TheReadPositionOnlyMovesForwardAndCountsWhatIsAfterIt)
{
	ASSERT_EQ(model_watch(m.get(), "C1", nullptr), 0);
	struct channel_entry *e = &m->channels[0];
	insert(e, "10.000001", "a", "ann");
	insert(e, "20.000001", "b", "you");
	insert(e, "30.000001", "c", "bo");
	insert(e, "40.000001", "d", "ann");
	// The count is 0 until a read position is known, however many messages are held.
	EXPECT_EQ(model_count_unread(e), 0) << "no read position known";

	struct row {
		const char *why;
		const char *last_read;
		int32_t service_count;
		const char *want_read;
		int32_t want_unread;
	} rows[] = {
	    {"the service's position, no count: held ones after it", "15.000000", -1, "15.000000",
	     2},
	    {"the service's count holds at its position", "15.000000", 7, "15.000000", 7},
	    {"an older position is not taken", "12.000000", 5, "15.000000", 2},
	    {"an empty one neither", "", 5, "15.000000", 2},
	    {"forward to the newest", "40.000001", 0, "40.000001", 0},
	};
	// The rows run in order over one entry, so each starts from the position the row before it
	// left; "an older position is not taken" depends on 15.000000 having been set first.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.why);
		model_read_state(e, r.last_read, r.service_count);
		EXPECT_STREQ(e->last_read, r.want_read);
		EXPECT_EQ(e->unread, r.want_unread);
	}

	/* A mark made here moves it forward only, and counts again. */
	snprintf(e->last_read, sizeof e->last_read, "%s", "5.0");
	e->unread = 9;
	model_mark_read(e, "30.000001");
	EXPECT_STREQ(e->last_read, "30.000001");
	EXPECT_EQ(e->unread, 1);
	// A mark older than the current position leaves it where it is.
	model_mark_read(e, "10.000001");
	EXPECT_STREQ(e->last_read, "30.000001");
	/* Then the service, not yet told, answers with its older position:
	 * the mark stands and its count is not taken. */
	model_read_state(e, "15.000000", 3);
	EXPECT_STREQ(e->last_read, "30.000001");
	EXPECT_EQ(e->unread, 1);
}

TEST_F(Model, AModelWithoutAWatchLimitCannotAddAnything)
{
	// Zeroed memory leaves a watch limit of 0, unlike model_init(0), which gives 6; with it, no
	// watch can succeed.
	memset(m.get(), 0, sizeof *m); /* never given a limit */
	EXPECT_EQ(model_watch(m.get(), "C1", nullptr), -1);
	EXPECT_EQ(m->count, 0);
}

TEST_F(Model, OpeningSetsTheOpenIdAndStampsOnlyAWatchedEntry)
{
	ASSERT_EQ(model_watch(m.get(), "C1", nullptr), 0);
	now = 2000;
	// Opening an id that is not watched still sets the open id, but adds no entry and stamps
	// nothing.
	model_open_channel(m.get(), "C7");
	EXPECT_STREQ(m->open_channel_id, "C7");
	EXPECT_EQ(m->channels[0].lru, 1000);
	EXPECT_EQ(m->count, 1);
	model_open_channel(m.get(), "C1");
	EXPECT_STREQ(m->open_channel_id, "C1");
	EXPECT_EQ(m->channels[0].lru, 2000);
	// Empty or null ids and a null model change nothing, so C1 stays open.
	model_open_channel(m.get(), "");
	model_open_channel(m.get(), nullptr);
	model_open_channel(nullptr, "C2");
	EXPECT_STREQ(m->open_channel_id, "C1");
}

TEST_F(Model, InsertKeepsDescendingOrderAndTheFirstCopyOfATs)
{
	model_watch(m.get(), "C1", nullptr);
	struct channel_entry *e = &m->channels[0];
	for (const char *ts : {"5.000200", "99.999999", "100.000000", "5.000100", "7.000000"})
		insert(e, ts);
	// Storage is newest first by ts_cmp: 100.000000 comes before 99.999999 because seconds compare
	// as numbers, though a byte-wise compare would order them the other way.
	EXPECT_EQ(stored_ts(e), (std::vector<std::string>{"100.000000", "99.999999", "7.000000",
							   "5.000200", "5.000100"}));
	// A second message with a ts already held is dropped, so slot 2 keeps the first sender and the
	// markup rendered from "m".
	insert(e, "7.000000", "other text", "bob");
	EXPECT_EQ(e->count, 5);
	EXPECT_STREQ(e->messages[2].sender, "ann");
	char expected[64];
	// The expected markup comes from render_mrkdwn with null options, which is how insert rendered
	// it.
	render_mrkdwn("m", expected, sizeof expected, nullptr);
	EXPECT_STREQ(e->messages[2].markup, expected);
}

TEST_F(Model, AnEmptyTsCountsAsZeroSecondsAndGoesToTheOldestEnd)
{
	model_watch(m.get(), "C1", nullptr);
	struct channel_entry *e = &m->channels[0];
	insert(e, "3.0");
	insert(e, "");
	insert(e, "1.0");
	// The empty ts counts as zero seconds, so it sorts below 1.0 and lands at the oldest end.
	EXPECT_EQ(stored_ts(e), (std::vector<std::string>{"3.0", "1.0", ""}));
}

TEST_F(Model, AFullConversationLetsGoOfTheMessageFarthestFromTheNewOne)
{
	model_watch(m.get(), "C1", nullptr);
	struct channel_entry *e = &m->channels[0];
	const int cap = MODEL_MAX_MESSAGES;
	// Holds the ts values 1000 to 1000+cap-1, stored newest first, so the last slot holds
	// 1000.000000.
	for (int i = 1000; i < 1000 + cap; i++)
		insert(e, (std::to_string(i) + ".000000").c_str(), ("text " + std::to_string(i)).c_str());
	ASSERT_EQ(e->count, cap);
	// has_more is cleared here so the check below shows the insert itself set it.
	e->has_more = 0;

	/* Newer than some held message: the oldest goes, and the service has
	 * older ones again. */
	insert(e, "1200.500000", "middle", "cy");
	EXPECT_EQ(e->count, cap);
	// 1000.000000 was dropped to make room, so the last slot now holds 1001.000000, and has_more
	// says older messages can be fetched again.
	EXPECT_STREQ(e->messages[cap - 1].ts, "1001.000000");
	EXPECT_EQ(e->has_more, 1);
	struct message_entry *mid = msg_find(e, "1200.500000");
	ASSERT_NE(mid, nullptr);
	EXPECT_STREQ(mid->sender, "cy");
	/* Neighbours kept their own sender and markup through the shift. */
	std::vector<char> expected(64);
	render_mrkdwn("text 1200", expected.data(), expected.size(), nullptr);
	EXPECT_STREQ(msg_find(e, "1200.000000")->markup, expected.data());

	/* Older than all: the newest goes instead, so paging back keeps
	 * what was fetched. */
	insert(e, "5.000000", "old");
	EXPECT_EQ(e->count, cap);
	EXPECT_STREQ(e->messages[cap - 1].ts, "5.000000");
	// A message older than every held one drops the newest instead; the expected first slot,
	// 1000+cap-2, is the second newest of the original run.
	EXPECT_EQ(std::string(e->messages[0].ts), std::to_string(1000 + cap - 2) + ".000000");

	/* A message already held is left as it is. */
	insert(e, "5.000000", "again", "zed");
	// The duplicate keeps its first sender, "ann", even in a full conversation.
	EXPECT_STREQ(e->messages[cap - 1].sender, "ann");
}

TEST_F(Model, RemovingAMessageKeepsTheGapMarkAboveWhatWasNotFetched)
{
	model_watch(m.get(), "C1", nullptr);
	struct channel_entry *e = &m->channels[0];
	for (const char *ts : {"5.0", "4.0", "3.0", "2.0"})
		insert(e, ts);
	// The gap flag on a message marks missing messages between it and the next older one.
	e->messages[1].flags |= MSG_GAP_BELOW; /* between 4.0 and 3.0 */
	msg_remove(e, 1);
	EXPECT_EQ(stored_ts(e), (std::vector<std::string>{"5.0", "3.0", "2.0"}));
	// After 4.0 is removed, 5.0 sits directly above the gap, so the flag moves up onto it and 3.0
	// stays clear.
	EXPECT_EQ(e->messages[0].flags, MSG_GAP_BELOW);
	EXPECT_EQ(e->messages[1].flags, 0u);
	/* The oldest never carries the mark: has_more speaks below it. */
	e->messages[1].flags |= MSG_GAP_BELOW;
	msg_remove(e, 2);
	EXPECT_EQ(e->messages[1].flags, 0u);
}

TEST_F(Model, BodiesOfAnyLengthAreKeptAndAnOverlongOneEndsInAnEllipsis)
{
	model_watch(m.get(), "C1", nullptr);
	// msg_open_slot returns the slot for ts 1.0 in the channel, and its body is set directly
	// below.
	struct message_entry *msg = msg_open_slot(&m->channels[0], "1.0");
	std::string long_body(200000, 'x');
	ASSERT_EQ(msg_set_markup(msg, long_body.c_str(), long_body.size()), 0);
	EXPECT_EQ(std::string(msg->markup), long_body);
	/* Past the limit: cut at a character boundary, then "…". */
	std::string over;
	while (over.size() < MSG_MARKUP_MAX + 10)
		over += "\xe2\x82\xac";
	ASSERT_EQ(msg_set_markup(msg, over.c_str(), over.size()), 0);
	std::string kept(msg->markup);
	ASSERT_GE(kept.size(), 3u);
	EXPECT_LE(kept.size(), (size_t)MSG_MARKUP_MAX);
	EXPECT_EQ(kept.substr(kept.size() - 3), "\xe2\x80\xa6");
	EXPECT_EQ((kept.size() - 3) % 3, 0u);
	/* A NUL ends the body; an empty body is the shared empty text. */
	ASSERT_EQ(msg_set_markup(msg, "ab\0cd", 5), 0);
	EXPECT_STREQ(msg->markup, "ab");
	ASSERT_EQ(msg_set_markup(msg, "", 0), 0);
	EXPECT_STREQ(msg->markup, "");
}

// Records each id it is asked to resolve and answers every one with "Ann", returning 1.
int counting_resolver(void *user, const char *id, char *out, size_t cap)
{
	auto *seen = static_cast<std::vector<std::string> *>(user);
	seen->push_back(id);
	snprintf(out, cap, "Ann");
	return 1;
}

TEST_F(Model, InsertRendersTheTextWithTheGivenOptions)
{
	model_watch(m.get(), "C1", nullptr);
	std::vector<std::string> seen;
	struct render_options opt = {};
	opt.resolve_mention = counting_resolver;
	opt.user = &seen;
	const char *text = "hi <@U42> &amp; *bold*";
	insert(&m->channels[0], "1.0", text, "ann", &opt);
	// The resolver was asked once, for U42, so insert passed the options through to rendering.
	EXPECT_EQ(seen, std::vector<std::string>{"U42"});
	char expected[256];
	render_mrkdwn(text, expected, sizeof expected, &opt);
	EXPECT_STREQ(m->channels[0].messages[0].markup, expected);
	EXPECT_NE(strstr(expected, "Ann"), nullptr);
}

TEST_F(Model, LongTextsAreCutAtACharacterBoundary)
{
	std::string name;
	// Sixty é make 120 bytes; the name field keeps 94 of them, which is 47 whole characters.
	for (int i = 0; i < 60; i++)
		name += "\xc3\xa9"; /* é, 120 bytes */
	ASSERT_EQ(model_watch(m.get(), "C1", name.c_str()), 0);
	EXPECT_EQ(strlen(m->channels[0].name), 94u);
	insert(&m->channels[0], "1.0", "x", name.c_str());
	EXPECT_EQ(strlen(m->channels[0].messages[0].sender), 94u);
	EXPECT_EQ(std::string(m->channels[0].messages[0].sender), name.substr(0, 94));

	std::string id(30, 'C');
	// Thirty C's plus a three-byte € would not fit in 31 bytes, so the whole € is dropped and not
	// just its tail.
	id += "\xe2\x82\xac"; /* €: only its first byte would fit in 31 */
	ASSERT_EQ(model_watch(m.get(), id.c_str(), nullptr), 0);
	EXPECT_EQ(std::string(m->channels[1].id), std::string(30, 'C'));
}

/* Bodies are stored through msg_set_markup only: whole up to
 * MSG_MARKUP_MAX, past it cut where nothing splits, ended with "…" and the
 * closing tags of the spans left open, so the body stays valid markup. A
 * text the user sent is kept whole, past the old 2,048-byte field. */
TEST_F(Model, BodiesPastTheLimitAreCutAsValidMarkupWithAnEllipsis)
{
	struct message_entry msg = {};
	std::string big = "<b>";
	// Repeats "été &amp; " inside a bold span until the text is 100 bytes past the limit, so the
	// cut lands inside the span.
	while (big.size() < MSG_MARKUP_MAX + 100)
		big += "\xc3\xa9t\xc3\xa9 &amp; ";
	big += "</b>";
	ASSERT_EQ(msg_set_markup(&msg, big.data(), big.size()), 0);
	const std::string stored = msg.markup;
	EXPECT_LE(stored.size(), (size_t)MSG_MARKUP_MAX);
	EXPECT_GT(stored.size(), (size_t)MSG_MARKUP_MAX - 16);
	// The stored body ends with the three-byte ellipsis followed by the four-byte closing tag,
	// seven bytes in all.
	EXPECT_TRUE(stored.ends_with("\xe2\x80\xa6</b>")) << stored.substr(stored.size() - 20);
	// Apart from those seven bytes, the stored body is a byte-for-byte prefix of the input.
	EXPECT_EQ(big.compare(0, stored.size() - 7, stored, 0, stored.size() - 7), 0);
	// The message lives on the stack outside any model, so its body has to be released here.
	msg_release(&msg);

	model_watch(m.get(), "C1", nullptr);
	std::string text;
	while (text.size() < 6000)
		text += "word ";
	// A body of about 6000 bytes, rendered by insert, is kept whole.
	insert(&m->channels[0], "1.0", text.c_str(), "you");
	EXPECT_EQ(std::string(m->channels[0].messages[0].markup), text);
}

/* ---- random sequences against a reference ---- */

struct ts_less {
	// Orders the reference sets by ts_cmp, so each iterates oldest to newest, the reverse of the
	// model's arrays.
	bool operator()(const std::string &a, const std::string &b) const
	{
		return ts_cmp(a.c_str(), b.c_str()) < 0;
	}
};

// Holds what one watched entry is expected to hold: its id, its lru and the set of ts values kept.
struct ref_entry {
	std::string id;
	int32_t lru;
	std::set<std::string, ts_less> ts; /* at most MODEL_MAX_MESSAGES */
};

// Checks that the model matches the reference entry by entry, in the same order with the same lru,
// with no duplicate ids, at most MODEL_MAX_MESSAGES each, and ts values strictly descending.
void check_invariants(const struct model *m, const std::vector<ref_entry> &ref)
{
	ASSERT_LE(m->count, m->watch_limit);
	ASSERT_EQ(m->count, (int)ref.size());
	std::set<std::string> ids;
	for (int i = 0; i < m->count; i++) {
		const struct channel_entry *e = &m->channels[i];
		ASSERT_TRUE(ids.insert(e->id).second) << "duplicate id " << e->id;
		ASSERT_EQ(ref[i].id, e->id);
		ASSERT_EQ(ref[i].lru, e->lru);
		ASSERT_LE(e->count, MODEL_MAX_MESSAGES);
		ASSERT_EQ((size_t)e->count, ref[i].ts.size());
		// Walks the reference set in reverse so it follows the model's newest-first order.
		auto it = ref[i].ts.rbegin();
		for (int j = 0; j < e->count; j++, ++it) {
			ASSERT_EQ(*it, e->messages[j].ts) << "entry " << i << " message " << j;
			if (j > 0) {
				ASSERT_GT(ts_cmp(e->messages[j - 1].ts, e->messages[j].ts), 0);
			}
		}
	}
}

TEST_F(Model, RandomSequencesKeepTheInvariantsOfAReferenceModel)
{
	// Twelve seeds with limits from 1 to 8 and 3000 steps each; ids come from only 24 values, so
	// repeats and full-model refusals happen often.
	for (uint32_t seed = 1; seed <= 12; seed++) {
		SCOPED_TRACE(seed);
		std::mt19937 rng(seed);
		int limit = 1 + (int)(rng() % 8);
		model_release(m.get());
		model_init(m.get(), limit);
		std::vector<ref_entry> ref;
		now = 1;
		for (int step = 0; step < 3000; step++) {
			// Time moves on only one step in three, and then by 0 to 2, so equal lru stamps are
			// common.
			if (rng() % 3 == 0)
				now += rng() % 3; /* often unchanged: equal stamps */
			std::string id = (rng() % 2 ? "C" : "D") + std::to_string(rng() % 12);
			// Of the ten outcomes, one watches, one opens and eight insert.
			switch (rng() % 10) {
			case 0: { /* watch */
				int rc = model_watch(m.get(), id.c_str(), nullptr);
				auto it = std::find_if(ref.begin(), ref.end(),
						       [&](const ref_entry &r) { return r.id == id; });
				if (it != ref.end()) {
					ASSERT_EQ(rc, 0);
					// Watching an id already held only refreshes its stamp.
					it->lru = (int32_t)now;
				} else if ((int)ref.size() < limit) {
					ASSERT_EQ(rc, 0);
					ref.push_back({id, (int32_t)now, {}});
				} else {
					ASSERT_EQ(rc, -1) << "a full model refuses, never evicts";
				}
				break;
			}
			case 1: { /* open */
				// Opening stamps the entry only if the id is watched; an id that is not watched
				// gets no entry.
				model_open_channel(m.get(), id.c_str());
				EXPECT_EQ(id, m->open_channel_id);
				for (auto &r : ref)
					if (r.id == id)
						r.lru = (int32_t)now;
				break;
			}
			default: { /* insert into a watched entry */
				if (ref.empty())
					break;
				size_t i = rng() % ref.size();
				// Seconds fall between 0 and 399 and the fraction is one of four values, so
				// duplicate ts values are frequent; one in fifty is empty.
				std::string ts = std::to_string(rng() % 400) + "." +
						 std::to_string(100000 + rng() % 4);
				if (rng() % 50 == 0)
					ts = "";
				// Reference index i is taken to be model slot i, which check_invariants confirms
				// after every step.
				insert(&m->channels[i], ts.c_str());
				/* Full: the message farthest in time from the new
				 * one gives way. */
				if (ref[i].ts.insert(ts).second && ref[i].ts.size() > MODEL_MAX_MESSAGES) {
					// The reference's eviction rule: if the new ts is now the oldest held, the
					// newest goes; otherwise the oldest goes.
					if (*ref[i].ts.begin() == ts)
						ref[i].ts.erase(std::prev(ref[i].ts.end()));
					else
						ref[i].ts.erase(ref[i].ts.begin());
				}
				break;
			}
			}
			check_invariants(m.get(), ref);
			// A failed ASSERT inside check_invariants only leaves that helper, so the test stops
			// here to avoid going on from a broken state.
			if (HasFatalFailure())
				return;
		}
	}
}

} // namespace
