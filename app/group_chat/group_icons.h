#pragma once

// The group chat's own icons: the colour and font pickers and adding a member.

#include <QColor>
#include <QIcon>

namespace kovrel::app::group_chat::icons {

// A painter's palette: picking the colour of one's messages.
QIcon palette(const QColor& colour);
// A large and a small "T": picking the font of one's messages.
QIcon textFields(const QColor& colour);
// A person and a plus: adding a member.
QIcon personAdd(const QColor& colour);

}  // namespace kovrel::app::group_chat::icons
