// Accounts and the session, against a real kovrel-cloud.

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/functions.h"
#include "support/cloud_test.h"

namespace kovrel::cloud::client::testing {
namespace {

using Events = std::vector<std::optional<User>>;

// Records every auth-state event of `app`, from the first one on.
Events* record(App& app, Events& events) {
  // The Auth is sender and context alike, so the connection ends with it. `events` is captured by
  // reference and has to outlive the events still to come.
  QObject::connect(&app.auth(), &Auth::authStateChanged, &app.auth(),
                   [&events](const std::optional<User>& user) { events.push_back(user); });
  return &events;
}

// Gives the code of the refusal, or "no exception" when the task succeeds, so that a comparison
// with an expected code fails with a readable text. Other exception types pass through and fail
// the test.
std::string codeOf(QCoro::Task<User> task) {
  try {
    run(std::move(task));
  } catch (const Exception& error) {
    // what() carries the code, not the message, and this is checked for each refusal that passes
    // through here.
    EXPECT_STREQ(error.what(), error.code().c_str());
    return error.code();
  }
  return "no exception";
}

class AuthTest : public CloudTest {};

// The expected sequence is nobody, user, nobody, user. Only the first event is waited for; the
// later counts are asserted straight after run(), so an event that arrived after its call had
// completed would fail the test.
TEST_F(AuthTest, StateEventsFollowCreationSignOutAndSignIn) {
  App& app = makeApp();
  Events events;
  record(app, events);
  ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }));
  EXPECT_EQ(events[0], std::nullopt);

  const User created = signUp(app, "ada");
  // The user is current as soon as the call completes, and the event came before.
  ASSERT_EQ(app.auth().currentUser(), created);
  EXPECT_EQ(created.email, email("ada"));
  EXPECT_FALSE(created.uid.isEmpty());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], created);

  run(app.auth().signOut());
  EXPECT_EQ(app.auth().currentUser(), std::nullopt);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], std::nullopt);

  const User signedIn = run(app.auth().signInWithEmailAndPassword(email("ada"), kPassword));
  EXPECT_EQ(signedIn, created);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3], created);
}

TEST_F(AuthTest, PersistedSessionIsTheFirstEventOfTheNextRun) {
  const QString folder = newFolder();
  App& first = makeApp(folder);
  const User user = signUp(first, "grace");
  const QString sessionFile = first.dataFolder() + "/session.json";
  ASSERT_TRUE(QFileInfo::exists(sessionFile));
  // Compares for equality instead of testing single bits, so any right for group or others fails.
  // The file holds the session's refresh token.
  EXPECT_EQ(std::filesystem::status(sessionFile.toStdString()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The first app is gone before the second opens the same folder, which leaves the file as the
  // only source of the session.
  destroyApp(first);

  App& second = makeApp(folder);
  Events events;
  record(second, events);
  ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
  // The user must be the very first event: a signed-out event ahead of it would make an app show
  // its sign-in page briefly.
  EXPECT_EQ(events[0], user);
  EXPECT_EQ(second.auth().currentUser(), user);
  // The persisted tokens still open the user's records.
  auto snapshot = run(second.database().doc(path("users/uids/" + user.uid)).get());
  // Nothing was written there, so a missing document is the expected answer; a refused token would
  // have thrown in run() instead.
  EXPECT_FALSE(snapshot.exists());

  run(second.auth().signOut());
  EXPECT_FALSE(QFileInfo::exists(sessionFile));
}

TEST_F(AuthTest, RefusedRefreshSignsOut) {
  const QString folder = newFolder();
  App& first = makeApp(folder);
  const User user = signUp(first, "linus");
  const QString sessionFile = first.dataFolder() + "/session.json";
  destroyApp(first);

  // A session whose id token has expired and whose refresh token the server does not know.
  QFile file(sessionFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  auto json = nlohmann::json::parse(file.readAll().toStdString());
  file.close();
  json["refreshToken"] = "not-a-token";
  json["expiresAt"] = 0;
  // QSaveFile writes to a temporary file and replaces the real one in commit(); without that call
  // the second app would read the untouched session.
  QSaveFile out(sessionFile);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(QByteArray::fromStdString(json.dump()));
  ASSERT_TRUE(out.commit());

  App& second = makeApp(folder);
  Events events;
  record(second, events);
  // Two events are needed: the persisted user is announced first, and the sign-out follows once
  // the server has refused the refresh.
  ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0], user);
  EXPECT_EQ(events[1], std::nullopt);
  EXPECT_EQ(second.auth().currentUser(), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(sessionFile));
}

TEST_F(AuthTest, ServerRefusalsReachTheCallerWithTheirCode) {
  App& app = makeApp();
  signUp(app, "taken");
  // Signed out on purpose, so that the last check can show that none of the refused calls left a
  // user behind.
  run(app.auth().signOut());
  Auth& auth = app.auth();

  EXPECT_EQ(codeOf(auth.createUserWithEmailAndPassword("not-an-address", kPassword)), "invalid-email");
  EXPECT_EQ(codeOf(auth.createUserWithEmailAndPassword(email("taken"), kPassword)), "email-already-in-use");
  EXPECT_EQ(codeOf(auth.createUserWithEmailAndPassword(email("weak"), "12345")), "weak-password");
  // A wrong password and an unknown address give the same code, so the answer does not tell
  // whether an account exists.
  EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword(email("taken"), "wrong password")), "invalid-credential");
  EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword(email("nobody"), kPassword)), "invalid-credential");
  EXPECT_EQ(auth.currentUser(), std::nullopt);
}

