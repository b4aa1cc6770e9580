#include "mail/smtp_mailer.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "kovrel/cloud/error.h"
#include "mail/message.h"

namespace kovrel::server::mail {
namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

// The message text, handed to libcurl piece by piece.
struct Upload {
  const std::string& bytes;
  std::size_t offset = 0;
};

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* userData) {
  auto* upload = static_cast<Upload*>(userData);
  std::size_t n = std::min(size * count, upload->bytes.size() - upload->offset);
  std::memcpy(buffer, upload->bytes.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// "<a@b.c>", as MAIL FROM and RCPT TO want it.
std::string angleAddress(const std::string& mailbox) {
  std::string address = mailboxAddress(mailbox);
  std::string angled;
  angled.reserve(address.size() + 2);
  angled.push_back('<');
  angled.append(address);
  angled.push_back('>');
  return angled;
}

}  // namespace

SmtpMailer::SmtpMailer(std::string url, std::string defaultFrom, SmtpTimeouts timeouts)
    : _url(std::move(url)), _defaultFrom(std::move(defaultFrom)), _timeouts(timeouts) {
  initCurlOnce();
  mailboxAddress(_defaultFrom);

  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, _url.c_str(), 0) != CURLUE_OK)
    throw cloud::Error(cloud::code::kInvalidArgument, "The SMTP address is not a valid URL.");
  std::string scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
  if (scheme != "smtp" && scheme != "smtps")
    throw cloud::Error(cloud::code::kInvalidArgument, "The SMTP address must start with smtp:// or smtps://.");
  _password = urlPart(parsed.get(), CURLUPART_PASSWORD);
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  _redactedUrl = urlPart(parsed.get(), CURLUPART_URL);
}

std::string SmtpMailer::scrub(std::string text) const {
  if (_password.empty()) return text;
  for (auto at = text.find(_password); at != std::string::npos; at = text.find(_password, at))
    text.replace(at, _password.size(), "***");
  return text;
}

void SmtpMailer::send(const MailMessage& message) {
  std::string bytes = formatMessage(message, _defaultFrom, std::chrono::system_clock::now());
  std::string envelopeFrom = angleAddress(message.from.empty() ? _defaultFrom : message.from);
  std::string envelopeTo = angleAddress(message.to);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw cloud::Error(cloud::code::kUnavailable, "The mail could not be sent (no SMTP handle).");
  std::unique_ptr<curl_slist, ListDeleter> recipients(curl_slist_append(nullptr, envelopeTo.c_str()));

  Upload upload{bytes};
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, _url.c_str());
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, envelopeFrom.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &readUpload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  // Signals cannot reach the right thread in a threaded server; libcurl must not use them.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(_timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(_timeouts.total.count()));

  CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    std::string detail = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
    throw cloud::Error(cloud::code::kUnavailable, scrub("The mail could not be sent (" + detail + ")."));
  }
}

std::string SmtpMailer::describe() const { return "SMTP " + _redactedUrl; }

}  // namespace kovrel::server::mail
