#pragma once

// Commands of the kovrel-cloud program for the deployment's operators, run beside (or without)
// the server on the same data folder. Each takes the arguments after the program's name:
// argv[0] is the command's own name ("set-key"), its options and arguments follow. Each returns
// the process's exit status: 0 on success, 1 when the command failed, 2 for a usage error.
//
// They are safe while the server runs: every database is in WAL mode, so the command's writes
// wait for the server's and the other way round. A change made by a command is not pushed to the
// running server's live subscribers; clients see it when they next read or listen again.

namespace kovrel::server::operators {

// kovrel-cloud set-key --data DIR <document path> <key> <json value>
int runSetKey(int argc, char** argv);

// kovrel-cloud list-accounts --data DIR
int runListAccounts(int argc, char** argv);

// kovrel-cloud put-slides --data DIR FILE...
int runPutSlides(int argc, char** argv);

}  // namespace kovrel::server::operators
