#pragma once

// A tap handler around some content. A tap (press and release of the left button inside the area)
// goes to the innermost tap handler under the pointer only: a control that takes the press (a
// button, a text field) or a TapArea nested inside this one keeps the tap, and this area's handler
// runs only for taps that nothing inside took. The content stays interactive (the area is
// translucent to its children): the area never steals input from them.
//
// Qt already offers a press to the widget under the pointer first and hands it to the parent only
// when that widget ignores it; the area simply is the parent that accepts what is left.
//
// A pan-down handler is different: it runs on every press of the left button anywhere inside the
// area, whoever takes the press (the start of a drag, as far as the area can tell), once per press.

#include <QWidget>

#include <functional>

namespace kovrel::toolkit {

class TapArea : public QWidget {
  Q_OBJECT

 public:
  explicit TapArea(QWidget* content = nullptr, std::function<void()> onTap = {}, QWidget* parent = nullptr);

  void setContent(QWidget* content);
  QWidget* content() const { return _content; }
  void setOnTap(std::function<void()> onTap) { _onTap = std::move(onTap); }
  void setOnPanDown(std::function<void()> onPanDown);

 signals:
  void tapped();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* _content = nullptr;
  std::function<void()> _onTap;
  std::function<void()> _onPanDown;
  bool _pressed = false;
  // The press being handed to the pan-down handler: Qt shows a press that a child ignores to the
  // application's filters once more for each parent it travels to, all within one delivery.
  bool _inPanDown = false;
  quint64 _panDownTimestamp = 0;
};

}  // namespace kovrel::toolkit
