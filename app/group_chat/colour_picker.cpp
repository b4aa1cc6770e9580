/*
 * Lets the user mix a colour from hue, saturation, value and opacity, which ColourPicker holds as
 * four numbers. The area, the strips and the swatch keep no colour themselves: they read the
 * picker whenever they paint, and the first two turn mouse positions into its pick methods. A pick
 * stores the value, refreshes the labels and child widgets, and then emits colourChanged. Setting
 * a colour from code refreshes in the same way but emits nothing. The dialog function at the end
 * wraps a picker and forwards its signal to a callback.
 */
#include "group_chat/colour_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "components/buttons.h"
#include "components/dialog_frame.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app::group_chat {

namespace look = toolkit::theme;

namespace {

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// Takes the hue in degrees, while Qt wants a share of the circle from 0 to 1. The remainder turns
// 360 into 0, so both ends of the hue range give the same red; 180 becomes 0.5.
QColor fromHsv(double hue, double saturation, double value, double alpha) {
  return QColor::fromHsvF(static_cast<float>(std::fmod(hue, 360.0) / 360.0), static_cast<float>(saturation),
                          static_cast<float>(value), static_cast<float>(alpha));
}

// A checkerboard under what is partly transparent.
void paintChecks(QPainter& painter, const QRect& box) {
  painter.save();
  // Cells at the right and bottom edges can reach past the box. The clip cuts them off, and the
  // save and restore around it keep the clip from affecting what the caller paints next.
  painter.setClipRect(box);
  const int cell = look::colourPicker::kCheckCell;
  for (int y = box.top(); y < box.bottom(); y += cell) {
    for (int x = box.left(); x < box.right(); x += cell) {
      // Column plus row decides the shade, counted from the box's own corner, so the top left cell
      // is light wherever the box lies.
      const bool dark = ((x - box.left()) / cell + (y - box.top()) / cell) % 2 == 1;
      painter.fillRect(QRect(x, y, cell, cell), dark ? look::colourPicker::kChecksDark : look::colourPicker::kChecksLight);
    }
  }
  painter.restore();
}

// The saturation (left to right) and value (bottom to top) of the current hue.
class SaturationValueArea : public QWidget {
 public:
  explicit SaturationValueArea(ColourPicker& picker) : QWidget(&picker), _picker(picker) {
    setFixedSize(ColourPicker::kWidth, ColourPicker::kAreaHeight);
    setCursor(Qt::CrossCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect box = rect();
    // Three layers make up the plane: the pure hue, white that fades out to the right, and black
    // that fades in towards the bottom. With a red hue, the middle of the top edge is half covered
    // by white and comes out near 255, 128, 128, which is a saturation of 50% at full value.
    painter.fillRect(box, fromHsv(_picker.hue(), 1, 1, 1));
    QLinearGradient white(box.topLeft(), box.topRight());
    white.setColorAt(0, Qt::white);
    white.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(box, white);
    QLinearGradient black(box.topLeft(), box.bottomLeft());
    black.setColorAt(0, QColor(0, 0, 0, 0));
    black.setColorAt(1, Qt::black);
    painter.fillRect(box, black);
    // The inverse of pick(): saturation 1 lands on the last pixel column and value 1 on the top
    // row, hence the "- 1" and the flipped y. Both places must change together, or the ring drifts
    // away from the pointer.
    const QPointF at(_picker.saturation() * (width() - 1), (1 - _picker.value()) * (height() - 1));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A white ring inside a black one stays visible on light and on dark colours.
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(at, 6, 6);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawEllipse(at, 7.5, 7.5);
  }
  void mousePressEvent(QMouseEvent* event) override { pick(event->position()); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (event->buttons() & Qt::LeftButton) pick(event->position());
  }

 private:
  void pick(const QPointF& at) {
    // A drag may leave the widget while the button is held, so positions outside are clamped to
    // the nearest edge: x = -20 gives saturation 0, and x = 350 in a width of 300 gives 1.
    _picker.pickSaturationValue(clamp01(at.x() / (width() - 1)), clamp01(1 - at.y() / (height() - 1)));
  }

  ColourPicker& _picker;
};

// A horizontal strip with a handle: the hue (0 to 360) or the opacity (0 to 1) of the colour.
class Strip : public QWidget {
 public:
  enum class Kind { hue, alpha };

