/* Users cache: FIFO eviction, refresh on store, expiry at the exact
 * second, case-insensitive lookup by display name, real name or handle,
 * the people listed and a saved slot put back; time comes from the clock
 * hook. */
#include "client/users_cache.h"
#include "client/users_cache_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{

int64_t fake_now;

int64_t fake_clock(void *user)
{
	EXPECT_EQ(user, &fake_now);
	return fake_now;
}

class UsersCache : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		fake_now = 1700000000;
		users_cache_reset();
		users_cache_set_clock(fake_clock, &fake_now);
	}
	void TearDown() override
	{
		users_cache_set_clock(nullptr, nullptr);
		users_cache_reset();
	}

	static std::string get(const char *id)
	{
		char out[USER_NAME_CAP] = "untouched";
		if (!users_cache_get(id, out, sizeof out))
			return "(none)";
		return out;
	}
	static std::string find(const char *name)
	{
		char out[USER_ID_CAP] = "untouched";
		if (!users_cache_find_by_name(name, out, sizeof out))
			return "(none)";
		return out;
	}
};

std::string id_of(int i)
{
	return "U" + std::to_string(1000 + i);
}

TEST_F(UsersCache, SixtyFifthIdEvictsTheOldestInsertionEvenWhenJustRead)
{
	for (int i = 0; i < USERS_CACHE_SLOTS; i++)
		users_cache_put(id_of(i).c_str(), ("name" + std::to_string(i)).c_str());
	EXPECT_EQ(get(id_of(0).c_str()), "name0");
	users_cache_put("U9999", "newcomer");
	EXPECT_EQ(get(id_of(0).c_str()), "(none)");
	EXPECT_EQ(get(id_of(1).c_str()), "name1");
	EXPECT_EQ(get("U9999"), "newcomer");
	users_cache_put("U9998", "second newcomer");
	EXPECT_EQ(get(id_of(1).c_str()), "(none)");
	EXPECT_EQ(get(id_of(2).c_str()), "name2");
}

TEST_F(UsersCache, StoringAKnownIdRefreshesNameAndExpiryWithoutTakingASlot)
{
	users_cache_put("U1", "old");
	fake_now += 1000;
	users_cache_put("U1", "new");
	for (int i = 0; i < USERS_CACHE_SLOTS - 1; i++)
		users_cache_put(id_of(i).c_str(), "x");
	EXPECT_EQ(get("U1"), "new");
	/* The expiry counts from the second store. */
	fake_now += USERS_CACHE_TTL - 1;
	EXPECT_EQ(get("U1"), "new");
	fake_now += 1;
	EXPECT_EQ(get("U1"), "(none)");
}

TEST_F(UsersCache, ExpiryAtTheExactSecondFreesTheSlot)
{
	users_cache_put("U1", "Ada");
	fake_now += USERS_CACHE_TTL - 1;
	EXPECT_EQ(get("U1"), "Ada");
	EXPECT_EQ(find("ada"), "U1");
	fake_now += 1;
	EXPECT_EQ(get("U1"), "(none)");
	/* Freed: going back in time does not bring it back. */
	fake_now -= 10;
	EXPECT_EQ(get("U1"), "(none)");
	EXPECT_EQ(find("Ada"), "(none)");
}

TEST_F(UsersCache, FindByNameFoldsAsciiCaseOnly)
{
	users_cache_put("U1", "Zoë Tanaka");
	users_cache_put("U2", "bob");
	struct row {
		const char *query;
		const char *expect;
	} rows[] = {
	    {"Zoë Tanaka", "U1"},
	    {"ZOë TANAKA", "U1"},
	    {"zoë tanaka", "U1"},
	    {"ZOË TANAKA", "(none)"}, /* no folding beyond ASCII */
	    {"Zoe Tanaka", "(none)"},
	    {"Zoë Tanaka ", "(none)"},
	    {"BOB", "U2"},
	    {"bo", "(none)"},
	    {"", "(none)"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.query);
		EXPECT_EQ(find(r.query), r.expect);
	}
	EXPECT_EQ(users_cache_find_by_name(nullptr, nullptr, 0), 0);
}

TEST_F(UsersCache, LowerSlotWinsAndAnExpiredOneGivesWayToTheNext)
{
	users_cache_put("U1", "Sam");
	fake_now += 100;
	users_cache_put("U2", "sam");
	EXPECT_EQ(find("SAM"), "U1");
	fake_now += USERS_CACHE_TTL - 100;
	EXPECT_EQ(find("sam"), "U2");
	EXPECT_EQ(get("U1"), "(none)");
}

