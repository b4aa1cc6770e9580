/*
 * Turns a writer number and a sequence number into a base-62 message id and back, and picks a few
 * values out of listen messages while the JSON parser streams them. `readListenMessage` clears the
 * result and runs `sax_parse`, which calls into `ListenSax`; its stack of open containers and the
 * last key seen decide which values are kept. The paths it collects can go to `messageKeyOf`,
 * which recovers the numbers `makeMessageId` wrote.
 */
#include "chat_load_message.h"

#include <nlohmann/json.hpp>

namespace kovrel::bench {

namespace {

// A character's index is its digit value, so the order must match `digitValue`: 'A' is 10, 'a' is
// 36.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kWriterDigits = 3;
constexpr std::size_t kSequenceDigits = 6;

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

// Fills a zero-padded field from its last digit backwards: 125 in 3 digits gives 1, then 2, so
// "021". A value of 62^digits or more loses its high digits.
void appendDigits(std::string& out, std::uint64_t value, std::size_t digits) {
  std::size_t at = out.size();
  out.append(digits, '0');
  for (std::size_t i = digits; i-- > 0;) {
    out[at + i] = kAlphabet[value % 62];
    value /= 62;
  }
}

// Follows the few places of a listen message that matter; everything else (above all the
// documents' fields) is passed over as `Other`, however deep it nests.
class ListenSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ListenSax(ListenMessage& out) : _out(out) { _stack.reserve(16); }

  bool null() override { return true; }
  bool boolean(bool value) override {
    if (where() == Where::Top && _key == "full") _out.full = value;
    return true;
  }
  bool number_integer(number_integer_t value) override {
    if (where() == Where::Top && _key == "id") _out.id = value;
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    // The parser reports non-negative integers here and negative ones through `number_integer`, so
    // both must store the id.
    if (where() == Where::Top && _key == "id") _out.id = static_cast<std::int64_t>(value);
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }

  bool string(string_t& value) override {
    switch (where()) {
      case Where::Top:
        if (_key == "type") _out.type = std::move(value);
        else if (_key == "code") _out.errorCode = std::move(value);
        break;
      case Where::Change:
        if (_key == "type") _changeType = std::move(value);
        break;
      case Where::ChangeDocument:
        if (_key == "path") _changePath = std::move(value);
        break;
      case Where::Document:
        if (_key == "path") _out.addedPaths.push_back(std::move(value));
        break;
      default:
        break;
    }
    return true;
  }

  bool key(string_t& value) override {
    // Not restored when a container closes, which is harmless because JSON puts a new key before
    // the next member's value.
    _key = std::move(value);
    return true;
  }

  bool start_object(std::size_t) override {
    Where parent = where();
    Where next = Where::Other;
    if (_stack.empty()) {
      next = Where::Top;
    } else if (parent == Where::Changes) {
      next = Where::Change;
      // Without this reset, a change lacking a type or path would inherit the previous one's.
      _changeType.clear();
      _changePath.clear();
    } else if (parent == Where::Change && _key == "document") {
      // Objects nested deeper become `Other`, so a field that happens to be called "path" is not
      // taken for the document's own.
      next = Where::ChangeDocument;
    } else if (parent == Where::Documents) {
      next = Where::Document;
    }
    // Pushed even for `Other`, because each closing bracket pops one entry.
    _stack.push_back(next);
    return true;
  }

  bool end_object() override {
    // A change's "type" may follow its "document", so the change is judged when it closes.
    if (where() == Where::Change && _changeType == "added" && !_changePath.empty()) {
      _out.addedPaths.push_back(std::move(_changePath));
    }
    _stack.pop_back();
    return true;
  }

  bool start_array(std::size_t) override {
    Where next = Where::Other;
    if (where() == Where::Top && _key == "changes") next = Where::Changes;
    else if (where() == Where::Top && _key == "documents") next = Where::Documents;
    _stack.push_back(next);
    return true;
  }

  bool end_array() override {
    _stack.pop_back();
    return true;
  }

  // Returning false makes `sax_parse` return false; values stored before the error stay in `_out`.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Where { None, Top, Changes, Change, ChangeDocument, Documents, Document, Other };

  Where where() const { return _stack.empty() ? Where::None : _stack.back(); }

  ListenMessage& _out;
  std::vector<Where> _stack;
  std::string _key;
  std::string _changeType;
  std::string _changePath;
};

}  // namespace

// Writer 1 with sequence 62 starts "001000010", and 11 random characters bring it to 20.
std::string makeMessageId(std::uint32_t writer, std::uint64_t sequence, std::mt19937_64& random) {
  std::string id;
  id.reserve(kMessageIdLength);
  appendDigits(id, writer, kWriterDigits);
  appendDigits(id, sequence, kSequenceDigits);
  while (id.size() < kMessageIdLength) id.push_back(kAlphabet[random() % 62]);
  return id;
}

std::optional<std::uint64_t> messageKeyOf(std::string_view idOrPath) {
  std::size_t slash = idOrPath.rfind('/');
  std::string_view id = slash == std::string_view::npos ? idOrPath : idOrPath.substr(slash + 1);
  if (id.size() != kMessageIdLength) return std::nullopt;
  std::uint64_t writer = 0;
  std::uint64_t sequence = 0;
  for (std::size_t i = 0; i < kMessageIdLength; ++i) {
    int digit = digitValue(id[i]);
    // Filler characters are checked too, though they add nothing to the key.
    if (digit < 0) return std::nullopt;
    if (i < kWriterDigits) writer = writer * 62 + static_cast<std::uint64_t>(digit);
    else if (i < kWriterDigits + kSequenceDigits) sequence = sequence * 62 + static_cast<std::uint64_t>(digit);
  }
  return messageKey(static_cast<std::uint32_t>(writer), sequence);
}

void ListenMessage::clear() {
  // Clearing first keeps values of an earlier message from showing through when the next one omits
  // them; an id of -1 then means none was read.
  type.clear();
  id = -1;
  full = false;
  addedPaths.clear();
  errorCode.clear();
}

bool readListenMessage(std::string_view text, ListenMessage& out) {
  out.clear();
  ListenSax sax(out);
  return nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
}

}  // namespace kovrel::bench
