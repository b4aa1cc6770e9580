#include "store/stored_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::server {

namespace {

// Anything the fast readers do not take.
struct Unread {};

bool isTag(std::string_view key) { return !key.empty() && key.front() == '$'; }

// The stored bytes, read front to back: as values (value()), or as their wire text (text(), which
// with no output only checks what it would write). Both take exactly the same bytes, and the text
// of what they take is what cloud::wire::appendText() writes for the values value() builds:
// text() takes a map only with its keys in the order of a cloud::Map (the order the store writes
// them in), and "$map" only around keys that need it (as the store writes it).
class StoredBytes {
 public:
  StoredBytes(std::span<const std::uint8_t> bytes, std::string* out)
      : _at(bytes.data()), _end(bytes.data() + bytes.size()), _out(out) {}

  bool done() const { return _at == _end; }

  // The document's fields: an object whose keys are plain, or one "$map" holding them.
  cloud::Map fields() {
    const std::uint64_t size = mapSize(byte());
    if (size == 1) {
      std::string key(string(byte()));
      if (isTag(key)) {
        if (key != "$map") throw Unread{};
        return mapBody(mapSize(byte()), 0);
      }
      cloud::Map map;
      map.emplace(std::move(key), value(1));
      return map;
    }
    return plainMap(size, 0);
  }

  // The text of the fields: what appendText() writes for fields().
  void fieldsText() {
    const std::uint64_t size = mapSize(byte());
    if (size == 1) {
      const auto* mark = _at;
      const auto key = string(byte());
      if (isTag(key)) {
        if (key != "$map") throw Unread{};
        return mapBodyText(mapSize(byte()), 0);
      }
      _at = mark;
    }
    plainMapText(size, 0);
  }

  // Only the top-level fields `names` lists; the others are read as fieldsText() reads them.
  cloud::Map someFields(std::span<const std::string> names) {
    std::uint64_t size = mapSize(byte());
    bool wrappedBody = false;
    if (size == 1) {
      const auto* mark = _at;
      const auto key = string(byte());
      if (isTag(key)) {
        if (key != "$map") throw Unread{};
        size = mapSize(byte());
        wrappedBody = true;
      } else {
        _at = mark;
      }
    }
    cloud::Map map;
    std::string_view previous;
    bool tagged = false;
    for (std::uint64_t i = 0; i < size; ++i) {
      const auto key = string(byte());
      if (isTag(key)) {
        if (!wrappedBody) throw Unread{};
        tagged = true;
      }
      if (i > 0 && !(previous < key)) throw Unread{};
      previous = key;
      if (std::find(names.begin(), names.end(), key) != names.end()) {
        const auto* start = _at;
        text(1);  // checked as the text takes it, too
        _at = start;
        map.emplace_hint(map.end(), std::string(key), value(1));
      } else {
        text(1);
      }
    }
    if (wrappedBody && !tagged) throw Unread{};
    return map;
  }

 private:
  std::uint8_t byte() {
    if (_at == _end) throw Unread{};
    return *_at++;
  }

  std::uint64_t bigEndian(int bytes) {
    if (_end - _at < bytes) throw Unread{};
    std::uint64_t n = 0;
    for (int i = 0; i < bytes; ++i) n = (n << 8) | *_at++;
    return n;
  }

  std::uint64_t mapSize(std::uint8_t head) {
    if ((head & 0xF0) == 0x80) return head & 0x0F;
    if (head == 0xDE) return bigEndian(2);
    if (head == 0xDF) return bigEndian(4);
    throw Unread{};
  }

  // A string's bytes, in place.
  std::string_view string(std::uint8_t head) {
    std::uint64_t size = 0;
    if ((head & 0xE0) == 0xA0) size = head & 0x1F;
    else if (head == 0xD9) size = bigEndian(1);
    else if (head == 0xDA) size = bigEndian(2);
    else if (head == 0xDB) size = bigEndian(4);
    else throw Unread{};
    if (static_cast<std::uint64_t>(_end - _at) < size) throw Unread{};
    const std::string_view text(reinterpret_cast<const char*>(_at), static_cast<std::size_t>(size));
    _at += size;
    return text;
  }

