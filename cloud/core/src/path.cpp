/*
 * Builds slash-joined paths from text or segment lists and takes them apart again. parse(),
 * fromSegments() and child() run new segments through segmentProblem() before storing them, since
 * the constructor itself checks nothing. A path keeps its segments and their joined text side by
 * side, and the two must agree: equality and parentText() read the text, while ordering,
 * isPrefixOf() and the document and collection tests read the segments. Random document ids come
 * from a separate generator for each thread.
 */
#include "kovrel/cloud/path.h"

#include <array>
#include <random>

#include "kovrel/cloud/error.h"

namespace kovrel::cloud {

namespace {

// Why `segment` is not a valid UTF-8 text, or nullptr when it is. Overlong forms, surrogates and
// code points above U+10FFFF are refused as well as stray and truncated bytes.
const char* utf8Problem(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return "control character";
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    std::uint32_t minimum = 0;
    // The lead byte gives the length and the top bits of the code point. For C3 A9 that is length
    // 2 and 3, then (3 << 6) | 0x29 = 0xE9, which passes the minimum of 0x80.
    if ((c & 0xE0) == 0xC0) {
      length = 2, codePoint = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, codePoint = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, codePoint = c & 0x07, minimum = 0x10000;
    } else {
      return "invalid UTF-8";
    }
    // Must precede the loop, which reads up to text[i + length - 1].
    if (n - i < length) return "invalid UTF-8";
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return "invalid UTF-8";
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // C0 AF would decode to 0x2F, a "/" that the byte search in segmentProblem() does not see; it
    // is below 0x80 and so refused here.
    if (codePoint < minimum) return "invalid UTF-8 (overlong encoding)";
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return "invalid UTF-8 (surrogate)";
    if (codePoint > 0x10FFFF) return "invalid UTF-8 (beyond U+10FFFF)";
    i += length;
  }
  return nullptr;
}

// Why `segment` cannot be a path segment, or nullptr when it can.
const char* segmentProblem(std::string_view segment) {
  if (segment.empty()) return "empty segment";
  if (segment.size() > Path::kMaxSegmentBytes) return "segment longer than 1500 bytes";
  if (segment == "." || segment == "..") return "segment \".\" or \"..\"";
  if (segment.find('/') != std::string_view::npos) return "segment holds \"/\"";
  return utf8Problem(segment);
}

// Printable form of a segment for an error message: control bytes and invalid UTF-8 would make
// the message itself unprintable, so they are shown as \xNN escapes.
std::string printable(std::string_view text) {
  // Valid text is returned as it is. Otherwise every byte outside printable ASCII is escaped, even
  // those of well-formed characters.
  if (!utf8Problem(text)) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

[[noreturn]] void invalidPath(std::string_view text, const std::string& why) {
  throw Error(code::kInvalidArgument, "Invalid path \"" + printable(text) + "\": " + why);
}

std::string join(const std::vector<std::string>& segments) {
  std::string text;
  for (const auto& segment : segments) {
    if (!text.empty()) text += '/';
    text += segment;
  }
  return text;
}

}  // namespace

// The text is joined from the member, as the parameter has been moved from by then; this relies on
// _segments being declared before _text.
Path::Path(std::vector<std::string> segments) : _segments(std::move(segments)), _text(join(_segments)) {}

Path Path::parse(std::string_view text) {
  // Empty text is the root, not a path with one empty segment.
  if (text.empty()) return Path();
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    // A leading, trailing or doubled slash yields an empty segment, which is refused: "a/" leaves
    // start at the text's end, where substr() gives an empty view.
    const std::size_t slash = text.find('/', start);
    const std::string_view segment =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (const char* why = segmentProblem(segment)) {
      if (segment.empty()) invalidPath(text, why);
      invalidPath(text, std::string(why) + " in \"" + printable(segment) + "\"");
    }
    if (segments.size() == kMaxSegments) invalidPath(text, "more than 100 segments");
    segments.emplace_back(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return Path(std::move(segments));
}

Path Path::fromSegments(std::vector<std::string> segments) {
  if (segments.size() > kMaxSegments) invalidPath(join(segments), "more than 100 segments");
  for (const auto& segment : segments) {
    if (const char* why = segmentProblem(segment)) {
      invalidPath(join(segments), std::string(why) + (segment.empty() ? "" : " in \"" + printable(segment) + "\""));
    }
  }
  return Path(std::move(segments));
}

void Path::validateSegment(std::string_view segment) {
  if (const char* why = segmentProblem(segment)) {
    throw Error(code::kInvalidArgument, "Invalid path segment \"" + printable(segment) + "\": " + why);
  }
}

const std::string& Path::id() const {
  if (_segments.empty()) throw Error(code::kInvalidArgument, "The root path has no id");
  return _segments.back();
}

Path Path::parent() const {
  if (_segments.empty()) return Path();
  // Needs no checks, because a shorter run of valid segments is valid too.
  return Path(std::vector<std::string>(_segments.begin(), _segments.end() - 1));
}

std::string_view Path::parentText() const {
  if (_segments.size() < 2) return {};
  // For "users/ann" this keeps 9 - 3 - 1 = 5 characters, "users". The view points into _text, so
  // it must not outlive this path.
  return std::string_view(_text).substr(0, _text.size() - _segments.back().size() - 1);
}

const std::string& Path::collectionId() const {
  if (isDocument()) return _segments[_segments.size() - 2];
  return id();  // a collection path names its own collection
}

Path Path::child(std::string_view segment) const {
  validateSegment(segment);
  if (_segments.size() == kMaxSegments) invalidPath(_text + "/" + printable(segment), "more than 100 segments");
  // The parent's text and one segment more: as joining all of them would give, without the join.
  Path made;
  made._segments.reserve(_segments.size() + 1);
  made._segments = _segments;
  made._segments.emplace_back(segment);
  made._text.reserve(_text.size() + 1 + segment.size());
  made._text = _text;
  if (!_segments.empty()) made._text += '/';
  made._text += segment;
  return made;
}

bool Path::isPrefixOf(const Path& other) const {
  if (_segments.size() > other._segments.size()) return false;
  // Whole segments are compared, so "a/b" is not a prefix of "a/bc"; a path is a prefix of itself,
  // and the root of every path.
  return std::equal(_segments.begin(), _segments.end(), other._segments.begin());
}

std::string newDocumentId() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr std::size_t kLength = 20;
  // Seeded once per thread, on its first call; as threads share no generator, no lock is needed.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::array<std::uint32_t, 8> seed{};
    for (auto& word : seed) word = device();
    std::seed_seq sequence(seed.begin(), seed.end());
    return std::mt19937_64(sequence);
  }();
  // 62 does not divide 2^64 evenly; uniform_int_distribution removes the bias.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string id(kLength, '\0');
  for (auto& ch : id) ch = kAlphabet[pick(generator)];
  return id;
}

}  // namespace kovrel::cloud
