#include "components/verification_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/toolkit/lifecycle.h"
#include "kovrel/toolkit/theme.h"
#include "services/async.h"

namespace kovrel::app {

namespace look = toolkit::theme;

VerificationLine::VerificationLine(const AppContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(look::kPagePadding, look::kSpacing, look::kPagePadding, look::kSpacing);
  row->setSpacing(look::kSpacing);
  _line = new QLabel(this);
  _line->setWordWrap(true);
  _line->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(look::current().text.name()));
  row->addWidget(_line, 1);
  _resend = new QPushButton(QString::fromLatin1(kResend), this);
  _resend->setFlat(true);
  _resend->setCursor(Qt::PointingHandCursor);
  _resend->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; border: none; padding: 4px 8px; }")
                             .arg(look::home::kLinkBlue.name()));
  row->addWidget(_resend);
  setAutoFillBackground(true);
  QPalette fill = palette();
  fill.setColor(QPalette::Window, look::current().surface);
  setPalette(fill);

  connect(_resend, &QPushButton::clicked, this,
          [this] { startDetached(_sendAgain(), QStringLiteral("Error sending the verification e-mail: ")); });
  connect(&_context.auth, &cloud::client::Auth::authStateChanged, this,
          [this](const std::optional<cloud::client::User>& user) { _showFor(user); });
  connect(&_context.auth, &cloud::client::Auth::userReloaded, this,
          [this](const cloud::client::User& user) { _showFor(user); });
  connect(&_context.lifecycle, &toolkit::LifecycleObserver::stateChanged, this, [this](toolkit::AppLifecycleState state) {
    if (state == toolkit::AppLifecycleState::resumed && !isHidden())
      startDetached(_recheck(), QStringLiteral("Error reading the account: "));
  });
  _timer = _context.timers.createTimer();
  _timer->setCallback([this] { startDetached(_recheck(), QStringLiteral("Error reading the account: ")); });
  _showFor(_context.auth.currentUser());
}

VerificationLine::~VerificationLine() = default;

QString VerificationLine::textFor(const QString& address) {
  return QStringLiteral("Check your inbox to verify %1").arg(address);
}

void VerificationLine::_showFor(const std::optional<cloud::client::User>& user) {
  const bool waiting = user && !user->emailVerified;
  if (waiting) _line->setText(textFor(user->email));
  setVisible(waiting);
  if (waiting && !_timer->isActive()) {
    _timer->start(kRecheck, true);
  } else if (!waiting) {
    _timer->stop();
  }
}

QCoro::Task<void> VerificationLine::_recheck() {
  if (!_context.auth.currentUser()) co_return;
  // What changed arrives through userReloaded.
  co_await _context.auth.reload();
}

QCoro::Task<void> VerificationLine::_sendAgain() {
  QPointer<VerificationLine> self(this);
  _resend->setEnabled(false);
  try {
    co_await _context.auth.sendEmailVerification();
  } catch (...) {
    if (self) _resend->setEnabled(true);
    throw;
  }
  if (!self) co_return;
  _resend->setEnabled(true);
}

}  // namespace kovrel::app
