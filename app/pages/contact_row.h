#pragma once

// One contact of the home page's "Users" list: the contact's picture, name and presence from its
// account record, and the messages addressed to the viewer that are still unread, in the two
// rooms of the pair (the company's and the cross-company one), with a preview of one of them.
//
// A row follows three live queries, and only while it is live: the list makes live the rows in
// and near its visible part, so a long contact list holds a bounded number of subscriptions. A
// row that is not live keeps what it showed last. Until its record has arrived a row holds its
// place empty; once the record is known to be missing (or its stream failed) the row shows
// nothing and follows nothing more: the list's next build looks again.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "components/status_light.h"
#include "components/tap_row.h"
#include "context.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/user.h"
#include "kovrel/cloud/value.h"
#include "records/contact_entry.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace kovrel::cloud::client {
class QuerySnapshot;
}

namespace kovrel::toolkit {
class ImageLoader;
}

namespace kovrel::app {

class Avatar;

// What a row shows for an unread message: file links by their kind, long texts cut after five
// words, anything else as it is. Every test is case-sensitive.
QString previewOf(const QString& text);

// The name a row shows: "<firstName> <lastName>" when the record has both, else its e-mail.
QString contactDisplayName(const cloud::Map& record);
// The letter of a contact without a picture: the first of its first name in upper case, "U"
// without one.
QString contactInitial(const cloud::Map& record);

class ContactRow : public TapRow {
  Q_OBJECT

 public:
  enum class State {
    waiting,  // no record has arrived
    shown,
    hidden,  // the record does not exist or its stream failed: nothing is shown
  };

  ContactRow(const AppContext& context, toolkit::ImageLoader& images, records::ContactEntry entry,
             cloud::client::User viewer, QWidget* parent = nullptr);
  ~ContactRow() override;

  const records::ContactEntry& entry() const { return _entry; }

  // Follows the record and both unread queries while live; drops them otherwise.
  void setLive(bool live);
  bool isLive() const { return _live; }

  State state() const { return _state; }
  // The record as last received (the profile dialog shows it).
  const cloud::Map& record() const { return _record; }
  // The record's e-mail, "Unknown" without one: what the chat pages are given.
  QString receiverEmail() const;
  QString name() const;
  int unreadTotal() const { return _unreadHere + _unreadShared; }
  QString preview() const { return _preview; }
  // "Unread messages: <total>", a line break and the preview; empty without unread messages.
  QString subtitle() const;
  bool isHighlighted() const { return unreadTotal() > 0; }
  PresenceLight presence() const { return _presence->light(); }

  Avatar* avatar() const { return _avatar; }
  QLabel* nameLabel() const { return _name; }
  StatusLight* presenceDot() const { return _presence; }
  QToolButton* infoButton() const { return _info; }
  QPushButton* removeButton() const { return _remove; }

  QSize sizeHint() const override;

 signals:
  void infoRequested();
  void removeRequested();
  // Waiting, shown or hidden: the list looks again at which rows are in view.
  void stateChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Only a shown row opens its chat.
  bool acceptsTap() const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _onRecord(const cloud::Map& fields, bool exists);
  void _onUnread(const cloud::client::QuerySnapshot& snapshot, bool sameCompanyRoom);
  void _onRecordError(const QString& error);
  void _setState(State state);
  void _showUnread();
  void _elide();

  cloud::client::Database& _database;
  records::ContactEntry _entry;
  cloud::client::User _viewer;
  QString _roomId;
  bool _live = false;
  State _state = State::waiting;
  cloud::Map _record;
  int _unreadHere = 0;
  int _unreadShared = 0;
  QString _preview;

  cloud::client::ListenerRegistration _recordSubscription;
  cloud::client::ListenerRegistration _unreadHereSubscription;
  cloud::client::ListenerRegistration _unreadSharedSubscription;

  Avatar* _avatar;
  QLabel* _name;
  QLabel* _subtitle;
  StatusLight* _presence;
  QToolButton* _info;
  QPushButton* _remove;
};

}  // namespace kovrel::app