  Strip(ColourPicker& picker, Kind kind) : QWidget(&picker), _picker(picker), _kind(kind) {
    // The width is a starting value that ColourPicker narrows to fit its row. Painting and picking
    // therefore use width(), not the constant.
    setFixedSize(ColourPicker::kWidth, ColourPicker::kSliderHeight);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The band is three pixels shorter than the widget at the top and at the bottom, so the handle
    // stands out beyond it.
    const QRect box = rect().adjusted(0, 3, 0, -3);
    QLinearGradient gradient(box.topLeft(), box.topRight());
    if (_kind == Kind::hue) {
      // Between two neighbouring multiples of 60 degrees only one of red, green and blue changes,
      // and it does so linearly, so seven stops reproduce the whole circle. Step 6 is 360 degrees
      // and closes it with red again.
      for (int step = 0; step <= 6; ++step) gradient.setColorAt(step / 6.0, fromHsv(step * 60.0, 1, 1, 1));
    } else {
      paintChecks(painter, box);
      // The strip shows the colour at full opacity on the right, whatever opacity is set now; the
      // handle alone marks the current one.
      const QColor solid = fromHsv(_picker.hue(), _picker.saturation(), _picker.value(), 1);
      QColor clear = solid;
      clear.setAlphaF(0);
      gradient.setColorAt(0, clear);
      gradient.setColorAt(1, solid);
    }
    painter.fillRect(box, gradient);
    const double share = _kind == Kind::hue ? _picker.hue() / 360.0 : _picker.alpha();
    const double x = share * (width() - 1);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(x - 3, 0.5, 6, height() - 1), 2, 2);
  }
  void mousePressEvent(QMouseEvent* event) override { pick(event->position().x()); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (event->buttons() & Qt::LeftButton) pick(event->position().x());
  }

 private:
  void pick(double x) {
    // The position becomes a share of the strip, so a point three quarters along gives hue 270 or
    // opacity 0.75.
    const double share = clamp01(x / (width() - 1));
    if (_kind == Kind::hue) {
      _picker.pickHue(share * 360.0);
    } else {
      _picker.pickAlpha(share);
    }
  }

  ColourPicker& _picker;
  Kind _kind;
};

// The colour itself, over checks so that its opacity shows.
class Swatch : public QWidget {
 public:
  explicit Swatch(ColourPicker& picker) : QWidget(&picker), _picker(picker) { setFixedSize(look::colourPicker::kSwatchSide, look::colourPicker::kSwatchSide); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintChecks(painter, rect());
    painter.fillRect(rect(), _picker.colour());
    painter.setPen(look::colourPicker::kSwatchOutline);
    // A one pixel pen draws the right and bottom sides one pixel outside the given rectangle, so
    // it is shrunk to keep them visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  ColourPicker& _picker;
};

int percent(double share) { return static_cast<int>(std::lround(share * 100)); }
// Rounding comes first and the wrap after it, so 359.6 rounds to 360 and is shown as 0.
int degrees(double hue) { return static_cast<int>(std::lround(hue)) % 360; }

}  // namespace

ColourPicker::ColourPicker(const QColor& initial, QWidget* parent) : QWidget(parent) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(look::kSpacing);
  _area = new SaturationValueArea(*this);
  _area->setObjectName(QStringLiteral("colourArea"));
  column->addWidget(_area);

  auto* row = new QHBoxLayout();
  row->setSpacing(look::kSpacing);
  _swatch = new Swatch(*this);
  row->addWidget(_swatch);
  auto* sliders = new QVBoxLayout();
  sliders->setSpacing(4);
  _hueSlider = new Strip(*this, Strip::Kind::hue);
  _hueSlider->setObjectName(QStringLiteral("hueSlider"));
  // Leaves room for the swatch and one gap, so the row is exactly as wide as the area above it.
  _hueSlider->setFixedWidth(kWidth - look::colourPicker::kSwatchSide - look::kSpacing);
  _alphaSlider = new Strip(*this, Strip::Kind::alpha);
  _alphaSlider->setObjectName(QStringLiteral("alphaSlider"));
  _alphaSlider->setFixedWidth(kWidth - look::colourPicker::kSwatchSide - look::kSpacing);
  sliders->addWidget(_hueSlider);
  sliders->addWidget(_alphaSlider);
  row->addLayout(sliders);
  column->addLayout(row);

  // Goes through the addresses of the members, so the loop fills them and stacks the labels in the
  // order RGB, HSV, HSL.
  for (QLabel** label : {&_rgb, &_hsv, &_hsl}) {
    *label = new QLabel(this);
    (*label)->setTextFormat(Qt::PlainText);
    (*label)->setFont(look::bodyFont());
    column->addWidget(*label);
  }
  // Must stay last: it calls refresh(), which uses the child widgets and labels through pointers
  // that are not set before this constructor has created them.
  setColour(initial);
}