  static void enter(int depth) {
    if (depth >= cloud::wire::kMaxDepth) throw Unread{};
  }

  double number() {
    const std::uint8_t head = byte();
    if (head == 0xCA || head == 0xCB) return floating(head);
    return static_cast<double>(integer(head));
  }

  double floating(std::uint8_t head) {
    if (head == 0xCA) {
      const auto bits = static_cast<std::uint32_t>(bigEndian(4));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return static_cast<double>(f);
    }
    const std::uint64_t bits = bigEndian(8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  std::int64_t integer(std::uint8_t head) {
    if (head <= 0x7F) return head;
    if (head >= 0xE0) return static_cast<std::int8_t>(head);
    switch (head) {
      case 0xCC: return static_cast<std::int64_t>(bigEndian(1));
      case 0xCD: return static_cast<std::int64_t>(bigEndian(2));
      case 0xCE: return static_cast<std::int64_t>(bigEndian(4));
      case 0xCF: {
        const std::uint64_t n = bigEndian(8);
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Unread{};
        return static_cast<std::int64_t>(n);
      }
      case 0xD0: return static_cast<std::int8_t>(bigEndian(1));
      case 0xD1: return static_cast<std::int16_t>(bigEndian(2));
      case 0xD2: return static_cast<std::int32_t>(bigEndian(4));
      case 0xD3: return static_cast<std::int64_t>(bigEndian(8));
      default: throw Unread{};
    }
  }

  // The geo point of a "$geo" tag's body.
  cloud::GeoPoint geoPoint() {
    if (byte() != 0x92) throw Unread{};
    const double latitude = number();
    const double longitude = number();
    if (!(latitude >= -90 && latitude <= 90) || !(longitude >= -180 && longitude <= 180)) throw Unread{};
    return {latitude, longitude};
  }

  // The double of a "$double" tag's body: one that JSON has no number for.
  double nonFinite() {
    const auto text = string(byte());
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    throw Unread{};
  }

  // One item's head, read with its scalar's value, or with the size of its list or map (whose
  // elements follow), as value() and text() both take it.
  struct Item {
    enum class Kind { Null, False, True, Integer, Double, Text, List, Map };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double number = 0;
    std::string_view text{};
    std::uint64_t size = 0;  // of a list or a map
  };

  [[gnu::always_inline]] Item item() {
    using Kind = Item::Kind;
    const std::uint8_t head = byte();
    if (head <= 0x7F || head >= 0xE0) return {.kind = Kind::Integer, .integer = integer(head)};
    if ((head & 0xE0) == 0xA0) return {.kind = Kind::Text, .text = string(head)};
    if ((head & 0xF0) == 0x90) return {.kind = Kind::List, .size = head & 0x0Fu};
    if ((head & 0xF0) == 0x80) return {.kind = Kind::Map, .size = head & 0x0Fu};
    switch (head) {
      case 0xC0: return {.kind = Kind::Null};
      case 0xC2: return {.kind = Kind::False};
      case 0xC3: return {.kind = Kind::True};
      case 0xCA:
      case 0xCB: return {.kind = Kind::Double, .number = floating(head)};
      case 0xCC:
      case 0xCD:
      case 0xCE:
      case 0xCF:
      case 0xD0:
      case 0xD1:
      case 0xD2:
      case 0xD3: return {.kind = Kind::Integer, .integer = integer(head)};
      case 0xD9:
      case 0xDA:
      case 0xDB: return {.kind = Kind::Text, .text = string(head)};
      case 0xDC: return {.kind = Kind::List, .size = bigEndian(2)};
      case 0xDD: return {.kind = Kind::List, .size = bigEndian(4)};
      case 0xDE: return {.kind = Kind::Map, .size = bigEndian(2)};
      case 0xDF: return {.kind = Kind::Map, .size = bigEndian(4)};
      default: throw Unread{};  // binary and extension types are never stored
    }
  }

  // ---- As values ----

  // An object's members, keys as they stand (the body of "$map"); its values at depth + 1.
  cloud::Map mapBody(std::uint64_t size, int depth) {
    cloud::Map map;
    for (std::uint64_t i = 0; i < size; ++i) {
      std::string key(string(byte()));
      map.emplace_hint(map.end(), std::move(key), value(depth + 1));
    }
    return map;
  }

  // An object of more or fewer members than one: none of its keys may look like a tag.
  cloud::Map plainMap(std::uint64_t size, int depth) {
    cloud::Map map;
    for (std::uint64_t i = 0; i < size; ++i) {
      std::string key(string(byte()));
      if (isTag(key)) throw Unread{};
      map.emplace_hint(map.end(), std::move(key), value(depth + 1));
    }
    return map;
  }

  cloud::Value tagged(std::string_view tag, int depth) {
    if (tag == "$timestamp") return cloud::Value(cloud::wire::parseTimestamp(string(byte())));
    if (tag == "$double") return cloud::Value(nonFinite());
    if (tag == "$geo") return cloud::Value(geoPoint());
    if (tag == "$map") {
      enter(depth);
      return cloud::Value(mapBody(mapSize(byte()), depth));
    }
    throw Unread{};  // sentinels are never stored
  }

  cloud::Value value(int depth) {
    using Kind = Item::Kind;
    const Item read = item();
    switch (read.kind) {
      case Kind::Null: return cloud::Value();
      case Kind::False: return cloud::Value(false);
      case Kind::True: return cloud::Value(true);
      case Kind::Integer: return cloud::Value(read.integer);
      case Kind::Double: return cloud::Value(read.number);
      case Kind::Text: return cloud::Value(std::string(read.text));
      case Kind::List: return list(read.size, depth);
      case Kind::Map: return map(read.size, depth);
    }
    throw Unread{};
  }

  cloud::Value list(std::uint64_t size, int depth) {
    enter(depth);
    if (static_cast<std::uint64_t>(_end - _at) < size) throw Unread{};  // each element takes a byte at least
    cloud::List elements;
    elements.reserve(static_cast<std::size_t>(size));
    for (std::uint64_t i = 0; i < size; ++i) elements.push_back(value(depth + 1));
    return cloud::Value(std::move(elements));
  }

  // An object: a tag when it has one member whose key starts with "$", else a map.
  cloud::Value map(std::uint64_t size, int depth) {
    if (size == 1) {
      std::string key(string(byte()));
      if (isTag(key)) return tagged(key, depth);
      enter(depth);
      cloud::Map map;
      map.emplace(std::move(key), value(depth + 1));
      return cloud::Value(std::move(map));
    }
    enter(depth);
    return cloud::Value(plainMap(size, depth));
  }

  // ---- As text ----

  void put(char c) {
    if (_out) *_out += c;
  }
  void put(std::string_view text) {
    if (_out) _out->append(text);
  }
  void quoted(std::string_view text) {
    if (!_out) return;
    // Most texts (every key, most values) are plain ASCII with nothing to escape, which the wire
    // writes between its quotes as they stand; the others it writes itself.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
    });
    if (!plain) return cloud::wire::appendQuoted(*_out, text);
    *_out += '"';
    _out->append(text);
    *_out += '"';
  }
  void putDouble(double d) {
    if (_out) cloud::wire::appendDouble(*_out, d);
  }
  void putInteger(std::int64_t n) {
    if (!_out) return;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    _out->append(digits, end);
  }

