// The live view's bookkeeping without a server: the persistent document set against a sorted
// vector, and the changes a view reports against a listener that applies them by index.

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "document_set.h"
#include "live_view.h"

namespace kovrel::cloud::client::detail {
namespace {

using Type = DocumentChange::Type;

DocumentPtr makeDoc(const std::string& id, std::int64_t n, std::int64_t version = 1) {
  Document doc;
  doc.path = Path::parse(std::string("items/").append(id));
  doc.fields = {{"n", Value(n)}};
  doc.version = version;
  doc.updateTime = Timestamp{version};
  return std::make_shared<const Document>(std::move(doc));
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string temporaries.
std::string idOf(std::uint64_t number) {
  std::string id = "d";
  id += std::to_string(number);
  return id;
}

cloud::Query byN(bool descending = false) {
  cloud::Query query = cloud::Query::of(Path::parse("items"));
  query.orderBy = OrderBy{"n", descending};
  return query;
}

std::vector<std::string> pathsOf(const std::vector<DocumentPtr>& docs) {
  std::vector<std::string> out;
  for (const auto& doc : docs) out.push_back(doc->path.str());
  return out;
}

// What a listener does with the reported changes: applies them by index to its own list, and
// checks that every index names the document the change is about.
void applyAsListener(std::vector<DocumentPtr>& mirror, const std::vector<ChangeRecord>& changes) {
  for (const auto& change : changes) {
    if (change.type != Type::Added) {
      ASSERT_GE(change.oldIndex, 0);
      ASSERT_LT(static_cast<std::size_t>(change.oldIndex), mirror.size());
      ASSERT_EQ(mirror[static_cast<std::size_t>(change.oldIndex)]->path, change.document->path);
      mirror.erase(mirror.begin() + change.oldIndex);
    } else {
      ASSERT_EQ(change.oldIndex, -1);
    }
    if (change.type != Type::Removed) {
      ASSERT_GE(change.newIndex, 0);
      ASSERT_LE(static_cast<std::size_t>(change.newIndex), mirror.size());
      mirror.insert(mirror.begin() + change.newIndex, change.document);
    } else {
      ASSERT_EQ(change.newIndex, -1);
    }
  }
}

TEST(DocumentSetTest, MatchesASortedVectorAndKeepsOldVersions) {
  const cloud::Query query = byN();
  const DocumentOrder order(query);
  // The reference order is the query's own.
  const auto less = [&query](const DocumentPtr& a, const DocumentPtr& b) { return query.before(*a, *b); };
  std::mt19937 random(7);
  DocumentSet set;
  std::vector<DocumentPtr> reference;
  std::map<std::string, DocumentPtr> present;

  DocumentSet kept;
  std::vector<std::string> keptPaths;
  for (int step = 0; step < 3000; ++step) {
    const std::string id = idOf(random() % 400);
    const auto n = static_cast<std::int64_t>(random() % 50);  // many ties, broken by path
    auto found = present.find(id);
    if (found == present.end()) {
      auto doc = makeDoc(id, n);
      set = set.inserted(doc, order);
      present[id] = doc;
      reference.insert(std::lower_bound(reference.begin(), reference.end(), doc, less), doc);
    } else if (random() % 2 == 0) {
      set = set.erased(*found->second, order);
      reference.erase(std::lower_bound(reference.begin(), reference.end(), found->second, less));
      present.erase(found);
    } else {
      // Same order key (n and path): replace in place.
      auto next = makeDoc(id, found->second->fields.at("n").asInteger(), found->second->version + 1);
      set = set.replaced(*found->second, next, order);
      *std::lower_bound(reference.begin(), reference.end(), found->second, less) = next;
      found->second = next;
    }
    ASSERT_EQ(set.size(), reference.size());
    if (step % 97 == 0) {
      ASSERT_EQ(set.toVector(), reference);
      for (std::size_t i = 0; i < reference.size(); ++i) {
        ASSERT_EQ(set.at(i), reference[i]);
        ASSERT_EQ(set.rank(*reference[i], order), i);
      }
    }
    if (step == 1000) {
      kept = set;
      keptPaths = pathsOf(set.toVector());
    }
  }
  // A snapshot taken earlier still holds exactly what it held.
  EXPECT_EQ(pathsOf(kept.toVector()), keptPaths);
}

TEST(DocumentSetTest, BuildsFromSortedAndUnsortedInput) {
  const cloud::Query query = byN(true);
  const DocumentOrder order(query);
  std::vector<DocumentPtr> docs;
  for (int i = 0; i < 1000; ++i) docs.push_back(makeDoc(idOf(static_cast<std::uint64_t>(i)), (i * 37) % 101));
  auto sorted = docs;
  std::sort(sorted.begin(), sorted.end(), [&](const DocumentPtr& a, const DocumentPtr& b) { return query.before(*a, *b); });

  EXPECT_EQ(DocumentSet::fromSorted(sorted, order).toVector(), sorted);
  EXPECT_EQ(DocumentSet::fromSorted(docs, order).toVector(), sorted);
  EXPECT_TRUE(DocumentSet::fromSorted({}, order).empty());
}

TEST(LiveViewTest, ReportsIndexesAfterEarlierChangesOfTheSameSnapshot) {
  LiveView view(byN());
  auto first = view.applyFull({makeDoc("a", 1), makeDoc("b", 2), makeDoc("c", 3)});
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[2].newIndex, 2);

  // c moves to the front; a, now second, is removed.
  auto changes = view.applyChanges({{Type::Modified, makeDoc("c", 0, 2), {}}, {Type::Removed, nullptr, "items/a"}});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].type, Type::Modified);
  EXPECT_EQ(changes[0].oldIndex, 2);
  EXPECT_EQ(changes[0].newIndex, 0);
  EXPECT_EQ(changes[1].type, Type::Removed);
  EXPECT_EQ(changes[1].oldIndex, 1);
  EXPECT_EQ(changes[1].newIndex, -1);
  EXPECT_EQ(pathsOf(view.documents().toVector()), (std::vector<std::string>{"items/c", "items/b"}));

