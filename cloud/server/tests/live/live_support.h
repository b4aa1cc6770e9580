#pragma once

// What the live hub's tests share: an in-memory store that keeps every version's state, an
// Outbox that collects what the hub sends, and a client that applies snapshots the way the
// protocol says a client must, checking every index on the way.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/websocket.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"
#include "kovrel/cloud/write.h"
#include "store/document_store.h"

namespace kovrel::server::live::testing {

using cloud::Document;
using cloud::Map;
using cloud::Path;
using cloud::Query;
using cloud::Write;
using Json = cloud::wire::Json;

// Commits apply on the calling thread, which plays the writer thread: observers run there, in
// version order, before commit() returns. Every version's whole state is kept, so a test can ask
// what any query returned at any version.
class MemoryStore : public DocumentStore {
 public:
  // With `versionLag` > 0 the store behaves like one whose reads see commits that
  // currentVersion() does not count yet: it reports a version that many commits behind, and the
  // versioned reads fall back to the interface's bracketing defaults.
  explicit MemoryStore(std::int64_t versionLag = 0) : _versionLag(versionLag) { _history.emplace_back(); }

  std::optional<Document> get(const Path& path) override {
    std::lock_guard lock(_mutex);
    const auto& state = _history.back();
    const auto found = state.find(path.str());
    if (found == state.end()) return std::nullopt;
    return found->second;
  }

  std::vector<Document> query(const Query& query) override {
    query.validate();
    std::lock_guard lock(_mutex);
    return resultOf(query, _history.back());
  }

  void commit(std::vector<Write> writes, CommitCheck, CommitCallback done) override {
    std::exception_ptr error;
    cloud::CommitResult result;
    {
      std::lock_guard lock(_mutex);
      try {
        cloud::validateWrites(writes);
        auto state = _history.back();
        result.version = static_cast<std::int64_t>(_history.size());
        result.commitTime = cloud::Timestamp{1'000'000 * result.version};
        std::map<std::string, std::size_t> slot;  // one change per written path, in write order
        for (const auto& write : writes) {
          const auto found = state.find(write.path.str());
          std::optional<Document> current;
          if (found != state.end()) current = found->second;
          auto after = cloud::applyWrite(write, current, result.commitTime, result.version);
          const auto [at, fresh] = slot.try_emplace(write.path.str(), result.changes.size());
          if (fresh) result.changes.push_back({write.path, current, std::nullopt});
          result.changes[at->second].after = after;
          if (after) {
            state[write.path.str()] = *after;
          } else {
            state.erase(write.path.str());
          }
        }
        _history.push_back(std::move(state));
        for (const auto& observer : _observers) observer(result);
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (done) done(error, error ? cloud::CommitResult{} : result);
  }

  void addObserver(CommitObserver observer) override {
    std::lock_guard lock(_mutex);
    _observers.push_back(std::move(observer));
  }

  std::int64_t currentVersion() override {
    std::lock_guard lock(_mutex);
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(_history.size()) - 1 - _versionLag);
  }

  VersionedGet getVersioned(const Path& path) override {
    if (_versionLag > 0) return DocumentStore::getVersioned(path);
    std::lock_guard lock(_mutex);
    const auto& state = _history.back();
    const auto found = state.find(path.str());
    return {found == state.end() ? std::nullopt : std::optional<Document>(found->second), latest()};
  }

  VersionedQuery queryVersioned(const Query& query) override {
    if (_versionLag > 0) return DocumentStore::queryVersioned(query);
    query.validate();
    std::lock_guard lock(_mutex);
    return {resultOf(query, _history.back()), latest()};
  }

  // Commits `writes` and returns the new version; a refusal is thrown.
  std::int64_t write(std::vector<Write> writes) {
    std::exception_ptr error;
    std::int64_t version = 0;
    commit(std::move(writes), {}, [&](std::exception_ptr e, cloud::CommitResult r) {
      error = e;
      version = r.version;
    });
    if (error) std::rethrow_exception(error);
    return version;
  }

  // What `query` returned at `version`.
  std::vector<Document> resultAt(const Query& query, std::int64_t version) {
    std::lock_guard lock(_mutex);
    return resultOf(query, _history.at(static_cast<std::size_t>(version)));
  }
  std::optional<Document> documentAt(const Path& path, std::int64_t version) {
    std::lock_guard lock(_mutex);
    const auto& state = _history.at(static_cast<std::size_t>(version));
    const auto found = state.find(path.str());
    if (found == state.end()) return std::nullopt;
    return found->second;
  }
  std::int64_t latestVersion() {
    std::lock_guard lock(_mutex);
    return latest();
  }

 private:
  using State = std::map<std::string, Document>;

  std::int64_t latest() const { return static_cast<std::int64_t>(_history.size()) - 1; }

  static std::vector<Document> resultOf(const Query& query, const State& state) {
    std::vector<Document> all;
    for (const auto& [path, doc] : state) {
      if (query.inScope(doc.path)) all.push_back(doc);
    }
    return query.apply(std::move(all));
  }

  const std::int64_t _versionLag;
  std::mutex _mutex;
  std::vector<State> _history;  // _history[v]: the state after commit v
  std::vector<CommitObserver> _observers;
};

class FakeOutbox : public http::Outbox {
 public:
  void send(std::string text) override {
    std::lock_guard lock(_mutex);
    if (_holdSends) _queued += text.size();
    _messages.push_back(std::move(text));
  }
  std::size_t queuedBytes() const override {
    std::lock_guard lock(_mutex);
    if (!_scriptedQueue.empty()) {
      const auto next = _scriptedQueue.front();
      _scriptedQueue.pop_front();
      return next;
    }
    return _queued;
  }
  void close() override {}

