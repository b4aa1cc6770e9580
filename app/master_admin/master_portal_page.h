#pragma once

// The master administrator's start, pushed by the home menu's "Master Portal": the deployment's
// usage figures in five tiles, and a side panel whose "Domain Control" lists the companies'
// administrators. The page checks no role: the server answers the figures to the master only.
//
// What always holds:
// - An answer replaces the tiles only when it is whole and right (both counts integers, the six
//   usage values decimal texts), so the tiles never mix two answers and never show a wrong kind.
// - A failed fetch shows "Could not load the figures. Use Refresh to try again.": alone while no
//   figures were ever loaded (no zeros that look like figures), above the kept tiles after an
//   earlier success. Refresh leaves the tiles as they are until its answer comes.

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "records/metrics.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kovrel::app {

class MasterPortalPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Master Admin Portal";
  static constexpr const char* kFetchFailed = "Could not load the figures. Use Refresh to try again.";

  struct Tile {
    QString title;
    QString value;
    bool operator==(const Tile&) const = default;
  };
  // The five tiles of `metrics`, in their order.
  static std::vector<Tile> tilesOf(const records::PlatformMetrics& metrics);

  explicit MasterPortalPage(const AppContext& context, QWidget* parent = nullptr);
  ~MasterPortalPage() override;

  bool isLoading() const { return _loading; }
  bool lastFetchFailed() const { return _failed; }
  const std::optional<records::PlatformMetrics>& metrics() const { return _metrics; }
  // The tiles as shown now (none while loading, or while no figures were ever loaded).
  std::vector<Tile> shownTiles() const;
  bool showsFailure() const;

  QToolButton* refreshButton() const { return _refreshButton; }
  QPushButton* domainControlTile() const { return _domainControlTile; }
  QLabel* failureLine() const { return _failureLine; }

  // Fetches the figures (at creation and on Refresh).
  QCoro::Task<void> fetchData();

 signals:
  void fetchEnded(bool succeeded);

 private:
  QWidget* _buildSidePanel();
  QWidget* _buildDashboard();
  QCoro::Task<void> _fetchMetrics();
  void _showState();
  void _openDomainControl();

  AppContext _context;
  bool _loading = true;
  bool _failed = false;
  std::optional<records::PlatformMetrics> _metrics;

  QToolButton* _refreshButton = nullptr;
  QPushButton* _domainControlTile = nullptr;
  QWidget* _spinner = nullptr;
  QLabel* _failureLine = nullptr;
  QWidget* _tiles = nullptr;
  std::vector<std::pair<QLabel*, QLabel*>> _tileLabels;
};

}  // namespace kovrel::app
