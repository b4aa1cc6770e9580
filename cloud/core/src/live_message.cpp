#include "kovrel/cloud/live_message.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "kovrel/cloud/error.h"

namespace kovrel::cloud::wire {

namespace {

// The same bound as parse() keeps.
constexpr int kMaxJsonDepth = 2 * kMaxDepth + 16;

[[noreturn]] void unread(const std::string& why) { throw Error(code::kInvalidArgument, "Live message: " + why); }

bool isTagKey(const std::string& key) { return !key.empty() && key.front() == '$'; }

// A nlohmann SAX consumer. Every open object or array is one frame: the envelope, the arrays of
// documents and changes, a change, a document, a value being built (as decode() in wire.cpp builds
// it: a one-member object with a "$" key is a tagged value, the body of "$map" a map as it
// stands), or something the protocol does not define, which is skipped.
class Reader {
 public:
  LiveMessage message;

  bool null() { return scalar(Value()); }
  bool boolean(bool b) { return scalar(Value(b)); }
  bool number_integer(Json::number_integer_t i) { return scalar(Value(static_cast<std::int64_t>(i))); }
  bool number_unsigned(Json::number_unsigned_t u) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) unread("an integer beyond 64 bits");
    return scalar(Value(static_cast<std::int64_t>(u)));
  }
  bool number_float(Json::number_float_t d, const std::string& lexeme) {
    if (lexeme.find_first_of(".eE") == std::string::npos) unread("an integer beyond 64 bits");
    return scalar(Value(static_cast<double>(d)));
  }
  bool string(std::string& s) { return scalar(Value(std::move(s))); }
  bool binary(Json::binary_t&) { unread("binary data"); }

  bool key(std::string& k) {
    Frame& frame = _frames.back();
    frame.key = std::move(k);
    if (frame.kind == Kind::Value && !frame.isList) {
      frame.tagLike = frame.tagLike || (!frame.raw && isTagKey(frame.key));
      frame.firstKey = frame.map.empty();
    }
    return true;
  }

  bool start_object(std::size_t) {
    deeper();
    if (_frames.empty()) {
      _frames.push_back(Frame(Kind::Envelope));
      return true;
    }
    Frame& parent = _frames.back();
    switch (parent.kind) {
      case Kind::Documents:
        _document = OpenDocument();
        _frames.push_back(Frame(Kind::Document));
        return true;
      case Kind::Changes:
        _change = LiveMessage::Change();
        _frames.push_back(Frame(Kind::Change));
        return true;
      case Kind::Change:
        if (parent.key == "document") {
          if (_change.document) unread("a change with two documents");
          _document = OpenDocument();
          _frames.push_back(Frame(Kind::Document));
        } else {
          _frames.push_back(Frame(Kind::Skip));
        }
        return true;
      case Kind::Document:
        if (parent.key == "fields") {
          Frame fields(Kind::Value);
          fields.fieldsRoot = true;
          _frames.push_back(std::move(fields));
        } else {
          _frames.push_back(Frame(Kind::Skip));
        }
        return true;
      case Kind::Value: {
        Frame child(Kind::Value);
        // The body of "$map" (its first member) holds the map's own keys, "$" ones included.
        child.raw = !parent.isList && !parent.raw && parent.firstKey && parent.key == "$map";
        child.depth = child.raw ? parent.depth : parent.depth + 1;
        _frames.push_back(std::move(child));
        return true;
      }
      case Kind::Envelope:
        if (parent.key == "documents" || parent.key == "changes") unread("\"" + parent.key + "\" is not an array");
        [[fallthrough]];
      case Kind::Skip:
        _frames.push_back(Frame(Kind::Skip));
        return true;
    }
    return true;
  }

