// File storage, functions and device tokens against a real kovrel-cloud.

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoroNetworkReply>

#include <gtest/gtest.h>

#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/functions.h"
#include "kovrel/cloud/client/messaging.h"
#include "kovrel/cloud/client/storage.h"
#include "kovrel/cloud/wire.h"
#include "support/cloud_test.h"

namespace kovrel::cloud::client::testing {
namespace {

// What fetch() brings back; status stays 0 when the request ends without an HTTP response, since
// the missing attribute converts to 0.
struct Download {
  int status = 0;
  QByteArray contentType;
  QByteArray body;
};

// A plain GET, as a browser or another program would fetch a download address.
QCoro::Task<Download> fetch(QNetworkAccessManager& network, QString url) {
  // The url parameter is a copy kept in the coroutine frame, but network is a reference, so the
  // caller must keep the manager alive until the task finishes.
  QNetworkReply* reply = co_await network.get(QNetworkRequest(QUrl(url)));
  // Deletion waits for the event loop, so the reply can still be read in the return below.
  reply->deleteLater();
  co_return Download{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll()};
}

class ServicesTest : public CloudTest {
 protected:
  // Gives each test a signed-in user in its own company. The base fixture owns the App, so _app
  // only borrows it and is invalid after TearDown.
  void SetUp() override {
    _app = &makeApp();
    _user = signUp(*_app, "user");
  }
  App* _app = nullptr;
  User _user;
};

TEST_F(ServicesTest, UploadWithProgressDownloadAndList) {
  const QString folder = "shared/" + domain() + "/room1";
  QByteArray bytes(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes (0, 138, 25, ...), a prime length, so swapping two unequal
  // blocks of a power-of-two size would change the hash checked below.
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
  const QString local = newFolder() + "/photo.bin";
  {
    // The inner scope closes the file, which flushes it, before the upload reads it from disk.
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  std::vector<std::pair<qint64, qint64>> progress;
  const StorageMetadata stored = run(_app->storage().ref(folder + "/photo.bin").putFile(local, "image/x-test", [&](qint64 sent, qint64 total) {
    progress.emplace_back(sent, total);
  }));
  EXPECT_EQ(stored.path, folder + "/photo.bin");
  EXPECT_EQ(stored.size, bytes.size());
  EXPECT_EQ(stored.contentType, "image/x-test");
  EXPECT_TRUE(stored.updated.isValid());
  ASSERT_FALSE(progress.empty());
  // Pairs compare by bytes sent first, so the count may repeat but not fall.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), std::make_pair(qint64{bytes.size()}, qint64{bytes.size()}));

  const QString url = run(_app->storage().ref(folder + "/photo.bin").getDownloadURL());
  EXPECT_EQ(url, stored.downloadUrl);
  QNetworkAccessManager network;
  // This manager knows nothing of the App's session, so the address alone has to be enough to
  // fetch the file.
  const Download download = run(fetch(network, url));
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.contentType, "image/x-test");
  // Comparing digests keeps a failure message to 32 bytes a side instead of three megabytes.
  EXPECT_EQ(QCryptographicHash::hash(download.body, QCryptographicHash::Sha256),
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));

  run(_app->storage().ref(folder + "/notes.txt").putData("hello", "text/plain"));
  run(_app->storage().ref(folder + "/thumbs/small.bin").putData("x"));
  const ListResult listed = run(_app->storage().listAll(folder));
  std::vector<QString> items;
  for (const auto& item : listed.items) items.push_back(item.path);
  // Sorted because the test does not depend on the order of the listing.
  std::sort(items.begin(), items.end());
  // Only direct children count as items; thumbs/small.bin shows up through its folder in prefixes.
  EXPECT_EQ(items, (std::vector<QString>{folder + "/notes.txt", folder + "/photo.bin"}));
  ASSERT_EQ(listed.prefixes.size(), 1);
  // Matching the start accepts the prefix with or without a trailing slash.
  EXPECT_TRUE(listed.prefixes[0].startsWith(folder + "/thumbs")) << listed.prefixes[0].toStdString();

  // Another company's folder is refused, and a missing local file fails before sending.
  EXPECT_THROW(run(_app->storage().ref("shared/other.com/room1/x.bin").putData("x")), Exception);
  EXPECT_THROW(run(_app->storage().ref(folder + "/missing.bin").putFile(local + ".missing")), Exception);
}

TEST_F(ServicesTest, HttpsFunctionsCarryTheSession) {
  const HttpsResponse got = run(_app->functions().httpsGet("echo?x=1&y=two%20words"));
  EXPECT_EQ(got.status, 200);
  const auto body = got.json();
  EXPECT_EQ(body["method"], "GET");
  // Query values come back as text, so x is "1" and not the number 1, and %20 is decoded to a
  // space.
  EXPECT_EQ(body["query"], (nlohmann::json{{"x", "1"}, {"y", "two words"}}));
  // The call passes no credentials, so a matching uid shows that the client attached the session
  // itself.
  EXPECT_EQ(body["uid"], _user.uid.toStdString());

  const HttpsResponse posted = run(_app->functions().httpsPost("echo", {{"a", 1}, {"b", {true, "x"}}}));
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.json()["method"], "POST");
  // In this initializer, pairs that start with a string become object members, while {true, "x"}
  // becomes an array.
  EXPECT_EQ(posted.json()["body"], (nlohmann::json{{"a", 1}, {"b", {true, "x"}}}));

