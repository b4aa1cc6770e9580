/*
 * Builds the two button styles as plain QPushButtons with a style sheet, so callers connect and
 * enable them as usual. Colours are read when a button is made; one that already exists keeps its
 * own if the theme changes later.
 */
#include "components/buttons.h"

#include <QGraphicsDropShadowEffect>

#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;
namespace raised = toolkit::theme::raised;

QPushButton* makeRaisedButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(raised::kHeight);
  // Each arg() call fills the lowest place markers still left, so the calls must follow the
  // numbering: %1 and %2 together, then %3, %4 and %5 one by one, then %6 to %8.
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                                       " padding: 0 %4px; font-weight: 600; min-height: %5px; }"
                                       " QPushButton:pressed { background: %6; }"
                                       " QPushButton:disabled { background: %7; color: %8; }")
                            .arg(raised::kFill.name(), raised::kText.name())
                            .arg(raised::kRadius)
                            .arg(raised::kPaddingX)
                            .arg(raised::kHeight)
                            .arg(raised::kFillPressed.name(), raised::kDisabledFill.name(), raised::kDisabledText.name()));
  auto* shadow = new QGraphicsDropShadowEffect(button);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 1);
  shadow->setColor(QColor(0, 0, 0, 60));
  // The button takes ownership of the effect. An effect serves one widget at a time, so each
  // button needs its own.
  button->setGraphicsEffect(shadow);
  return button;
}

QPushButton* makeTextButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // The hover colour is written with HexArgb to keep its alpha; a plain name() gives only red,
  // green and blue.
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: 600; border: none; border-radius: %2px;"
                                       " padding: 8px 14px; }"
                                       " QPushButton:hover { background: %3; }"
                                       " QPushButton:disabled { color: %4; }")
                            .arg(look::current().primary.name())
                            .arg(look::kButtonRadius)
                            .arg(look::contacts::kHoverFill.name(QColor::HexArgb), look::current().mutedText.name()));
  return button;
}

}  // namespace kovrel::app
