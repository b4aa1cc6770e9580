#include "kovrel/toolkit/image_loader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRunnable>

#include <algorithm>

namespace kovrel::toolkit {
namespace {

// What a remembered failure is charged in the cache, besides its key.
constexpr qint64 kFailureCost = 256;
constexpr int kMaxRedirects = 5;
constexpr int kDecoderThreads = 2;

struct Decoded {
  QImage image;
  ImageFailure failure = ImageFailure::none;
};

// Runs on a decoder thread (and on the caller's, for local files). The size check reads only the
// header, so a small file that claims a huge picture never allocates one.
Decoded decode(QByteArray bytes, const ImageLimits& limits) {
  if (bytes.size() > limits.maxBytes) return {{}, ImageFailure::tooManyBytes};
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  // A second guard for formats that do not tell their size ahead: room for 64-bit pixels at the
  // largest size allowed, in MiB.
  const qint64 maxPixels = qint64(limits.maxSide) * limits.maxSide;
  reader.setAllocationLimit(int(std::min<qint64>(maxPixels * 8 / (1024 * 1024) + 1, 1 << 20)));
  if (!reader.canRead()) return {{}, ImageFailure::notAnImage};
  const QSize announced = reader.size();
  if (announced.isValid() && (announced.width() > limits.maxSide || announced.height() > limits.maxSide)) {
    return {{}, ImageFailure::tooManyPixels};
  }
  QImage image = reader.read();
  // Broken data, or a picture past the allocation guard.
  if (image.isNull()) return {{}, ImageFailure::notAnImage};
  if (image.width() > limits.maxSide || image.height() > limits.maxSide) return {{}, ImageFailure::tooManyPixels};
  // The format the raster painter draws fastest, converted here rather than at the first paint.
  if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32) {
    image = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                    : image.convertToFormat(QImage::Format_RGB32);
  }
  return {std::move(image), ImageFailure::none};
}

bool isSuccessStatus(const QVariant& status) { return status.isValid() && status.toInt() / 100 == 2; }

}  // namespace

ImageLoader::ImageLoader(QObject* parent) : ImageLoader(Options{}, systemClock(), nullptr, parent) {}

ImageLoader::ImageLoader(Options options, Clock& clock, QNetworkAccessManager* network, QObject* parent)
    : QObject(parent), _options(options), _clock(clock), _network(network) {
  if (!_network) _network = new QNetworkAccessManager(this);
  _decoders.setMaxThreadCount(kDecoderThreads);
}

ImageLoader::~ImageLoader() {
  // Decoders still running post their results to this object; once they are done, its
  // destruction discards what they posted.
  _decoders.clear();
  _decoders.waitForDone();
  for (ImageLoad* entry : std::as_const(_entries)) {
    if (entry->_reply) {
      entry->_reply->disconnect(this);
      entry->_reply->abort();
    }
  }
}

bool ImageLoader::isFetchable(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme();
  return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
         scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

ImageLoad* ImageLoader::load(const QString& address) {
  const QUrl url(address);
  const bool fetchable = isFetchable(url);
  const QString key = fetchable ? url.toString(QUrl::FullyEncoded) : address;

  if (ImageLoad* entry = _entries.value(key)) {
    const bool expired = entry->_state == ImageLoad::State::failed && fetchable &&
                         entry->_failedAt.msecsTo(_clock.now()) >= _options.failureRetention.count();
    if (!expired) {
      if (entry->_inLru) touch(entry);
      return entry;
    }
    forget(entry);
  }

  auto* entry = new ImageLoad(key, this);
  _entries.insert(key, entry);
  if (fetchable) {
    start(entry, url);
  } else {
    fail(entry, ImageFailure::unsupportedAddress);
  }
  return entry;
}

void ImageLoader::start(ImageLoad* entry, const QUrl& url) {
  QNetworkRequest request(url);
  // Each hop is checked like the first address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  request.setTransferTimeout(int(_options.transferTimeout.count()));
  QNetworkReply* reply = _network->get(request);
  reply->setParent(entry);
  entry->_reply = reply;
  connect(reply, &QNetworkReply::redirected, this, [this, entry, reply](const QUrl& target) {
    if (isFetchable(target)) {
      emit reply->redirectAllowed();
    } else {
      abortTransfer(entry, ImageFailure::network);
    }
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, entry] { onMetaData(entry); });
  connect(reply, &QIODevice::readyRead, this, [this, entry, reply] { readBody(entry, reply); });
  connect(reply, &QNetworkReply::finished, this, [this, entry] { onReplyFinished(entry); });
}

void ImageLoader::onMetaData(ImageLoad* entry) {
  QNetworkReply* reply = entry->_reply;
  if (!reply || entry->isFinished()) return;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // An error page fails the picture at once. Its body is left to run out (up to the cap): an
  // abort now would cross the error the reply is about to report itself.
  if (status.isValid() && status.toInt() >= 400) return fail(entry, ImageFailure::network);
  // A redirect's headers say nothing about the picture.
  if (!isSuccessStatus(status)) return;
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid()) {
    const qint64 total = length.toLongLong();
    if (total > _options.limits.maxBytes) return abortTransfer(entry, ImageFailure::tooManyBytes);
    entry->_total = total;
  }
}

