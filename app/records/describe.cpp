/*
 * Turns a stored value into one line of text by switching on its kind. Lists and maps call
 * describe again for each element, so nested data comes out in nested brackets, and an empty list
 * gives "[]".
 */
#include "records/describe.h"

#include <QStringList>

#include "kovrel/cloud/wire.h"

namespace kovrel::app::records {

QString describe(const cloud::Value& value) {
  switch (value.kind()) {
    case cloud::Value::Kind::Null: return QStringLiteral("null");
    case cloud::Value::Kind::Bool: return value.asBool() ? QStringLiteral("true") : QStringLiteral("false");
    case cloud::Value::Kind::Integer: return QString::number(value.asInteger());
    // Uses Qt's default of six significant digits, so 1234567.0 shows as "1.23457e+06": fit for
    // display, not for reading the number back.
    case cloud::Value::Kind::Double: return QString::number(value.asDouble());
    case cloud::Value::Kind::Text: return QString::fromStdString(value.asText());
    case cloud::Value::Kind::Timestamp: return QString::fromStdString(cloud::wire::formatTimestamp(value.asTimestamp()));
    case cloud::Value::Kind::GeoPoint:
      return QStringLiteral("(%1, %2)").arg(value.asGeoPoint().latitude).arg(value.asGeoPoint().longitude);
    case cloud::Value::Kind::List: {
      QStringList items;
      for (const cloud::Value& item : value.asList()) items << describe(item);
      return '[' + items.join(QStringLiteral(", ")) + ']';
    }
    case cloud::Value::Kind::Map: {
      QStringList entries;
      for (const auto& [key, item] : value.asMap()) entries << QString::fromStdString(key) + QStringLiteral(": ") + describe(item);
      return '{' + entries.join(QStringLiteral(", ")) + '}';
    }
    // These two kinds stand for work the server does on a write, so they hold no plain value to
    // print and leave the switch for the shared text below.
    case cloud::Value::Kind::ServerTime:
    case cloud::Value::Kind::ArrayUnion: break;
  }
  return QStringLiteral("(write transform)");
}

}  // namespace kovrel::app::records
