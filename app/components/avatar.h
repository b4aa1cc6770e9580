#pragma once

// A round picture of an account, as every list and dialog shows one: the picture at the account's
// `profileImage` address when there is one and it loads, otherwise a stand-in: initials in white
// on blue, or a drawn picture (the default avatar). Pictures come through the app's one
// ImageLoader, so only http(s) addresses within its caps are fetched.

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace kovrel::toolkit {
class ImageLoader;
class NetworkImage;
class Timers;
}  // namespace kovrel::toolkit

namespace kovrel::app {

class Avatar : public QWidget {
  Q_OBJECT

 public:
  Avatar(toolkit::ImageLoader& loader, toolkit::Timers& timers, int radius, QWidget* parent = nullptr);

  // Shown when there is no picture or it cannot be loaded.
  void setInitials(const QString& initials);
  void setFallbackPicture(const QPixmap& picture);
  // The picture's address; empty for none.
  void setPicture(const QString& address);

  const QString& initials() const { return _initials; }
  const QString& picture() const;
  // True once the picture is shown (not the stand-in).
  bool showsPicture() const;
  toolkit::NetworkImage* image() const { return _image; }

 private:
  toolkit::NetworkImage* _image;
  class Initials* _initialsView = nullptr;
  QString _initials;
};

}  // namespace kovrel::app
