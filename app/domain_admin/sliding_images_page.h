#pragma once

// The portal's start: a carousel of the pictures in the slide folder of file storage, each
// captioned with one of the portal's sections, which a tap on it opens. The pictures are taken in
// the order of their file names, so an operator decides which picture stands for which section by
// naming them; a fifth picture and those after it have no caption and open nothing.
//
// The folder is listed once per showing, and the download addresses are asked for all at once; the
// carousel appears when every one of them has arrived (until then, and for an empty folder, a
// progress indicator). One address that cannot be had leaves the carousel unshown.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "context.h"

namespace kovrel::toolkit {
class ImageCarousel;
}

namespace kovrel::app {

class SlidingImagesPage : public QWidget {
  Q_OBJECT

 public:
  using OnNavigate = std::function<void(const QString& sectionKey)>;

  // The caption and the section key of the slide at `index`; empty from the fifth slide on.
  static QString captionOf(int index);
  static QString sectionKeyOf(int index);

  SlidingImagesPage(const AppContext& context, OnNavigate onNavigate, QWidget* parent = nullptr);
  ~SlidingImagesPage() override;

  // The slides' download addresses, in name order; empty until all have arrived.
  const QStringList& imageUrls() const { return _imageUrls; }
  toolkit::ImageCarousel* carousel() const { return _carousel; }

 signals:
  void slidesShown();

 private:
  QCoro::Task<void> _fetchImageUrls();

  AppContext _context;
  OnNavigate _onNavigate;
  QStringList _imageUrls;
  toolkit::ImageCarousel* _carousel = nullptr;
};

}  // namespace kovrel::app
