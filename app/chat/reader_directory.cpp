/*
 * Answers from a cache and starts a lookup on the first miss, so find() never waits for a record.
 * A caller that got nullptr asks again on arrived(), which is emitted only for a reader that was
 * found.
 */
#include "chat/reader_directory.h"

#include <QPointer>

#include "services/async.h"

namespace kovrel::app::chat {

ReaderDirectory::ReaderDirectory(LookupReader lookup, QObject* parent) : QObject(parent), _lookup(std::move(lookup)) {}

const Reader* ReaderDirectory::find(const QString& entry) {
  const auto known = _known.constFind(entry);
  // The pointer leads into the hash, so a later insert may invalidate it: use it at once and don't
  // keep it.
  if (known != _known.cend()) return known->has_value() ? &**known : nullptr;
  if (_lookup && !_pending.contains(entry)) {
    _pending.insert(entry);
    startDetached(lookUp(entry), QStringLiteral("Error loading a reader: "));
  }
  return nullptr;
}

QCoro::Task<void> ReaderDirectory::lookUp(QString entry) {
  QPointer<ReaderDirectory> self(this);
  std::optional<Reader> reader;
  try {
    // Built before the await: GCC 12 destroys temporaries inside co_await twice.
    QCoro::Task<std::optional<Reader>> lookup = _lookup(entry);
    reader = co_await std::move(lookup);
  } catch (...) {
    // Shown as no avatar, as a missing record is.
  }
  // The directory may have been destroyed during the await; no member may be touched before this
  // check.
  if (!self) co_return;
  _pending.remove(entry);
  const bool found = reader.has_value();
  // A miss is stored too, which keeps find() from asking again.
  _known.insert(entry, std::move(reader));
  if (found) emit arrived(entry);
}

}  // namespace kovrel::app::chat
