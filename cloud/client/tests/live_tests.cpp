// Live documents and live queries against a real kovrel-cloud, including a server restart in
// the middle of a live query.

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/field_value.h"
#include "support/cloud_test.h"

namespace kovrel::cloud::client::testing {
namespace {

using Type = DocumentChange::Type;

// What a screen would do with a live query: keeps every snapshot and a list it maintains from
// the changes alone, checking each index against it.
struct QueryRecorder {
  std::vector<QuerySnapshot> snapshots;
  std::vector<QString> mirror;  // document ids, kept from the changes
  std::vector<Exception> errors;
  bool consistent = true;

  std::function<void(const QuerySnapshot&)> sink() {
    return [this](const QuerySnapshot& snapshot) {
      for (const auto& change : snapshot.docChanges()) {
        if (change.type != Type::Added) {
          if (change.oldIndex < 0 || change.oldIndex >= static_cast<int>(mirror.size()) ||
              mirror[static_cast<std::size_t>(change.oldIndex)] != change.document.id()) {
            consistent = false;
            return;
          }
          mirror.erase(mirror.begin() + change.oldIndex);
        }
        if (change.type != Type::Removed) {
          if (change.newIndex < 0 || change.newIndex > static_cast<int>(mirror.size())) {
            consistent = false;
            return;
          }
          mirror.insert(mirror.begin() + change.newIndex, change.document.id());
        }
      }
      std::vector<QString> ids;
      for (const auto& doc : snapshot.docs()) ids.push_back(doc.id());
      if (ids != mirror) consistent = false;
      snapshots.push_back(snapshot);
    };
  }
  std::function<void(const Exception&)> errorSink() {
    return [this](const Exception& error) { errors.push_back(error); };
  }
  bool waitFor(std::size_t count) { return waitUntil([&] { return snapshots.size() >= count; }); }
  const QuerySnapshot& last() const { return snapshots.back(); }
};

// The changes of a snapshot as "type:id" texts.
std::vector<std::string> changesOf(const QuerySnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& change : snapshot.docChanges()) {
    const char* type = change.type == Type::Added ? "added" : change.type == Type::Modified ? "modified" : "removed";
    out.push_back(std::string(type) + ":" + change.document.id().toStdString());
  }
  return out;
}

std::vector<QString> idsOf(const QuerySnapshot& snapshot) {
  std::vector<QString> ids;
  for (const auto& doc : snapshot.docs()) ids.push_back(doc.id());
  return ids;
}

Map n(int value) { return {{"n", Value(value)}}; }

class LiveTest : public CloudTest {};

TEST_F(LiveTest, LiveQuerySeesItsOwnAndAnotherClientsWritesInOrder) {
  App& mine = makeApp();
  App& theirs = makeApp();
  signUp(mine, "ada");
  signUp(theirs, "bob");
  auto chat = mine.database().collection(path("t/chat"));
  auto theirChat = theirs.database().collection(path("t/chat"));
  run(chat.doc("a").set(n(5)));

  QueryRecorder recorder;
  auto registration = chat.orderBy("n").listen(recorder.sink(), recorder.errorSink());
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ(changesOf(recorder.last()), (std::vector<std::string>{"added:a"}));

  run(chat.doc("x").set(n(1)));
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(changesOf(recorder.last()), (std::vector<std::string>{"added:x"}));
  EXPECT_EQ(recorder.last().docChanges()[0].newIndex, 0);

  run(theirChat.doc("y").set(n(3)));
  ASSERT_TRUE(recorder.waitFor(3));
  EXPECT_EQ(changesOf(recorder.last()), (std::vector<std::string>{"added:y"}));
  EXPECT_EQ(recorder.last().docChanges()[0].newIndex, 1);

  run(theirChat.doc("x").update(n(9)));  // moves from the front to the end
  ASSERT_TRUE(recorder.waitFor(4));
  ASSERT_EQ(changesOf(recorder.last()), (std::vector<std::string>{"modified:x"}));
  EXPECT_EQ(recorder.last().docChanges()[0].oldIndex, 0);
  EXPECT_EQ(recorder.last().docChanges()[0].newIndex, 2);
  EXPECT_EQ(recorder.last().docChanges()[0].document.get("n")->asInteger(), 9);

  run(chat.doc("y").remove());
  ASSERT_TRUE(recorder.waitFor(5));
  EXPECT_EQ(changesOf(recorder.last()), (std::vector<std::string>{"removed:y"}));

  // A batch is one commit: one snapshot with both changes.
  auto batch = theirs.database().batch();
  batch.set(theirChat.doc("b"), n(6)).remove(theirChat.doc("a"));
  run(batch.commit());
  ASSERT_TRUE(recorder.waitFor(6));
  EXPECT_EQ(recorder.snapshots.size(), 6u);
  EXPECT_EQ(idsOf(recorder.last()), (std::vector<QString>{"b", "x"}));
  EXPECT_TRUE(recorder.consistent);
  EXPECT_TRUE(recorder.errors.empty());

  // Once the handle is gone, nothing more arrives.
  registration.remove();
  run(theirChat.doc("c").set(n(0)));
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder.snapshots.size(), 6u);
}

