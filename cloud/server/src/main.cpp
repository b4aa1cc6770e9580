// kovrel-cloud: the server, or one of the operators' commands.
//
//   kovrel-cloud [--listen 127.0.0.1:8417] [--data ./kovrel-data] [--smtp URL] [--tls-cert FILE --tls-key FILE] ...
//   kovrel-cloud <command> [arguments]      (set-key, list-accounts, ...)
//
// The server prints exactly one line to stdout once it accepts connections
// ("kovrel-cloud listening on http://127.0.0.1:8417"), which scripts and tests wait for, and
// shuts down cleanly with exit status 0 on SIGINT or SIGTERM.

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/program_options.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/companies.h"
#include "accounts/routes.h"
#include "common/client_rate_limit.h"
#include "common/data_folder_lock.h"
#include "accounts/sqlite_account_store.h"
#include "documents/routes.h"
#include "functions/account_functions.h"
#include "functions/contact_functions.h"
#include "functions/functions.h"
#include "functions/portal_functions.h"
#include "functions/usage.h"
#include "functions/user_search.h"
#include "http/client_address.h"
#include "http/router.h"
#include "http/server.h"
#include "http/target.h"
#include "live/hub.h"
#include "mail/mailer.h"
#include "messaging/device_tokens.h"
#include "operators/operator_socket.h"
#include "operators/operators.h"
#include "rules/rules.h"
#include "storage/file_storage.h"
#include "storage/routes.h"
#include "store/sqlite_store.h"

namespace {

namespace po = boost::program_options;
using namespace kovrel::server;

constexpr const char* kDefaultListen = "127.0.0.1:8417";
constexpr const char* kDefaultData = "./kovrel-data";

using Command = int (*)(int argc, char** argv);

// The operators' commands; each gets the arguments from its own name on.
const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> table = {
      {"set-key", &operators::runSetKey},
      {"list-accounts", &operators::runListAccounts},
      {"verify-account", &operators::runVerifyAccount},
      {"put-slides", &operators::runPutSlides},
  };
  return table;
}

int usage(const po::options_description& options, std::ostream& out) {
  out << "Usage: kovrel-cloud [options]\n"
         "       kovrel-cloud <command> [arguments]   (kovrel-cloud <command> --help for its own)\n\n"
         "Commands:";
  for (const auto& [name, command] : commands()) out << ' ' << name;
  out << "\n\n" << options;
  return 2;
}

struct Settings {
  std::string listen = kDefaultListen;
  std::string dataDir = kDefaultData;  // a string: a path option would parse quoted, so not with spaces
  std::string smtpUrl;
  std::string mailFrom = mail::kDefaultFrom;
  std::string supportEmail = KOVREL_DEFAULT_SUPPORT_EMAIL;
  std::string publicUrl;
  std::string welcomeAppUrl = KOVREL_DEFAULT_WELCOME_APP_URL;
  std::string welcomeHelpUrl = KOVREL_DEFAULT_WELCOME_HELP_URL;
  std::string tlsCert;
  std::string tlsKey;
  std::vector<std::string> trustedProxies;
  std::size_t maxConnections = http::ServerOptions{}.maxConnections;
  unsigned threads = 0;
  bool verbose = false;
  // For tests and load programs only (hidden options):
  bool testFunctions = false;  // register the echo functions
  std::string testClock;       // a file holding seconds to add to the accounts' clock
};

// How often the server looks for registrations whose time to prove their address is over (each
// sign-up looks too, for its own company).
constexpr std::chrono::minutes kRegistrationSweep{10};

std::int64_t systemMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The clock of a server under test: the system clock plus the seconds the test last wrote to
// `file` (read at every look, so a test moves time by rewriting the file).
std::function<std::int64_t()> offsetClock(std::string file) {
  return [file = std::move(file)] {
    double seconds = 0;
    std::ifstream in(file);
    if (in) in >> seconds;
    return systemMicros() + static_cast<std::int64_t>(seconds * 1e6);
  };
}

// Where mailed links point: --public-url, else the address the server listens on (a host name
// stands in for an address that means every interface).
std::string linkBaseFor(const Settings& settings, const http::Server& server, const http::HostPort& listen) {
  if (!settings.publicUrl.empty()) return settings.publicUrl;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(listen.host, ec);
  if (ec || !address.is_unspecified()) return server.url();
  std::string base = server.url();
  const std::string host = boost::asio::ip::host_name(ec);
  if (!ec && !host.empty()) base = base.substr(0, base.find("://") + 3) + host + ":" + std::to_string(server.port());
  std::cerr << "kovrel-cloud: links in mails go to " << base << "; pass --public-url to choose the address\n";
  return base;
}

