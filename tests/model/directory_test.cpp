/* The directory of the user's conversations: reads that update it in
 * place (keeping what probes and name lookups learnt), complete and
 * incomplete reads, which conversations are the user's, the picker order
 * and the titles. */
#include "model/directory.h"

#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{

class Directory : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		directory_reset();
	}
	void TearDown() override
	{
		directory_reset();
	}
	std::vector<std::string> ids() const
	{
		std::vector<std::string> v;
		for (int32_t i = 0; i < directory_count(); i++)
			v.push_back(directory_at(i)->id);
		return v;
	}
	std::vector<std::string> order() const
	{
		int32_t idx[DIRECTORY_CAP];
		int32_t n = directory_order(idx, DIRECTORY_CAP);
		std::vector<std::string> v;
		for (int32_t i = 0; i < n; i++)
			v.push_back(directory_at(idx[i])->id);
		return v;
	}
};

TEST_F(Directory, ACompleteReadDropsWhatItNoLongerListsAnIncompleteOneNothing)
{
	directory_begin();
	directory_put("C1", CONV_CHANNEL, "general", nullptr, 0);
	directory_put("C2", CONV_CHANNEL, "random", nullptr, 0);
	directory_put("D3", CONV_IM, nullptr, "U3", 0);
	directory_end(1);
	EXPECT_EQ(ids(), (std::vector<std::string>{"C1", "C2", "D3"}));
	EXPECT_EQ(directory_complete(), 1);

	/* A read that fails part-way: everything stays, the set is not complete. */
	directory_begin();
	directory_put("C1", CONV_CHANNEL, "general", nullptr, 0);
	directory_end(0);
	EXPECT_EQ(ids(), (std::vector<std::string>{"C1", "C2", "D3"}));
	EXPECT_EQ(directory_complete(), 0);

	directory_begin();
	directory_put("D3", CONV_IM, nullptr, "U3", 0);
	directory_put("C9", CONV_PRIVATE, "leads", nullptr, 0);
	directory_end(1);
	EXPECT_EQ(ids(), (std::vector<std::string>{"D3", "C9"}));
	EXPECT_EQ(directory_find("C1"), nullptr);
}

TEST_F(Directory, WhatWasLearntSurvivesTheNextRead)
{
	directory_begin();
	struct directory_entry *dm = directory_put("D3", CONV_IM, nullptr, "U3", 0);
	ASSERT_NE(dm, nullptr);
	snprintf(dm->name, sizeof dm->name, "Bruno");
	dm->flags |= DIR_PERSON | DIR_PROBED;
	snprintf(dm->latest, sizeof dm->latest, "9.000001");
	directory_end(1);

	directory_begin();
	dm = directory_put("D3", CONV_IM, "", "U3", 0);
	directory_end(1);
	EXPECT_STREQ(dm->name, "Bruno");
	EXPECT_STREQ(dm->latest, "9.000001");
	EXPECT_TRUE(dm->flags & DIR_PROBED);

	/* Another person behind the id: the name learnt no longer holds. */
	directory_begin();
	dm = directory_put("D3", CONV_IM, "", "U4", 0);
	directory_end(1);
	EXPECT_STREQ(dm->name, "");
	EXPECT_FALSE(dm->flags & DIR_PERSON);

	/* A renamed channel takes its new name. */
	directory_begin();
	directory_put("C1", CONV_CHANNEL, "old", nullptr, 0);
	directory_put("C1", CONV_CHANNEL, "new", nullptr, 0);
	directory_end(1);
	ASSERT_NE(directory_find("C1"), nullptr);
	EXPECT_STREQ(directory_find("C1")->name, "new");
	EXPECT_EQ(directory_find("D3"), nullptr) << "not listed by this read";
}

