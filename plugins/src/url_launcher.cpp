/*
 * Opens web addresses in the desktop's URL handler, behind a method channel with a typed client. A
 * launch passes the address check, then the lookup of the handler program, then a detached start,
 * and each step has its own error. canLaunch runs the first two steps and reports the result as a
 * bool instead of throwing. The client packs the address into a map under "url", the key the
 * handler reads it from.
 */
#include "kovrel/plugins/url_launcher.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

#include "kovrel/plugins/channel_errors.h"

namespace kovrel::plugins {
namespace {

using engine::ChannelError;

// Arguments that are no map, or lack the key, give an empty string, which isLaunchableUrl refuses.
QString urlArgument(const QVariant& arguments) { return arguments.toMap().value(QString::fromUtf8("url")).toString(); }

// Empty when the desktop has no URL handler installed.
QString urlHandler() { return QStandardPaths::findExecutable(QString::fromLatin1(kUrlHandlerProgram)); }

// The address is checked before the program is looked up, so a bad address reports kRefusedUrl
// even on a desktop without a handler.
void start(const QString& url) {
  if (!isLaunchableUrl(url)) {
    throw ChannelError(QString::fromLatin1(kRefusedUrl), QString::fromUtf8("not a web address: ") + url);
  }
  const QString program = urlHandler();
  if (program.isEmpty()) {
    throw ChannelError(QString::fromLatin1(kLaunchFailed),
                       QString::fromLatin1(kUrlHandlerProgram) + QString::fromUtf8(" is not installed"));
  }
  // The address is one argument of the program itself: no shell ever sees it.
  QStringList arguments;
  arguments << url;
  // Success means that the program started, not that it opened the page; being detached, it is not
  // waited for.
  if (!QProcess::startDetached(program, arguments)) {
    throw ChannelError(QString::fromLatin1(kLaunchFailed), QString::fromUtf8("could not start ") + program);
  }
}

QCoro::Task<QVariant> handle(const QString& method, const QVariant& arguments) {
  if (method == QLatin1String("canLaunch")) {
    const QString url = urlArgument(arguments);
    co_return isLaunchableUrl(url) && !urlHandler().isEmpty();
  }
  if (method == QLatin1String("launch")) {
    start(urlArgument(arguments));
    co_return true;
  }
  throw ChannelError(QString::fromLatin1(engine::kNotImplemented), method);
}

QVariantMap urlArguments(const QString& url) {
  QVariantMap arguments;
  arguments.insert(QString::fromUtf8("url"), url);
  return arguments;
}

}  // namespace

// Accepts http and https in any letter case. The prefix test also rules out an empty string and
// leading blanks, and it guarantees at least seven characters, which url.back() below relies on.
bool isLaunchableUrl(const QString& url) {
  if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    return false;
  }
  // The handler would take the text from its first character to its last: a stray blank or line
  // break changes what it opens.
  if (url.back().isSpace()) return false;
  // Catches tabs and line breaks anywhere in the text, for example between host and path; an
  // ordinary space is not in this category.
  if (std::ranges::any_of(url, [](QChar c) { return c.category() == QChar::Other_Control; })) return false;
  const QUrl parsed(url, QUrl::TolerantMode);
  // The host test refuses a scheme with nothing after its slashes.
  return parsed.isValid() && !parsed.host().isEmpty();
}

void registerUrlLauncherPlugin(engine::PluginRegistrar& registrar) {
  registrar.channel(QString::fromLatin1(kUrlLauncherChannel)).setMethodCallHandler(handle);
}

UrlLauncherClient::UrlLauncherClient(engine::Messenger& messenger)
    : _channel(&messenger.channel(QString::fromLatin1(kUrlLauncherChannel))) {}

QCoro::Task<bool> UrlLauncherClient::canLaunch(QString url) {
  // Copied out of `this`: the client may be gone when the answer arrives.
  engine::MethodChannel* channel = _channel;
  const QVariant answer = co_await channel->invokeMethod(QString::fromUtf8("canLaunch"), urlArguments(url));
  if (answer.typeId() != QMetaType::Bool) throw invalidResponse(QString::fromUtf8("canLaunch"));
  co_return answer.toBool();
}

QCoro::Task<void> UrlLauncherClient::launch(QString url) {
  engine::MethodChannel* channel = _channel;
  const QVariant answer = co_await channel->invokeMethod(QString::fromUtf8("launch"), urlArguments(url));
  // The handler answers true or throws, so false is treated as a malformed answer, not as a failed
  // launch.
  if (answer.typeId() != QMetaType::Bool || !answer.toBool()) throw invalidResponse(QString::fromUtf8("launch"));
}

}  // namespace kovrel::plugins
