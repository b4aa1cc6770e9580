#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QValidator>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;

namespace kovrel::app {

// The single-line field of the account forms: the theme's blue fill, a white hint, an error line
// beneath. Input rules (the formatters in their order, then `maxLength`) apply to what the user
// types or pastes; text the program sets with setText() is taken whole.
class MyTextField : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QString hintText;
    bool obscureText = false;
    std::optional<QString> errorText;
    // Applied in list order; the field takes ownership. A LengthLimitingFormatter among them cuts
    // at its limit in its place in the order.
    std::vector<QValidator*> inputFormatters;
    // The field's own limit, after the formatters: an edit past it is cut at it.
    std::optional<int> maxLength;
  };

  explicit MyTextField(Options options, QWidget* parent = nullptr);

  // The field's text input; the owning screen reads and sets its text.
  QLineEdit* controller() const { return _input; }
  QString text() const { return _input->text(); }
  // Sets the text as the program's, whole, past maxLength too (set longer texts through here
  // rather than through controller()).
  void setText(const QString& text);

  std::optional<QString> errorText() const { return _errorText; }
  void setErrorText(std::optional<QString> errorText);

 private:
  class InputRules;

  QLineEdit* _input;
  InputRules* _rules = nullptr;
  QLabel* _error;
  std::optional<QString> _errorText;
};

}  // namespace kovrel::app
