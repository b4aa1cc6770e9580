#pragma once

// Presence as the screens show it: a coloured light for the `status` of an account record.
// "online" is green, "away" orange, any other value and a missing one red; grey means that no
// record is known (none arrived yet, the record does not exist or its stream failed).

#include <QString>
#include <QWidget>

#include <optional>

namespace kovrel::app {

enum class PresenceLight { unknown, online, away, offline };

// The light for a record's `status` (nullopt when it has none that is a text).
PresenceLight presenceLightOf(const std::optional<QString>& status);
QColor colourOf(PresenceLight light);
// "Online", "Away", "Offline"; empty for unknown.
QString labelOf(PresenceLight light);

// A filled circle in the light's colour.
class StatusLight : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDiameter = 18;

  explicit StatusLight(QWidget* parent = nullptr);

  PresenceLight light() const { return _light; }
  void setLight(PresenceLight light);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PresenceLight _light = PresenceLight::unknown;
};

}  // namespace kovrel::app
