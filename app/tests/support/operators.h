#pragma once

// What no client may write (an account record's isMaster, a null isAdmin), set as the deployment's
// operators set it: `kovrel-cloud set-key` on the server's data folder, safe while the server runs.
// Live listeners are not told; the next read sees it.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>

#include "support/test_server.h"

namespace kovrel::app::testing {

// The exit status of the command: 0 when the key was set.
inline int setKeyAsOperator(const std::filesystem::path& dataDir, const QString& document, const char* key,
                            const char* json) {
  return QProcess::execute(QString::fromLocal8Bit(server::testing::cloudBinary()),
                           {QStringLiteral("set-key"), QStringLiteral("--data"), QString::fromStdString(dataDir.string()),
                            document, QString::fromLatin1(key), QString::fromLatin1(json)});
}

}  // namespace kovrel::app::testing
