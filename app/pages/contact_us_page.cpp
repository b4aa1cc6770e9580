/*
 * Builds a form with a topic, the user's e-mail and a comment, and sends it through a cloud
 * function. Submit starts handleSubmit, which validates the comment, packs a ContactUsRequest into
 * a map, awaits the answer, then shows a dialog and emits submitted with the outcome. Only one
 * request is under way at a time, kept so by _submitting. The character counter runs beside this
 * on every edit and does not block typing; the limit is enforced on submit.
 */
#include "pages/contact_us_page.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "asset_path.h"
#include "components/dialog_frame.h"
#include "components/page_bar.h"
#include "deployment_settings.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/functions.h"
#include "kovrel/cloud/client/https_callable.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/theme.h"
#include "records/describe.h"
#include "records/fields.h"
#include "services/async.h"

namespace kovrel::app {

namespace look = toolkit::theme;
namespace pages = toolkit::theme::menuPages;

namespace {

// The first three are keys of the request; kMessage is the key read from the answer.
constexpr const char* kUserEmail = "userEmail";
constexpr const char* kSelectedOption = "selectedOption";
constexpr const char* kComments = "comments";
constexpr const char* kMessage = "message";

// Built from pointer and length, so the setting need not end in a zero byte.
QString supportAddress() {
  return QString::fromUtf8(deployment::kSupportEmail.data(), static_cast<qsizetype>(deployment::kSupportEmail.size()));
}

// Plain text, so an e-mail address shown through it is never read as markup. The parent owns the
// label.
QLabel* formText(const QString& text, bool bold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = look::bodyFont();
  font.setPointSize(pages::kFormPoint);
  font.setBold(bold);
  label->setFont(font);
  return label;
}

}  // namespace

// Without an e-mail the key is still sent, with a null value, so the map has the same three keys
// each time.
cloud::Map ContactUsRequest::toMap() const {
  return {{kUserEmail, userEmail ? records::fields::text(*userEmail) : cloud::Value(nullptr)},
          {kSelectedOption, records::fields::text(selectedOption)},
          {kComments, records::fields::text(comments)}};
}

// Built on the first call and kept, so the returned reference stays valid. The chosen entry is
// sent as its visible text, so rewording one here also changes what the function receives.
const QStringList& ContactUsPage::topics() {
  static const QStringList topics{QStringLiteral("Billing"), QStringLiteral("Sales"), QStringLiteral("Plan"),
                                  QStringLiteral("Technical Support"), QStringLiteral("Others")};
  return topics;
}

// Returns the problem to show, or an empty text when the comment is accepted. The size is in
// UTF-16 units, as in the counter, so a character beyond the basic plane counts as two. Exactly
// kLimit passes; one more does not.
QString ContactUsPage::validate(const QString& comment) {
  if (comment.isEmpty()) return QString::fromLatin1(kEmptyComment);
  if (comment.size() > kLimit) return QString::fromLatin1(kTooLong);
  return {};
}

QString ContactUsPage::successText() {
  return QStringLiteral("Our team will get back to you within 24 hours. Alternatively you can write to ") +
         supportAddress();
}

QString ContactUsPage::failureText() {
  return QStringLiteral("Your message could not be sent. Please try again or write to ") + supportAddress();
}

ContactUsPage::ContactUsPage(const AppContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("contactUsPage"));
  fillPageBackground(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new PageBar(QStringLiteral("Contact Us"), pages::kBarFill, pages::kBarText, this);
  // A page pushed over the home page: the arrow leads back to it.
  _back = bar->addBackArrow();
  bar->setLogo(QPixmap(assetPath(QStringLiteral("logo.png"))), pages::kContactLogoSize);
  _submit = bar->addAction(QStringLiteral("Submit"), pages::kBarText);
  column->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Made without a parent: the scroll area takes ownership in setWidget below.
  auto* content = new QWidget();
  auto* form = new QVBoxLayout(content);
  form->setContentsMargins(look::kPagePadding, look::kPagePadding, look::kPagePadding, look::kPagePadding);
  form->setSpacing(look::kSpacing);

  form->addWidget(formText(QStringLiteral("Select one"), false, content));
  _topic = new QComboBox(content);
  // Filling an empty combo box selects its first entry, so a topic is chosen even if the user
  // never opens it.
  _topic->addItems(topics());
  _topic->setAccessibleName(QStringLiteral("Select one"));
  _topic->setMinimumHeight(look::kButtonHeight - 8);
  form->addWidget(_topic);
  form->addSpacing(look::kPagePadding);

  form->addWidget(formText(QStringLiteral("Your Email"), true, content));
  const auto user = _context.auth.currentUser();
  // Read once, when the page is built; handleSubmit asks for the current user again.
  _email = formText(user && !user->email.isEmpty() ? user->email : QStringLiteral("No email available"), false, content);
  form->addWidget(_email);
  form->addSpacing(look::kPagePadding);

  form->addWidget(formText(QStringLiteral("Write your comments (Max 1000 characters)"), true, content));
  _comment = new QPlainTextEdit(content);
  _comment->setPlaceholderText(QStringLiteral("Enter your comments here"));
  _comment->setAccessibleName(QStringLiteral("Comments"));
  const QFontMetrics metrics(_comment->font());
  // Room for the set number of lines plus padding above and below: a line spacing of 17, 5 lines
  // and a padding of 16 would give 17 * 5 + 2 * 16 = 117.
  _comment->setFixedHeight(metrics.lineSpacing() * pages::kCommentLines + 2 * look::kPagePadding);
  form->addWidget(_comment);
  _validation = new QLabel(content);
  _validation->setTextFormat(Qt::PlainText);
  QPalette red = _validation->palette();
  red.setColor(QPalette::WindowText, look::current().error);
  _validation->setPalette(red);
  _validation->hide();
  form->addWidget(_validation);
  _counter = formText(QString(), false, content);
  form->addWidget(_counter);
  form->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  connect(_back, &QToolButton::clicked, this, [this] {
    // Outside a page stack there is nothing to go back to, and the arrow does nothing.
    if (auto* stack = toolkit::PageStack::of(this)) stack->pop();
  });
  connect(_comment, &QPlainTextEdit::textChanged, this, &ContactUsPage::_updateCharCount);
  connect(_submit, &QPushButton::clicked, this, [this] { startDetached(handleSubmit(), {}); });
  // No edit has happened yet, so the counter is filled once by hand, starting at 0.
  _updateCharCount();
}

QString ContactUsPage::chosenTopic() const { return _topic->currentText(); }

void ContactUsPage::_updateCharCount() {
  _charCount = static_cast<int>(_comment->toPlainText().size());
  _counter->setText(QStringLiteral("Character count: ") + QString::number(_charCount) + QLatin1Char('/') +
                    QString::number(kLimit));
  QPalette colours = _counter->palette();
  // The same comparison as in validate: the colour changes at the first character that would make
  // a submit fail.
  colours.setColor(QPalette::WindowText, _charCount > kLimit ? pages::kCounterOver : look::current().text);
  _counter->setPalette(colours);
}

// Whatever touches the page after the await must come after the check of self, because the page
// may be closed while the request is under way.
QCoro::Task<void> ContactUsPage::handleSubmit() {
  // A second click while an answer is awaited is ignored, so the same comment is not sent twice.
  if (_submitting) co_return;
  const QString comment = _comment->toPlainText();
  const QString problem = validate(comment);
  // Set even when there is no problem, which clears the message of an earlier attempt.
  _validation->setText(problem);
  _validation->setVisible(!problem.isEmpty());
  if (!problem.isEmpty()) co_return;
  const auto user = _context.auth.currentUser();
  // Signed out since the page was built: nothing is sent and submitted is not emitted.
  if (!user) co_return;

  ContactUsRequest request;
  // An empty e-mail leaves the field unset, which toMap sends as null.
  if (!user->email.isEmpty()) request.userEmail = user->email;
  request.selectedOption = chosenTopic();
  request.comments = comment;
  const cloud::Map requestData = request.toMap();
  qInfo().noquote() << QStringLiteral("Sending the following data: ") + records::describe(requestData);

  QPointer<ContactUsPage> self(this);
  // A copy in the coroutine's own frame, so the call does not depend on a member of a page that
  // may be gone.
  const AppContext context = _context;
  // Set only after the last early return, so none of those can leave the page locked.
  _submitting = true;
  bool sent = false;
  try {
    const cloud::Value answer = co_await context.functions.httpsCallable(QString::fromLatin1(kFunction)).call(requestData);
    qInfo().noquote() << QStringLiteral("Result: ") + records::describe(answer);
    // An answer that is not a map yields no message, and an empty optional never equals the
    // expected text. Success therefore takes exactly kEmailsSent; a call that returns normally
    // with anything else counts as failed.
    const auto message = answer.isMap() ? records::fields::textOf(answer.asMap(), kMessage) : std::nullopt;
    sent = message == QLatin1String(kEmailsSent);
  } catch (const std::exception& error) {
    // An exception only needs logging here: sent is still false, so the failure dialog follows
    // below.
    qWarning().noquote() << QStringLiteral("Error: ") + QString::fromUtf8(error.what());
  }
  if (!self) co_return;
  // Cleared after success and failure alike, so the user can submit again.
  _submitting = false;
  if (sent) {
    _showDialog(QString::fromLatin1(kSucceededTitle), successText());
  } else {
    _showDialog(QString::fromLatin1(kFailedTitle), failureText());
  }
  emit submitted(sent);
}

void ContactUsPage::_showDialog(const QString& title, const QString& message) {
  showMessageDialog(this, title, message);
}

}  // namespace kovrel::app
