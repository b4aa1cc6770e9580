// Documents, queries, batches and transactions against a real kovrel-cloud.

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/field_value.h"
#include "support/cloud_test.h"

namespace kovrel::cloud::client::testing {
namespace {

// Gives each test an app with a signed-in user. db() may be used only after SetUp, as _app is null
// until then.
class DatabaseTest : public CloudTest {
 protected:
  void SetUp() override {
    _app = &makeApp();
    signUp(*_app, "owner");
  }
  Database& db() { return _app->database(); }

  App* _app = nullptr;
};

// Keeps the snapshot's order, so comparing the result checks the sorting as well as the selection.
std::vector<QString> idsOf(const QuerySnapshot& snapshot) {
  std::vector<QString> ids;
  for (const auto& doc : snapshot.docs()) ids.push_back(doc.id());
  return ids;
}

TEST_F(DatabaseTest, EveryValueKindRoundTrips) {
  const Timestamp when{1'798'000'000'123'456};
  // Many of these values are easily damaged on the way through JSON: 42.0 can come back as an
  // integer, the largest 64-bit integer does not fit a double exactly, and infinity has no JSON
  // number.
  const Map fields = {
      {"integer", Value(std::int64_t{42})},
      {"wholeDouble", Value(42.0)},
      {"fraction", Value(0.1)},
      {"largest", Value(std::numeric_limits<std::int64_t>::max())},
      {"smallest", Value(std::numeric_limits<std::int64_t>::min())},
      {"tiny", Value(1e-300)},
      {"infinite", Value(-std::numeric_limits<double>::infinity())},
      {"text", Value("grüße, 世界")},
      {"yes", Value(true)},
      {"nothing", Value(nullptr)},
      {"when", Value(when)},
      {"where", Value(GeoPoint{52.52, 13.405})},
      {"nested", Value(Map{{"list", Value(List{Value(1), Value(2.5), Value(Map{{"$dollar", Value("kept")}})})},
                           {"empty", Value(Map{})}})},
  };
  auto doc = db().doc(path("t/values/v1"));
  run(doc.set(fields));

  const DocumentSnapshot read = run(doc.get());
  ASSERT_TRUE(read.exists());
  EXPECT_EQ(read.data(), fields);
  // The kinds are checked apart from the values, since 42 and 42.0 are equal as numbers but must
  // stay an integer and a double.
  EXPECT_TRUE(read.get("integer")->isInteger());
  EXPECT_TRUE(read.get("wholeDouble")->isDouble());
  // A dotted name reaches into nested maps.
  EXPECT_EQ(read.get("nested.list")->asList().size(), 3u);
  EXPECT_GT(read.version(), 0);

  // The same through a query.
  const QuerySnapshot listed = run(db().collection(path("t/values")).get());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.at(0).data(), fields);
}

TEST_F(DatabaseTest, SetMergeUpdateAddAndRemove) {
  auto doc = db().doc(path("t/chats/c1"));
  EXPECT_FALSE(run(doc.get()).exists());
  // The inner catch checks the code and rethrows, so that EXPECT_THROW still fails if update() on
  // a missing document does not throw.
  EXPECT_THROW(
      {
        try {
          run(doc.update({{"a", Value(1)}}));
        } catch (const Exception& error) {
          EXPECT_EQ(error.code(), "not-found");
          throw;
        }
      },
      Exception);

  run(doc.set({{"a", Value(1)}, {"profile", Value(Map{{"name", Value("Ada")}, {"age", Value(36)}})}}));
  // With `true` the write merges, nested maps included: profile {name "Ada", age 36} with {age 37}
  // keeps the name. The dotted key in the update below likewise changes the name and leaves the
  // age at 37.
  run(doc.set({{"b", Value(2)}, {"profile", Value(Map{{"age", Value(37)}})}}, true));
  run(doc.update({{"profile.name", Value("Ada L.")}, {"at", FieldValue::serverTimestamp()}}));
  const auto merged = run(doc.get());
  EXPECT_EQ(merged.get("a")->asInteger(), 1);
  EXPECT_EQ(merged.get("b")->asInteger(), 2);
  EXPECT_EQ(merged.get("profile.name")->asText(), "Ada L.");
  EXPECT_EQ(merged.get("profile.age")->asInteger(), 37);
  ASSERT_TRUE(merged.get("at")->isTimestamp());
  // The server sets this time, so it may differ from the local clock by up to 60 seconds, counted
  // in microseconds.
  EXPECT_LT(std::abs(merged.get("at")->asTimestamp().micros - Timestamp::now().micros), 60'000'000);

  // Without the merge flag the whole document is replaced, so the earlier fields have to
  // disappear.
  run(doc.set({{"only", Value(true)}}));
  EXPECT_EQ(run(doc.get()).data(), (Map{{"only", Value(true)}}));

  const DocumentReference added = run(db().collection(path("t/chats/c1/messages")).add({{"text", Value("hi")}}));
  EXPECT_EQ(added.id().size(), 20);
  EXPECT_EQ(added.parent().path(), path("t/chats/c1/messages"));
  EXPECT_EQ(run(added.get()).get("text")->asText(), "hi");

  run(doc.remove());
  EXPECT_FALSE(run(doc.get()).exists());
  run(doc.remove());  // removing a missing document succeeds
}

TEST_F(DatabaseTest, QueriesFilterOrderAndLimit) {
  auto people = db().collection(path("t/people"));
  const std::vector<std::tuple<const char*, const char*, int, bool>> rows = {
      {"p1", "ada", 36, true}, {"p2", "alan", 41, false}, {"p3", "grace", 85, true}, {"p4", "linus", 21, true},
      {"p5", "barbara", 50, false}};
  auto batch = db().batch();
  for (const auto& [id, name, age, active] : rows) {
    batch.set(people.doc(id), {{"name", Value(name)}, {"age", Value(age)}, {"active", Value(active)}});
  }
  run(batch.commit());

  // Without orderBy the documents come in the order of their ids.
  EXPECT_EQ(idsOf(run(people.get())), (std::vector<QString>{"p1", "p2", "p3", "p4", "p5"}));
  EXPECT_EQ(idsOf(run(people.where("active", "==", Value(true)).get())), (std::vector<QString>{"p1", "p3", "p4"}));
  // The second argument of orderBy asks for descending order: the active ages 36, 85 and 21 become
  // 85, 36, 21, and the limit keeps p3 and p1.
  EXPECT_EQ(idsOf(run(people.where("active", "==", Value(true)).orderBy("age", true).limit(2).get())),
            (std::vector<QString>{"p3", "p1"}));
  // Both bounds are inclusive, so 36 and 50 stay in beside 41, while 21 and 85 drop out.
  EXPECT_EQ(idsOf(run(people.where("age", ">=", Value(36)).where("age", "<=", Value(50)).orderBy("age").get())),
            (std::vector<QString>{"p1", "p2", "p5"}));
  // The prefix idiom on texts.
  EXPECT_EQ(idsOf(run(people.where("name", ">=", Value("a")).where("name", "<=", Value("a\uf8ff")).get())),
            (std::vector<QString>{"p1", "p2"}));
  // Integers and doubles compare by value.
  EXPECT_EQ(idsOf(run(people.where("age", "==", Value(36.0)).get())), (std::vector<QString>{"p1"}));
}

TEST_F(DatabaseTest, ServerRefusalsReachTheCaller) {
  auto elsewhere = db().doc("another-company.com/users/uids/u1");
  try {
    run(elsewhere.get());
    // Without this line the test would pass if the read were wrongly allowed, as nothing would be
    // thrown.
    ADD_FAILURE() << "read another company's record";
  } catch (const Exception& error) {
    EXPECT_EQ(error.code(), "permission-denied");
  }
  auto taken = db().doc(path("t/chats/c2"));
  run(taken.set({}));
  try {
    run(db().collectionGroup("uids").get());
    ADD_FAILURE() << "ran a collection group query";
  } catch (const Exception& error) {
    EXPECT_EQ(error.code(), "permission-denied");
  }
}

TEST_F(DatabaseTest, BatchIsAllOrNothing) {
  auto a = db().doc(path("t/batch/a"));
  auto missing = db().doc(path("t/batch/missing"));
  auto batch = db().batch();
  // The set would succeed by itself; the update fails because its document does not exist. That
  // `a` is still missing afterwards shows that the set was not applied either.
  batch.set(a, {{"n", Value(1)}}).update(missing, {{"n", Value(2)}});
  EXPECT_THROW(run(batch.commit()), Exception);
  EXPECT_FALSE(run(a.get()).exists());
  // Even a failed commit uses the batch up, so a new one is needed to try again.
  EXPECT_THROW(run(batch.commit()), Exception);  // committed once

  auto again = db().batch();
  // Removing a document that does not exist does not fail the batch, unlike updating one.
  again.set(a, {{"n", Value(1)}}).set(missing, {{"n", Value(2)}}).remove(db().doc(path("t/batch/none")));
  run(again.commit());
  EXPECT_TRUE(run(a.get()).exists());
  EXPECT_TRUE(run(missing.get()).exists());
}

TEST_F(DatabaseTest, ArrayUnionsOfTwoClientsAreBothKept) {
  App& other = makeApp();
  run(other.auth().signInWithEmailAndPassword(email("owner"), kPassword));
  auto room = path("t/rooms/r1");
  run(db().doc(room).set({{"members", Value(List{Value("a")})}}));

  // Both writes are under way at once; neither overwrites the other.
  auto mine = db().doc(room).update({{"members", FieldValue::arrayUnion({Value("b"), Value("a")})}});
  auto theirs = other.database().doc(room).update({{"members", FieldValue::arrayUnion({Value("c")})}});
  // A QCoro task starts when its function is called, so both updates have already begun before the
  // first run() waits.
  run(std::move(mine));
  run(std::move(theirs));

  // The union skips "a", which is already there, so three members remain. "b" and "c" are only
  // searched for, since their order depends on which write reaches the server first.
  const List members = run(db().doc(room).get()).get("members")->asList();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0], Value("a"));
  EXPECT_TRUE(std::find(members.begin(), members.end(), Value("b")) != members.end());
  EXPECT_TRUE(std::find(members.begin(), members.end(), Value("c")) != members.end());
}

