/* Renderer throughput on the message corpus (bench/corpus/messages.txt),
 * against cmark rendering the same texts to HTML. Our renderer runs as the
 * history merge calls it: a mention resolver and a quote fetcher backed by
 * small in-memory tables, flags 0, into a message-sized buffer.
 *
 * BM_RenderMrkdwn and BM_CmarkToHtml report bytes_per_second each;
 * BM_RenderVsCmark times both over the corpus in the same iterations and
 * reports ours_MBps, cmark_MBps and ratio (ours / cmark) as counters;
 * BM_RenderUnmatchedOpeners checks that worst-case lines stay linear. */
#include "render/render_mrkdwn.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#if TW_HAVE_CMARK
#include <cmark.h>
#endif

namespace
{

#define OUT_CAP 4096 /* the model's rendered-message capacity */

/* One message per line, with \\, \n, \t and \r escapes. */
std::vector<std::string> load_corpus()
{
	std::vector<std::string> msgs;
	FILE *f = fopen(TW_BENCH_DIR "/corpus/messages.txt", "rb");
	if (!f)
		return msgs;
	std::string line;
	int c;
	while ((c = fgetc(f)) != EOF) {
		if (c == '\n') {
			msgs.push_back(line);
			line.clear();
			continue;
		}
		if (c == '\\') {
			int e = fgetc(f);
			c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
		}
		line.push_back((char)c);
	}
	if (!line.empty())
		msgs.push_back(line);
	fclose(f);
	return msgs;
}

const std::vector<std::string> &corpus()
{
	static const std::vector<std::string> msgs = load_corpus();
	return msgs;
}

size_t corpus_bytes()
{
	size_t n = 0;
	for (const std::string &m : corpus())
		n += m.size();
	return n;
}

struct name_row {
	const char *id;
	const char *name;
};

const name_row NAMES[] = {
    {"U01ABCD2EF", "Sam Carter"}, {"U02BCDE3FG", "Ana"},     {"U03CDEF4GH", "Jürgen"},
    {"U04DEFG5HI", "さくら"},     {"U05EFGH6IJ", "Bo"},      {"U06FGHI7JK", "Priya N."},
    {"U07GHIJ8KL", "Lee"},        {"U08HIJK9LM", "O'Brien"},
};

int resolve(void *user, const char *id, char *out, size_t cap)
{
	(void)user;
	for (const name_row &r : NAMES) {
		if (strcmp(r.id, id) == 0) {
			size_t n = strlen(r.name);
			if (n >= cap)
				return 0;
			memcpy(out, r.name, n + 1);
			return 1;
		}
	}
	return 0;
}

int fetch_quote(void *user, const char *channel, const char *ts, char *author, size_t author_cap,
                char *text, size_t text_cap)
{
	(void)user;
	(void)ts;
	if (channel[3] == 'R') /* C02RANDOM1: messages that are gone */
		return -1;
	static const char a[] = "Ana", t[] = "the deploy is done &amp; green\nsecond line";
	if (author_cap < sizeof a || text_cap < sizeof t)
		return -1;
	memcpy(author, a, sizeof a);
	memcpy(text, t, sizeof t);
	return 0;
}

const render_options OPTIONS = {resolve, fetch_quote, nullptr, 0, 0};

size_t render_all(char *out)
{
	size_t total = 0;
	for (const std::string &m : corpus())
		total += (size_t)render_mrkdwn(m.c_str(), out, OUT_CAP, &OPTIONS);
	return total;
}

void BM_RenderMrkdwn(benchmark::State &state)
{
	if (corpus().size() < 2000) {
		state.SkipWithError("corpus missing or short");
		return;
	}
	static char out[OUT_CAP];
	for (auto _ : state)
		benchmark::DoNotOptimize(render_all(out));
	state.SetBytesProcessed((int64_t)(state.iterations() * corpus_bytes()));
	state.counters["messages"] = (double)corpus().size();
}
BENCHMARK(BM_RenderMrkdwn)->Unit(benchmark::kMillisecond);

/* One 40 KB line of openers that never close ("*a ", "<@", "<a:", "<!a ", ...):
 * every opener searches for its closing byte, and the renderer must stay
 * linear in the line length. Compare with BM_RenderMrkdwn's bytes/s. */
void BM_RenderUnmatchedOpeners(benchmark::State &state)
{
	static const char *const PATTERNS[] = {"*a ", "_a ", "~a ", "<@", "<#x", "<a:", "<!a "};
	const char *pat = PATTERNS[state.range(0)];
	std::string text;
	while (text.size() < 40000)
		text += pat;
	static char out[OUT_CAP];
	for (auto _ : state)
		benchmark::DoNotOptimize(render_mrkdwn(text.c_str(), out, OUT_CAP, &OPTIONS));
	state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
	state.SetLabel(pat);
}
BENCHMARK(BM_RenderUnmatchedOpeners)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

#if TW_HAVE_CMARK
size_t cmark_all()
{
	size_t total = 0;
	for (const std::string &m : corpus()) {
		char *html = cmark_markdown_to_html(m.data(), m.size(), CMARK_OPT_DEFAULT);
		total += strlen(html);
		free(html);
	}
	return total;
}

void BM_CmarkToHtml(benchmark::State &state)
{
	if (corpus().size() < 2000) {
		state.SkipWithError("corpus missing or short");
		return;
	}
	for (auto _ : state)
		benchmark::DoNotOptimize(cmark_all());
	state.SetBytesProcessed((int64_t)(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_CmarkToHtml)->Unit(benchmark::kMillisecond);

void BM_RenderVsCmark(benchmark::State &state)
{
	if (corpus().size() < 2000) {
		state.SkipWithError("corpus missing or short");
		return;
	}
	using clock = std::chrono::steady_clock;
	static char out[OUT_CAP];
	double ours = 0, theirs = 0;
	for (auto _ : state) {
		auto t0 = clock::now();
		benchmark::DoNotOptimize(render_all(out));
		auto t1 = clock::now();
		benchmark::DoNotOptimize(cmark_all());
		auto t2 = clock::now();
		ours += std::chrono::duration<double>(t1 - t0).count();
		theirs += std::chrono::duration<double>(t2 - t1).count();
	}
	double mb = (double)state.iterations() * (double)corpus_bytes() / 1e6;
	state.counters["ours_MBps"] = mb / ours;
	state.counters["cmark_MBps"] = mb / theirs;
	state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_RenderVsCmark)->Unit(benchmark::kMillisecond);
#endif

} /* namespace */

BENCHMARK_MAIN();
