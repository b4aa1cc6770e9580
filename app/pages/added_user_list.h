#pragma once

// The home page's "Users" list: the signed-in user's contact list, most recently active
// conversation first, one ContactRow per contact.
//
// What always holds:
// - The rows shown are those of the latest contact-list snapshot's ordering: each snapshot (and
//   each reorder()) starts an ordering, and one that ends after a newer one began is dropped.
// - An ordering reads the newest message of every contact's room at once, not one after another;
//   a room that cannot be read counts as one without messages.
// - Subscriptions are bounded whatever the list's length: one for the contact list, and three for
//   each live row. Only rows in the visible part of the list and one screen above and below it are
//   live, never more than kMaxLiveRows; a row that scrolls further away drops its subscriptions.
// - release() (and the destructor) ends every subscription of the list at once.

#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/user.h"
#include "kovrel/cloud/value.h"
#include "records/contact_entry.h"

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace kovrel::cloud::client {
class Database;
class DocumentSnapshot;
}  // namespace kovrel::cloud::client

namespace kovrel::toolkit {
class ImageLoader;
}

namespace kovrel::app {

class ContactRow;

// The order of contacts by the newest message of each one's room, most recent first; equal
// times, among them every room without messages (the zero time), keep the order given. Returns
// indices into `newest`.
std::vector<std::size_t> orderByNewestMessage(const std::vector<cloud::Timestamp>& newest);

// Whether a contact is listed: one of the viewer's company always, another company's only while
// the viewer's company allows messaging other companies.
bool isContactListed(const QString& contactEmail, const QString& viewerEmail, bool crossDomainMessaging);

class AddedUserList : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxLiveRows = 150;

  enum class State { loading, error, shown };

  AddedUserList(const AppContext& context, toolkit::ImageLoader& images, cloud::client::User viewer,
                bool crossDomainMessaging, QWidget* parent = nullptr);
  ~AddedUserList() override;

  // Orders the latest contact list again (the page's controllers changed).
  void reorder();
  // Ends every subscription now; the list shows nothing more.
  void release();

  State state() const { return _state; }
  // "Loading..." or "Error" in place of the rows; empty while rows are shown.
  QString message() const;
  // The rows in the order shown.
  const std::vector<ContactRow*>& rows() const { return _rows; }
  int liveRowCount() const;
  QScrollArea* scrollArea() const { return _scroll; }

 signals:
  void chatRequested(const QString& receiverEmail, const QString& receiverId, const QString& contactEmail);
  void profileRequested(const cloud::Map& record);
  void removeRequested(const QString& contactUid);
  // A new order is shown.
  void ordered();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _onContacts(std::vector<cloud::client::DocumentSnapshot> documents);
  void _onContactsError(const QString& error);
  QCoro::Task<void> _order(std::vector<cloud::client::DocumentSnapshot> documents, std::uint64_t generation);
  void _showRows(const std::vector<records::ContactEntry>& entries);
  ContactRow* _makeRow(const records::ContactEntry& entry);
  void _dropRows();
  void _showMessage(State state, const QString& text);
  void _scheduleLiveRows();
  void _updateLiveRows();

  AppContext _context;
  toolkit::ImageLoader& _images;
  cloud::client::User _viewer;
  bool _crossDomainMessaging;
  cloud::client::ListenerRegistration _contactsSubscription;
  std::vector<cloud::client::DocumentSnapshot> _latest;
  bool _haveSnapshot = false;
  std::uint64_t _generation = 0;
  State _state = State::loading;
  bool _liveRowsScheduled = false;

  QStackedLayout* _stack;
  QLabel* _message;
  QScrollArea* _scroll;
  QWidget* _container;
  QVBoxLayout* _rowsLayout;
  std::vector<ContactRow*> _rows;
};

}  // namespace kovrel::app
