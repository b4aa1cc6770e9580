#include "kovrel/cloud/live_message.h"

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "kovrel/cloud/error.h"

namespace kovrel::cloud::wire {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

[[noreturn]] void unread(const std::string& why) { throw Error(code::kInvalidArgument, "Live message: " + why); }

// `"name" what`, built up rather than by operator+, which GCC 12 at -O3 warns about wrongly.
std::string quoted(std::string_view name, std::string_view what) {
  std::string text = "\"";
  text += name;
  text += "\" ";
  text += what;
  return text;
}

bool isTagKey(std::string_view key) { return !key.empty() && key.front() == '$'; }

// The value of a simdjson result whose kind was checked before.
template <typename T>
T take(simdjson::simdjson_result<T>&& result) {
  T value;
  if (const auto error = std::move(result).get(value)) unread(simdjson::error_message(error));
  return value;
}

// Reads a message from simdjson's parse of it (a tape built in bulk, with the widest vector
// instructions the processor has). Values are decoded as decode() in wire.cpp decodes them: a
// one-member object with a "$" key is a tagged value, the body of "$map" a map as it stands.
// `depth` counts as decode() counts it: a document's fields are at 0, and a list or map at
// kMaxDepth is one too deep.
class Reader {
 public:
  static LiveMessage read(element text) {
    if (text.type() != element_type::OBJECT) unread("not an object");
    LiveMessage message;
    for (const auto [key, value] : take(text.get_object())) {
      if (key == "documents" || key == "changes") {
        if (value.type() != element_type::ARRAY) unread(quoted(key, "is not an array"));
        if (key == "documents") {
          if (message.documents) unread("two document lists");
          message.documents = documents(value);
        } else {
          if (message.changes) unread("two change lists");
          message.changes = changes(value);
        }
      } else if (value.type() != element_type::OBJECT && value.type() != element_type::ARRAY) {
        message.head[std::string(key)] = encode(scalar(value));
      }
    }
    return message;
  }

 private:
  static void expectObject(element value) {
    if (value.type() == element_type::ARRAY) unread("an array where a document or a change goes");
    if (value.type() != element_type::OBJECT) unread("a value where a document or a change goes");
  }

  static std::vector<Document> documents(element list) {
    const simdjson::dom::array items = take(list.get_array());
    std::vector<Document> read;
    read.reserve(items.size());
    for (const element item : items) {
      expectObject(item);
      read.push_back(document(item));
    }
    return read;
  }

  static std::vector<LiveMessage::Change> changes(element list) {
    std::vector<LiveMessage::Change> read;
    for (const element item : take(list.get_array())) {
      expectObject(item);
      LiveMessage::Change change;
      for (const auto [key, value] : take(item.get_object())) {
        if (key == "type" || key == "path") {
          if (value.type() != element_type::STRING) unread("a change's " + quoted(key, "that is not a text"));
          (key == "type" ? change.type : change.path) = std::string(take(value.get_string()));
        } else if (key == "document" && value.type() == element_type::OBJECT) {
          if (change.document) unread("a change with two documents");
          change.document = document(value);
        }
      }
      read.push_back(std::move(change));
    }
    return read;
  }

  static Document document(element members) {
    std::optional<std::string_view> path;
    bool hasFields = false;
    std::optional<Timestamp> createTime;
    std::optional<Timestamp> updateTime;
    std::optional<std::int64_t> version;
    Document doc;
    for (const auto [key, value] : take(members.get_object())) {
      if (key == "path") {
        if (value.type() != element_type::STRING) unread("a path that is not a text");
        path = take(value.get_string());
      } else if (key == "fields") {
        if (value.type() != element_type::OBJECT) unread("fields that are not an object");
        doc.fields = fields(value);
        hasFields = true;
      } else if (key == "createTime") {
        createTime = timestampOf(value);
      } else if (key == "updateTime") {
        updateTime = timestampOf(value);
      } else if (key == "version") {
        if (value.type() != element_type::INT64) unread("a version that is not an integer");
        version = take(value.get_int64());
      }
    }
    if (!path || !hasFields || !createTime || !updateTime || !version) unread("a document lacks a member");
    doc.path = Path::parse(*path);
    if (!doc.path.isDocument()) unread(quoted(*path, "is not a document path"));
    doc.createTime = *createTime;
    doc.updateTime = *updateTime;
    doc.version = *version;
    return doc;
  }

