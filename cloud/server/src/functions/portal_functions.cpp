/*
 * Answers the portals' HTTPS calls and callables through one Portal object that the registered
 * lambdas share. A handler checks its arguments and the caller's role first, and only then turns
 * to the accounts, the store, the files or the usage figures. Blocking changes the account before
 * the record, deleting takes the account last, and either can be repeated after a failure. A
 * welcome mail is sent on the object's own threads while the handler's coroutine is suspended.
 * Between calls the object keeps only the welcome mails' rate limit and the newest link token of
 * each account.
 */
#include "functions/portal_functions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "accounts/validation.h"
#include "functions/rate_limit.h"
#include "kovrel/cloud/company.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/query.h"
#include "mail/message.h"
#include "rules/paths.h"

namespace kovrel::server {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;
namespace code = cloud::code;

constexpr const char* kEmail = "email";
constexpr const char* kIsBlocked = "isBlocked";
constexpr const char* kFirstName = "firstName";
constexpr const char* kNoSelfBlock = "You cannot block your own account";
constexpr const char* kNoSelfUnblock = "You cannot unblock your own account";
constexpr const char* kNoSelfDelete = "You cannot delete your own account";
constexpr const char* kWelcomeSubject = "Welcome to Kovrel!";
// At most two welcome mails are being sent at once; further ones wait in the pool's queue with
// their coroutines suspended.
constexpr std::size_t kMailThreads = 2;
// A double, so that the division in megabytes() keeps the fraction that an integer division would
// drop.
constexpr double kMegabyte = 1024.0 * 1024.0;

[[noreturn]] void denied(const std::string& message = "Missing or insufficient permissions.") {
  throw cloud::Error(code::kPermissionDenied, message);
}

// The result refers into the call, so the call has to outlive the handler's coroutine. A caller
// with an empty uid counts as not signed in.
const Caller& requireCaller(const std::optional<Caller>& caller) {
  if (!caller || caller->uid.empty()) throw cloud::Error(code::kUnauthenticated, "Sign in first.");
  return *caller;
}

// Hands back a reference into `data`, valid only as long as the call's JSON is. A missing name and
// a value of another type are refused alike; an empty text passes.
const std::string& textArgument(const json& data, const char* name) {
  auto it = data.find(name);
  if (it == data.end() || !it->is_string()) {
    throw cloud::Error(code::kInvalidArgument, std::string("\"") + name + "\" must be a text.");
  }
  return it->get_ref<const std::string&>();
}

// Gives <root>/<kUsers>/<kUids>/<uid>. Writing the flag, deleting the record and looking up the
// first name all go through this one path, so they must keep agreeing on it.
cloud::Path recordPath(const std::string& root, const std::string& uid) {
  return cloud::Path::fromSegments({root, std::string(rules::kUsers), std::string(rules::kUids), uid});
}

cloud::Write deletion(const cloud::Path& path) {
  cloud::Write write;
  write.kind = cloud::Write::Kind::Delete;
  write.path = path;
  return write;
}

// Takes `work` by value, so the coroutine's frame owns the function until it has run, whichever
// thread that is. What `work` throws comes out of the co_await of the spawning coroutine.
template <typename T>
awaitable<T> runWork(std::function<T()> work) {
  co_return work();
}

// Holds references to the services, not copies, so they must outlive it. Handlers of different
// calls may overlap, which is why the link table has a mutex of its own.
class Portal {
 public:
  Portal(PortalServices services, PortalOptions options)
      : _s(services),
        _options(std::move(options)),
        _welcomeLimit(kWelcomeMailsPerHour, std::chrono::hours(1)),
        _workers(kMailThreads) {}

  // getMetricsForDomain: the company's administrator for its own company, the master for any.
  awaitable<HttpsResult> domainMetrics(const HttpsCall& call) {
    const Caller& caller = requireCaller(call.caller);
    auto it = call.query.find("domain");
    if (it == call.query.end() || it->second.empty()) {
      throw cloud::Error(code::kInvalidArgument, "\"domain\" names the company.");
    }
    // The same companyRoot() makes the key from the query's text here and from each account's
    // address below. That key also selects the usage figures, so the three always speak of one
    // company.
    const std::string root = cloud::companyRoot(it->second);
    const bool own = root == caller.domain && _s.rules.isAdministrator(caller);
    if (!own && !_s.rules.isMaster(caller)) denied();

    std::int64_t users = 0;
    // The user count walks all accounts on each call, unlike the byte figures, which the meter has
    // ready.
    for (const auto& account : _s.accounts.listAccounts()) {
      if (cloud::companyRoot(account.email) == root) ++users;
    }
    const auto figures = _s.usage.company(root);
    HttpsResult result;
    result.body = {{"domain", root},
                   {"userCount", users},
                   {"totalDatabaseStorageUsageMB", megabytes(figures.documentBytes)},
                   {"totalFileStorageUsageMB", megabytes(figures.fileBytes)}};
    co_return result;
  }

