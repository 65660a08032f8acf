/* glibc compatibility shim of the device build: lets a program linked on
 * Debian 12 (glibc 2.36, armhf) load on the Kindle's hard-float userland
 * (glibc 2.20, newest version node GLIBC_2.18). Every symbol listed in
 * compat/wrap.list, whose default version here is newer than GLIBC_2.18,
 * is redirected to __wrap_SYMBOL below by the linker's --wrap option; each
 * wrapper calls the GLIBC_2.4 version (32-bit ARM's base version, present
 * in old and new glibc alike) or does the work itself.
 *
 * A .symver header alone cannot do this: the references sit in Scrt1.o,
 * in libstdc++.a and in the static TLS library, which no header reaches.
 * cmake/device.cmake links this file into every program of the device
 * build, with --no-as-needed libpthread.so.0 and libdl.so.2: before glibc
 * 2.34 the pthread_* and dl* functions live there, not in libc.so.6. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if !defined(__arm__)
#error "the glibc shim binds ARM's GLIBC_2.4 versions: build it for armhf only"
#endif

/* Binds compat_old_SYM to SYM@GLIBC_2.4. */
#define OLD_VERSION(sym) __asm__(".symver compat_old_" #sym "," #sym "@GLIBC_2.4")

/* ---- start-up: __libc_start_main@GLIBC_2.34 -> @GLIBC_2.4 ----------------
 * Since glibc 2.34 Scrt1.o passes init = fini = NULL, and the new
 * __libc_start_main runs the program's constructors itself. The old one
 * only calls init: without one, no C++ static constructor would run on the
 * device (and the program would still load and start). So the wrapper
 * passes the equivalent of the old __libc_csu_init: _init, then
 * .init_array. ld.so runs .preinit_array of a dynamic executable itself,
 * and _dl_fini runs .fini_array and _fini, so fini stays NULL. */
typedef int (*compat_main_fn)(int, char **, char **);
typedef void (*compat_init_fn)(int, char **, char **);
extern int compat_old___libc_start_main(compat_main_fn main_fn, int argc, char **argv,
                                        compat_init_fn init, void (*fini)(void),
                                        void (*rtld_fini)(void), void *stack_end);
OLD_VERSION(__libc_start_main);

extern compat_init_fn __init_array_start[] __attribute__((visibility("hidden")));
extern compat_init_fn __init_array_end[] __attribute__((visibility("hidden")));
extern void _init(void);

static void run_constructors(int argc, char **argv, char **envp)
{
	_init();
	size_t n = (size_t)(__init_array_end - __init_array_start);
	for (size_t i = 0; i < n; i++)
		(*__init_array_start[i])(argc, argv, envp);
}

int __wrap___libc_start_main(compat_main_fn main_fn, int argc, char **argv, compat_init_fn init,
                             void (*fini)(void), void (*rtld_fini)(void), void *stack_end)
{
	(void)init;
	(void)fini;
	return compat_old___libc_start_main(main_fn, argc, argv, run_constructors, NULL, rtld_fini,
	                                    stack_end);
}

/* ---- functions that moved from libpthread and libdl into libc (2.34) ---- */
#define FORWARD(ret, sym, params, args)                                                            \
	extern ret compat_old_##sym params;                                                        \
	OLD_VERSION(sym);                                                                          \
	ret __wrap_##sym params                                                                    \
	{                                                                                          \
		return compat_old_##sym args;                                                      \
	}

FORWARD(int, pthread_create,
        (pthread_t * t, const pthread_attr_t *a, void *(*f)(void *), void *arg), (t, a, f, arg))
FORWARD(int, pthread_detach, (pthread_t t), (t))
FORWARD(int, pthread_join, (pthread_t t, void **r), (t, r))
FORWARD(int, pthread_once, (pthread_once_t * o, void (*f)(void)), (o, f))
FORWARD(int, pthread_key_create, (pthread_key_t * k, void (*d)(void *)), (k, d))
FORWARD(int, pthread_key_delete, (pthread_key_t k), (k))
FORWARD(void *, pthread_getspecific, (pthread_key_t k), (k))
FORWARD(int, pthread_setspecific, (pthread_key_t k, const void *v), (k, v))
FORWARD(int, pthread_rwlock_init, (pthread_rwlock_t * l, const pthread_rwlockattr_t *a), (l, a))
FORWARD(int, pthread_rwlock_destroy, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_rwlock_unlock, (pthread_rwlock_t * l), (l))
FORWARD(void *, dlopen, (const char *f, int m), (f, m))
FORWARD(void *, dlsym, (void *h, const char *s), (h, s))
FORWARD(int, dlclose, (void *h), (h))
FORWARD(char *, dlerror, (void), ())
FORWARD(int, dladdr, (const void *a, Dl_info *i), (a, i))

/* ---- stat family: real functions only since 2.33; before, __xstat ------- */
#define STAT_VER_LINUX 3 /* the only stat layout version ARM glibc knows */
extern int compat_old___fxstat64(int ver, int fd, struct stat64 *st);
extern int compat_old___xstat64(int ver, const char *path, struct stat64 *st);
extern int compat_old___lxstat64(int ver, const char *path, struct stat64 *st);
OLD_VERSION(__fxstat64);
OLD_VERSION(__xstat64);
OLD_VERSION(__lxstat64);

