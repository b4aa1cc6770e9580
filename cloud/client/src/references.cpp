/*
 * Turns chained reference calls into paths, queries and writes and hands them to the Database that
 * carries them out. References hold a QPointer, so they may outlive the database: building further
 * references touches only the held path or query, while reading, writing and listening go through
 * require() and fail once the database is gone. Query builders change a copy and wrap it, leaving
 * the object they were called on as it was. The constructors check the path or query, so a wrong
 * one fails where it is built.
 */
#include "errors.h"
#include "kovrel/cloud/client/collection_reference.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/document_reference.h"
#include "kovrel/cloud/client/query.h"

namespace kovrel::cloud::client {

namespace {

using detail::checked;

// The QPointer turns null when the Database is destroyed. The returned reference does not have
// that protection, so callers fetch it anew for each operation and do not store it.
Database& require(const QPointer<Database>& database) {
  if (!database) throw Exception(code::kUnavailable, "The app of this reference is closed.");
  return *database;
}

// Appends the segments one by one: "c1/messages" below "t/chats" gives "t/chats/c1/messages".
// Whether the result names a document or a collection is left to the constructor that receives it.
Path parseRelative(const Path& base, const QString& relative) {
  return checked([&] {
    Path path = base;
    const Path tail = Path::parse(relative.toStdString());
    for (const auto& segment : tail.segments()) path = path.child(segment);
    return path;
  });
}

// GCC 12 miscompiles braced initialisers inside co_await expressions: the list is built first.
QCoro::Task<void> commitOne(QPointer<Database> database, Write write) {
  std::vector<Write> writes;
  writes.push_back(std::move(write));
  // The coroutine owns its pointer and write, so the calling reference may go away meanwhile. A
  // closed database throws in here and reaches the caller when the task is awaited.
  co_await require(database).commit(std::move(writes));
}

QCoro::Task<DocumentReference> addDocument(QPointer<Database> database, Write write, DocumentReference added) {
  std::vector<Write> writes;
  writes.push_back(std::move(write));
  co_await require(database).commit(std::move(writes));
  // Reached only after the commit succeeded; a refused one throws above and yields no reference.
  co_return added;
}

Write makeWrite(Write::Kind kind, Path path, Map fields) {
  Write write;
  write.kind = kind;
  write.path = std::move(path);
  write.fields = std::move(fields);
  return write;
}

}  // namespace

DocumentReference::DocumentReference(QPointer<Database> database, Path path)
    : _database(std::move(database)), _path(std::move(path)) {
  // Tests the member, because the parameter has already been moved from.
  if (!_path.isDocument()) throw Exception(code::kInvalidArgument, "\"" + _path.str() + "\" is not a document path.");
}

Database& DocumentReference::database() const { return require(_database); }

QString DocumentReference::id() const { return QString::fromStdString(_path.id()); }
QString DocumentReference::path() const { return QString::fromStdString(_path.str()); }

CollectionReference DocumentReference::parent() const { return CollectionReference(_database, _path.parent()); }

CollectionReference DocumentReference::collection(const QString& path) const {
  return CollectionReference(_database, parseRelative(_path, path));
}

// Not a coroutine: a closed database throws from the call itself, whereas set(), update() and
// remove() report it through their task.
QCoro::Task<DocumentSnapshot> DocumentReference::get() const { return database().getDocument(_path); }

// With {a: 1} stored, setting {b: 2} leaves only b, while the same call with `merge` leaves both.
QCoro::Task<void> DocumentReference::set(Map fields, bool merge) const {
  return commitOne(_database, makeWrite(merge ? Write::Kind::Merge : Write::Kind::Set, _path, std::move(fields)));
}

QCoro::Task<void> DocumentReference::update(Map fields) const {
  return commitOne(_database, makeWrite(Write::Kind::Update, _path, std::move(fields)));
}

QCoro::Task<void> DocumentReference::remove() const {
  return commitOne(_database, makeWrite(Write::Kind::Delete, _path, {}));
}

ListenerRegistration DocumentReference::listen(std::function<void(const DocumentSnapshot&)> onSnapshot,
                                               std::function<void(const Exception&)> onError) const {
  return database().listenDocument(_path, std::move(onSnapshot), std::move(onError));
}

Query::Query(QPointer<Database> database, cloud::Query query) : _database(std::move(database)), _query(std::move(query)) {
  // Runs for each link of a chain, so every intermediate query must be valid by itself, not just
  // the final one.
  checked([this] { _query.validate(); });
}

Database& Query::database() const { return require(_database); }

Query Query::where(const QString& field, const QString& op, Value value) const {
  Filter filter;
  filter.field = field.toStdString();
  if (op == QLatin1String("==")) {
    filter.op = Filter::Op::Equal;
  } else if (op == QLatin1String(">=")) {
    filter.op = Filter::Op::GreaterOrEqual;
  } else if (op == QLatin1String("<=")) {
    filter.op = Filter::Op::LessOrEqual;
  } else if (op == QLatin1String("array-contains")) {
    filter.op = Filter::Op::ArrayContains;
  } else if (op == QLatin1String("array-lacks")) {
    filter.op = Filter::Op::ArrayLacks;
  } else {
    throw Exception(code::kInvalidArgument, "Unsupported filter operator \"" + op.toStdString() + "\".");
  }
  filter.value = std::move(value);
  // Filters add up: ">=" 36 followed by "<=" 50 on one field keeps both and makes a range.
  cloud::Query query = _query;
  query.filters.push_back(std::move(filter));
  return Query(_database, std::move(query));
}

Query Query::orderBy(const QString& field, bool descending) const {
  cloud::Query query = _query;
  // Replaces an earlier order, unlike where(), which appends.
  query.orderBy = OrderBy{field.toStdString(), descending};
  return Query(_database, std::move(query));
}

Query Query::limit(std::int64_t count) const {
  cloud::Query query = _query;
  query.limit = count;
  return Query(_database, std::move(query));
}

QCoro::Task<QuerySnapshot> Query::get() const { return database().runQuery(_query); }

ListenerRegistration Query::listen(std::function<void(const QuerySnapshot&)> onSnapshot,
                                   std::function<void(const Exception&)> onError) const {
  return database().listenQuery(_query, std::move(onSnapshot), std::move(onError));
}

CollectionReference::CollectionReference(QPointer<Database> database, Path path)
    : Query(std::move(database), cloud::Query::of(path)) {
  if (!path.isCollection()) throw Exception(code::kInvalidArgument, "\"" + path.str() + "\" is not a collection path.");
}

QString CollectionReference::id() const { return QString::fromStdString(_query.collection.id()); }
QString CollectionReference::path() const { return QString::fromStdString(_query.collection.str()); }

std::optional<DocumentReference> CollectionReference::parent() const {
  Path parent = _query.collection.parent();
  // A top-level collection lies directly under the root, so there is no document to refer to.
  if (parent.isRoot()) return std::nullopt;
  return DocumentReference(_database, std::move(parent));
}

DocumentReference CollectionReference::doc(const QString& path) const {
  return DocumentReference(_database, parseRelative(_query.collection, path));
}

// Each call generates an id and sends nothing; the document comes into being with its first write.
DocumentReference CollectionReference::doc() const {
  return DocumentReference(_database, _query.collection.child(newDocumentId()));
}

QCoro::Task<DocumentReference> CollectionReference::add(Map fields) const {
  DocumentReference document = doc();
  Write write = makeWrite(Write::Kind::Set, document.cloudPath(), std::move(fields));
  // A generated id that happened to be taken must not overwrite that document.
  write.precondition.exists = false;
  return addDocument(_database, std::move(write), std::move(document));
}

}  // namespace kovrel::cloud::client