  // An unknown function is an answer with its status, not an exception.
  EXPECT_EQ(run(_app->functions().httpsGet("no-such-function")).status, 404);
}

TEST_F(ServicesTest, CallableFunctionsReturnTypedResultsAndCodes) {
  // Mixes an integer, a double with a whole value, a timestamp and a null nested in a list in a
  // map, so the echo covers types that plain JSON lacks or can blur.
  const Map data = {{"n", Value(1)}, {"d", Value(1.0)}, {"when", Value(Timestamp{1'700'000'000'000'000})},
                    {"nested", Value(Map{{"list", Value(List{Value("a"), Value(nullptr)})}})}};
  const Value result = run(_app->functions().httpsCallable("echo").call(data));
  // Stops here on any other type, because the lookups below need a map.
  ASSERT_TRUE(result.isMap());
  EXPECT_EQ(result.asMap().at("data"), Value(data));
  EXPECT_EQ(result.asMap().at("uid"), Value(_user.uid.toStdString()));

  // Unlike httpsGet, a callable reports an unknown name by throwing; the try block allows both the
  // code and the message to be checked.
  try {
    run(_app->functions().httpsCallable("no-such-function").call());
    ADD_FAILURE() << "an unknown callable answered";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "not-found");
    EXPECT_FALSE(error.message().empty());
  }
}

// Follows one data folder through two Apps: the token must outlive the first App, differ in
// another folder and change only on rotation.
TEST_F(ServicesTest, DeviceTokenIsKeptPerInstallationAndRotates) {
  const QString folder = newFolder();
  App& first = makeApp(folder);
  const QString token = run(first.messaging().getToken());
  EXPECT_FALSE(token.isEmpty());
  EXPECT_EQ(run(first.messaging().getToken()), token);
  // Ends the first App before another opens its folder, so the token below cannot come from the
  // first one's memory. The folder itself stays until TearDown, and first must not be used after
  // this.
  destroyApp(first);

  App& again = makeApp(folder);
  EXPECT_EQ(run(again.messaging().getToken()), token);
  EXPECT_NE(run(makeApp().messaging().getToken()), token) << "another installation, another token";

  std::vector<QString> refreshed;
  QObject::connect(&again.messaging(), &Messaging::tokenRefreshed, [&](const QString& fresh) { refreshed.push_back(fresh); });
  const QString rotated = run(again.messaging().rotateToken());
  EXPECT_NE(rotated, token);
  // Exactly one signal, carrying the new token, must have arrived by the time the rotation
  // completes.
  EXPECT_EQ(refreshed, std::vector<QString>{rotated});
  EXPECT_EQ(run(again.messaging().getToken()), rotated);
}

}  // namespace
}  // namespace kovrel::cloud::client::testing
