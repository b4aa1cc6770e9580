#pragma once

#include <QPushButton>
#include <QString>

#include <functional>

namespace kovrel::app {

// The filled button of the account forms: a black pill with a white bold label. It has no busy
// state: every tap runs `onTap`, also while the work of an earlier tap is still running.
class MyButton : public QPushButton {
  Q_OBJECT

 public:
  MyButton(const QString& text, std::function<void()> onTap, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> _onTap;
};

}  // namespace kovrel::app
