/*
 * Turns three live streams into one painted row. setLive opens and drops the subscriptions; record
 * snapshots run through _onRecord into _setState, which decides which parts are visible, while
 * unread snapshots run through _onUnread into _showUnread, which sets the name's font and colour
 * and the subtitle. The streams may answer in any order, so both paths work out the subtitle's
 * visibility from the state and the unread total together. Background, placeholder and divider are
 * drawn in paintEvent from the same two facts.
 */
#include "pages/contact_row.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/avatar.h"
#include "components/icons.h"
#include "components/buttons.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/theme.h"
#include "records/fields.h"
#include "records/paths.h"
#include "records/user_record.h"

namespace kovrel::app {

namespace look = toolkit::theme;
namespace contacts = toolkit::theme::contacts;

namespace {

constexpr int kPreviewWords = 5;

// Keys of the messages the rows count.
constexpr const char* kIsRead = "isRead";
constexpr const char* kReceiverId = "receiverId";
constexpr const char* kMessageText = "text";

// Only the first four characters are tested, so "https" passes as well.
bool startsWithLink(const QString& text) { return text.startsWith(QLatin1String("http")); }

// A piece counts wherever it stands, not just at the end, so a link that carries parameters after
// ".png" is still recognised.
bool containsAny(const QString& text, std::initializer_list<const char*> pieces) {
  for (const char* piece : pieces) {
    if (text.contains(QLatin1String(piece))) return true;
  }
  return false;
}

// The first character, a whole code point (a letter beyond the basic plane is two units).
QString firstCharacter(const QString& text) {
  // front() must not be called on an empty text.
  if (text.isEmpty()) return {};
  return text.left(text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1);
}

// The messages addressed to the viewer that the viewer has not read, in one room.
cloud::client::Query unreadFor(cloud::client::Database& database, const QString& roomPath, const QString& viewerUid) {
  // Both filters run in the query, so the size of a snapshot is already the number of unread
  // messages.
  return database.collection(roomPath)
      .where(QString::fromLatin1(kIsRead), QStringLiteral("=="), false)
      .where(QString::fromLatin1(kReceiverId), QStringLiteral("=="), viewerUid.toStdString());
}

}  // namespace

// The kinds are tested in order and the first match wins: a link containing both ".png" and ".pdf"
// is reported as an image.
QString previewOf(const QString& text) {
  if (startsWithLink(text)) {
    if (containsAny(text, {".jpg", ".jpeg", ".png"})) return QStringLiteral("Image received");
    if (text.contains(QLatin1String(".pdf"))) return QStringLiteral("PDF received");
    if (containsAny(text, {".ppt", ".pptx"})) return QStringLiteral("PPT received");
    if (containsAny(text, {".doc", ".docx"})) return QStringLiteral("Document received");
    return QStringLiteral("Attachment received");
  }
  // Split at single blanks: two blanks in a row make an empty word, which counts.
  const QStringList words = text.split(QLatin1Char(' '));
  // Exactly five words stay whole. Six, as in "a b c d e f", become "a b c d e...", with the dots
  // joined to the last word.
  if (words.size() > kPreviewWords) return words.first(kPreviewWords).join(QLatin1Char(' ')) + QStringLiteral("...");
  return text;
}

// With only one of the two names in the record the e-mail is shown, not half a name.
QString contactDisplayName(const cloud::Map& record) {
  const auto first = records::fields::textOf(record, records::kFirstName);
  const auto last = records::fields::textOf(record, records::kLastName);
  if (first && last) return *first + QLatin1Char(' ') + *last;
  return records::fields::textOf(record, records::kEmail).value_or(QStringLiteral("Unknown"));
}

// A missing first name is turned into an empty one, so both cases end at "U".
QString contactInitial(const cloud::Map& record) {
  const QString first = records::fields::textOf(record, records::kFirstName).value_or(QString());
  return first.isEmpty() ? QStringLiteral("U") : firstCharacter(first).toUpper();
}

// The room id is computed from the members, because the parameters have been moved from by then.
// This relies on _entry and _viewer being declared before _roomId in the class. The database is
// held by reference and must outlive the row.
ContactRow::ContactRow(const AppContext& context, toolkit::ImageLoader& images, records::ContactEntry entry,
                       cloud::client::User viewer, QWidget* parent)
    : TapRow(parent),
      _database(context.database),
      _entry(std::move(entry)),
      _viewer(std::move(viewer)),
      _roomId(records::chatRoomId(_viewer.uid, _entry.uid)) {
  setObjectName(QStringLiteral("contactRow"));
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(contacts::kRowHeight);
  // The fixed vertical policy makes the layout use the height of sizeHint, which is never below
  // kRowHeight.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  auto* row = new QHBoxLayout(this);
  // The bottom margin is one pixel larger, the height of the divider that paintEvent draws there.
  row->setContentsMargins(look::kPagePadding, look::kSpacing, look::kPagePadding, look::kSpacing + 1);
  row->setSpacing(look::kPagePadding);
  _avatar = new Avatar(images, context.timers, contacts::kAvatarRadius, this);
  row->addWidget(_avatar, 0, Qt::AlignVCenter);

  auto* text = new QVBoxLayout();
  text->setSpacing(2);
  text->setContentsMargins(0, 0, 0, 0);
  _name = new QLabel(this);
  // Names come from records; plain text keeps QLabel from reading markup in them.
  _name->setTextFormat(Qt::PlainText);
  // The Ignored policy keeps the text's length out of the width calculation, so a long name cannot
  // widen the row. The label gets whatever the stretch leaves.
  _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _subtitle = new QLabel(this);
  _subtitle->setTextFormat(Qt::PlainText);
  _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont small = look::bodyFont();
  small.setPointSize(contacts::kSubtitlePoint);
  _subtitle->setFont(small);
  QPalette subtitleColours = _subtitle->palette();
  subtitleColours.setColor(QPalette::WindowText, contacts::kUnreadText);
  _subtitle->setPalette(subtitleColours);
  text->addStretch(1);
  text->addWidget(_name);
  text->addWidget(_subtitle);
  text->addStretch(1);
  row->addLayout(text, 1);

  _presence = new StatusLight(this);
  row->addWidget(_presence, 0, Qt::AlignVCenter);
  _info = new QToolButton(this);
  _info->setIcon(icons::info(look::current().mutedText));
  _info->setIconSize(QSize(22, 22));
  _info->setAutoRaise(true);
  _info->setToolTip(QStringLiteral("Profile"));
  _info->setCursor(Qt::PointingHandCursor);
  row->addWidget(_info, 0, Qt::AlignVCenter);
  _remove = makeRaisedButton(QStringLiteral("Remove"), this);
  row->addWidget(_remove, 0, Qt::AlignVCenter);

  connect(_info, &QToolButton::clicked, this, &ContactRow::infoRequested);
  connect(_remove, &QPushButton::clicked, this, &ContactRow::removeRequested);
  // The state is already waiting, so no signal is emitted; the call is here to hide the parts
  // until a record arrives.
  _setState(State::waiting);
}

ContactRow::~ContactRow() = default;

// Calling it again with the same value does nothing, so no stream is opened twice. Dropping the
// subscriptions leaves the record, the counts and the state as they are.
void ContactRow::setLive(bool live) {
  if (live == _live) return;
  _live = live;
  if (!live) {
    _recordSubscription.remove();
    _unreadHereSubscription.remove();
    _unreadSharedSubscription.remove();
    return;
  }
  // The callbacks hold a guarded pointer, so one that arrives after the row is deleted does
  // nothing.
  QPointer<ContactRow> self(this);
  _recordSubscription = _database.doc(records::userRecordPath(_entry.uid, _entry.email))
                            .listen(
                                [self](const cloud::client::DocumentSnapshot& snapshot) {
                                  if (self) self->_onRecord(snapshot.data(), snapshot.exists());
                                },
                                [self](const cloud::client::Exception& error) {
                                  if (self) self->_onRecordError(QString::fromUtf8(error.what()));
                                });
  // A failed unread stream is only logged: the count from its last snapshot stays, and the record
  // and the other room are still followed.
  const auto unreadError = [](const cloud::client::Exception& error) {
    qWarning().noquote() << QStringLiteral("Unread Messages Error: ") + QString::fromUtf8(error.what());
  };
  _unreadHereSubscription =
      unreadFor(_database, records::chatRoomPath(_viewer.email, _roomId), _viewer.uid)
          .listen(
              [self](const cloud::client::QuerySnapshot& snapshot) {
                if (self) self->_onUnread(snapshot, true);
              },
              unreadError);
  _unreadSharedSubscription = unreadFor(_database, records::sharedChatRoomPath(_roomId), _viewer.uid)
                                  .listen(
                                      [self](const cloud::client::QuerySnapshot& snapshot) {
                                        if (self) self->_onUnread(snapshot, false);
                                      },
                                      unreadError);
}

// Each snapshot replaces the count of its own room and leaves the other one alone, so 2 here and 1
// in the shared room total 3 whichever arrives first. Only the company's room sets the preview.
void ContactRow::_onUnread(const cloud::client::QuerySnapshot& snapshot, bool sameCompanyRoom) {
  const int count = static_cast<int>(snapshot.size());
  if (sameCompanyRoom) {
    _unreadHere = count;
    // One of them, as the query lists them; a text that is not a text shows nothing.
    const auto text = snapshot.empty() ? std::nullopt : records::fields::textOf(snapshot.at(0).data(), kMessageText);
    _preview = text ? previewOf(*text) : QString();
  } else {
    _unreadShared = count;
  }
  _showUnread();
}

void ContactRow::_onRecord(const cloud::Map& fields, bool exists) {
  if (!exists) {
    // Nothing to show, and nothing more to follow until the list is built again.
    _record.clear();
    setLive(false);
    _setState(State::hidden);
    return;
  }
  _record = fields;
  _name->setText(contactDisplayName(_record));
  _avatar->setInitials(contactInitial(_record));
  _avatar->setPicture(records::fields::textOf(_record, records::kProfileImage).value_or(QString()));
  const auto light = presenceLightOf(records::fields::textOf(_record, records::kStatus));
  _presence->setLight(light);
  _presence->setToolTip(labelOf(light));
  _setState(State::shown);
}

void ContactRow::_onRecordError(const QString& error) {
  qWarning().noquote() << QStringLiteral("User List Item Error: ") + error;
  // The subscriptions go before the state changes, so a slot called directly by stateChanged
  // already finds the row not live.
  setLive(false);
  _setState(State::hidden);
}

// Visibility is applied on every call, but the signal is sent only for a real change, so repeated
// record snapshots do not make the list look at its rows again. It is sent last, once the
// visibility is settled.
void ContactRow::_setState(State state) {
  const bool changed = state != _state;
  _state = state;
  const bool shown = state == State::shown;
  for (QWidget* part : std::initializer_list<QWidget*>{_avatar, _name, _presence, _info, _remove}) part->setVisible(shown);
  _subtitle->setVisible(shown && isHighlighted());
  setVisible(state != State::hidden);
  if (changed) emit stateChanged();
}

// Everything here is derived afresh from the total of both rooms, so the row also returns to its
// normal look when the last unread message is read.
void ContactRow::_showUnread() {
  QFont font = look::bodyFont();
  font.setPointSize(contacts::kNamePoint);
  font.setWeight(isHighlighted() ? QFont::Bold : QFont::Normal);
  _name->setFont(font);
  QPalette colours = _name->palette();
  colours.setColor(QPalette::WindowText, isHighlighted() ? contacts::kUnreadName : look::current().text);
  _name->setPalette(colours);
  _subtitle->setVisible(_state == State::shown && isHighlighted());
  _elide();
  // Showing or hiding the subtitle can change the size hint, so the layout has to ask again; the
  // repaint is needed for the highlight, which paintEvent draws.
  updateGeometry();
  update();
}

// Before a record arrives, and after it is found missing, the stored record is empty and this
// gives "Unknown".
QString ContactRow::receiverEmail() const {
  return records::fields::textOf(_record, records::kEmail).value_or(QStringLiteral("Unknown"));
}

// Read back from the label: empty until the first record, and afterwards the last name received,
// even once the row is hidden.
QString ContactRow::name() const { return _name->text(); }

// With counts of 2 and 1 and the preview "Hello" this gives "Unread messages: 3", a line break and
// "Hello".
QString ContactRow::subtitle() const {
  if (!isHighlighted()) return {};
  return QStringLiteral("Unread messages: ") + QString::number(unreadTotal()) + QLatin1Char('\n') + _preview;
}

void ContactRow::_elide() {
  // Each line cut to the room there is, so a long preview never widens the list.
  const QFontMetrics metrics(_subtitle->font());
  const int room = std::max(0, _subtitle->width());
  // Starts from the full subtitle, not from the label's text, which may already be cut; otherwise
  // a row made wider could not get its words back.
  QStringList lines = subtitle().split(QLatin1Char('\n'));
  for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideRight, room);
  _subtitle->setText(lines.join(QLatin1Char('\n')));
}

