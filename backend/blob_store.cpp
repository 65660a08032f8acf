/* Sealed blobs in memory, keyed by SHA-256(salt || lookup id), and the
 * receipts of the uploads that filed them. */
#include "backend/blob_store.h"

#include <string.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "backend/share.h"
#include "backend/upload_check.h"
#include "core/text.h"

namespace
{

struct entry {
	std::vector<char> blob; /* the base64 text; empty once fetched */
	bool fetched;           /* tombstone: answered once already */
	int64_t expires;        /* ms of the caller's clock */
};

struct receipt {
	std::string key;   /* the entry it speaks of */
	std::string owner; /* the uploading client's prefix */
	int64_t expires;
};

/* Overwrites a blob's bytes before its memory goes back to the heap. */
void wipe(entry *e)
{
	if (!e->blob.empty())
		OPENSSL_cleanse(e->blob.data(), e->blob.size());
	e->blob.clear();
	e->blob.shrink_to_fit();
}

} // namespace

struct blob_store {
	unsigned char salt[BLOB_STORE_SALT_LEN];
	int64_t window_ms;
	struct share_rule rule;                    /* total: max entries; each: per owner */
	std::map<std::string, entry> entries;      /* by key_of(id) */
	std::map<std::string, receipt> receipts;   /* by receipt text */
	std::map<std::string, int> owner_receipts; /* live receipts per prefix */
};

namespace
{

/* The 32-byte key of an id; empty when the digest fails. */
std::string key_of(const blob_store *store, const char *id)
{
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	bool ok = false;
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	if (ctx)
		ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
		     EVP_DigestUpdate(ctx, store->salt, sizeof store->salt) == 1 &&
		     EVP_DigestUpdate(ctx, id, CHECK_ID_LEN) == 1 &&
		     EVP_DigestFinal_ex(ctx, digest, &len) == 1;
	EVP_MD_CTX_free(ctx);
	return ok ? std::string((const char *)digest, len) : std::string();
}

/* A fresh receipt: lower-case hex of 16 random bytes; false when no random
 * bytes can be had. */
bool new_receipt(char out[BLOB_RECEIPT_CAP])
{
	static const char hex[] = "0123456789abcdef";
	unsigned char raw[BLOB_RECEIPT_LEN / 2];
	if (RAND_bytes(raw, sizeof raw) != 1)
		return false;
	for (size_t i = 0; i < sizeof raw; i++) {
		out[2 * i] = hex[raw[i] >> 4];
		out[2 * i + 1] = hex[raw[i] & 15];
	}
	out[BLOB_RECEIPT_LEN] = '\0';
	return true;
}

/* Forgets a receipt; a push-out (evict) also forgets the entry it speaks
 * of when no other receipt does, so that entries stay bounded by the
 * receipts however often uploads are pushed out. */
void drop_receipt(blob_store *store, std::map<std::string, receipt>::iterator it, bool evict)
{
	auto owner = store->owner_receipts.find(it->second.owner);
	if (owner != store->owner_receipts.end() && --owner->second <= 0)
		store->owner_receipts.erase(owner);
	std::string key = it->second.key;
	store->receipts.erase(it);
	if (!evict)
		return;
	for (const auto &kv : store->receipts)
		if (kv.second.key == key)
			return;
	auto e = store->entries.find(key);
	if (e != store->entries.end()) {
		wipe(&e->second);
		store->entries.erase(e);
	}
}

/* The oldest receipt of the owner holding the most (the first such owner
 * in order on a tie), and how many that owner holds; receipts.end() and 0
 * when there are none. */
std::map<std::string, receipt>::iterator heaviest_oldest(blob_store *store, int *held)
{
	*held = 0;
	const std::string *who = nullptr;
	for (const auto &kv : store->owner_receipts)
		if (kv.second > *held) {
			*held = kv.second;
			who = &kv.first;
		}
	auto oldest = store->receipts.end();
	if (!who)
		return oldest;
	for (auto it = store->receipts.begin(); it != store->receipts.end(); ++it)
		if (it->second.owner == *who && (oldest == store->receipts.end() ||
		                                 it->second.expires < oldest->second.expires))
			oldest = it;
	return oldest;
}

} // namespace

struct blob_store *blob_store_new(int64_t window_ms, int max_entries, int per_owner, int reserve)
{
	blob_store *store = new (std::nothrow) blob_store;
	if (!store)
		return nullptr;
	if (RAND_bytes(store->salt, sizeof store->salt) != 1) {
		delete store;
		return nullptr;
	}
	store->window_ms = window_ms > 0 ? window_ms : BLOB_STORE_WINDOW_MS;
	share_rule &r = store->rule;
	r.total = max_entries > 0 ? max_entries : BLOB_STORE_DEFAULT_MAX;
	r.each = per_owner > 0 ? per_owner : r.total / BLOB_STORE_SHARE;
	if (r.each < 1)
		r.each = 1;
	r.reserve = reserve > 0 ? reserve : r.total / BLOB_STORE_RESERVE;
	if (r.reserve < 1)
		r.reserve = 1;
	if (r.reserve >= r.total)
		r.reserve = r.total - 1;
	return store;
}

