#include "kovrel/plugins/file_selector.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QScopeGuard>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>

#include <qcoro/qcorosignal.h>

#include "kovrel/engine/view.h"
#include "kovrel/plugins/channel_errors.h"

namespace kovrel::plugins {
namespace {

using engine::ChannelError;

// Keys of the channel's arguments and answer.
QString groupsKey() { return QStringLiteral("acceptedTypeGroups"); }
QString labelKey() { return QStringLiteral("label"); }
QString extensionsKey() { return QStringLiteral("extensions"); }
QString mimeTypesKey() { return QStringLiteral("mimeTypes"); }
QString directoryKey() { return QStringLiteral("initialDirectory"); }
QString confirmKey() { return QStringLiteral("confirmButtonText"); }
QString nameKey() { return QStringLiteral("name"); }
QString pathKey() { return QStringLiteral("path"); }
QString sizeKey() { return QStringLiteral("size"); }

QStringList patternsOf(const QVariantMap& group) {
  QStringList patterns;
  for (const QString& extension : group.value(extensionsKey()).toStringList()) {
    if (!extension.isEmpty()) patterns << QStringLiteral("*.") + extension;
  }
  const QMimeDatabase mimeDatabase;
  for (const QString& name : group.value(mimeTypesKey()).toStringList()) {
    const QMimeType type = mimeDatabase.mimeTypeForName(name);
    if (type.isValid()) patterns << type.globPatterns();
  }
  patterns.removeDuplicates();
  if (patterns.isEmpty()) patterns << QStringLiteral("*");
  return patterns;
}

// The dialog's name filters, "Images (*.png *.jpg)", one per group.
QStringList nameFiltersOf(const QVariantList& groups) {
  QStringList filters;
  for (const QVariant& entry : groups) {
    const QVariantMap group = entry.toMap();
    const QString patterns = patternsOf(group).join(QLatin1Char(' '));
    const QString label = group.value(labelKey()).toString();
    filters << (label.isEmpty() ? patterns : label + QStringLiteral(" (") + patterns + QLatin1Char(')'));
  }
  return filters;
}

// How one dialog ended, taken when it finished: also when it was destroyed first (its window
// closed under it), so that the call awaiting it never hangs.
class DialogOutcome : public QObject {
  Q_OBJECT

 public:
  explicit DialogOutcome(QFileDialog* dialog) {
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
      settle(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
    });
    connect(dialog, &QObject::destroyed, this, [this] { settle({}); });
  }

  bool settled() const { return _settled; }
  // Empty when the user chose nothing.
  const QString& chosenPath() const { return _chosenPath; }

 signals:
  void decided();

 private:
  void settle(const QString& path) {
    if (_settled) return;
    _settled = true;
    _chosenPath = path;
    emit decided();
  }

