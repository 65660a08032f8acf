/* Helpers for the crypto tests: hex conversion and an output buffer whose
 * last byte sits right before an inaccessible page, so any write past its
 * capacity crashes the test at once (with or without a sanitizer). */
#ifndef TIDEWICK_TESTS_CORE_CRYPTO_TEST_UTIL_H
#define TIDEWICK_TESTS_CORE_CRYPTO_TEST_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace crypto_test
{

// Reads the text two characters per byte, high nibble first, so "0aF3" gives {0x0a, 0xf3}. An
// empty view gives an empty vector. Any character outside 0-9, a-f and A-F throws
// invalid_argument.
inline std::vector<uint8_t> from_hex(std::string_view hex)
{
	auto nibble = [](char c) -> int {
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		throw std::invalid_argument("bad hex digit");
	};
	// The length is checked before any digit is read, so "abc" is refused for its odd length even
	// though each of its characters is a valid digit.
	if (hex.size() % 2 != 0)
		throw std::invalid_argument("odd hex length");
	std::vector<uint8_t> out;
	out.reserve(hex.size() / 2);
	for (size_t i = 0; i < hex.size(); i += 2)
		out.push_back((uint8_t)(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
	return out;
}

// Writes lowercase digits, high nibble first, two per byte, so {0xa5, 0x0f} gives "a50f". With n
// equal to 0 the string is empty and p is never read.
inline std::string to_hex(const uint8_t *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	s.reserve(2 * n);
	for (size_t i = 0; i < n; i++) {
		s.push_back(digits[p[i] >> 4]);
		s.push_back(digits[p[i] & 15]);
	}
	return s;
}

inline std::string to_hex(const std::vector<uint8_t> &v)
{
	return to_hex(v.data(), v.size());
}

/* cap writable bytes ending exactly at a PROT_NONE page. */
class GuardedBuffer
{
      public:
	// Rounds cap up to whole pages, maps one page more, and makes that last page PROT_NONE. data_
	// is placed so that its cap bytes end exactly where the guard page begins. With 4096-byte
	// pages and cap 10: data_pages is 1, total_ is 8192, the guard page starts at base_+4096 and
	// data_ is base_+4086. With cap 0 the only page is the guard page and data_ equals base_, so
	// any write faults.
	explicit GuardedBuffer(size_t cap) : cap_(cap)
	{
		page_ = (size_t)sysconf(_SC_PAGESIZE);
		size_t data_pages = (cap + page_ - 1) / page_;
		total_ = (data_pages + 1) * page_;
		void *m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
		               -1, 0);
		if (m == MAP_FAILED)
			throw std::runtime_error("mmap failed");
		base_ = (uint8_t *)m;
		if (mprotect(base_ + data_pages * page_, page_, PROT_NONE) != 0)
			throw std::runtime_error("mprotect failed");
		data_ = base_ + data_pages * page_ - cap;
	}
	// A single munmap releases the data pages and the guard page together, because both come from
	// the one mapping.
	~GuardedBuffer()
	{
		munmap(base_, total_);
	}
	// Copying is deleted so that two objects never unmap the same mapping.
	GuardedBuffer(const GuardedBuffer &) = delete;
	GuardedBuffer &operator=(const GuardedBuffer &) = delete;

	uint8_t *data()
	{
		return data_;
	}
	size_t cap() const
	{
		return cap_;
	}
	// fill and all are used together: fill before the call under test, then all checks that no
	// byte of the buffer was changed.
	void fill(uint8_t v)
	{
		memset(data_, v, cap_);
	}
	bool all(uint8_t v) const
	{
		for (size_t i = 0; i < cap_; i++)
			if (data_[i] != v)
				return false;
		return true;
	}
	// n is not checked against cap, so any n above cap reads into the guard page and faults.
	std::vector<uint8_t> bytes(size_t n) const
	{
		return std::vector<uint8_t>(data_, data_ + n);
	}

      private:
	size_t cap_;
	size_t page_;
	size_t total_;
	uint8_t *base_;
	uint8_t *data_;
};

constexpr uint8_t SENTINEL = 0xa5;
constexpr size_t LEN_SENTINEL = 0x5a5a5a5a;

} // namespace crypto_test

#endif
