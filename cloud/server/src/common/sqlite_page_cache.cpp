#include "common/sqlite_page_cache.h"

#include <sqlite3.h>

#include <mutex>

namespace kovrel::server::sqlite {

// SQLite's B-tree, when it splits or merges pages, renumbers the new pages into ascending order
// by swapping their numbers through a temporary one: the lock-byte page's (the page holding the
// byte at 1 GiB), which no database ever stores. Each swap leaves that number as the highest one
// the page cache has seen, and at the end of every transaction the cache drops the pages above
// the database's size: with the highest so far above it, the default cache walks all its pages
// to find them. A writer with a cache of tens of thousands of pages spent up to a millisecond of
// every COMMIT there, on a database smaller than 1 GiB (below the lock-byte page).
//
// This cache is SQLite's default one with the temporary number kept as page number 0, which no
// page has: the highest number seen stays the database's own, and the end of a transaction
// finds the pages above it without a walk. A swap's three renumberings follow each other
// directly, so the number is never held by more than one page.

namespace {

sqlite3_pcache_methods2 gDefault;  // SQLite's own cache, wrapped

// SQLite's PENDING_BYTE: the lock byte's offset in the file. It is fixed (only a test build can
// move it).
constexpr unsigned kLockByteOffset = 0x40000000;
// Stands for the lock-byte page in the wrapped cache.
constexpr unsigned kSwapKey = 0;

struct Cache {
  sqlite3_pcache* inner;
  unsigned lockBytePage;  // the temporary page number of this cache's page size
};

Cache* asCache(sqlite3_pcache* cache) { return reinterpret_cast<Cache*>(cache); }

unsigned keyOf(const Cache* cache, unsigned page) { return page == cache->lockBytePage ? kSwapKey : page; }

// SQLite hands these the wrapper's own argument (none); the wrapped cache gets its own.
int cacheInit(void*) { return gDefault.xInit ? gDefault.xInit(gDefault.pArg) : SQLITE_OK; }

void cacheShutdown(void*) {
  if (gDefault.xShutdown) gDefault.xShutdown(gDefault.pArg);
}

sqlite3_pcache* cacheCreate(int pageSize, int extraSize, int purgeable) {
  auto* cache = static_cast<Cache*>(sqlite3_malloc(sizeof(Cache)));
  if (!cache) return nullptr;
  cache->inner = gDefault.xCreate(pageSize, extraSize, purgeable);
  if (!cache->inner) {
    sqlite3_free(cache);
    return nullptr;
  }
  cache->lockBytePage = pageSize > 0 ? kLockByteOffset / static_cast<unsigned>(pageSize) + 1 : 0;
  return reinterpret_cast<sqlite3_pcache*>(cache);
}

void cacheCachesize(sqlite3_pcache* cache, int pages) { gDefault.xCachesize(asCache(cache)->inner, pages); }

int cachePagecount(sqlite3_pcache* cache) { return gDefault.xPagecount(asCache(cache)->inner); }

sqlite3_pcache_page* cacheFetch(sqlite3_pcache* cache, unsigned key, int create) {
  auto* c = asCache(cache);
  return gDefault.xFetch(c->inner, keyOf(c, key), create);
}

void cacheUnpin(sqlite3_pcache* cache, sqlite3_pcache_page* page, int discard) {
  gDefault.xUnpin(asCache(cache)->inner, page, discard);
}

void cacheRekey(sqlite3_pcache* cache, sqlite3_pcache_page* page, unsigned oldKey, unsigned newKey) {
  auto* c = asCache(cache);
  gDefault.xRekey(c->inner, page, keyOf(c, oldKey), keyOf(c, newKey));
}

// Page 0 stays through a truncation; it is never left in the cache (see above), and the cache's
// destruction drops every page.
void cacheTruncate(sqlite3_pcache* cache, unsigned limit) { gDefault.xTruncate(asCache(cache)->inner, limit); }

void cacheDestroy(sqlite3_pcache* cache) {
  auto* c = asCache(cache);
  gDefault.xDestroy(c->inner);
  sqlite3_free(c);
}

void cacheShrink(sqlite3_pcache* cache) { gDefault.xShrink(asCache(cache)->inner); }

bool install() {
  if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &gDefault) != SQLITE_OK || gDefault.iVersion < 1) return false;
  static const sqlite3_pcache_methods2 wrapped = {
      1,       nullptr,        cacheInit,  cacheShutdown, cacheCreate,  cacheCachesize, cachePagecount,
      cacheFetch, cacheUnpin, cacheRekey, cacheTruncate,  cacheDestroy, cacheShrink,
  };
  static_assert(sizeof(wrapped) == sizeof(sqlite3_pcache_methods2));
  return sqlite3_config(SQLITE_CONFIG_PCACHE2, &wrapped) == SQLITE_OK;
}

}  // namespace

bool installPageCache() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] { installed = install(); });
  return installed;
}

}  // namespace kovrel::server::sqlite
