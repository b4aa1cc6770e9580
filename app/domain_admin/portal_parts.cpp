#include "domain_admin/portal_parts.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/icons.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/toolkit/clock.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/selectable_table.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app::portal {

namespace look = toolkit::theme;

void console(const QString& line) { qInfo().noquote() << line; }

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

toolkit::Clock& clockOf(toolkit::Timers& timers) {
  if (auto* clock = dynamic_cast<toolkit::Clock*>(&timers)) return *clock;
  return toolkit::systemClock();
}

TitleBar::TitleBar(Style style, const QString& title, QWidget* parent)
    : QWidget(parent), _style(style), _row(new QHBoxLayout(this)), _title(new QLabel(title, this)) {
  setAutoFillBackground(true);
  QPalette fill = palette();
  fill.setColor(QPalette::Window, style == Style::page ? look::admin::kBarFill : look::admin::kSectionBarFill);
  fill.setColor(QPalette::WindowText, textColour());
  setPalette(fill);
  setFixedHeight(style == Style::page ? look::admin::kBarHeight : look::admin::kSectionBarHeight);
  _row->setContentsMargins(look::kSpacing, 0, look::kSpacing, 0);
  _row->setSpacing(look::kSpacing);

  QFont font = _title->font();
  font.setPointSize(style == Style::page ? look::admin::kBarTitlePoint : look::kTitlePointSize);
  if (style == Style::section) font.setBold(true);
  _title->setFont(font);
  _title->setPalette(fill);
  if (title.isEmpty()) _title->hide();
  _row->addSpacing(look::kSpacing);
  _row->addWidget(_title);
  _row->addStretch(1);
}

QColor TitleBar::textColour() const { return _style == Style::page ? look::admin::kBarText : look::admin::kText; }

QToolButton* TitleBar::addBack(std::function<void()> onBack) {
  QToolButton* back = addIconAction(icons::back(textColour()), QStringLiteral("Back"), std::move(onBack));
  // addIconAction put it at the right; the back control leads.
  _row->removeWidget(back);
  _row->insertWidget(0, back);
  ++_leadingCount;
  return back;
}

void TitleBar::addLeading(QWidget* widget) {
  widget->setParent(this);
  _row->insertWidget(_leadingCount + 1, widget);  // after the back control and the spacing
  ++_leadingCount;
}

QToolButton* TitleBar::addIconAction(const QIcon& icon, const QString& tooltip, std::function<void()> onTap) {
  auto* button = new QToolButton(this);
  button->setIcon(icon);
  button->setIconSize(QSize(look::admin::kBarIconSize, look::admin::kBarIconSize));
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setAutoRaise(true);
  // The style's own raised panel is light and would hide a white icon under the pointer: the
  // control keeps the bar's colour and only darkens a little, as the text actions do.
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px; border-radius: 4px;"
                                       " background: transparent; }"
                                       " QToolButton:hover { background: rgba(127, 127, 127, 40); }"
                                       " QToolButton:pressed { background: rgba(127, 127, 127, 70); }"));
  button->setCursor(Qt::PointingHandCursor);
  connect(button, &QToolButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  _row->addWidget(button);
  return button;
}

QPushButton* TitleBar::addTextAction(const QString& text, std::function<void()> onTap, bool emphasised) {
  auto* button = new QPushButton(text, this);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  const QColor colour = _style == Style::page ? look::admin::kBarText : look::admin::kLinkBlue;
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: %2pt; font-weight: %3; border: none;"
                                       " padding: 6px 10px; border-radius: 4px; }"
                                       " QPushButton:hover { background: rgba(127, 127, 127, 40); }")
                            .arg(colour.name())
                            .arg(look::admin::kActionPoint)
                            .arg(emphasised ? 600 : 400));
  connect(button, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  _row->addWidget(button);
  return button;
}

void TitleBar::addTrailing(QWidget* widget) {
  widget->setParent(this);
  _row->addWidget(widget);
}

