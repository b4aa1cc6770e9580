/*
 * Builds a page's top bar as one row: leading widgets, an optional logo, the title, then the
 * actions. `_leadingAt` counts the leading widgets and so marks where the next one goes; actions
 * are appended after the title. Widgets in each group stand in the order of the calls, and the
 * returned buttons have no click handler until the caller connects one.
 */
#include "components/page_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include "components/icons.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;
namespace bar = toolkit::theme::menuPages;

void fillPageBackground(QWidget* page) {
  // A child widget does not paint its palette's Window colour unless this is on.
  page->setAutoFillBackground(true);
  QPalette colours = page->palette();
  colours.setColor(QPalette::Window, look::current().background);
  page->setPalette(colours);
}

PageBar::PageBar(const QString& title, QColor fill, QColor text, QWidget* parent)
    : QWidget(parent), _text(text), _row(new QHBoxLayout(this)), _title(new QLabel(title, this)) {
  setObjectName(QStringLiteral("pageBar"));
  setAutoFillBackground(true);
  QPalette colours = palette();
  if (fill.isValid()) colours.setColor(QPalette::Window, fill);
  colours.setColor(QPalette::WindowText, text);
  setPalette(colours);
  setMinimumHeight(look::dialog::kBarHeight);
  _row->setContentsMargins(look::kSpacing, look::kSpacing / 2, look::kSpacing, look::kSpacing / 2);
  _row->setSpacing(look::kSpacing);
  _title->setTextFormat(Qt::PlainText);
  QFont font = look::bodyFont();
  font.setPointSize(bar::kBarTitlePoint);
  _title->setFont(font);
  // The title alone stretches, taking the spare width and so pushing the actions to the far end.
  _row->addWidget(_title, 1);
}

QToolButton* PageBar::addBackArrow() {
  auto* back = new QToolButton(this);
  back->setIcon(icons::arrowBack(_text));
  back->setIconSize(QSize(24, 24));
  back->setAutoRaise(true);
  back->setToolTip(QStringLiteral("Back"));
  back->setCursor(Qt::PointingHandCursor);
  _row->insertWidget(_leadingAt++, back);
  return back;
}

QPushButton* PageBar::addLeadingButton(const QString& label) {
  QPushButton* button = _textButton(label, _text);
  _row->insertWidget(_leadingAt++, button);
  return button;
}

void PageBar::setLogo(const QPixmap& logo, int side) {
  if (!_logo) {
    _logo = new QLabel(this);
    // The index is not advanced, so the logo stays next to the title: a leading button added later
    // goes in front of it. Further calls reuse the label and only change picture and size.
    _row->insertWidget(_leadingAt, _logo);
  }
  // The proportions are kept: a 200 by 100 logo with side 40 becomes 40 by 20 inside a 40 by 40
  // label.
  _logo->setPixmap(logo.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  _logo->setFixedSize(side, side);
}

QPushButton* PageBar::addAction(const QString& label, const QColor& colour) {
  QPushButton* button = _textButton(label, colour);
  _row->addWidget(button);
  return button;
}

QPushButton* PageBar::_textButton(const QString& label, const QColor& colour) {
  // The label as it stands: an "&" is a character, not a shortcut's mark.
  auto* button = new QPushButton(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; border: none; padding: 6px 10px; }"
                                       " QPushButton:pressed { background: rgba(128, 128, 128, 40); }")
                            .arg(colour.name()));
  return button;
}

}  // namespace kovrel::app
