#include "components/numeric_text_formatter.h"

namespace kovrel::app {

namespace {

// A final "$" matches only at the very end of the text, not before a trailing line break as in
// Perl-style engines.
QString endAnchoredAtTheEnd(QString pattern) {
  if (pattern.endsWith(QLatin1Char('$')) && !pattern.endsWith(QStringLiteral("\\$"))) {
    pattern.chop(1);
    pattern += QStringLiteral("\\z");
  }
  return pattern;
}

}  // namespace

NumericTextFormatter::NumericTextFormatter(const QString& pattern, QObject* parent)
    : QValidator(parent), _pattern(endAnchoredAtTheEnd(pattern)) {}

QValidator::State NumericTextFormatter::validate(QString& input, int& /*position*/) const {
  return _pattern.match(input).hasMatch() ? Acceptable : Invalid;
}

QString NumericTextFormatter::formatEditUpdate(const QString& oldValue, const QString& newValue) const {
  return _pattern.match(newValue).hasMatch() ? newValue : oldValue;
}

}  // namespace kovrel::app
