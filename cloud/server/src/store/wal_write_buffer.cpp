#include "store/wal_write_buffer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "common/sqlite_page_cache.h"

namespace kovrel::server {

// The file SQLite sees for a WAL: the buffer in front of the wrapped file, which follows this
// struct in the same allocation. SQLite allocates and frees the memory; nothing here has a
// constructor or destructor.
struct WalFile {
  sqlite3_file base;
  sqlite3_file* real;
  unsigned char* data;
  sqlite3_int64 start;  // file offset of data[0]
  sqlite3_int64 size;
  sqlite3_int64 capacity;
  int syncFd;          // a descriptor of the same file for syncWal(), or -1
  bool deferSyncs;     // see deferWalSyncs()
  bool headerWritten;  // the WAL header was written since the last sync that was not put off
};

namespace {

constexpr const char* kVfsName = "kovrel-wal-write-buffer";
// Largest amount held before it is written anyway (a batch of 512 commits stays well below).
constexpr sqlite3_int64 kMaxBuffered = 16 << 20;
// The WAL header: the first bytes of the file, rewritten whenever the WAL starts over.
constexpr sqlite3_int64 kWalHeaderSize = 32;

sqlite3_vfs* gBase = nullptr;  // the wrapped default VFS
// SQLite keeps a pointer to this struct after registration, so it needs static storage.
sqlite3_vfs gVfs;

constexpr std::size_t kRealOffset = (sizeof(WalFile) + 15) / 16 * 16;

WalFile* asBuffered(sqlite3_file* file) { return reinterpret_cast<WalFile*>(file); }

// The default VFS writes at most 128 KiB per call, so the buffer goes out in pieces.
constexpr sqlite3_int64 kMaxWrite = 120 << 10;

int flush(WalFile* file) {
  int rc = SQLITE_OK;
  for (sqlite3_int64 done = 0; done < file->size && rc == SQLITE_OK; done += kMaxWrite) {
    auto piece = std::min(kMaxWrite, file->size - done);
    rc = file->real->pMethods->xWrite(file->real, file->data + done, static_cast<int>(piece), file->start + done);
  }
  file->size = 0;
  return rc;
}

int bufferedClose(sqlite3_file* f) {
  auto* file = asBuffered(f);
  int flushed = flush(file);
  int rc = file->real->pMethods->xClose(file->real);
  sqlite3_free(file->data);
  file->data = nullptr;
  if (file->syncFd >= 0) ::close(file->syncFd);
  file->syncFd = -1;
  return flushed != SQLITE_OK ? flushed : rc;
}

int bufferedRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  auto* file = asBuffered(f);
  // Both ranges are half-open. With 4120 bytes buffered from offset 4096, a read at 8216 starts
  // just past them and needs no flush, while one at 8215 does.
  bool overlaps = file->size > 0 && offset < file->start + file->size && offset + amount > file->start;
  if (overlaps) {
    if (int rc = flush(file); rc != SQLITE_OK) return rc;
  }
  return file->real->pMethods->xRead(file->real, out, amount, offset);
}

int bufferedWrite(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
  auto* file = asBuffered(f);
  if (offset < kWalHeaderSize) file->headerWritten = true;
  bool continues = file->size > 0 && offset == file->start + file->size;
  if (!continues || file->size + amount > kMaxBuffered) {
    if (int rc = flush(file); rc != SQLITE_OK) return rc;
    file->start = offset;
  }
  if (file->size + amount > file->capacity) {
    sqlite3_int64 capacity = file->capacity ? file->capacity : 256 << 10;
    while (capacity < file->size + amount) capacity *= 2;
    auto* grown = static_cast<unsigned char*>(sqlite3_realloc64(file->data, static_cast<sqlite3_uint64>(capacity)));
    if (!grown) {
      // Without memory to buffer, write through.
      if (int rc = flush(file); rc != SQLITE_OK) return rc;
      return file->real->pMethods->xWrite(file->real, in, amount, offset);
    }
    file->data = grown;
    file->capacity = capacity;
  }
  std::memcpy(file->data + file->size, in, static_cast<std::size_t>(amount));
  file->size += amount;
  return SQLITE_OK;
}

int bufferedTruncate(sqlite3_file* f, sqlite3_int64 size) {
  auto* file = asBuffered(f);
  // Buffered bytes must land before the cut; flushed later, they could extend the file again.
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return file->real->pMethods->xTruncate(file->real, size);
}

int bufferedSync(sqlite3_file* f, int flags) {
  auto* file = asBuffered(f);
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  // Put off: the frames are in the page cache, where other connections read them; the caller
  // syncs them (syncWal()) before it counts on them.
  if (file->deferSyncs && !file->headerWritten) return SQLITE_OK;
  int rc = file->real->pMethods->xSync(file->real, flags);
  if (rc == SQLITE_OK) file->headerWritten = false;
  return rc;
}

int bufferedFileSize(sqlite3_file* f, sqlite3_int64* size) {
  auto* file = asBuffered(f);
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return file->real->pMethods->xFileSize(file->real, size);
}

// Locks and device queries neither read nor change content, so they pass through without a flush.
int bufferedLock(sqlite3_file* f, int level) {
  auto* file = asBuffered(f);
  return file->real->pMethods->xLock(file->real, level);
}

int bufferedUnlock(sqlite3_file* f, int level) {
  auto* file = asBuffered(f);
  return file->real->pMethods->xUnlock(file->real, level);
}

int bufferedCheckReservedLock(sqlite3_file* f, int* out) {
  auto* file = asBuffered(f);
  return file->real->pMethods->xCheckReservedLock(file->real, out);
}

int bufferedFileControl(sqlite3_file* f, int op, void* arg) {
  auto* file = asBuffered(f);
  // The operation code is not examined here, so any of them is assumed to depend on the file's
  // content.
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return file->real->pMethods->xFileControl(file->real, op, arg);
}

int bufferedSectorSize(sqlite3_file* f) {
  auto* file = asBuffered(f);
  return file->real->pMethods->xSectorSize(file->real);
}

int bufferedDeviceCharacteristics(sqlite3_file* f) {
  auto* file = asBuffered(f);
  return file->real->pMethods->xDeviceCharacteristics(file->real);
}

// Version 1: a WAL file has no shared memory and is never memory-mapped.
const sqlite3_io_methods kBufferedMethods = {
    1,
    bufferedClose,
    bufferedRead,
    bufferedWrite,
    bufferedTruncate,
    bufferedSync,
    bufferedFileSize,
    bufferedLock,
    bufferedUnlock,
    bufferedCheckReservedLock,
    bufferedFileControl,
    bufferedSectorSize,
    bufferedDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  if (!(flags & SQLITE_OPEN_WAL)) return gBase->xOpen(gBase, name, f, flags, outFlags);  // the file is the real one

  auto* file = asBuffered(f);
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(f) + kRealOffset);
  file->data = nullptr;
  file->start = 0;
  file->size = 0;
  file->capacity = 0;
  file->syncFd = -1;
  file->deferSyncs = false;
  file->headerWritten = false;
  int rc = gBase->xOpen(gBase, name, file->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (file->real->pMethods) file->real->pMethods->xClose(file->real);
    return rc;
  }
  // A descriptor of its own, so that another thread can sync the file while SQLite uses its one
  // (a sync covers the file, whichever descriptor wrote). Without it, syncs are never put off.
  file->syncFd = name ? ::open(name, O_RDWR | O_CLOEXEC) : -1;
  file->base.pMethods = &kBufferedMethods;
  return SQLITE_OK;
}