  // getMetrics: the master only.
  awaitable<HttpsResult> platformMetrics(const HttpsCall& call) {
    const Caller& caller = requireCaller(call.caller);
    if (!_s.rules.isMaster(caller)) denied();
    std::int64_t users = 0;
    // Companies are counted by the distinct roots of the account addresses; one that has documents
    // or files left but no account does not add to domainCount.
    std::set<std::string> domains;
    for (const auto& account : _s.accounts.listAccounts()) {
      ++users;
      domains.insert(cloud::companyRoot(account.email));
    }
    const auto figures = _s.usage.total();
    // The bytes are added before rounding, so the total can differ from the sum of the printed
    // parts: 4000 bytes of documents and 4000 of files print as "0.00" MB each, but their 8000
    // bytes as "0.01".
    const auto all = figures.documentBytes + figures.fileBytes;
    HttpsResult result;
    result.body = {{"userCount", users},
                   {"domainCount", static_cast<std::int64_t>(domains.size())},
                   {"totalDatabaseStorageUsageMB", megabytes(figures.documentBytes)},
                   {"totalDatabaseStorageUsageGB", gigabytes(figures.documentBytes)},
                   {"totalFileStorageUsageMB", megabytes(figures.fileBytes)},
                   {"totalFileStorageUsageGB", gigabytes(figures.fileBytes)},
                   {"totalStorageUsageMB", megabytes(all)},
                   {"totalStorageUsageGB", gigabytes(all)}};
    co_return result;
  }

  // sendWelcomeEmail: the server writes the mail; the client names only its recipient, so the
  // function relays nothing and no password travels or stays in a mail.
  awaitable<HttpsResult> welcome(const HttpsCall& call) {
    const Caller& caller = requireCaller(call.caller);
    if (call.method != http::Method::Post) throw cloud::Error(code::kInvalidArgument, "Send the request as a POST.");
    if (!call.body.is_object()) throw cloud::Error(code::kInvalidArgument, "The body must be a JSON object.");
    // Any other key is refused rather than ignored: {"to": ..., "subject": ...} fails even though
    // its recipient is fine. An empty object passes this loop and fails at textArgument().
    for (const auto& [key, value] : call.body.items()) {
      if (key != "to") throw cloud::Error(code::kInvalidArgument, "The body names the recipient (\"to\") only.");
    }
    const auto& to = textArgument(call.body, "to");
    if (!_s.rules.isAdministrator(caller)) denied();
    const auto account = _s.accounts.findByEmail(to);
    // The missing account is tested first because the other conditions read it. All four cases get
    // the same answer, so the caller does not learn which one applied.
    if (!account || account->disabled || account->uid == caller.uid ||
        cloud::companyRoot(account->email) != caller.domain) {
      denied("The welcome mail goes to another account of your company.");
    }
    // Counted after the checks, so a refused request uses up none of the hour's mails, and before
    // the sending, so an attempt whose mail fails still counts.
    _welcomeLimit.count(caller.uid);

    std::string firstName;
    // The name is optional: without a record, or with a first name that is not a text, the mail
    // goes out with an empty name.
    if (const auto record = _s.store.get(recordPath(caller.domain, account->uid))) {
      if (const auto* name = record->field(kFirstName); name && name->isText()) firstName = name->asText();
    }
    // The link's base is settled before the token is made, so a failure here leaves no unused
    // token behind.
    const std::string base = accounts::checkedLinkBase(_options.publicUrl.empty() ? call.baseUrl : _options.publicUrl);
    const std::string token = _s.accounts.newPasswordToken(account->uid, kWelcomeLinkLifetime);

    mail::MailMessage message{account->email, "", kWelcomeSubject,
                              welcomeText(firstName, account->email, base + "/reset?token=" + token), std::nullopt};
    // Captures the message by reference. That holds because `message` lives in this coroutine's
    // frame, which stays suspended at the co_await until the worker is done with it.
    std::function<bool()> work = [this, &message] {
      _s.mailer.send(message);
      return true;
    };
    try {
      co_await asio::co_spawn(_workers, runWork<bool>(std::move(work)), asio::use_awaitable);
    } catch (const std::exception& error) {
      _s.accounts.voidPasswordToken(token);  // nobody can use a link that was not sent
      std::cerr << "sendWelcomeEmail: the mail could not be sent: " << error.what() << '\n';
      throw cloud::Error(code::kUnavailable, "The e-mail could not be sent. Please try again later.");
    }
    // Only after the mailer has taken the new mail: when sending fails, the link of an earlier
    // welcome keeps working.
    replaceLink(account->uid, token);
    HttpsResult result;
    result.body = {{"message", "Email sent"}};
    co_return result;
  }