  // A member's key, which must follow the one before in a cloud::Map's order.
  std::string_view memberKey(std::uint64_t i, std::string_view previous) {
    const auto key = string(byte());
    if (i > 0 && !(previous < key)) throw Unread{};
    if (i > 0) put(',');
    quoted(key);
    put(':');
    return key;
  }

  // After an object's first byte, when it has one member: true once a tagged value is written,
  // false (back at the member's key) for a plain one.
  bool wrapped(int depth) {
    const auto* mark = _at;
    const auto key = string(byte());
    if (!isTag(key)) {
      _at = mark;
      return false;
    }
    if (key == "$timestamp") {
      const auto t = cloud::wire::parseTimestamp(string(byte()));
      put(R"({"$timestamp":)");
      if (_out) cloud::wire::appendQuotedTimestamp(*_out, t);
      put('}');
    } else if (key == "$double") {
      putDouble(nonFinite());
    } else if (key == "$geo") {
      const auto point = geoPoint();
      put(R"({"$geo":[)");
      putDouble(point.latitude);
      put(',');
      putDouble(point.longitude);
      put("]}");
    } else if (key == "$map") {
      enter(depth);
      mapBodyText(mapSize(byte()), depth);
    } else {
      throw Unread{};  // sentinels are never stored
    }
    return true;
  }

