#pragma once

// The frame both account screens share: a white page that scrolls when the window is small, with
// a centred card holding the logo and the form. Nothing shows that a request runs: the controls
// stay enabled, and a second tap while a request runs starts a second request.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kovrel::app {

class FormCard : public QWidget {
  Q_OBJECT

 public:
  // `cardWidth` is the width of the form inside the card. With `onTapContent` the page's content
  // is one tap handler: a tap that no control inside takes runs it.
  FormCard(int cardWidth, std::function<void()> onTapContent, QWidget* parent);

  // Where the screen adds its rows, top to bottom, below the logo.
  QVBoxLayout* body() const { return _body; }
  // The scrollable content (the tap handler when there is one).
  QWidget* content() const { return _content; }
  int cardWidth() const { return _cardWidth; }

  // Requests under way (tests wait for them to end).
  void beginRequest();
  void endRequest();
  bool isBusy() const { return _requests > 0; }

  // A bold text that acts on a click, on Enter or on Space when focused.
  static QPushButton* link(const QString& text, const QColor& colour, QWidget* parent);
  // A plain text of the screen, in `pointSize` points.
  static QLabel* text(const QString& text, int pointSize, const QColor& colour, QWidget* parent);

 private:
  QLabel* _makeLogo();

  int _cardWidth;
  QScrollArea* _scroll;
  QWidget* _content;
  QWidget* _card;
  QVBoxLayout* _body;
  int _requests = 0;
};

// Counts one request on `card` for as long as it lives; harmless when the card is gone first.
class BusyScope {
 public:
  explicit BusyScope(FormCard* card) : _card(card) {
    if (_card) _card->beginRequest();
  }
  ~BusyScope() {
    if (_card) _card->endRequest();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  QPointer<FormCard> _card;
};

// What a screen shows for a failed request: "Exception: " and the error's text, which for a
// refusal of the cloud is its code.
QString failureText(const std::exception& error);

}  // namespace kovrel::app
