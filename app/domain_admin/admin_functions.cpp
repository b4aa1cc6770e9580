/*
 * Sends the administrators' requests to the server: GETs for the figures, a POST for the welcome
 * mail and callables for the account actions. The GETs return an answer whatever its status, while
 * the mail and the actions report failure by throwing, so their callers need a catch and not a
 * status test.
 */
#include "domain_admin/admin_functions.h"

#include <QUrl>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "kovrel/cloud/client/functions.h"

namespace kovrel::app::portal {

QCoro::Task<cloud::client::HttpsResponse> requestDomainMetrics(cloud::client::Functions& functions, QString domain) {
  // The domain is a query value: a "&" or "#" in it must not end it.
  const QString query = QString::fromLatin1(kDomainMetricsFunction) + QStringLiteral("?domain=") +
                        QString::fromLatin1(QUrl::toPercentEncoding(domain));
  // For example, the domain "a&b" goes out as "?domain=a%26b".
  co_return co_await functions.httpsGet(query);
}

QCoro::Task<cloud::client::HttpsResponse> requestPlatformMetrics(cloud::client::Functions& functions) {
  co_return co_await functions.httpsGet(QString::fromLatin1(kPlatformMetricsFunction));
}

QCoro::Task<void> sendWelcomeEmail(cloud::client::Functions& functions, QString to) {
  // The recipient alone: the server writes the mail and its link for setting the password.
  nlohmann::json body = {{"to", to.toStdString()}};
  const cloud::client::HttpsResponse answer =
      co_await functions.httpsPost(QString::fromLatin1(kWelcomeEmailFunction), std::move(body));
  // The answer's body is not looked at; the status alone decides.
  if (answer.status != 200) throw std::runtime_error(kWelcomeEmailFailed);
}

const char* functionOf(AccountAction action) {
  switch (action) {
    case AccountAction::block: return "blockUser";
    case AccountAction::unblock: return "unblockUser";
    case AccountAction::remove: return "deleteUser";
  }
  // Reached only by a value outside the enum, since the switch covers its three members.
  return "";
}

QCoro::Task<void> callAccountAction(cloud::client::Functions& functions, AccountAction action, QString email) {
  cloud::Map data{{"email", email.toStdString()}};
  co_await functions.httpsCallable(QString::fromLatin1(functionOf(action))).call(std::move(data));
}

}  // namespace kovrel::app::portal
