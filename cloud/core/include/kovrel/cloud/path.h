#pragma once

// Paths of the document database: "/"-joined segments that alternate collection id and document
// id, starting with a collection. An odd number of segments names a collection, an even number a
// document. Every segment is non-empty valid UTF-8 of at most kMaxSegmentBytes bytes, is not "."
// or "..", holds no "/" and no control character; a path has at most kMaxSegments segments.
// Parsing is the only way to build a Path, so a Path that exists is valid.

#include <string>
#include <string_view>
#include <vector>

namespace kovrel::cloud {

class Path {
 public:
  static constexpr std::size_t kMaxSegmentBytes = 1500;
  static constexpr std::size_t kMaxSegments = 100;

  Path() = default;  // the root: no segments

  // Throws cloud::Error(invalid-argument) with a message that names the offending segment.
  static Path parse(std::string_view text);
  static Path fromSegments(std::vector<std::string> segments);
  // Throws when `segment` is not a valid segment.
  static void validateSegment(std::string_view segment);

  bool isRoot() const { return _segments.empty(); }
  bool isDocument() const { return !_segments.empty() && _segments.size() % 2 == 0; }
  bool isCollection() const { return _segments.size() % 2 == 1; }

  const std::vector<std::string>& segments() const { return _segments; }
  // Last segment: the document id of a document path, the collection id of a collection path.
  const std::string& id() const;
  // The collection a document belongs to, or the document a collection belongs to (root for a
  // top-level collection).
  Path parent() const;
  // The text of parent(), without building that path.
  std::string_view parentText() const;
  // Id of the collection that holds this document.
  const std::string& collectionId() const;
  Path child(std::string_view segment) const;  // validates the segment
  bool isPrefixOf(const Path& other) const;

  const std::string& str() const { return _text; }

  bool operator==(const Path& other) const { return _text == other._text; }
  auto operator<=>(const Path& other) const { return _segments <=> other._segments; }

 private:
  explicit Path(std::vector<std::string> segments);

  std::vector<std::string> _segments;
  std::string _text;
};

// A new random document id of 20 characters from [A-Za-z0-9].
std::string newDocumentId();

}  // namespace kovrel::cloud
