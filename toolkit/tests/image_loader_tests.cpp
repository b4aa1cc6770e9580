/*
 * Checks the loader against a local server: sharing and caching, progress, refused addresses, byte
 * and pixel caps, remembered failures, redirects and shutdown. A test sets the server's answers,
 * asks for an address and waits on the real event loop for the outcome. How long a failure is kept
 * runs on the test clock instead. Request counts tell a cache hit from a fetch that gave the same
 * picture, and loads are held in QPointers because they can be destroyed while a test still refers
 * to them.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/network_image.h"
#include "kovrel/toolkit/test_clock.h"
#include "support/image_server.h"
#include "support/pictures.h"

using namespace std::chrono_literals;
using kovrel::toolkit::ImageFailure;
using kovrel::toolkit::ImageLimits;
using kovrel::toolkit::ImageLoad;
using kovrel::toolkit::ImageLoader;
using kovrel::toolkit::LocalImageCheck;
using kovrel::toolkit::NetworkImage;
using kovrel::toolkit::TestClock;
using kovrel::toolkit::testing::Answer;
using kovrel::toolkit::testing::ImageServer;
using kovrel::toolkit::testing::png;
using kovrel::toolkit::testing::pngClaiming;
using kovrel::toolkit::testing::waitUntil;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Ends the wait early if the load is destroyed, but then returns false, as it does on a timeout. A
// true result means the load can be read.
bool finished(const QPointer<ImageLoad>& load) {
  return waitUntil([&] { return !load || load->isFinished(); }) && load;
}

struct Fixture {
  // The loader gets the test clock, so a test can age failures without sleeping.
  explicit Fixture(ImageLoader::Options options = {}) : loader(options, clock) {}

  // Loads `path` from the server and waits for the outcome.
  QPointer<ImageLoad> fetch(const QByteArray& path) {
    QPointer<ImageLoad> load = loader.load(server.url(path));
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. A
    // load that never finished is still returned to the caller.
    EXPECT_TRUE(finished(load)) << path.constData();
    return load;
  }

  ImageServer server;
  TestClock clock;
  ImageLoader loader;
};

}  // namespace

TEST(ImageLoader, LoadsAPictureOnceAndServesItFromTheCache) {
  Fixture f;
  f.server.answer("/a.png", Answer{200, png(30, 20)});
  QPointer<ImageLoad> first = f.fetch("/a.png");
  ASSERT_EQ(first->state(), ImageLoad::State::ready);
  EXPECT_EQ(first->image().size(), QSize(30, 20));
  EXPECT_EQ(first->image().pixelColor(5, 5), QColor(Qt::red));

  ImageLoad* again = f.loader.load(f.server.url("/a.png"));
  // The same object comes back, not a second load with an equal picture.
  EXPECT_EQ(again, first.data());
  EXPECT_TRUE(again->isFinished()) << "a cache hit is finished at once";
  EXPECT_EQ(f.server.requests("/a.png"), 1);
  // The cache counts at least the decoded pixels, which for most pictures are far larger than the
  // downloaded file.
  EXPECT_GE(f.loader.cachedBytes(), first->image().sizeInBytes());

  // The scheme in capitals is the same address.
  QString shouting = f.server.url("/a.png");
  // Only the four letters of the scheme change; host, port and path stay the same.
  shouting.replace(0, 4, QStringLiteral("HTTP"));
  EXPECT_EQ(f.loader.load(shouting), first.data());
  EXPECT_EQ(f.server.requests("/a.png"), 1);
}

TEST(ImageLoader, EveryoneAskingDuringADownloadSharesIt) {
  Fixture f;
  const QByteArray body = png(64, 64);
  // The server stops halfway through the body until release(), which keeps the download open while
  // others ask for it.
  f.server.answer("/shared.png", Answer{.body = body, .holdAfter = body.size() / 2});
  QPointer<ImageLoad> first = f.loader.load(f.server.url("/shared.png"));
  // Waits until bytes have arrived at the client, so the later requests join a running transfer
  // and not one that is still queued.
  ASSERT_TRUE(waitUntil([&] { return f.server.bytesSent("/shared.png") > 0 && first->bytesReceived() > 0; }));

  // A list of rows, each with the same avatar, built while the first download runs.
  std::vector<std::unique_ptr<NetworkImage>> rows;
  for (int i = 0; i < 5; ++i) {
    rows.push_back(std::make_unique<NetworkImage>(f.loader, nullptr, f.clock));
    rows.back()->setAddress(f.server.url("/shared.png"));
    EXPECT_EQ(rows.back()->state(), NetworkImage::State::loading);
  }
  EXPECT_EQ(f.loader.load(f.server.url("/shared.png")), first.data());
  f.server.release();
  ASSERT_TRUE(finished(first));
  // The rows get no wait of their own: once the shared load is finished, each must already have
  // the picture.
  for (const auto& row : rows) {
    EXPECT_EQ(row->state(), NetworkImage::State::ready);
    EXPECT_EQ(row->image().size(), QSize(64, 64));
  }
  EXPECT_EQ(f.server.requests("/shared.png"), 1);
}

TEST(ImageLoader, ReportsByteProgressWithAndWithoutATotal) {
  Fixture f;
  const QByteArray body = png(256, 256, Qt::blue) + QByteArray(300 * 1024, '\0');  // trailing bytes are ignored
  f.server.answer("/known.png", Answer{.body = body});
  f.server.answer("/unknown.png", Answer{.body = body, .contentLength = false});

  for (const QByteArray& path : {QByteArray("/known.png"), QByteArray("/unknown.png")}) {
    QPointer<ImageLoad> load = f.loader.load(f.server.url(path));
    // Attached before the event loop runs again, so no step of the transfer is missed.
    QSignalSpy progress(load.data(), &ImageLoad::progress);
    ASSERT_TRUE(finished(load));
    ASSERT_EQ(load->state(), ImageLoad::State::ready) << path.constData();
    ASSERT_FALSE(progress.isEmpty());
    // A total of -1 means the server gave no length.
    const qint64 expectedTotal = path == "/known.png" ? body.size() : -1;
    qint64 previous = 0;
    for (const QList<QVariant>& step : progress) {
      // Equal values are allowed, so a repeated report is no error.
      EXPECT_GE(step[0].toLongLong(), previous) << "received bytes only grow";
      previous = step[0].toLongLong();
      EXPECT_EQ(step[1].toLongLong(), expectedTotal) << path.constData();
    }
    // The last step covers the whole body, padding included, and not just the part that holds the
    // picture.
    EXPECT_EQ(previous, body.size());
  }
}

TEST(ImageLoader, RefusesAddressesOtherThanHttpWithoutARequest) {
  Fixture f;
  QTemporaryDir dir;
  const QString local = dir.filePath(QStringLiteral("picture.png"));
  QFile file(local);
  // A real, readable picture, so a loader that did open local files would succeed here and fail
  // the test.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(png(4, 4));
  file.close();
  f.server.answer("/a.png", Answer{200, png(4, 4)});

  // The addresses with a port point at the running server, which has an answer for that path; if
  // one were let through, it would be counted.
  const QString port = QString::number(f.server.port());
  const QStringList refused{
      QUrl::fromLocalFile(local).toString(),
      QStringLiteral("ftp://127.0.0.1:%1/a.png").arg(port),
      QStringLiteral("javascript:alert(1)"),
      QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png(4, 4).toBase64()),
      local,  // a bare path
      QStringLiteral("127.0.0.1:%1/a.png").arg(port),
      QStringLiteral("http:///a.png"),
      QString(),
  };
  for (const QString& address : refused) {
    ImageLoad* load = f.loader.load(address);
    // A refusal is immediate: the load comes back finished, without a turn of the event loop.
    EXPECT_TRUE(load->isFinished()) << address.toStdString();
    EXPECT_EQ(load->failure(), ImageFailure::unsupportedAddress) << address.toStdString();
  }
  // The condition is never true, so this simply runs the event loop for 100 ms and gives a stray
  // request time to reach the server.
  waitUntil([] { return false; }, 100);
  EXPECT_EQ(f.server.totalRequests(), 0);
}

TEST(ImageLoader, CutsOffABodyAtTheByteCap) {
  ImageLoader::Options options;
  options.limits.maxBytes = 64 * 1024;
  Fixture f(options);
  // A picture padded to an exact size: decoders stop at the picture's end.
  auto padded = [](qint64 size) {
    // Zero bytes fill the body up to the wanted size; the size must not be smaller than the
    // picture itself.
    QByteArray body = png(8, 8);
    return body + QByteArray(size - body.size(), '\0');
  };
  struct Case {
    const char* path;
    qint64 size;
    bool contentLength;
    ImageLoad::State state;
  };
  // The cap is inclusive: 65536 bytes pass and 65537 fail. Each size is sent with and without a
  // length, since an announced size can be refused from the headers while an unannounced one has
  // to be counted.
  const Case cases[] = {
      {"/exact-with-length", 64 * 1024, true, ImageLoad::State::ready},
      {"/over-with-length", 64 * 1024 + 1, true, ImageLoad::State::failed},
      {"/exact-without-length", 64 * 1024, false, ImageLoad::State::ready},
      {"/over-without-length", 64 * 1024 + 1, false, ImageLoad::State::failed},
  };
  for (const Case& c : cases) {
    f.server.answer(c.path, Answer{.body = padded(c.size), .contentLength = c.contentLength});
    QPointer<ImageLoad> load = f.fetch(c.path);
    EXPECT_EQ(load->state(), c.state) << c.path;
    EXPECT_EQ(load->failure(), c.state == ImageLoad::State::failed ? ImageFailure::tooManyBytes : ImageFailure::none)
        << c.path;
  }
}

TEST(ImageLoader, StopsAnOversizedTransferAsSoonAsItShows) {
  Fixture f;  // the real cap: 10 MiB
  // Announced too large: refused from the headers, long before the body would have ended.
  f.server.answer("/announced", Answer{.streamedBytes = 200 * kMiB});
  // No length: counted as it arrives.
  f.server.answer("/endless", Answer{.streamedBytes = 200 * kMiB, .contentLength = false});

  QPointer<ImageLoad> announced = f.fetch("/announced");
  EXPECT_EQ(announced->failure(), ImageFailure::tooManyBytes);
  // Nothing was read, because the announced 200 MiB was enough to refuse it.
  EXPECT_EQ(announced->bytesReceived(), 0);

  QPointer<ImageLoad> endless = f.fetch("/endless");
  EXPECT_EQ(endless->failure(), ImageFailure::tooManyBytes);
  // Even without a length, the count never goes past the cap by the chunk that broke it.
  EXPECT_LE(endless->bytesReceived(), 10 * kMiB);

  for (const char* path : {"/announced", "/endless"}) {
    // The client must close the connection; if it only ignored the rest, the server would go on
    // sending.
    ASSERT_TRUE(waitUntil([&] { return f.server.clientHungUp(path); })) << path;
    // What the kernel's buffers held when the client hung up, not the whole body. (How much that
    // is depends on the loopback's buffer sizes, so the announced transfer, which reads no body
    // at all, is bounded no tighter than the counted one.)
    EXPECT_LT(f.server.bytesSent(path), 24 * kMiB) << path;
  }
}

TEST(ImageLoader, RefusesPicturesOverTheSideCapFromTheirHeader) {
  Fixture f;
  struct Case {
    const char* path;
    QByteArray body;
    ImageFailure failure;
  };
  // The default cap on a side is inclusive and holds for width and height alike: 4096 passes, 4097
  // fails, even when the other side is a single pixel.
  const Case cases[] = {
      {"/wide-ok", png(4096, 1), ImageFailure::none},
      {"/tall-ok", png(1, 4096), ImageFailure::none},
      {"/too-wide", png(4097, 1), ImageFailure::tooManyPixels},
      {"/too-tall", png(1, 4097), ImageFailure::tooManyPixels},
      // A few bytes that announce a gigapixel picture: refused before anything is allocated.
      {"/bomb", pngClaiming(100000, 100000), ImageFailure::tooManyPixels},
  };
  for (const Case& c : cases) {
    f.server.answer(c.path, Answer{200, c.body});
    QPointer<ImageLoad> load = f.fetch(c.path);
    EXPECT_EQ(load->failure(), c.failure) << c.path;
    // Ties the two answers together: a load is ready exactly when it has no failure.
    EXPECT_EQ(load->state() == ImageLoad::State::ready, c.failure == ImageFailure::none) << c.path;
  }
}

TEST(ImageLoader, FailuresAreRememberedForAWhile) {
  Fixture f;
  // A PNG opens with an 8 byte signature and a 25 byte header chunk, so 40 bytes keep the size
  // readable but cut off the pixels. The failure has to come from decoding.
  const QByteArray broken = png(16, 16).left(40);
  struct Case {
    const char* path;
    Answer answer;
    ImageFailure failure;
  };
  // The 500 answer carries a valid picture, to show that the status decides and not the body.
  const Case cases[] = {
      {"/missing", Answer{404, "not here"}, ImageFailure::network},
      {"/server-error", Answer{500, png(4, 4)}, ImageFailure::network},
      {"/text", Answer{200, "<html>no picture</html>"}, ImageFailure::notAnImage},
      {"/truncated", Answer{200, broken}, ImageFailure::notAnImage},
      {"/empty", Answer{200, QByteArray()}, ImageFailure::notAnImage},
  };
  for (const Case& c : cases) {
    f.server.answer(c.path, c.answer);
    QPointer<ImageLoad> load = f.fetch(c.path);
    EXPECT_EQ(load->state(), ImageLoad::State::failed) << c.path;
    EXPECT_EQ(load->failure(), c.failure) << c.path;
    // Repaints of a long list ask again and again: no new request.
    EXPECT_TRUE(f.loader.load(f.server.url(c.path))->isFinished());
    // Still one request after the second load: the failure itself was served from memory.
    EXPECT_EQ(f.server.requests(c.path), 1) << c.path;
  }

  // A connection nobody answers.
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe closes at the end of the block, which
    // leaves a port number that nobody listens on.
    probe.listen(QHostAddress::LocalHost, 0);
    closedPort = probe.serverPort();
  }
  QPointer<ImageLoad> refused = f.loader.load(QStringLiteral("http://127.0.0.1:%1/x.png").arg(closedPort));
  ASSERT_TRUE(finished(refused));
  EXPECT_EQ(refused->failure(), ImageFailure::network);

  // The clock hasn't been advanced before this, so the failures are now one millisecond short of
  // their retention.
  f.clock.advance(f.loader.options().failureRetention - 1ms);
  f.loader.load(f.server.url("/missing"));
  // This lookup must not renew the failure either, or the single millisecond below wouldn't be
  // enough to expire it.
  EXPECT_EQ(f.server.requests("/missing"), 1);
  f.clock.advance(1ms);
  // The server gives a picture from now on, so the new state and the second request both show that
  // the address was really asked again.
  f.server.answer("/missing", Answer{200, png(4, 4)});
  QPointer<ImageLoad> retried = f.fetch("/missing");
  EXPECT_EQ(retried->state(), ImageLoad::State::ready) << "once the failure is old, the address is fetched again";
  EXPECT_EQ(f.server.requests("/missing"), 2);
}

TEST(ImageLoader, FollowsRedirectsOnlyToHttpAddresses) {
  Fixture f;
  f.server.answer("/picture.png", Answer{200, png(10, 10)});
  f.server.answer("/moved", Answer{.status = 302, .body = "moved", .location = f.server.url("/picture.png").toLatin1()});
  f.server.answer("/to-file", Answer{.status = 302, .location = "file:///etc/hostname"});
  f.server.answer("/to-ftp", Answer{.status = 302, .location = "ftp://127.0.0.1/picture.png"});

  EXPECT_EQ(f.fetch("/moved")->state(), ImageLoad::State::ready);
  // The target was requested from the server, so the redirect was followed and the body of the
  // first answer was not used.
  EXPECT_EQ(f.server.requests("/picture.png"), 1);
  for (const char* path : {"/to-file", "/to-ftp"}) {
    QPointer<ImageLoad> load = f.fetch(path);
    EXPECT_EQ(load->state(), ImageLoad::State::failed) << path;
    // A bad redirect target counts as a network failure; unsupportedAddress is what a bad address
    // passed to load() gives.
    EXPECT_EQ(load->failure(), ImageFailure::network) << path;
  }
}

TEST(ImageLoader, CacheDropsTheLeastRecentlyUsedPictureFirst) {
  // Room for two 64x64 pictures (16 KiB each) but not three.
  ImageLoader::Options options;
  // At 4 bytes a pixel, 64 * 64 * 4 = 16 KiB. Two pictures take 32 KiB, and a third would make 48,
  // over the 40 allowed.
  options.cacheBytes = 40 * 1024;
  Fixture f(options);
  for (const char* path : {"/a", "/b", "/c"}) f.server.answer(path, Answer{200, png(64, 64)});

  f.fetch("/a");
  f.fetch("/b");
  f.loader.load(f.server.url("/a"));  // used again: now b is the oldest
  f.fetch("/c");
  EXPECT_LE(f.loader.cachedBytes(), options.cacheBytes);

  // Both are looked up before b is fetched again, because that fetch needs room and pushes out
  // another picture.
  EXPECT_TRUE(f.loader.load(f.server.url("/a"))->isFinished());
  EXPECT_TRUE(f.loader.load(f.server.url("/c"))->isFinished());
  EXPECT_EQ(f.server.requests("/a"), 1);
  EXPECT_EQ(f.server.requests("/c"), 1);
  f.fetch("/b");
  EXPECT_EQ(f.server.requests("/b"), 2) << "b was dropped and is fetched again";

  // A picture larger than the whole cache is still delivered, just not kept.
  f.server.answer("/huge", Answer{200, png(512, 512)});
  // The fetch helper won't do here: a load that isn't kept may be gone by the time the wait ends.
  // The picture is copied inside the finished signal, while the load still exists.
  QPointer<ImageLoad> huge = f.loader.load(f.server.url("/huge"));
  QImage delivered;
  QObject::connect(huge.data(), &ImageLoad::finished, [&] { delivered = huge->image(); });
  ASSERT_TRUE(waitUntil([&] { return !delivered.isNull(); }));
  EXPECT_EQ(delivered.size(), QSize(512, 512));
  // 512 * 512 * 4 bytes is 1 MiB, far over the 40 KiB budget, so keeping it would show here.
  EXPECT_LE(f.loader.cachedBytes(), options.cacheBytes);
}

TEST(ImageLoader, DestroyedWithDownloadsAndDecodesUnderWay) {
  ImageServer server;
  const QByteArray big = png(2048, 2048, Qt::green);
  // The server holds this body after 1000 bytes, so that download can't finish before the loader
  // is destroyed.
  server.answer("/held", Answer{.body = big, .holdAfter = 1000});
  server.answer("/big", Answer{200, big});
  QPointer<ImageLoad> held;
  QPointer<ImageLoad> decoding;
  {
    ImageLoader loader;
    held = loader.load(server.url("/held"));
    decoding = loader.load(server.url("/big"));
    // All of the big body has left the server, so the loader is torn down while it is still
    // receiving, decoding or just done with it, and the other load is waiting for data.
    ASSERT_TRUE(waitUntil([&] { return server.bytesSent("/big") == big.size() && server.bytesSent("/held") > 0; }));
  }
  // The loads die with their loader, even though neither was released by the test.
  EXPECT_TRUE(held.isNull());
  EXPECT_TRUE(decoding.isNull());
  // Runs the event loop for 200 ms, so a late result from a download or decode would arrive now
  // and strike a destroyed object.
  waitUntil([] { return false; }, 200);  // whatever was posted goes nowhere
}

TEST(ImageLoader, ChecksALocalFileAgainstTheSameCaps) {
  QTemporaryDir dir;
  // The file is closed when the lambda returns, so its bytes are on disk before the check opens
  // the path.
  auto write = [&](const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
  };
  // The padded file has a tiny picture but over 9 KiB of data, so it fails on bytes alone; the
  // other cases use the default limits.
  const ImageLimits small{.maxBytes = 8 * 1024, .maxSide = 4096};
  struct Case {
    QString path;
    ImageLimits limits;
    LocalImageCheck check;
  };
  // A missing file gives the same answer as a file that holds no picture. Too many bytes and too
  // many pixels also share one answer, unlike the loader's failures, which tell them apart.
  const Case cases[] = {
      {write("ok.png", png(40, 40)), {}, LocalImageCheck::ok},
      {write("photo.jpg", kovrel::toolkit::testing::encode(QImage(QSize(300, 200), QImage::Format_RGB32), "JPEG")),
       {},
       LocalImageCheck::ok},
      {write("padded.png", png(8, 8) + QByteArray(9 * 1024, '\0')), small, LocalImageCheck::tooLarge},
      {write("wide.png", png(4097, 2)), {}, LocalImageCheck::tooLarge},
      {write("bomb.png", pngClaiming(50000, 50000)), {}, LocalImageCheck::tooLarge},
      {write("notes.png", "just some text"), {}, LocalImageCheck::notAnImage},
      {write("empty.png", QByteArray()), {}, LocalImageCheck::notAnImage},
      {dir.filePath(QStringLiteral("missing.png")), {}, LocalImageCheck::notAnImage},
  };
  for (const Case& c : cases) {
    // Called on the class, so checking a file needs no loader, clock or server.
    EXPECT_EQ(ImageLoader::checkLocalFile(c.path, c.limits), c.check) << c.path.toStdString();
  }
}
