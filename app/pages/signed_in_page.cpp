/*
 * Builds one centred column for a single user, with a logo, a welcome line and a button, and
 * passes a click on to the account service. The user is fixed at construction, so the welcome text
 * is computed once and a different user needs a new page. Sign-out runs as a coroutine that can
 * outlive the page.
 */
#include "pages/signed_in_page.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

#include "asset_path.h"
#include "components/my_button.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "services/auth/auth_service.h"

namespace kovrel::app {
namespace {

constexpr int kLogoSize = 120;
constexpr int kButtonWidth = 300;

}  // namespace

SignedInPage::SignedInPage(cloud::client::User user, QWidget* parent) : QWidget(parent), _user(std::move(user)) {
  namespace theme = toolkit::theme;
  // A plain widget has its Window colour painted behind it only with this flag on; without it the
  // palette change below would not show.
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, theme::current().background);
  setPalette(background);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(theme::kPagePadding, theme::kPagePadding, theme::kPagePadding, theme::kPagePadding);
  layout->setSpacing(theme::kSpacing * 3);
  // This stretch of 1 and the closing stretch of 2 share the spare height: of 300 spare pixels,
  // 100 go above the logo and 200 below the button.
  layout->addStretch(1);

  auto* logo = new QLabel(this);
  logo->setPixmap(QPixmap(assetPath(QStringLiteral("logo1.png")))
                      .scaled(kLogoSize, kLogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  logo->setFixedSize(kLogoSize, kLogoSize);
  layout->addWidget(logo, 0, Qt::AlignHCenter);

  // Reads the member, because the constructor's parameter has already been moved from.
  _welcome = new QLabel(welcomeText(_user), this);
  _welcome->setFont(theme::titleFont());
  _welcome->setAlignment(Qt::AlignCenter);
  _welcome->setWordWrap(true);
  QPalette text = _welcome->palette();
  text.setColor(QPalette::WindowText, theme::current().text);
  _welcome->setPalette(text);
  layout->addWidget(_welcome);

  // The click handler drops the returned task, so nobody awaits it; signOut() therefore has to
  // catch its failures itself.
  _signOut = new MyButton(QStringLiteral("Sign Out"), [this] { signOut(); }, this);
  _signOut->setFixedWidth(kButtonWidth);
  layout->addWidget(_signOut, 0, Qt::AlignHCenter);
  layout->addStretch(2);
}

QString SignedInPage::welcomeText(const cloud::client::User& user) {
  return QStringLiteral("Welcome, ") + (user.displayName.isEmpty() ? user.email : user.displayName);
}

QCoro::Task<void> SignedInPage::signOut() {
  // A successful sign-out makes the gate replace this page, which may be deleted before the await
  // returns.
  QPointer<SignedInPage> self(this);
  try {
    co_await toolkit::ServiceRegistry::app().lookup<AuthService>().signOut();
  } catch (const std::exception& error) {
    if (self) toolkit::SnackBar::show(self, QStringLiteral("Exception: ") + QString::fromUtf8(error.what()));
  }
}

}  // namespace kovrel::app