void ImageLoader::readBody(ImageLoad* entry, QNetworkReply* reply) {
  if (!reply) return;
  if (entry->isFinished()) {
    // The rest of an error page.
    entry->_discarded += reply->skip(_options.limits.maxBytes + 1);
    if (entry->_discarded > _options.limits.maxBytes) abortTransfer(entry, entry->_failure);
    return;
  }
  // Bodies of redirects are skipped, not counted.
  if (!isSuccessStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute))) {
    reply->readAll();
    return;
  }
  // Read no more than one byte past the cap: that byte is the proof of too many.
  const qint64 room = _options.limits.maxBytes + 1 - entry->_body.size();
  entry->_body.append(reply->read(room));
  if (entry->_body.size() > _options.limits.maxBytes) return abortTransfer(entry, ImageFailure::tooManyBytes);
  entry->_received = entry->_body.size();
  emit entry->progress(entry->_received, entry->_total);
}

void ImageLoader::onReplyFinished(ImageLoad* entry) {
  QNetworkReply* reply = entry->_reply;
  if (!reply) return;
  entry->_reply = nullptr;
  reply->deleteLater();
  if (entry->isFinished()) return;  // failed already: an error status or a cap

  if (reply->error() != QNetworkReply::NoError ||
      !isSuccessStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute))) {
    return fail(entry, ImageFailure::network);
  }
  readBody(entry, reply);  // the last bytes
  if (entry->isFinished()) return;

  QByteArray body = std::exchange(entry->_body, QByteArray());
  const ImageLimits limits = _options.limits;
  const QString key = entry->_key;
  _decoders.start(QRunnable::create([this, key, limits, body = std::move(body)]() mutable {
    Decoded decoded = decode(std::move(body), limits);
    QMetaObject::invokeMethod(
        this, [this, key, decoded = std::move(decoded)] { onDecoded(key, decoded.image, decoded.failure); },
        Qt::QueuedConnection);
  }));
}

void ImageLoader::onDecoded(const QString& key, QImage image, ImageFailure failure) {
  ImageLoad* entry = _entries.value(key);
  if (!entry || entry->isFinished()) return;
  if (failure != ImageFailure::none) return fail(entry, failure);
  succeed(entry, std::move(image));
}

void ImageLoader::runInBackground(QObject* receiver, std::function<QImage()> work,
                                  std::function<void(const QImage&)> done) {
  // Looked at only on this thread, once the result is back.
  QPointer<QObject> target(receiver);
  _decoders.start(QRunnable::create([this, target, work = std::move(work), done = std::move(done)]() mutable {
    QImage result = work();
    QMetaObject::invokeMethod(
        this, [target, done = std::move(done), result = std::move(result)] {
          if (target) done(result);
        },
        Qt::QueuedConnection);
  }));
}

void ImageLoader::abortTransfer(ImageLoad* entry, ImageFailure failure) {
  QNetworkReply* reply = entry->_reply;
  entry->_reply = nullptr;
  if (!entry->isFinished()) fail(entry, failure);
  if (reply) {
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
}

void ImageLoader::succeed(ImageLoad* entry, QImage image) {
  entry->_state = ImageLoad::State::ready;
  entry->_image = std::move(image);
  entry->_body = QByteArray();
  emit entry->finished();
  remember(entry);
}

void ImageLoader::fail(ImageLoad* entry, ImageFailure failure) {
  entry->_state = ImageLoad::State::failed;
  entry->_failure = failure;
  entry->_failedAt = _clock.now();
  entry->_body = QByteArray();
  emit entry->finished();
  remember(entry);
}

qint64 ImageLoader::costOf(const ImageLoad* entry) const {
  const qint64 keyCost = entry->_key.size() * qint64(sizeof(QChar));
  return keyCost + (entry->_state == ImageLoad::State::ready ? entry->_image.sizeInBytes() : kFailureCost);
}

void ImageLoader::remember(ImageLoad* entry) {
  // The slots of finished() may have asked for this address again and found this entry: it is
  // still the one in the table unless something forgot it meanwhile.
  if (_entries.value(entry->_key) != entry || entry->_inLru) return;
  const qint64 cost = costOf(entry);
  if (cost > _options.cacheBytes) return forget(entry);
  _lru.push_front(entry);
  entry->_lruPosition = _lru.begin();
  entry->_inLru = true;
  _cachedBytes += cost;
  while (_cachedBytes > _options.cacheBytes && _lru.back() != entry) forget(_lru.back());
}

void ImageLoader::touch(ImageLoad* entry) { _lru.splice(_lru.begin(), _lru, entry->_lruPosition); }

void ImageLoader::forget(ImageLoad* entry) {
  if (entry->_inLru) {
    _lru.erase(entry->_lruPosition);
    entry->_inLru = false;
    _cachedBytes -= costOf(entry);
  }
  if (_entries.value(entry->_key) == entry) _entries.remove(entry->_key);
  entry->deleteLater();
}

LocalImageCheck ImageLoader::checkLocalFile(const QString& path, const ImageLimits& limits) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return LocalImageCheck::notAnImage;
  if (file.size() > limits.maxBytes) return LocalImageCheck::tooLarge;
  // Read one byte past the cap in case the file grew since its size was taken.
  const Decoded decoded = decode(file.read(limits.maxBytes + 1), limits);
  switch (decoded.failure) {
    case ImageFailure::none:
      return LocalImageCheck::ok;
    case ImageFailure::tooManyBytes:
    case ImageFailure::tooManyPixels:
      return LocalImageCheck::tooLarge;
    default:
      return LocalImageCheck::notAnImage;
  }
}

}  // namespace kovrel::toolkit
