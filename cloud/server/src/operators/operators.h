#pragma once

// Commands of the kovrel-cloud program for the deployment's operators, run beside (or without)
// the server on the same data folder. Each takes the arguments after the program's name:
// argv[0] is the command's own name ("set-key"), its options and arguments follow. Each returns
// the process's exit status: 0 on success, 1 when the command failed, 2 for a usage error.
//
// A command that only reads (list-accounts) runs beside the server: every database is in WAL
// mode. A command that writes (set-key, verify-account, put-slides) writes itself only while it holds the
// data folder's lock (common/data_folder_lock.h), so that no server starts meanwhile; while a
// server holds it, the command asks that server to write (operator_socket.h): a commit of its own
// would get the version the server gives its next commit too, and the server's live subscribers
// and the accounts it keeps in memory would never hear of it, and a second file storage opened
// beside the server's would remove the files the server is still writing as leftovers.

namespace kovrel::server::operators {

// kovrel-cloud set-key --data DIR <document path> <key> <json value>
int runSetKey(int argc, char** argv);

// kovrel-cloud list-accounts --data DIR
int runListAccounts(int argc, char** argv);

// kovrel-cloud verify-account --data DIR <e-mail address>
int runVerifyAccount(int argc, char** argv);

// kovrel-cloud put-slides --data DIR FILE...
int runPutSlides(int argc, char** argv);

}  // namespace kovrel::server::operators