  // Repeats of what is held change nothing: an addition of a present document with its state,
  // a removal of an absent one.
  EXPECT_TRUE(view.applyChanges({{Type::Added, makeDoc("c", 0, 2), {}}, {Type::Removed, nullptr, "items/zz"}}).empty());
}

// The server's incremental changes and its full snapshots (after a reconnect) in random mixes:
// a listener that applies what the view reports always holds what the view holds, a full
// snapshot yields exactly the differences, and an unchanged full snapshot yields nothing.
TEST(LiveViewTest, ListenerStaysInStepThroughChangesAndFullSnapshots) {
  for (bool descending : {false, true}) {
    std::mt19937 random(descending ? 11 : 5);
    LiveView view(byN(descending));
    std::map<std::string, DocumentPtr> server;  // the server's result
    std::int64_t version = 1;
    for (int i = 0; i < 60; ++i) server[idOf(static_cast<std::uint64_t>(i))] = makeDoc(idOf(static_cast<std::uint64_t>(i)), random() % 20, version);

    auto all = [&] {
      std::vector<DocumentPtr> docs;
      for (const auto& [id, doc] : server) docs.push_back(doc);
      return docs;
    };
    std::vector<DocumentPtr> mirror;
    applyAsListener(mirror, view.applyFull(all()));
    ASSERT_EQ(mirror, view.documents().toVector());

    for (int round = 0; round < 200; ++round) {
      std::vector<ServerChange> changes;
      std::set<std::string> removed, added, modified;
      const int count = 1 + static_cast<int>(random() % 6);
      for (int c = 0; c < count; ++c) {
        const std::string id = idOf(random() % 90);
        ++version;
        if (server.contains(id) && random() % 3 == 0) {
          server.erase(id);
          changes.push_back({Type::Removed, nullptr, std::string("items/").append(id)});
          if (!added.erase(id)) removed.insert(id);
          modified.erase(id);
        } else {
          const bool existed = server.contains(id);
          server[id] = makeDoc(id, random() % 20, version);
          changes.push_back({existed ? Type::Modified : Type::Added, server[id], {}});
          if (existed && !added.contains(id)) {
            modified.insert(id);
          } else if (!existed) {
            if (removed.erase(id)) {
              modified.insert(id);
            } else {
              added.insert(id);
            }
          }
        }
      }

      std::vector<ChangeRecord> reported;
      const bool asFull = random() % 4 == 0;  // as after a reconnect: only the end state is sent
      if (asFull) {
        auto docs = all();
        std::shuffle(docs.begin(), docs.end(), random);
        reported = view.applyFull(std::move(docs));
        std::set<std::string> seenRemoved, seenAdded, seenModified;
        for (const auto& change : reported) {
          const std::string id = change.document->path.id();
          (change.type == Type::Removed ? seenRemoved : change.type == Type::Added ? seenAdded : seenModified).insert(id);
        }
        ASSERT_EQ(seenRemoved, removed);
        ASSERT_EQ(seenAdded, added);
        ASSERT_EQ(seenModified, modified);
      } else {
        reported = view.applyChanges(std::move(changes));
      }
      applyAsListener(mirror, reported);
      ASSERT_EQ(mirror, view.documents().toVector()) << "round " << round;
      ASSERT_EQ(view.documents().size(), server.size());
    }
    // The same result again, as a reconnect to an unchanged server sends it: nothing to report.
    EXPECT_TRUE(view.applyFull(all()).empty());
  }
}

}  // namespace
}  // namespace kovrel::cloud::client::detail
