#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/storage_metadata.h"
#include "kovrel/cloud/path.h"

namespace kovrel::cloud::client {

class Storage;

// A file's (or a folder's) place in file storage: "/"-joined segments, each checked like a
// document path segment when the reference is made.
class StorageReference {
 public:
  using Progress = std::function<void(qint64 bytesSent, qint64 totalBytes)>;

  StorageReference() = default;
  StorageReference(QPointer<Storage> storage, Path path);

  QString fullPath() const;
  QString name() const;
  StorageReference child(const QString& path) const;

  // Uploads the file at `localPath` (replacing what is stored there); `onProgress` follows the
  // bytes sent. Returns the stored object's metadata.
  QCoro::Task<StorageMetadata> putFile(QString localPath, QString contentType = {}, Progress onProgress = {}) const;
  QCoro::Task<StorageMetadata> putData(QByteArray data, QString contentType = {}, Progress onProgress = {}) const;
  QCoro::Task<StorageMetadata> getMetadata() const;
  QCoro::Task<QString> getDownloadURL() const;
  // The direct files and subfolders of this folder.
  QCoro::Task<ListResult> listAll() const;

 private:
  Storage& storage() const;

  QPointer<Storage> _storage;
  Path _path;
};

}  // namespace kovrel::cloud::client
