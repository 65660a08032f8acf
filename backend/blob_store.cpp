/* Sealed blobs in memory, keyed by SHA-256(salt || code). */
#include "backend/blob_store.h"

#include <string.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "backend/upload_check.h"

namespace
{

struct entry {
	std::vector<char> blob; /* the base64 text; empty once fetched */
	bool fetched;           /* tombstone: answered once already */
	int64_t expires;        /* ms of the caller's clock */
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
	int max_entries;
	std::map<std::string, entry> entries; /* by key_of(code) */
};

namespace
{

/* The 32-byte key of a code; empty when the digest fails. */
std::string key_of(const blob_store *store, const char *code)
{
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	bool ok = false;
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	if (ctx)
		ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
		     EVP_DigestUpdate(ctx, store->salt, sizeof store->salt) == 1 &&
		     EVP_DigestUpdate(ctx, code, CHECK_CODE_LEN) == 1 &&
		     EVP_DigestFinal_ex(ctx, digest, &len) == 1;
	EVP_MD_CTX_free(ctx);
	return ok ? std::string((const char *)digest, len) : std::string();
}

void erase_at(blob_store *store, std::map<std::string, entry>::iterator it)
{
	wipe(&it->second);
	store->entries.erase(it);
}

} // namespace

struct blob_store *blob_store_new(int64_t window_ms, int max_entries)
{
	blob_store *store = new (std::nothrow) blob_store;
	if (!store)
		return nullptr;
	if (RAND_bytes(store->salt, sizeof store->salt) != 1) {
		delete store;
		return nullptr;
	}
	store->window_ms = window_ms > 0 ? window_ms : BLOB_STORE_WINDOW_MS;
	store->max_entries = max_entries > 0 ? max_entries : BLOB_STORE_DEFAULT_MAX;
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
		if (now >= it->second.expires)
			erase_at(store, it);
		it = next;
	}
}

int blob_store_put(struct blob_store *store, const char *code, const char *blob, size_t n,
                   int64_t now)
{
	if (!store || !check_code(code, CHECK_CODE_LEN) || !blob || n == 0)
		return BLOB_PUT_INVALID;
	blob_store_sweep(store, now);
	std::string key = key_of(store, code);
	if (key.empty())
		return BLOB_PUT_INVALID;
	auto it = store->entries.find(key);
	if (it != store->entries.end())
		return it->second.fetched ? BLOB_PUT_FETCHED : BLOB_PUT_PENDING;
	if ((int)store->entries.size() >= store->max_entries)
		return BLOB_PUT_FULL;
	entry e;
	e.blob.assign(blob, blob + n);
	e.fetched = false;
	e.expires = now + store->window_ms;
	store->entries.emplace(std::move(key), std::move(e));
	return BLOB_PUT_STORED;
}

int blob_store_take(struct blob_store *store, const char *code, char *out, size_t cap, size_t *len,
                    int64_t now)
{
	if (len)
		*len = 0;
	if (!store || !check_code(code, CHECK_CODE_LEN) || !out || !len)
		return BLOB_TAKE_INVALID;
	blob_store_sweep(store, now);
	std::string key = key_of(store, code);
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
