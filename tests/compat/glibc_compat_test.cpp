/* The glibc shim (compat/glibc_compat.c) through the calls it redirects, as
 * a program of the device build makes them: static constructors (which an
 * old __libc_start_main runs only through the init function the shim
 * passes), threads and thread-local keys, the stat family, fcntl, dlopen,
 * and the functions old glibc lacks. On Debian's glibc the old
 * __libc_start_main still runs the init function it is given, so the
 * constructor test covers the part a wrong but loadable wrapper would get
 * wrong on the device. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

/* Set by a static constructor, and by one in .init_array proper. */
int constructed = 0;
struct Marker {
	Marker()
	{
		constructed |= 1;
	}
} marker;

__attribute__((constructor)) void mark_init_array()
{
	constructed |= 2;
}

TEST(GlibcCompat, StaticConstructorsRanBeforeMain)
{
	EXPECT_EQ(constructed, 3);
	/* A function-local static and std::string's own statics work. */
	static const std::string text(100, 'x');
	EXPECT_EQ(text.size(), 100u);
}

pthread_once_t once = PTHREAD_ONCE_INIT;
int once_runs = 0;

/* Adds the number of times the once-routine ran (1) to *p. */
void *add_once_runs(void *p)
{
	pthread_once(&once, [] { once_runs++; });
	*static_cast<int *>(p) += once_runs;
	return p;
}

TEST(GlibcCompat, ThreadsKeysOnceAndLocks)
{
	int values[4] = {10, 20, 30, 40};
	pthread_t threads[4];
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(pthread_create(&threads[i], nullptr, add_once_runs, &values[i]), 0);
	for (int i = 0; i < 4; i++) {
		void *out = nullptr;
		ASSERT_EQ(pthread_join(threads[i], &out), 0);
		EXPECT_EQ(out, &values[i]);
		EXPECT_EQ(values[i], 10 * (i + 1) + 1);
	}
	pthread_key_t key;
	ASSERT_EQ(pthread_key_create(&key, nullptr), 0);
	int here = 5;
	ASSERT_EQ(pthread_setspecific(key, &here), 0);
	EXPECT_EQ(pthread_getspecific(key), &here);
	std::thread other([key] { EXPECT_EQ(pthread_getspecific(key), nullptr); });
	other.join();
	EXPECT_EQ(pthread_key_delete(key), 0);

	pthread_rwlock_t lock;
	ASSERT_EQ(pthread_rwlock_init(&lock, nullptr), 0);
	EXPECT_EQ(pthread_rwlock_rdlock(&lock), 0);
	EXPECT_EQ(pthread_rwlock_unlock(&lock), 0);
	EXPECT_EQ(pthread_rwlock_wrlock(&lock), 0);
	EXPECT_EQ(pthread_rwlock_unlock(&lock), 0);
	EXPECT_EQ(pthread_rwlock_destroy(&lock), 0);

	/* libstdc++'s own use of the wrapped calls. */
	std::mutex mu;
	int total = 0;
	std::vector<std::thread> pool;
	for (int i = 0; i < 3; i++)
		pool.emplace_back([&] {
			std::lock_guard<std::mutex> g(mu);
			total++;
		});
	for (auto &t : pool)
		t.join();
	EXPECT_EQ(total, 3);
}

TEST(GlibcCompat, StatFamilyAndFcntlSeeTheRealFile)
{
	char path[] = "/tmp/tw-compat-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "12345", 5), 5);
	struct stat st;
	ASSERT_EQ(fstat(fd, &st), 0);
	EXPECT_EQ(st.st_size, 5);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	ASSERT_EQ(stat(path, &st), 0);
	EXPECT_EQ(st.st_size, 5);
	ASSERT_EQ(lstat(path, &st), 0);
	EXPECT_EQ(st.st_size, 5);
	EXPECT_EQ(stat("/nonexistent/tw", &st), -1);
	int flags = fcntl(fd, F_GETFD);
	ASSERT_GE(flags, 0);
	ASSERT_EQ(fcntl(fd, F_SETFD, flags | FD_CLOEXEC), 0);
	EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
	struct flock lk = {};
	lk.l_type = F_WRLCK;
	lk.l_whence = SEEK_SET;
	EXPECT_EQ(fcntl(fd, F_SETLK, &lk), 0);
	close(fd);
	unlink(path);
}

TEST(GlibcCompat, DlopenFindsASymbol)
{
	void *h = dlopen("libm.so.6", RTLD_NOW);
	ASSERT_NE(h, nullptr) << dlerror();
	void *sym = dlsym(h, "cos");
	ASSERT_NE(sym, nullptr);
	Dl_info info;
	EXPECT_NE(dladdr(sym, &info), 0);
	EXPECT_EQ(dlsym(h, "no_such_function_tw"), nullptr);
	EXPECT_NE(dlerror(), nullptr);
	EXPECT_EQ(dlclose(h), 0);
}

TEST(GlibcCompat, EntropyAndZeroing)
{
	unsigned char a[32] = {0};
	unsigned char b[32] = {0};
	ASSERT_EQ(getentropy(a, sizeof a), 0);
	ASSERT_EQ(getentropy(b, sizeof b), 0);
	EXPECT_NE(memcmp(a, b, sizeof a), 0);
	unsigned char big[257];
	EXPECT_EQ(getentropy(big, sizeof big), -1);
	explicit_bzero(a, sizeof a);
	for (unsigned char c : a)
		EXPECT_EQ(c, 0);
	uint32_t r1 = arc4random(), r2 = arc4random(), r3 = arc4random();
	EXPECT_FALSE(r1 == r2 && r2 == r3);
}

/* std::condition_variable waits on the steady clock: woken by a notify
 * before its deadline, and timing out after (never before) it without one. */
TEST(GlibcCompat, TimedWaitsOnTheSteadyClock)
{
	std::mutex mu;
	std::condition_variable cv;
	bool ready = false;
	std::thread notifier([&] {
		std::lock_guard<std::mutex> lock(mu);
		ready = true;
		cv.notify_one();
	});
	{
		std::unique_lock<std::mutex> lock(mu);
		EXPECT_TRUE(cv.wait_for(lock, std::chrono::minutes(10), [&] { return ready; }));
	}
	notifier.join();

	std::unique_lock<std::mutex> lock(mu);
	const auto start = std::chrono::steady_clock::now();
	const auto deadline = start + std::chrono::milliseconds(50);
	bool woke = cv.wait_until(lock, deadline, [] { return false; });
	EXPECT_FALSE(woke);
	EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

} // namespace
