/* The loop: the worker thread with its two queues, the completion pipe
 * back to the main thread, and the named one-shot timers. */
#include "flows/loop.h"

#include "client/http.h"
#include "client/slack.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

// Kept in job->state and changed under mu once the loop runs; loop_submit refuses any job that is
// not JOB_IDLE, so a job is with the loop at most once at a time, and loop_dispatch sets it back
// to JOB_IDLE before its done runs.
enum job_state {
	JOB_IDLE = 0,     /* not with the loop */
	JOB_QUEUED = 1,   /* waiting for the worker */
	JOB_RUNNING = 2,  /* its work runs */
	JOB_FINISHED = 3, /* waiting for loop_dispatch */
};

/* A FIFO of jobs linked through next. */
struct job_list {
	// Both null when the list is empty; tail makes push constant time.
	loop_job *head = nullptr;
	loop_job *tail = nullptr;

	void push(loop_job *j)
	{
		j->next = nullptr;
		if (tail)
			tail->next = j;
		else
			head = j;
		tail = j;
	}
	loop_job *pop()
	{
		loop_job *j = head;
		if (j) {
			head = j->next;
			if (!head)
				tail = nullptr;
			j->next = nullptr;
		}
		return j;
	}
	// A linear scan from head; false when j is not in this list. When the last job is taken out,
	// tail moves back to its predecessor, or to null when the list is left empty.
	bool remove(loop_job *j)
	{
		loop_job *prev = nullptr;
		for (loop_job *k = head; k; prev = k, k = k->next) {
			if (k != j)
				continue;
			if (prev)
				prev->next = k->next;
			else
				head = k->next;
			if (tail == k)
				tail = prev;
			k->next = nullptr;
			return true;
		}
		return false;
	}
	// Detaches the whole chain; the next links stay, so the caller walks it from the returned
	// head.
	loop_job *take_all()
	{
		loop_job *j = head;
		head = tail = nullptr;
		return j;
	}
};

/* ---- shared with the worker, under mu ---- */

std::mutex mu;
std::condition_variable wanted; /* a job was queued, or stop */
job_list user_queue;
job_list background_queue;
job_list finished; /* in completion order */
// The job whose work runs on the worker, null between jobs; loop_submit and loop_stop read it
// under mu to cut it.
loop_job *running;
bool stopping;

/* ---- main thread only (the worker reads pipe_wr, set before it starts) ---- */

std::thread worker;
bool started;
int pipe_rd = -1;
int pipe_wr = -1;
loop_driver driver;

struct timer {
	char name[LOOP_TIMER_NAME_CAP]; /* "" for a free slot */
	long long due_ms;
	unsigned long long seq; /* order of setting: a tick runs only older ones */
	loop_timer_fn fn;
	void *user;
};
// A fixed table of LOOP_TIMERS slots where the name is the key: setting a name already held reuses
// its slot.
timer timers[LOOP_TIMERS];
unsigned long long timer_seq;
// Handed out by loop_transport only while the worker exists.
const http_transport *worker_transport;
long long (*clock_fn)(void *);
void *clock_user;

// An atomic store, because the flag is read outside mu: the worker loads it with acquire after the
// work returns.
void raise_cut(loop_job *j)
{
	__atomic_store_n(&j->cut, 1, __ATOMIC_RELEASE);
}

/* One byte tells the main thread that finished jobs wait; a full pipe
 * already says so. */
void wake_main()
{
	ssize_t n;
	do {
		// Retried only on EINTR; any other failure is ignored.
		n = write(pipe_wr, "j", 1);
	} while (n < 0 && errno == EINTR);
}

void worker_main()
{
	std::unique_lock<std::mutex> lock(mu);
	for (;;) {
		// stopping is tested first, so jobs still queued are never run: loop_stop drops them.
		wanted.wait(lock,
		            [] { return stopping || user_queue.head || background_queue.head; });
		if (stopping)
			return;
		// Every queued user job goes before any background job.
		loop_job *job = user_queue.head ? user_queue.pop() : background_queue.pop();
		job->state = JOB_RUNNING;
		running = job;
		// Released while the work runs, so the main thread can submit, cancel or stop meanwhile.
		lock.unlock();

		// The job's cut flag goes to http_thread_cancel_set for this thread only while the work
		// runs, and is cleared after it.
		http_thread_cancel_set(&job->cut);
		if (job->priority == LOOP_USER)
			slack_limits_set(LOOP_USER_LIMIT_MS, 0);
		else
			slack_limits_set(0, LOOP_BACKGROUND_CALL_MS);
		if (job->work)
			job->work(job);
		http_thread_cancel_set(nullptr);

		lock.lock();
		running = nullptr;
		// cancelled says whether a cut was raised at any time during the run, even when the work
		// finished anyway.
		job->cancelled = __atomic_load_n(&job->cut, __ATOMIC_ACQUIRE) ? 1 : 0;
		job->state = JOB_FINISHED;
		finished.push(job);
		wake_main();
	}
}