// These forwarders pass gBase instead of their own argument, since the default VFS expects to
// receive its own struct.
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) { return gBase->xDelete(gBase, name, syncDir); }
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return gBase->xAccess(gBase, name, flags, out); }
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return gBase->xFullPathname(gBase, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return gBase->xDlOpen(gBase, name); }
void vfsDlError(sqlite3_vfs*, int size, char* message) { gBase->xDlError(gBase, size, message); }
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return gBase->xDlSym(gBase, handle, symbol); }
void vfsDlClose(sqlite3_vfs*, void* handle) { gBase->xDlClose(gBase, handle); }
int vfsRandomness(sqlite3_vfs*, int size, char* out) { return gBase->xRandomness(gBase, size, out); }
int vfsSleep(sqlite3_vfs*, int micros) { return gBase->xSleep(gBase, micros); }
int vfsCurrentTime(sqlite3_vfs*, double* out) { return gBase->xCurrentTime(gBase, out); }
int vfsGetLastError(sqlite3_vfs*, int size, char* out) { return gBase->xGetLastError(gBase, size, out); }
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return gBase->xCurrentTimeInt64(gBase, out); }

void registerVfs() {
  sqlite::installPageCache();  // before anything initialises SQLite, as finding a VFS does
  gBase = sqlite3_vfs_find(nullptr);
  if (!gBase || gBase->iVersion < 2) throw std::runtime_error("SQLite has no usable default VFS");
  gVfs = sqlite3_vfs{};
  gVfs.iVersion = 2;
  // Room for either the real file alone (other files) or the buffer in front of it (WAL files).
  gVfs.szOsFile = static_cast<int>(kRealOffset) + gBase->szOsFile;
  gVfs.mxPathname = gBase->mxPathname;
  gVfs.zName = kVfsName;
  gVfs.xOpen = vfsOpen;
  gVfs.xDelete = vfsDelete;
  gVfs.xAccess = vfsAccess;
  gVfs.xFullPathname = vfsFullPathname;
  gVfs.xDlOpen = vfsDlOpen;
  gVfs.xDlError = vfsDlError;
  gVfs.xDlSym = vfsDlSym;
  gVfs.xDlClose = vfsDlClose;
  gVfs.xRandomness = vfsRandomness;
  gVfs.xSleep = vfsSleep;
  gVfs.xCurrentTime = vfsCurrentTime;
  gVfs.xGetLastError = vfsGetLastError;
  gVfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
  if (sqlite3_vfs_register(&gVfs, 0) != SQLITE_OK) throw std::runtime_error("cannot register the SQLite VFS");
}

}  // namespace

// If registration throws, the once-flag stays unset and the next call tries again. The returned
// name is a constant and stays valid for the whole program.
const char* walWriteBufferVfs() {
  static std::once_flag once;
  std::call_once(once, registerVfs);
  return kVfsName;
}

WalFile* walFileOf(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file) != SQLITE_OK || !file) return nullptr;
  if (file->pMethods != &kBufferedMethods) return nullptr;  // not a WAL of this VFS
  auto* wal = asBuffered(file);
  return wal->syncFd >= 0 ? wal : nullptr;
}

void deferWalSyncs(WalFile* wal, bool deferred) { wal->deferSyncs = deferred; }

int syncWal(WalFile* wal) {
  while (::fdatasync(wal->syncFd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace kovrel::server
