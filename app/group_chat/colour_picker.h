#pragma once

// The colour picker of the group chat's "Select Color" dialog: a saturation and value area for the
// current hue (300 x 240), a hue slider and an opacity slider under it, and the colour's values as
// RGB, HSV and HSL. There is no hexadecimal input. Every change by the user is announced at once.
//
// The hue is kept apart from the colour: a grey (no saturation) or black (no value) has no hue of
// its own, and moving through one must not lose the hue the user had picked.

#include <QColor>
#include <QDialog>
#include <QWidget>

#include <functional>

class QLabel;

namespace kovrel::app::group_chat {

class ColourPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 300;
  static constexpr int kAreaHeight = 240;
  static constexpr int kSliderHeight = 18;

  explicit ColourPicker(const QColor& initial, QWidget* parent = nullptr);

  QColor colour() const;
  void setColour(const QColor& colour);

  // Hue 0..360, the others 0..1.
  double hue() const { return _hue; }
  double saturation() const { return _saturation; }
  double value() const { return _value; }
  double alpha() const { return _alpha; }
  // What the user's input does, for the widgets and for tests.
  void pickSaturationValue(double saturation, double value);
  void pickHue(double hue);
  void pickAlpha(double alpha);

  QWidget* area() const { return _area; }
  QWidget* hueSlider() const { return _hueSlider; }
  QWidget* alphaSlider() const { return _alphaSlider; }
  QLabel* rgbLabel() const { return _rgb; }
  QLabel* hsvLabel() const { return _hsv; }
  QLabel* hslLabel() const { return _hsl; }

  // "RGB 255, 0, 0", "HSV 0°, 100%, 100%", "HSL 0°, 100%, 50%" (and the opacity as "A 100%").
  static QString rgbText(const QColor& colour);
  static QString hsvText(double hue, double saturation, double value);
  static QString hslText(double hue, double saturation, double value);

 signals:
  void colourChanged(const QColor& colour);

 private:
  void changed();
  void refresh();

  double _hue = 0;
  double _saturation = 0;
  double _value = 0;
  double _alpha = 1;
  QWidget* _area;
  QWidget* _hueSlider;
  QWidget* _alphaSlider;
  QWidget* _swatch;
  QLabel* _rgb;
  QLabel* _hsv;
  QLabel* _hsl;
};

// "Select Color": the picker started at `initial`; each change goes to `onChange` at once, "Done"
// closes the dialog. Shown inside the window of `anchor`; returns the open dialog.
QDialog* showColourDialog(QWidget* anchor, const QColor& initial, std::function<void(const QColor&)> onChange);

}  // namespace kovrel::app::group_chat
