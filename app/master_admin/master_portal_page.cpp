/*
 * Builds the master administrator's dashboard and fills it with platform usage figures read from a
 * server function. The constructor lays out the title bar, side panel and dashboard, applies the
 * first state and starts a fetch; Refresh starts the same fetch again. A fetch stores its result
 * in the loading flag, the failure flag and the optional metrics, and one state method then
 * decides from those three what is visible. The tile labels are created empty and get their texts
 * from that method, so the number of label pairs and the number of computed tiles must agree.
 */
#include "master_admin/master_portal_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include "components/icons.h"
#include "domain_admin/admin_functions.h"
#include "domain_admin/portal_parts.h"
#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/theme.h"
#include "master_admin/domain_control_page.h"

namespace kovrel::app {

namespace look = toolkit::theme;
using portal::console;

namespace {

// Must equal the number of entries tilesOf() returns: _showState() uses a tile's index to pick its
// label pair without a bounds check.
constexpr int kTileCount = 5;

// The font and palette are copied from the label, changed and set back, so the attributes not
// named here keep their inherited values. A caller may recolour the result afterwards, as the
// failure line does.
QLabel* selectableText(const QString& text, int pointSize, bool bold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont font = label->font();
  font.setPointSize(pointSize);
  font.setBold(bold);
  label->setFont(font);
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, look::admin::kText);
  label->setPalette(colours);
  return label;
}

}  // namespace

// The order here is the order on screen, because entry i is written into card i. Counts become
// plain digits, so 12 domains read "12"; storage figures hand both their MB and GB values to
// storageText().
std::vector<MasterPortalPage::Tile> MasterPortalPage::tilesOf(const records::PlatformMetrics& metrics) {
  return {
      {QStringLiteral("Number of Domains"), QString::number(metrics.domainCount)},
      {QStringLiteral("Total Users"), QString::number(metrics.userCount)},
      {QStringLiteral("Database Storage"), records::storageText(metrics.databaseUsageMB, metrics.databaseUsageGB)},
      {QStringLiteral("File Storage"), records::storageText(metrics.fileUsageMB, metrics.fileUsageGB)},
      {QStringLiteral("Total Storage"), records::storageText(metrics.totalUsageMB, metrics.totalUsageGB)},
  };
}

MasterPortalPage::MasterPortalPage(const AppContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setAutoFillBackground(true);
  QPalette page = palette();
  page.setColor(QPalette::Window, look::form::palette().background);
  page.setColor(QPalette::WindowText, look::form::palette().text);
  setPalette(page);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new portal::TitleBar(portal::TitleBar::Style::page, QString::fromLatin1(kTitle), this);
  // The stack is looked up at the click, not here, since the page is not yet on a stack while it
  // is being constructed. Outside a stack the button does nothing.
  bar->addBack([this] {
    if (auto* stack = toolkit::PageStack::of(this)) stack->pop();
  });
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on after its
  // task object is gone.
  _refreshButton = bar->addIconAction(icons::refresh(look::admin::kBarText), QStringLiteral("Refresh"), [this] { fetchData(); });
  column->addWidget(bar);

  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(_buildSidePanel());
  row->addWidget(_buildDashboard(), 1);
  column->addLayout(row, 1);

  // Both builders must have run by now, because _showState() dereferences the spinner, the failure
  // line and the tile container. The fetch comes last for the same reason, as it ends in
  // _showState() too.
  _showState();
  fetchData();
}

MasterPortalPage::~MasterPortalPage() = default;

QWidget* MasterPortalPage::_buildSidePanel() {
  auto* panel = new QWidget(this);
  panel->setFixedWidth(look::admin::kSidePanelWidth);
  panel->setAutoFillBackground(true);
  QPalette fill = panel->palette();
  fill.setColor(QPalette::Window, look::admin::kSidePanelFill);
  panel->setPalette(fill);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(look::kSpacing, look::admin::kMargin, look::kSpacing, look::admin::kMargin);
  _domainControlTile = new QPushButton(QStringLiteral("Domain Control"), panel);
  _domainControlTile->setCursor(Qt::PointingHandCursor);
  // Chained arg() calls fill the lowest remaining marker, so their order must follow %1 to %4:
  // radius, text colour, point size, hover fill.
  _domainControlTile->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 12px 14px; border: none;"
                                                   " border-radius: %1px; color: %2; font-size: %3pt;"
                                                   " font-weight: 600; background: transparent; }"
                                                   " QPushButton:hover { background: %4; }")
                                        .arg(look::admin::kTileRadius)
                                        .arg(look::admin::kText.name())
                                        .arg(look::admin::kTilePoint)
                                        .arg(look::admin::kHeadingFill.name()));
  connect(_domainControlTile, &QPushButton::clicked, this, [this] { _openDomainControl(); });
  layout->addWidget(_domainControlTile);
  layout->addStretch(1);
  return panel;
}