TEST_F(Directory, BadEntriesAreRefusedAndTheTableIsBounded)
{
	directory_begin();
	EXPECT_EQ(directory_put("", CONV_CHANNEL, "x", nullptr, 0), nullptr);
	EXPECT_EQ(directory_put(nullptr, CONV_CHANNEL, "x", nullptr, 0), nullptr);
	EXPECT_EQ(directory_put("C1", CONV_UNKNOWN, "x", nullptr, 0), nullptr);
	EXPECT_EQ(directory_put("C1", 9, "x", nullptr, 0), nullptr);
	for (int i = 0; i < DIRECTORY_CAP; i++)
		ASSERT_NE(
		    directory_put(("C" + std::to_string(i)).c_str(), CONV_CHANNEL, "c", nullptr, 0),
		    nullptr);
	EXPECT_EQ(directory_put("CLAST", CONV_CHANNEL, "c", nullptr, 0), nullptr);
	EXPECT_NE(directory_put("C5", CONV_CHANNEL, "again", nullptr, 0), nullptr) << "a known one";
	directory_end(1);
	EXPECT_EQ(directory_count(), DIRECTORY_CAP);
	EXPECT_EQ(directory_at(DIRECTORY_CAP), nullptr);
	EXPECT_EQ(directory_at(-1), nullptr);
}

TEST_F(Directory, TheUsersListsAreChannelsByNameThenGroupDMsThenDMsInListOrder)
{
	directory_begin();
	directory_put("D1", CONV_IM, nullptr, "U1", 0);
	directory_put("C1", CONV_CHANNEL, "random", nullptr, 0);
	directory_put("G1", CONV_MPIM, "mpdm-b", nullptr, 0);
	directory_put("C2", CONV_PRIVATE, "Leads", nullptr, 0);
	directory_put("D2", CONV_IM, nullptr, "U2", 1); /* deactivated, not asked */
	directory_put("D3", CONV_IM, nullptr, "U3", 1); /* deactivated, with messages */
	directory_put("D4", CONV_IM, nullptr, "U4", 1); /* deactivated, none */
	directory_put("C3", CONV_CHANNEL, "eng", nullptr, 0);
	directory_put("G2", CONV_MPIM, "mpdm-a", nullptr, 0);
	directory_put("D5", CONV_IM, nullptr, "U5", 0);
	directory_end(1);
	struct directory_entry *d3 = directory_find("D3"), *d4 = directory_find("D4");
	d3->flags |= DIR_PROBED;
	snprintf(d3->latest, sizeof d3->latest, "1.0");
	d4->flags |= DIR_PROBED;
	EXPECT_EQ(order(),
	          (std::vector<std::string>{"C3", "C2", "C1", "G1", "G2", "D1", "D3", "D5"}));
	EXPECT_FALSE(directory_is_mine(directory_find("D2")));
	EXPECT_FALSE(directory_is_mine(d4));
	EXPECT_TRUE(directory_is_mine(d3));
	int32_t two[2];
	EXPECT_EQ(directory_order(two, 2), 2);
}

/* The read the worker makes when a render meets a channel mention. */
TEST_F(Directory, TheChannelNameReadNamesChannelsAndGroupsButNoDM)
{
	directory_begin();
	directory_put("C1", CONV_CHANNEL, "general", nullptr, 0);
	directory_put("G1", CONV_MPIM, "mpdm-ann--bo-1", nullptr, 0);
	directory_put("C2", CONV_PRIVATE, "", nullptr, 0);
	directory_put("D1", CONV_IM, "", "U1", 0);
	directory_end(1);
	directory_find("D1")->flags |= DIR_PERSON;
	snprintf(directory_find("D1")->name, MODEL_NAME_CAP, "Ann");
	const struct {
		const char *id;
		int found;
		const char *name;
	} cases[] = {
	    {"C1", 1, "general"}, {"G1", 1, "mpdm-ann--bo-1"}, {"C2", 0, ""},
	    {"D1", 0, ""},        {"C9", 0, ""},               {"", 0, ""},
	};
	for (const auto &c : cases) {
		char out[MODEL_NAME_CAP] = "";
		EXPECT_EQ(directory_channel_name(c.id, out, sizeof out), c.found) << c.id;
		EXPECT_STREQ(out, c.name) << c.id;
	}
	char small[4] = "";
	EXPECT_EQ(directory_channel_name("C1", small, sizeof small), 1);
	EXPECT_STREQ(small, "gen");
	EXPECT_EQ(directory_channel_name("C1", nullptr, 8), 0);
	EXPECT_EQ(directory_channel_name(nullptr, small, sizeof small), 0);
}

