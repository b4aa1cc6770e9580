#pragma once

// A picture from a web address, loaded through the app's ImageLoader. While it loads, a centred
// circular progress indicator shows the bytes loaded of the announced total, or spins when no total
// is announced. When it cannot be loaded, the centred text "Error loading image" stands in its
// place, unless the caller gave a fallback (a pixmap drawn like the picture, or a widget of its
// own, such as an avatar's initials).

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "kovrel/toolkit/clock.h"
#include "kovrel/toolkit/image_loader.h"

class QLabel;

namespace kovrel::toolkit {

class CircularProgress;

inline constexpr char kImageErrorText[] = "Error loading image";

enum class ImageFit {
  contain,   // the whole picture, as large as fits, centred
  cover,     // fills the widget, centred, the overflow cut off
  fitWidth,  // as wide as the widget, centred vertically, any overflow cut off
};

class NetworkImage : public QWidget {
  Q_OBJECT

 public:
  enum class State { loading, ready, failed };

  // Starts without an address, that is failed, until setAddress().
  explicit NetworkImage(ImageLoader& loader, QWidget* parent = nullptr, Timers& timers = systemClock());
  ~NetworkImage() override;

  // Loads `address` (an empty or non-http(s) address fails at once). The same address again does
  // nothing.
  void setAddress(const QString& address);
  const QString& address() const { return _address; }

  void setFit(ImageFit fit);
  ImageFit fit() const { return _fit; }
  // Clipped to the circle (the ellipse) inscribed in the widget: avatars.
  void setCircular(bool circular);
  bool isCircular() const { return _circular; }

  // Shown on failure in place of the error text, fitted and clipped like the picture.
  void setFallback(const QPixmap& pixmap);
  // The same with a widget of the caller's, which this widget takes over and lays over itself.
  void setFallbackWidget(QWidget* widget);

  State state() const { return _state; }
  ImageFailure failure() const;
  // The picture once ready.
  const QImage& image() const { return _image; }
  CircularProgress* progressIndicator() const { return _progress; }

  QSize sizeHint() const override;

 signals:
  void stateChanged(kovrel::toolkit::NetworkImage::State state);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow(ImageLoad* load);
  void showProgress(qint64 received, qint64 total);
  void settle();
  void setState(State state);
  void layoutChildren();
  const QImage* shownImage() const;

  ImageLoader& _loader;
  QString _address;
  QPointer<ImageLoad> _load;
  State _state = State::failed;
  ImageFailure _failure = ImageFailure::unsupportedAddress;
  ImageFit _fit = ImageFit::contain;
  bool _circular = false;
  QImage _image;
  QImage _fallbackImage;
  QPointer<QWidget> _fallbackWidget;
  CircularProgress* _progress;
  QLabel* _error;
  // The shown picture scaled to the widget, and what for; made again at a paint when that changed.
  struct ScaleKey {
    qint64 picture = 0;
    QSize box;
    ImageFit fit = ImageFit::contain;
    bool operator==(const ScaleKey&) const = default;
  };
  QPixmap _scaled;
  ScaleKey _scaledKey;
  // The scaling under way on a decoder thread, if any.
  ScaleKey _pendingKey;
};

}  // namespace kovrel::toolkit