TEST_F(DatabaseTest, CommitsLandInTheOrderTheyWereMade) {
  // All under way at once, as a status flipping quickly back and forth: whatever connections
  // they travel on, the server applies them in the order they were made.
  auto doc = db().doc(path("t/status/s1"));
  std::vector<std::int64_t> seen;
  auto registration = doc.listen([&](const DocumentSnapshot& snapshot) {
    if (snapshot.exists()) seen.push_back(snapshot.get("n")->asInteger());
  });
  constexpr int kWrites = 40;
  std::vector<QCoro::Task<void>> writes;
  for (int n = 0; n < kWrites; ++n) writes.push_back(doc.set({{"n", Value(n)}}));
  for (auto& write : writes) run(std::move(write));

  ASSERT_TRUE(waitUntil([&] { return !seen.empty() && seen.back() == kWrites - 1; }));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(run(doc.get()).get("n")->asInteger(), kWrites - 1);
}

TEST_F(DatabaseTest, CommitsTakeTheLiveConnectionOrHttpWhenItCannotBeUsed) {
  // No listener holds the connection: commits go over HTTP and do not open it.
  auto doc = db().doc(path("t/notes/n1"));
  run(doc.set({{"n", Value(0)}}));
  EXPECT_FALSE(db().isConnected());

  auto registration = doc.listen([](const DocumentSnapshot&) {});
  ASSERT_TRUE(waitUntil([&] { return db().isConnected(); }));
  run(doc.set({{"n", Value(1)}}));

  // Taken down, commits go over HTTP, in the same order.
  db().disableNetwork();
  run(doc.set({{"n", Value(2)}}));
  EXPECT_FALSE(db().isConnected());
  db().enableNetwork();
  run(doc.set({{"n", Value(3)}}));
  EXPECT_EQ(run(doc.get()).get("n")->asInteger(), 3);

  // Too large for one message of the connection: over HTTP, which refuses it as too large.
  try {
    run(doc.set({{"blob", Value(std::string((4 << 20) + 16, 'x'))}}));
    ADD_FAILURE() << "a commit over the body limit was stored";
  } catch (const Exception& error) {
    EXPECT_EQ(error.code(), "resource-exhausted");
  }
}

