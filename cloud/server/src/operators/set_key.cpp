// kovrel-cloud set-key: sets one key of a document with a merge commit, as the deployment's
// operators do for what no client may write (an account record's isMaster, for instance).

#include <exception>
#include <future>
#include <iostream>

#include "common/data_folder_lock.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"
#include "operators/arguments.h"
#include "operators/operator_socket.h"
#include "operators/operators.h"
#include "store/sqlite_store.h"

namespace kovrel::server::operators {

namespace {

constexpr const char* kUsage = R"(usage: kovrel-cloud set-key --data DIR <document path> <key> <json value>

Sets one key of a document in the data folder DIR with a merge commit (the document is created
when missing; its other keys stay) and prints the resulting document.

  <document path>  e.g. acme.com/users/uids/u1
  <key>            a field name; a dotted name such as profile.role sets a key inside a map
  <json value>     the value in the protocol's JSON encoding: true, 42, 4.5, "text",
                   {"$timestamp": "2026-01-01T00:00:00.000000Z"}, {"$serverTime": true}, ...
                   (quote it for the shell: '"text"')

While the server runs on DIR, the command asks it to make the commit (through the socket
operators.sock in DIR), so that live subscribers are told at once; otherwise it commits itself.
)";

// "a.b" with value v becomes {"a": {"b": v}}; a merge writes it key by key, leaving a's other keys.
cloud::Map fieldsFor(const std::string& key, cloud::Value value) {
  const auto names = cloud::splitFieldPath(key);
  cloud::Value nested = std::move(value);
  // Builds the map from the inside out. For profile.role with "x", the first round wraps the value
  // as {"role": "x"}, and the second, at the first name, returns {"profile": {"role": "x"}}. A key
  // without a dot returns in the first round.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it + 1 == names.rend()) return cloud::Map{{*it, std::move(nested)}};
    nested = cloud::Map{{*it, std::move(nested)}};
  }
  // Reached only when the key splits into no names at all.
  throw cloud::Error(cloud::code::kInvalidArgument, "The key is empty.");
}

int fail(const std::string& message) {
  std::cerr << "kovrel-cloud set-key: " << message << '\n';
  return 1;
}

}  // namespace

// Called by the command on its arguments and by the server on the request's texts, so both build
// the same write. The value stays JSON text until here.
cloud::Write setKeyWrite(const std::string& path, const std::string& key, const std::string& valueJson) {
  cloud::Write write;
  write.kind = cloud::Write::Kind::Merge;
  write.path = cloud::Path::parse(path);
  // acme.com/users/uids/u1 has four segments and names a document; acme.com/users/uids has three
  // and is refused.
  if (!write.path.isDocument()) {
    throw cloud::Error(cloud::code::kInvalidArgument, "\"" + write.path.str() +
                                                          "\" is not a document path (it needs an even number of segments)");
  }
  cloud::Value value;
  // The usual cause is a text whose quotes the shell took away: "text" arrives as text, which is
  // not JSON. The message therefore adds the hint about quoting.
  try {
    value = cloud::wire::decodeValue(cloud::wire::parse(valueJson));
  } catch (const cloud::Error& error) {
    throw cloud::Error(cloud::code::kInvalidArgument, "the value is not valid: " + std::string(error.what()) +
                                                          " (a text must be quoted as JSON, e.g. '\"text\"')");
  }
  write.fields = fieldsFor(key, std::move(value));
  // The braces pass a copy, so `write` is returned just as it was built.
  cloud::validateWrites({write});
  return write;
}

int runSetKey(int argc, char** argv) {
  const Arguments arguments = parseArguments(argc, argv);
  if (arguments.help) {
    std::cout << kUsage;
    return 0;
  }
  if (!arguments.error.empty() || arguments.positional.size() != 3) {
    std::cerr << "kovrel-cloud set-key: "
              << (arguments.error.empty() ? std::string("expected a document path, a key and a value")
                                          : arguments.error)
              << "\n\n"
              << kUsage;
    return 2;
  }
  if (auto problem = checkDataDir(arguments.dataDir, SqliteStore::kFileName); !problem.empty()) return fail(problem);

  cloud::Write write;
  try {
    // Built before the lock is taken, so a bad path, key or value is refused without touching the
    // database or a running server.
    write = setKeyWrite(arguments.positional[0], arguments.positional[1], arguments.positional[2]);
  } catch (const cloud::Error& error) {
    return fail(error.what());
  }

  // While the server runs, the write goes through it: its commits keep their versions in order
  // and its live subscribers hear of the change. Otherwise the folder stays locked until the
  // commit is done, so that no server starts meanwhile.
  DataFolderLock lock(arguments.dataDir);
  if (!lock.held()) {
    try {
      // Sends the three arguments as they were typed, not the write built above; the server builds
      // its own from them. `write` itself serves only the direct commit below.
      const auto answer = askServer(arguments.dataDir, {{"command", "set-key"},
                                                        {"path", arguments.positional[0]},
                                                        {"key", arguments.positional[1]},
                                                        {"value", arguments.positional[2]}});
      std::cout << answer.at("document").dump(2) << '\n';
      return 0;
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  }
  try {
    SqliteStore store(arguments.dataDir);
    // The store reports through a callback, and the promise turns that into a wait: get() blocks
    // until the callback has run, then returns the result or throws the commit's error into the
    // handlers below.
    std::promise<cloud::CommitResult> committed;
    store.commit({write}, {}, [&committed](std::exception_ptr error, cloud::CommitResult result) {
      if (error) {
        committed.set_exception(error);
      } else {
        committed.set_value(std::move(result));
      }
    });
    const cloud::CommitResult result = committed.get_future().get();
    // One write was committed, so the first change is the document's; its state after the merge is
    // what gets printed, as in the server's answer.
    const auto& after = result.changes.at(0).after;
    if (!after) return fail("the document is missing after the commit");
    std::cout << cloud::wire::encode(*after).dump(2) << '\n';
    return 0;
  } catch (const cloud::Error& error) {
    // Puts the code before the message, as askServer does, so that a refused commit reads the same
    // whether or not a server runs.
    return fail(error.code() + ": " + error.what());
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace kovrel::server::operators
