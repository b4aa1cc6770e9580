#pragma once

// The few icons the screens use, drawn here so that they look the same on every desktop.

#include <QColor>
#include <QIcon>

namespace kovrel::app::icons {

// Two people and a plus: making a group.
QIcon groupAdd(const QColor& colour);
// Three dots one above the other: the main menu.
QIcon moreVertical(const QColor& colour);
// A magnifying glass.
QIcon search(const QColor& colour);
// A circular arrow.
QIcon refresh(const QColor& colour);
// An arrow pointing left: back to the page beneath.
QIcon back(const QColor& colour);
// A pencil.
QIcon edit(const QColor& colour);
// A diskette.
QIcon save(const QColor& colour);

}  // namespace kovrel::app::icons