void blob_store_free(struct blob_store *store)
{
	if (!store)
		return;
	for (auto &kv : store->entries)
		wipe(&kv.second);
	OPENSSL_cleanse(store->salt, sizeof store->salt);
	delete store;
}

void blob_store_sweep(struct blob_store *store, int64_t now)
{
	if (!store)
		return;
	for (auto it = store->entries.begin(); it != store->entries.end();) {
		auto next = std::next(it);
		if (now >= it->second.expires) {
			wipe(&it->second);
			store->entries.erase(it);
		}
		it = next;
	}
	for (auto it = store->receipts.begin(); it != store->receipts.end();) {
		auto next = std::next(it);
		if (now >= it->second.expires)
			drop_receipt(store, it, false);
		it = next;
	}
}

int blob_store_put(struct blob_store *store, const char *id, const char *blob, size_t n,
                   const char *owner, int64_t now, char receipt_out[BLOB_RECEIPT_CAP])
{
	if (receipt_out)
		receipt_out[0] = '\0';
	if (!store || !id || !check_lookup_id(id, strlen(id)) || !blob || n == 0 || !owner ||
	    !receipt_out)
		return BLOB_PUT_INVALID;
	blob_store_sweep(store, now);
	auto owned = store->owner_receipts.find(owner);
	int held = owned == store->owner_receipts.end() ? 0 : owned->second;
	int victim_held = 0;
	auto victim = heaviest_oldest(store, &victim_held);
	int verdict = share_admit(&store->rule, (int)store->receipts.size(), held, victim_held);
	if (verdict == SHARE_OWN_FULL)
		return BLOB_PUT_OWNER_FULL;
	if (verdict != SHARE_TAKE && verdict != SHARE_EVICT)
		return BLOB_PUT_FULL;
	std::string key = key_of(store, id);
	char text[BLOB_RECEIPT_CAP];
	if (key.empty() || !new_receipt(text) || store->receipts.count(text))
		return BLOB_PUT_INVALID;
	if (verdict == SHARE_EVICT)
		drop_receipt(store, victim, true);
	int64_t expires = now + store->window_ms;
	int result = BLOB_PUT_KEPT;
	if (!store->entries.count(key)) {
		entry e;
		e.blob.assign(blob, blob + n);
		e.fetched = false;
		e.expires = expires;
		store->entries.emplace(key, std::move(e));
		result = BLOB_PUT_STORED;
	}
	store->receipts.emplace(text, receipt{key, owner, expires});
	store->owner_receipts[owner]++;
	text_copy(receipt_out, BLOB_RECEIPT_CAP, text);
	return result;
}

int blob_store_take(struct blob_store *store, const char *id, char *out, size_t cap, size_t *len,
                    int64_t now)
{
	if (len)
		*len = 0;
	if (!store || !id || !check_lookup_id(id, strlen(id)) || !out || !len)
		return BLOB_TAKE_INVALID;
	blob_store_sweep(store, now);
	std::string key = key_of(store, id);
	auto it = key.empty() ? store->entries.end() : store->entries.find(key);
	if (it == store->entries.end())
		return BLOB_TAKE_NONE;
	entry *e = &it->second;
	if (e->fetched)
		return BLOB_TAKE_GONE;
	if (e->blob.size() > cap)
		return BLOB_TAKE_INVALID;
	memcpy(out, e->blob.data(), e->blob.size());
	*len = e->blob.size();
	wipe(e);
	e->fetched = true;
	return BLOB_TAKE_FOUND;
}

int blob_store_status(struct blob_store *store, const char *receipt_text, int64_t now)
{
	if (!store || !receipt_text || !check_receipt(receipt_text, strlen(receipt_text)))
		return BLOB_STATUS_INVALID;
	blob_store_sweep(store, now);
	auto r = store->receipts.find(receipt_text);
	if (r == store->receipts.end())
		return BLOB_STATUS_NONE;
	auto e = store->entries.find(r->second.key);
	if (e == store->entries.end())
		return BLOB_STATUS_NONE;
	return e->second.fetched ? BLOB_STATUS_FETCHED : BLOB_STATUS_WAITING;
}

int blob_store_pending(const struct blob_store *store)
{
	int n = 0;
	if (store)
		for (const auto &kv : store->entries)
			n += !kv.second.fetched;
	return n;
}

int blob_store_tombstones(const struct blob_store *store)
{
	int n = 0;
	if (store)
		for (const auto &kv : store->entries)
			n += kv.second.fetched;
	return n;
}

int blob_store_receipts(const struct blob_store *store)
{
	return store ? (int)store->receipts.size() : 0;
}

int blob_store_owner_receipts(const struct blob_store *store, const char *owner)
{
	if (!store || !owner)
		return 0;
	auto it = store->owner_receipts.find(owner);
	return it == store->owner_receipts.end() ? 0 : it->second;
}