  bool end_object() {
    --_depth;
    Frame frame = std::move(_frames.back());
    _frames.pop_back();
    switch (frame.kind) {
      case Kind::Value:
        return finishMap(std::move(frame));
      case Kind::Document: {
        OpenDocument& open = _document;
        if (!open.path || !open.hasFields || !open.createTime || !open.updateTime || !open.version) {
          unread("a document lacks a member");
        }
        Document doc;
        doc.path = Path::parse(*open.path);
        if (!doc.path.isDocument()) unread("\"" + *open.path + "\" is not a document path");
        doc.fields = std::move(open.fields);
        doc.createTime = *open.createTime;
        doc.updateTime = *open.updateTime;
        doc.version = *open.version;
        if (_frames.back().kind == Kind::Documents) {
          message.documents->push_back(std::move(doc));
        } else {
          _change.document = std::move(doc);
        }
        return true;
      }
      case Kind::Change:
        message.changes->push_back(std::move(_change));
        return true;
      default:
        return true;
    }
  }

  bool start_array(std::size_t) {
    deeper();
    if (_frames.empty()) unread("not an object");
    Frame& parent = _frames.back();
    switch (parent.kind) {
      case Kind::Envelope:
        if (parent.key == "documents") {
          if (message.documents) unread("two document lists");
          message.documents.emplace();
          _frames.push_back(Frame(Kind::Documents));
        } else if (parent.key == "changes") {
          if (message.changes) unread("two change lists");
          message.changes.emplace();
          _frames.push_back(Frame(Kind::Changes));
        } else {
          _frames.push_back(Frame(Kind::Skip));
        }
        return true;
      case Kind::Value: {
        if (!parent.isList && !parent.raw && parent.firstKey && parent.key == "$map") unread("a \"$map\" of a list");
        Frame list(Kind::Value);
        list.isList = true;
        list.depth = parent.depth + 1;
        if (list.depth >= kMaxDepth) unread("a value nested too deep");
        _frames.push_back(std::move(list));
        return true;
      }
      case Kind::Document:
        if (parent.key == "fields") unread("fields that are not an object");
        _frames.push_back(Frame(Kind::Skip));
        return true;
      case Kind::Change:
      case Kind::Skip:
        _frames.push_back(Frame(Kind::Skip));
        return true;
      default:
        unread("an array where a document or a change goes");
    }
  }

