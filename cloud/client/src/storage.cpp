/*
 * Uploads files to the server's storage, reads their metadata and lists folders. A
 * StorageReference holds a path and a guarded Storage pointer and forwards to Storage, which
 * builds the URL, sends the request and turns the JSON answer into StorageMetadata or ListResult.
 * Metadata and listings go through Api::call, while an upload fills in its own HTTP request with a
 * device to read from, an idle timeout and a progress callback. Answers are read leniently: an
 * absent or mistyped field leaves a default, but a stored object that is not a JSON object throws.
 */
#include "kovrel/cloud/client/storage.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include "errors.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/wire.h"
#include "transport.h"

namespace kovrel::cloud::client {

namespace {

using detail::Api;
using detail::checked;
using detail::Json;

// Uploads may take long; they fail only when no byte moved for this long.
constexpr std::chrono::milliseconds kUploadIdleTimeout{60'000};

// Segments are encoded one by one so that the slashes between them stay separators: "my
// docs/a.txt" gives "my%20docs/a.txt". The root gives an empty string.
QString encodedPath(const Path& path) {
  QString out;
  for (const auto& segment : path.segments()) {
    if (!out.isEmpty()) out += '/';
    out += QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(segment)));
  }
  return out;
}

// Outer slashes are ignored: "/docs/a/" reads as "docs/a". Empty text or slashes alone mean the
// root, which can be listed but which upload() refuses.
Path parseStoragePath(const QString& text) {
  QString trimmed = text;
  while (trimmed.startsWith('/')) trimmed.remove(0, 1);
  while (trimmed.endsWith('/')) trimmed.chop(1);
  if (trimmed.isEmpty()) return Path();
  return checked([&] { return Path::parse(trimmed.toStdString()); });
}

// Takes a timestamp either as a plain string or as an encoded value object. Anything unreadable
// gives an invalid QDateTime, so a bad time does not fail the whole answer.
QDateTime timeFrom(const Json& json) {
  try {
    Timestamp time;
    if (json.is_string()) {
      time = wire::parseTimestamp(json.get<std::string>());
    } else if (json.is_object()) {
      time = wire::decodeValue(json).asTimestamp();
    } else {
      return {};
    }
    // Microseconds are cut, not rounded, to milliseconds: 1500999 becomes 1500.
    return QDateTime::fromMSecsSinceEpoch(time.micros / 1000, Qt::UTC);
  } catch (const std::exception&) {
    return {};
  }
}

QString textOf(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

StorageMetadata metadataFrom(const Json& object) {
  if (!object.is_object()) throw Exception(code::kInternal, "The server's answer holds no stored object.");
  StorageMetadata metadata;
  metadata.path = textOf(object, "path");
  if (auto size = object.find("size"); size != object.end() && size->is_number_integer()) metadata.size = size->get<qint64>();
  metadata.contentType = textOf(object, "contentType");
  if (auto updated = object.find("updated"); updated != object.end()) metadata.updated = timeFrom(*updated);
  metadata.downloadUrl = textOf(object, "downloadUrl");
  return metadata;
}

// Taking the task by value keeps it alive in this coroutine's frame until it is done. The result
// is empty when the answer holds no URL.
QCoro::Task<QString> downloadUrlOf(QCoro::Task<StorageMetadata> metadata) { co_return (co_await metadata).downloadUrl; }

Storage& require(const QPointer<Storage>& storage) {
  if (!storage) throw Exception(code::kUnavailable, "The app of this reference is closed.");
  return *storage;
}

}  // namespace

Storage::Storage(Api& api, QObject* parent) : QObject(parent), _api(api) {}

StorageReference Storage::ref(const QString& path) { return StorageReference(this, parseStoragePath(path)); }

QCoro::Task<ListResult> Storage::listAll(const QString& folder) { return list(parseStoragePath(folder)); }

QCoro::Task<StorageMetadata> Storage::upload(Path path, std::shared_ptr<QIODevice> body, QString contentType,
                                             StorageReference::Progress onProgress) {
  if (path.isRoot()) throw Exception(code::kInvalidArgument, "A file needs a path.");
  detail::HttpRequest request;
  request.verb = "PUT";
  request.url = _api.transport().url(QStringLiteral("/v1/storage/o/") + encodedPath(path));
  // The request gets a raw pointer; the body parameter, held in the coroutine frame, keeps the
  // device alive until the reply is in.
  request.upload = body.get();
  request.contentType = contentType.isEmpty() ? QByteArray("application/octet-stream") : contentType.toUtf8();
  request.timeout = kUploadIdleTimeout;
  request.timeoutSinceProgress = true;
  request.uploadProgress = std::move(onProgress);
  request.bearerToken = co_await _api.sessionToken();
  const detail::HttpReply reply = co_await _api.transport().send(std::move(request));
  // Integer division accepts exactly 200 to 299: 204 / 100 is 2, while 404 / 100 is 4 and is
  // refused.
  if (reply.status / 100 != 2) {
    _api.noteRefusal(reply);
    detail::throwRefusal(reply);
  }
  co_return metadataFrom(detail::jsonBody(reply));
}

QCoro::Task<StorageMetadata> Storage::metadata(Path path) {
  const Json answer =
      co_await _api.call("GET", QStringLiteral("/v1/storage/meta/") + encodedPath(path), std::nullopt, Api::Access::Session);
  co_return metadataFrom(answer);
}

QCoro::Task<ListResult> Storage::list(Path folder) {
  const Json answer =
      co_await _api.call("GET", QStringLiteral("/v1/storage/list/") + encodedPath(folder), std::nullopt, Api::Access::Session);
  ListResult result;
  if (auto items = answer.find("items"); items != answer.end() && items->is_array()) {
    // One item that is not an object makes metadataFrom() throw and fails the whole listing,
    // whereas a prefix that is not a string is skipped below.
    for (const auto& item : *items) result.items.push_back(metadataFrom(item));
  }
  if (auto prefixes = answer.find("prefixes"); prefixes != answer.end() && prefixes->is_array()) {
    for (const auto& prefix : *prefixes) {
      if (prefix.is_string()) result.prefixes.push_back(QString::fromStdString(prefix.get<std::string>()));
    }
  }
  co_return result;
}

StorageReference::StorageReference(QPointer<Storage> storage, Path path)
    : _storage(std::move(storage)), _path(std::move(path)) {}

Storage& StorageReference::storage() const { return require(_storage); }

QString StorageReference::fullPath() const { return QString::fromStdString(_path.str()); }

QString StorageReference::name() const { return _path.isRoot() ? QString() : QString::fromStdString(_path.id()); }

StorageReference StorageReference::child(const QString& path) const {
  Path child = _path;
  const Path relative = parseStoragePath(path);
  // An empty relative path has no segments, so the result then refers to the same place as this
  // reference.
  for (const auto& segment : relative.segments()) child = checked([&] { return child.child(segment); });
  return StorageReference(_storage, std::move(child));
}

// This is not a coroutine: an unreadable file throws at the call, before a task exists, while a
// refusal by the server comes through the task. The file is opened here and shared with upload(),
// which holds it until it ends.
QCoro::Task<StorageMetadata> StorageReference::putFile(QString localPath, QString contentType, Progress onProgress) const {
  auto file = std::make_shared<QFile>(localPath);
  if (!file->open(QIODevice::ReadOnly)) {
    throw Exception(code::kInvalidArgument, "Cannot read \"" + localPath.toStdString() + "\": " + file->errorString().toStdString());
  }
  return storage().upload(_path, std::move(file), std::move(contentType), std::move(onProgress));
}

QCoro::Task<StorageMetadata> StorageReference::putData(QByteArray data, QString contentType, Progress onProgress) const {
  auto buffer = std::make_shared<QBuffer>();
  // The data must be set before open(), because QBuffer ignores setData() while it is open. The
  // buffer holds the bytes itself, so the caller need not keep them during the upload.
  buffer->setData(std::move(data));
  buffer->open(QIODevice::ReadOnly);
  return storage().upload(_path, std::move(buffer), std::move(contentType), std::move(onProgress));
}

QCoro::Task<StorageMetadata> StorageReference::getMetadata() const { return storage().metadata(_path); }

QCoro::Task<QString> StorageReference::getDownloadURL() const {
  // The path is passed by value into the metadata coroutine, so this reference may go away before
  // the URL arrives.
  return downloadUrlOf(storage().metadata(_path));
}

QCoro::Task<ListResult> StorageReference::listAll() const { return storage().list(_path); }

}  // namespace kovrel::cloud::client
