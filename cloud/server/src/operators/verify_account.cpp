// kovrel-cloud verify-account: marks an account's e-mail address as proved, as opening its
// verification link would, for an operator who knows the address is the user's.

#include <exception>
#include <filesystem>
#include <iostream>

#include "accounts/sqlite_account_store.h"
#include "accounts/validation.h"
#include "common/data_folder_lock.h"
#include "operators/arguments.h"
#include "operators/operator_socket.h"
#include "operators/operators.h"

namespace kovrel::server::operators {

namespace {

// Names the file both for the check of DIR and for opening the store, so the two cannot drift
// apart.
constexpr const char* kAccountsFile = "accounts.db";

constexpr const char* kUsage = R"(usage: kovrel-cloud verify-account --data DIR <e-mail address>

Marks the address of the account that has it in the data folder DIR as verified (its verification
links stop working) and prints the account's uid. A company's first account then holds its
administrator's powers, and its registration is no longer removed after 7 days.

While the server runs on DIR, the command asks it to make the change (through the socket
operators.sock in DIR); otherwise it makes it itself.
)";

int fail(const std::string& message) {
  std::cerr << "kovrel-cloud verify-account: " << message << '\n';
  return 1;
}

}  // namespace

int runVerifyAccount(int argc, char** argv) {
  const Arguments arguments = parseArguments(argc, argv);
  if (arguments.help) {
    std::cout << kUsage;
    return 0;
  }
  if (!arguments.error.empty() || arguments.positional.size() != 1) {
    std::cerr << "kovrel-cloud verify-account: "
              << (arguments.error.empty() ? std::string("expected one e-mail address") : arguments.error) << "\n\n"
              << kUsage;
    return 2;
  }
  // Comes before the lock and the store, so a mistyped DIR ends here with status 1.
  if (auto problem = checkDataDir(arguments.dataDir, kAccountsFile); !problem.empty()) return fail(problem);
  const auto& email = arguments.positional[0];
  // The running server keeps signed-in accounts in memory: a change behind its back would not
  // reach them, so it makes the change itself.
  DataFolderLock lock(arguments.dataDir);
  if (!lock.held()) {
    try {
      const auto answer = askServer(arguments.dataDir, {{"command", "verify-account"}, {"email", email}});
      // Prints uid, address and state separated by tabs, the same line as the direct branch below,
      // so a script can read either.
      std::cout << answer.at("uid").get<std::string>() << '\t' << answer.at("email").get<std::string>() << '\t'
                << (answer.at("alreadyVerified").get<bool>() ? "already verified" : "verified") << '\n';
      return 0;
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  }
  try {
    // Opened only while `lock` is held, and closed before it, as it is declared later.
    accounts::SqliteAccountStore store(std::filesystem::path(arguments.dataDir) / kAccountsFile);
    // The lookup goes by the key that emailKey derives, not by the address as typed; the line
    // printed shows the address as the account has it.
    auto account = store.accountByEmailKey(accounts::emailKey(email));
    if (!account) return fail("no account has the address " + email);
    // Nothing is left to change, and this counts as success, so the command can be repeated.
    if (account->emailVerified) {
      std::cout << account->uid << "\t" << account->email << "\talready verified\n";
      return 0;
    }
    // The lookup and the update are separate steps; false here means that the update found no
    // account to mark.
    if (!store.setEmailVerified(account->uid)) return fail("the account went away meanwhile");
    std::cout << account->uid << "\t" << account->email << "\tverified\n";
    // Flushed before the stream is tested, as a failed write, to a full disk for instance, may
    // only show then. Status 1 in that case means that the line was lost; the account is verified
    // all the same.
    std::cout.flush();
    return std::cout ? 0 : 1;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace kovrel::server::operators
