#pragma once

// The registration screen of a company's first account: that account becomes the administrator of
// its e-mail domain, the domain gets its default rules and a registration entry marks it taken.
// Later addresses of a registered domain are refused here; the administrator creates them.
// The screen never navigates: the new account is signed in and the authentication gate switches.

#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "components/my_text_field.h"
#include "context.h"

class QPushButton;

namespace kovrel::app {

class AuthService;
class FormCard;
class MyButton;

// The account forms' fields, their input rules while typing and the checks of their submit, shared
// by the registration screen and the administrator's create-user form. Lengths count the
// characters as typed; only a text of length 0 is empty. The typing limits are the checks'
// numbers, so the checks only catch text the program put in.
namespace account_form {

inline constexpr int kNameMaxLength = 30;
inline constexpr int kEmailMaxLength = 50;
inline constexpr int kCountryMaxLength = 30;
inline constexpr int kCountryCodeMaxLength = 3;
inline constexpr int kMobileMaxLength = 10;
inline constexpr int kPasswordMaxLength = 30;
inline constexpr const char* kDefaultCountryCode = "+1";

enum class Field { firstName, middleName, lastName, email, country, countryCode, mobile, password, confirmPassword };
enum class Form { registration, createUser };

// Hint, obscuring and input rules of `field`.
MyTextField::Options fieldOptions(Field field);

struct Input {
  QString firstName;
  QString middleName;
  QString lastName;
  QString email;
  QString mobile;
  QString password;
  QString confirmPassword;
};

// The checks of `form` in their order: the fields whose checks passed (each clears its error
// text), and the first failing field with its message, if one fails. A failing password check is
// shown as a snack bar, every other one under its field.
struct Verdict {
  std::vector<Field> passed;
  std::optional<Field> failed;
  QString message;
};
Verdict check(Form form, const Input& input);

// The form's nine fields, made (owned by `owner`) and laid out into `column` as both account forms
// show them: names, address and country one under another, the country code beside the mobile
// number, then the two passwords. The country comes from its dialog only; Enter in any other field
// calls `submit`; Tab goes through the fields in that order.
struct Fields {
  Fields(QWidget* owner, QVBoxLayout* column, const std::function<void()>& submit);

  MyTextField* field(Field field) const;
  Input input() const;
  // Where Tab goes after the last field.
  QWidget* lastInTabOrder() const { return confirmPassword->controller(); }

  MyTextField* firstName;
  MyTextField* middleName;
  MyTextField* lastName;
  MyTextField* email;
  MyTextField* country;
  MyTextField* countryCode;
  MyTextField* mobile;
  MyTextField* password;
  MyTextField* confirmPassword;
};

// The stored mobile number: the code immediately followed by the number.
inline QString mobileNumber(const QString& countryCode, const QString& mobile) { return countryCode + mobile; }

}  // namespace account_form

class RegisterPage : public QWidget {
  Q_OBJECT

 public:
  // The account service is the context's app-wide AuthService, looked up once the form's checks
  // have passed.
  RegisterPage(const AppContext& context, std::function<void()> onTogglePage, QWidget* parent = nullptr);
  ~RegisterPage() override;

  MyTextField* field(account_form::Field field) const;
  MyButton* signUpButton() const { return _signUpButton; }
  QPushButton* loginNowLink() const { return _loginNow; }

  // Puts a chosen country entry into the country field, as a choice in the country dialog does.
  void setCountry(const QString& country);

  // "Sign Up": checks the form, then registers the account and its company.
  QCoro::Task<void> signUp();

  bool isBusy() const;

 private:
  // Applies the form's checks; false (with the message shown) when one fails.
  bool _validate();
  void _showSnackBar(const QString& text);
  AuthService& _authService();

  AppContext _context;
  std::function<void()> _onTogglePage;

  FormCard* _card = nullptr;
  std::optional<account_form::Fields> _fields;
  MyButton* _signUpButton = nullptr;
  QPushButton* _loginNow = nullptr;
};

}  // namespace kovrel::app