QColor ColourPicker::colour() const { return fromHsv(_hue, _saturation, _value, _alpha); }

void ColourPicker::setColour(const QColor& colour) {
  const QColor hsv = colour.toHsv();
  float h = 0, s = 0, v = 0, a = 1;
  hsv.getHsvF(&h, &s, &v, &a);
  // Qt reports the hue as -1 for greys, black and white, which is why the sign is tested.
  if (h >= 0) _hue = h * 360.0;  // an achromatic colour keeps the hue shown before
  _saturation = s;
  _value = v;
  _alpha = a;
  refresh();
}

void ColourPicker::pickSaturationValue(double saturation, double value) {
  _saturation = clamp01(saturation);
  _value = clamp01(value);
  changed();
}

void ColourPicker::pickHue(double hue) {
  // 360 is kept rather than wrapped to 0, although both are the same red. Otherwise the handle
  // would jump to the left end when dragged to the right one.
  _hue = std::clamp(hue, 0.0, 360.0);
  changed();
}

void ColourPicker::pickAlpha(double alpha) {
  _alpha = clamp01(alpha);
  changed();
}

void ColourPicker::changed() {
  // The labels are updated before the signal goes out, so a receiver that reads them finds the new
  // colour.
  refresh();
  emit colourChanged(colour());
}

void ColourPicker::refresh() {
  const QColor now = colour();
  _rgb->setText(rgbText(now) + QStringLiteral("   A ") + QString::number(percent(_alpha)) + QLatin1Char('%'));
  // HSV and HSL are written from the stored numbers, not from the QColor, which has no hue for a
  // grey. With saturation 0 the labels thus still show the hue that the strip shows.
  _hsv->setText(hsvText(_hue, _saturation, _value));
  _hsl->setText(hslText(_hue, _saturation, _value));
  _area->update();
  _hueSlider->update();
  _alphaSlider->update();
  _swatch->update();
}

QString ColourPicker::rgbText(const QColor& colour) {
  return QStringLiteral("RGB %1, %2, %3").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

QString ColourPicker::hsvText(double hue, double saturation, double value) {
  return QStringLiteral("HSV %1°, %2%, %3%").arg(degrees(hue)).arg(percent(saturation)).arg(percent(value));
}

QString ColourPicker::hslText(double hue, double saturation, double value) {
  // Converts HSV to HSL; the hue is the same in both. Saturation 0.5 and value 0.8 give lightness
  // 0.8 * 0.75 = 0.6 and saturation 0.2 / 0.4 = 0.5, shown as 50% and 60%.
  const double lightness = value * (1 - saturation / 2);
  // Black has lightness 0 and white has 1; the divisor would be zero for both, so their saturation
  // is set to 0.
  const double hslSaturation =
      (lightness <= 0 || lightness >= 1) ? 0 : (value - lightness) / std::min(lightness, 1 - lightness);
  return QStringLiteral("HSL %1°, %2%, %3%").arg(degrees(hue)).arg(percent(hslSaturation)).arg(percent(lightness));
}

QDialog* showColourDialog(QWidget* anchor, const QColor& initial, std::function<void(const QColor&)> onChange) {
  auto* dialog = new DialogFrame(ColourPicker::kWidth + 2 * look::kDialogPadding, anchor);
  dialog->setWindowTitle(QStringLiteral("Select Color"));
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(look::kDialogPadding, look::kDialogPadding, look::kDialogPadding, look::kDialogPadding);
  column->setSpacing(look::kSpacing);
  auto* title = new QLabel(QStringLiteral("Select Color"), dialog);
  title->setFont(look::titleFont());
  column->addWidget(title);
  auto* picker = new ColourPicker(initial, dialog);
  column->addWidget(picker);
  // The initial colour is not reported, as the picker was filled before this connection and
  // setColour emits nothing. The callback must not be empty, because it is called without a test.
  // "Done" sends no colour either: the last pick has already been passed on.
  QObject::connect(picker, &ColourPicker::colourChanged, dialog,
                   [onChange = std::move(onChange)](const QColor& colour) { onChange(colour); });
  auto* done = makeTextButton(QStringLiteral("Done"), dialog);
  QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
  column->addWidget(done, 0, Qt::AlignRight);
  toolkit::openInWindow(dialog, anchor);
  return dialog;
}

}  // namespace kovrel::app::group_chat