  // What queuedBytes() answers from now on.
  void setQueued(std::size_t bytes) {
    std::lock_guard lock(_mutex);
    _queued = bytes;
  }
  // From now on every message sent stays queued (counts in queuedBytes()) until setQueued()
  // says otherwise: a socket that writes nothing meanwhile.
  void holdSends() {
    std::lock_guard lock(_mutex);
    _holdSends = true;
  }
  // Answers for the next calls of queuedBytes(), before setQueued()'s value applies again.
  void scriptQueued(std::vector<std::size_t> answers) {
    std::lock_guard lock(_mutex);
    _scriptedQueue.assign(answers.begin(), answers.end());
  }
  // Every message sent since the last call.
  std::vector<Json> take() {
    std::lock_guard lock(_mutex);
    std::vector<Json> parsed;
    for (const auto& text : _messages) parsed.push_back(Json::parse(text));
    _messages.clear();
    return parsed;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::string> _messages;
  std::size_t _queued = 0;
  bool _holdSends = false;
  mutable std::deque<std::size_t> _scriptedQueue;
};

// A client's view of one subscription, built only from the snapshots it received.
struct ClientView {
  std::vector<Json> documents;
  std::int64_t version = -1;
  int snapshots = 0;
  std::optional<std::string> error;
  // Every version this view was seen at, with the list it held then.
  std::vector<std::pair<std::int64_t, std::vector<Json>>> seen;

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& doc : documents) out.push_back(doc.at("path").get<std::string>());
    return out;
  }
};

// Applies snapshots as PROTOCOL.md says a client does, failing the test on any index that does
// not fit the list it applies to.
class Client {
 public:
  void apply(const std::vector<Json>& messages) {
    for (const auto& message : messages) apply(message);
  }

  void apply(const Json& message) {
    const auto type = message.at("type").get<std::string>();
    const auto id = message.at("id").is_null() ? -1 : message.at("id").get<std::int64_t>();
    auto& view = views[id];
    if (type == "error") {
      view.error = message.at("code").get<std::string>();
      return;
    }
    ASSERT_EQ(type, "snapshot");
    const auto version = message.at("version").get<std::int64_t>();
    if (message.at("full").get<bool>()) {
      ASSERT_GE(version, view.version) << "a full snapshot went back in time for id " << id;
      view.documents = message.at("documents").get<std::vector<Json>>();
    } else {
      ASSERT_GE(view.snapshots, 1) << "changes before the first full snapshot for id " << id;
      ASSERT_GT(version, view.version) << "snapshots out of commit order for id " << id;
      const auto& changes = message.at("changes");
      ASSERT_FALSE(changes.empty()) << "a snapshot without changes for id " << id;
      for (const auto& change : changes) applyChange(view, change, id);
    }
    view.version = version;
    ++view.snapshots;
    if (keepHistory) view.seen.emplace_back(version, view.documents);
  }

  std::map<std::int64_t, ClientView> views;
  // Whether each view records every list it held (ClientView::seen); off for long lists.
  bool keepHistory = true;

 private:
  static void applyChange(ClientView& view, const Json& change, std::int64_t id) {
    auto& docs = view.documents;
    const auto kind = change.at("type").get<std::string>();
    const auto oldIndex = change.at("oldIndex").get<std::int64_t>();
    const auto newIndex = change.at("newIndex").get<std::int64_t>();
    const auto size = static_cast<std::int64_t>(docs.size());
    if (kind == "added") {
      ASSERT_EQ(oldIndex, -1) << change.dump();
      ASSERT_TRUE(newIndex >= 0 && newIndex <= size) << change.dump() << " into " << size << " for id " << id;
      docs.insert(docs.begin() + newIndex, change.at("document"));
    } else if (kind == "modified") {
      ASSERT_TRUE(oldIndex >= 0 && oldIndex < size) << change.dump() << " in " << size << " for id " << id;
      ASSERT_EQ(docs[static_cast<std::size_t>(oldIndex)].at("path"), change.at("document").at("path"));
      docs.erase(docs.begin() + oldIndex);
      ASSERT_TRUE(newIndex >= 0 && newIndex <= size - 1) << change.dump() << " for id " << id;
      docs.insert(docs.begin() + newIndex, change.at("document"));
    } else if (kind == "removed") {
      ASSERT_TRUE(oldIndex >= 0 && oldIndex < size) << change.dump() << " in " << size << " for id " << id;
      ASSERT_EQ(newIndex, -1);
      ASSERT_EQ(docs[static_cast<std::size_t>(oldIndex)].at("path"), change.at("path"));
      docs.erase(docs.begin() + oldIndex);
    } else {
      FAIL() << "unknown change " << change.dump();
    }
  }
};

inline std::vector<Json> encodeAll(const std::vector<Document>& docs) {
  std::vector<Json> out;
  for (const auto& doc : docs) out.push_back(cloud::wire::encode(doc));
  return out;
}

inline Write setDoc(const std::string& path, Map fields) {
  return Write{Write::Kind::Set, Path::parse(path), std::move(fields), {}};
}
inline Write mergeDoc(const std::string& path, Map fields) {
  return Write{Write::Kind::Merge, Path::parse(path), std::move(fields), {}};
}
inline Write deleteDoc(const std::string& path) { return Write{Write::Kind::Delete, Path::parse(path), {}, {}}; }

inline std::string listenQuery(std::int64_t id, const Query& query) {
  return Json{{"type", "listen"}, {"id", id}, {"query", cloud::wire::encode(query)}}.dump();
}
inline std::string listenDocument(std::int64_t id, const std::string& path) {
  return Json{{"type", "listen"}, {"id", id}, {"document", path}}.dump();
}
inline std::string unlisten(std::int64_t id) { return Json{{"type", "unlisten"}, {"id", id}}.dump(); }

}  // namespace kovrel::server::live::testing
