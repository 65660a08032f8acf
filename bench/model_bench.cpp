/* Cache file speed: model_save and model_rehydrate of a full model (8
 * conversations of 50 messages with about 2 KB of markup each) against
 * the same number of bytes written or read with plain calls in the same
 * directory; and what a save costs as the flows make it (flow_save: the
 * cache, the UI state when the screen changed, the users file when names
 * were learnt). Prints the medians' ratios at the end. The directory is a
 * fresh one under $TMPDIR (or /tmp). */
#include "model/cache.h"

#include "core/atomic_file_hooks.h"
#include "flows/flow.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

std::string bench_dir;
struct model full, loaded;
size_t cache_bytes;

/* About 2 KB of markup as the renderer makes it: tags, entities, UTF-8,
 * a line break every few hundred bytes and one backslash per message for
 * the escaping. */
std::string markup_of(int i, int j)
{
	std::string s = "<b>" + std::to_string(i) + "." + std::to_string(j) + "</b> <tt>C:\\dir</tt> ";
	const char *pieces[] = {"plain words of a message, ", "<i>italic</i> &amp; ",
				"caf\xc3\xa9 \xe4\xbb\x8a\xe6\x97\xa5\xe3\x81\xaf ",
				"<tt>some code</tt> ", "<span foreground=\"#555555\">link</span> ",
				"\xf0\x9f\x98\x80 "};
	for (size_t k = 0; s.size() < 2000; k++) {
		s += pieces[(k + (size_t)j) % 6];
		if (k % 12 == 11)
			s += "\n";
	}
	return s;
}

void build_full_model()
{
	model_init(&full, 8);
	for (int i = 0; i < 8; i++) {
		struct channel_entry *e = &full.channels[i];
		snprintf(e->id, sizeof e->id, "C0%dABCDEF", i);
		snprintf(e->name, sizeof e->name, "channel-%d-with-a-longer-name", i);
		snprintf(e->newest_seen, sizeof e->newest_seen, "17000%05d.000100", i);
		e->has_more = 1;
		e->lru = 1700000000 + i;
		for (int j = 0; j < 50; j++) {
			char ts[MODEL_TS_CAP];
			snprintf(ts, sizeof ts, "17000%05d.%06d", 99999 - j, 999999 - j);
			struct message_entry *msg = msg_open_slot(e, ts);
			snprintf(msg->sender, sizeof msg->sender, "Sender Name %d", j % 7);
			const std::string markup = markup_of(i, j);
			msg_set_markup(msg, markup.c_str(), markup.size());
		}
	}
	full.count = 8;
}

void setup_once()
{
	if (!bench_dir.empty())
		return;
	const char *tmp = getenv("TMPDIR");
	std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tw-model-bench-XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	if (!mkdtemp(buf.data()))
		abort();
	bench_dir = buf.data();
	build_full_model();
	if (model_save(&full, bench_dir.c_str()) != 0)
		abort();
	struct stat st;
	if (stat((bench_dir + "/cache").c_str(), &st) != 0)
		abort();
	cache_bytes = (size_t)st.st_size;
}

void BM_ModelSave(benchmark::State &state)
{
	setup_once();
	for (auto _ : state)
		if (model_save(&full, bench_dir.c_str()) != 0)
			state.SkipWithError("model_save failed");
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cache_bytes);
}

/* The cache's bytes replaced durably by hand: one write to "raw.tmp",
 * fsync, close, rename over "raw" -- the least a durable replacement
 * costs (model_save also flushes the directory; BM_WriteFsyncRenameDir). */
void write_fsync_rename(benchmark::State &state, bool sync_dir)
{
	setup_once();
	std::vector<char> data(cache_bytes, 'x');
	const std::string tmp = bench_dir + "/raw.tmp", path = bench_dir + "/raw";
	for (auto _ : state) {
		int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (fd < 0 || write(fd, data.data(), data.size()) != (ssize_t)data.size() ||
		    fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
			state.SkipWithError("write, fsync and rename failed");
			break;
		}
		if (sync_dir) {
			int dfd = open(bench_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			if (dfd < 0 || fsync(dfd) != 0) {
				state.SkipWithError("directory fsync failed");
				break;
			}
			close(dfd);
		}
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cache_bytes);
}

void BM_WriteFsyncRename(benchmark::State &state)
{
	write_fsync_rename(state, false);
}

void BM_WriteFsyncRenameDir(benchmark::State &state)
{
	write_fsync_rename(state, true);
}

int no_sync(void *, int, int)
{
	return 0;
}

/* model_save with the flushes left out: what formatting and writing the
 * text costs by itself. */
void BM_ModelSaveUnsynced(benchmark::State &state)
{
	setup_once();
	atomic_file_set_sync(no_sync, nullptr);
	for (auto _ : state)
		if (model_save(&full, bench_dir.c_str()) != 0)
			state.SkipWithError("model_save failed");
	atomic_file_set_sync(nullptr, nullptr);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cache_bytes);
}