TEST_F(LiveTest, LiveDocumentFollowsItsDocument) {
  App& app = makeApp();
  signUp(app, "ada");
  auto doc = app.database().doc(path("t/profiles/p1"));
  std::vector<DocumentSnapshot> seen;
  {
    auto registration = doc.listen([&](const DocumentSnapshot& snapshot) { seen.push_back(snapshot); });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    EXPECT_FALSE(seen[0].exists());
    EXPECT_EQ(seen[0].path(), doc.path());

    run(doc.set({{"name", Value("Ada")}}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].get("name")->asText(), "Ada");

    run(doc.remove());
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    EXPECT_FALSE(seen[2].exists());
  }
  run(doc.set({{"name", Value("again")}}));
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(seen.size(), 3u) << "the subscription ended with its handle";
}

TEST_F(LiveTest, RefusedSubscriptionEndsWithItsError) {
  App& app = makeApp();
  signUp(app, "ada");
  std::vector<std::string> errors;
  std::vector<QuerySnapshot> snapshots;
  auto elsewhere = app.database().collection("another-company.com/t/chat").listen(
      [&](const QuerySnapshot& snapshot) { snapshots.push_back(snapshot); },
      [&](const Exception& error) { errors.push_back(error.code()); });
  // A permitted subscription on the same connection goes on.
  QueryRecorder own;
  auto mine = app.database().collection(path("t/chat")).listen(own.sink());
  ASSERT_TRUE(waitUntil([&] { return !errors.empty() && !own.snapshots.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{"permission-denied"});
  EXPECT_TRUE(snapshots.empty());
  run(app.database().doc(path("t/chat/m1")).set(n(1)));
  ASSERT_TRUE(own.waitFor(2));
}

// An administrator's live queries carry on while a colleague's new account passes through with
// the administrator's session kept aside: none fails, none is listened for as the passer-by, and
// the changes made meanwhile and afterwards arrive.
TEST_F(LiveTest, LiveQueriesOutlastAnAccountPassingThroughWithTheSessionAside) {
  App& app = makeApp();
  App& other = makeApp();
  const User admin = signUp(app, "ada");
  signUp(other, "cy");
  Auth& auth = app.auth();
  QueryRecorder recorder;
  auto chat = app.database().collection(path("t/chat"));
  auto registration = chat.listen(recorder.sink(), recorder.errorSink());
  ASSERT_TRUE(recorder.waitFor(1));

  run(auth.reauthenticateWithCredential(EmailAuthProvider::credential(admin.email, kPassword)));
  ASSERT_TRUE(auth.keepSessionAside());
  run(auth.createUserWithEmailAndPassword("bob@other-" + domain(), kPassword));
  run(other.database().collection(path("t/chat")).doc("during").set(n(1)));
  ASSERT_TRUE(recorder.waitFor(2));
  run(auth.signOut());
  auth.restoreSessionAside();
  EXPECT_EQ(auth.currentUser(), admin);

  run(other.database().collection(path("t/chat")).doc("after").set(n(2)));
  ASSERT_TRUE(recorder.waitFor(3));
  EXPECT_EQ(changesOf(recorder.snapshots[1]), (std::vector<std::string>{"added:during"}));
  EXPECT_EQ(changesOf(recorder.last()), (std::vector<std::string>{"added:after"}));
  EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front().code();
  EXPECT_TRUE(recorder.consistent);
}

// A session ended elsewhere (its password changed in another session) ends on this client too:
// the server ends the live query, the refused refresh signs the app out, and the query's error
// says so.
TEST_F(LiveTest, ASessionEndedElsewhereSignsTheAppOut) {
  App& app = makeApp();
  signUp(app, "ada");
  QueryRecorder recorder;
  auto registration = app.database().collection(path("t/chat")).listen(recorder.sink(), recorder.errorSink());
  ASSERT_TRUE(recorder.waitFor(1));
  std::vector<std::optional<User>> states;
  QObject::connect(&app.auth(), &Auth::authStateChanged, &app.auth(),
                   [&](const std::optional<User>& user) { states.push_back(user); });

  server::testing::HttpClient elsewhere(serverPort());
  auto other = server::testing::signIn(elsewhere, email("ada").toStdString());
  ASSERT_EQ(elsewhere.post("/v1/accounts:updatePassword", {{"password", "another long password"}}, other.idToken).status,
            200);

  ASSERT_TRUE(waitUntil([&] { return !recorder.errors.empty(); }));
  EXPECT_EQ(recorder.errors[0].code(), "unauthenticated");
  EXPECT_EQ(app.auth().currentUser(), std::nullopt);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), std::nullopt);
}

