#include "domain_admin/edit_user_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include "domain_admin/portal_parts.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/theme.h"
#include "pages/form_card.h"
#include "records/user_record.h"

namespace kovrel::app {

namespace look = toolkit::theme;

const std::array<EditUserPage::Field, 6>& EditUserPage::fields() {
  static const std::array<Field, 6> kFields{{
      {records::kFirstName, "First Name"},
      {records::kMiddleName, "Middle Name"},
      {records::kLastName, "Last Name"},
      {records::kMobile, "Mobile"},
      {records::kCountry, "Country"},
      {records::kEmail, "Email"},
  }};
  return kFields;
}

EditUserPage::EditUserPage(const AppContext& context, portal::AccountRecord userDocument, OnSaved onSaved,
                           QWidget* parent)
    : QWidget(parent), _context(context), _userDocument(std::move(userDocument)), _onSaved(std::move(onSaved)) {
  setAutoFillBackground(true);
  QPalette page = palette();
  page.setColor(QPalette::Window, look::form::palette().background);
  page.setColor(QPalette::WindowText, look::form::palette().text);
  setPalette(page);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new portal::TitleBar(portal::TitleBar::Style::section, QString::fromLatin1(kTitle), this);
  _backButton = bar->addBack([this] { _close(); });
  _saveButton = bar->addTextAction(QStringLiteral("Save"), [this] { saveChanges(); });
  column->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(10, 10, 10, 10);
  auto* form = new QWidget(content);
  form->setMaximumWidth(look::admin::kEditFormWidth);
  form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // As wide as the page allows up to the form's width, centred: the fields show whole addresses.
  centre->addStretch(1);
  centre->addWidget(form, 100, Qt::AlignTop);
  centre->addStretch(1);
  auto* rows = new QVBoxLayout(form);
  rows->setSpacing(look::kSpacing / 2);

  const QString fieldStyle = QStringLiteral(
                                 "QLineEdit { border: 1px solid %1; border-radius: %2px; padding: 10px; background: %3;"
                                 " color: %4; font-size: %5pt; }"
                                 " QLineEdit:focus { border: 2px solid %6; }"
                                 " QLineEdit:read-only { background: %7; color: %8; }")
                                 .arg(look::form::palette().fieldBorder.name())
                                 .arg(look::form::kFieldRadius)
                                 .arg(look::form::palette().background.name(), look::form::palette().text.name())
                                 .arg(look::admin::kTablePoint)
                                 .arg(look::admin::kLinkBlue.name(), look::form::palette().surface.name(),
                                      look::form::palette().mutedText.name());
  for (const Field& field : fields()) {
    QLabel* label = FormCard::text(QString::fromLatin1(field.label), look::admin::kActionPoint,
                                   look::form::palette().mutedText, form);
    rows->addWidget(label);
    auto* edit = new QLineEdit(_userDocument.text(field.key), form);
    edit->setStyleSheet(fieldStyle);
    edit->setAccessibleName(QString::fromLatin1(field.label));
    // The address is the account's: shown, not changed.
    if (QLatin1String(field.key) == QLatin1String(records::kEmail)) edit->setReadOnly(true);
    label->setBuddy(edit);
    rows->addWidget(edit);
    QLabel* error = FormCard::text(QString(), look::kBodyPointSize, look::form::kErrorText, form);
    error->hide();
    rows->addWidget(error);
    rows->addSpacing(look::kSpacing);
    connect(edit, &QLineEdit::returnPressed, this, [this] { saveChanges(); });
    _controllers[field.key] = Input{edit, error};
  }
  rows->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);
  setFocusProxy(input(records::kFirstName));
}

EditUserPage::~EditUserPage() = default;

QLineEdit* EditUserPage::input(const char* key) const {
  const auto it = _controllers.find(key);
  return it == _controllers.end() ? nullptr : it->second.edit;
}

std::optional<QString> EditUserPage::errorOf(const char* key) const {
  const auto it = _controllers.find(key);
  if (it == _controllers.end() || it->second.error->isHidden()) return std::nullopt;
  return it->second.error->text();
}

bool EditUserPage::_validate() {
  bool valid = true;
  for (auto& [key, field] : _controllers) {
    QString message;
    if (field.edit->text().isEmpty()) {
      if (key == records::kFirstName) message = QString::fromLatin1(kFirstNameRequired);
      if (key == records::kMobile) message = QString::fromLatin1(kMobileRequired);
      if (key == records::kCountry) message = QString::fromLatin1(kCountryRequired);
    }
    field.error->setText(message);
    field.error->setVisible(!message.isEmpty());
    if (!message.isEmpty()) valid = false;
  }
  return valid;
}

QCoro::Task<void> EditUserPage::saveChanges() {
  if (_saving) co_return;
  if (!_validate()) co_return;
  QPointer<EditUserPage> self(this);
  _saving = true;
  const cloud::Map saved = records::UserRecord::administratorEdit(
      input(records::kFirstName)->text(), input(records::kMiddleName)->text(), input(records::kLastName)->text(),
      input(records::kMobile)->text(), input(records::kCountry)->text());
  const cloud::client::DocumentReference record = _userDocument.reference;
  try {
    co_await record.update(saved);
  } catch (const std::exception& error) {
    portal::console(QStringLiteral("Error updating user: ") + portal::errorText(error));
    if (!self) co_return;
    _saving = false;
    portal::showSnackBar(this, failureText(error), _context.timers);
    emit saveEnded(false);
    co_return;
  }
  if (!self) co_return;
  _saving = false;
  for (const auto& [key, value] : saved) _userDocument.data[key] = value;
  if (_onSaved) _onSaved(saved);
  emit saveEnded(true);
  _close();
}

void EditUserPage::_close() {
  if (auto* stack = toolkit::PageStack::of(this); stack && stack->top() == this) stack->pop();
}

}  // namespace kovrel::app
