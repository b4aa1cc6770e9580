#pragma once

// The frame of the home page's small dialogs (a contact's profile, the password change, the user
// search): drawn inside the program's window on the theme's surface, with rounded corners.

#include <QDialog>
#include <QSize>
#include <QString>

namespace kovrel::app {

class DialogFrame : public QDialog {
  Q_OBJECT

 public:
  // `width` is the width the dialog asks for; its height follows its content unless `height` is
  // given.
  explicit DialogFrame(int width, QWidget* parent = nullptr, int height = 0);

  QSize sizeHint() const override;

 private:
  int _width;
  int _height;
};

// A titled message with one "OK" button, inside the window of `anchor`; returns the dialog
// (already open; it deletes itself once closed).
DialogFrame* showMessageDialog(QWidget* anchor, const QString& title, const QString& text);

}  // namespace kovrel::app