// The app renews its token over the connection before the old one expires, so a live query
// outlives the token it started with.
TEST_F(LiveTest, ARenewedTokenKeepsTheLiveQueryPastTheOldTokensExpiry) {
  QTemporaryDir clockFolder;
  const QString clock = clockFolder.filePath("offset");
  const auto setOffset = [&](int seconds) {
    QFile file(clock);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::number(seconds));
  };
  setOffset(0);
  TestServer timed({"--test-clock", clock.toStdString()});
  App& app = makeApp({}, &timed);
  signUp(app, "ada");
  QueryRecorder recorder;
  auto chat = app.database().collection(path("t/chat"));
  auto registration = chat.listen(recorder.sink(), recorder.errorSink());
  ASSERT_TRUE(recorder.waitFor(1));

  setOffset(50 * 60);
  run(app.auth().idToken(true));  // what the refresh timer does five minutes before the expiry
  settle(std::chrono::milliseconds(200));
  setOffset(70 * 60);  // the first token has expired on the server's clock
  settle(std::chrono::milliseconds(2500));
  EXPECT_TRUE(recorder.errors.empty());
  run(chat.doc("m1").set(n(1)));
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(changesOf(recorder.last()), (std::vector<std::string>{"added:m1"}));
  EXPECT_NE(app.auth().currentUser(), std::nullopt);
}

