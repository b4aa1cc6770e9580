#pragma once

// How the operators' commands that write reach a running server: a Unix socket "operators.sock"
// in the data folder, made only by the server that holds the folder's lock (so that it never
// removes another server's socket), reachable only by the user the server runs as (the socket is
// the owner's alone, and each peer's credentials are checked too).
//
// One request per connection: a JSON object on one line, answered by one JSON line.
//   {"command": "set-key", "path", "key", "value": <JSON text>}  -> {"document": <wire document>}
//   {"command": "verify-account", "email"}                        -> {"uid", "email", "alreadyVerified"}
//   {"command": "put-slide", "name", "bytes": <base64>}             -> {"path", "size"}
//   on failure                                                    -> {"error": {"code", "message"}}
// The server commits a set-key like any other commit, so versions stay unique and ordered and live
// subscribers are told; a verification reaches the accounts the server keeps in memory; a slide is
// stored by the server's own file storage, the only one that may open the storage while it runs.

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kovrel/cloud/path.h"
#include "kovrel/cloud/write.h"
#include "store/document_store.h"

namespace kovrel::server {
class FileStorage;
}

namespace kovrel::server::accounts {
class Accounts;
}

namespace kovrel::server::operators {

inline constexpr const char* kOperatorSocketName = "operators.sock";

// The merge write of `kovrel-cloud set-key PATH KEY VALUE`; throws cloud::Error(invalid-argument)
// with a message for the operator.
cloud::Write setKeyWrite(const std::string& path, const std::string& key, const std::string& valueJson);

// A slide of the administrator portal, checked: a PNG or JPEG picture of at most kMaxSlideBytes
// whose name is one segment of Kovrel_App/<name>. slideFor throws cloud::Error(invalid-argument)
// with a message for the operator.
inline constexpr std::size_t kMaxSlideBytes = std::size_t{10} << 20;
struct Slide {
  cloud::Path path;
  std::string contentType;
  std::string bytes;
};
Slide slideFor(const std::string& name, std::string bytes);
// The bytes of a put-slide request; throws cloud::Error(invalid-argument) for a text that is not
// base64.
std::string slideBytesFromBase64(const std::string& text);

// The server's side: listens on <dataDir>/operators.sock from construction to destruction; the
// caller holds the folder's lock.
class OperatorSocket {
 public:
  OperatorSocket(boost::asio::io_context& ioc, const std::filesystem::path& dataDir, DocumentStore& store,
                 accounts::Accounts& accounts, FileStorage& files);
  ~OperatorSocket();
  OperatorSocket(const OperatorSocket&) = delete;
  OperatorSocket& operator=(const OperatorSocket&) = delete;

  struct State;

 private:
  std::shared_ptr<State> _state;
};

// The command's side: sends `request` to the server running on `dataDir` and returns its answer.
// Throws std::runtime_error with the server's error, or when no server answers.
nlohmann::json askServer(const std::filesystem::path& dataDir, const nlohmann::json& request);

}  // namespace kovrel::server::operators
