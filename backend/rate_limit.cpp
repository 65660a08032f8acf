/* Per-prefix pacing with a bounded table of last accepted requests, kept
 * in order of last sight so that the least recently seen goes first. */
#include "backend/rate_limit.h"

#include <list>
#include <new>
#include <string>
#include <unordered_map>

namespace
{

struct client {
	std::string key;
	int64_t last; /* last accepted request, ms */
};

} // namespace

struct rate_limit {
	int64_t interval_ms;
	int max_clients;
	std::list<client> order; /* most recently seen first */
	// Maps each key to its node in order, so a lookup finds and moves the node without a search;
	// both always hold the same keys.
	std::unordered_map<std::string, std::list<client>::iterator> by_key;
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
	// The whole list is walked: a refused request moves a client to the front without changing
	// last, so order is not sorted by last.
	for (auto it = rl->order.begin(); it != rl->order.end();) {
		if (now - it->last >= rl->interval_ms) {
			rl->by_key.erase(it->key);
			it = rl->order.erase(it);
		} else {
			++it;
		}
	}
}

int64_t rate_limit_wait(const struct rate_limit *rl, const char *key, int64_t now)
{
	if (!rl || !key)
		return 0;
	auto it = rl->by_key.find(key);
	if (it == rl->by_key.end())
		return 0;
	// E.g. last 5000, interval 1000, now 5400: due is 6000, so 600 ms to wait.
	int64_t due = it->second->last + rl->interval_ms;
	return due > now ? due - now : 0;
}

int rate_limit_allow(struct rate_limit *rl, const char *key, int64_t now)
{
	if (!rl || !key)
		return 0;
	// With no interval nothing is recorded, so the table stays empty.
	if (rl->interval_ms == 0)
		return 1;
	auto it = rl->by_key.find(key);
	if (it != rl->by_key.end()) {
		// Moved to the front even when refused, so a client asking too fast still counts as
		// recently seen.
		rl->order.splice(rl->order.begin(), rl->order, it->second);
		if (now - it->second->last < rl->interval_ms)
			return 0;
		it->second->last = now;
		return 1;
	}
	// Evicting the back before the insert keeps the table at most max_clients.
	if ((int)rl->order.size() >= rl->max_clients) {
		rl->by_key.erase(rl->order.back().key);
		rl->order.pop_back();
	}
	rl->order.push_front(client{key, now});
	rl->by_key.emplace(key, rl->order.begin());
	return 1;
}

int rate_limit_clients(const struct rate_limit *rl)
{
	return rl ? (int)rl->order.size() : 0;
}
