/*
 * Tests URL launching in three stages: the address rule alone, the client against a faked channel
 * handler, and the client with the real plugin. The fake records each call and gives an answer the
 * test can change. For the real plugin, a temporary folder on PATH holds a shell script under the
 * desktop handler's name, so a launch starts that script instead of a browser. The script notes
 * its arguments in a file, which the test polls because a launch does not wait for the handler to
 * finish.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "kovrel/plugins/url_launcher.h"
#include "support.h"

using kovrel::engine::ChannelError;
using kovrel::engine::Messenger;
using kovrel::engine::PluginRegistrar;
using kovrel::engine::testing::run;
using kovrel::engine::testing::waitUntil;
using kovrel::plugins::testing::completed;
using kovrel::plugins::testing::errorCode;
using namespace kovrel::plugins;

namespace {

// PATH for the lifetime of the object: the plugin looks its handler up there on every call.
class ScopedPath {
 public:
  // The initializer list saves the old value before the body overwrites it. The change applies to
  // the whole process, so two of these must end in reverse order of creation.
  explicit ScopedPath(const QString& path) : _saved(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(path)); }
  ~ScopedPath() { qputenv("PATH", _saved); }
  // A copy would restore PATH a second time, at a moment of its own.
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  QByteArray _saved;
};

// A folder holding an executable "xdg-open" with the given script.
void writeHandler(const QTemporaryDir& folder, const QByteArray& script) {
  // The assertion below returns from this helper only; the calling test goes on after a failure.
  QFile handler(folder.filePath(QString::fromLatin1(kUrlHandlerProgram)));
  ASSERT_TRUE(handler.open(QIODevice::WriteOnly));
  handler.write(script);
  // Closing writes out the buffered script and ends write access; Linux refuses to execute a file
  // that is still open for writing.
  handler.close();
  handler.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Members are built in declaration order, so the messenger exists before the registrar and client
// that refer to it, and the constructor body registers the plugin last.
struct RealLauncher {
  RealLauncher() { registerUrlLauncherPlugin(registrar); }
  Messenger messenger;
  PluginRegistrar registrar{messenger, QString::fromLatin1(kUrlLauncherPluginName)};
  UrlLauncherClient client{messenger};
};

}  // namespace

TEST(LaunchableUrl, OnlyAbsoluteWebAddressesWithAHost) {
  struct Case {
    QString url;
    bool launchable;
  };
  // Spaces depend on their place: accepted inside a path, refused in the host and at either end.
  // Tabs and line breaks are refused in the path as well.
  const Case cases[] = {
      {QStringLiteral("https://example.com"), true},
      {QStringLiteral("http://example.com/a/b?c=d#e"), true},
      {QStringLiteral("HTTPS://Example.com/A"), true},
      {QStringLiteral("hTtP://example.com"), true},
      {QStringLiteral("https://[::1]:8080/"), true},
      {QString::fromUtf8("https://bücher.de/straße"), true},
      {QStringLiteral("https://example.com/my file.pdf"), true},  // a space inside, as in a stored file name
      {QStringLiteral("http://a@b"), true},                       // "a" is user info, "b" the host
      {QStringLiteral("www.example.com"), false},                 // no scheme
      {QStringLiteral("a"), false},
      {QString(), false},
      {QStringLiteral(" https://example.com"), false},
      {QStringLiteral("https://example.com "), false},
      {QStringLiteral("https://example.com/\n"), false},
      {QStringLiteral("https://example.com/a\nfile:///etc/passwd"), false},
      {QStringLiteral("https://example.com/\tx"), false},
      {QStringLiteral("https://exa mple.com"), false},
      {QStringLiteral("file:///etc/passwd"), false},
      {QStringLiteral("/usr/bin/xterm"), false},
      {QStringLiteral("xterm"), false},
      {QStringLiteral("\\\\host\\share"), false},
      {QStringLiteral("javascript:alert(1)"), false},
      {QStringLiteral("mailto:"), false},
      {QStringLiteral("mailto:ann@acme.com"), false},
      {QStringLiteral("ftp://example.com"), false},
      {QStringLiteral("ftp://"), false},
      {QStringLiteral("http:"), false},
      {QStringLiteral("http://"), false},
      {QStringLiteral("https:example.com"), false},
      {QStringLiteral("https:/example.com"), false},
      {QStringLiteral("https:\\\\example.com"), false},
      {QStringLiteral("http://a@"), false},  // user info but no host
      {QStringLiteral("http://:80"), false},
      {QStringLiteral("httpx://example.com"), false},
  };
  // A failed comparison shows only true or false, so the address is added to name the case.
  for (const Case& c : cases) EXPECT_EQ(isLaunchableUrl(c.url), c.launchable) << c.url.toStdString();
}

TEST(UrlLauncherClient, SendsTheAddressAndReadsTheAnswers) {
  Messenger messenger;
  // Shared with the handler, so the test can read the calls and change the answer after the
  // handler is set.
  auto calls = std::make_shared<QList<std::pair<QString, QVariant>>>();
  auto answer = std::make_shared<QVariant>();
  messenger.channel(QString::fromLatin1(kUrlLauncherChannel))
      .setMethodCallHandler([calls, answer](const QString& method, const QVariant& arguments) -> QCoro::Task<QVariant> {
        calls->append({method, arguments});
        if (answer->toString() == QLatin1String("refuse")) throw ChannelError(QString::fromLatin1(kRefusedUrl));
        co_return QVariant(*answer);  // a copy: QCoro moves from an lvalue it returns
      });
  UrlLauncherClient client(messenger);
  // Capitals and a space show that the client sends the text unchanged, not in a normalized form.
  const QString url = QStringLiteral("HTTPS://Example.com/A b");

  *answer = true;
  EXPECT_TRUE(run(client.canLaunch(url)));
  EXPECT_TRUE(run(completed(client.launch(url))));
  // Stops the test here if a call is absent, since the indexing below needs both entries.
  ASSERT_EQ(calls->size(), 2);
  EXPECT_EQ(calls->at(0).first, "canLaunch");
  EXPECT_EQ(calls->at(1).first, "launch");
  const QVariantMap expected{{QStringLiteral("url"), url}};
  EXPECT_EQ(calls->at(0).second, expected);
  EXPECT_EQ(calls->at(1).second, expected);

  *answer = false;
  EXPECT_FALSE(run(client.canLaunch(url)));
  // False is a proper answer to canLaunch but not to launch, which reports failure through an
  // error.
  EXPECT_EQ(errorCode(client.launch(url)), kInvalidResponse) << "launch answers true or fails";
  *answer = QStringLiteral("yes");
  // A QVariant holding "yes" converts to true, so this passes only if the client checks the type
  // of the answer.
  EXPECT_EQ(errorCode(client.canLaunch(url)), kInvalidResponse);
  EXPECT_EQ(errorCode(client.launch(url)), kInvalidResponse);
  *answer = QStringLiteral("refuse");
  EXPECT_EQ(errorCode(client.launch(url)), kRefusedUrl);

  // No handler is set on this messenger's channel.
  Messenger empty;
  UrlLauncherClient unserved(empty);
  EXPECT_EQ(errorCode(unserved.canLaunch(url)), kovrel::engine::kMissingPlugin);
}

TEST(UrlLauncherPlugin, StartsTheDesktopHandlerWithTheAddressAsItsOnlyArgument) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // Each start appends its argument count and arguments, NUL-separated; a shell that evaluated the
  // address would create the file "ran".
  const QString calls = folder.filePath(QStringLiteral("calls"));
  // The shell's printf repeats its format for each argument, so a start with one address writes
  // "1", NUL, the address, NUL.
  writeHandler(folder, "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> '" + QFile::encodeName(calls) + "'\n");
  // The folder comes first so that its script wins over an installed handler. The system folders
  // stay so that a shell evaluating the address would find touch.
  ScopedPath path(folder.path() + QStringLiteral(":/usr/bin:/bin"));
  RealLauncher launcher;

  const QString plain = QStringLiteral("https://example.com/a");
  const QString capitals = QStringLiteral("HTTPS://Example.com/A");
  // Combines a space, command substitution, quotes, a semicolon, an ampersand, a pipe and
  // backticks, each of which a shell would act on.
  const QString hostile = QStringLiteral("https://example.com/a b?q=$(touch ") + folder.filePath(QStringLiteral("ran")) +
                          QStringLiteral(");x='y'&z=\"w\"|`id`");
  EXPECT_TRUE(run(launcher.client.canLaunch(plain)));
  for (const char* refused : {"file:///etc/passwd", "/usr/bin/xterm", "xterm", "javascript:alert(1)"}) {
    EXPECT_FALSE(run(launcher.client.canLaunch(QString::fromLatin1(refused)))) << refused;
    EXPECT_EQ(errorCode(launcher.client.launch(QString::fromLatin1(refused))), kRefusedUrl) << refused;
  }
  for (const QString& url : {plain, capitals, hostile}) EXPECT_TRUE(run(completed(launcher.client.launch(url))));

  QStringList recorded;
  // Three starts with two fields each make six. Until the first script has written, the file does
  // not exist and the wait goes on. More than six also ends it, so that extra starts show in the
  // comparison below.
  ASSERT_TRUE(waitUntil([&] {
    QFile file(calls);
    if (!file.open(QIODevice::ReadOnly)) return false;
    recorded = QString::fromUtf8(file.readAll()).split(QChar(0), Qt::SkipEmptyParts);
    return recorded.size() >= 6;
  }));
  // The detached handlers may finish in any order.
  QStringList arguments;
  // Steps over pairs of count and address; the bound leaves out a last count without its address.
  for (qsizetype i = 0; i + 1 < recorded.size(); i += 2) {
    EXPECT_EQ(recorded[i], "1") << "one argument per start";
    arguments << recorded[i + 1];
  }
  arguments.sort();
  QStringList expected{plain, capitals, hostile};
  expected.sort();
  EXPECT_EQ(arguments, expected) << "nothing refused was started, every address arrived as given";
  EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("ran"))));
}

TEST(UrlLauncherPlugin, FailsWhenTheHandlerIsMissingOrCannotStart) {
  QTemporaryDir missing;
  QTemporaryDir broken;
  ASSERT_TRUE(missing.isValid() && broken.isValid());
  // The file exists and is executable, but the system cannot run it because its interpreter is
  // absent.
  writeHandler(broken, "#!/no/such/interpreter\n");
  RealLauncher launcher;
  const QString url = QStringLiteral("https://example.com");

  {
    // PATH holds nothing but the empty folder, which hides a handler installed on the machine.
    ScopedPath path(missing.path());
    EXPECT_FALSE(run(launcher.client.canLaunch(url)));
    EXPECT_EQ(errorCode(launcher.client.launch(url)), kLaunchFailed);
  }
  {
    ScopedPath path(broken.path());
    EXPECT_EQ(errorCode(launcher.client.launch(url)), kLaunchFailed);
    // The refusal wins over the broken handler, so the address is checked before a start is tried.
    EXPECT_EQ(errorCode(launcher.client.launch(QStringLiteral("file:///etc/passwd"))), kRefusedUrl);
  }
  EXPECT_EQ(errorCode(launcher.messenger.channel(QString::fromLatin1(kUrlLauncherChannel))
                          .invokeMethod(QStringLiteral("openUrl"))),
            kovrel::engine::kNotImplemented);
}
