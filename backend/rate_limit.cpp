/* Per-client poll pacing with a bounded table of last accepted polls. */
#include "backend/rate_limit.h"

#include <new>
#include <string>
#include <unordered_map>

struct rate_limit {
	int64_t interval_ms;
	int max_clients;
	std::unordered_map<std::string, int64_t> last; /* address -> last accepted poll */
};

struct rate_limit *rate_limit_new(int64_t interval_ms, int max_clients)
{
	rate_limit *rl = new (std::nothrow) rate_limit;
	if (!rl)
		return nullptr;
	rl->interval_ms = interval_ms > 0 ? interval_ms : 0;
	rl->max_clients = max_clients > 0 ? max_clients : RATE_LIMIT_MAX_CLIENTS;
	return rl;
}

void rate_limit_free(struct rate_limit *rl)
{
	delete rl;
}

void rate_limit_sweep(struct rate_limit *rl, int64_t now)
{
	if (!rl)
		return;
	for (auto it = rl->last.begin(); it != rl->last.end();) {
		if (now - it->second >= rl->interval_ms)
			it = rl->last.erase(it);
		else
			++it;
	}
}

int64_t rate_limit_wait(const struct rate_limit *rl, const char *addr, int64_t now)
{
	if (!rl || !addr)
		return 0;
	auto it = rl->last.find(addr);
	if (it == rl->last.end())
		return 0;
	int64_t due = it->second + rl->interval_ms;
	return due > now ? due - now : 0;
}

int rate_limit_allow(struct rate_limit *rl, const char *addr, int64_t now)
{
	if (!rl || !addr)
		return 0;
	if (rl->interval_ms == 0)
		return 1;
	auto it = rl->last.find(addr);
	if (it != rl->last.end()) {
		if (now - it->second < rl->interval_ms)
			return 0;
		it->second = now;
		return 1;
	}
	if ((int)rl->last.size() >= rl->max_clients)
		rate_limit_sweep(rl, now);
	if ((int)rl->last.size() >= rl->max_clients)
		return 0;
	rl->last.emplace(addr, now);
	return 1;
}

int rate_limit_clients(const struct rate_limit *rl)
{
	return rl ? (int)rl->last.size() : 0;
}
