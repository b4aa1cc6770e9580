/*
 * Builds the page from the outside in: scroll area, optional tap area, column, card, then the body
 * layout that callers fill. The constructor depends on that order, because the logo needs the card
 * as its parent and the body as its place. The request count stands apart from the widgets:
 * `BusyScope` raises and lowers it, `isBusy()` reads it, and nothing is redrawn. The static
 * helpers only style a link or a label under the given parent; placing it in a layout is left to
 * the caller.
 */
#include "pages/form_card.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSizePolicy>
#include <QVBoxLayout>

#include "asset_path.h"
#include "kovrel/toolkit/tap_area.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace {

namespace look = toolkit::theme;

constexpr const char* kLogoAsset = "logo1.png";

// Drops the alpha channel: a half-transparent pure red gives "#ff0000".
QString css(const QColor& colour) { return colour.name(QColor::HexRgb); }

// Without the deployment's logo (an asset folder that was not installed) the card shows the app's
// initial on the accent colour instead of an empty square.
QPixmap fallbackLogo(qreal devicePixelRatio) {
  // At a ratio of 2 the pixmap gets twice the logo's side in real pixels. Once the ratio is set,
  // the painter below works in logical units, so its numbers need no scaling.
  QPixmap logo(QSize(look::form::kLogoSize, look::form::kLogoSize) * devicePixelRatio);
  logo.setDevicePixelRatio(devicePixelRatio);
  logo.fill(look::kTransparent);
  QPainter painter(&logo);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath badge;
  badge.addRoundedRect(QRectF(8, 8, look::form::kLogoSize - 16, look::form::kLogoSize - 16), 28, 28);
  painter.fillPath(badge, look::form::palette().primary);
  QFont initial = painter.font();
  initial.setPixelSize(look::form::kLogoSize / 2);
  initial.setBold(true);
  painter.setFont(initial);
  painter.setPen(look::form::palette().onPrimary);
  painter.drawText(QRectF(0, 0, look::form::kLogoSize, look::form::kLogoSize), Qt::AlignCenter, QStringLiteral("K"));
  return logo;
}

}  // namespace

QString failureText(const std::exception& error) {
  return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}

FormCard::FormCard(int cardWidth, std::function<void()> onTapContent, QWidget* parent)
    : QWidget(parent), _cardWidth(cardWidth), _scroll(new QScrollArea(this)) {
  const look::Palette& colours = look::form::palette();
  QPalette page = palette();
  page.setColor(QPalette::Window, colours.background);
  page.setColor(QPalette::Base, colours.background);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(_scroll);
  _scroll->setFrameShape(QFrame::NoFrame);
  // Resizing lets the content fill a tall viewport, so the two equal stretches around the card can
  // centre it; in a short window they shrink to nothing and the page scrolls.
  _scroll->setWidgetResizable(true);

  auto* column = new QWidget;
  if (onTapContent) {
    _content = new toolkit::TapArea(column, std::move(onTapContent));
  } else {
    _content = column;
  }
  _content->setObjectName(QStringLiteral("formContent"));
  _scroll->setWidget(_content);
  // The page is white whatever the system's palette; every layer between it and the card fills.
  for (QWidget* layer : {static_cast<QWidget*>(this), _scroll->viewport(), _content, column}) {
    layer->setPalette(page);
    layer->setAutoFillBackground(true);
  }

  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(look::kPagePadding, look::kPagePadding * 2, look::kPagePadding,
                                   look::kPagePadding * 2);
  columnLayout->addStretch(1);

  _card = new QWidget(column);
  // The name must match the "#formCard" selector, which keeps the background and the round corners
  // off the card's children.
  _card->setObjectName(QStringLiteral("formCard"));
  _card->setAttribute(Qt::WA_StyledBackground);
  _card->setStyleSheet(QStringLiteral("#formCard { background: %1; border-radius: %2px; }")
                           .arg(css(colours.background))
                           .arg(look::form::kCardRadius));
  auto* shadow = new QGraphicsDropShadowEffect(_card);
  shadow->setBlurRadius(look::form::kCardShadowBlur);
  shadow->setOffset(0, 4);
  shadow->setColor(look::form::kCardShadow);
  _card->setGraphicsEffect(shadow);
  // The body's side margins take the padding back, so the form gets exactly `cardWidth`: with 300
  // and a padding of 20, the card would be 340 wide.
  _card->setFixedWidth(cardWidth + 2 * look::form::kCardPadding);
  columnLayout->addWidget(_card, 0, Qt::AlignHCenter);
  columnLayout->addStretch(1);

  auto* cardLayout = new QVBoxLayout(_card);
  cardLayout->setContentsMargins(0, 0, 0, look::form::kCardPadding);
  cardLayout->setSpacing(0);

  cardLayout->addSpacing(look::form::kCardPadding);

  _body = new QVBoxLayout;
  _body->setContentsMargins(look::form::kCardPadding, 0, look::form::kCardPadding, 0);
  _body->setSpacing(look::kSpacing * 2);
  // Nesting the body in the card's layout makes rows added later children of the card.
  cardLayout->addLayout(_body);
  _body->addWidget(_makeLogo(), 0, Qt::AlignHCenter);
}

QLabel* FormCard::_makeLogo() {
  auto* logo = new QLabel(_card);
  logo->setObjectName(QStringLiteral("logo"));
  logo->setFixedSize(look::form::kLogoSize, look::form::kLogoSize);
  logo->setAlignment(Qt::AlignCenter);
  QPixmap image;
  image.load(assetPath(QString::fromLatin1(kLogoAsset)));
  const qreal ratio = devicePixelRatioF();
  if (image.isNull()) {
    image = fallbackLogo(ratio);
  } else {
    // Scaled in real pixels first, then marked with the ratio, so the logo keeps its logical size
    // and stays sharp on a dense screen. Keeping the proportions may leave one side shorter; the
    // label centres the image.
    image = image.scaled(QSize(look::form::kLogoSize, look::form::kLogoSize) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(ratio);
  }
  logo->setPixmap(image);
  return logo;
}

void FormCard::beginRequest() { ++_requests; }

// Requests may overlap: two begun and one ended leave the count at 1, still busy. An end without a
// begin stops at 0 instead of going negative and hiding the next request.
void FormCard::endRequest() {
  if (_requests > 0) --_requests;
}

QPushButton* FormCard::link(const QString& text, const QColor& colour, QWidget* parent) {
  auto* link = new QPushButton(text, parent);
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setFocusPolicy(Qt::StrongFocus);
  link->setAutoDefault(false);
  QFont bold = look::bodyFont();
  bold.setBold(true);
  link->setFont(bold);
  // `darker(140)` divides the colour's brightness by 1.4, so a value of 210 becomes 150 while the
  // link is pressed.
  link->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 2px 0; }"
                                     "QPushButton:focus { text-decoration: underline; }"
                                     "QPushButton:pressed { color: %2; }")
                          .arg(css(colour), css(colour.darker(140))));
  return link;
}

QLabel* FormCard::text(const QString& text, int pointSize, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = look::bodyFont();
  font.setPointSize(pointSize);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(css(colour)));
  return label;
}

}  // namespace kovrel::app