TEST_F(UsersCache, AbsentOrEmptyArgumentsStoreAndFindNothing)
{
	users_cache_put(nullptr, "x");
	users_cache_put("", "x");
	users_cache_put("U1", nullptr);
	users_cache_put("U2", "");
	EXPECT_EQ(get("U1"), "(none)");
	EXPECT_EQ(get("U2"), "(none)");
	EXPECT_EQ(find("x"), "(none)");
	EXPECT_EQ(users_cache_get(nullptr, nullptr, 0), 0);
	EXPECT_EQ(users_cache_get("", nullptr, 0), 0);
}

TEST_F(UsersCache, AnswersWithoutCopyingAndCutsAtACharacterBoundary)
{
	users_cache_put("U1", "Zoë");
	EXPECT_EQ(users_cache_get("U1", nullptr, 0), 1);
	char small[4] = "???";
	EXPECT_EQ(users_cache_get("U1", small, sizeof small), 1);
	EXPECT_STREQ(small, "Zo"); /* "ë" takes two bytes and does not fit */
	char id[2];
	EXPECT_EQ(users_cache_find_by_name("zoë", id, sizeof id), 1);
	EXPECT_STREQ(id, "U");
}

TEST_F(UsersCache, LongIdAndNameAreCutToTheirFields)
{
	std::string long_id(50, 'U');
	std::string long_name(200, 'n');
	users_cache_put(long_id.c_str(), long_name.c_str());
	char out[300];
	/* Stored cut to 31 bytes, so the full id no longer matches... */
	EXPECT_EQ(users_cache_get(long_id.c_str(), out, sizeof out), 0);
	ASSERT_EQ(users_cache_get(long_id.substr(0, USER_ID_CAP - 1).c_str(), out, sizeof out), 1);
	EXPECT_EQ(std::string(out), long_name.substr(0, USER_NAME_CAP - 1));
}

TEST_F(UsersCache, ResetFreesEverySlotAndRestartsEvictionAtSlotZero)
{
	for (int i = 0; i < 3; i++)
		users_cache_put(id_of(i).c_str(), "x");
	users_cache_reset();
	EXPECT_EQ(get(id_of(0).c_str()), "(none)");
	for (int i = 0; i < USERS_CACHE_SLOTS + 1; i++)
		users_cache_put(id_of(100 + i).c_str(), "y");
	EXPECT_EQ(get(id_of(100).c_str()), "(none)");
	EXPECT_EQ(get(id_of(101).c_str()), "y");
}

TEST_F(UsersCache, APersonIsFoundByDisplayNameRealNameOrHandle)
{
	users_cache_put_person("U1", "Elena M\xc3\xa1rquez", "Elena M\xc3\xa1rquez Ruiz", "elena");
	users_cache_put_person("U2", "Bo", "", "bo.k");
	users_cache_put_person("U3", "Cy", nullptr, nullptr);
	struct row {
		const char *typed, *id;
	} rows[] = {
	    {"elena m\xc3\xa1rquez", "U1"},
	    {"ELENA M\xc3\xa1RQUEZ RUIZ", "U1"},
	    {"Elena", "U1"},
	    {"BO.K", "U2"},
	    {"bo", "U2"},
	    {"cy", "U3"},
	    {"", "(none)"},
	    {"elen", "(none)"},
	    {"elena ", "(none)"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.typed);
		EXPECT_EQ(find(r.typed), r.id);
	}
	/* A plain store renames only: the other names stay. */
	users_cache_put("U1", "Elena");
	EXPECT_EQ(find("elena m\xc3\xa1rquez ruiz"), "U1");
	EXPECT_EQ(get("U1"), "Elena");
	/* A person without a display name is not stored. */
	users_cache_put_person("U4", "", "Real", "handle");
	EXPECT_EQ(get("U4"), "(none)");
	EXPECT_EQ(find("real"), "(none)");
}

TEST_F(UsersCache, ThePeopleListedAreTheUnexpiredOnesInSlotOrder)
{
	users_cache_put_person("U1", "Ann", "Ann A", "ann");
	fake_now += 100;
	users_cache_put("U2", "Bo");
	users_cache_put("U3", "Cy");
	struct users_cache_person people[USERS_CACHE_SLOTS];
	ASSERT_EQ(users_cache_people(people, USERS_CACHE_SLOTS), 3);
	EXPECT_STREQ(people[0].id, "U1");
	EXPECT_STREQ(people[0].real_name, "Ann A");
	EXPECT_STREQ(people[0].handle, "ann");
	EXPECT_EQ(people[0].expires, 1700000000 + USERS_CACHE_TTL);
	EXPECT_STREQ(people[2].name, "Cy");
	EXPECT_EQ(users_cache_people(people, 2), 2);
	EXPECT_EQ(users_cache_people(people, 0), 0);
	/* Ann's day is over. */
	fake_now = 1700000000 + USERS_CACHE_TTL;
	ASSERT_EQ(users_cache_people(people, USERS_CACHE_SLOTS), 2);
	EXPECT_STREQ(people[0].id, "U2");
}