  // blockUser and unblockUser: the account is disabled (its sessions end) or enabled, and its
  // record says so. Retrying either is harmless.
  awaitable<json> setBlocked(const CallableCall& call, bool blocked) {
    const std::string self = blocked ? kNoSelfBlock : kNoSelfUnblock;
    const auto target = requireColleague(call, self);
    const auto account = _s.accounts.findByEmail(target);
    if (!account) throw cloud::Error(code::kNotFound, "There is no account with this address.");
    // The account comes before the record, so the block does not wait for the record's commit. If
    // that commit fails for a reason not caught below, the call fails with the account already
    // changed, and a retry sets the same state again.
    if (blocked) {
      _s.accounts.disable(account->uid);
    } else {
      _s.accounts.enable(account->uid);
    }
    const auto record = recordPath(call.caller.domain, account->uid);
    // An account without a record is blocked or unblocked all the same; there is just no flag to
    // write.
    if (_s.store.get(record)) {
      std::vector<cloud::Write> writes(1);
      writes[0].kind = cloud::Write::Kind::Update;
      writes[0].path = record;
      writes[0].fields[kIsBlocked] = cloud::Value(blocked);
      try {
        co_await commitAsync(_s.store, std::move(writes));
      } catch (const cloud::Error& error) {
        if (error.code() != code::kNotFound && error.code() != code::kFailedPrecondition) throw;
        // Deleted meanwhile: nothing is left to mark.
      }
    }
    co_return json{{"email", account->email}, {"blocked", blocked}};
  }

  // deleteUser: the record, its contact list and the picture go first and the account last, so
  // that a retry after a failure finds the account and completes the rest; with nothing left,
  // it succeeds.
  awaitable<json> remove(const CallableCall& call) {
    const auto target = requireColleague(call, kNoSelfDelete);
    const std::string& root = call.caller.domain;
    std::vector<std::string> uids;
    if (const auto account = _s.accounts.findByEmail(target)) uids.push_back(account->uid);
    // A record whose account went already (an earlier, partial delete) is found by its address.
    auto query =
        cloud::Query::of(cloud::Path::fromSegments({root, std::string(rules::kUsers), std::string(rules::kUids)}));
    query.filters.push_back(cloud::Filter{kEmail, cloud::Filter::Op::Equal, cloud::Value(target)});
    for (const auto& record : _s.store.query(query)) {
      // An account's own record usually turns up in the query too; the check keeps its uid from
      // being handled twice.
      if (std::find(uids.begin(), uids.end(), record.path.id()) == uids.end()) uids.push_back(record.path.id());
    }
    // A record found by its address may belong to the caller even though the caller's own address
    // differs from the target. All uids are checked before the first deletion, so a refused call
    // has removed nothing.
    for (const auto& uid : uids) {
      if (uid == call.caller.uid) denied(kNoSelfDelete);
    }
    for (const auto& uid : uids) {
      co_await deleteRecords(recordPath(root, uid));
      _s.files.remove(cloud::Path::fromSegments(
          {std::string(rules::kProfileImages), root, uid + std::string(rules::kProfileImageSuffix)}));
      try {
        _s.accounts.deleteAccount(uid);
      } catch (const cloud::Error& error) {
        // Expected for a record whose account went earlier; any other error ends the call and
        // leaves the remaining uids to a retry.
        if (error.code() != code::kUserNotFound) throw;
      }
    }
    co_return json{{"email", target}, {"deleted", true}};
  }

