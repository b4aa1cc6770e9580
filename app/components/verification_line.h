#pragma once

// The one line the home page shows while the signed-in user's address is not yet proved (the first
// account of a company, until it opens the link of its verification mail): "Check your inbox to
// verify <address>" with "Resend", which mails a new link. The line asks the server again every
// kRecheck and when the window comes back, and goes once the address is verified; it is hidden for
// every other user.

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

#include "context.h"
#include "kovrel/cloud/client/user.h"
#include "kovrel/toolkit/clock.h"

class QLabel;
class QPushButton;

namespace QCoro {
template <typename T>
class Task;
}

namespace kovrel::app {

class VerificationLine : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kResend = "Resend";
  static constexpr std::chrono::seconds kRecheck{30};

  explicit VerificationLine(const AppContext& context, QWidget* parent = nullptr);
  ~VerificationLine() override;

  // "Check your inbox to verify <address>".
  static QString textFor(const QString& address);

  QLabel* line() const { return _line; }
  QPushButton* resendButton() const { return _resend; }

 private:
  void _showFor(const std::optional<cloud::client::User>& user);
  QCoro::Task<void> _recheck();
  QCoro::Task<void> _sendAgain();

  const AppContext& _context;
  QLabel* _line = nullptr;
  QPushButton* _resend = nullptr;
  std::unique_ptr<toolkit::Timer> _timer;
};

}  // namespace kovrel::app
