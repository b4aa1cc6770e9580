#pragma once

// URL launching: the plugin that serves the "kovrel/url_launcher" channel and its typed client.
// Only web addresses ever leave the program: isLaunchableUrl() is the one rule, applied by the
// plugin before anything is started and available to screens that decide whether a text is shown
// as a link. On Linux the desktop's URL handler (xdg-open, looked up on PATH) is started detached
// with the address as its only argument, never through a shell.

#include <QString>

#include <qcoro/qcorotask.h>

#include "kovrel/engine/engine.h"
#include "kovrel/plugins/channel_errors.h"

namespace kovrel::plugins {

inline constexpr const char* kUrlLauncherPluginName = "kovrel_url_launcher";
inline constexpr const char* kUrlLauncherChannel = "kovrel/url_launcher";
inline constexpr const char* kUrlHandlerProgram = "xdg-open";

// Error codes of launch.
inline constexpr const char* kRefusedUrl = "refusedUrl";
inline constexpr const char* kLaunchFailed = "launchFailed";

// True exactly for an absolute http or https address with a host: the text begins with "http://"
// or "https://" in any letter case, parses as a URL with a non-empty host, has no white space at
// either end and no control character anywhere (a space inside, as in a file name, is allowed).
// The address is meant to be passed on as it stands; nothing here rewrites it.
bool isLaunchableUrl(const QString& url);

void registerUrlLauncherPlugin(engine::PluginRegistrar& registrar);

// Every call throws engine::ChannelError when the channel fails (no plugin, an error of the plugin,
// or an answer it cannot read: code "invalidResponse").
class UrlLauncherClient {
 public:
  explicit UrlLauncherClient(engine::Messenger& messenger);

  // True when the address passes isLaunchableUrl() and the system has a handler for it.
  QCoro::Task<bool> canLaunch(QString url);
  // Returns once the handler has been started; "refusedUrl" for an address the rule refuses
  // (nothing is started), "launchFailed" when the handler could not be started.
  QCoro::Task<void> launch(QString url);

 private:
  engine::MethodChannel* _channel;
};

}  // namespace kovrel::plugins
