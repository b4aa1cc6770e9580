#include "store/stored_fields.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "kovrel/cloud/wire.h"

namespace kovrel::server {

namespace {

// Anything the fast reader does not take.
struct Unread {};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : _at(bytes.data()), _end(bytes.data() + bytes.size()) {}

  bool done() const { return _at == _end; }

  // The document's fields: an object whose keys are plain, or one "$map" holding them.
  cloud::Map fields() {
    const std::uint8_t head = byte();
    const std::uint64_t size = mapSize(head);
    if (size == 1) {
      std::string key = string(byte());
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

 private:
  static bool isTag(std::string_view key) { return !key.empty() && key.front() == '$'; }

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

  std::string string(std::uint8_t head) {
    std::uint64_t size = 0;
    if ((head & 0xE0) == 0xA0) size = head & 0x1F;
    else if (head == 0xD9) size = bigEndian(1);
    else if (head == 0xDA) size = bigEndian(2);
    else if (head == 0xDB) size = bigEndian(4);
    else throw Unread{};
    if (static_cast<std::uint64_t>(_end - _at) < size) throw Unread{};
    std::string text(reinterpret_cast<const char*>(_at), static_cast<std::size_t>(size));
    _at += size;
    return text;
  }

  static void enter(int depth) {
    if (depth >= cloud::wire::kMaxDepth) throw Unread{};
  }

  // An object's members, keys as they stand (the body of "$map"); its values at depth + 1.
  cloud::Map mapBody(std::uint64_t size, int depth) {
    cloud::Map map;
    for (std::uint64_t i = 0; i < size; ++i) {
      std::string key = string(byte());
      map.emplace_hint(map.end(), std::move(key), value(depth + 1));
    }
    return map;
  }

  // An object of more or fewer members than one: none of its keys may look like a tag.
  cloud::Map plainMap(std::uint64_t size, int depth) {
    cloud::Map map;
    for (std::uint64_t i = 0; i < size; ++i) {
      std::string key = string(byte());
      if (isTag(key)) throw Unread{};
      map.emplace_hint(map.end(), std::move(key), value(depth + 1));
    }
    return map;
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

  cloud::Value tagged(const std::string& tag, int depth) {
    if (tag == "$timestamp") return cloud::Value(cloud::wire::parseTimestamp(string(byte())));
    if (tag == "$double") {
      const std::string text = string(byte());
      if (text == "NaN") return cloud::Value(std::numeric_limits<double>::quiet_NaN());
      if (text == "Infinity") return cloud::Value(std::numeric_limits<double>::infinity());
      if (text == "-Infinity") return cloud::Value(-std::numeric_limits<double>::infinity());
      throw Unread{};
    }
    if (tag == "$geo") {
      const std::uint8_t head = byte();
      if (head != 0x92) throw Unread{};
      const double latitude = number();
      const double longitude = number();
      if (!(latitude >= -90 && latitude <= 90) || !(longitude >= -180 && longitude <= 180)) throw Unread{};
      return cloud::Value(cloud::GeoPoint{latitude, longitude});
    }
    if (tag == "$map") {
      enter(depth);
      return cloud::Value(mapBody(mapSize(byte()), depth));
    }
    throw Unread{};  // sentinels are never stored
  }

  cloud::Value value(int depth) {
    const std::uint8_t head = byte();
    if (head <= 0x7F || head >= 0xE0) return cloud::Value(integer(head));
    if ((head & 0xE0) == 0xA0) return cloud::Value(string(head));
    if ((head & 0xF0) == 0x90) return list(head & 0x0F, depth);
    if ((head & 0xF0) == 0x80) return map(head & 0x0F, depth);
    switch (head) {
      case 0xC0: return cloud::Value();
      case 0xC2: return cloud::Value(false);
      case 0xC3: return cloud::Value(true);
      case 0xCA:
      case 0xCB: return cloud::Value(floating(head));
      case 0xCC:
      case 0xCD:
      case 0xCE:
      case 0xCF:
      case 0xD0:
      case 0xD1:
      case 0xD2:
      case 0xD3: return cloud::Value(integer(head));
      case 0xD9:
      case 0xDA:
      case 0xDB: return cloud::Value(string(head));
      case 0xDC: return list(bigEndian(2), depth);
      case 0xDD: return list(bigEndian(4), depth);
      case 0xDE: return map(bigEndian(2), depth);
      case 0xDF: return map(bigEndian(4), depth);
      default: throw Unread{};  // binary and extension types are never stored
    }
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
      std::string key = string(byte());
      if (isTag(key)) return tagged(key, depth);
      enter(depth);
      cloud::Map map;
      map.emplace(std::move(key), value(depth + 1));
      return cloud::Value(std::move(map));
    }
    enter(depth);
    return cloud::Value(plainMap(size, depth));
  }

  const std::uint8_t* _at;
  const std::uint8_t* _end;
};

}  // namespace

std::optional<cloud::Map> readStoredFields(std::span<const std::uint8_t> bytes) {
  try {
    Reader reader(bytes);
    cloud::Map fields = reader.fields();
    if (!reader.done()) return std::nullopt;
    return fields;
  } catch (const Unread&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // a timestamp the wire refuses, say
  }
}

}  // namespace kovrel::server
