#pragma once

#include <QString>
#include <QValidator>

namespace kovrel::app {

// Keeps a field's text to `maxLength` characters. An edit that would go past the limit is cut at
// it: of what the edit inserts (a typed character, a paste), only as much is kept as fits, and the
// text around it stays. From a full field nothing more goes in. A text that is longer already (set
// by the program) may shrink, never grow.
class LengthLimitingFormatter : public QValidator {
  Q_OBJECT

 public:
  explicit LengthLimitingFormatter(int maxLength, QObject* parent = nullptr);

  int maxLength() const { return _maxLength; }

  // The edit check: the text the field takes when `oldValue` would become `newValue`; `cursor`,
  // when given, is moved to the end of the kept insertion.
  QString formatEditUpdate(const QString& oldValue, const QString& newValue, int* cursor = nullptr) const;
  // Without the text before the edit, the text is cut after its first maxLength characters.
  State validate(QString& input, int& position) const override;

 private:
  int _maxLength;
};

}  // namespace kovrel::app
