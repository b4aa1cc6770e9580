#pragma once

#include <filesystem>
#include <string>

#include "mail/mailer.h"

namespace kovrel::server::mail {

// Writes every message to <folder>/<time>-<random>.eml. A file appears complete or not at all:
// it is written under a temporary name, flushed to disk and then renamed.
class OutboxMailer : public Mailer {
 public:
  // Creates the folder when it is missing.
  OutboxMailer(std::filesystem::path folder, std::string defaultFrom = kDefaultFrom);

  void send(const MailMessage& message) override;
  std::string describe() const override;

  const std::filesystem::path& folder() const { return _folder; }

 private:
  std::filesystem::path _folder;
  std::string _defaultFrom;
};

}  // namespace kovrel::server::mail