TEST_F(DatabaseTest, CommitsUnderWayWhenTheConnectionDropsFailUnavailableAndAreNotSentAgain) {
  auto notes = db().collection(path("t/dropped"));
  auto registration = notes.listen([](const QuerySnapshot&) {});
  ASSERT_TRUE(waitUntil([&] { return db().isConnected(); }));

  // Each is written to the socket as soon as the one before it is, so all are under way when
  // the socket goes.
  constexpr int kAdds = 10;
  std::vector<QCoro::Task<DocumentReference>> adds;
  for (int n = 0; n < kAdds; ++n) adds.push_back(notes.add({{"n", Value(n)}}));
  db().disableNetwork();
  for (auto& add : adds) {
    try {
      run(std::move(add));
    } catch (const Exception& error) {
      // Whether it landed is not known; it is not sent again (an add sent twice would fail its
      // precondition the second time, or be stored twice).
      EXPECT_EQ(error.code(), "unavailable") << error.message();
    }
  }
  // Over HTTP meanwhile, after them.
  run(notes.add({{"n", Value(kAdds)}}));
  db().enableNetwork();

  // What landed of those under way is a prefix of them, in order, each once.
  std::vector<std::int64_t> stored;
  for (const auto& doc : run(notes.get()).docs()) stored.push_back(doc.get("n")->asInteger());
  std::sort(stored.begin(), stored.end());
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back(), kAdds);
  for (std::size_t k = 0; k + 1 < stored.size(); ++k) EXPECT_EQ(stored[k], static_cast<std::int64_t>(k));
}