// Run before loop_dispatch takes the finished list: a job finishing after that take writes a byte
// the drain has already passed, so the pipe stays readable and the next dispatch gets it.
void drain_pipe()
{
	char buf[64];
	while (pipe_rd >= 0 && read(pipe_rd, buf, sizeof buf) > 0) {
	}
}

long long now_ms()
{
	return clock_fn ? clock_fn(clock_user) : http_clock_ms();
}

timer *find_timer(const char *name)
{
	for (timer &t : timers)
		if (t.name[0] && strcmp(t.name, name) == 0)
			return &t;
	return nullptr;
}

/* Tells the driver when the next tick is due. */
void rearm()
{
	// Timers set before loop_start are armed by the rearm at its end.
	if (!started || !driver.arm)
		return;
	const timer *next = nullptr;
	for (const timer &t : timers)
		if (t.name[0] && (!next || t.due_ms < next->due_ms))
			next = &t;
	if (!next) {
		driver.arm(driver.user, -1);
		return;
	}
	// Clamped to 0..INT32_MAX: a timer 50 ms overdue arms 0; -1 above means no timer at all.
	long long left = next->due_ms - now_ms();
	if (left < 0)
		left = 0;
	if (left > INT32_MAX)
		left = INT32_MAX;
	driver.arm(driver.user, (int32_t)left);
}

/* Each job of a detached list: its drop, as a cancelled job. */
void drop_list(loop_job *j)
{
	// Jobs leave as idle with cancelled set; drop is called and done never is.
	while (j) {
		loop_job *next = j->next;
		j->next = nullptr;
		j->state = JOB_IDLE;
		j->cancelled = 1;
		if (j->drop)
			j->drop(j);
		j = next;
	}
}

} // namespace

/* ---- lifecycle ---- */

int loop_start(const struct loop_driver *d)
{
	if (started || !d)
		return -1;
	int fds[2];
	// Non-blocking, so neither wake_main nor drain_pipe can block.
	if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
		return -1;
	pipe_rd = fds[0];
	pipe_wr = fds[1];
	{
		std::lock_guard<std::mutex> lock(mu);
		stopping = false;
	}
	/* No exception crosses a module boundary: a thread that cannot be
	 * made leaves the loop synchronous. */
	try {
		worker = std::thread(worker_main);
	} catch (...) {
		close(pipe_rd);
		close(pipe_wr);
		pipe_rd = pipe_wr = -1;
		return -1;
	}
	// Set only once the thread exists: after a failed start, started stays false and loop_submit
	// runs jobs inline.
	driver = *d;
	started = true;
	if (driver.watch)
		driver.watch(driver.user, pipe_rd);
	rearm();
	return 0;
}

void loop_stop(void)
{
	if (!started)
		return;
	{
		std::lock_guard<std::mutex> lock(mu);
		stopping = true;
		// Only the running job is cut, unless it is marked uncut.
		if (running && !running->uncut)
			raise_cut(running);
	}
	wanted.notify_all();
	// Waits for the running work to end; its job lands in finished and is dropped below like the
	// queued ones.
	worker.join();
	loop_job *queued_user, *queued_background, *done;
	{
		std::lock_guard<std::mutex> lock(mu);
		queued_user = user_queue.take_all();
		queued_background = background_queue.take_all();
		done = finished.take_all();
	}
	drop_list(done);
	drop_list(queued_user);
	drop_list(queued_background);
	if (driver.unwatch)
		driver.unwatch(driver.user, pipe_rd);
	if (driver.arm)
		driver.arm(driver.user, -1);
	close(pipe_rd);
	close(pipe_wr);
	pipe_rd = pipe_wr = -1;
	driver = loop_driver{};
	started = false;
}

int loop_running(void)
{
	return started ? 1 : 0;
}

/* ---- jobs ---- */

