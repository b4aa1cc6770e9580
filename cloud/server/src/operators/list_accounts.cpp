// kovrel-cloud list-accounts: every account of the deployment, oldest first.

#include <exception>
#include <iostream>

#include "accounts/sqlite_account_store.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"
#include "operators/arguments.h"
#include "operators/operators.h"

namespace kovrel::server::operators {

namespace {

// Used both for the check and for opening the store, so the file that was checked is the one
// opened.
constexpr const char* kAccountsFile = "accounts.db";

constexpr const char* kUsage = R"(usage: kovrel-cloud list-accounts --data DIR

Prints every account of the data folder DIR, oldest first, one per line with tab-separated
columns: uid, e-mail, disabled (true or false), created (UTC).

Safe to run while the server runs.
)";

}  // namespace

int runListAccounts(int argc, char** argv) {
  const Arguments arguments = parseArguments(argc, argv);
  if (arguments.help) {
    std::cout << kUsage;
    return 0;
  }
  // The condition also protects front() below: when `error` is empty, `positional` holds at least
  // one entry.
  if (!arguments.error.empty() || !arguments.positional.empty()) {
    std::cerr << "kovrel-cloud list-accounts: "
              << (arguments.error.empty() ? "unexpected argument " + arguments.positional.front() : arguments.error)
              << "\n\n"
              << kUsage;
    return 2;
  }
  // Must come before the store is constructed, so that a mistyped folder ends here with status 1.
  if (auto problem = checkDataDir(arguments.dataDir, kAccountsFile); !problem.empty()) {
    std::cerr << "kovrel-cloud list-accounts: " << problem << '\n';
    return 1;
  }
  try {
    // The store alone: the accounts service would start its workers and hash a password for a
    // read that needs neither.
    accounts::SqliteAccountStore store(std::filesystem::path(arguments.dataDir) / kAccountsFile);
    for (const auto& account : store.allAccounts()) {
      // The column order is the one that kUsage promises; scripts that split on tabs depend on it.
      std::cout << account.uid << '\t' << account.email << '\t' << (account.disabled ? "true" : "false") << '\t'
                << cloud::wire::formatTimestamp(cloud::Timestamp{account.created}) << '\n';
    }
    // Output is buffered, so a full disk or a closed pipe may show only at the flush. Testing the
    // stream afterwards turns a cut-off list into status 1 instead of an apparent success.
    std::cout.flush();
    return std::cout ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "kovrel-cloud list-accounts: " << error.what() << '\n';
    return 1;
  }
}

}  // namespace kovrel::server::operators
