#pragma once

// The font families group messages name ("Arial", "Courier New", "Times New Roman", "Verdana").
// Records keep the name as the sender chose it; on a system without the family itself, Qt draws it
// through a substitute of the same metrics where one is installed (scripts/setup.sh installs them),
// so that a line breaks where it would with the named face.

#include <QDialog>
#include <QFont>
#include <QString>

#include <functional>

namespace kovrel::app::group_chat {

// Registers the substitutes with Qt's font matching; once, at start-up (again changes nothing).
void installFontSubstitutes();

// The family as named, of `pointSize`.
QFont messageFont(const QString& family, int pointSize);

// "Select Font": one entry per family, each drawn in its own face. Choosing one calls `onChosen`
// and closes the dialog; there are no buttons, and a click outside closes it without a change.
QDialog* showFontDialog(QWidget* anchor, std::function<void(const QString& family)> onChosen);

}  // namespace kovrel::app::group_chat
