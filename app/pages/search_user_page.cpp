/*
 * Takes a typed term through the rules check and the search function to a list of rows, and from a
 * row's "Add" to the contact list. _performSearch reads the company's rules, sends the term,
 * parses the answer and hands it to _setResults, which rebuilds the rows. A row that arrives
 * without names reads the account's record before it can offer "Add"; its signal leads to
 * _addUser. These are coroutines that can outlive their widget, so they hold a QPointer to it and
 * test that after a wait before using members. A generation counter, raised by a new search and by
 * _clearSearch, marks older answers as stale.
 */
#include "pages/search_user_page.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "components/avatar.h"
#include "components/buttons.h"
#include "components/dialog_frame.h"
#include "components/icons.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/functions.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "records/describe.h"
#include "records/domain_rules.h"
#include "records/fields.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/async.h"
#include "services/controllers/user_management_controller.h"

namespace kovrel::app {

namespace look = toolkit::theme;
using records::fields::textOf;

namespace {

// Without noquote() QDebug would put the line in quotation marks and escape characters in it.
void console(const QString& line) { qInfo().noquote() << line; }
void consoleError(const QString& line) { qWarning().noquote() << line; }

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The first character of a name, a whole code point.
QString firstCharacter(const QString& text) {
  // front() must not be called on an empty string, so this test comes first; an account without a
  // last name simply adds no initial.
  if (text.isEmpty()) return {};
  // A character beyond U+FFFF takes two QChars: for an emoji followed by "nn" this returns
  // left(2), for "Ann" left(1). Cutting a pair in half would leave an unprintable surrogate.
  return text.left(text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1);
}

QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  // What the search answers and records hold is other people's text: never markup.
  label->setTextFormat(Qt::PlainText);
  // The label's own width hint is ignored, so a long name or address is clipped to the row. The
  // list has no horizontal scroll bar to reach a wider one.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

// Adds the entry and tells the user when that failed; the page may be gone by then.
QCoro::Task<void> addContact(UserManagementController& contacts, records::ContactEntry entry,
                             QPointer<QWidget> window, toolkit::Timers& timers) {
  // The entry and the window pointer are held by value in the coroutine's frame. The controller
  // and the timers are references and must outlive the task.
  try {
    co_await contacts.addUser(std::move(entry));
  } catch (const std::exception& error) {
    consoleError(QStringLiteral("Error adding user: ") + errorText(error));
    if (window) toolkit::SnackBar::show(window, QString::fromLatin1(SearchUserPage::kAddFailed), timers);
  }
}

}  // namespace

// ---- a result row ---------------------------------------------------------------------------

SearchResultRow::SearchResultRow(const AppContext& context, toolkit::ImageLoader& images,
                                 records::UserSearchResult result, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _result(std::move(result)),
      _avatar(new Avatar(images, context.timers, look::search::kTileAvatarRadius, this)),
      _title(plainLabel(this)),
      _subtitle(plainLabel(this)) {
  setObjectName(QStringLiteral("searchResultRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(look::kPagePadding, look::kSpacing, look::kPagePadding, look::kSpacing);
  row->setSpacing(look::kPagePadding);
  row->addWidget(_avatar, 0, Qt::AlignVCenter);
  auto* text = new QVBoxLayout();
  text->setSpacing(2);
  QFont titleFont = look::bodyFont();
  titleFont.setPointSize(look::contacts::kNamePoint);
  _title->setFont(titleFont);
  QPalette muted = _subtitle->palette();
  muted.setColor(QPalette::WindowText, look::current().mutedText);
  _subtitle->setPalette(muted);
  text->addWidget(_title);
  text->addWidget(_subtitle);
  row->addLayout(text, 1);
  _subtitle->setText(_result.email.value_or(QStringLiteral("Unknown")));

  if (_result.hasNames()) {
    // The entry has to be set before _showTile, which looks at it to decide whether the row gets
    // an "Add" button.
    _entry = _result.toContactEntry();
    _showTile(_result.firstNameText(), _result.lastNameText(), _result.profileImage.value_or(QString()));
    return;
  }
  // _state is still loading from its initializer. The fetch moves it to ready or unknown, unless
  // the row is deleted first.
  _showPlaceholder(QStringLiteral("Loading..."));
  startDetached(_fetchUserDetails(), QStringLiteral("Error fetching user details: "));
}

QString SearchResultRow::initialsOf(const QString& firstName, const QString& lastName) {
  // "ada" and "Lovelace" give "AL"; with an empty last name the result is just "A".
  return (firstCharacter(firstName) + firstCharacter(lastName)).toUpper();
}

QString SearchResultRow::title() const { return _title->text(); }

QString SearchResultRow::subtitle() const { return _subtitle->text(); }

// Serves both the loading and the unknown row, so it leaves _state to the caller.
void SearchResultRow::_showPlaceholder(const QString& title) {
  _title->setText(title);
  _avatar->setInitials({});
  _avatar->setPicture({});
}

void SearchResultRow::_showTile(const QString& firstName, const QString& lastName, const QString& picture) {
  _state = State::ready;
  _title->setText(firstName + QLatin1Char(' ') + lastName);
  _avatar->setInitials(initialsOf(firstName, lastName));
  _avatar->setPicture(picture);
  if (!_entry) return;  // an account without an address cannot be a contact
  // The button is created here, so this method may run only once per row: the constructor returns
  // after calling it, and otherwise the fetch calls it at most once.
  _add = makeRaisedButton(QStringLiteral("Add"), this);
  // The cast relies on the constructor having installed a QHBoxLayout. The text column has the
  // stretch, which pushes the button to the row's end.
  static_cast<QHBoxLayout*>(layout())->addWidget(_add, 0, Qt::AlignVCenter);
  // Dereferencing is valid at click time because the button exists only when _entry was set, and
  // nothing resets it afterwards.
  connect(_add, &QPushButton::clicked, this, [this] { emit addRequested(*_entry); });
}

QCoro::Task<void> SearchResultRow::_fetchUserDetails() {
  // _setResults can delete this row while the read is under way. What the coroutine needs until
  // the check of self is therefore copied to locals first.
  QPointer<SearchResultRow> self(this);
  const QString uid = _result.uid;
  const QString domain = _result.domain.value_or(QStringLiteral("unknown"));
  cloud::client::Database& database = _context.database;
  console(QStringLiteral("Fetching details for UID: ") + uid + QStringLiteral(" in domain: ") + domain);
  cloud::Map record;
  try {
    // Both come from the search's answer: each must be one segment of the record's path.
    if (!records::isPathSegment(uid) || !records::isPathSegment(records::companyRoot(domain))) {
      // Thrown into the catch below, so a malformed uid or domain ends as "Unknown User" without a
      // read being sent.
      throw std::invalid_argument("the result names no account record");
    }
    const auto snapshot = co_await database.doc(records::userRecordPath(uid, domain)).get();
    if (!snapshot.exists()) {
      // record stays empty here, which takes the same way out as a failed read.
      console(QStringLiteral("No user details found for UID: ") + uid);
    } else {
      record = snapshot.data();
      // The tokens are erased from a copy made for the log line; record itself keeps its fields
      // for the tile.
      cloud::Map shown = record;
      for (const char* token : {records::kFcmToken, records::kFcmToken1, records::kFcmToken2, records::kFcmToken3}) {
        shown.erase(token);
      }
      console(QStringLiteral("User details found: ") + records::describe(cloud::Value(std::move(shown))));
    }
  } catch (const std::exception& error) {
    consoleError(QStringLiteral("Error fetching user details: ") + errorText(error));
    // An exception can also come after record was filled, for instance while the log line is
    // built. Clearing it makes each failure end as an unknown user.
    record.clear();
  }
  // Members may be touched only after this check; the code above it since the wait works on
  // locals.
  if (!self) co_return;
  // A record that exists but has no fields counts as unknown too.
  if (record.empty()) {
    _state = State::unknown;
    _showPlaceholder(QStringLiteral("Unknown User"));
    co_return;
  }
  // The names and the picture come from the record; the entry still holds a search result's keys
  // only, never the record (its tokens, its location).
  const auto firstName = textOf(record, records::kFirstName);
  const auto lastName = textOf(record, records::kLastName);
  const auto picture = textOf(record, records::kProfileImage);
  // Without an address _entry stays empty, and _showTile then shows the names but no button.
  // Missing names stay unset in the entry, while the tile shows them as empty text.
  if (_result.email) {
    _entry = records::ContactEntry{
        .uid = uid,
        .email = *_result.email,
        .firstName = firstName,
        .lastName = lastName,
        .profileImage = picture,
        .domain = _result.domain,
    };
  }
  _showTile(firstName.value_or(QString()), lastName.value_or(QString()), picture.value_or(QString()));
}

// ---- the page -------------------------------------------------------------------------------

SearchUserPage::SearchUserPage(const AppContext& context, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _images(_context.services.lookup<toolkit::ImageLoader>()),
      _user(_context.auth.currentUser()),
      _userManagementController(_context.services.lookup<UserManagementController>()),
      _searchController(new QLineEdit(this)),
      _searchButton(makeRaisedButton(QStringLiteral("Search"), this)),
      _stack(new QStackedLayout()),
      _noResults(new QLabel(QString::fromLatin1(kNoResults), this)),
      _scroll(new QScrollArea(this)) {
  setObjectName(QStringLiteral("searchUserPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("searchAppBar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  // Selecting by object name keeps the fill and the corners off the title label inside the bar.
  // The single radius argument replaces both uses of %2.
  bar->setStyleSheet(QStringLiteral("#searchAppBar { background: %1; border-top-left-radius: %2px;"
                                    " border-top-right-radius: %2px; }")
                         .arg(look::home::kBarFill.name())
                         .arg(look::dialog::kRadius));
  bar->setFixedHeight(look::dialog::kBarHeight);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(look::kPagePadding + 4, 0, look::kPagePadding, 0);
  auto* title = new QLabel(QStringLiteral("Search Users"), bar);
  QFont titleFont = look::titleFont();
  title->setFont(titleFont);
  QPalette onBar = title->palette();
  onBar.setColor(QPalette::WindowText, look::home::kBarText);
  title->setPalette(onBar);
  barRow->addWidget(title);
  column->addWidget(bar);

  auto* searchRow = new QHBoxLayout();
  searchRow->setContentsMargins(look::kPagePadding, look::kPagePadding, look::kPagePadding, look::kSpacing);
  searchRow->setSpacing(look::kSpacing + 4);
  _searchController->setPlaceholderText(QStringLiteral("Search by email, first name, or last name"));
  _searchController->addAction(icons::search(look::current().mutedText), QLineEdit::LeadingPosition);
  _searchController->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %2px;"
                                                  " padding: 10px 8px; font-size: 11pt; }"
                                                  " QLineEdit:focus { border: 2px solid %3; }")
                                       .arg(look::home::kSearchOutline.name())
                                       .arg(look::home::kSearchRadius)
                                       .arg(look::current().primary.name()));
  searchRow->addWidget(_searchController, 1);
  searchRow->addWidget(_searchButton);
  column->addLayout(searchRow);

  _noResults->setAlignment(Qt::AlignCenter);
  QPalette muted = _noResults->palette();
  muted.setColor(QPalette::WindowText, look::current().mutedText);
  _noResults->setPalette(muted);
  auto* rows = new QWidget();
  _rowsLayout = new QVBoxLayout(rows);
  _rowsLayout->setContentsMargins(0, 0, 0, look::kSpacing);
  _rowsLayout->setSpacing(0);
  // The stretch stays the last item and holds the rows at the top; _setResults inserts in front of
  // it.
  _rowsLayout->addStretch(1);
  // The scroll area takes ownership of the container, which was created without a parent.
  _scroll->setWidget(rows);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The dialog's own surface shows through.
  _scroll->viewport()->setAutoFillBackground(false);
  // Must come after setWidget(), which turns the container's background filling on.
  rows->setAutoFillBackground(false);
  // The first widget added to a stacked layout becomes the current one, so the page opens on the
  // "No results found" label.
  _stack->addWidget(_noResults);
  _stack->addWidget(_scroll);
  column->addLayout(_stack, 1);

  // textChanged fires only on a change, so the state for the empty field has to be set by hand.
  _searchButton->setEnabled(false);
  setFocusProxy(_searchController);
  // The field has no submit action of its own: only the button searches.
  connect(_searchController, &QLineEdit::textChanged, this, [this] { _onSearchChanged(); });
  connect(_searchButton, &QPushButton::clicked, this, [this] { startDetached(_performSearch(), {}); });
}

bool SearchUserPage::showsNoResults() const { return _stack->currentWidget() == _noResults; }

void SearchUserPage::_onSearchChanged() {
  // Any character counts, spaces too.
  _isSearchEnabled = !_searchController->text().isEmpty();
  _searchButton->setEnabled(_isSearchEnabled);
}

QCoro::Task<void> SearchUserPage::_performSearch() {
  const QString term = _searchController->text().trimmed();
  // Spaces alone enable the button, so such a term does get here: "  " trims to "". Returning
  // before the generation is raised leaves the shown list and a running search as they are, and
  // searchEnded is not emitted.
  if (term.isEmpty()) {
    console(QStringLiteral("Search term is empty"));
    co_return;
  }
  console(QStringLiteral("Performing search with term: ") + term);
  QPointer<SearchUserPage> self(this);
  // If one search takes 1 and the next takes 2 while the first still waits, the first finds 1 != 2
  // on waking and drops its answer.
  const std::uint64_t generation = ++_searchGeneration;
  // self is tested first: once the page is gone, reading _searchGeneration would go through a
  // dangling this.
  const auto isLatest = [&] { return self && generation == _searchGeneration; };

  // The rules are read for each search, even one that turns out to stay within the company, and
  // the page can change or close during the wait.
  const bool crossDomainAllowed = co_await _canSearchCrossDomain();
  if (!isLatest()) {
    // From here on each way out emits searchEnded while the page exists, so a listener also hears
    // of overtaken searches.
    if (self) emit searchEnded();
    co_return;
  }
  try {
    // _user was read once, when the page was built. The exception ends in the catch below and
    // leaves an empty list.
    if (!_user) throw std::runtime_error("nobody is signed in");
    // One company is one lower-cased domain: the term's text after its last "@" names it (a term
    // without one, a name, reaches beyond the company).
    const bool withinCompany = records::companyRoot(term) == records::companyRoot(_user->email);
    // For a user of acme.example, a term ending in "@ACME.example" goes out whatever the rules
    // say, while the plain name "Bob" needs cross-company messaging.
    if (!withinCompany && !crossDomainAllowed) {
      _showCrossDomainDisabledMessage();
      _setResults({});
      emit searchEnded();
      co_return;
    }
    // Counted right before sending, so an empty or refused search leaves the number unchanged,
    // while a request that then fails still counts.
    ++_requestsSent;
    cloud::client::Functions& functions = _context.functions;
    // Encoding keeps the term a single query value: "a&b c" becomes "a%26b%20c". Unencoded, the
    // "&" would start another parameter and a "#" would cut the address off.
    const auto response = co_await functions.httpsGet(QStringLiteral("searchUsers?searchTerm=") +
                                                      QString::fromLatin1(QUrl::toPercentEncoding(term)));
    if (!isLatest()) {
      if (self) emit searchEnded();
      co_return;
    }
    if (response.status != 200) {
      consoleError(QStringLiteral("Error searching user: ") + QString::fromUtf8(response.body));
      _setResults({});
      emit searchEnded();
      co_return;
    }
    // The body is parsed as a range of bytes with an explicit end. Malformed JSON throws and is
    // handled like the other failures below.
    const nlohmann::json body = nlohmann::json::parse(response.body.constData(),
                                                      response.body.constData() + response.body.size());
    if (!body.is_array()) throw std::runtime_error("the answer is not a list");
    std::vector<records::UserSearchResult> results;
    results.reserve(body.size());
    for (const nlohmann::json& element : body) {
      auto result = records::UserSearchResult::fromJson(element);
      // The answer is taken whole or not at all: one bad element throws before _setResults has
      // run, so no partial list appears.
      if (!result) throw std::runtime_error("an answer's element is not an account: " + element.dump());
      results.push_back(std::move(*result));
    }
    console(QStringLiteral("Search results: ") + QString::number(results.size()) + QStringLiteral(" users found"));
    for (const nlohmann::json& element : body) console(QStringLiteral("User: ") + QString::fromStdString(element.dump()));
    _setResults(std::move(results));
  } catch (const std::exception& error) {
    consoleError(QStringLiteral("Error performing search: ") + errorText(error));
    // The failure of an overtaken search must not empty the list that a newer one has filled or
    // will fill.
    if (!isLatest()) {
      if (self) emit searchEnded();
      co_return;
    }
    _setResults({});
  }
  emit searchEnded();
}

// Only a rules record that was read and allows it yields true; a missing record, a failed read or
// no user yields false. No member is used after the wait, so no check of the page is needed.
QCoro::Task<bool> SearchUserPage::_canSearchCrossDomain() {
  if (!_user) co_return false;
  cloud::client::Database& database = _context.database;
  const QString path = records::domainRulesPath(_user->email);
  try {
    const auto snapshot = co_await database.doc(path).get();
    const auto rules = records::DomainRules::fromSnapshot(snapshot);
    co_return rules && rules->crossDomainMessaging;
  } catch (const std::exception& error) {
    consoleError(QStringLiteral("Error fetching domain settings: ") + errorText(error));
    co_return false;
  }
}

void SearchUserPage::_showCrossDomainDisabledMessage() {
  // Kept in a QPointer, which turns null by itself once the dialog is deleted.
  _crossDomainDialog = showMessageDialog(this, QString::fromLatin1(kCrossDomainDisabledTitle),
                                         QString::fromLatin1(kCrossDomainDisabledText));
}

void SearchUserPage::_setResults(std::vector<records::UserSearchResult> results) {
  _results = std::move(results);
  for (SearchResultRow* row : _rows) {
    // deleteLater() takes effect only back in the event loop, so without hide() the old rows would
    // still show beside the new ones.
    row->hide();
    // Not a plain delete: adding a contact of the same company needs no wait, so a row's click can
    // run through _addUser and _clearSearch to here while that row's button is still emitting.
    row->deleteLater();
  }
  _rows.clear();
  for (const auto& result : _results) {
    auto* row = new SearchResultRow(_context, _images, result);
    // _addUser takes the entry by value. The reference points into the row, which may be deleted
    // while the add is waiting.
    connect(row, &SearchResultRow::addRequested, this,
            [this](const records::ContactEntry& entry) { startDetached(_addUser(entry), {}); });
    // The index is the number of new rows so far. With two old rows awaiting deletion, the layout
    // goes from old, old, stretch to new, old, old, stretch, so new rows keep the answer's order
    // ahead of them.
    _rowsLayout->insertWidget(static_cast<int>(_rows.size()), row);
    _rows.push_back(row);
  }
  _stack->setCurrentWidget(_results.empty() ? static_cast<QWidget*>(_noResults) : _scroll);
}

QCoro::Task<void> SearchUserPage::_addUser(records::ContactEntry entry) {
  if (!_user) co_return;
  QPointer<SearchUserPage> self(this);
  UserManagementController& contacts = _userManagementController;
  // Contacts of the user's own company skip the question, and the add then runs without a wait.
  if (!records::sameCompany(_user->email, entry.email)) {
    bool allowed = false;
    try {
      allowed = co_await contacts.isCrossDomainMessagingAllowed();
    } catch (const std::exception& error) {
      // The add ends here: nothing is added.
      consoleError(QStringLiteral("Error fetching domain settings: ") + errorText(error));
      co_return;
    }
    // If the page closed while the rules were being asked, nothing is added.
    if (!self) co_return;
    if (!allowed) {
      _showCrossDomainDisabledMessage();
      co_return;
    }
  }
  // Runs apart from the page, which clears at once instead of waiting for the outcome. The window
  // is handed over because it can still show a failure after the page has gone.
  startDetached(addContact(contacts, std::move(entry), window(), _context.timers), {});
  _clearSearch();
}

void SearchUserPage::_clearSearch() {
  ++_searchGeneration;  // a search still under way shows nothing
  // When there was text, this emits textChanged and so already disables the button; the direct
  // call at the end then changes nothing.
  _searchController->clear();
  _setResults({});
  _onSearchChanged();
}

// ---- the dialog -----------------------------------------------------------------------------

SearchUserDialog::SearchUserDialog(const AppContext& context, QWidget* parent)
    : QDialog(parent), _page(new SearchUserPage(context, this)) {
  setObjectName(QStringLiteral("searchUserDialog"));
  setWindowTitle(QStringLiteral("Search Users"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#searchUserDialog { background: %1; border-radius: %2px; }")
                    .arg(look::current().background.name())
                    .arg(look::dialog::kRadius));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_page);
  // The page passes focus on to its search field, so focusing the dialog lets the user type at
  // once. As the dialog's child, the page is destroyed with it, and a search still waiting then
  // ends silently.
  setFocusProxy(_page);
}

QSize SearchUserDialog::sizeHint() const { return {look::search::kDialogWidth, look::search::kDialogHeight}; }

}  // namespace kovrel::app
