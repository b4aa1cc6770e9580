#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/storage_metadata.h"
#include "kovrel/cloud/client/storage_reference.h"
#include "kovrel/cloud/path.h"

class QIODevice;

namespace kovrel::cloud::client {

namespace detail {
class Api;
}

// File storage of an App.
class Storage : public QObject {
  Q_OBJECT

 public:
  explicit Storage(detail::Api& api, QObject* parent = nullptr);

  // "" is the root folder. An invalid segment is refused with Exception("invalid-argument").
  StorageReference ref(const QString& path = {});
  QCoro::Task<ListResult> listAll(const QString& folder);

  // The operations behind StorageReference.
  QCoro::Task<StorageMetadata> upload(Path path, std::shared_ptr<QIODevice> body, QString contentType,
                                      StorageReference::Progress onProgress);
  QCoro::Task<StorageMetadata> metadata(Path path);
  QCoro::Task<ListResult> list(Path folder);

 private:
  detail::Api& _api;
};

}  // namespace kovrel::cloud::client
