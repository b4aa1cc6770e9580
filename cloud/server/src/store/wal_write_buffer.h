#pragma once

// A SQLite VFS that gathers the writes of a commit to the WAL file into one write.
//
// SQLite writes each WAL frame as two small writes (header, then page). A batch of commits writes
// hundreds of them before its one sync, and each write is a system call into the page cache that
// costs several microseconds on the writer thread. This VFS wraps the default one; for WAL files
// it keeps contiguous writes in memory and writes them at once before any sync, read, size query,
// truncation or file control, so what reaches the disk and when it is synced is unchanged.
//
// It relies on SQLite syncing the WAL before it publishes a commit to other connections (in the
// shared wal-index), which holds with `PRAGMA synchronous=FULL`: no other connection ever reads
// WAL bytes that are still in this buffer.

namespace kovrel::server {

// The name to pass to sqlite3_open_v2; registers the VFS at the first call. Thread-safe.
const char* walWriteBufferVfs();

}  // namespace kovrel::server