/* The worker reads names while the main thread lists conversations: every
 * name read is one the directory held whole, never a mix of two or an
 * entry moved under the read. Under ThreadSanitizer the unlocked form is
 * reported as a race at once; elsewhere a torn name shows when the
 * threads happen to meet, so the assertion below may pass without the
 * lock on a given run, but never fails with it. */
TEST_F(Directory, NamesReadOnAnotherThreadWhileListsAreWrittenAreWhole)
{
	static const char *const names[] = {"alpha", "bravo-a-much-longer-channel-name"};
	std::atomic<int> stop{0};
	std::atomic<int> bad{0};
	std::atomic<long> reads{0};
	std::thread reader([&] {
		char out[MODEL_NAME_CAP];
		while (!stop.load()) {
			for (const char *id : {"C000", "C050", "C099"}) {
				if (!directory_channel_name(id, out, sizeof out))
					continue;
				if (strcmp(out, names[0]) != 0 && strcmp(out, names[1]) != 0)
					bad++;
				reads++;
			}
		}
	});
	char id[16];
	for (int round = 0; round < 400 || reads.load() == 0; round++) {
		directory_begin();
		/* Every other read lists the first half too, so the complete
		 * end moves the rest down the table and back. */
		for (int k = (round % 2) ? 0 : 50; k < 100; k++) {
			snprintf(id, sizeof id, "C%03d", k);
			directory_put(id, CONV_CHANNEL, names[(round + k) % 2], nullptr, 0);
		}
		directory_end(1);
		if (round > 100000)
			break; /* a reader that never ran: fails below */
	}
	stop = 1;
	reader.join();
	EXPECT_EQ(bad.load(), 0);
	EXPECT_GT(reads.load(), 0);
}

TEST(DirectoryLabel, ChannelsTakeTheirSigilPeopleAndGroupsTheirNameElseTheId)
{
	struct row {
		int32_t kind;
		const char *id, *name, *want;
	} rows[] = {
	    {CONV_CHANNEL, "C1", "eng-backend", "#eng-backend"},
	    {CONV_PRIVATE, "C2", "leads", "#leads"},
	    {CONV_IM, "D1", "Elena M\xc3\xa1rquez", "Elena M\xc3\xa1rquez"},
	    {CONV_MPIM, "G1", "chiara, kemal", "chiara, kemal"},
	    {CONV_CHANNEL, "C1", "", "C1"},
	    {CONV_IM, "D1", nullptr, "D1"},
	    {CONV_UNKNOWN, "C7", "general", "#general"},
	    {CONV_UNKNOWN, "D7", "ann", "ann"},
	    {CONV_UNKNOWN, "G7", "mpdm-x", "mpdm-x"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.want);
		char out[DIRECTORY_LABEL_CAP];
		directory_label(r.kind, r.id, r.name, out, sizeof out);
		EXPECT_STREQ(out, r.want);
	}
	/* A name of full capacity keeps every byte behind its sigil. */
	std::string full(MODEL_NAME_CAP - 1, 'n');
	char out[DIRECTORY_LABEL_CAP];
	directory_label(CONV_CHANNEL, "C1", full.c_str(), out, sizeof out);
	EXPECT_EQ(std::string(out), "#" + full);
	char tiny[4];
	directory_label(CONV_CHANNEL, "C1", "general", tiny, sizeof tiny);
	EXPECT_STREQ(tiny, "#ge");
}

} // namespace