int __wrap_fstat64(int fd, struct stat64 *st)
{
	return compat_old___fxstat64(STAT_VER_LINUX, fd, st);
}

int __wrap_stat64(const char *path, struct stat64 *st)
{
	return compat_old___xstat64(STAT_VER_LINUX, path, st);
}

int __wrap_lstat64(const char *path, struct stat64 *st)
{
	return compat_old___lxstat64(STAT_VER_LINUX, path, st);
}

/* The same for code built without _FILE_OFFSET_BITS=64. */
extern int compat_old___fxstat(int ver, int fd, struct stat *st);
extern int compat_old___xstat(int ver, const char *path, struct stat *st);
extern int compat_old___lxstat(int ver, const char *path, struct stat *st);
OLD_VERSION(__fxstat);
OLD_VERSION(__xstat);
OLD_VERSION(__lxstat);

int __wrap_fstat(int fd, struct stat *st)
{
	return compat_old___fxstat(STAT_VER_LINUX, fd, st);
}

int __wrap_stat(const char *path, struct stat *st)
{
	return compat_old___xstat(STAT_VER_LINUX, path, st);
}

int __wrap_lstat(const char *path, struct stat *st)
{
	return compat_old___lxstat(STAT_VER_LINUX, path, st);
}

/* ---- fcntl (2.28 on 32-bit ARM): the old one takes the 64-bit lock
 * commands already. The third argument is an int or a pointer, both one
 * register wide on ARM. */
extern int compat_old_fcntl(int fd, int cmd, ...);
OLD_VERSION(fcntl);

int __wrap_fcntl64(int fd, int cmd, ...)
{
	va_list ap;
	va_start(ap, cmd);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	return compat_old_fcntl(fd, cmd, arg);
}

int __wrap_fcntl(int fd, int cmd, ...)
{
	va_list ap;
	va_start(ap, cmd);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	return compat_old_fcntl(fd, cmd, arg);
}

/* ---- libstdc++'s "is the process single-threaded" hint (2.32) ------------
 * 0 means "assume threads": reference counts stay atomic. Always safe. */
char __wrap___libc_single_threaded = 0;

/* ---- functions the old glibc lacks, done here ---------------------------- */

/* std::condition_variable's waits on the steady clock (2.30). The old glibc
 * waits against CLOCK_REALTIME: the deadline becomes the same distance from
 * now on that clock. A jump of the wall clock during the wait moves it, as
 * it did before glibc had this call; spurious or early wake-ups are allowed
 * to every caller. */
int __wrap_pthread_cond_clockwait(pthread_cond_t *c, pthread_mutex_t *m, clockid_t clock,
                                  const struct timespec *abstime)
{
	if (clock == CLOCK_REALTIME)
		return pthread_cond_timedwait(c, m, abstime);
	if (clock != CLOCK_MONOTONIC || abstime->tv_nsec < 0 || abstime->tv_nsec >= 1000000000L)
		return EINVAL;
	/* The system call itself: clock_gettime would bind GLIBC_2.17 into
	 * every program the shim is linked into. */
	struct timespec now, deadline;
	syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
	long long left = (long long)(abstime->tv_sec - now.tv_sec) * 1000000000LL +
	                 (abstime->tv_nsec - now.tv_nsec);
	if (left < 0)
		left = 0;
	syscall(SYS_clock_gettime, CLOCK_REALTIME, &deadline);
	/* A 32-bit time_t ends in 2038: a longer wait ends there. */
	const long long room = (long long)INT32_MAX - (long long)deadline.tv_sec - 1;
	if (left / 1000000000LL > room)
		left = room * 1000000000LL;
	long long ns = deadline.tv_nsec + left % 1000000000LL;
	deadline.tv_sec += (time_t)(left / 1000000000LL + ns / 1000000000LL);
	deadline.tv_nsec = (long)(ns % 1000000000LL);
	return pthread_cond_timedwait(c, m, &deadline);
}
void __wrap_explicit_bzero(void *p, size_t n)
{
	memset(p, 0, n);
	/* The compiler must assume the zeroed bytes are read. */
	__asm__ __volatile__("" : : "r"(p) : "memory");
}

/* getentropy's contract: at most 256 bytes, all or an error. */
int __wrap_getentropy(void *buf, size_t len)
{
	if (len > 256) {
		errno = EIO;
		return -1;
	}
	unsigned char *p = buf;
	while (len > 0) {
		long n = syscall(SYS_getrandom, p, len, 0);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return -1; /* ENOSYS before Linux 3.17: callers fall back */
		}
		p += n;
		len -= (size_t)n;
	}
	return 0;
}

uint32_t __wrap_arc4random(void)
{
	uint32_t v = 0;
	/* arc4random cannot fail; the Kindle kernels (4.1 and later) have
	 * getrandom, so this loop ends at the first pass. */
	while (__wrap_getentropy(&v, sizeof v) != 0) {
	}
	return v;
}
