#include "functions/account_functions.h"

#include <chrono>
#include <memory>
#include <string>

#include "common/client_rate_limit.h"
#include "kovrel/cloud/company.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/query.h"

namespace kovrel::server {

namespace {

using boost::asio::awaitable;
using nlohmann::json;

constexpr const char* kCheckEmailExists = "checkEmailExists";
constexpr const char* kCheckDomainRegistered = "checkDomainRegistered";
// The registration log: one document per registered company, its `domain` lower-cased.
constexpr const char* kRegistrations = "users";
constexpr const char* kDomainField = "domain";

const std::string& textArgument(const json& data, const char* name) {
  auto it = data.find(name);
  if (it == data.end() || !it->is_string()) {
    throw cloud::Error(cloud::code::kInvalidArgument, std::string("\"") + name + "\" must be a text.");
  }
  return it->get_ref<const std::string&>();
}

}  // namespace

void registerAccountFunctions(Functions& functions, accounts::Accounts& accounts, DocumentStore& store,
                              ClientRateLimit& limit) {
  const CallableOptions open{.open = true};

  // Sign-in page: a reset mail is offered only for an address that has an account.
  functions.addCallable(
      kCheckEmailExists,
      [&limit, &accounts](const CallableCall& call) -> awaitable<json> {
        limit.count(call.remoteAddress);
        const auto& email = textArgument(call.data, "email");
        co_return json{{"exists", !email.empty() && accounts.findByEmail(email).has_value()}};
      },
      open);

  // Registration page: a company registers once; its further accounts come from its administrator.
  // The registration log holds each company's root (cloud::companyRoot), so the question is asked
  // of the domain's root too.
  functions.addCallable(
      kCheckDomainRegistered,
      [&limit, &store](const CallableCall& call) -> awaitable<json> {
        limit.count(call.remoteAddress);
        auto domain = cloud::companyRoot(textArgument(call.data, kDomainField));
        bool registered = false;
        if (!domain.empty()) {
          auto query = cloud::Query::of(cloud::Path::parse(kRegistrations));
          query.filters.push_back(cloud::Filter{kDomainField, cloud::Filter::Op::Equal, cloud::Value(domain)});
          query.limit = 1;
          registered = !store.query(query).empty();
        }
        co_return json{{"registered", registered}};
      },
      open);
}

}  // namespace kovrel::server
