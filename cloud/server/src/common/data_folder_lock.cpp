/*
 * Opens or creates the lock file and tries once to lock it, keeping the descriptor open for the
 * object's lifetime because the lock lives as long as it does.
 */
#include "common/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kovrel::server {

DataFolderLock::DataFolderLock(const std::filesystem::path& dataDir) {
  const auto path = dataDir / kFileName;
  // O_CLOEXEC keeps the descriptor out of programs started with exec, which would otherwise hold
  // the lock on after this process ends.
  _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (_fd < 0) {
    _problem = "cannot open " + path.string() + ": " + std::strerror(errno);
    return;
  }
  if (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another holder; other errors are reported as they are.
    _problem = errno == EWOULDBLOCK ? "a kovrel-cloud server or command is using the data folder " + dataDir.string()
                                    : "cannot lock " + path.string() + ": " + std::strerror(errno);
    return;
  }
  _held = true;
}

DataFolderLock::~DataFolderLock() {
  if (_fd >= 0) ::close(_fd);  // closing drops the lock
}

}  // namespace kovrel::server
