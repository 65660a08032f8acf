/* The loop: the synchronous fallback without a driver; with a test driver,
 * the real worker (user jobs before background ones, done callbacks on the
 * main thread in completion order, cancelling), pre-emption cutting a real
 * transfer against the loopback fake workspace, stop with work in flight;
 * and the named timers on a test clock. */
#include "flows/loop.h"

#include "client/http.h"
#include "client/slack.h"
#include "client/slack_hooks.h"
#include "support/fake_slack.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using json = nlohmann::json;

/* ---- a test driver: records what the loop asks of the toolkit ---- */

struct test_driver {
	int watched = -1;
	std::vector<int32_t> armed;
	int unwatched = 0;
};

void drv_watch(void *user, int fd)
{
	static_cast<test_driver *>(user)->watched = fd;
}

void drv_arm(void *user, int32_t ms)
{
	static_cast<test_driver *>(user)->armed.push_back(ms);
}

void drv_unwatch(void *user, int)
{
	static_cast<test_driver *>(user)->unwatched++;
}

/* ---- jobs that record where and in which order they ran ---- */

struct trace {
	std::mutex mu;
	std::vector<std::string> worked; /* names in the order the worker ran them */
	std::vector<std::string> done;   /* names in the order done ran */
	std::vector<std::string> dropped;
	bool work_off_main = true; /* every work ran off the main thread */
	bool done_on_main = true;  /* every done ran on the main thread */
	std::thread::id main = std::this_thread::get_id();
};

struct recorded_job {
	loop_job job{};
	std::string name;
	trace *t = nullptr;
	/* A gate the work waits at until the test opens it. */
	std::mutex *gate_mu = nullptr;
	std::condition_variable *gate_cv = nullptr;
	bool *gate_open = nullptr;
	std::atomic<bool> started{false};
	int dones = 0;
	int cancelled_seen = -1;
};

recorded_job *of(loop_job *j)
{
	return static_cast<recorded_job *>(j->user);
}

void record_work(loop_job *j)
{
	recorded_job *r = of(j);
	r->started = true;
	if (r->gate_mu) {
		std::unique_lock<std::mutex> lock(*r->gate_mu);
		r->gate_cv->wait(lock, [r] { return *r->gate_open; });
	}
	std::lock_guard<std::mutex> lock(r->t->mu);
	r->t->worked.push_back(r->name);
	if (std::this_thread::get_id() == r->t->main)
		r->t->work_off_main = false;
}

void record_done(loop_job *j)
{
	recorded_job *r = of(j);
	r->dones++;
	r->cancelled_seen = j->cancelled;
	std::lock_guard<std::mutex> lock(r->t->mu);
	r->t->done.push_back(r->name);
	if (std::this_thread::get_id() != r->t->main)
		r->t->done_on_main = false;
}

void record_drop(loop_job *j)
{
	recorded_job *r = of(j);
	std::lock_guard<std::mutex> lock(r->t->mu);
	r->t->dropped.push_back(r->name);
}

void init_job(recorded_job &r, const char *name, int priority, trace &t)
{
	r.name = name;
	r.t = &t;
	r.job.work = record_work;
	r.job.done = record_done;
	r.job.drop = record_drop;
	r.job.user = &r;
	r.job.priority = priority;
}

/* Runs loop_dispatch whenever the pipe is readable until pred holds; false
 * when it still does not after the safety net of 60 s. */
template <class Pred> bool pump_until(Pred pred)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		pollfd p{loop_fd(), POLLIN, 0};
		if (poll(&p, 1, 100) > 0)
			loop_dispatch();
	}
	return true;
}

template <class Pred> bool wait_until(Pred pred)
{
	for (int i = 0; i < 6000 && !pred(); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	return pred();
}

class Loop : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		driver.watch = drv_watch;
		driver.arm = drv_arm;
		driver.unwatch = drv_unwatch;
		driver.user = &seen;
	}
	void TearDown() override
	{
		loop_stop();
		loop_timers_reset();
		loop_set_clock(nullptr, nullptr);
	}
	void start()
	{
		ASSERT_EQ(loop_start(&driver), 0);
		EXPECT_EQ(seen.watched, loop_fd());
		EXPECT_GE(loop_fd(), 0);
	}

	loop_driver driver{};
	test_driver seen;
	trace t;
};