  // A document's fields: a map whose keys are plain, or one "$map" holding them.
  static Map fields(element members) {
    const simdjson::dom::object object = take(members.get_object());
    if (object.size() == 1 && isTagKey(object.begin().key())) {
      const element body = object.begin().value();
      if (object.begin().key() != "$map" || body.type() != element_type::OBJECT) {
        unread("fields with \"$\" keys not sent as \"$map\"");
      }
      return plainMap(body, 0);
    }
    Map read;
    for (const auto [key, value] : object) {
      if (isTagKey(key)) unread("fields with \"$\" keys not sent as \"$map\"");
      read.insert_or_assign(read.end(), std::string(key), Reader::value(value, 1));
    }
    return read;
  }

  static Value value(element value, int depth) {
    switch (value.type()) {
      case element_type::ARRAY: {
        if (depth >= kMaxDepth) unread("a value nested too deep");
        const simdjson::dom::array items = take(value.get_array());
        List list;
        list.reserve(items.size());
        for (const element item : items) list.push_back(Reader::value(item, depth + 1));
        return Value(std::move(list));
      }
      case element_type::OBJECT:
        return object(value, depth);
      default:
        return scalar(value);
    }
  }

  // A map, or the tagged value that a one-member object with a "$" key is.
  static Value object(element value, int depth) {
    const simdjson::dom::object members = take(value.get_object());
    if (members.size() == 1 && isTagKey(members.begin().key())) {
      return tag(members.begin().key(), members.begin().value(), depth);
    }
    if (depth >= kMaxDepth) unread("a value nested too deep");
    Map map;
    for (const auto [key, item] : members) {
      if (isTagKey(key)) unread("a map with \"$\" keys not sent as \"$map\"");
      map.insert_or_assign(map.end(), std::string(key), Reader::value(item, depth + 1));
    }
    return Value(std::move(map));
  }

  // The body of "$map": the map's own keys, "$" ones included.
  static Map plainMap(element body, int depth) {
    if (depth >= kMaxDepth) unread("a value nested too deep");
    Map map;
    for (const auto [key, item] : take(body.get_object())) map.insert_or_assign(map.end(), std::string(key), value(item, depth + 1));
    return map;
  }

  static Value tag(std::string_view tag, element body, int depth) {
    if (tag == "$timestamp") return Value(timestampOf(body));
    if (tag == "$double") {
      const std::string_view text = body.type() == element_type::STRING ? take(body.get_string()) : std::string_view();
      if (text == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
      if (text == "Infinity") return Value(std::numeric_limits<double>::infinity());
      if (text == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
      unread("a \"$double\" of another text");
    }
    if (tag == "$geo") {
      if (body.type() != element_type::ARRAY || take(body.get_array()).size() != 2) unread("a \"$geo\" that is not a pair");
      const double latitude = coordinate(body.at(0));
      const double longitude = coordinate(body.at(1));
      if (!(latitude >= -90 && latitude <= 90) || !(longitude >= -180 && longitude <= 180)) unread("a \"$geo\" out of range");
      return Value(GeoPoint{latitude, longitude});
    }
    if (tag == "$map") {
      if (body.type() == element_type::ARRAY) unread("a \"$map\" of a list");
      if (body.type() != element_type::OBJECT) unread("a \"$map\" of something else");
      return Value(plainMap(body, depth));
    }
    unread("the tag " + quoted(tag, "in a document"));  // sentinels never come from the server
  }

  static double coordinate(simdjson::simdjson_result<element> item) {
    const element number = take(std::move(item));
    if (number.type() == element_type::INT64) return static_cast<double>(take(number.get_int64()));
    if (number.type() == element_type::DOUBLE) return take(number.get_double());
    unread("a coordinate that is not a number");
  }

  // Integers are the numbers written without fraction or exponent that fit 64 bits: simdjson's
  // INT64. What fits only unsigned 64 bits is refused, and larger ones fail its parse.
  static Value scalar(element value) {
    switch (value.type()) {
      case element_type::NULL_VALUE:
        return Value();
      case element_type::BOOL:
        return Value(take(value.get_bool()));
      case element_type::INT64:
        return Value(take(value.get_int64()));
      case element_type::UINT64:
        unread("an integer beyond 64 bits");
      case element_type::DOUBLE:
        return Value(take(value.get_double()));
      case element_type::STRING:
        return Value(std::string(take(value.get_string())));
      default:
        unread("a list or map where a single value goes");
    }
  }

  static Timestamp timestampOf(element value) {
    if (value.type() != element_type::STRING) unread("a time that is not a text");
    return parseTimestamp(take(value.get_string()));
  }
};

}  // namespace

LiveMessage parseLiveMessage(std::string_view text) {
  simdjson::dom::parser parser;
  element root;
  // parse() copies the text once, to pad it as its vector instructions read past the end.
  if (const auto error = parser.parse(text.data(), text.size()).get(root)) unread(simdjson::error_message(error));
  return Reader::read(root);
}

}  // namespace kovrel::cloud::wire
