// The client's live-query bookkeeping: how applying changes to a live query scales with the
// size of its result. Each benchmark holds a result of N documents ordered by a field and
// applies N changes (modifications that move documents, additions, removals), the way commits
// arrive: one snapshot per change, or all in one snapshot, or as a full snapshot after a
// reconnect. Items per second staying level from 1k to 100k documents shows O(log n) per change.
//
// BM_ReadFullSnapshotText: reading the text of a full snapshot of 10,000 group messages into
// documents, directly and (ThroughTree) through a JSON tree.
//
//   build/default/bench/client_snapshot_bench

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kovrel/cloud/live_message.h"
#include "kovrel/cloud/wire.h"
#include "live_view.h"

namespace {

using kovrel::cloud::Document;
using kovrel::cloud::Path;
using kovrel::cloud::Value;
using kovrel::cloud::client::DocumentChange;
using kovrel::cloud::client::detail::DocumentPtr;
using kovrel::cloud::client::detail::LiveView;
using kovrel::cloud::client::detail::ServerChange;
using Type = DocumentChange::Type;

std::string idOf(std::int64_t number) {
  std::string id = "m";
  id += std::to_string(number);
  return id;
}

DocumentPtr message(std::int64_t id, std::int64_t timestamp, std::int64_t version) {
  Document doc;
  doc.path = Path::parse(std::string("acme.com/chats/room1/").append(idOf(id)));
  doc.fields = {{"timestamp", Value(timestamp)}, {"text", Value("a message of ordinary length")}, {"isRead", Value(false)}};
  doc.version = version;
  doc.updateTime = kovrel::cloud::Timestamp{version};
  return std::make_shared<const Document>(std::move(doc));
}

kovrel::cloud::Query newestFirst() {
  auto query = kovrel::cloud::Query::of(Path::parse("acme.com/chats/room1"));
  query.orderBy = kovrel::cloud::OrderBy{"timestamp", true};
  return query;
}

std::vector<DocumentPtr> initial(std::int64_t size) {
  std::vector<DocumentPtr> docs;
  docs.reserve(static_cast<std::size_t>(size));
  for (std::int64_t i = 0; i < size; ++i) docs.push_back(message(i, i * 10, 1));
  return docs;
}

// N changes against a result of N documents: a third move a document elsewhere, a third add
// one, a third remove one, so the result keeps its size.
std::vector<ServerChange> changesFor(std::int64_t size) {
  std::mt19937_64 random(42);
  std::vector<ServerChange> changes;
  std::vector<std::int64_t> present(static_cast<std::size_t>(size));
  for (std::int64_t i = 0; i < size; ++i) present[static_cast<std::size_t>(i)] = i;
  std::int64_t next = size;
  for (std::int64_t c = 0; c < size; ++c) {
    const std::size_t at = random() % present.size();
    const auto timestamp = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size * 10));
    switch (c % 3) {
      case 0:
        changes.push_back({Type::Modified, message(present[at], timestamp, c + 2), {}});
        break;
      case 1:
        changes.push_back({Type::Added, message(next, timestamp, c + 2), {}});
        present.push_back(next++);
        break;
      default:
        changes.push_back({Type::Removed, nullptr, message(present[at], 0, 0)->path.str()});
        present[at] = present.back();
        present.pop_back();
        break;
    }
  }
  return changes;
}

