/* A save cut short at any point by a kill -9 never costs the cache: a
 * child process saves generation after generation of a full model through
 * the program's own save (cache file, then UI state), and is killed at a
 * random moment; the cache then always loads whole, holding every message
 * of the last save the child completed (or of the one it was finishing),
 * never a mix of two. Bounded in kills; nothing here is timed, the kill
 * points are only spread over the length of a save. */
#include "support/models.h"
#include "flows/flow.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace
{

const int kills = 120;

/* Generation g: eight conversations of fifty messages each, the same ts in
 * every generation, every markup naming the generation. */
void fill(struct model *m, long g)
{
	model_release(m);
	model_init(m, 8);
	for (int i = 0; i < MODEL_MAX_CHANNELS; i++) {
		struct channel_entry *e = &m->channels[i];
		snprintf(e->id, sizeof e->id, "C%d", i);
		snprintf(e->name, sizeof e->name, "channel %d", i);
		for (int j = 0; j < 50; j++) {
			char ts[MODEL_TS_CAP], markup[320];
			snprintf(ts, sizeof ts, "%d.%06d", 1700000000 + i * 100 - j, j);
			struct message_entry *msg = msg_open_slot(e, ts);
			snprintf(msg->sender, sizeof msg->sender, "ann");
			snprintf(markup, sizeof markup,
			         "g%ld c%d m%d <b>bold</b> line\nbreak \\ %0200d", g, i, j, 0);
			msg_set_markup(msg, markup, sizeof markup);
		}
		snprintf(e->newest_seen, sizeof e->newest_seen, "%s", e->messages[0].ts);
		e->lru = 1000 + i;
	}
	m->count = MODEL_MAX_CHANNELS;
	snprintf(m->open_channel_id, sizeof m->open_channel_id, "C3");
}

/* The generation a loaded model holds whole, or -1 (with the reason) when
 * any conversation or message is missing, out of place or of another
 * generation than the first. */
long whole_generation(const struct model *m, std::string *why)
{
	if (m->count != MODEL_MAX_CHANNELS) {
		*why = "conversations: " + std::to_string(m->count);
		return -1;
	}
	long g = -1;
	if (sscanf(m->channels[0].messages[0].markup, "g%ld", &g) != 1) {
		*why = "no generation in the first markup";
		return -1;
	}
	auto expected = new_model();
	fill(expected.get(), g);
	for (int i = 0; i < MODEL_MAX_CHANNELS; i++) {
		const struct channel_entry *a = &m->channels[i], *b = &expected->channels[i];
		if (strcmp(a->id, b->id) != 0 || strcmp(a->name, b->name) != 0 ||
		    strcmp(a->newest_seen, b->newest_seen) != 0 || a->count != b->count) {
			*why = "conversation " + std::to_string(i);
			return -1;
		}
		for (int j = 0; j < b->count; j++)
			if (strcmp(a->messages[j].ts, b->messages[j].ts) != 0 ||
			    strcmp(a->messages[j].sender, b->messages[j].sender) != 0 ||
			    strcmp(a->messages[j].markup, b->messages[j].markup) != 0) {
				*why = "conversation " + std::to_string(i) + " message " +
				       std::to_string(j);
				return -1;
			}
	}
	if (strcmp(m->open_channel_id, "C3") != 0) {
		*why = "open channel '" + std::string(m->open_channel_id) + "'";
		return -1;
	}
	return g;
}

/* The child: saves generations from..., reporting each completed one. */
[[noreturn]] void save_forever(const struct config *cfg, long from, int report)
{
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	auto m = new_model();
	for (long g = from; g < from + 100000; g++) {
		fill(m.get(), g);
		if (flow_save(m.get(), cfg) == 0 && write(report, &g, sizeof g) != sizeof g)
			break;
	}
	_exit(0);
}

TEST(KillDuringSave, TheCacheAlwaysLoadsWholeWithTheLastCompletedSave)
{
	char tmpl[] = "/tmp/tw-kill-save-XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	const std::string dir = tmpl;
	auto cfg = std::make_unique<struct config>();
	snprintf(cfg->data_dir, sizeof cfg->data_dir, "%s", dir.c_str());
	auto m = new_model();

	/* Generation 0 in place; a few saves give the length of one, over
	 * which the kill points are spread. */
	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < 4; i++) {
		fill(m.get(), 0);
		ASSERT_EQ(flow_save(m.get(), cfg.get()), 0);
	}
	long save_us = std::chrono::duration_cast<std::chrono::microseconds>(
	                   std::chrono::steady_clock::now() - t0)
	                   .count() /
	               4;
	std::mt19937 rng(20261217u);
	std::uniform_int_distribution<long> delay(0, 3 * save_us + 1000);

	long loaded = 0;
	int mid_save = 0, unreported = 0;
	for (int k = 0; k < kills; k++) {
		SCOPED_TRACE("kill " + std::to_string(k));
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			close(fds[0]);
			save_forever(cfg.get(), loaded + 1, fds[1]);
		}
		close(fds[1]);
		usleep((useconds_t)delay(rng));
		ASSERT_EQ(kill(child, SIGKILL), 0);
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		long last = loaded, g;
		while (read(fds[0], &g, sizeof g) == (ssize_t)sizeof g)
			last = g;
		close(fds[0]);
		mid_save += fs::exists(dir + "/cache.tmp") || fs::exists(dir + "/ui-state.tmp");

		model_release(m.get());
		model_init(m.get(), 8);
		ASSERT_EQ(flow_load(m.get(), dir.c_str()), 0);
		std::string why;
		long got = whole_generation(m.get(), &why);
		ASSERT_GE(got, 0) << why;
		/* The last completed save, or the next one when the kill came
		 * after its rename but before the child could report it. */
		ASSERT_TRUE(got == last || got == last + 1)
		    << "loaded " << got << ", completed " << last;
		unreported += got == last + 1;
		loaded = got;
	}
	printf("kill -9 during saves: %d kills, %d with a temporary left behind, %d after an "
	       "unreported rename, %ld generations saved, about %ld us a save\n",
	       kills, mid_save, unreported, loaded, save_us);
	fs::remove_all(dir);
}

} // namespace