boost::asio::awaitable<void> sweepRegistrations(accounts::Accounts& accounts, boost::asio::io_context& io) {
  boost::asio::steady_timer timer(io);
  for (;;) {
    try {
      const int freed = co_await accounts.freeExpiredRegistrations();
      if (freed > 0) std::cerr << "kovrel-cloud: removed " << freed << " registration(s) never verified\n";
    } catch (const std::exception& error) {
      std::cerr << "kovrel-cloud: removing registrations never verified failed: " << error.what() << "\n";
    }
    timer.expires_after(kRegistrationSweep);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

int serve(const Settings& settings) {
  auto listen = http::parseHostPort(settings.listen);
  if (!listen) {
    std::cerr << "kovrel-cloud: --listen wants host:port, such as " << kDefaultListen << "\n";
    return 2;
  }
  const std::filesystem::path dataPath = settings.dataDir;
  std::filesystem::create_directories(dataPath / "tmp");
  const std::string& dataDir = settings.dataDir;
  // Held while the server runs, so that no second server and no operator's write shares the folder.
  DataFolderLock folderLock(dataPath);
  if (!folderLock.held()) {
    std::cerr << "kovrel-cloud: " << folderLock.problem() << "\n";
    return 1;
  }

  // The modules, in the order of their dependencies; each outlives the server that calls it.
  SqliteStore store(dataDir);
  Rules rules(store);  // contact entries, companies' rules and group members are read from the store
  FileStorage storage(dataDir);
  DeviceTokens deviceTokens(dataDir);
  auto mailer = mail::makeMailer({settings.smtpUrl, settings.mailFrom, dataPath});
  accounts::SqliteAccountStore accountStore(dataPath / "accounts.db");
  accounts::StoreCompanies companies(store);
  // What anyone may ask without an account, per client: sign-ups and the open callables share one
  // allowance, device tokens have their own.
  ClientRateLimit openLimit(kOpenCallsPerMinute, std::chrono::minutes(1));
  ClientRateLimit deviceTokenLimit(kOpenCallsPerMinute, std::chrono::minutes(1));
  accounts::AccountsOptions accountsOptions;
  accountsOptions.companies = &companies;
  accountsOptions.openLimit = &openLimit;
  if (!settings.testClock.empty()) accountsOptions.clock = offsetClock(settings.testClock);
  accounts::Accounts accounts(accountStore, *mailer, accountsOptions);
  Functions functions;
  if (settings.testFunctions) registerBuiltinTestFunctions(functions);
  registerAccountFunctions(functions, accounts, store, openLimit);
  UserDirectory userDirectory(store);
  registerUserSearch(functions, store, userDirectory, rules);
  registerContactFunctions(functions, *mailer, settings.supportEmail);
  UsageMeter usage;
  usage.start(store, storage);
  registerPortalFunctions(functions, PortalServices{accounts, store, storage, rules, usage, *mailer},
                          PortalOptions{settings.publicUrl, settings.welcomeAppUrl, settings.welcomeHelpUrl});

  http::Authenticator authenticator = [&accounts](const std::string& token) { return accounts.authenticate(token); };
  http::Router router;
  router.setAuthenticator(authenticator);
  accounts::registerAccountRoutes(router, accounts);
  registerDocumentRoutes(router, store, rules);
  registerStorageRoutes(router, storage, rules);
  registerFunctionRoutes(router, functions);
  registerMessagingRoutes(router, deviceTokens, &deviceTokenLimit);

  live::LiveOptions liveOptions;
  liveOptions.authenticator = authenticator;
  liveOptions.bindSession = [&accounts](const Caller& caller, std::function<void()> ended) {
    return accounts.sessionWatch().bind(caller, std::move(ended));
  };
  live::LiveHub hub(store, rules, liveOptions);

  http::ServerOptions options;
  options.address = listen->host;
  options.port = listen->port;
  options.threads = settings.threads;
  options.tlsCertificateFile = settings.tlsCert;
  options.tlsKeyFile = settings.tlsKey;
  options.tmpDir = dataPath / "tmp";
  options.trustedProxies = settings.trustedProxies;
  options.maxConnections = settings.maxConnections;
  options.verbose = settings.verbose;
  http::Server server(options, router);
  server.setSocketAcceptor(hub.acceptor());
  accounts.setLinkBase(linkBaseFor(settings, server, *listen));
  boost::asio::co_spawn(server.ioContext(), sweepRegistrations(accounts, server.ioContext()), boost::asio::detached);
  operators::OperatorSocket operatorSocket(server.ioContext(), dataPath, store, accounts, storage);

  boost::asio::signal_set signals(server.ioContext(), SIGINT, SIGTERM);
  signals.async_wait([&server](const boost::system::error_code& ec, int) {
    if (!ec) server.stop();
  });
  std::cerr << "kovrel-cloud: mail goes to the " << mailer->describe() << "\n";

  std::cout << "kovrel-cloud listening on " << server.url() << std::endl;
  server.run();
  return 0;
}

// Many clients each hold a connection; the usual soft limit of 1024 descriptors would refuse
// them long before the server's own connection limit does.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  // Writes to a peer that went away must fail as errors, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  if (argc > 1 && argv[1][0] != '-') {
    auto it = commands().find(argv[1]);
    if (it != commands().end()) return it->second(argc - 1, argv + 1);
    std::cerr << "kovrel-cloud: unknown command \"" << argv[1] << "\". Commands:";
    for (const auto& [name, command] : commands()) std::cerr << ' ' << name;
    std::cerr << "\nRun kovrel-cloud --help for the server's options.\n";
    return 2;
  }

  Settings settings;
  po::options_description options("Server options");
  options.add_options()
      ("listen", po::value(&settings.listen)->default_value(kDefaultListen), "address and port to listen on")
      ("data", po::value(&settings.dataDir)->default_value(kDefaultData), "data folder (created when missing)")
      ("smtp", po::value(&settings.smtpUrl), "SMTP server for outgoing mail (smtp://user:password@host:port or smtps://...); without one, mail goes to <data>/outbox")
      ("mail-from", po::value(&settings.mailFrom)->default_value(mail::kDefaultFrom), "sender address of outgoing mail")
      ("support-email", po::value(&settings.supportEmail)->default_value(KOVREL_DEFAULT_SUPPORT_EMAIL), "address the contact form's messages go to")
      ("public-url", po::value(&settings.publicUrl), "address that links in e-mails use (https://chat.example.com)")
      ("welcome-app-url", po::value(&settings.welcomeAppUrl)->default_value(KOVREL_DEFAULT_WELCOME_APP_URL), "the first web address that the welcome mail of a new account quotes")
      ("welcome-help-url", po::value(&settings.welcomeHelpUrl)->default_value(KOVREL_DEFAULT_WELCOME_HELP_URL), "the second web address that the welcome mail quotes")
      ("tls-cert", po::value(&settings.tlsCert), "TLS certificate chain (PEM); with --tls-key, every connection is TLS")
      ("tls-key", po::value(&settings.tlsKey), "TLS private key (PEM)")
      ("trusted-proxy", po::value(&settings.trustedProxies)->composing(), "address of a reverse proxy whose X-Forwarded-For names the client (repeatable)")
      ("max-connections", po::value(&settings.maxConnections)->default_value(settings.maxConnections), "connections the server holds at most (each client at most 256)")
      ("threads", po::value(&settings.threads)->default_value(0), "worker threads (0: one per hardware thread)")
      ("verbose", po::bool_switch(&settings.verbose), "log one line per request to stderr")
      ("help,h", "show this help");
  po::options_description hidden("For tests");
  hidden.add_options()
      ("test-functions", po::bool_switch(&settings.testFunctions), "register the echo functions")
      ("test-clock", po::value(&settings.testClock), "file holding seconds added to the accounts' clock");
  po::options_description all;
  all.add(options).add(hidden);

  po::variables_map values;
  try {
    po::store(po::parse_command_line(argc, argv, all), values);
    po::notify(values);
  } catch (const po::error& error) {
    std::cerr << "kovrel-cloud: " << error.what() << "\n\n";
    return usage(options, std::cerr);
  }
  if (values.count("help")) {
    usage(options, std::cout);
    return 0;
  }
  if (settings.tlsCert.empty() != settings.tlsKey.empty()) {
    std::cerr << "kovrel-cloud: --tls-cert and --tls-key go together\n";
    return 2;
  }
  for (const auto& proxy : settings.trustedProxies) {
    if (http::normalizedAddress(proxy).empty()) {
      std::cerr << "kovrel-cloud: --trusted-proxy wants an IP address, not \"" << proxy << "\"\n";
      return 2;
    }
  }
  if (!settings.publicUrl.empty()) {
    try {
      settings.publicUrl = accounts::checkedLinkBase(settings.publicUrl);
    } catch (const std::exception& error) {
      std::cerr << "kovrel-cloud: --public-url: " << error.what() << "\n";
      return 2;
    }
  }

  try {
    raiseDescriptorLimit();
    return serve(settings);
  } catch (const std::exception& error) {
    std::cerr << "kovrel-cloud: " << error.what() << "\n";
    return 1;
  }
}
