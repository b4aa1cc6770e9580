#pragma once

#include <QRegularExpression>
#include <QValidator>

namespace kovrel::app {

// Accepts an edit only when the whole resulting text matches `pattern`; anything else is refused
// whole, so the field keeps its old text, selection and cursor. The account forms use "^[0-9+]*$"
// for the country code and the mobile number.
class NumericTextFormatter : public QValidator {
  Q_OBJECT

 public:
  static constexpr const char* kDigitsAndPlus = "^[0-9+]*$";

  explicit NumericTextFormatter(const QString& pattern = QString::fromLatin1(kDigitsAndPlus), QObject* parent = nullptr);

  State validate(QString& input, int& position) const override;
  // The edit check by itself: `newValue` when it matches, else `oldValue`.
  QString formatEditUpdate(const QString& oldValue, const QString& newValue) const;

 private:
  QRegularExpression _pattern;
};

}  // namespace kovrel::app
