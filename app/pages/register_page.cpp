#include "pages/register_page.h"

#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "components/country_selection_dialog.h"
#include "components/length_limiting_formatter.h"
#include "components/my_button.h"
#include "components/numeric_text_formatter.h"
#include "components/restricted_account.h"
#include "kovrel/cloud/client/collection_reference.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/document_reference.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "pages/form_card.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/registration_entry.h"
#include "records/user_record.h"
#include "services/auth/auth_service.h"

namespace kovrel::app {

namespace account_form {

namespace {

// Keeps only ASCII letters and white space of an edit, so a typed digit changes nothing and a
// pasted "Anne-Marie" arrives as "AnneMarie".
class NameFilter : public QValidator {
 public:
  // Rewrites the edit in place and reports Acceptable in every case, since what is left is valid
  // by then. The cursor moves back by the number of characters dropped before it: "Jo3hn" with the
  // cursor at 3 becomes "John" with the cursor at 2.
  State validate(QString& input, int& position) const override {
    QString kept;
    kept.reserve(input.size());
    int keptBeforeCursor = 0;
    for (qsizetype i = 0; i < input.size(); ++i) {
      const QChar c = input.at(i);
      const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c.isSpace();
      if (!allowed) continue;
      kept.append(c);
      if (i < position) ++keptBeforeCursor;
    }
    input = kept;
    position = keptBeforeCursor;
    return Acceptable;
  }
};

MyTextField::Options options(const char* hint, std::vector<QValidator*> formatters, bool obscure = false) {
  MyTextField::Options result;
  result.hintText = QString::fromUtf8(hint);
  result.obscureText = obscure;
  result.inputFormatters = std::move(formatters);
  return result;
}

QString maximumMessage(int limit, const char* what) {
  return QStringLiteral("Maximum %1 characters allowed for %2").arg(limit).arg(QString::fromUtf8(what));
}

}  // namespace

MyTextField::Options fieldOptions(Field field) {
  const auto atMost = [](int limit) { return new LengthLimitingFormatter(limit); };
  switch (field) {
    case Field::firstName:
    case Field::middleName:
    case Field::lastName: {
      const char* hint = field == Field::firstName    ? "First Name *"
                         : field == Field::middleName ? "Middle Name"
                                                      : "Last Name *";
      // The limit first, then the filter: a long paste is cut at 30 before its other characters go.
      return options(hint, {atMost(kNameMaxLength), new NameFilter});
    }
    case Field::email:
      return options("Work Email *", {atMost(kEmailMaxLength)});
    case Field::country:
      return options("Country *", {atMost(kCountryMaxLength)});
    case Field::countryCode: {
      MyTextField::Options code = options(kDefaultCountryCode, {new NumericTextFormatter});
      code.maxLength = kCountryCodeMaxLength;
      return code;
    }
    case Field::mobile:
      return options("Mobile *", {new NumericTextFormatter, atMost(kMobileMaxLength)});
    case Field::password:
      return options("Password *", {atMost(kPasswordMaxLength)}, true);
    case Field::confirmPassword:
      return options("Confirm Password *", {atMost(kPasswordMaxLength)}, true);
  }
  return {};
}

// Tests one rule after another and returns at the first that fails, with the fields passed up to
// there. Equal passwords and an empty mobile give passed = {password} and failed = mobile; nothing
// is said about the names or the email. The lengths are QString sizes, so they count UTF-16 units,
// and a text of exactly the maximum passes.
Verdict check(Form form, const Input& input) {
  Verdict verdict;
  // Completes the verdict in place and returns a copy, so the fields already in passed go along
  // with the failure.
  const auto fail = [&verdict](Field field, QString message) {
    verdict.failed = field;
    verdict.message = std::move(message);
    return verdict;
  };

  if (input.password != input.confirmPassword) return fail(Field::password, QStringLiteral("Passwords do not match!"));
  verdict.passed.push_back(Field::password);

  if (input.mobile.isEmpty()) return fail(Field::mobile, QStringLiteral("Mobile number is required"));
  if (input.mobile.size() > kMobileMaxLength) return fail(Field::mobile, maximumMessage(kMobileMaxLength, "mobile number"));
  verdict.passed.push_back(Field::mobile);

  if (input.firstName.isEmpty()) return fail(Field::firstName, QStringLiteral("First Name is required"));
  if (input.firstName.size() > kNameMaxLength) return fail(Field::firstName, maximumMessage(kNameMaxLength, "First Name"));
  verdict.passed.push_back(Field::firstName);

  // The registration form goes from the first name straight to the email; the createUser form also
  // tests the middle name, which may be empty, and the last name, which may not.
  if (form == Form::createUser) {
    if (input.middleName.size() > kNameMaxLength) {
      return fail(Field::middleName, maximumMessage(kNameMaxLength, "Middle Name"));
    }
    verdict.passed.push_back(Field::middleName);
    if (input.lastName.isEmpty()) return fail(Field::lastName, QStringLiteral("Last Name is required"));
    if (input.lastName.size() > kNameMaxLength) return fail(Field::lastName, maximumMessage(kNameMaxLength, "Last Name"));
    verdict.passed.push_back(Field::lastName);
  }

  if (input.email.isEmpty()) return fail(Field::email, QStringLiteral("Email is required"));
  if (input.email.size() > kEmailMaxLength) return fail(Field::email, maximumMessage(kEmailMaxLength, "email"));
  verdict.passed.push_back(Field::email);
  // failed is still unset here, which is how _validate() recognises success.
  return verdict;
}

Fields::Fields(QWidget* owner, QVBoxLayout* column, const std::function<void()>& submit)
    : firstName(new MyTextField(fieldOptions(Field::firstName), owner)),
      middleName(new MyTextField(fieldOptions(Field::middleName), owner)),
      lastName(new MyTextField(fieldOptions(Field::lastName), owner)),
      email(new MyTextField(fieldOptions(Field::email), owner)),
      country(new MyTextField(fieldOptions(Field::country), owner)),
      countryCode(new MyTextField(fieldOptions(Field::countryCode), owner)),
      mobile(new MyTextField(fieldOptions(Field::mobile), owner)),
      password(new MyTextField(fieldOptions(Field::password), owner)),
      confirmPassword(new MyTextField(fieldOptions(Field::confirmPassword), owner)) {
  countryCode->setText(QString::fromLatin1(kDefaultCountryCode));
  attachCountrySelection(country);

  for (MyTextField* field : {firstName, middleName, lastName, email, country}) column->addWidget(field);
  auto* mobileRow = new QHBoxLayout;
  mobileRow->setSpacing(toolkit::theme::kSpacing);
  countryCode->setFixedWidth(toolkit::theme::form::kCountryCodeWidth);
  mobileRow->addWidget(countryCode, 0, Qt::AlignTop);
  mobileRow->addWidget(mobile, 1, Qt::AlignTop);
  column->addLayout(mobileRow);
  column->addWidget(password);
  column->addWidget(confirmPassword);

  QWidget* previous = nullptr;
  for (MyTextField* field : {firstName, middleName, lastName, email, country, countryCode, mobile, password,
                             confirmPassword}) {
    if (previous) QWidget::setTabOrder(previous, field->controller());
    previous = field->controller();
    // Enter anywhere in the form submits it (the country field opens its dialog instead).
    if (field != country) QObject::connect(field->controller(), &QLineEdit::returnPressed, owner, submit);
  }
}

MyTextField* Fields::field(Field field) const {
  switch (field) {
    case Field::firstName: return firstName;
    case Field::middleName: return middleName;
    case Field::lastName: return lastName;
    case Field::email: return email;
    case Field::country: return country;
    case Field::countryCode: return countryCode;
    case Field::mobile: return mobile;
    case Field::password: return password;
    case Field::confirmPassword: return confirmPassword;
  }
  return nullptr;
}

Input Fields::input() const {
  return {firstName->text(), middleName->text(), lastName->text(), email->text(),
          mobile->text(),    password->text(),   confirmPassword->text()};
}

}  // namespace account_form

namespace {

namespace look = toolkit::theme;
using account_form::Field;


void console(const QString& line) { qInfo().noquote() << line; }

}  // namespace

RegisterPage::RegisterPage(const AppContext& context, std::function<void()> onTogglePage, QWidget* parent)
    : QWidget(parent), _context(context), _onTogglePage(std::move(onTogglePage)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // No tap handler of its own: free taps here belong to the app-wide presence detector.
  _card = new FormCard(look::form::kRegistrationWidth, {}, this);
  outer->addWidget(_card);

  const look::Palette& colours = look::form::palette();
  QVBoxLayout* body = _card->body();

  QLabel* title = FormCard::text(QStringLiteral("Admin Registration"), look::form::kTitlePoint, colours.text, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setAlignment(Qt::AlignCenter);
  body->addWidget(title);
  QLabel* subtitle =
      FormCard::text(QStringLiteral("Let's create an account for you!"), look::form::kSubtitlePoint, colours.mutedText, this);
  subtitle->setAlignment(Qt::AlignCenter);
  body->addWidget(subtitle);
  body->addSpacing(look::kSpacing);

  _fields.emplace(this, body, [this] { signUp(); });

  _signUpButton = new MyButton(QStringLiteral("Sign Up"), [this] { signUp(); }, this);
  body->addSpacing(look::kSpacing);
  body->addWidget(_signUpButton);

  auto* loginRow = new QHBoxLayout;
  loginRow->setSpacing(look::kSpacing / 2);
  loginRow->addStretch(1);
  loginRow->addWidget(FormCard::text(QStringLiteral("Already a member?"), look::kBodyPointSize, colours.mutedText, this));
  _loginNow = FormCard::link(QStringLiteral("Login Now"), colours.primary, this);
  loginRow->addWidget(_loginNow);
  loginRow->addStretch(1);
  body->addLayout(loginRow);
  connect(_loginNow, &QPushButton::clicked, this, [this] {
    if (_onTogglePage) _onTogglePage();
  });

  setTabOrder(_fields->lastInTabOrder(), _signUpButton);
  setTabOrder(_signUpButton, _loginNow);
  setFocusProxy(_fields->firstName->controller());
}

RegisterPage::~RegisterPage() = default;

MyTextField* RegisterPage::field(Field field) const { return _fields->field(field); }

bool RegisterPage::isBusy() const { return _card->isBusy(); }

void RegisterPage::setCountry(const QString& country) { _fields->country->setText(country); }

AuthService& RegisterPage::_authService() { return _context.services.lookup<AuthService>(); }

bool RegisterPage::_validate() {
  const account_form::Verdict verdict = account_form::check(account_form::Form::registration, _fields->input());
  for (Field passed : verdict.passed) field(passed)->setErrorText(std::nullopt);
  if (!verdict.failed) return true;
  if (*verdict.failed == Field::password) {
    _showSnackBar(verdict.message);
  } else {
    field(*verdict.failed)->setErrorText(verdict.message);
  }
  return false;
}

QCoro::Task<void> RegisterPage::signUp() {
  QPointer<RegisterPage> self(this);
  if (!_validate()) co_return;
  const QString email = _fields->email->text();
  if (isRestrictedEmail(email)) {
    showRestrictedAccountMessage(email, [this](const QString& text, std::chrono::milliseconds) { _showSnackBar(text); });
    co_return;
  }

  // Everything the registration needs is taken now: once the account exists the gate replaces
  // this page, and the domain's rules and registration entry are still written after that.
  records::NewAccount account;
  account.email = email;
  account.firstName = _fields->firstName->text();
  account.middleName = _fields->middleName->text();
  account.lastName = _fields->lastName->text();
  account.mobile = account_form::mobileNumber(_fields->countryCode->text(), _fields->mobile->text());
  account.country = _fields->country->text();
  account.isAdmin = true;
  const QString password = _fields->password->text();
  AuthService& auth = _authService();
  cloud::client::Database& database = _context.database;
  BusyScope busy(_card);

  bool registered = false;
  try {
    registered = co_await auth.checkIfDomainRegistered(records::emailDomain(email));
  } catch (const std::exception& error) {
    console(QStringLiteral("Error looking up the registration of the domain: ") + QString::fromUtf8(error.what()));
    co_return;
  }
  if (!self) co_return;
  if (registered) {
    QDialog* dialog = toolkit::showMessage(
        this, QStringLiteral("Account in Use"),
        QStringLiteral("This account is already in use. Contact admin in your company or Kovrel Support!"));
    if (auto* ok = dialog->findChild<QPushButton*>()) ok->setText(QStringLiteral("Ok"));
    co_return;
  }

  try {
    co_await auth.signUpWithEmailandPassword(account.email, password, account.firstName, account.lastName,
                                             account.middleName, account.mobile, account.country);
    // Only the domain's administrator may write its rules, so they follow the account record.
    co_await database.doc(records::domainRulesPath(account.email)).set(records::DomainRules::registrationDefaults().toMap(), false);
    co_await database.collection(records::registrationEntriesPath()).add(records::RegistrationEntry::of(account).toMap());
  } catch (const std::exception& error) {
    const QString text = failureText(error);
    console(QStringLiteral("Error during registration: ") + text);
    if (self) _showSnackBar(text);
  }
}

void RegisterPage::_showSnackBar(const QString& text) { toolkit::SnackBar::show(this, text, _context.timers); }

}  // namespace kovrel::app
