/*
 * Shows the company's user count, a chooser of sections and the section picked last.
 * _fetchCurrentUserEmail takes the address and company from the session, _fetchMetrics asks for
 * the count, and its success moves the page to Phase::loaded and has _buildPageContent create the
 * section. _sectionKey holds the choice apart from the widget, so it can be set before loading
 * ends and survives a refresh. Sections are created one at a time and replaced whole, which means
 * that what was typed in one is lost on a change of section.
 */
#include "domain_admin/admin_portal_page.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include "asset_path.h"
#include "components/icons.h"
#include "domain_admin/admin_block_del_user_page.h"
#include "domain_admin/admin_change_user_acc_page.h"
#include "domain_admin/admin_create_new_user.h"
#include "domain_admin/admin_functions.h"
#include "domain_admin/portal_parts.h"
#include "domain_admin/sliding_images_page.h"
#include "domain_admin/support_contact_page.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/theme.h"
#include "pages/auth_gate.h"
#include "pages/home_page.h"
#include "records/metrics.h"
#include "records/paths.h"

namespace kovrel::app {

namespace look = toolkit::theme;
using portal::console;

// The order here is the order of the chooser's entries. The label is what the user sees, the key
// what navigateTo and _buildPageContent compare.
const std::array<AdminPortalPage::Section, 4>& AdminPortalPage::sections() {
  static const std::array<Section, 4> kSections{{
      {kCreateUser, "Create User"},
      {kChangeUserAccount, "Change User Account"},
      {kBlockDeleteUser, "Block/Unblock/Delete User"},
      {kSupportContactUs, "Support \u2013 Contact Us"},
  }};
  return kSections;
}

QString AdminPortalPage::keyOfLabel(const QString& label) {
  for (const Section& section : sections()) {
    // Labels are read as UTF-8 because one of them holds a dash outside ASCII; Latin-1 would
    // garble it and the comparison would fail.
    if (label == QString::fromUtf8(section.label)) return QString::fromLatin1(section.key);
  }
  // An empty key means that no section has this label; chooseLabel then leaves the page as it is.
  return {};
}

AdminPortalPage::AdminPortalPage(const AppContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, look::form::palette().background);
  setPalette(background);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_buildTitleBar());

  _body = new QStackedWidget(this);
  _progressPage = new QWidget(_body);
  auto* progressLayout = new QVBoxLayout(_progressPage);
  progressLayout->addWidget(new toolkit::CircularProgress(_progressPage, _context.timers), 0, Qt::AlignCenter);
  _failureLine = portal::centredMessage(QString::fromLatin1(portal::kFiguresFailed), _body);
  _content = _buildContent();
  _body->addWidget(_progressPage);
  _body->addWidget(_failureLine);
  _body->addWidget(_content);
  column->addWidget(_body, 1);

  // The stack holds its three pages by now, which setCurrentWidget requires. The fetch follows, as
  // it may switch between them.
  _setPhase(Phase::loading);
  _fetchCurrentUserEmail();
}

AdminPortalPage::~AdminPortalPage() = default;

QWidget* AdminPortalPage::_buildTitleBar() {
  _titleBar = new portal::TitleBar(portal::TitleBar::Style::page, QStringLiteral("Admin Portal "), this);
  _titleBar->addBack([this] {
    // Outside a page stack there is nothing to go back to, and the press does nothing.
    if (auto* stack = toolkit::PageStack::of(this)) stack->pop();
  });
  auto* logo = new QLabel();
  logo->setPixmap(QPixmap(assetPath(QStringLiteral("logo.png")))
                      .scaled(look::admin::kBarLogoSize, look::admin::kBarLogoSize, Qt::KeepAspectRatio,
                              Qt::SmoothTransformation));
  logo->setFixedSize(look::admin::kBarLogoSize, look::admin::kBarLogoSize);
  _titleBar->addLeading(logo);
  _refreshButton = _titleBar->addIconAction(icons::refresh(look::admin::kBarText), QStringLiteral("Refresh"),
                                            [this] { refreshPage(); });
  _homeButton = _titleBar->addTextAction(QStringLiteral("Home"), [this] { _showHomePage(); }, false);
  _homeButton->setToolTip(QStringLiteral("Home"));
  return _titleBar;
}

