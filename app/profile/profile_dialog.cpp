/*
 * Builds a read-only dialog from one user record. The line functions turn the record's fields into
 * finished texts, and showProfileDialog() puts them under the avatar and opens the result. The
 * record is read only while the dialog is being built.
 */
#include "profile/profile_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "asset_path.h"
#include "components/avatar.h"
#include "components/buttons.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/theme.h"
#include "components/dialog_frame.h"
#include "records/fields.h"
#include "records/user_record.h"

namespace kovrel::app {

namespace look = toolkit::theme;
using records::fields::textOf;

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  // The format is set before the text, so the label never treats a name containing tags as rich
  // text.
  auto* label = new QLabel(parent);
  // Names and addresses are the users' own texts: never markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setFont(look::bodyFont());
  return label;
}

}  // namespace

// The space between the names is added even when one is missing: "Ann" without a last name gives
// "Name: Ann" with a trailing space.
QString ProfileDialog::nameLine(const cloud::Map& record) {
  return QStringLiteral("Name: ") + textOf(record, records::kFirstName).value_or(QString()) + QLatin1Char(' ') +
         textOf(record, records::kLastName).value_or(QString());
}

QString ProfileDialog::emailLine(const cloud::Map& record) {
  return QStringLiteral("Email: ") + textOf(record, records::kEmail).value_or(QString());
}

QString ProfileDialog::mobileLine(const cloud::Map& record) {
  return QStringLiteral("Mobile: ") + textOf(record, records::kMobile).value_or(QStringLiteral("N/A"));
}

QDialog* ProfileDialog::showProfileDialog(QWidget* anchor, const cloud::Map& record, toolkit::ImageLoader& images,
                                          toolkit::Timers& timers) {
  auto* dialog = new DialogFrame(look::dialog::kProfileWidth, anchor);
  dialog->setWindowTitle(QStringLiteral("User Profile"));
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(look::kDialogPadding, look::kDialogPadding, look::kDialogPadding, look::kDialogPadding);
  column->setSpacing(look::kSpacing);

  auto* title = new QLabel(QStringLiteral("User Profile"), dialog);
  title->setObjectName(QStringLiteral("profileTitle"));
  title->setFont(look::titleFont());
  column->addWidget(title);
  column->addSpacing(look::kSpacing);

  auto* avatar = new Avatar(images, timers, look::dialog::kProfileAvatarRadius, dialog);
  avatar->setObjectName(QStringLiteral("profileAvatar"));
  // The fallback is in place before the picture is set, as a record without a picture hands over
  // an empty address.
  avatar->setFallbackPicture(QPixmap(assetPath(QStringLiteral("default_avatar.png"))));
  avatar->setPicture(textOf(record, records::kProfileImage).value_or(QString()));
  column->addWidget(avatar, 0, Qt::AlignHCenter);
  column->addSpacing(10);

  auto* lines = new QVBoxLayout();
  lines->setSpacing(2);
  for (const QString& line : {nameLine(record), emailLine(record), mobileLine(record)}) {
    lines->addWidget(plainLabel(line, dialog));
  }
  column->addLayout(lines);
  column->addSpacing(look::kSpacing);

  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  QPushButton* close = makeTextButton(QStringLiteral("Close"), dialog);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  actions->addWidget(close);
  column->addLayout(actions);

  // Opened last, once all its content is in place. The caller gets a pointer to a dialog that
  // deletes itself on closing, so it must not be kept beyond that.
  toolkit::openInWindow(dialog, anchor);
  return dialog;
}

}  // namespace kovrel::app
