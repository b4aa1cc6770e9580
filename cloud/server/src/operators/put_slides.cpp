// kovrel-cloud put-slides: stores the administrator portal's slides, pictures that no client may
// upload, in the storage folder Kovrel_App under their own file names.

#include <sodium.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/data_folder_lock.h"
#include "kovrel/cloud/error.h"
#include "operators/arguments.h"
#include "operators/operator_socket.h"
#include "operators/operators.h"
#include "rules/paths.h"
#include "storage/file_storage.h"

namespace kovrel::server::operators {

namespace {

namespace fs = std::filesystem;

// Goes to standard output with status 0 for --help, and to standard error with status 2 after a
// usage error.
constexpr const char* kUsage = R"(usage: kovrel-cloud put-slides --data DIR FILE...

Stores each FILE (a PNG or JPEG picture) as a slide of the administrator portal: the storage
object Kovrel_App/<file name> of the data folder DIR, replacing a slide of that name. The portal
shows the slides in the order of their names, captioned "Create User", "Change User Account",
"Block/Unblock/Delete User" and "Support – Contact Us".

While the server runs on DIR, the command hands the pictures to it (through the socket
operators.sock in DIR); otherwise it stores them itself.
)";

int fail(const std::string& message) {
  std::cerr << "kovrel-cloud put-slides: " << message << '\n';
  return 1;
}

// The picture's type from its first bytes; empty for anything else.
std::string pictureType(const std::string& bytes) {
  // The content decides, not the file's extension: JPEG bytes in a file named a.png are stored as
  // image/jpeg.
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  return {};
}

// The encoded length from libsodium includes a terminating zero: 3 bytes give 5, of which 4 are
// text. The zero must be cut off, or it would travel inside the JSON string.
std::string toBase64(const std::string& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

}  // namespace

// Runs in the command before anything is sent and again in the server on what arrives. Exactly 10
// MiB still passes; one byte more is refused. An empty file fails the type check.
Slide slideFor(const std::string& name, std::string bytes) {
  if (bytes.size() > kMaxSlideBytes) {
    throw cloud::Error(cloud::code::kInvalidArgument, name + " is larger than " +
                                                          std::to_string(kMaxSlideBytes >> 20) + " MiB");
  }
  Slide slide;
  slide.contentType = pictureType(bytes);
  if (slide.contentType.empty()) throw cloud::Error(cloud::code::kInvalidArgument, name + " is not a PNG or JPEG picture");
  // The path's own error does not say which file it concerns, so it is thrown again with the name
  // in front.
  try {
    slide.path = cloud::Path::fromSegments({std::string(rules::kSlides), name});
  } catch (const cloud::Error& error) {
    throw cloud::Error(cloud::code::kInvalidArgument, "the name " + name + " cannot name a slide: " + error.what());
  }
  slide.bytes = std::move(bytes);
  return slide;
}

std::string slideBytesFromBase64(const std::string& text) {
  // Room for the longest possible result: 8 characters get 9 bytes, though they decode to at most
  // 6. The extra 3 cover a length that is not a multiple of 4; `length` then gives the true size.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // With no characters to ignore and no end pointer, libsodium fails unless the whole text is
  // valid, so a line break or trailing text is refused as well. An empty text decodes to no bytes,
  // which slideFor then refuses.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw cloud::Error(cloud::code::kInvalidArgument, "the picture's bytes are not base64");
  }
  bytes.resize(length);
  return bytes;
}

int runPutSlides(int argc, char** argv) {
  const Arguments arguments = parseArguments(argc, argv);
  if (arguments.help) {
    std::cout << kUsage;
    return 0;
  }
  if (!arguments.error.empty() || arguments.positional.empty() || arguments.dataDir.empty()) {
    std::cerr << "kovrel-cloud put-slides: "
              << (arguments.error.empty() ? std::string("expected --data DIR and at least one file") : arguments.error)
              << "\n\n"
              << kUsage;
    return 2;
  }
  std::error_code ec;
  if (!fs::is_directory(arguments.dataDir, ec)) return fail("there is no data folder " + arguments.dataDir);

  // Every picture is read and checked before any is stored.
  std::vector<Slide> slides;
  for (const auto& file : arguments.positional) {
    // Opened at its end, so that tellg gives the size; seekg then goes back to read it all in one
    // call.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return fail("cannot read " + file);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return fail("cannot read " + file);
    try {
      // Only the last part of the path names the slide: a/x.png and b/x.png both become x.png and
      // so share one storage path.
      slides.push_back(slideFor(fs::path(file).filename().string(), std::move(bytes)));
    } catch (const cloud::Error& error) {
      return fail(error.what());
    }
  }

  // A running server owns the storage: a second opening of it beside the server would take the
  // files it is still writing, or keeps for downloads under way, for leftovers and remove them.
  // Otherwise the folder stays locked until the slides are stored, so that no server starts
  // meanwhile.
  DataFolderLock lock(arguments.dataDir);
  if (!lock.held()) {
    try {
      // Each slide takes a connection of its own, since the server answers one request per
      // connection. If one fails, those before it stay stored, with their lines printed, and the
      // rest are not sent.
      for (const Slide& slide : slides) {
        // The content type is not sent: the server works it out again from the bytes, and builds
        // the path from the name.
        const auto answer = askServer(arguments.dataDir, {{"command", "put-slide"},
                                                          {"name", slide.path.segments().back()},
                                                          {"bytes", toBase64(slide.bytes)}});
        std::cout << answer.at("path").get<std::string>() << ' ' << answer.at("size").get<std::int64_t>()
                  << " bytes\n";
      }
      return 0;
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  }
  try {
    // Declared after `lock`, so the storage is closed before the folder is unlocked.
    FileStorage storage(arguments.dataDir);
    for (const Slide& slide : slides) {
      const auto stored = storage.putBytes(slide.path, slide.bytes, slide.contentType);
      std::cout << stored.path.str() << ' ' << stored.size << " bytes\n";
    }
    return 0;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace kovrel::server::operators
