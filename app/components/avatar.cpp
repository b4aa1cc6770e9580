/*
 * Lays one network image over the whole of a fixed square and gives it something to show while
 * there is no picture. That is a painted circle with initials until setFallbackPicture() replaces
 * it for good. The address and the loading state live in the image, and the avatar only passes
 * them on.
 */
#include "components/avatar.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "kovrel/toolkit/network_image.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;

// White letters in a blue circle.
class Initials : public QWidget {
 public:
  explicit Initials(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

  void setText(const QString& text) {
    _text = text;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look::contacts::kAvatarFill);
    const int side = std::min(width(), height());
    // The largest circle that fits, centred: a 40 by 30 widget gets a side of 30 at x 5, y 0.
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    painter.drawEllipse(circle);
    if (_text.isEmpty()) return;
    QFont font = look::bodyFont();
    // Two fifths of the side, but at least 8: a side of 40 gives 16 pixels, a side of 16 would
    // give 6 and gets 8.
    font.setPixelSize(std::max(8, side * 2 / 5));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(look::contacts::kAvatarText);
    painter.drawText(circle, Qt::AlignCenter, _text);
  }

 private:
  QString _text;
};

Avatar::Avatar(toolkit::ImageLoader& loader, toolkit::Timers& timers, int radius, QWidget* parent)
    : QWidget(parent), _image(new toolkit::NetworkImage(loader, this, timers)) {
  setFixedSize(2 * radius, 2 * radius);
  _image->setCircular(true);
  _image->setFit(toolkit::ImageFit::cover);
  _initialsView = new Initials(this);
  _image->setFallbackWidget(_initialsView);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_image);
}

// Once a fallback picture is set, the text is only remembered for initials() and no longer drawn.
void Avatar::setInitials(const QString& initials) {
  _initials = initials;
  if (_initialsView) _initialsView->setText(initials);
}

void Avatar::setFallbackPicture(const QPixmap& picture) {
  // A picture in place of the letters.
  _initialsView = nullptr;
  _image->setFallbackWidget(nullptr);
  _image->setFallback(picture);
}

void Avatar::setPicture(const QString& address) { _image->setAddress(address); }

const QString& Avatar::picture() const { return _image->address(); }

bool Avatar::showsPicture() const { return _image->state() == toolkit::NetworkImage::State::ready; }

}  // namespace kovrel::app