PortalDialog::PortalDialog(const QString& title, const QString& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle(title);
  // Drawn light, as the pages it comes up over.
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, look::form::palette().text);
  colours.setColor(QPalette::Text, look::form::palette().text);
  setPalette(colours);
  setMinimumWidth(look::admin::kDialogMinWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(look::kDialogPadding, look::kDialogPadding, look::kDialogPadding, look::kDialogPadding);
  layout->setSpacing(look::kSpacing * 2);
  auto* heading = new QLabel(title, this);
  QFont bold = look::titleFont();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);
  _text = new QLabel(text, this);
  _text->setWordWrap(true);
  _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _text->setMaximumWidth(look::admin::kDialogTextWidth);
  layout->addWidget(_text);
  _body = new QVBoxLayout();
  _body->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(_body);
  _buttons = new QHBoxLayout();
  _buttons->addStretch(1);
  layout->addLayout(_buttons);
}

void PortalDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look::form::palette().background);
  painter.drawRoundedRect(rect(), look::form::kCountryDialogRadius, look::form::kCountryDialogRadius);
}

QPushButton* PortalDialog::addButton(const QString& text, std::function<void()> onTap) {
  auto* button = new QPushButton(text, this);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: %2pt; font-weight: 600; border: none;"
                                       " padding: 8px 14px; border-radius: 4px; }"
                                       " QPushButton:hover { background: rgba(33, 150, 243, 30); }")
                            .arg(look::admin::kLinkBlue.name())
                            .arg(look::admin::kActionPoint));
  connect(button, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  _buttons->addWidget(button);
  return button;
}

QStringList PortalDialog::texts() const {
  QStringList shown{windowTitle(), _text->text()};
  for (const QPushButton* button : findChildren<QPushButton*>()) shown << button->text();
  return shown;
}

PortalDialog* showNotice(QWidget* anchor, const QString& title, const QString& text, const QString& button) {
  auto* dialog = new PortalDialog(title, text);
  dialog->addButton(button, [dialog] { dialog->accept(); });
  toolkit::openInWindow(dialog, anchor);
  return dialog;
}

QLabel* centredMessage(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, look::admin::kMutedText);
  label->setPalette(colours);
  QFont font = label->font();
  font.setPointSize(look::admin::kSupportTextPoint);
  label->setFont(font);
  return label;
}

toolkit::SelectableTable* accountTable(const QStringList& headings, QWidget* parent) {
  auto* table = new toolkit::SelectableTable(parent);
  table->tableModel().setSelectionMode(toolkit::RowSelection::single);
  table->tableModel().setHeadings(headings);
  table->setColumnSizing(toolkit::ColumnSizing::equal);
  table->setHeadingColors(look::admin::kHeadingText, look::admin::kHeadingFill);
  QFont font = table->font();
  font.setPointSize(look::admin::kTablePoint);
  table->setFont(font);
  QPalette colours = table->palette();
  colours.setColor(QPalette::Text, look::admin::kText);
  table->setPalette(colours);
  return table;
}

toolkit::SnackBar* showSnackBar(QWidget* anchor, const QString& text, toolkit::Timers& timers, Tone tone) {
  toolkit::SnackBar* bar = toolkit::SnackBar::show(anchor, text, timers);
  switch (tone) {
    case Tone::plain:
      break;
    case Tone::alert:
      bar->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 0 %3px; }")
                             .arg(look::admin::kAlertFill.name(), look::admin::kAlertText.name())
                             .arg(look::kSnackBarPadding));
      break;
    case Tone::hint:
      bar->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 0 %3px; font-size: %4pt; }")
                             .arg(look::current().snackBarFill.name(), look::admin::kHintText.name())
                             .arg(look::kSnackBarPadding)
                             .arg(look::admin::kHintPoint));
      break;
  }
  return bar;
}

}  // namespace kovrel::app::portal
