#pragma once

// A SQLite VFS that gathers the writes of a commit to the WAL file into one write, and can put
// the commit's sync off to a thread of the caller's.
//
// SQLite writes each WAL frame as two small writes (header, then page). A batch of commits writes
// hundreds of them before its one sync, and each write is a system call into the page cache that
// costs several microseconds on the writer thread. This VFS wraps the default one; for WAL files
// it keeps contiguous writes in memory and writes them at once before any sync, read, size query,
// truncation or file control.
//
// It relies on SQLite syncing the WAL before it publishes a commit to other connections (in the
// shared wal-index), which holds with `PRAGMA synchronous=FULL`: the buffer is written out at
// that sync, deferred or not, so no other connection ever reads WAL bytes still in the buffer.
//
// Deferred syncs. SQLite syncs the WAL inside COMMIT while it holds the write lock, so the next
// transaction waits for the disk. A store that makes its commits durable itself may have the VFS
// put those syncs off (deferWalSyncs()): a sync SQLite then asks for writes the buffered frames
// out and returns, and the store calls syncWal(), on any thread, before it treats any of those
// commits as durable (acknowledges them or lets a read return them). The WAL's frames carry
// cumulative checksums, so whatever subset of the unsynced writes reaches the disk in a crash,
// recovery keeps a prefix of the commits: every commit synced before, maybe some after. Two
// kinds of sync are never put off, because the WAL's own consistency depends on their order: the
// sync after the WAL's header was rewritten (the WAL starting over), and every sync made while
// not deferring, in particular a checkpoint's, which must make the frames durable before it
// copies them into the database file.

struct sqlite3;

namespace kovrel::server {

// The name to pass to sqlite3_open_v2; registers the VFS at the first call. Thread-safe.
const char* walWriteBufferVfs();

// The WAL of a connection opened with walWriteBufferVfs().
struct WalFile;

// `db`'s WAL, or nullptr when it has none open through this VFS or cannot sync it from another
// thread. It stays valid while the connection keeps its WAL open (until it closes, in WAL mode).
WalFile* walFileOf(sqlite3* db);

// Whether the commit syncs SQLite asks for are put off (off at first). Only on the thread that
// uses the connection, between its statements.
void deferWalSyncs(WalFile* wal, bool deferred);

// Makes everything written to the WAL so far durable: what the connection's statements finished
// writing before the call. Any thread, also while the connection writes. 0, or the errno.
int syncWal(WalFile* wal);

}  // namespace kovrel::server
