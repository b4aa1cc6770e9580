#pragma once

// What the accounts service asks of the companies' records in the document store: whether a
// company is registered, who its administrator is, and removing what a registration that never
// proved its address wrote. StoreCompanies answers from the server's document store.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "store/document_store.h"

namespace kovrel::server::accounts {

class Companies {
 public:
  virtual ~Companies() = default;

  // Whether the registration log (`users/<id>`) has an entry for the company root.
  virtual bool isRegistered(const std::string& root) = 0;
  // Whether the account's own record in the company (`<root>/users/uids/<uid>`) holds isAdmin true.
  virtual bool isAdministrator(const std::string& root, const std::string& uid) = 0;
  // The company's `max_user_allowed` (master_admin_control/<root>); none when its rules are missing
  // or the limit is not an integer.
  virtual std::optional<std::int64_t> maxAccounts(const std::string& root) = 0;
  // Removes, in one commit, the account's record with its contact list and the company's
  // registration entries made with this address; with `withRules`, the company's rules too.
  virtual boost::asio::awaitable<void> removeRegistration(std::string root, std::string uid, std::string email,
                                                          bool withRules) = 0;
};

class StoreCompanies : public Companies {
 public:
  explicit StoreCompanies(DocumentStore& store) : _store(store) {}

  bool isRegistered(const std::string& root) override;
  bool isAdministrator(const std::string& root, const std::string& uid) override;
  std::optional<std::int64_t> maxAccounts(const std::string& root) override;
  boost::asio::awaitable<void> removeRegistration(std::string root, std::string uid, std::string email,
                                                  bool withRules) override;

 private:
  DocumentStore& _store;
};

}  // namespace kovrel::server::accounts