QWidget* AdminPortalPage::_buildContent() {
  auto* content = new QWidget(_body);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(look::admin::kMargin, look::admin::kMargin, look::admin::kMargin, look::admin::kMargin);
  layout->setSpacing(look::kSpacing);

  _countLine = new QLabel(content);
  _countLine->setTextFormat(Qt::RichText);
  QFont countFont = _countLine->font();
  countFont.setPointSize(look::admin::kCountPoint);
  _countLine->setFont(countFont);
  QPalette black = _countLine->palette();
  black.setColor(QPalette::WindowText, look::admin::kText);
  _countLine->setPalette(black);
  layout->addWidget(_countLine);
  layout->addSpacing(look::kSpacing);

  _chooser = new QComboBox(content);
  _chooser->setPlaceholderText(QString::fromLatin1(kChooserHint));
  for (const Section& section : sections()) _chooser->addItem(QString::fromUtf8(section.label));
  // The placeholder text shows only while no entry is current, which is index -1.
  _chooser->setCurrentIndex(-1);
  _chooser->setMinimumWidth(look::admin::kChooserWidth);
  _chooser->setCursor(Qt::PointingHandCursor);
  _chooser->setStyleSheet(QStringLiteral("QComboBox { color: %1; font-size: %2pt; padding: 6px 10px; }")
                              .arg(look::admin::kLinkBlue.name())
                              .arg(look::admin::kChooserPoint));
  // The chooser keeps no choice: it always shows its hint.
  connect(_chooser, &QComboBox::activated, this, [this](int index) {
    chooseLabel(_chooser->itemText(index));
    // activated is emitted only for a choice by the user, so this reset does not run the handler
    // again. Choosing the same entry twice still arrives here both times.
    _chooser->setCurrentIndex(-1);
  });
  layout->addWidget(_chooser, 0, Qt::AlignHCenter);

  auto* divider = new QFrame(content);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(look::admin::kDivider.name()));
  layout->addWidget(divider);

  // Left empty here; _buildPageContent puts the current section in. The stretch gives the section
  // the height left under the divider.
  _sectionHost = new QVBoxLayout();
  _sectionHost->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(_sectionHost, 1);
  return content;
}

// Runs at the start and on each refresh, so a refresh uses the address of whoever is signed in
// then.
void AdminPortalPage::_fetchCurrentUserEmail() {
  const auto user = _context.auth.currentUser();
  // Nobody signed in: the page keeps its progress indicator.
  if (!user) return;
  _email = user->email;
  _domain = records::companyRoot(_email);
  _fetchMetrics();
}

QCoro::Task<void> AdminPortalPage::_fetchMetrics() {
  QPointer<AdminPortalPage> self(this);
  cloud::client::Functions& functions = _context.functions;
  // The company is copied, so the request keeps its own value while a refresh sets _domain again.
  const QString domain = _domain;
  try {
    const cloud::client::HttpsResponse answer = co_await portal::requestDomainMetrics(functions, domain);
    if (!self) co_return;
    if (answer.status != 200) {
      console(QStringLiteral("Failed to fetch metrics: %1").arg(answer.status));
      // Only a page still loading turns to the failure line. When two fetches overlap and one has
      // already loaded the page, the other's failure leaves it standing.
      if (_phase == Phase::loading) _setPhase(Phase::failed);
      co_return;
    }
    _userCount = records::DomainMetrics::userCountOf(answer.json());
    _countLine->setText(QStringLiteral("Total Users in Domain: <b>%1</b>").arg(_userCount));
    // On a page already loaded, a further answer changes the count alone. Building again would
    // throw away the section and what was typed in it.
    if (_phase != Phase::loaded) {
      _setPhase(Phase::loaded);
      // Builds whatever _sectionKey holds now, including a choice made while the page was loading.
      _buildPageContent();
    }
  } catch (const std::exception& error) {
    console(QStringLiteral("Error fetching metrics: ") + portal::errorText(error));
    if (self && _phase == Phase::loading) _setPhase(Phase::failed);
  }
}