// "array-contains" from the SDK through the wire, the store's query and the live matching: a
// list gains the value by another client's array union and its document joins the live result.
TEST_F(LiveTest, ArrayContainsQueriesAndFollowsAppendsToTheList) {
  App& mine = makeApp();
  App& theirs = makeApp();
  signUp(mine, "ada");
  signUp(theirs, "bob");
  auto groups = mine.database().collection(path("t/groups"));
  auto members = [](std::vector<const char*> uids) {
    List list;
    for (const char* uid : uids) list.emplace_back(uid);
    return Map{{"members", Value(std::move(list))}};
  };
  run(groups.doc("g1").set(members({"ada"})));
  run(groups.doc("g2").set(members({"bob", "ada"})));
  run(groups.doc("g3").set({{"members", Value("ada")}}));  // a text, not a list
  run(groups.doc("g4").set(members({"bob"})));

  EXPECT_EQ(idsOf(run(groups.where("members", "array-contains", Value("ada")).get())), (std::vector<QString>{"g1", "g2"}));
  EXPECT_THROW(groups.where("members", "array-contains", Value("ada")).where("tags", "array-contains", Value("x")),
               Exception);

  QueryRecorder recorder;
  auto registration = groups.where("members", "array-contains", Value("cy")).listen(recorder.sink(), recorder.errorSink());
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_TRUE(recorder.last().docs().empty());

  auto theirGroup = theirs.database().doc(path("t/groups/g4"));
  run(theirGroup.update({{"members", FieldValue::arrayUnion({Value("cy")})}}));
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(changesOf(recorder.last()), (std::vector<std::string>{"added:g4"}));
  EXPECT_EQ(recorder.last().docs()[0].get("members")->asList(), (List{Value("bob"), Value("cy")}));

  // A change elsewhere in a listed document is a modification; a document without the value
  // stays out.
  run(theirGroup.update({{"groupName", Value("renamed")}}));
  run(groups.doc("g5").set(members({"ada", "bob"})));
  run(groups.doc("g6").set(members({"cy"})));
  ASSERT_TRUE(recorder.waitFor(4));
  EXPECT_EQ(changesOf(recorder.snapshots[2]), (std::vector<std::string>{"modified:g4"}));
  EXPECT_EQ(changesOf(recorder.snapshots[3]), (std::vector<std::string>{"added:g6"}));
  EXPECT_EQ(idsOf(recorder.last()), (std::vector<QString>{"g4", "g6"}));
  EXPECT_TRUE(recorder.consistent);
  EXPECT_TRUE(recorder.errors.empty());
}

// "array-lacks", the count of what a reader has not read yet: documents without the list join the
// live result, and a document leaves it once another client's array union adds the value.
TEST_F(LiveTest, ArrayLacksQueriesAndDropsDocumentsThatGainTheValue) {
  App& mine = makeApp();
  App& theirs = makeApp();
  signUp(mine, "ada");
  signUp(theirs, "bob");
  auto messages = mine.database().collection(path("t/messages"));
  const auto readBy = [](std::vector<const char*> readers) {
    List list;
    for (const char* reader : readers) list.emplace_back(reader);
    return Map{{"readBy", Value(std::move(list))}};
  };
  run(messages.doc("m1").set(readBy({"ada"})));
  run(messages.doc("m2").set(readBy({"bob"})));
  run(messages.doc("m3").set({{"text", Value("no readers yet")}}));
  run(messages.doc("m4").set({{"readBy", Value("ada")}}));  // a text, not a list
  run(messages.doc("m5").set(readBy({"bob", "ada"})));

  EXPECT_EQ(idsOf(run(messages.where("readBy", "array-lacks", Value("ada")).get())),
            (std::vector<QString>{"m2", "m3", "m4"}));
  EXPECT_THROW(messages.where("readBy", "array-lacks", Value("ada")).where("tags", "array-lacks", Value("x")), Exception);

  QueryRecorder recorder;
  auto registration = messages.where("readBy", "array-lacks", Value("ada")).listen(recorder.sink(), recorder.errorSink());
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ(idsOf(recorder.last()), (std::vector<QString>{"m2", "m3", "m4"}));

  run(theirs.database().doc(path("t/messages/m2")).update({{"readBy", FieldValue::arrayUnion({Value("ada")})}}));
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(changesOf(recorder.last()), (std::vector<std::string>{"removed:m2"}));

  // Another reader's mark is a modification; a new message without readers joins.
  run(theirs.database().doc(path("t/messages/m3")).update({{"readBy", FieldValue::arrayUnion({Value("bob")})}}));
  run(theirs.database().doc(path("t/messages/m6")).set({{"text", Value("new")}}));
  ASSERT_TRUE(recorder.waitFor(4));
  EXPECT_EQ(changesOf(recorder.snapshots[2]), (std::vector<std::string>{"modified:m3"}));
  EXPECT_EQ(changesOf(recorder.snapshots[3]), (std::vector<std::string>{"added:m6"}));
  EXPECT_EQ(idsOf(recorder.last()), (std::vector<QString>{"m3", "m4", "m6"}));
  EXPECT_TRUE(recorder.consistent);
  EXPECT_TRUE(recorder.errors.empty());
}

