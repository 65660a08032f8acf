/* First-run setup of the real tidewick executable: an empty data directory,
 * a token-less config pointing at the loopback fake provisioning backend,
 * the code on the setup screen (chosen by the test through the program's
 * entropy source), polls that carry only the code's lookup id, the sealed
 * configuration redeemed, checked against the fake workspace and saved,
 * and the normal run starting in the same process; and the failures a user
 * can meet on the way. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "app.h"
#include "device_entropy.h"
#include "screens/sizes.h"
#include "support/fake_backend.h"
#include "support/fake_slack.h"
#include "support/xvfb.h"
#include "tools/fake_backend/seal.h"

using nlohmann::json;

namespace
{

const char *const FIRST_CODE = "K7QW3MPA";
const char *const NEXT_CODE = "ZZ2389AB";

DeviceEntropy entropy;

class Setup : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(0, xvfb_start(1236, 1648));
		std::string err;
		ASSERT_TRUE(entropy.install(&err)) << err;
		first_id_ = seal_lookup_id(FIRST_CODE);
		next_id_ = seal_lookup_id(NEXT_CODE);
	}

	void SetUp() override
	{
		ASSERT_TRUE(entropy.next_code(FIRST_CODE));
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

	/* The lookup ids polled so far. */
	std::vector<std::string> ids()
	{
		return backend_.requests();
	}

	std::set<std::string> distinct_ids()
	{
		std::vector<std::string> c = ids();
		return std::set<std::string>(c.begin(), c.end());
	}

	static std::string first_id_, next_id_;

	/* The banner strip as the window shows it (the screenshot's rows
	 * under the header at the default text size, RGB; the setup screen's
	 * header and banner take no tap, so no window tells where they lie),
	 * or "" when it shows no text at all. */
	std::string banner(const std::string &name)
	{
		app_.screenshot(name);
		std::string path = std::string(TW_BINARY_DIR) + "/e2e-screens/" + name + ".png";
		GdkPixbuf *pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
		if (!pb)
			return "";
		std::string strip;
		int dark = 0;
		const int channels = gdk_pixbuf_get_n_channels(pb),
		          stride = gdk_pixbuf_get_rowstride(pb);
		const guchar *px = gdk_pixbuf_get_pixels(pb);
		const struct ui_geometry *g = ui_size_geometry(UI_SIZE_DEFAULT_PX);
		const int top = g->header_height, bottom = top + g->banner_height;
		for (int y = top; y < bottom && y < gdk_pixbuf_get_height(pb); y++)
			for (int x = 0; x < gdk_pixbuf_get_width(pb); x++) {
				const guchar *p = px + y * stride + x * channels;
				strip.append((const char *)p, 3);
				dark += p[0] < 0x60 && p[1] < 0x60 && p[2] < 0x60;
			}
		g_object_unref(pb);
		return dark > 0 ? strip : "";
	}

	/* After a close: exit status 0, no process of ours left, the veto
	 * withdrawn last, and nothing polled afterwards. */
	void expect_clean_close()
	{
		EXPECT_EQ(0, app_.close(20000));
		EXPECT_TRUE(app_.leftovers().empty()) << "a watchdog child outlived the program";
		std::string lipc = e2e_read(app_.lipc_log());
		ASSERT_NE(std::string::npos, lipc.rfind("com.lab126"));
		EXPECT_EQ("com.lab126.powerd preventScreenSaver 0\n",
		          lipc.substr(lipc.rfind("com.lab126")));
		size_t polls = ids().size();
		usleep(3000 * 1000);
		EXPECT_EQ(polls, ids().size());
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

std::string Setup::first_id_, Setup::next_id_;

FakeBackendOptions to_code(const char *code, FakeBackendOptions o = {})
{
	o.code = code;
	return o;
}

TEST_F(Setup, TheRedeemedConfigIsSavedAndTheNormalRunStartsInTheSameProcess)
{
	/* Nothing uploaded yet: the device keeps polling with the lookup id of
	 * the code it shows, never with the code. */
	ASSERT_TRUE(e2e_wait([&] { return ids().size() >= 2; }, E2E_DEADLINE_MS));
	EXPECT_EQ(std::set<std::string>{first_id_}, distinct_ids());
	app_.screenshot("setup-code");

	pid_t pid = app_.pid();
	ASSERT_TRUE(
	    backend_.set_config(sealed_config("xoxp-1111-2222-sample"), to_code(FIRST_CODE)));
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
	ASSERT_TRUE(e2e_wait([&] { return e2e_exists(app_.data_dir() + "/cache"); }, E2E_DEADLINE_MS));
	app_.screenshot("setup-done-home");
	EXPECT_EQ(0, app_.close());

	/* The next start goes straight to the normal run. */
	backend_.reset();
	ASSERT_TRUE(app_.start());
	ASSERT_TRUE(app_.wait_window());
	ASSERT_TRUE(e2e_wait([&] { return list_calls() > 1; }, E2E_DEADLINE_MS));
	EXPECT_TRUE(ids().empty());
	EXPECT_EQ(0, app_.close());
}

/* Each failure restarts with a new code at once; its reason stays in the
 * banner beside the new code, while the device polls with it, until the
 * next attempt. */
struct failure_case {
	const char *name;
	FakeBackendOptions options;
	const char *token;
};

class SetupFailure : public Setup, public ::testing::WithParamInterface<failure_case>
{
};

TEST_P(SetupFailure, LeavesTheConfigAloneAndKeepsTheReasonBesideANewCode)
{
	const failure_case &c = GetParam();
	std::string before = e2e_read(app_.config_path());
	ASSERT_TRUE(e2e_wait([&] { return !ids().empty(); }, E2E_DEADLINE_MS));
	const std::string waiting = banner("setup-waiting");
	ASSERT_FALSE(waiting.empty());
	/* The code the device draws after the failure. */
	ASSERT_TRUE(entropy.next_code(NEXT_CODE));
	ASSERT_TRUE(backend_.set_config(sealed_config(c.token), to_code(FIRST_CODE, c.options)));
	auto polls_of_new_code = [&] {
		size_t n = 0;
		for (const std::string &id : ids())
			n += id == next_id_;
		return n;
	};
	ASSERT_TRUE(e2e_wait([&] { return polls_of_new_code() >= 1; }, E2E_DEADLINE_MS))
	    << "no new code after the failure";
	const std::string reason = banner(std::string("setup-failure-") + c.name);
	EXPECT_FALSE(reason.empty());
	EXPECT_NE(waiting, reason) << "the banner says why, not that it waits";
	/* Two polls later (4 to 10 s), the reason is still there. */
	size_t polled = polls_of_new_code();
	ASSERT_TRUE(e2e_wait([&] { return polls_of_new_code() >= polled + 2; }, E2E_DEADLINE_MS));
	EXPECT_EQ(reason, banner(std::string("setup-failure-") + c.name + "-later"));
	EXPECT_EQ((std::set<std::string>{first_id_, next_id_}), distinct_ids());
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

INSTANTIATE_TEST_SUITE_P(
    Failures, SetupFailure,
    ::testing::Values(failure_case{"wrong-code", wrong_code(), "xoxp-1111-2222-sample"},
                      failure_case{"rejected", {}, "xoxp-9999-not-accepted"},
                      failure_case{"gone", gone(), "xoxp-1111-2222-sample"},
                      failure_case{"corrupt", corrupt("base64"), "xoxp-1111-2222-sample"}),
    [](const ::testing::TestParamInfo<failure_case> &p) {
	    std::string n = p.param.name;
	    for (char &ch : n)
		    if (ch == '-')
			    ch = '_';
	    return n;
    });

/* Closing the window ends the program at any point of setup, as a normal
 * close does. */
TEST_F(Setup, ClosingWhileWaitingForTheUploadEndsTheProgram)
{
	ASSERT_TRUE(e2e_wait([&] { return ids().size() >= 1; }, 120000));
	std::string before = e2e_read(app_.config_path());
	expect_clean_close();
	EXPECT_EQ(before, e2e_read(app_.config_path()));
}

TEST_F(Setup, ClosingWhileAReasonIsShownEndsTheProgram)
{
	ASSERT_TRUE(e2e_wait([&] { return !ids().empty(); }, 120000));
	ASSERT_TRUE(entropy.next_code(NEXT_CODE));
	FakeBackendOptions o;
	o.wrong_code = true;
	ASSERT_TRUE(
	    backend_.set_config(sealed_config("xoxp-1111-2222-sample"), to_code(FIRST_CODE, o)));
	ASSERT_TRUE(e2e_wait([&] { return distinct_ids().size() >= 2; }, 120000));
	std::string before = e2e_read(app_.config_path());
	expect_clean_close();
	EXPECT_EQ(before, e2e_read(app_.config_path()));
}

TEST_F(Setup, ClosingWhileRedeemingSavesTheConfigAndEndsWithoutTheNormalRun)
{
	/* The check with the service takes five seconds: the close comes
	 * during it. */
	fake_->add_faults(
	    json::array({{{"method", "auth.test"}, {"action", "stall"}, {"seconds", 5}}}));
	ASSERT_TRUE(e2e_wait([&] { return !ids().empty(); }, 120000));
	ASSERT_TRUE(
	    backend_.set_config(sealed_config("xoxp-1111-2222-sample"), to_code(FIRST_CODE)));
	ASSERT_TRUE(e2e_wait([&] { return !fake_->requests().empty(); }, 60000));
	EXPECT_TRUE(app_.running());
	expect_clean_close();
	EXPECT_TRUE(config_has_token()) << "the redeemed configuration is kept for the next start";
	EXPECT_EQ(0u, list_calls());
}

} // namespace
