#pragma once

// The page cache of every SQLite connection of the process: SQLite's default one, except that
// the end of a write transaction never walks the whole cache (sqlite_page_cache.cpp says why).

namespace kovrel::server::sqlite {

// Installs it, once, before SQLite is first initialised; sqlite::Database calls it before every
// open. False when SQLite was already in use (then its own cache stays). Thread-safe.
bool installPageCache();

}  // namespace kovrel::server::sqlite
