#pragma once

// Who holds a data folder: the running server for as long as it serves, an operator's command
// that writes for as long as it writes. Only one of them at a time, so that a command's commit
// never races the server's (two writers would give commits the same version, and the server's
// live subscribers would never hear of the command's change).
//
// The lock is an advisory lock (flock) on the file "kovrel-cloud.lock" in the folder; the system
// drops it when its holder exits, however it exits, so a killed server leaves no stale lock.

#include <filesystem>
#include <string>

namespace kovrel::server {

class DataFolderLock {
 public:
  // Takes the folder's lock at once or not at all (held() says which); never waits.
  explicit DataFolderLock(const std::filesystem::path& dataDir);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  bool held() const { return _held; }
  // Why the lock was not taken, for the operator: empty when held.
  const std::string& problem() const { return _problem; }

  static constexpr const char* kFileName = "kovrel-cloud.lock";

 private:
  int _fd = -1;
  bool _held = false;
  std::string _problem;
};

}  // namespace kovrel::server