// The connection is lost twice: once the client comes back on its own (back-off), once it is
// held off until another client has written, so that the server's full snapshot must be
// compared with what the client holds.
TEST_F(LiveTest, ServerRestartInTheMiddleOfALiveQuery) {
  TestServer restartable;
  App& mine = makeApp({}, &restartable);
  App& theirs = makeApp({}, &restartable);
  signUp(mine, "ada");
  signUp(theirs, "bob");
  auto query = mine.database().collection(path("t/chat")).orderBy("n");
  auto theirChat = theirs.database().collection(path("t/chat"));
  for (int i = 1; i <= 4; ++i) run(theirChat.doc(QString("d%1").arg(i)).set(n(i * 10)));

  QueryRecorder recorder;
  auto registration = query.listen(recorder.sink(), recorder.errorSink());
  ASSERT_TRUE(recorder.waitFor(1));
  ASSERT_EQ(recorder.last().size(), 4u);
  ASSERT_TRUE(waitUntil([&] { return mine.database().isConnected(); }));

  // 1. Lost and found again by itself; a write after the restart arrives.
  restartable.restart();
  ASSERT_TRUE(waitUntil([&] { return !mine.database().isConnected(); }));
  ASSERT_TRUE(waitUntil([&] { return mine.database().isConnected(); }));
  run(theirChat.doc("d5").set(n(50)));
  ASSERT_TRUE(waitUntil([&] { return recorder.last().size() == 5; }));
  const std::size_t beforeOutage = recorder.snapshots.size();

  // 2. Writes while this client is away: it reconnects only after them.
  restartable.stop();
  ASSERT_TRUE(waitUntil([&] { return !mine.database().isConnected(); }));
  mine.database().disableNetwork();
  restartable.restart();
  run(theirChat.doc("d1").update(n(35)));  // modified, moves
  run(theirChat.doc("d2").remove());       // removed
  run(theirChat.doc("d6").set(n(5)));      // added at the front
  run(theirChat.doc("d3").update(n(30)));  // written, same content: still a new version
  run(theirChat.doc("d7").set(n(1)));
  run(theirChat.doc("d7").remove());       // came and went: nothing to report
  mine.database().enableNetwork();

  ASSERT_TRUE(waitUntil([&] { return recorder.snapshots.size() > beforeOutage; }));
  settle(std::chrono::milliseconds(300));
  ASSERT_EQ(recorder.snapshots.size(), beforeOutage + 1) << "one snapshot for the catch-up, no duplicates";
  auto changes = changesOf(recorder.last());
  std::sort(changes.begin(), changes.end());
  EXPECT_EQ(changes, (std::vector<std::string>{"added:d6", "modified:d1", "modified:d3", "removed:d2"}));

  const QuerySnapshot truth = run(query.get());
  EXPECT_EQ(idsOf(recorder.last()), idsOf(truth));
  EXPECT_EQ(idsOf(truth), (std::vector<QString>{"d6", "d3", "d1", "d4", "d5"}));
  for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_EQ(recorder.last().at(i).data(), truth.at(i).data());
  EXPECT_TRUE(recorder.consistent);
  EXPECT_TRUE(recorder.errors.empty());

  // And it goes on live.
  run(theirChat.doc("d4").remove());
  ASSERT_TRUE(recorder.waitFor(beforeOutage + 2));
  EXPECT_EQ(changesOf(recorder.last()), (std::vector<std::string>{"removed:d4"}));
  EXPECT_TRUE(recorder.consistent);
}

}  // namespace
}  // namespace kovrel::cloud::client::testing
