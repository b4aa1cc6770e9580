#pragma once

// File selection: the plugin that serves the "kovrel/file_selector" channel and its typed client.
// The user picks one existing file in the system's file dialog, modal to the program's window; the
// answer is the file's name, absolute path and size, or nothing when the user cancels.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "kovrel/engine/engine.h"
#include "kovrel/plugins/channel_errors.h"

namespace kovrel::plugins {

inline constexpr const char* kFileSelectorPluginName = "kovrel_file_selector";
inline constexpr const char* kFileSelectorChannel = "kovrel/file_selector";

// Error code of openFile: the chosen file cannot be read (its size is unknown).
inline constexpr const char* kReadError = "readError";

void registerFileSelectorPlugin(engine::PluginRegistrar& registrar);

// One entry of the dialog's list of types. A group that names neither extensions nor MIME types
// accepts any file.
struct FileTypeGroup {
  QString label;
  QStringList extensions;  // without the dot: "png"
  QStringList mimeTypes;   // "image/png"
};

// The types the dialog offers, in order; no groups: any file.
struct FileTypeFilter {
  QList<FileTypeGroup> groups;
};

// The pictures a profile takes: png, jpg, jpeg, gif, webp and bmp.
FileTypeFilter imageFileFilter();

struct OpenFileOptions {
  QString initialDirectory;   // empty: the dialog's own choice
  QString confirmButtonText;  // empty: the dialog's own label
};

struct SelectedFile {
  QString name;     // the file's name alone
  QString path;     // absolute
  qint64 size = 0;  // bytes

  bool operator==(const SelectedFile&) const = default;
};

// Every call throws engine::ChannelError when the channel fails (no plugin, an error of the plugin,
// or an answer it cannot read: code "invalidResponse").
class FileSelectorClient {
 public:
  explicit FileSelectorClient(engine::Messenger& messenger);

  // nullopt when the user cancels; "readError" when the chosen file cannot be read.
  QCoro::Task<std::optional<SelectedFile>> openFile(FileTypeFilter filter = {}, OpenFileOptions options = {});

 private:
  engine::MethodChannel* _channel;
};

}  // namespace kovrel::plugins