  bool _settled = false;
  QString _chosenPath;
};

// The dialog belongs to the program's window; without an engine (plugin tests), to the active one.
QWidget* dialogParent(const QPointer<engine::Engine>& engine) {
  if (engine && engine->view()) return engine->view()->window();
  return QApplication::activeWindow();
}

QVariant describe(const QString& path) {
  const QFileInfo info(path);
  // Only a regular file has a size to report: a pipe or a device chosen by name does not.
  if (!info.isFile() || !info.isReadable()) {
    throw ChannelError(QString::fromLatin1(kReadError), QStringLiteral("cannot read ") + path);
  }
  QVariantMap answer;
  answer.insert(nameKey(), info.fileName());
  answer.insert(pathKey(), info.absoluteFilePath());
  answer.insert(sizeKey(), qint64(info.size()));
  return answer;
}

QCoro::Task<QVariant> runDialog(QPointer<engine::Engine> engine, QVariantMap arguments) {
  QPointer<QFileDialog> dialog = new QFileDialog(dialogParent(engine));
  // Whatever ends this call, also the engine going away while the dialog is open, ends the dialog.
  const auto closeDialog = qScopeGuard([dialog] { delete dialog.data(); });
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  const QStringList nameFilters = nameFiltersOf(arguments.value(groupsKey()).toList());
  if (!nameFilters.isEmpty()) dialog->setNameFilters(nameFilters);
  const QString directory = arguments.value(directoryKey()).toString();
  if (!directory.isEmpty()) dialog->setDirectory(directory);
  const QString confirm = arguments.value(confirmKey()).toString();
  if (!confirm.isEmpty()) dialog->setLabelText(QFileDialog::Accept, confirm);

  DialogOutcome outcome(dialog);
  // Window-modal and non-blocking: the program's event loop keeps running while the user chooses.
  dialog->open();
  if (!outcome.settled()) co_await qCoro(&outcome, &DialogOutcome::decided);
  if (outcome.chosenPath().isEmpty()) co_return QVariant();
  co_return describe(outcome.chosenPath());
}

QVariant typeGroupsArgument(const FileTypeFilter& filter) {
  QVariantList groups;
  for (const FileTypeGroup& group : filter.groups) {
    QVariantMap entry;
    entry.insert(labelKey(), group.label);
    entry.insert(extensionsKey(), group.extensions);
    entry.insert(mimeTypesKey(), group.mimeTypes);
    groups << entry;
  }
  return groups;
}

QVariantMap openFileArguments(const FileTypeFilter& filter, const OpenFileOptions& options) {
  QVariantMap arguments;
  if (!filter.groups.isEmpty()) arguments.insert(groupsKey(), typeGroupsArgument(filter));
  if (!options.initialDirectory.isEmpty()) arguments.insert(directoryKey(), options.initialDirectory);
  if (!options.confirmButtonText.isEmpty()) arguments.insert(confirmKey(), options.confirmButtonText);
  return arguments;
}

bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

// Integers of any width; a whole double too, as a JSON bridge may deliver them.
std::optional<qint64> byteCount(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      bool ok = false;
      const qint64 count = value.toLongLong(&ok);
      if (ok && count >= 0) return count;
      return std::nullopt;
    }
    case QMetaType::Double: {
      // Beyond 2^53 a double no longer holds every whole number.
      const double count = value.toDouble();
      if (count >= 0 && count <= 9007199254740992.0 && std::floor(count) == count) return static_cast<qint64>(count);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

void registerFileSelectorPlugin(engine::PluginRegistrar& registrar) {
  QPointer<engine::Engine> engine = registrar.engine();
  registrar.channel(QString::fromLatin1(kFileSelectorChannel))
      .setMethodCallHandler([engine](const QString& method, const QVariant& arguments) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("openFile")) return runDialog(engine, arguments.toMap());
        throw ChannelError(QString::fromLatin1(engine::kNotImplemented), method);
      });
}

FileTypeFilter imageFileFilter() {
  FileTypeGroup images;
  images.label = QStringLiteral("Images");
  images.extensions = QStringList{QStringLiteral("png"), QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                  QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")};
  FileTypeFilter filter;
  filter.groups << images;
  return filter;
}

FileSelectorClient::FileSelectorClient(engine::Messenger& messenger)
    : _channel(&messenger.channel(QString::fromLatin1(kFileSelectorChannel))) {}

QCoro::Task<std::optional<SelectedFile>> FileSelectorClient::openFile(FileTypeFilter filter, OpenFileOptions options) {
  // Copied out of `this`: the client may be gone when the answer arrives.
  engine::MethodChannel* channel = _channel;
  const QVariantMap arguments = openFileArguments(filter, options);
  const QVariant answer = co_await channel->invokeMethod(QStringLiteral("openFile"), arguments);
  if (answer.isNull()) co_return std::nullopt;
  if (answer.typeId() != QMetaType::QVariantMap) throw invalidResponse(QStringLiteral("openFile"));
  const QVariantMap file = answer.toMap();
  const QVariant name = file.value(nameKey());
  const QVariant path = file.value(pathKey());
  const std::optional<qint64> size = byteCount(file.value(sizeKey()));
  if (!isText(name) || !isText(path) || name.toString().isEmpty() || path.toString().isEmpty() || !size) {
    throw invalidResponse(QStringLiteral("openFile"));
  }
  co_return SelectedFile{name.toString(), path.toString(), *size};
}

}  // namespace kovrel::plugins

#include "file_selector.moc"
