#pragma once

// What a signed-in user sees until the home page with contacts and chats takes this place: a
// welcome line and a way to sign out. Signing out goes through the account service (which marks
// the user offline first); the gate then shows the sign-in page again.

#include <QWidget>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/user.h"

class QLabel;
class QPushButton;

namespace kovrel::app {

class SignedInPage : public QWidget {
  Q_OBJECT

 public:
  explicit SignedInPage(cloud::client::User user, QWidget* parent = nullptr);

  const cloud::client::User& user() const { return _user; }
  QLabel* welcomeLine() const { return _welcome; }
  QPushButton* signOutButton() const { return _signOut; }

  // "Welcome, " and the display name, or the e-mail when the account has no display name.
  static QString welcomeText(const cloud::client::User& user);

  // "Sign Out": a failure is shown in a snack bar and the user stays signed in.
  QCoro::Task<void> signOut();

 private:
  cloud::client::User _user;
  QLabel* _welcome = nullptr;
  QPushButton* _signOut = nullptr;
};

}  // namespace kovrel::app