TEST_F(DatabaseTest, CommitsWaitingForTheirTurnFailWhenTheAppCloses) {
  App& other = makeApp();
  run(other.auth().signInWithEmailAndPassword(email("owner"), kPassword));
  auto doc = other.database().doc(path("t/status/s2"));
  std::vector<QCoro::Task<void>> writes;
  for (int n = 0; n < 5; ++n) writes.push_back(doc.set({{"n", Value(n)}}));
  destroyApp(other);

  int refused = 0;
  for (auto& write : writes) {
    try {
      run(std::move(write));
    } catch (const Exception& error) {
      EXPECT_EQ(error.code(), "unavailable");
      ++refused;
    }
  }
  EXPECT_GE(refused, 4);  // all but perhaps the one under way
}

// One counter step for runTransaction, which calls it again after a conflict; counting at the top
// therefore includes the reruns. A missing counter counts as 0. The reference is taken by value so
// that the coroutine keeps its own copy across the await.
QCoro::Task<void> increment(Transaction& transaction, DocumentReference counter, int* attempts) {
  ++*attempts;
  const DocumentSnapshot snapshot = co_await transaction.get(counter);
  const std::int64_t n = snapshot.exists() ? snapshot.get("n")->asInteger() : 0;
  transaction.set(counter, {{"n", Value(n + 1)}});
}

// A conflict made to happen: between the transaction's read and its commit, `other` writes the
// counter (its value + 100). The counter's value plus one is committed; the attempts it took.
int incrementAcrossAWriteMeanwhile(Database& database, App& other, const DocumentReference& counter) {
  int attempts = 0;
  run(database.runTransaction([&](Transaction& transaction) -> QCoro::Task<void> {
    ++attempts;
    const DocumentSnapshot snapshot = co_await transaction.get(counter);
    const std::int64_t n = snapshot.exists() ? snapshot.get("n")->asInteger() : 0;
    if (attempts == 1) {
      Map meanwhile = {{"n", Value(n + 100)}};  // built outside co_await: GCC 12 miscompiles braces there
      co_await other.database().doc(counter.path()).set(std::move(meanwhile));
    }
    transaction.set(counter, {{"n", Value(n + 1)}});
  }));
  return attempts;
}

TEST_F(DatabaseTest, TransactionRerunsOnConflictAndStaysAtomic) {
  App& other = makeApp();
  run(other.auth().signInWithEmailAndPassword(email("owner"), kPassword));
  auto counter = db().doc(path("t/counters/c"));
  run(counter.set({{"n", Value(0)}}));

  // The first commit is refused and the rerun reads the new value.
  int attempts = incrementAcrossAWriteMeanwhile(db(), other, counter);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(run(counter.get()).get("n")->asInteger(), 101);

  // Two clients incrementing at once: no increment is lost.
  constexpr int kEach = 8;
  int attemptsA = 0;
  int attemptsB = 0;
  auto loop = [](Database& database, DocumentReference target, int* tries) -> QCoro::Task<void> {
    // The function is a local: GCC 12 destroys a lambda temporary inside co_await twice.
    const Database::TransactionFunction step = [target, tries](Transaction& t) { return increment(t, target, tries); };
    for (int i = 0; i < kEach; ++i) co_await database.runTransaction(step);
  };
  auto a = loop(db(), counter, &attemptsA);
  auto b = loop(other.database(), other.database().doc(counter.path()), &attemptsB);
  run(std::move(a));
  run(std::move(b));
  EXPECT_EQ(run(counter.get()).get("n")->asInteger(), 101 + 2 * kEach);
  EXPECT_GE(attemptsA + attemptsB, 2 * kEach);

  // A transaction's own exception ends it without a commit or a rerun.
  attempts = 0;
  EXPECT_THROW(run(db().runTransaction([&](Transaction& transaction) -> QCoro::Task<void> {
                 ++attempts;
                 co_await transaction.get(counter);
                 transaction.set(counter, {{"n", Value(-1)}});
                 throw Exception("aborted", "changed my mind");
               })),
               Exception);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(run(counter.get()).get("n")->asInteger(), 101 + 2 * kEach);
}

// The same conflict with the live connection open, so that the commits go over it: the
// precondition refuses the first, and the rerun reads the new value.
TEST_F(DatabaseTest, TransactionPreconditionsHoldOverTheLiveConnection) {
  App& other = makeApp();
  run(other.auth().signInWithEmailAndPassword(email("owner"), kPassword));
  auto counter = db().doc(path("t/counters/live"));
  auto registration = counter.listen([](const DocumentSnapshot&) {});
  auto otherRegistration = other.database().doc(counter.path()).listen([](const DocumentSnapshot&) {});
  ASSERT_TRUE(waitUntil([&] { return db().isConnected() && other.database().isConnected(); }));
  run(counter.set({{"n", Value(0)}}));

  EXPECT_EQ(incrementAcrossAWriteMeanwhile(db(), other, counter), 2);
  EXPECT_EQ(run(counter.get()).get("n")->asInteger(), 101);
}

}  // namespace
}  // namespace kovrel::cloud::client::testing
