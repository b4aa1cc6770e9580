#include "components/status_light.h"

#include <QPainter>

#include "kovrel/toolkit/theme.h"
#include "records/user_record.h"

namespace kovrel::app {

namespace look = toolkit::theme;

PresenceLight presenceLightOf(const std::optional<QString>& status) {
  if (status == QLatin1String(records::status::kOnline)) return PresenceLight::online;
  if (status == QLatin1String(records::status::kAway)) return PresenceLight::away;
  return PresenceLight::offline;
}

QColor colourOf(PresenceLight light) {
  switch (light) {
    case PresenceLight::online: return look::presence::kOnline;
    case PresenceLight::away: return look::presence::kAway;
    case PresenceLight::offline: return look::presence::kOffline;
    case PresenceLight::unknown: break;
  }
  return look::presence::kUnknown;
}

QString labelOf(PresenceLight light) {
  switch (light) {
    case PresenceLight::online: return QStringLiteral("Online");
    case PresenceLight::away: return QStringLiteral("Away");
    case PresenceLight::offline: return QStringLiteral("Offline");
    case PresenceLight::unknown: break;
  }
  return {};
}

StatusLight::StatusLight(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusLight::setLight(PresenceLight light) {
  if (_light == light) return;
  _light = light;
  update();
}

QSize StatusLight::sizeHint() const { return {kDiameter + 6, kDiameter + 6}; }

void StatusLight::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colourOf(_light));
  const QPointF centre = QRectF(rect()).center();
  painter.drawEllipse(centre, kDiameter / 2.0, kDiameter / 2.0);
}

}  // namespace kovrel::app