TEST_F(AuthTest, ReauthenticationAndPasswordChange) {
  App& app = makeApp();
  // Two apps signed in to one account stand for two devices, each with its own session.
  App& other = makeApp();
  const User user = signUp(app, "kay");
  run(other.auth().signInWithEmailAndPassword(email("kay"), kPassword));

  // The failed attempt must leave the session usable, as the calls below continue on it.
  EXPECT_THROW(run(app.auth().reauthenticateWithCredential(EmailAuthProvider::credential(email("kay"), "wrong"))),
               Exception);
  run(app.auth().reauthenticateWithCredential(EmailAuthProvider::credential(email("kay"), kPassword)));
  run(app.auth().updatePassword("a new and longer password"));
  EXPECT_EQ(app.auth().currentUser(), user);
  // This session goes on with its new tokens.
  EXPECT_FALSE(run(app.database().doc(path("users/uids/" + user.uid)).get()).exists());

  // The other session was ended: its next request is refused, and the refused refresh that
  // follows signs it out.
  Events events;
  record(other, events);
  EXPECT_THROW(run(other.database().doc(path("users/uids/" + user.uid)).get()), Exception);
  // The sign-out follows the refused request separately, hence the wait. Looking at the last
  // event, not at a count, makes the condition hold whatever was recorded before.
  ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == std::nullopt; }));

  run(app.auth().signOut());
  // Both passwords are tried: the old one must have stopped working and the new one must lead to
  // the same user.
  EXPECT_EQ(codeOf(app.auth().signInWithCredential(EmailAuthProvider::credential(email("kay"), kPassword))),
            "invalid-credential");
  EXPECT_EQ(run(app.auth().signInWithEmailAndPassword(email("kay"), "a new and longer password")), user);
}

// An administrator's session kept aside while a new account passes through, and put back.
TEST_F(AuthTest, AKeptSessionComesBackWithoutTheNetworkAndTheFileNeverHoldsThePasserBy) {
  App& app = makeApp();
  Auth& auth = app.auth();
  EXPECT_FALSE(auth.keepSessionAside()) << "nobody to keep";
  const User admin = signUp(app, "ada");
  const QString sessionFile = app.dataFolder() + "/session.json";
  // Reads from disk whose session the next run would find. A file that cannot be opened gives an
  // empty string, which matches no account's uid.
  const auto fileUser = [&] {
    QFile file(sessionFile);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromStdString(nlohmann::json::parse(file.readAll().toStdString())["user"]["uid"].get<std::string>());
  };

  // Kept and given back at once: no change of user is announced.
  Events events;
  record(app, events);
  ASSERT_TRUE(auth.keepSessionAside());
  EXPECT_TRUE(auth.hasSessionAside());
  auth.restoreSessionAside();
  EXPECT_FALSE(auth.hasSessionAside());
  // Lets events still queued arrive before the list is cleared, since the comparison further down
  // expects an exact list.
  settle(std::chrono::milliseconds(50));
  events.clear();

  ASSERT_TRUE(auth.keepSessionAside());
  // A refresh of the kept session before the other account comes in renews the kept copy too.
  run(auth.idToken(true));
  const User passing = run(auth.createUserWithEmailAndPassword("bob@other-" + domain(), kPassword));
  EXPECT_EQ(auth.currentUser(), passing);
  // The new account is current in memory while the file still names the kept one, so the two are
  // checked separately.
  EXPECT_EQ(fileUser(), admin.uid);
  run(auth.signOut());
  EXPECT_EQ(fileUser(), admin.uid) << "signing the passer-by out keeps the kept session on disk";

  // Called without run(): the user is current on the very next line, so no answer from the server
  // can have been involved.
  auth.restoreSessionAside();
  EXPECT_EQ(auth.currentUser(), admin);
  EXPECT_FALSE(auth.hasSessionAside());
  // Counted from the clear() above: the new account, its sign-out, and the kept user's return.
  // Keeping the session aside and refreshing it add no event.
  EXPECT_EQ(events, (Events{passing, std::nullopt, admin}));
  // The session works, and goes on refreshing.
  const HttpsResponse echo = run(app.functions().httpsGet("echo"));
  // The uid comes from the server's reply, so it shows which session the request carried and not
  // merely what the client believes.
  EXPECT_EQ(echo.json()["uid"], admin.uid.toStdString());
  EXPECT_FALSE(run(auth.idToken(true)).isEmpty());
  EXPECT_EQ(auth.currentUser(), admin);
}

TEST_F(AuthTest, DeletingTheSignedInAccountSignsItOutForGood) {
  App& app = makeApp();
  signUp(app, "gone");
  Events events;
  record(app, events);
  run(app.auth().deleteCurrentUser());
  EXPECT_EQ(app.auth().currentUser(), std::nullopt);
  // Recording began after the sign-up, so the deletion must account for exactly one event.
  EXPECT_EQ(events, Events{std::nullopt});
  EXPECT_EQ(codeOf(app.auth().signInWithEmailAndPassword(email("gone"), kPassword)), "invalid-credential");
  // The address is free again.
  EXPECT_FALSE(signUp(app, "gone").uid.isEmpty());
}

// There is nothing to compare: run() rethrows a refusal, so getting to the end is the result. A
// known and an unknown address must both succeed.
TEST_F(AuthTest, PasswordResetMailIsAcceptedForAnyAddress) {
  App& app = makeApp();
  signUp(app, "reset");
  run(app.auth().sendPasswordResetEmail(email("reset")));
  run(app.auth().sendPasswordResetEmail(email("unknown")));
}

}  // namespace
}  // namespace kovrel::cloud::client::testing
