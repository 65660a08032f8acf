/* PBKDF2-HMAC-SHA256 as the first-run setup uses it (200000 iterations,
 * 32-byte key, 8-byte password, 12-byte salt): ours against OpenSSL's
 * PKCS5_PBKDF2_HMAC in the same run, then the time ratio ours/OpenSSL.
 *
 * OpenSSL is held to general-purpose instructions like our code: its SHA
 * extensions are masked with OPENSSL_ia32cap. libcrypto reads that
 * variable while it is being loaded, before main runs, so main sets it and
 * re-executes the program once, then checks the capability vector that
 * OpenSSL reports.
 *
 * Also a driver for instruction counts (bench/extra/crypto_callgrind.sh):
 *   crypto_bench --derive=ours|openssl --iterations=N
 * runs one derivation of N iterations and prints the key. */
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <map>
#include <string>
#include <string_view>

#include "core/crypto.h"

namespace
{

constexpr uint32_t SETUP_ITERATIONS = 200000;
constexpr size_t KEY_LEN = 32;
const char PASSWORD[] = "K7QM2RXP"; /* 8 bytes, like a setup code */
const uint8_t SALT[12] = {0x3c, 0x91, 0x0e, 0x57, 0xa2, 0x6d,
                          0xf4, 0x18, 0xb3, 0x7a, 0x05, 0xce}; /* 12 bytes */
const char IA32CAP_MASK[] = ":~0x20000000";                    /* clear CPUID.7.EBX bit 29 (SHA) */

int derive_ours(uint32_t iterations, uint8_t key[KEY_LEN])
{
	return crypto_pbkdf2_sha256(PASSWORD, sizeof PASSWORD - 1, SALT, sizeof SALT, iterations,
	                            key, KEY_LEN);
}

int derive_openssl(uint32_t iterations, uint8_t key[KEY_LEN])
{
	return PKCS5_PBKDF2_HMAC(PASSWORD, (int)(sizeof PASSWORD - 1), SALT, (int)sizeof SALT,
	                         (int)iterations, EVP_sha256(), (int)KEY_LEN, key) == 1
	           ? 0
	           : -1;
}

void BM_Pbkdf2Ours(benchmark::State &state)
{
	uint8_t key[KEY_LEN];
	for (auto _ : state) {
		if (derive_ours(SETUP_ITERATIONS, key) != 0)
			state.SkipWithError("crypto_pbkdf2_sha256 failed");
		benchmark::DoNotOptimize(key);
	}
}
BENCHMARK(BM_Pbkdf2Ours)->Unit(benchmark::kMillisecond);

void BM_Pbkdf2OpenSsl(benchmark::State &state)
{
	uint8_t key[KEY_LEN];
	for (auto _ : state) {
		if (derive_openssl(SETUP_ITERATIONS, key) != 0)
			state.SkipWithError("PKCS5_PBKDF2_HMAC failed");
		benchmark::DoNotOptimize(key);
	}
}
BENCHMARK(BM_Pbkdf2OpenSsl)->Unit(benchmark::kMillisecond);

/* Console output as usual, keeping the median (or the single result) of
 * each benchmark for the ratio. */
class RatioReporter : public benchmark::ConsoleReporter
{
      public:
	std::map<std::string, double> times; /* real time per iteration, ms */

	/* Colours only on a terminal, as the library's own reporter does. */
	RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
	{
	}

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs) {
			if (r.error_occurred)
				continue;
			const std::string &name = r.run_name.function_name;
			if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
				medians[name] = r.GetAdjustedRealTime();
			else if (r.run_type == Run::RT_Iteration && !medians.count(name))
				times[name] = r.GetAdjustedRealTime();
			if (medians.count(name))
				times[name] = medians[name];
		}
		ConsoleReporter::ReportRuns(runs);
	}

      private:
	std::map<std::string, double> medians;
};

/* Sets the mask and re-executes once; returns only when the mask was
 * already in the environment at start-up (or on exec failure). */