int loop_submit(struct loop_job *job)
{
	if (!job)
		return -1;
	// Without a worker the job runs inline and its done is called before loop_submit returns.
	if (!started) {
		if (job->state != JOB_IDLE)
			return -1;
		job->cancelled = 0;
		job->cut = 0;
		job->next = nullptr;
		job->state = JOB_RUNNING;
		if (job->work)
			job->work(job);
		job->state = JOB_IDLE;
		if (job->done)
			job->done(job);
		return 0;
	}
	{
		std::lock_guard<std::mutex> lock(mu);
		if (job->state != JOB_IDLE)
			return -1;
		job->cancelled = 0;
		job->cut = 0;
		job->state = JOB_QUEUED;
		if (job->priority == LOOP_USER) {
			user_queue.push(job);
			/* Pre-emption: the background transfer gives way at once. */
			if (running && running->priority != LOOP_USER && !running->uncut)
				raise_cut(running);
		} else {
			background_queue.push(job);
		}
	}
	wanted.notify_one();
	return 0;
}

// A queued job goes straight to finished as cancelled, so its done runs at the next dispatch; a
// running one is only cut and finishes through the worker; an idle job, or no loop, gives -1.
int loop_cancel(struct loop_job *job)
{
	if (!job || !started)
		return -1;
	std::lock_guard<std::mutex> lock(mu);
	switch (job->state) {
	case JOB_QUEUED:
		if (!user_queue.remove(job))
			background_queue.remove(job);
		raise_cut(job);
		job->cancelled = 1;
		job->state = JOB_FINISHED;
		finished.push(job);
		wake_main();
		return 0;
	case JOB_RUNNING:
		if (!job->uncut)
			raise_cut(job);
		return 0;
	case JOB_FINISHED:
		return 0;
	default:
		return -1;
	}
}

// Runs the done of each finished job on the calling thread in completion order; returns how many
// ran.
int loop_dispatch(void)
{
	drain_pipe();
	loop_job *j;
	{
		std::lock_guard<std::mutex> lock(mu);
		j = finished.take_all();
	}
	int ran = 0;
	while (j) {
		loop_job *next = j->next;
		j->next = nullptr;
		j->state = JOB_IDLE; /* done may submit it again */
		if (j->done)
			j->done(j);
		ran++;
		j = next;
	}
	return ran;
}

int loop_fd(void)
{
	return started ? pipe_rd : -1;
}

void loop_set_transport(const struct http_transport *t)
{
	worker_transport = t;
}

const struct http_transport *loop_transport(const struct http_transport *fallback)
{
	return started && worker_transport ? worker_transport : fallback;
}

/* ---- timers ---- */

int loop_timer_set(const char *name, int32_t delay_ms, loop_timer_fn fn, void *user)
{
	// The name must fit with its terminator: its length must be below LOOP_TIMER_NAME_CAP.
	if (!name || !name[0] || strlen(name) >= LOOP_TIMER_NAME_CAP)
		return -1;
	timer *t = find_timer(name);
	// A free slot is taken only for a new name; -1 when all are in use.
	for (int i = 0; !t && i < LOOP_TIMERS; i++)
		if (!timers[i].name[0])
			t = &timers[i];
	if (!t)
		return -1;
	memcpy(t->name, name, strlen(name) + 1);
	// A negative delay counts as 0.
	t->due_ms = now_ms() + (delay_ms > 0 ? delay_ms : 0);
	t->seq = ++timer_seq;
	t->fn = fn;
	t->user = user;
	rearm();
	return 0;
}

void loop_timer_cancel(const char *name)
{
	timer *t = name ? find_timer(name) : nullptr;
	if (!t)
		return;
	t->name[0] = '\0';
	rearm();
}

int32_t loop_timer_left(const char *name)
{
	const timer *t = name ? find_timer(name) : nullptr;
	if (!t)
		return -1;
	long long left = t->due_ms - now_ms();
	return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : (int32_t)left;
}

int loop_tick(void)
{
	const long long now = now_ms();
	// Timers set by a callback during this tick get a seq above before and wait for the next tick,
	// so a callback that sets itself again with delay 0 cannot keep this loop going.
	const unsigned long long before = timer_seq;
	int ran = 0;
	for (;;) {
		timer *due = nullptr;
		for (timer &t : timers)
			if (t.name[0] && t.seq <= before && t.due_ms <= now &&
			    (!due || t.due_ms < due->due_ms))
				due = &t;
		if (!due)
			break;
		loop_timer_fn fn = due->fn;
		void *user = due->user;
		// The slot is freed before fn runs, so fn may set the same name again.
		due->name[0] = '\0';
		if (fn)
			fn(user);
		ran++;
	}
	rearm();
	return ran;
}

/* ---- hooks ---- */

void loop_set_clock(long long (*fn)(void *user), void *user)
{
	clock_fn = fn;
	clock_user = fn ? user : nullptr;
}

void loop_timers_reset(void)
{
	// Empties every slot; timer_seq keeps counting.
	memset(timers, 0, sizeof timers);
	rearm();
}