QWidget* MasterPortalPage::_buildDashboard() {
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(look::admin::kMargin * 2, look::admin::kMargin, look::admin::kMargin * 2,
                             look::admin::kMargin);
  layout->setSpacing(look::admin::kMargin);
  layout->addWidget(selectableText(QStringLiteral("Dashboard"), look::admin::kDashboardPoint, true, content));

  _spinner = new toolkit::CircularProgress(content, _context.timers);
  layout->addWidget(_spinner, 0, Qt::AlignHCenter);
  // The text is fixed here once; later only the line's visibility changes.
  _failureLine = selectableText(QString::fromLatin1(kFetchFailed), look::admin::kTilePoint, false, content);
  QPalette alert = _failureLine->palette();
  alert.setColor(QPalette::WindowText, look::admin::kAlertFill);
  _failureLine->setPalette(alert);
  _failureLine->setWordWrap(true);
  layout->addWidget(_failureLine);

  _tiles = new QWidget(content);
  auto* tiles = new QVBoxLayout(_tiles);
  tiles->setContentsMargins(0, 0, 0, 0);
  tiles->setSpacing(look::kSpacing + look::kSpacing / 2);
  for (int i = 0; i < kTileCount; ++i) {
    auto* card = new QFrame(_tiles);
    // The style sheet selects by this name, so the border stays on the card. A bare QFrame rule
    // would also draw it around the labels, since QLabel derives from QFrame.
    card->setObjectName(QStringLiteral("metricsTile"));
    card->setStyleSheet(QStringLiteral("#metricsTile { background: %1; border: 1px solid %2; border-radius: %3px; }")
                            .arg(look::admin::kTileFill.name(), look::admin::kTileBorder.name())
                            .arg(look::admin::kTileRadius));
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(look::admin::kTilePadding, look::admin::kTilePadding, look::admin::kTilePadding,
                             look::admin::kTilePadding);
    QLabel* title = selectableText(QString(), look::admin::kTilePoint, true, card);
    QLabel* value = selectableText(QString(), look::admin::kTilePoint, false, card);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(title);
    line->addStretch(1);
    line->addWidget(value);
    tiles->addWidget(card);
    // Pairs are stored in creation order, which makes the vector index the tile's position from
    // the top.
    _tileLabels.emplace_back(title, value);
  }
  layout->addWidget(_tiles);
  layout->addStretch(1);
  // Done after the content has its layout, as QScrollArea expects; the scroll area then owns the
  // content.
  scroll->setWidget(content);
  return scroll;
}

QCoro::Task<void> MasterPortalPage::fetchData() { co_await _fetchMetrics(); }

QCoro::Task<void> MasterPortalPage::_fetchMetrics() {
  // The page can be closed while the request is under way. The guarded pointer turns null then,
  // and it is tested after the wait before any member is touched.
  QPointer<MasterPortalPage> self(this);
  cloud::client::Functions& functions = _context.functions;
  console(QStringLiteral("Fetching metrics..."));
  bool succeeded = false;
  try {
    const cloud::client::HttpsResponse answer = co_await portal::requestPlatformMetrics(functions);
    if (!self) co_return;
    if (answer.status == 200) {
      // Read whole first: a wrong key leaves every tile as it was.
      _metrics = records::PlatformMetrics::fromJson(answer.json());
      // Reached only if fromJson() did not throw. A malformed answer lands in the handler below,
      // leaves this false and keeps the earlier figures.
      succeeded = true;
      console(QStringLiteral("Metrics fetched successfully"));
    } else {
      console(QStringLiteral("Failed to load metrics. Status code: %1").arg(answer.status));
    }
  } catch (const std::exception& error) {
    console(QStringLiteral("Error fetching metrics: ") + portal::errorText(error));
  }
  // Needed besides the test after the wait: when the request itself throws, control skips that one
  // and arrives here through the handler, perhaps with the page gone.
  if (!self) co_return;
  _loading = false;
  _failed = !succeeded;
  _showState();
  // Emitted last, so a receiver finds flags, tiles and failure line already settled.
  emit fetchEnded(succeeded);
}

// While loading with no figures, the spinner stands alone. A first fetch that fails shows just the
// failure line; a failure after a success shows the line and the old tiles together. Since a
// refresh does not set the loading flag again, the spinner belongs to the first fetch.
void MasterPortalPage::_showState() {
  _spinner->setVisible(_loading);
  _failureLine->setVisible(!_loading && _failed);
  _tiles->setVisible(!_loading && _metrics.has_value());
  if (!_metrics) return;
  const std::vector<Tile> tiles = tilesOf(*_metrics);
  for (size_t i = 0; i < tiles.size(); ++i) {
    _tileLabels[i].first->setText(tiles[i].title);
    _tileLabels[i].second->setText(tiles[i].value);
  }
}

std::vector<MasterPortalPage::Tile> MasterPortalPage::shownTiles() const {
  // isHidden() reports the widget's own flag, whereas isVisible() would also be false whenever the
  // page itself is not on screen.
  if (_tiles->isHidden()) return {};
  std::vector<Tile> shown;
  for (const auto& [title, value] : _tileLabels) shown.push_back({title->text(), value->text()});
  return shown;
}

bool MasterPortalPage::showsFailure() const { return !_failureLine->isHidden(); }

void MasterPortalPage::_openDomainControl() {
  if (auto* stack = toolkit::PageStack::of(this)) stack->push(new DomainControlPage(_context));
}

}  // namespace kovrel::app
