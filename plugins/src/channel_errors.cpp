/*
 * Builds the error for an unreadable answer, with a message such as "unreadable answer to
 * openFile".
 */
#include "kovrel/plugins/channel_errors.h"

namespace kovrel::plugins {

engine::ChannelError invalidResponse(const QString& method) {
  return engine::ChannelError(QString::fromLatin1(kInvalidResponse),
                              QString::fromUtf8("unreadable answer to ") + method);
}

}  // namespace kovrel::plugins