void mask_openssl_sha_extensions(char **argv)
{
#if defined(__x86_64__) || defined(__i386__)
	const char *have = getenv("OPENSSL_ia32cap");
	if (have && strcmp(have, IA32CAP_MASK) == 0)
		return;
	setenv("OPENSSL_ia32cap", IA32CAP_MASK, 1);
	execv("/proc/self/exe", argv);
	perror("crypto_bench: re-exec with OPENSSL_ia32cap");
#else
	(void)argv;
#endif
}

/* 0 when OpenSSL runs without SHA extensions (or the CPU has none). */
int check_mask(bool verbose)
{
#if defined(__x86_64__) || defined(__i386__)
	unsigned a = 0, b = 0, c = 0, d = 0;
	bool cpu_sha = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29));
	const char *info = OpenSSL_version(OPENSSL_CPU_INFO);
	/* "CPUINFO: OPENSSL_ia32cap=0x<words 0,1>:0x<words 2,3> ..." */
	const char *vec = info ? strstr(info, "=0x") : nullptr;
	const char *colon = vec ? strchr(vec, ':') : nullptr;
	unsigned long long word2 = colon ? strtoull(colon + 1, nullptr, 16) : ~0ull;
	bool openssl_sha = (word2 & (1ull << 29)) != 0;
	if (verbose)
		printf("CPU SHA extensions: %s; OpenSSL uses them: %s (%s)\n",
		       cpu_sha ? "yes" : "no", openssl_sha ? "yes" : "no", info ? info : "?");
	fflush(stdout);
	if (openssl_sha) {
		fprintf(stderr, "crypto_bench: OpenSSL's SHA extensions are not masked\n");
		return -1;
	}
#else
	(void)verbose;
#endif
	return 0;
}

/* --derive=ours|openssl --iterations=N: one derivation, key printed. */
int run_derive(std::string_view impl, uint32_t iterations)
{
	uint8_t key[KEY_LEN];
	int rc = impl == "ours"      ? derive_ours(iterations, key)
	         : impl == "openssl" ? derive_openssl(iterations, key)
	                             : -2;
	if (rc == -2) {
		fprintf(stderr, "crypto_bench: --derive takes ours or openssl\n");
		return 2;
	}
	if (rc != 0)
		return 1;
	for (uint8_t b : key)
		printf("%02x", b);
	printf("\n");
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	mask_openssl_sha_extensions(argv);

	std::string_view derive;
	uint32_t iterations = SETUP_ITERATIONS;
	for (int i = 1; i < argc; i++) {
		std::string_view arg = argv[i];
		if (arg.substr(0, 9) == "--derive=")
			derive = arg.substr(9);
		else if (arg.substr(0, 13) == "--iterations=")
			iterations = (uint32_t)strtoul(argv[i] + 13, nullptr, 10);
	}
	if (!derive.empty())
		return check_mask(false) != 0 ? 1 : run_derive(derive, iterations);

	if (check_mask(true) != 0)
		return 1;
	uint8_t ours[KEY_LEN], theirs[KEY_LEN];
	if (derive_ours(1000, ours) != 0 || derive_openssl(1000, theirs) != 0 ||
	    memcmp(ours, theirs, KEY_LEN) != 0) {
		fprintf(stderr, "crypto_bench: the two derivations disagree\n");
		return 1;
	}

	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	auto ours_t = reporter.times.find("BM_Pbkdf2Ours");
	auto theirs_t = reporter.times.find("BM_Pbkdf2OpenSsl");
	if (ours_t != reporter.times.end() && theirs_t != reporter.times.end() &&
	    theirs_t->second > 0)
		printf(
		    "PBKDF2 %u iterations: ours %.1f ms, OpenSSL %.1f ms, ratio ours/OpenSSL %.2f "
		    "(target <= 1.5)\n",
		    SETUP_ITERATIONS, ours_t->second, theirs_t->second,
		    ours_t->second / theirs_t->second);
	return 0;
}