void AdminPortalPage::_setPhase(Phase phase) {
  _phase = phase;
  switch (phase) {
    case Phase::loading: _body->setCurrentWidget(_progressPage); break;
    case Phase::failed: _body->setCurrentWidget(_failureLine); break;
    case Phase::loaded: _body->setCurrentWidget(_content); break;
  }
  // Emitted after the page has been switched, so listeners see the new state in full.
  emit phaseChanged(phase);
}

void AdminPortalPage::refreshPage() {
  // The section goes with its state; the same key comes back, built afresh.
  if (_section) {
    _sectionHost->removeWidget(_section);
    _section->hide();
    _section->deleteLater();
  }
  // Leaving Phase::loaded is what makes the coming answer build the section again; _sectionKey
  // stays as it is, so the same section returns.
  _setPhase(Phase::loading);
  _fetchCurrentUserEmail();
}

void AdminPortalPage::chooseLabel(const QString& label) {
  const QString key = keyOfLabel(label);
  if (!key.isEmpty()) navigateTo(key);
}

void AdminPortalPage::navigateTo(const QString& key) {
  // Choosing the section already shown keeps it with its contents; a fresh one comes only through
  // refreshPage.
  if (key == _sectionKey && _section) return;
  _sectionKey = key;
  // Before loading has ended the key is only remembered, and _fetchMetrics builds the section for
  // it later.
  if (_phase == Phase::loaded) _buildPageContent();
}

void AdminPortalPage::_buildPageContent() {
  if (_section) {
    _sectionHost->removeWidget(_section);
    // Hidden at once because deleteLater leaves the widget alive until the event loop runs again.
    // An immediate delete could destroy SlidingImagesPage while its own callback is still running,
    // as that callback leads here through navigateTo.
    _section->hide();
    _section->deleteLater();
  }
  QWidget* section = nullptr;
  if (_sectionKey == QLatin1String(kCreateUser)) {
    // _email is set by now: this method runs only in Phase::loaded, which follows a fetch started
    // for a signed-in user.
    section = new AdminCreateNewUser(_context, _email, _content);
  } else if (_sectionKey == QLatin1String(kChangeUserAccount)) {
    section = new AdminChangeUserAccPage(_context, _content);
  } else if (_sectionKey == QLatin1String(kBlockDeleteUser)) {
    section = new AdminBlockDelUserPage(_context, _content);
  } else if (_sectionKey == QLatin1String(kSupportContactUs)) {
    section = new SupportContactPage(_content);
  } else {
    // A key that matches none of the four, the empty one included, shows the slides. Their
    // callback gets a guarded pointer and does nothing once this page has gone.
    QPointer<AdminPortalPage> self(this);
    section = new SlidingImagesPage(
        _context,
        [self](const QString& key) {
          if (self) self->navigateTo(key);
        },
        _content);
  }
  _section = section;
  _sectionHost->addWidget(section);
  section->show();
}

void AdminPortalPage::_showHomePage() {
  auto* stack = toolkit::PageStack::of(this);
  // Tested before the home page is created, so none is made without a stack to take it.
  if (!stack) return;
  QPointer<AdminPortalPage> self(this);
  // The home page's "Sign Out" goes back to the sign-in page at the bottom of the stack.
  stack->push(new HomePage(_context, [self] {
    // The callback can run long after this push, so it first makes sure that this page still
    // exists.
    if (self) AuthGate::showSignInFrom(self);
  }));
}

}  // namespace kovrel::app