 private:
  // The address of the call's target: an account of the caller's company other than the
  // caller's own; the caller its company's administrator.
  std::string requireColleague(const CallableCall& call, const std::string& selfMessage) {
    // The role is checked before the address is compared with anything, so a caller who is no
    // administrator gets the general refusal whatever address it names.
    const Caller& caller = call.caller;
    const auto& email = textArgument(call.data, kEmail);
    if (!_s.rules.isAdministrator(caller)) denied();
    if (accounts::emailKey(email) == accounts::emailKey(caller.email)) denied(selfMessage);
    if (cloud::companyRoot(email) != caller.domain) denied("The account belongs to another company.");
    return email;
  }

  // The record and its contact list, in commits of at most kMaxWritesPerCommit writes.
  awaitable<void> deleteRecords(const cloud::Path& record) {
    const auto contacts = _s.store.query(cloud::Query::of(record.child(std::string(rules::kAddedUsers))));
    std::vector<cloud::Write> writes;
    // std::exchange leaves `writes` empty for the next batch. The lambda refers to this frame's
    // locals, so its coroutine must be awaited here and never detached.
    auto flush = [&]() -> awaitable<void> {
      if (!writes.empty()) co_await commitAsync(_s.store, std::exchange(writes, {}));
    };
    for (const auto& contact : contacts) {
      writes.push_back(deletion(contact.path));
      if (writes.size() == cloud::kMaxWritesPerCommit) co_await flush();
    }
    // The loop leaves fewer than kMaxWritesPerCommit writes, so the record always fits into the
    // last commit. When the contacts fill a batch exactly, the record goes alone. Being last, it
    // still stands if an earlier commit fails.
    writes.push_back(deletion(record));
    co_await flush();
  }

  // The lines of the portal's welcome mail, the password's line replaced by the link that sets it.
  std::string welcomeText(const std::string& firstName, const std::string& email, const std::string& link) const {
    return "Hello " + firstName + ",\n\nYour account has been created.\n\nEmail: " + email +
           "\nSet your password: " + link + "\n\nPlease login to the app using the following URLs:\n\n" +
           _options.appUrl + "\n" + _options.helpUrl + "\n\nThank you!";
  }

  // A newer welcome voids the link of the older one.
  void replaceLink(const std::string& uid, const std::string& token) {
    // The exchange under the lock gives each older token to exactly one call, so two overlapping
    // welcomes cannot both keep their link. The token is voided after the lock is released, which
    // keeps the accounts' work out of it.
    std::string older;
    {
      std::lock_guard lock(_linksMutex);
      auto& slot = _links[uid];
      older = std::exchange(slot, token);
    }
    if (!older.empty()) _s.accounts.voidPasswordToken(older);
  }

  PortalServices _s;
  const PortalOptions _options;
  ClientRateLimit _welcomeLimit;  // by administrator
  asio::thread_pool _workers;
  std::mutex _linksMutex;
  std::unordered_map<std::string, std::string> _links;  // uid -> the token of its newest welcome
};

// The buffer is ample: the largest 64-bit byte count is about 8.8 million million MB, 13 digits
// before the point.
std::string decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

std::string megabytes(std::int64_t bytes) { return decimal(static_cast<double>(bytes) / kMegabyte); }

// 1610612736 bytes are 1536 MB and give "1.50".
std::string gigabytes(std::int64_t bytes) { return decimal(static_cast<double>(bytes) / kMegabyte / 1024.0); }

// Each lambda holds the shared_ptr because the handlers' coroutines keep only a plain `this`; the
// function table thus keeps the Portal alive. The callables are registered without the open
// option, so they run with a session and read call.caller without requireCaller().
void registerPortalFunctions(Functions& functions, PortalServices services, PortalOptions options) {
  auto portal = std::make_shared<Portal>(services, std::move(options));
  functions.addHttps("getMetricsForDomain",
                     [portal](const HttpsCall& call) -> awaitable<HttpsResult> { return portal->domainMetrics(call); });
  functions.addHttps("getMetrics", [portal](const HttpsCall& call) -> awaitable<HttpsResult> {
    return portal->platformMetrics(call);
  });
  functions.addHttps("sendWelcomeEmail",
                     [portal](const HttpsCall& call) -> awaitable<HttpsResult> { return portal->welcome(call); });
  functions.addCallable(
      "blockUser", [portal](const CallableCall& call) -> awaitable<json> { return portal->setBlocked(call, true); });
  functions.addCallable(
      "unblockUser", [portal](const CallableCall& call) -> awaitable<json> { return portal->setBlocked(call, false); });
  functions.addCallable("deleteUser",
                        [portal](const CallableCall& call) -> awaitable<json> { return portal->remove(call); });
}

}  // namespace kovrel::server
