#include "documents/socket_commits.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "documents/commit.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server {

namespace {

using cloud::Error;
using Json = nlohmann::json;
namespace code = cloud::code;

std::optional<std::int64_t> idOf(const Json& message) {
  const auto found = message.find("id");
  if (found == message.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

std::string refusalText(std::int64_t id, const std::string& errorCode, const std::string& message) {
  return Json{{"type", "commit"}, {"id", id}, {"error", {{"code", errorCode}, {"message", message}}}}.dump();
}

// The answer to a refusal, with the texts the HTTP route gives.
std::string refusalText(std::int64_t id, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& refusal) {
    return refusalText(id, refusal.code(), refusal.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kovrel-cloud: a commit over the live connection failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kovrel-cloud: a commit over the live connection failed\n");
  }
  return refusalText(id, code::kInternal, "Internal error.");
}

class SocketCommits final : public http::CommitChannel, public std::enable_shared_from_this<SocketCommits> {
 public:
  SocketCommits(DocumentStore& store, const Rules& rules, std::shared_ptr<const SocketCommitOptions> options,
                std::shared_ptr<http::Outbox> outbox)
      : _store(store), _rules(rules), _options(std::move(options)), _outbox(std::move(outbox)) {}

  void commit(const Caller& caller, const Json& message, std::size_t size,
              std::optional<Error> refusal) override {
    const auto id = idOf(message);
    const std::uint64_t slot = takeSlot();
    if (!id) {
      answer(slot, Json{{"type", "error"},
                        {"code", code::kInvalidArgument},
                        {"message", "A commit message needs an integer 'id'."}}
                       .dump());
      return;
    }
    if (refusal) {
      answer(slot, refusalText(*id, refusal->code(), refusal->what()));
      return;
    }
    if (size > kCommitMessageLimit) {
      answer(slot, refusalText(*id, code::kResourceExhausted, "The request body is too large."));
      return;
    }
    PreparedCommit prepared;
    try {
      prepared = prepareCommit(_rules, callerNow(caller), message);
    } catch (...) {
      answer(slot, refusalText(*id, std::current_exception()));
      return;
    }
    // With as many waiting as a connection may have, the next message is not read until one is
    // answered.
    if (++_waiting >= _options->maxInFlight && !_readingHeld) {
      _readingHeld = true;
      _outbox->holdReading(true);
    }
    // The store answers on its own thread, which answers every commit of a batch in a row: the
    // answer goes back to the strand, in order behind whatever that thread handed the connection
    // before, and its text is written there, on the connection's I/O thread.
    _store.commit(std::move(prepared.writes), std::move(prepared.check),
                  [self = shared_from_this(), slot, id = *id, paths = std::move(prepared.paths)](
                      std::exception_ptr error, cloud::CommitResult result) mutable {
                    auto outbox = self->_outbox;
                    outbox->run([self = std::move(self), slot, id, paths = std::move(paths), error = std::move(error),
                                 result = std::move(result)]() mutable {
                      std::string text;
                      if (error) {
                        text = refusalText(id, error);
                      } else {
                        auto answer = commitAnswer(paths, result);
                        answer["type"] = "commit";
                        answer["id"] = id;
                        text = answer.dump();
                      }
                      self->answer(slot, std::move(text));
                      if (--self->_waiting < self->_options->maxInFlight && self->_readingHeld) {
                        self->_readingHeld = false;
                        self->_outbox->holdReading(false);
                      }
                    });
                  });
  }

  void closed() override {
    std::lock_guard lock(_mutex);
    _closed = true;
    _slots.clear();
  }

 private:
  struct Slot {
    std::string text;
    bool ready = false;
  };

  std::uint64_t takeSlot() {
    std::lock_guard lock(_mutex);
    _slots.emplace_back();
    return _firstSlot + _slots.size() - 1;
  }

  // Fills `slot` and sends every answer that is now due, in slot order.
  void answer(std::uint64_t slot, std::string text) {
    std::lock_guard lock(_mutex);
    if (_closed || slot < _firstSlot) return;
    auto& filled = _slots[slot - _firstSlot];
    filled.text = std::move(text);
    filled.ready = true;
    while (!_slots.empty() && _slots.front().ready) {
      _outbox->send(std::move(_slots.front().text));
      _slots.pop_front();
      ++_firstSlot;
    }
  }

  // The connection's caller, with the address proof it may have made since the caller was made.
  Caller callerNow(const Caller& caller) {
    if (caller.emailVerified || !_options->verified) return caller;
    if (_verifiedUid != caller.uid) {
      if (!_options->verified(caller.uid)) return caller;
      _verifiedUid = caller.uid;  // a proof is never taken back
    }
    Caller proved = caller;
    proved.emailVerified = true;
    return proved;
  }

  DocumentStore& _store;
  const Rules& _rules;
  const std::shared_ptr<const SocketCommitOptions> _options;
  const std::shared_ptr<http::Outbox> _outbox;

  // The strand's (the mutex only guards against an Outbox that runs tasks on other threads).
  std::mutex _mutex;
  std::deque<Slot> _slots;
  std::uint64_t _firstSlot = 0;  // the slot number of _slots.front()
  bool _closed = false;
  std::atomic<std::size_t> _waiting{0};  // commits handed to the store and not yet answered
  bool _readingHeld = false;               // the strand's
  std::string _verifiedUid;
};

}  // namespace

http::CommitChannelFactory socketCommits(DocumentStore& store, const Rules& rules, SocketCommitOptions options) {
  auto shared = std::make_shared<const SocketCommitOptions>(std::move(options));
  return [&store, &rules, shared](std::shared_ptr<http::Outbox> outbox) -> std::shared_ptr<http::CommitChannel> {
    return std::make_shared<SocketCommits>(store, rules, shared, std::move(outbox));
  };
}

}  // namespace kovrel::server