  // The body of "$map": written wrapped, as appendText() writes a map with "$" keys; one without
  // any would be written plain, which is not how the store writes it.
  void mapBodyText(std::uint64_t size, int depth) {
    put(R"({"$map":{)");
    std::string_view previous;
    bool tagLike = false;
    for (std::uint64_t i = 0; i < size; ++i) {
      previous = memberKey(i, previous);
      tagLike = tagLike || isTag(previous);
      text(depth + 1);
    }
    if (!tagLike) throw Unread{};
    put("}}");
  }

  void plainMapText(std::uint64_t size, int depth) {
    put('{');
    std::string_view previous;
    for (std::uint64_t i = 0; i < size; ++i) {
      previous = memberKey(i, previous);
      if (isTag(previous)) throw Unread{};
      text(depth + 1);
    }
    put('}');
  }

  void listText(std::uint64_t size, int depth) {
    enter(depth);
    if (static_cast<std::uint64_t>(_end - _at) < size) throw Unread{};
    put('[');
    for (std::uint64_t i = 0; i < size; ++i) {
      if (i > 0) put(',');
      text(depth + 1);
    }
    put(']');
  }

  void mapText(std::uint64_t size, int depth) {
    if (size == 1 && wrapped(depth)) return;
    enter(depth);
    plainMapText(size, depth);
  }

  void text(int depth) {
    using Kind = Item::Kind;
    const Item read = item();
    switch (read.kind) {
      case Kind::Null: return put("null");
      case Kind::False: return put("false");
      case Kind::True: return put("true");
      case Kind::Integer: return putInteger(read.integer);
      case Kind::Double: return putDouble(read.number);
      case Kind::Text: return quoted(read.text);
      case Kind::List: return listText(read.size, depth);
      case Kind::Map: return mapText(read.size, depth);
    }
    throw Unread{};
  }

  const std::uint8_t* _at;
  const std::uint8_t* _end;
  std::string* _out;  // null: text() only checks
};

}  // namespace

std::optional<cloud::Map> readStoredFields(std::span<const std::uint8_t> bytes) {
  try {
    StoredBytes reader(bytes, nullptr);
    cloud::Map fields = reader.fields();
    if (!reader.done()) return std::nullopt;
    return fields;
  } catch (const Unread&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // a timestamp the wire refuses, say
  }
}

std::optional<cloud::Map> readStoredFields(std::span<const std::uint8_t> bytes, std::span<const std::string> names) {
  try {
    StoredBytes reader(bytes, nullptr);
    cloud::Map fields = reader.someFields(names);
    if (!reader.done()) return std::nullopt;
    return fields;
  } catch (const Unread&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool appendStoredFieldsText(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t mark = out.size();
  try {
    StoredBytes writer(bytes, &out);
    writer.fieldsText();
    if (writer.done()) return true;
  } catch (const Unread&) {
  } catch (const std::exception&) {
  }
  out.resize(mark);
  return false;
}

cloud::Map decodeStoredFields(std::span<const std::uint8_t> bytes, std::string_view path) {
  if (auto fields = readStoredFields(bytes)) return std::move(*fields);
  try {
    return cloud::wire::decodeFields(nlohmann::json::from_msgpack(bytes.begin(), bytes.end()));
  } catch (const std::exception& e) {
    throw cloud::Error(cloud::code::kInternal,
                       "Document store: the stored fields of " + std::string(path) + " cannot be read: " + e.what());
  }
}

}  // namespace kovrel::server
