/*
 * Shows a message bar as a direct child of the anchor's window and finds it again by object name,
 * so no list of bars is kept. The bar owns its timer: deleting the bar early, with its window for
 * example, also cancels the callback that captures it. An event filter on the window keeps the bar
 * at the bottom edge.
 */
#include "kovrel/toolkit/snack_bar.h"

#include <QEvent>

#include "kovrel/toolkit/theme.h"

namespace kovrel::toolkit {
namespace {

constexpr const char* kSnackBarName = "kovrelSnackBar";

}  // namespace

SnackBar* SnackBar::current(const QWidget* anchor) {
  if (!anchor) return nullptr;
  QWidget* window = anchor->window();
  for (auto* bar : window->findChildren<SnackBar*>(QString::fromLatin1(kSnackBarName), Qt::FindDirectChildrenOnly)) {
    // A replaced bar lingers until its deferred deletion; it is hidden by then.
    if (!bar->isHidden()) return bar;
  }
  return nullptr;
}

SnackBar* SnackBar::show(QWidget* anchor, const QString& text, Timers& timers) {
  if (SnackBar* shown = current(anchor)) {
    shown->hide();
    shown->deleteLater();
  }
  return new SnackBar(anchor->window(), text, timers);
}

SnackBar::SnackBar(QWidget* window, const QString& text, Timers& timers) : QLabel(text, window) {
  setObjectName(QString::fromLatin1(kSnackBarName));
  const theme::Palette& colours = theme::current();
  setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 0 %3px; }")
                    .arg(colours.snackBarFill.name(), colours.snackBarText.name())
                    .arg(theme::kSnackBarPadding));
  setFont(theme::bodyFont());
  setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  window->installEventFilter(this);
  place();
  raise();
  // Qualified because the static show() of this class hides the inherited one.
  QLabel::show();
  _timer = timers.singleShot(kSnackBarDuration, [this] {
    hide();
    deleteLater();
  });
}

void SnackBar::place() {
  QWidget* window = parentWidget();
  // In a window 600 high the bar starts at y = 552 and spans the full width.
  setGeometry(0, window->height() - theme::kSnackBarHeight, window->width(), theme::kSnackBarHeight);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QLabel::eventFilter(watched, event);
}

}  // namespace kovrel::toolkit