/* The save the flows make after a change that left the screen as it was
 * (a refresh pass's new messages): flow_save. */
void BM_FlowSave(benchmark::State &state)
{
	setup_once();
	static struct config cfg;
	snprintf(cfg.data_dir, sizeof cfg.data_dir, "%s", bench_dir.c_str());
	flow_save(&full, &cfg);
	for (auto _ : state)
		if (flow_save(&full, &cfg) != 0)
			state.SkipWithError("flow_save failed");
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cache_bytes);
}

/* One fwrite of the cache's size to a file of the same directory. */
void BM_RawWrite(benchmark::State &state)
{
	setup_once();
	std::vector<char> data(cache_bytes, 'x');
	const std::string path = bench_dir + "/raw";
	for (auto _ : state) {
		FILE *f = fopen(path.c_str(), "w");
		if (!f || fwrite(data.data(), 1, data.size(), f) != data.size()) {
			state.SkipWithError("raw write failed");
			break;
		}
		fclose(f);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cache_bytes);
}

/* The conversations and their messages (the bodies are heap text: their
 * texts are compared, not where they lie). */
bool same_messages(const struct model *a, const struct model *b)
{
	if (a->count != b->count)
		return false;
	for (int i = 0; i < a->count; i++) {
		const struct channel_entry *x = &a->channels[i], *y = &b->channels[i];
		if (strcmp(x->id, y->id) != 0 || strcmp(x->name, y->name) != 0 || x->count != y->count)
			return false;
		for (int j = 0; j < x->count; j++)
			if (strcmp(x->messages[j].ts, y->messages[j].ts) != 0 ||
			    strcmp(x->messages[j].sender, y->messages[j].sender) != 0 ||
			    strcmp(x->messages[j].markup, y->messages[j].markup) != 0)
				return false;
	}
	return true;
}

void BM_ModelRehydrate(benchmark::State &state)
{
	setup_once();
	if (model_save(&full, bench_dir.c_str()) != 0)
		abort();
	model_init(&loaded, 8);
	for (auto _ : state) {
		if (model_rehydrate(&loaded, bench_dir.c_str()) != 0 || loaded.count != 8)
			state.SkipWithError("model_rehydrate failed");
	}
	if (!same_messages(&loaded, &full))
		state.SkipWithError("the loaded model differs from the saved one");
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cache_bytes);
}

/* One fread of the cache's size from a file of the same directory. */
void BM_RawRead(benchmark::State &state)
{
	setup_once();
	std::vector<char> data(cache_bytes);
	const std::string path = bench_dir + "/cache";
	for (auto _ : state) {
		FILE *f = fopen(path.c_str(), "r");
		if (!f || fread(data.data(), 1, data.size(), f) != data.size()) {
			state.SkipWithError("raw read failed");
			break;
		}
		fclose(f);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cache_bytes);
}

BENCHMARK(BM_ModelSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteFsyncRename)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteFsyncRenameDir)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelSaveUnsynced)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlowSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelRehydrate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMicrosecond);

/* Console output as usual, plus the ratios of the medians (or of the
 * single runs without repetitions) at the end. */
class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const auto &r : runs) {
			std::string name = r.run_name.function_name;
			if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
				continue;
			times[name] = r.GetAdjustedRealTime();
		}
	}
	void Finalize() override
	{
		ConsoleReporter::Finalize();
		printf("cache file: %zu bytes in %s\n", cache_bytes, bench_dir.c_str());
		ratio("model_save / write, fsync, rename", "BM_ModelSave", "BM_WriteFsyncRename",
		      "target at most 2x");
		ratio("model_save / write, fsync, rename, directory fsync", "BM_ModelSave",
		      "BM_WriteFsyncRenameDir", nullptr);
		ratio("model_save without flushes / one fwrite", "BM_ModelSaveUnsynced",
		      "BM_RawWrite", nullptr);
		ratio("flow_save / model_save", "BM_FlowSave", "BM_ModelSave", nullptr);
		ratio("model_save / one fwrite", "BM_ModelSave", "BM_RawWrite", nullptr);
		ratio("model_rehydrate / one fread", "BM_ModelRehydrate", "BM_RawRead",
		      "target at most 3x");
	}

private:
	void ratio(const char *label, const char *a, const char *b, const char *target)
	{
		if (!times.count(a) || !times.count(b) || times[b] <= 0)
			return;
		printf("%s: %.2fx", label, times[a] / times[b]);
		printf(target ? " (%s)\n" : "\n", target);
	}
	std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	if (!bench_dir.empty())
		std::filesystem::remove_all(bench_dir);
	return 0;
}