void BM_OneSnapshotPerChange(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  const auto docs = initial(size);
  const auto changes = changesFor(size);
  for (auto _ : state) {
    state.PauseTiming();
    LiveView view(newestFirst());
    view.applyFull(docs);
    state.ResumeTiming();
    for (const auto& change : changes) {
      auto reported = view.applyChanges({change});
      // What delivery hands the listener: the result (shared, O(1)) and the changes.
      auto result = view.documents();
      benchmark::DoNotOptimize(reported);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(state.iterations() * size);
}

void BM_AllChangesInOneSnapshot(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  const auto docs = initial(size);
  const auto changes = changesFor(size);
  for (auto _ : state) {
    state.PauseTiming();
    LiveView view(newestFirst());
    view.applyFull(docs);
    auto batch = changes;
    state.ResumeTiming();
    benchmark::DoNotOptimize(view.applyChanges(std::move(batch)));
  }
  state.SetItemsProcessed(state.iterations() * size);
}

// After a reconnect: the server's full result, compared with the held one (a tenth changed).
void BM_FullSnapshotAfterReconnect(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  const auto docs = initial(size);
  auto fresh = docs;
  for (std::int64_t i = 0; i < size; i += 10) {
    fresh[static_cast<std::size_t>(i)] = message(i, (i * 7919) % (size * 10), 2);
  }
  for (auto _ : state) {
    state.PauseTiming();
    LiveView view(newestFirst());
    view.applyFull(docs);
    auto incoming = fresh;
    state.ResumeTiming();
    benchmark::DoNotOptimize(view.applyFull(std::move(incoming)));
  }
  state.SetItemsProcessed(state.iterations() * size);
}

// The whole path of one incremental message: JSON text, parse, decode, apply.
void BM_WireMessagePerChange(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  const auto docs = initial(size);
  std::vector<std::string> texts;
  for (const auto& change : changesFor(size)) {
    nlohmann::json encoded = {{"type", change.type == Type::Added ? "added" : change.type == Type::Modified ? "modified" : "removed"}};
    if (change.document) {
      encoded["document"] = kovrel::cloud::wire::encode(*change.document);
    } else {
      encoded["path"] = change.path;
    }
    texts.push_back(nlohmann::json{{"type", "snapshot"}, {"id", 1}, {"full", false}, {"changes", {encoded}}}.dump());
  }
  for (auto _ : state) {
    state.PauseTiming();
    LiveView view(newestFirst());
    view.applyFull(docs);
    state.ResumeTiming();
    for (const auto& text : texts) {
      const auto json = kovrel::cloud::wire::parse(text);
      const auto& change = json["changes"][0];
      const std::string kind = change["type"];
      ServerChange decoded;
      if (kind == "removed") {
        decoded = {Type::Removed, nullptr, change["path"]};
      } else {
        decoded = {kind == "added" ? Type::Added : Type::Modified,
                   std::make_shared<const Document>(kovrel::cloud::wire::decodeDocument(change["document"])), {}};
      }
      benchmark::DoNotOptimize(view.applyChanges({std::move(decoded)}));
    }
  }
  state.SetItemsProcessed(state.iterations() * size);
}

}  // namespace

// The text of a full snapshot of `size` group messages as the server sends it.
std::string groupSnapshotText(std::int64_t size) {
  std::string text = R"({"type":"snapshot","full":true,"documents":[)";
  for (std::int64_t i = 0; i < size; ++i) {
    Document doc;
    doc.path = Path::parse("acme.com/group_chats/Team/g1/messages/" + idOf(i));
    doc.fields = {{"text", Value("Message " + std::to_string(i) + ": a line of ordinary length")},
                  {"sender", Value("bob@acme.com")},
                  {"timestamp", Value(kovrel::cloud::Timestamp{1'700'000'000'000'000 + i * 1'000'000})},
                  {"color", Value("#FF000000")},
                  {"fontFamily", Value("Arial")},
                  {"repliedTo", Value()},
                  {"fileUrl", Value()},
                  {"readBy", Value(kovrel::cloud::List{Value("bob@acme.com"), Value("ann@acme.com")})}};
    doc.createTime = doc.updateTime = kovrel::cloud::Timestamp{1'700'000'000'000'000 + i};
    doc.version = i + 1;
    if (i) text += ',';
    kovrel::cloud::wire::appendText(text, doc);
  }
  return text + R"(],"id":1,"version":1})";
}

// Reading that text into documents, as the SDK does on its way to the live query.
void BM_ReadFullSnapshotText(benchmark::State& state) {
  const std::string text = groupSnapshotText(state.range(0));
  for (auto _ : state) {
    auto message = kovrel::cloud::wire::parseLiveMessage(text);
    std::vector<DocumentPtr> docs;
    docs.reserve(message.documents->size());
    for (auto& doc : *message.documents) docs.push_back(std::make_shared<const Document>(std::move(doc)));
    benchmark::DoNotOptimize(docs);
  }
  state.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
}

// The same through a JSON tree and the document decoder (the SDK's way for any other message).
void BM_ReadFullSnapshotTextThroughTree(benchmark::State& state) {
  const std::string text = groupSnapshotText(state.range(0));
  for (auto _ : state) {
    const auto json = kovrel::cloud::wire::parse(text);
    std::vector<DocumentPtr> docs;
    docs.reserve(json["documents"].size());
    for (const auto& doc : json["documents"]) {
      docs.push_back(std::make_shared<const Document>(kovrel::cloud::wire::decodeDocument(doc)));
    }
    benchmark::DoNotOptimize(docs);
  }
}

BENCHMARK(BM_OneSnapshotPerChange)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllChangesInOneSnapshot)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSnapshotAfterReconnect)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireMessagePerChange)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ReadFullSnapshotText)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFullSnapshotTextThroughTree)->Arg(10'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
