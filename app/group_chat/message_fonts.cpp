/*
 * Turns the font names that messages carry into Qt fonts and lets the user pick one of them. The
 * substitutes go into Qt's application-wide table, so a font built here keeps the requested name
 * and Qt looks for a replacement only when it matches the font. The picker draws its entries
 * through the same font function and reports the chosen name through a callback.
 */
#include "group_chat/message_fonts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "components/dialog_frame.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/theme.h"
#include "records/group_record.h"

namespace kovrel::app::group_chat {

namespace look = toolkit::theme;

void installFontSubstitutes() {
  // Liberation's faces are drawn to the metrics of the first three; DejaVu Sans, from Bitstream
  // Vera, is the free face nearest to the wide screen face Verdana names.
  static const bool installed = [] {
    // The order within a list is the order of preference: Arimo is tried only if Liberation Sans
    // is not found.
    QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QFont::insertSubstitutions(QStringLiteral("Courier New"),
                               {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine")});
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("Tinos")});
    QFont::insertSubstitutions(QStringLiteral("Verdana"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Bitstream Vera Sans")});
    return true;
  }();
  (void)installed;
}

QFont messageFont(const QString& family, int pointSize) {
  QFont font(family);
  font.setPointSize(pointSize);
  return font;
}

QDialog* showFontDialog(QWidget* anchor, std::function<void(const QString& family)> onChosen) {
  auto* dialog = new DialogFrame(look::dialog::kProfileWidth, anchor);
  dialog->setWindowTitle(QStringLiteral("Select Font"));
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(look::kDialogPadding, look::kDialogPadding, look::kDialogPadding, look::kDialogPadding);
  column->setSpacing(look::kSpacing);
  auto* title = new QLabel(QStringLiteral("Select Font"), dialog);
  title->setFont(look::titleFont());
  column->addWidget(title);
  // The entries share one callable, so any state it holds is common to them, and it lives as long
  // as the button connections that captured it.
  auto chosen = std::make_shared<std::function<void(const QString&)>>(std::move(onChosen));
  for (const QString& family : records::groupFonts()) {
    auto* entry = new QPushButton(family, dialog);
    entry->setObjectName(QStringLiteral("font:") + family);
    entry->setFlat(true);
    entry->setCursor(Qt::PointingHandCursor);
    entry->setFont(messageFont(family, look::group::kFontNamePoint));
    entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px; border: none; }"
                                        "QPushButton:hover { background: rgba(0, 0, 0, 20); }"));
    QObject::connect(entry, &QPushButton::clicked, dialog, [dialog, chosen, family] {
      // An empty callback is allowed: the click then just closes the dialog. Otherwise the
      // callback runs first, while the dialog is still open.
      if (*chosen) (*chosen)(family);
      dialog->accept();
    });
    column->addWidget(entry);
  }
  toolkit::openInWindow(dialog, anchor);
  return dialog;
}

}  // namespace kovrel::app::group_chat
