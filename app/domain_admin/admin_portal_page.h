#pragma once

// The company administrator's workspace, pushed by the home menu's "Admin Portal": how many
// accounts the company holds (from the usage-figures function) and one section at a time, chosen
// from "Account Action": the slides (the start), create user, change user account,
// block/unblock/delete user and the support contacts. The portal checks no role: the server does,
// for every request its sections make.
//
// What always holds:
// - The body shows the progress indicator while the figures are being fetched (at start and after
//   Refresh), "Could not load the domain's figures." when that fetch failed, and otherwise the
//   count, the chooser and the section.
// - A section keeps its state while it stays the chosen one, also when its label is chosen again;
//   choosing another one, or Refresh, discards it, and it starts afresh when shown again. Refresh
//   keeps the chosen section's key.
// - Every path and request takes the company root of the signed-in address (its domain, lower-cased).

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

#include <qcoro/qcorotask.h>

#include "context.h"

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kovrel::app {

namespace portal {
class TitleBar;
}

class AdminPortalPage : public QWidget {
  Q_OBJECT

 public:
  // Section keys.
  static constexpr const char* kHome = "home";
  static constexpr const char* kCreateUser = "createUser";
  static constexpr const char* kChangeUserAccount = "changeUserAccount";
  static constexpr const char* kBlockDeleteUser = "blockDeleteUser";
  static constexpr const char* kSupportContactUs = "supportContactUs";

  // The chooser's entries in their order: a label and the key it shows.
  struct Section {
    const char* key;
    const char* label;
  };
  static const std::array<Section, 4>& sections();
  // The label's key, or empty for a text that is no label.
  static QString keyOfLabel(const QString& label);

  static constexpr const char* kChooserHint = "Account Action";

  enum class Phase { loading, failed, loaded };

  explicit AdminPortalPage(const AppContext& context, QWidget* parent = nullptr);
  ~AdminPortalPage() override;

  const QString& signedInEmail() const { return _email; }
  const QString& domain() const { return _domain; }
  std::int64_t userCount() const { return _userCount; }
  const QString& sectionKey() const { return _sectionKey; }
  Phase phase() const { return _phase; }
  // The section shown now, while loaded.
  QWidget* section() const { return _section; }

  portal::TitleBar* titleBar() const { return _titleBar; }
  QToolButton* refreshButton() const { return _refreshButton; }
  QPushButton* homeButton() const { return _homeButton; }
  QComboBox* chooser() const { return _chooser; }
  QLabel* countLine() const { return _countLine; }
  QLabel* failureLine() const { return _failureLine; }

  // Shows the section of `key` (the chooser and the slides call it).
  void navigateTo(const QString& key);
  // As choosing `label` from the chooser: a text that is no label changes nothing.
  void chooseLabel(const QString& label);
  // Back to the progress indicator (the section goes) and the figures fetched again.
  void refreshPage();

 signals:
  void phaseChanged(kovrel::app::AdminPortalPage::Phase phase);

 private:
  QWidget* _buildTitleBar();
  QWidget* _buildContent();
  void _fetchCurrentUserEmail();
  QCoro::Task<void> _fetchMetrics();
  void _setPhase(Phase phase);
  void _buildPageContent();
  void _showHomePage();

  AppContext _context;
  QString _email;
  QString _domain;
  std::int64_t _userCount = 0;
  QString _sectionKey = QString::fromLatin1(kHome);
  Phase _phase = Phase::loading;

  portal::TitleBar* _titleBar = nullptr;
  QToolButton* _refreshButton = nullptr;
  QPushButton* _homeButton = nullptr;
  QStackedWidget* _body = nullptr;
  QWidget* _progressPage = nullptr;
  QLabel* _failureLine = nullptr;
  QWidget* _content = nullptr;
  QLabel* _countLine = nullptr;
  QComboBox* _chooser = nullptr;
  QVBoxLayout* _sectionHost = nullptr;
  QPointer<QWidget> _section;
};

}  // namespace kovrel::app
