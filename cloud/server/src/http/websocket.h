#pragma once

// The seam between the transport and whatever serves WebSocket connections (the live hub).
//
// The transport accepts `GET /v1/listen` upgrades only after the Authorization header named a
// valid session, then hands the connection over as a pair: the transport's Outbox (to send) and
// the hub's SocketHandler (to be told what arrives).
//
// Threading: every SocketHandler call for one connection comes from that connection's strand, one
// at a time, in order; `closed()` is the last call and comes exactly once. Outbox methods may be
// called from any thread.
//
// Lifetime: the transport holds the handler until `closed()` returns and then drops it; the hub
// should drop its Outbox there too. An Outbox kept longer is harmless: it does not keep the
// connection alive, and its sends are ignored.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/caller.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server::http {

class Outbox {
 public:
  virtual ~Outbox() = default;
  // Queues a text message. One write is in flight at a time; the rest wait behind it, in order.
  virtual void send(std::string text) = 0;
  // Bytes accepted by send() and not yet written to the socket: the measure of a subscriber that
  // falls behind.
  virtual std::size_t queuedBytes() const = 0;
  // Sends what is queued, then closes the connection normally; `closed()` follows.
  virtual void close() = 0;
  // Runs `task` on the connection's strand, after what was handed over before from the calling
  // thread; dropped once the connection is gone. (Here: at once, for outboxes without a strand.)
  virtual void run(std::function<void()> task) { task(); }
  // While held, the transport reads no further message from the client: the handler has as much
  // of its work waiting as it takes, and the client waits as a client of HTTP does for its
  // answer. (Here: nothing is held.)
  virtual void holdReading(bool hold) { (void)hold; }
};

class SocketHandler {
 public:
  virtual ~SocketHandler() = default;
  // One complete text message from the client (at most the message limit; larger ones close the
  // connection before they reach here).
  virtual void receive(std::string_view text) = 0;
  // The send queue became empty.
  virtual void drained() = 0;
  // The connection is gone (closed by either side, failed, or the server stopped).
  virtual void closed() = 0;
};

// Serves the commit messages of one connection (`{"type": "commit"}`, see PROTOCOL.md): made by
// whoever handles the connection's messages, and told about every commit message on the
// connection's strand, in arrival order. It answers through the connection's Outbox.
class CommitChannel {
 public:
  virtual ~CommitChannel() = default;
  // `message` is the parsed message, `size` its length as it arrived; `caller` the one the
  // connection is bound to now. `refusal`, when set, is the answer, without a look at the message
  // beyond its id (the session has ended, the server stops).
  virtual void commit(const Caller& caller, const nlohmann::json& message, std::size_t size,
                      std::optional<cloud::Error> refusal) = 0;
  // The connection is gone; answers still on their way are dropped.
  virtual void closed() = 0;
};

using CommitChannelFactory = std::function<std::shared_ptr<CommitChannel>(std::shared_ptr<Outbox> outbox)>;

// Called once per accepted upgrade, on the connection's strand. Returning nullptr closes the
// connection.
using SocketAcceptor =
    std::function<std::shared_ptr<SocketHandler>(const Caller& caller, std::shared_ptr<Outbox> outbox)>;

}  // namespace kovrel::server::http
