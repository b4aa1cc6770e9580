/*
 * Opens dialogs without blocking the caller, which learns the outcome from a callback tied to the
 * dialog's finished signal. A dialog either opens as a modal window of its own or is laid inside
 * an existing window, on a barrier that dims and covers the content. The message and the
 * confirmation share one builder and the modal route. In both routes the dialog is destroyed after
 * it finishes, so a pointer to it must not be kept beyond that.
 */
#include "kovrel/toolkit/dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "kovrel/toolkit/theme.h"

namespace kovrel::toolkit {
namespace {

// Builds the dialog without showing it and hands back an empty button box through `buttons`. The
// box's own signals are not connected, so a caller has to connect the buttons it adds.
QDialog* makeTextDialog(QWidget* parent, const QString& title, const QString& text, QDialogButtonBox*& buttons) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(title);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(theme::kDialogPadding, theme::kDialogPadding, theme::kDialogPadding,
                             theme::kDialogPadding);
  layout->setSpacing(theme::kSpacing);
  auto* heading = new QLabel(title, dialog);
  heading->setFont(theme::titleFont());
  layout->addWidget(heading);
  auto* body = new QLabel(text, dialog);
  body->setWordWrap(true);
  layout->addWidget(body);
  buttons = new QDialogButtonBox(dialog);
  layout->addWidget(buttons);
  return dialog;
}

// What lies between a dialog shown inside a window and the window's content: it covers the whole
// window, dims it, takes every press, and holds the dialog in its middle.
class Barrier : public QWidget {
 public:
  Barrier(QWidget* window, QDialog* dialog, OutsidePress outsidePress)
      : QWidget(window), _dialog(dialog), _outsidePress(outsidePress) {
    setAttribute(Qt::WA_NoMousePropagation);
    // Reparenting with Qt::Widget turns the dialog from a window into a plain child, owned by the
    // barrier and deleted with it. It also hides the dialog, which is why openInWindow() has to
    // show it afterwards.
    dialog->setParent(this, Qt::Widget);
    // A child is not told when its window changes size, so the barrier watches the window's events
    // to keep covering it.
    window->installEventFilter(this);
    // The keyboard stays with the dialog: focus that wanders beneath (Tab past its last control)
    // comes back. A dialog opened over this one (in a barrier of its own) keeps what it takes.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      // `now` is null when no widget has the focus, as when the user switches to another
      // application; nothing is pulled back then.
      if (_dialog && _dialog->isVisible() && now && now != _dialog && !_dialog->isAncestorOf(now) &&
          !insideBarrierAbove(now)) {
        _dialog->setFocus(Qt::TabFocusReason);
      }
    });
    place();
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), theme::kBarrier); }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (_dialog && _outsidePress == OutsidePress::rejects) _dialog->reject();
  }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
  }

 private:
  // Whether `widget` belongs to a dialog shown over this one: in a barrier of the same window that
  // lies above this barrier.
  bool insideBarrierAbove(const QWidget* widget) const {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
      if (w == this || !dynamic_cast<const Barrier*>(w)) continue;
      if (w->parentWidget() != parentWidget()) return false;
      const QObjectList& siblings = parentWidget()->children();
      // Qt keeps child widgets in stacking order and raise() moves one to the end, so the higher
      // index lies on top: with this barrier at 3 and the other at 5, the other is above.
      return siblings.indexOf(w) > siblings.indexOf(this);
    }
    return false;
  }

  void place() {
    setGeometry(parentWidget()->rect());
    if (!_dialog) return;
    const QSize room = size() - QSize(2 * theme::kDialogPadding, 2 * theme::kDialogPadding);
    const QSize wanted = _dialog->sizeHint().expandedTo(_dialog->minimumSizeHint());
    // In an 800 by 600 window the padding of 24 leaves 752 by 552, so a dialog wanting 620 by 600
    // gets 620 by 552 at (90, 24). The lower bound of 0 matters in windows smaller than the
    // padding, where `room` turns negative.
    const QSize fitted(std::max(0, std::min(wanted.width(), room.width())), std::max(0, std::min(wanted.height(), room.height())));
    _dialog->resize(fitted);
    _dialog->move((width() - fitted.width()) / 2, (height() - fitted.height()) / 2);
  }

  // Reads null once the dialog is destroyed, which can happen before the barrier goes.
  QPointer<QDialog> _dialog;
  OutsidePress _outsidePress;
};

}  // namespace

void openInWindow(QDialog* dialog, QWidget* anchor, std::function<void(int)> onFinished, OutsidePress outsidePress) {
  // An anchor inside a dialog already shown this way still yields the outer window, so stacked
  // barriers become siblings, as insideBarrierAbove() expects.
  auto* barrier = new Barrier(anchor->window(), dialog, outsidePress);
  // Connected before the barrier's own handler, so the callback runs while the barrier is still
  // up.
  if (onFinished) QObject::connect(dialog, &QDialog::finished, dialog, std::move(onFinished));
  QObject::connect(dialog, &QDialog::finished, barrier, [barrier] {
    barrier->hide();
    // Deletion waits for the event loop because the dialog, a child of the barrier, is still
    // emitting finished here.
    barrier->deleteLater();
  });
  barrier->show();
  barrier->raise();
  dialog->show();
  dialog->setFocus(Qt::PopupFocusReason);
}

void openModal(QDialog* dialog, std::function<void(int)> onFinished) {
  // The dialog deletes itself once closed, so it must have been created with new.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  if (onFinished) QObject::connect(dialog, &QDialog::finished, dialog, std::move(onFinished));
  dialog->open();
}

QDialog* showMessage(QWidget* parent, const QString& title, const QString& text, std::function<void()> onClosed) {
  QDialogButtonBox* buttons = nullptr;
  QDialog* dialog = makeTextDialog(parent, title, text, buttons);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  // Tied to finished, `onClosed` runs after Escape as well as after OK. An empty one is passed on
  // as an empty function, since a wrapper around it would throw when called.
  openModal(dialog, onClosed ? std::function<void(int)>([onClosed = std::move(onClosed)](int) { onClosed(); })
                             : std::function<void(int)>());
  return dialog;
}

QDialog* askConfirmation(QWidget* parent, const QString& title, const QString& text, const QString& confirmText,
                         const QString& cancelText, std::function<void(bool)> onAnswer) {
  QDialogButtonBox* buttons = nullptr;
  QDialog* dialog = makeTextDialog(parent, title, text, buttons);
  QPushButton* cancel = buttons->addButton(cancelText, QDialogButtonBox::RejectRole);
  QPushButton* confirm = buttons->addButton(confirmText, QDialogButtonBox::AcceptRole);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  openModal(dialog, [onAnswer = std::move(onAnswer)](int result) {
    // Escape and closing the window count as rejection, so they answer false just as the cancel
    // button does.
    if (onAnswer) onAnswer(result == QDialog::Accepted);
  });
  return dialog;
}

}  // namespace kovrel::toolkit
