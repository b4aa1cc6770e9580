#pragma once

// How the operators' commands that write reach a running server: a Unix socket "operators.sock"
// in the data folder, made only by the server that holds the folder's lock (so that it never
// removes another server's socket), reachable only by the user the server runs as (the socket is
// the owner's alone, and each peer's credentials are checked too).
//
// One request per connection: a JSON object on one line, answered by one JSON line.
//   {"command": "set-key", "path", "key", "value": <JSON text>}  -> {"document": <wire document>}
//   {"command": "verify-account", "email"}                        -> {"uid", "email", "alreadyVerified"}
//   on failure                                                    -> {"error": {"code", "message"}}
// The server commits a set-key like any other commit, so versions stay unique and ordered and live
// subscribers are told; a verification reaches the accounts the server keeps in memory.

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kovrel/cloud/write.h"
#include "store/document_store.h"

namespace kovrel::server::accounts {
class Accounts;
}

namespace kovrel::server::operators {

inline constexpr const char* kOperatorSocketName = "operators.sock";

// The merge write of `kovrel-cloud set-key PATH KEY VALUE`; throws cloud::Error(invalid-argument)
// with a message for the operator.
cloud::Write setKeyWrite(const std::string& path, const std::string& key, const std::string& valueJson);

// The server's side: listens on <dataDir>/operators.sock from construction to destruction; the
// caller holds the folder's lock.
class OperatorSocket {
 public:
  OperatorSocket(boost::asio::io_context& ioc, const std::filesystem::path& dataDir, DocumentStore& store,
                 accounts::Accounts& accounts);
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
