/*
 * Cuts text to a maximum length in two ways. formatEditUpdate knows the text before the edit and
 * shortens just the inserted part, while validate sees only the result and cuts its end.
 */
#include "components/length_limiting_formatter.h"

#include <algorithm>

namespace kovrel::app {

LengthLimitingFormatter::LengthLimitingFormatter(int maxLength, QObject* parent)
    : QValidator(parent), _maxLength(maxLength) {}

QString LengthLimitingFormatter::formatEditUpdate(const QString& oldValue, const QString& newValue, int* cursor) const {
  if (newValue.size() <= _maxLength || newValue.size() <= oldValue.size()) return newValue;
  // The edit replaced the middle of the old text by `inserted`: what the two share at the front
  // and at the back stays.
  const qsizetype shorter = std::min(oldValue.size(), newValue.size());
  qsizetype front = 0;
  while (front < shorter && oldValue.at(front) == newValue.at(front)) ++front;
  qsizetype back = 0;
  // The bound keeps the shared back from overlapping the shared front: "aa" becoming "aaa" gives
  // front 2, back 0 and one inserted "a".
  while (back < shorter - front && oldValue.at(oldValue.size() - 1 - back) == newValue.at(newValue.size() - 1 - back)) {
    ++back;
  }
  const QString inserted = newValue.mid(front, newValue.size() - front - back);
  // With a limit of 5, "abcd" becoming "abXYZcd" keeps 4 characters around "XYZ", so room is 1 and
  // the result is "abXcd" with the cursor at 3.
  const qsizetype room = _maxLength - (newValue.size() - inserted.size());
  if (room <= 0) {
    if (cursor) *cursor = static_cast<int>(std::min<qsizetype>(front, oldValue.size()));
    return oldValue;
  }
  if (cursor) *cursor = static_cast<int>(front + room);
  return newValue.left(front) + inserted.left(room) + newValue.right(back);
}

QValidator::State LengthLimitingFormatter::validate(QString& input, int& position) const {
  if (input.size() > _maxLength) {
    input.truncate(_maxLength);
    // A cursor beyond the cut would point outside the text, so it moves back to the new end.
    position = std::min(position, _maxLength);
  }
  return Acceptable;
}

}  // namespace kovrel::app
