/* First-run setup of the real tidewick executable: an empty data directory,
 * a token-less config pointing at the loopback fake provisioning backend,
 * the code on the setup screen, the sealed configuration redeemed, checked
 * against the fake workspace and saved, and the normal run starting in the
 * same process; and the failures a user can meet on the way. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "app.h"
#include "support/fake_backend.h"
#include "support/fake_slack.h"
#include "support/xvfb.h"

namespace
{

const char *const ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

class Setup : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(0, xvfb_start(1236, 1648));
	}

	void SetUp() override
	{
		fake_ = std::make_unique<FakeSlack>("", 47811);
		ASSERT_TRUE(backend_.start());
		app_.write_config("# tidewick config v1\nbackend_url=" + backend_.url() +
				  "\ndata_dir=" + app_.data_dir() + "\n");
		ASSERT_TRUE(app_.start());
		ASSERT_TRUE(app_.wait_window());
	}

	/* The configuration the helper page would seal for this device. */
	std::string sealed_config(const std::string &token) const
	{
		return "# tidewick config v1\ntoken=" + token + "\ndata_dir=" + app_.data_dir() +
		       "\nwatch_limit=8\n";
	}

	std::vector<std::string> codes()
	{
		return backend_.requests();
	}

	std::set<std::string> distinct_codes()
	{
		std::vector<std::string> c = codes();
		return std::set<std::string>(c.begin(), c.end());
	}

	bool config_has_token()
	{
		return e2e_read(app_.config_path()).find("\ntoken=xoxp-") != std::string::npos ||
		       e2e_read(app_.config_path()).rfind("token=xoxp-", 0) == 0;
	}

	size_t list_calls()
	{
		size_t n = 0;
		for (auto &r : fake_->requests())
			if (r["method"] == "conversations.list")
				n++;
		return n;
	}

	std::unique_ptr<FakeSlack> fake_;
	FakeBackend backend_;
	App app_;
};

TEST_F(Setup, TheRedeemedConfigIsSavedAndTheNormalRunStartsInTheSameProcess)
{
	/* Nothing uploaded yet: the device keeps polling with one code. */
	ASSERT_TRUE(e2e_wait([&] { return codes().size() >= 2; }, E2E_DEADLINE_MS));
	std::string code = codes()[0];
	ASSERT_EQ(8u, code.size());
	for (char c : code)
		EXPECT_NE(nullptr, strchr(ALPHABET, c)) << code;
	EXPECT_EQ(1u, distinct_codes().size());
	app_.screenshot("setup-code");

	pid_t pid = app_.pid();
	ASSERT_TRUE(backend_.set_config(sealed_config("xoxp-1111-2222-sample")));
	ASSERT_TRUE(e2e_wait([&] { return list_calls() > 0; }, E2E_DEADLINE_MS));
	EXPECT_EQ(pid, app_.pid());
	EXPECT_TRUE(app_.running());
	/* The credentials were tested before anything was written. */
	auto reqs = fake_->requests();
	ASSERT_FALSE(reqs.empty());
	EXPECT_EQ("auth.test", reqs[0]["method"]);

	struct stat st;
	ASSERT_EQ(0, stat(app_.config_path().c_str(), &st));
	EXPECT_EQ(0600u, st.st_mode & 0777);
	EXPECT_EQ("# tidewick config v1\ntoken=xoxp-1111-2222-sample\nbackend_url=\ndata_dir=" +
			  app_.data_dir() + "\nwatch_limit=8\nfull_refresh_every=0\n",
		  e2e_read(app_.config_path()));
	ASSERT_TRUE(
	    e2e_wait([&] { return e2e_exists(app_.data_dir() + "/cache"); }, E2E_DEADLINE_MS));
	app_.screenshot("setup-done-home");
	EXPECT_EQ(0, app_.close());

	/* The next start goes straight to the normal run. */
	backend_.reset();
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	ASSERT_TRUE(e2e_wait([&] { return list_calls() > 1; }, E2E_DEADLINE_MS));
	EXPECT_TRUE(codes().empty());
	EXPECT_EQ(0, app_.close());
}

/* Each failure shows its message for three seconds, then a new code. */
struct failure_case {
	const char *name;
	FakeBackendOptions options;
	const char *token;
};

class SetupFailure : public Setup, public ::testing::WithParamInterface<failure_case>
{
};

TEST_P(SetupFailure, LeavesTheConfigAloneAndRestartsWithANewCode)
{
	const failure_case &c = GetParam();
	std::string before = e2e_read(app_.config_path());
	ASSERT_TRUE(e2e_wait([&] { return !codes().empty(); }, E2E_DEADLINE_MS));
	ASSERT_TRUE(backend_.set_config(sealed_config(c.token), c.options));
	size_t polls = codes().size();
	/* The failing attempt, then the message held for three seconds. */
	ASSERT_TRUE(e2e_wait([&] { return codes().size() > polls; }, E2E_DEADLINE_MS));
	usleep(1500 * 1000);
	app_.screenshot(std::string("setup-failure-") + c.name);
	ASSERT_TRUE(e2e_wait([&] { return distinct_codes().size() >= 2; }, E2E_DEADLINE_MS))
		<< "no new code after the failure";
	EXPECT_EQ(before, e2e_read(app_.config_path()));
	EXPECT_EQ(0u, list_calls());
	EXPECT_TRUE(app_.running());
	app_.kill_now();
}

FakeBackendOptions wrong_code()
{
	FakeBackendOptions o;
	o.wrong_code = true;
	return o;
}

FakeBackendOptions gone()
{
	FakeBackendOptions o;
	o.gone = true;
	return o;
}

FakeBackendOptions corrupt(const char *how)
{
	FakeBackendOptions o;
	o.corrupt = how;
	return o;
}

INSTANTIATE_TEST_SUITE_P(Failures, SetupFailure,
			 ::testing::Values(failure_case{"wrong-code", wrong_code(), "xoxp-1111-2222-sample"},
					   failure_case{"rejected", {}, "xoxp-9999-not-accepted"},
					   failure_case{"gone", gone(), "xoxp-1111-2222-sample"},
					   failure_case{"corrupt", corrupt("base64"),
							"xoxp-1111-2222-sample"}),
			 [](const ::testing::TestParamInfo<failure_case> &p) {
				 std::string n = p.param.name;
				 for (char &ch : n)
					 if (ch == '-')
						 ch = '_';
				 return n;
			 });

} // namespace