  bool end_array() {
    --_depth;
    Frame frame = std::move(_frames.back());
    _frames.pop_back();
    if (frame.kind == Kind::Value) place(Value(std::move(frame.list)));
    return true;
  }

  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    unread(ex.what());
  }

 private:
  enum class Kind { Envelope, Documents, Changes, Change, Document, Value, Skip };

  struct Frame {
    explicit Frame(Kind k) : kind(k) {}

    Kind kind;
    std::string key;
    // A value being built.
    bool isList = false;
    bool raw = false;         // the body of "$map"
    bool fieldsRoot = false;  // a document's "fields"
    bool tagLike = false;     // some key starts with "$"
    bool firstKey = false;    // the current key is the object's first
    int depth = 0;            // as decode() counts it
    List list;
    Map map;
  };

  // The document being read (documents do not nest), and the change being read.
  struct OpenDocument {
    std::optional<std::string> path;
    bool hasFields = false;
    Map fields;
    std::optional<Timestamp> createTime;
    std::optional<Timestamp> updateTime;
    std::optional<std::int64_t> version;
  };

  void deeper() {
    if (++_depth > kMaxJsonDepth) unread("nested too deep");
  }

  static Timestamp timestampOf(const Value& value) {
    if (!value.isText()) unread("a time that is not a text");
    return parseTimestamp(value.asText());
  }

  static double numberOf(const Value& value) {
    if (value.isDouble()) return value.asDouble();
    if (value.isInteger()) return static_cast<double>(value.asInteger());
    unread("a coordinate that is not a number");
  }

  bool scalar(Value value) {
    if (_frames.empty()) unread("not an object");
    Frame& frame = _frames.back();
    switch (frame.kind) {
      case Kind::Envelope:
        if (frame.key == "documents" || frame.key == "changes") unread("\"" + frame.key + "\" is not an array");
        message.head[frame.key] = encode(value);
        return true;
      case Kind::Document:
        if (frame.key == "path") {
          if (!value.isText()) unread("a path that is not a text");
          _document.path = std::move(value.asText());
        } else if (frame.key == "fields") {
          unread("fields that are not an object");
        } else if (frame.key == "createTime") {
          _document.createTime = timestampOf(value);
        } else if (frame.key == "updateTime") {
          _document.updateTime = timestampOf(value);
        } else if (frame.key == "version") {
          if (!value.isInteger()) unread("a version that is not an integer");
          _document.version = value.asInteger();
        }
        return true;
      case Kind::Change:
        if (frame.key == "type" || frame.key == "path") {
          if (!value.isText()) unread("a change's \"" + frame.key + "\" that is not a text");
          (frame.key == "type" ? _change.type : _change.path) = std::move(value.asText());
        }
        return true;
      case Kind::Value:
        place(std::move(value));
        return true;
      case Kind::Skip:
        return true;
      default:
        unread("a value where a document or a change goes");
    }
  }

  // Puts a finished value into the frame that holds it.
  void place(Value value) {
    Frame& frame = _frames.back();
    if (frame.kind != Kind::Value) unread("a value out of place");
    if (frame.isList) {
      frame.list.push_back(std::move(value));
    } else {
      frame.map.insert_or_assign(std::move(frame.key), std::move(value));
      frame.key.clear();
    }
  }

  bool finishMap(Frame frame) {
    if (frame.fieldsRoot) {
      OpenDocument& doc = _document;
      if (frame.tagLike) {
        // Fields with "$" keys come as one "$map", whose body is the fields.
        if (frame.map.size() != 1 || frame.map.begin()->first != "$map" || !frame.map.begin()->second.isMap()) {
          unread("fields with \"$\" keys not sent as \"$map\"");
        }
        doc.fields = std::move(frame.map.begin()->second.asMap());
      } else {
        doc.fields = std::move(frame.map);
      }
      doc.hasFields = true;
      return true;
    }
    if (frame.raw || !frame.tagLike) {
      if (frame.depth >= kMaxDepth) unread("a value nested too deep");
      place(Value(std::move(frame.map)));
      return true;
    }
    if (frame.map.size() != 1) unread("a map with \"$\" keys not sent as \"$map\"");
    auto& [tag, body] = *frame.map.begin();
    if (tag == "$timestamp") {
      place(Value(timestampOf(body)));
    } else if (tag == "$double") {
      const std::string text = body.isText() ? body.asText() : std::string();
      if (text == "NaN") place(Value(std::numeric_limits<double>::quiet_NaN()));
      else if (text == "Infinity") place(Value(std::numeric_limits<double>::infinity()));
      else if (text == "-Infinity") place(Value(-std::numeric_limits<double>::infinity()));
      else unread("a \"$double\" of another text");
    } else if (tag == "$geo") {
      if (!body.isList() || body.asList().size() != 2) unread("a \"$geo\" that is not a pair");
      const double latitude = numberOf(body.asList()[0]);
      const double longitude = numberOf(body.asList()[1]);
      if (!(latitude >= -90 && latitude <= 90) || !(longitude >= -180 && longitude <= 180)) unread("a \"$geo\" out of range");
      place(Value(GeoPoint{latitude, longitude}));
    } else if (tag == "$map") {
      if (!body.isMap()) unread("a \"$map\" of something else");
      if (frame.depth >= kMaxDepth) unread("a value nested too deep");
      place(std::move(body));
    } else {
      unread("the tag \"" + tag + "\" in a document");  // sentinels never come from the server
    }
    return true;
  }

  std::vector<Frame> _frames;
  OpenDocument _document;
  LiveMessage::Change _change;
  int _depth = 0;
};

}  // namespace

LiveMessage parseLiveMessage(std::string_view text) {
  Reader reader;
  Json::sax_parse(text, &reader);
  return std::move(reader.message);
}

}  // namespace kovrel::cloud::wire
