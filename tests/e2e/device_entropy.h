/* The one-time codes of the real tidewick program, chosen by its test: the
 * program draws each code from 32 bytes of "/dev/urandom"; this helper puts
 * the test process (and so every program it starts afterwards) in a mount
 * namespace of its own in which a file the test writes stands in for
 * "/dev/urandom". A test then knows the code the device shows, as a user
 * reading the screen would, while the code itself never reaches any server.
 * Needs root (CAP_SYS_ADMIN) and a single-threaded test process; header
 * only, used by one test source each. */
#ifndef TIDEWICK_TESTS_E2E_DEVICE_ENTROPY_H
#define TIDEWICK_TESTS_E2E_DEVICE_ENTROPY_H

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

class DeviceEntropy
{
      public:
	~DeviceEntropy()
	{
		if (!path_.empty()) {
			umount2("/dev/urandom", MNT_DETACH);
			unlink(path_.c_str());
		}
	}

	/* Sets up the stand-in once per process; false with the reason in
	 * *err when it cannot. */
	bool install(std::string *err)
	{
		if (!path_.empty())
			return true;
		char tmpl[] = "/tmp/tidewick-entropy-XXXXXX";
		int fd = mkstemp(tmpl);
		if (fd < 0)
			return fail(err, "mkstemp");
		close(fd);
		if (unshare(CLONE_NEWNS) != 0)
			return fail(err, "unshare(CLONE_NEWNS) (the test needs root)");
		if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			return fail(err, "making / private");
		if (mount(tmpl, "/dev/urandom", nullptr, MS_BIND, nullptr) != 0)
			return fail(err, "bind-mounting over /dev/urandom");
		path_ = tmpl;
		return true;
	}

	/* The next code the program draws is code (8 characters of its
	 * alphabet): each byte below 248 gives the character at (byte mod 31),
	 * so the bytes are the characters' places in the alphabet. The file
	 * keeps its inode, so the bind mount shows the new bytes. */
	bool next_code(const std::string &code)
	{
		static const std::string alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
		std::string bytes;
		for (size_t i = 0; i < 32; i++) {
			size_t at = alphabet.find(code[i % code.size()]);
			if (code.size() != 8 || at == std::string::npos)
				return false;
			bytes += (char)at;
		}
		int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
		if (fd < 0)
			return false;
		bool ok = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
		return close(fd) == 0 && ok;
	}

      private:
	bool fail(std::string *err, const char *what)
	{
		if (err)
			*err = std::string(what) + ": " + strerror(errno);
		return false;
	}

	std::string path_;
};

#endif