/* Without a driver a job runs at once on the calling thread, work before
 * done, so the flows' tests keep their meaning. */
TEST_F(Loop, WithoutADriverAJobRunsAtOnceOnTheCallingThread)
{
	EXPECT_EQ(loop_running(), 0);
	EXPECT_EQ(loop_fd(), -1);
	recorded_job a, b;
	init_job(a, "a", LOOP_BACKGROUND, t);
	init_job(b, "b", LOOP_USER, t);
	ASSERT_EQ(loop_submit(&a.job), 0);
	EXPECT_EQ(t.done, std::vector<std::string>{"a"}) << "done ran before submit returned";
	ASSERT_EQ(loop_submit(&b.job), 0);
	EXPECT_EQ(t.worked, (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(t.done, (std::vector<std::string>{"a", "b"}));
	EXPECT_FALSE(t.work_off_main);
	EXPECT_EQ(a.cancelled_seen, 0);
	EXPECT_EQ(loop_dispatch(), 0);
	EXPECT_EQ(loop_cancel(&a.job), -1);
	EXPECT_EQ(loop_submit(nullptr), -1);
	/* After a stop the loop is synchronous again. */
	start();
	loop_stop();
	EXPECT_EQ(loop_running(), 0);
	ASSERT_EQ(loop_submit(&a.job), 0);
	EXPECT_EQ(a.dones, 2);
}

/* While the worker is held, jobs queue: user jobs run before background
 * ones, each kind in its order; work runs on the worker, done on the main
 * thread only and only from loop_dispatch, in completion order. */
TEST_F(Loop, UserJobsRunFirstAndDoneRunsOnTheMainThreadInCompletionOrder)
{
	start();
	std::mutex gate_mu;
	std::condition_variable gate_cv;
	bool gate_open = false;
	recorded_job gate, bg1, user1, bg2, user2;
	init_job(gate, "gate", LOOP_USER, t);
	gate.gate_mu = &gate_mu;
	gate.gate_cv = &gate_cv;
	gate.gate_open = &gate_open;
	init_job(bg1, "bg1", LOOP_BACKGROUND, t);
	init_job(user1, "user1", LOOP_USER, t);
	init_job(bg2, "bg2", LOOP_BACKGROUND, t);
	init_job(user2, "user2", LOOP_USER, t);
	ASSERT_EQ(loop_submit(&gate.job), 0);
	ASSERT_TRUE(wait_until([&] { return gate.started.load(); }));
	for (recorded_job *r : {&bg1, &user1, &bg2, &user2})
		ASSERT_EQ(loop_submit(&r->job), 0);
	EXPECT_EQ(loop_submit(&bg1.job), -1) << "a queued job cannot be queued twice";
	{
		std::lock_guard<std::mutex> lock(gate_mu);
		gate_open = true;
	}
	gate_cv.notify_all();
	ASSERT_TRUE(wait_until([&] {
		std::lock_guard<std::mutex> lock(t.mu);
		return t.worked.size() == 5;
	}));
	{
		std::lock_guard<std::mutex> lock(t.mu);
		EXPECT_TRUE(t.done.empty()) << "done waits for loop_dispatch";
	}
	ASSERT_TRUE(pump_until([&] { return t.done.size() == 5; }));
	const std::vector<std::string> order{"gate", "user1", "user2", "bg1", "bg2"};
	EXPECT_EQ(t.worked, order);
	EXPECT_EQ(t.done, order);
	EXPECT_TRUE(t.work_off_main);
	EXPECT_TRUE(t.done_on_main);
	for (recorded_job *r : {&gate, &bg1, &user1, &bg2, &user2})
		EXPECT_EQ(r->cancelled_seen, 0) << r->name << ": a user job never cuts a user job";
}

/* A queued job cancelled never runs and completes as cancelled; a
 * finished one keeps its result. */
TEST_F(Loop, ACancelledQueuedJobNeverRuns)
{
	start();
	std::mutex gate_mu;
	std::condition_variable gate_cv;
	bool gate_open = false;
	recorded_job gate, victim;
	init_job(gate, "gate", LOOP_USER, t);
	gate.gate_mu = &gate_mu;
	gate.gate_cv = &gate_cv;
	gate.gate_open = &gate_open;
	init_job(victim, "victim", LOOP_BACKGROUND, t);
	ASSERT_EQ(loop_submit(&gate.job), 0);
	ASSERT_TRUE(wait_until([&] { return gate.started.load(); }));
	ASSERT_EQ(loop_submit(&victim.job), 0);
	EXPECT_EQ(loop_cancel(&victim.job), 0);
	{
		std::lock_guard<std::mutex> lock(gate_mu);
		gate_open = true;
	}
	gate_cv.notify_all();
	ASSERT_TRUE(pump_until([&] { return t.done.size() == 2; }));
	EXPECT_EQ(t.worked, std::vector<std::string>{"gate"});
	EXPECT_EQ(t.done, (std::vector<std::string>{"victim", "gate"}));
	EXPECT_EQ(victim.cancelled_seen, 1);
	EXPECT_EQ(gate.cancelled_seen, 0);
	EXPECT_EQ(loop_cancel(&gate.job), -1) << "a dispatched job is no longer the loop's";
}

/* ---- against the loopback fake workspace ---- */

const char *const token = "xoxp-1111-2222-sample"; /* the sample workspace's */

/* A job that makes one auth.test call with its own transport. */
struct call_job {
	loop_job job{};
	const config *cfg = nullptr;
	http_transport *t = nullptr;
	slack_result r{};
	int rc = 7;
	int dones = 0;
	std::vector<int> cancelled; /* as each done saw it */
	bool requeue_once = false;
	std::atomic<bool> worked{false};
	std::atomic<bool> work_ended{false};
	int dropped = 0;
	std::vector<std::string> *order = nullptr;
	std::string name;
};

void call_work(loop_job *j)
{
	call_job *c = static_cast<call_job *>(j->user);
	free(c->r.body);
	c->r.body = nullptr;
	c->worked = true;
	c->rc = slack_auth_test(c->cfg, c->t, &c->r);
	c->work_ended = true;
}

void call_done(loop_job *j)
{
	call_job *c = static_cast<call_job *>(j->user);
	c->dones++;
	c->cancelled.push_back(j->cancelled);
	if (c->order)
		c->order->push_back(c->name + (j->cancelled ? " cancelled" : " done"));
	if (j->cancelled && c->requeue_once) {
		c->requeue_once = false;
		loop_submit(j);
	}
}

void call_drop(loop_job *j)
{
	static_cast<call_job *>(j->user)->dropped++;
}

class LoopWire : public Loop
{
      protected:
	static void SetUpTestSuite()
	{
		fake = new FakeSlack();
	}
	static void TearDownTestSuite()
	{
		delete fake;
		fake = nullptr;
	}
	void SetUp() override
	{
		Loop::SetUp();
		ASSERT_NE(fake, nullptr);
		fake->reset();
		memset(&cfg, 0, sizeof cfg);
		snprintf(cfg.token, sizeof cfg.token, "%s", token);
		slack_set_api_base(fake->api_base().c_str());
		slack_set_log(nullptr, nullptr);
		/* Far limits: only the cut can end a stalled transfer early. */
		http_set_timeout(3600);
		ASSERT_EQ(http_transport_init(&worker_t), 0);
	}
	void TearDown() override
	{
		Loop::TearDown();
		http_set_timeout(0);
		http_transport_cleanup(&worker_t);
		slack_set_api_base(nullptr);
		slack_set_log(default_log, nullptr);
		for (call_job *c : jobs) {
			free(c->r.body);
			delete c;
		}
	}
	call_job *job(const char *name, int priority)
	{
		call_job *c = new call_job;
		jobs.push_back(c);
		c->name = name;
		c->cfg = &cfg;
		c->t = &worker_t;
		c->order = &order;
		c->job.work = call_work;
		c->job.done = call_done;
		c->job.drop = call_drop;
		c->job.user = c;
		c->job.priority = priority;
		return c;
	}

	static FakeSlack *fake;
	config cfg;
	http_transport worker_t{}; /* used by the worker only */
	std::vector<call_job *> jobs;
	std::vector<std::string> order;
};

FakeSlack *LoopWire::fake;

/* A user job arriving while a background job's transfer stalls cuts that
 * transfer: the background done learns it was cancelled and queues itself
 * again, and runs whole after the user job. */
TEST_F(LoopWire, AUserJobCutsTheBackgroundTransferWhichMayRequeueItself)
{
	fake->add_faults(json::parse(R"([{"method":"auth.test","action":"stall","seconds":60}])"));
	start();
	call_job *pass = job("pass", LOOP_BACKGROUND);
	pass->requeue_once = true;
	call_job *tap = job("tap", LOOP_USER);
	ASSERT_EQ(loop_submit(&pass->job), 0);
	ASSERT_TRUE(wait_until([&] { return fake->requests().size() == 1; }));
	ASSERT_EQ(loop_submit(&tap->job), 0);
	ASSERT_TRUE(pump_until([&] { return pass->dones == 2 && tap->dones == 1; }));
	EXPECT_EQ(order, (std::vector<std::string>{"pass cancelled", "tap done", "pass done"}));
	EXPECT_EQ(pass->cancelled, (std::vector<int>{1, 0}));
	EXPECT_EQ(tap->rc, 0) << tap->r.error;
	EXPECT_EQ(pass->rc, 0) << pass->r.error;
	EXPECT_EQ(fake->requests().size(), 3u) << "the cut call was not retried";
}

/* An uncut job (a message being sent) is never pre-empted: the user job
 * waits for it. */
TEST_F(LoopWire, AnUncutJobIsNotPreempted)
{
	fake->add_faults(json::parse(R"([{"method":"auth.test","action":"stall","seconds":1}])"));
	start();
	call_job *send = job("send", LOOP_BACKGROUND);
	send->job.uncut = 1;
	call_job *tap = job("tap", LOOP_USER);
	ASSERT_EQ(loop_submit(&send->job), 0);
	ASSERT_TRUE(wait_until([&] { return fake->requests().size() == 1; }));
	ASSERT_EQ(loop_submit(&tap->job), 0);
	ASSERT_TRUE(pump_until([&] { return send->dones == 1 && tap->dones == 1; }));
	EXPECT_EQ(order, (std::vector<std::string>{"send done", "tap done"}));
	EXPECT_EQ(send->rc, 0) << send->r.error;
}

/* Stop with a stalled transfer in flight and a job queued: the transfer is
 * cut, the worker joined, no done runs afterwards; both jobs are dropped.
 * An uncut job in flight is waited for, and dropped all the same. */
TEST_F(LoopWire, StopCutsWhatRunsAndRunsNoMoreDoneCallbacks)
{
	fake->add_faults(json::parse(R"([{"method":"auth.test","action":"stall","seconds":60}])"));
	start();
	call_job *stalled = job("stalled", LOOP_BACKGROUND);
	call_job *queued = job("queued", LOOP_BACKGROUND);
	ASSERT_EQ(loop_submit(&stalled->job), 0);
	ASSERT_EQ(loop_submit(&queued->job), 0);
	ASSERT_TRUE(wait_until([&] { return fake->requests().size() == 1; }));
	loop_stop();
	EXPECT_EQ(seen.unwatched, 1);
	EXPECT_TRUE(stalled->work_ended);
	EXPECT_STREQ(stalled->r.error, "cancelled");
	EXPECT_FALSE(queued->worked);
	EXPECT_EQ(stalled->dones + queued->dones, 0);
	EXPECT_EQ(stalled->dropped, 1);
	EXPECT_EQ(queued->dropped, 1);
	EXPECT_EQ(loop_dispatch(), 0);

	fake->reset();
	fake->add_faults(json::parse(R"([{"method":"auth.test","action":"stall","seconds":1}])"));
	start();
	call_job *send = job("send", LOOP_USER);
	send->job.uncut = 1;
	ASSERT_EQ(loop_submit(&send->job), 0);
	ASSERT_TRUE(wait_until([&] { return fake->requests().size() == 1; }));
	loop_stop();
	EXPECT_TRUE(send->work_ended);
	EXPECT_EQ(send->rc, 0) << "an uncut job ends its call: " << send->r.error;
	EXPECT_EQ(send->dones, 0);
	EXPECT_EQ(send->dropped, 1);
}

/* ---- timers on a test clock ---- */

long long test_now;

long long test_clock(void *)
{
	return test_now;
}

struct timer_log {
	std::vector<std::string> ran;
};

struct named {
	timer_log *log;
	std::string name;
	int again_ms = -1; /* >= 0: sets itself again from its own run */
};

void timer_ran(void *user)
{
	named *n = static_cast<named *>(user);
	n->log->ran.push_back(n->name);
	if (n->again_ms >= 0)
		loop_timer_set(n->name.c_str(), n->again_ms, timer_ran, n);
}

TEST_F(Loop, TimersRunWhenDueInDeadlineOrderAndArmTheDriver)
{
	test_now = 1000;
	loop_set_clock(test_clock, nullptr);
	timer_log log;
	named a{&log, "a"}, b{&log, "b"}, c{&log, "c"}, again{&log, "again", 0};
	ASSERT_EQ(loop_timer_set("a", 300, timer_ran, &a), 0);
	start();
	ASSERT_FALSE(seen.armed.empty());
	EXPECT_EQ(seen.armed.back(), 300) << "timers set before the start are armed";
	ASSERT_EQ(loop_timer_set("b", 100, timer_ran, &b), 0);
	EXPECT_EQ(seen.armed.back(), 100);
	ASSERT_EQ(loop_timer_set("c", 200, timer_ran, &c), 0);
	EXPECT_EQ(seen.armed.back(), 100);
	EXPECT_EQ(loop_timer_left("c"), 200);
	EXPECT_EQ(loop_timer_left("none"), -1);

	test_now += 50;
	EXPECT_EQ(loop_tick(), 0);
	EXPECT_EQ(seen.armed.back(), 50);
	test_now += 200; /* b and c are due, a is not */
	EXPECT_EQ(loop_tick(), 2);
	EXPECT_EQ(log.ran, (std::vector<std::string>{"b", "c"}));
	EXPECT_EQ(seen.armed.back(), 50);

	/* Setting a name again replaces its timer; a cancelled one never runs. */
	ASSERT_EQ(loop_timer_set("a", 500, timer_ran, &a), 0);
	test_now += 100;
	EXPECT_EQ(loop_tick(), 0);
	loop_timer_cancel("a");
	EXPECT_EQ(seen.armed.back(), -1) << "nothing pending: no tick wanted";
	test_now += 1000;
	EXPECT_EQ(loop_tick(), 0);

	/* A timer that sets itself again with no delay runs once a tick. */
	ASSERT_EQ(loop_timer_set("again", 0, timer_ran, &again), 0);
	EXPECT_EQ(loop_tick(), 1);
	EXPECT_EQ(loop_tick(), 1);
	EXPECT_EQ(log.ran, (std::vector<std::string>{"b", "c", "again", "again"}));
	loop_timer_cancel("again");

	/* Names and capacity. */
	EXPECT_EQ(loop_timer_set("", 1, timer_ran, &a), -1);
	EXPECT_EQ(loop_timer_set(nullptr, 1, timer_ran, &a), -1);
	EXPECT_EQ(loop_timer_set(std::string(LOOP_TIMER_NAME_CAP, 'x').c_str(), 1, timer_ran, &a),
	          -1);
	for (int i = 0; i < LOOP_TIMERS; i++)
		EXPECT_EQ(loop_timer_set(("t" + std::to_string(i)).c_str(), 10, timer_ran, &a), 0);
	EXPECT_EQ(loop_timer_set("one too many", 10, timer_ran, &a), -1);
	EXPECT_EQ(loop_timer_set("t3", 20, timer_ran, &a), 0) << "a pending name is replaced";
}

} // namespace
