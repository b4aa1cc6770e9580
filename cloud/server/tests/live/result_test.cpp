#include "live/result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "live/messages.h"
#include "live_support.h"

namespace kovrel::server::live {
namespace {

using namespace testing;

// diffInto() is what a refill sends: any two ordered lists, any mix of documents that left,
// arrived, changed in place or moved. Applying its changes must give the new list exactly.
TEST(DiffInto, ChangesTurnAnyOrderedListIntoAnother) {
  auto query = Query::of(Path::parse("acme.com/A/items"));
  query.orderBy = cloud::OrderBy{"n", false};
  const auto sorted = [&](std::vector<EntryPtr> list) {
    std::sort(list.begin(), list.end(),
              [&](const EntryPtr& a, const EntryPtr& b) { return query.before(a->doc(), b->doc()); });
    return list;
  };
  const auto entry = [](int id, int n, int version) {
    Document doc;
    doc.path = Path::parse("acme.com/A/items/d" + std::to_string(id));
    doc.fields = {{"n", n}};
    doc.version = version;
    return std::make_shared<const Entry>(std::move(doc));
  };

  std::mt19937 random(3);
  for (int round = 0; round < 600; ++round) {
    std::vector<EntryPtr> from;
    std::vector<EntryPtr> to;
    const int count = static_cast<int>(random() % 9);
    for (int id = 0; id < count + 3; ++id) {
      const int n = static_cast<int>(random() % 10);
      const auto old = entry(id, n, 1);
      const int fate = static_cast<int>(random() % 6);
      if (fate == 0) {
        from.push_back(old);  // leaves
      } else if (fate == 1) {
        to.push_back(entry(id, static_cast<int>(random() % 10), 2));  // arrives
      } else if (fate == 2) {
        from.push_back(old);
        to.push_back(entry(id, static_cast<int>(random() % 10), 2));  // changes, may move
      } else if (fate <= 4) {
        from.push_back(old);
        to.push_back(random() % 2 ? old : entry(id, n, 1));  // stays as it was
      }
    }
    from = sorted(from);
    to = sorted(to);

    std::vector<Change> changes;
    diffInto(from, to, changes);
    Client client;
    client.apply(Json::parse(fullSnapshotText(1, 1, from)));
    if (!changes.empty()) client.apply(Json::parse(changesSnapshotText(1, 2, changes)));
    ASSERT_FALSE(::testing::Test::HasFailure()) << "round " << round;
    std::vector<Json> expected;
    for (const auto& e : to) expected.push_back(Json::parse(e->json()));
    ASSERT_EQ(client.views[1].documents, expected) << "round " << round;
    // A list that did not change needs no changes.
    if (from.size() == to.size() &&
        std::equal(from.begin(), from.end(), to.begin(),
                   [](const EntryPtr& a, const EntryPtr& b) { return a->doc() == b->doc(); })) {
      EXPECT_TRUE(changes.empty()) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace kovrel::server::live