// The content may make the row taller than kRowHeight, but not lower.
QSize ContactRow::sizeHint() const {
  const QSize hint = QWidget::sizeHint();
  return {hint.width(), std::max(hint.height(), contacts::kRowHeight)};
}

void ContactRow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // The unread fill wins over the hover fill, so a highlighted row looks the same under the
  // pointer.
  if (isHighlighted() && _state == State::shown) {
    painter.fillRect(rect(), contacts::kUnreadFill);
  } else if (hovered() && _state == State::shown) {
    painter.fillRect(rect(), contacts::kHoverFill);
  }
  if (_state == State::waiting) {
    // The place of the avatar, while the record is on its way.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(contacts::kPlaceholder);
    const int diameter = 2 * contacts::kAvatarRadius;
    // The left edge equals the row's left margin, where the layout puts the avatar. For the top, a
    // height of 70 and a diameter of 50 would give (70 - 50) / 2 = 10.
    painter.drawEllipse(QRect(look::kPagePadding, (height() - diameter) / 2, diameter, diameter));
  }
  // Drawn last so that neither fill covers it.
  painter.fillRect(QRect(0, height() - 1, width(), 1), contacts::kDivider);
}

bool ContactRow::acceptsTap() const { return _state == State::shown; }

void ContactRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The width of the subtitle follows that of the row, so its lines are cut anew.
  _elide();
}

}  // namespace kovrel::app
