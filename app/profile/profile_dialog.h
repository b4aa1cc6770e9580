#pragma once

// A contact's profile, read-only: picture, name, e-mail address and mobile number, as the record
// was when the dialog opened (it does not follow later changes). Opened from a contact row's info
// icon; closed by "Close", Esc or a click beside it.

#include <QString>

#include "kovrel/cloud/value.h"

class QDialog;
class QWidget;

namespace kovrel::toolkit {
class ImageLoader;
class Timers;
}  // namespace kovrel::toolkit

namespace kovrel::app {

class ProfileDialog {
 public:
  ProfileDialog() = delete;

  // The texts of the dialog for `record` (a UserRecord's map).
  static QString nameLine(const cloud::Map& record);
  static QString emailLine(const cloud::Map& record);
  static QString mobileLine(const cloud::Map& record);

  // Opens the dialog inside the window of `anchor` and returns it (already open; it deletes itself
  // once closed).
  static QDialog* showProfileDialog(QWidget* anchor, const cloud::Map& record, toolkit::ImageLoader& images,
                                    toolkit::Timers& timers);
};

}  // namespace kovrel::app
