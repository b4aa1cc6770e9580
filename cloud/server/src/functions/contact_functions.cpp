#include "functions/contact_functions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "accounts/validation.h"
#include "functions/rate_limit.h"
#include "kovrel/cloud/error.h"
#include "mail/message.h"

namespace kovrel::server {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;

constexpr const char* kSendContactUsEmail = "sendContactUsEmail";
constexpr const char* kEmailsSent = "Emails sent";
// Mail may wait on a slow SMTP server; a few threads keep one sender from holding up the others.
constexpr std::size_t kMailThreads = 2;

[[noreturn]] void invalid(const std::string& message) { throw cloud::Error(cloud::code::kInvalidArgument, message); }

const std::string& textArgument(const json& data, const char* name) {
  auto it = data.find(name);
  if (it == data.end() || !it->is_string()) invalid(std::string("\"") + name + "\" must be a text.");
  return it->get_ref<const std::string&>();
}

// The length the contact form counts: UTF-16 code units, so a character beyond the Basic
// Multilingual Plane (an emoji, say) counts two.
std::size_t utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;  // every character starts with a byte that continues none
    if (c >= 0xF0) ++units;           // four bytes: a surrogate pair
  }
  return units;
}

template <typename T>
awaitable<T> runWork(std::function<T()> work) {
  co_return work();
}

class ContactUs {
 public:
  ContactUs(mail::Mailer& mailer, std::string supportAddress)
      : _mailer(mailer),
        _support(std::move(supportAddress)),
        _limit(kContactMailsPerHour, std::chrono::hours(1)),
        _workers(kMailThreads) {}

  awaitable<json> send(const CallableCall& call) {
    const Caller& caller = call.caller;
    const auto& userEmail = textArgument(call.data, "userEmail");
    if (accounts::emailKey(userEmail) != accounts::emailKey(caller.email)) {
      throw cloud::Error(cloud::code::kPermissionDenied, "\"userEmail\" must be the address of the signed-in account.");
    }
    const auto& topic = textArgument(call.data, "selectedOption");
    if (std::find(kContactTopics.begin(), kContactTopics.end(), topic) == kContactTopics.end()) {
      invalid("\"selectedOption\" must be one of the contact form's topics.");
    }
    const auto& comments = textArgument(call.data, "comments");
    const std::size_t units = utf16Units(comments);
    if (units == 0 || units > kMaxContactCommentUnits) {
      invalid("\"comments\" must hold 1 to " + std::to_string(kMaxContactCommentUnits) + " characters.");
    }
    _limit.count(caller.uid);

    // The caller's own address as the account holds it, never a text of the request: the comment
    // and the topic go into bodies and a fixed subject only.
    std::vector<mail::MailMessage> mails;
    mails.push_back({_support, "", "Contact Us: " + topic,
                     "A message from the contact form.\n\nFrom: " + caller.email + "\nTopic: " + topic + "\n\n" + comments +
                         "\n",
                     std::nullopt, caller.email});
    mails.push_back({caller.email, "", "We have received your message",
                     "Thank you for writing to us about \"" + topic +
                         "\". Our team will get back to you within 24 hours. Alternatively you can write to " + _support +
                         ".\n",
                     std::nullopt});
    std::function<bool()> work = [this, &mails] {
      for (const auto& message : mails) _mailer.send(message);
      return true;
    };
    try {
      co_await asio::co_spawn(_workers, runWork<bool>(std::move(work)), asio::use_awaitable);
    } catch (const std::exception& error) {
      // The detail names addresses and the mailer's own words, never the comment.
      std::cerr << kSendContactUsEmail << ": the mail could not be sent: " << error.what() << '\n';
      throw cloud::Error(cloud::code::kUnavailable, "The e-mails could not be sent. Please try again later.");
    }
    co_return json{{"message", kEmailsSent}};
  }

 private:
  mail::Mailer& _mailer;
  const std::string _support;
  ClientRateLimit _limit;  // by account
  asio::thread_pool _workers;
};

}  // namespace

void registerContactFunctions(Functions& functions, mail::Mailer& mailer, std::string supportAddress) {
  try {
    if (mail::mailboxAddress(supportAddress) != supportAddress) throw std::invalid_argument("a name beside it");
  } catch (const std::exception&) {
    throw std::invalid_argument("the support address \"" + supportAddress + "\" is not one mail address");
  }
  auto contact = std::make_shared<ContactUs>(mailer, std::move(supportAddress));
  functions.addCallable(kSendContactUsEmail,
                        [contact](const CallableCall& call) -> awaitable<json> { return contact->send(call); });
}

}  // namespace kovrel::server