TEST_F(UsersCache, ASavedSlotComesBackWithItsOwnExpiry)
{
	struct users_cache_person p = {};
	snprintf(p.id, sizeof p.id, "U1");
	snprintf(p.name, sizeof p.name, "Ann");
	snprintf(p.handle, sizeof p.handle, "ann");
	p.expires = fake_now + 10;
	const uint32_t before = users_cache_generation();
	users_cache_restore(&p);
	EXPECT_NE(users_cache_generation(), before);
	EXPECT_EQ(get("U1"), "Ann");
	EXPECT_EQ(find("ANN"), "U1");
	fake_now += 10;
	EXPECT_EQ(get("U1"), "(none)") << "the saved expiry, not a fresh day";

	/* Expired or nameless slots are not put back, and change nothing. */
	const uint32_t now_gen = users_cache_generation();
	p.expires = fake_now;
	users_cache_restore(&p);
	p.expires = fake_now + 5;
	p.name[0] = '\0';
	users_cache_restore(&p);
	users_cache_restore(nullptr);
	EXPECT_EQ(users_cache_generation(), now_gen);
	EXPECT_EQ(get("U1"), "(none)");
}

/* A worker storing people while the main thread reads and lists them: every
 * copy handed out is whole, a name never paired with another person's id
 * (the sanitizer builds also see any unguarded access). */
TEST_F(UsersCache, AWorkerStoresWhileTheMainThreadReadsWholeEntries)
{
	std::thread worker([] {
		for (int round = 0; round < 200; round++)
			for (int i = 0; i < 100; i++) {
				const std::string id = "U" + std::to_string(i);
				const std::string name = "name-" + id + "-" + std::to_string(round);
				users_cache_put_person(id.c_str(), name.c_str(), ("real-" + id).c_str(),
				                       ("handle-" + id).c_str());
			}
	});
	int torn = 0;
	for (int k = 0; k < 400; k++) {
		static users_cache_person people[USERS_CACHE_SLOTS];
		int n = users_cache_people(people, USERS_CACHE_SLOTS);
		for (int i = 0; i < n; i++) {
			const std::string id = people[i].id;
			if (std::string(people[i].name).rfind("name-" + id + "-", 0) != 0 ||
			    std::string(people[i].real_name) != "real-" + id ||
			    std::string(people[i].handle) != "handle-" + id)
				torn++;
		}
		char name[USER_NAME_CAP];
		const std::string id = "U" + std::to_string(k % 100);
		if (users_cache_get(id.c_str(), name, sizeof name) &&
		    std::string(name).rfind("name-" + id + "-", 0) != 0)
			torn++;
	}
	worker.join();
	EXPECT_EQ(torn, 0);
}

/* A person users.info could not name is remembered for the session: the
 * last USERS_CACHE_REFUSED ids, the oldest given up first; a reset forgets
 * them; absent or empty ids are never refused. A refused id stored later
 * (a name came after all) answers from the cache as any other. */
TEST_F(UsersCache, RefusedIdsAreRememberedUntilEvictedOrReset)
{
	EXPECT_EQ(users_cache_refused("U1"), 0);
	users_cache_refuse("U1");
	users_cache_refuse("U1"); /* once only: no second slot */
	EXPECT_EQ(users_cache_refused("U1"), 1);
	EXPECT_EQ(users_cache_refused("U2"), 0);
	users_cache_refuse(nullptr);
	users_cache_refuse("");
	EXPECT_EQ(users_cache_refused(""), 0);
	EXPECT_EQ(users_cache_refused(nullptr), 0);

	/* USERS_CACHE_REFUSED - 1 more keep U1; one more gives it up. */
	for (int i = 0; i < USERS_CACHE_REFUSED - 1; i++)
		users_cache_refuse(("W" + std::to_string(i)).c_str());
	EXPECT_EQ(users_cache_refused("U1"), 1);
	EXPECT_EQ(users_cache_refused("W0"), 1);
	users_cache_refuse("W-last");
	EXPECT_EQ(users_cache_refused("U1"), 0) << "the oldest given up";
	EXPECT_EQ(users_cache_refused("W0"), 1);
	EXPECT_EQ(users_cache_refused("W-last"), 1);

	users_cache_put("W0", "Named Later");
	char name[USER_NAME_CAP];
	ASSERT_EQ(users_cache_get("W0", name, sizeof name), 1);
	EXPECT_STREQ(name, "Named Later");

	users_cache_reset();
	EXPECT_EQ(users_cache_refused("W0"), 0);
	EXPECT_EQ(users_cache_refused("W-last"), 0);
}

} // namespace
