/*
 * Gives small dialogs a themed, rounded surface and a preferred size, and builds a one-button
 * message on top of it. The theme is read once, in the constructor, so a frame keeps the colours
 * it was created with. showMessageDialog fills a frame completely and only then opens it.
 */
#include "components/dialog_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "components/buttons.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;

DialogFrame::DialogFrame(int width, QWidget* parent, int height) : QDialog(parent), _width(width), _height(height) {
  setObjectName(QStringLiteral("dialogFrame"));
  setAttribute(Qt::WA_StyledBackground);
  // The selector names this object, so the background and corners do not spread to the labels and
  // buttons inside.
  setStyleSheet(QStringLiteral("#dialogFrame { background: %1; border-radius: %2px; }")
                    .arg(look::current().background.name())
                    .arg(look::dialog::kRadius));
}

QSize DialogFrame::sizeHint() const {
  const QSize content = QDialog::sizeHint();
  // The asked width is a minimum: 300 with content 340 wide gives 340. A height above 0 replaces
  // the content's height, even a larger one.
  return {std::max(_width, content.width()), _height > 0 ? _height : content.height()};
}

DialogFrame* showMessageDialog(QWidget* anchor, const QString& title, const QString& text) {
  auto* dialog = new DialogFrame(look::dialog::kMessageWidth, anchor);
  dialog->setWindowTitle(title);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(look::kDialogPadding, look::kDialogPadding, look::kDialogPadding, look::kDialogPadding);
  column->setSpacing(look::kPagePadding);
  auto* heading = new QLabel(title, dialog);
  heading->setFont(look::titleFont());
  heading->setWordWrap(true);
  column->addWidget(heading);
  auto* body = new QLabel(text, dialog);
  // Characters such as < in the text are shown literally, not read as markup.
  body->setTextFormat(Qt::PlainText);
  body->setFont(look::bodyFont());
  body->setWordWrap(true);
  column->addWidget(body);
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  QPushButton* ok = makeTextButton(QStringLiteral("OK"), dialog);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  actions->addWidget(ok);
  column->addLayout(actions);
  dialog->setFocusProxy(ok);
  toolkit::openInWindow(dialog, anchor);
  return dialog;
}

}  // namespace kovrel::app
