#pragma once

// Pictures from web addresses for every screen: one loader for the app, one download per address
// however many widgets ask for it at once, decoding off the UI thread, and a memory cache of the
// decoded pictures bounded in bytes (least recently used first out).
//
// What comes from the network is untrusted. Only http and https addresses are fetched (the scheme
// in any letter case); anything else fails at once without a request. A body larger than
// ImageLimits::maxBytes is cut off as soon as that shows, by its Content-Length or by the bytes
// read, and a picture wider or taller than ImageLimits::maxSide is refused from its header, before
// it is decoded. A failure is remembered for Options::failureRetention, so a broken avatar in a
// long list is not fetched again on every repaint.
//
// Invariants: the loader holds at most one ImageLoad per address; a loading entry is never evicted;
// an entry that leaves the cache is deleted later (deleteLater), never under a caller's slot.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <functional>
#include <list>

#include "kovrel/toolkit/clock.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace kovrel::toolkit {

struct ImageLimits {
  qint64 maxBytes = 10 * 1024 * 1024;
  int maxSide = 4096;
};

enum class ImageFailure {
  none,
  unsupportedAddress,  // not an http(s) address: nothing was requested
  network,             // no answer, a refused connection, a time-out or a status other than 2xx
  tooManyBytes,        // the body passed ImageLimits::maxBytes
  tooManyPixels,       // a side passed ImageLimits::maxSide
  notAnImage,          // the bytes are no picture that can be decoded
};

// The verdict on a local file against the loader's caps (a picked profile picture).
enum class LocalImageCheck { ok, tooLarge, notAnImage };

// One address's picture: loading, then ready or failed for good. Owned by the ImageLoader; hold it
// in a QPointer and take what you need when finished() comes.
class ImageLoad : public QObject {
  Q_OBJECT

 public:
  enum class State { loading, ready, failed };

  const QString& key() const { return _key; }
  State state() const { return _state; }
  bool isFinished() const { return _state != State::loading; }
  // The decoded picture once ready; null otherwise.
  const QImage& image() const { return _image; }
  ImageFailure failure() const { return _failure; }
  qint64 bytesReceived() const { return _received; }
  // The announced size of the body, or -1 while none is known.
  qint64 bytesTotal() const { return _total; }

 signals:
  void progress(qint64 received, qint64 total);
  // Once, when the state becomes ready or failed.
  void finished();

 private:
  friend class ImageLoader;
  explicit ImageLoad(QString key, QObject* parent) : QObject(parent), _key(std::move(key)) {}

  QString _key;
  State _state = State::loading;
  QImage _image;
  ImageFailure _failure = ImageFailure::none;
  qint64 _received = 0;
  qint64 _total = -1;
  QPointer<QNetworkReply> _reply;
  QByteArray _body;
  qint64 _discarded = 0;
  QDateTime _failedAt;
  std::list<ImageLoad*>::iterator _lruPosition;
  bool _inLru = false;
};

class ImageLoader : public QObject {
  Q_OBJECT

 public:
  struct Options {
    ImageLimits limits;
    // Decoded bytes kept for finished pictures; a picture larger than this is shown but not kept.
    qint64 cacheBytes = 128 * 1024 * 1024;
    std::chrono::milliseconds failureRetention{30'000};
    // A download that stalls this long fails.
    std::chrono::milliseconds transferTimeout{30'000};
  };

  explicit ImageLoader(QObject* parent = nullptr);
  // `clock` times the remembered failures; `network` (optional, not owned) makes the requests.
  explicit ImageLoader(Options options, Clock& clock = systemClock(), QNetworkAccessManager* network = nullptr,
                       QObject* parent = nullptr);
  ~ImageLoader() override;

  // The picture at `address`: the entry already loading, a finished one from the cache, or a new
  // download. Never null. A finished entry (cache hit, remembered failure, refused address) comes
  // back finished: read it at once, no signal follows.
  ImageLoad* load(const QString& address);

  // True for an http or https address with a host.
  static bool isFetchable(const QUrl& url);

  // Whether the file at `path` is a picture the loader would show: within the byte and pixel caps
  // and decodable. It decodes the file, so it takes as long as one picture takes to decode.
  static LocalImageCheck checkLocalFile(const QString& path, const ImageLimits& limits = {});

  // Runs `work` on a decoder thread, then `done` with its result on the loader's thread, unless
  // `receiver` was destroyed meanwhile (widgets scaling large pictures).
  void runInBackground(QObject* receiver, std::function<QImage()> work, std::function<void(const QImage&)> done);

  const Options& options() const { return _options; }
  // Decoded bytes held by the cache now.
  qint64 cachedBytes() const { return _cachedBytes; }

 private:
  void start(ImageLoad* entry, const QUrl& url);
  void onMetaData(ImageLoad* entry);
  void readBody(ImageLoad* entry, QNetworkReply* reply);
  void onReplyFinished(ImageLoad* entry);
  void onDecoded(const QString& key, QImage image, ImageFailure failure);
  void succeed(ImageLoad* entry, QImage image);
  void fail(ImageLoad* entry, ImageFailure failure);
  void abortTransfer(ImageLoad* entry, ImageFailure failure);
  void remember(ImageLoad* entry);
  void touch(ImageLoad* entry);
  void forget(ImageLoad* entry);
  qint64 costOf(const ImageLoad* entry) const;

  Options _options;
  Clock& _clock;
  QNetworkAccessManager* _network;
  QHash<QString, ImageLoad*> _entries;
  // Finished entries, most recently used at the front.
  std::list<ImageLoad*> _lru;
  qint64 _cachedBytes = 0;
  QThreadPool _decoders;
};

}  // namespace kovrel::toolkit
