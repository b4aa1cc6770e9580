#pragma once

// Commits over the live connection (`{"type": "commit"}` on GET /v1/listen, see PROTOCOL.md):
// each message is checked and committed exactly as POST /v1/documents:commit is, for the caller
// the connection is bound to, and answered on the connection once the store has decided (after
// the sync, for a commit that lands).
//
// Invariants (SocketCommits, per connection):
// - every commit message gets exactly one answer slot, taken on the connection's strand in
//   arrival order; answers leave strictly in slot order, whatever order the store or an early
//   refusal fills them (answer()). So a client that pipelines commits reads their answers in the
//   order it sent them.
// - the commits that reach the store are handed to it in arrival order, on the strand, so their
//   versions follow the order of the messages.
// - at most `maxInFlight` commits of a connection wait for the store: with that many, the
//   connection reads no further message until one is answered (Outbox::holdReading), so a
//   client that waits for nothing holds bounded memory, and none of its commits is refused for
//   it.

#include <cstddef>
#include <functional>
#include <string>

#include "http/websocket.h"
#include "rules/rules.h"
#include "store/document_store.h"

namespace kovrel::server {

struct SocketCommitOptions {
  std::size_t maxInFlight = 256;
  // Whether the account has proved its address since the connection's caller was made: a
  // connection opened before the proof commits as a verified account from then on, as an HTTP
  // request with the same token would. Without it the caller stands as the connection has it.
  std::function<bool(const std::string& uid)> verified;
};

// What the live hub makes for each connection. `store` and `rules` outlive every connection.
http::CommitChannelFactory socketCommits(DocumentStore& store, const Rules& rules, SocketCommitOptions options = {});

}  // namespace kovrel::server
