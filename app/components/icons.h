#pragma once

// The few icons the screens use, drawn here so that they look the same on every desktop.

#include <QColor>
#include <QIcon>

namespace kovrel::app::icons {

// The chats: back to the previous page, answer a message, cancel, attach a file, a file, and the
// read marks (one check: sent; two: read).
QIcon back(const QColor& colour);
QIcon reply(const QColor& colour);
QIcon close(const QColor& colour);
QIcon attach(const QColor& colour);
QIcon file(const QColor& colour);
QIcon check(const QColor& colour);
QIcon doubleCheck(const QColor& colour);

// Two people and a plus: making a group.
QIcon groupAdd(const QColor& colour);
// Three people: a group.
QIcon group(const QColor& colour);
// A camera: taking or picking a picture.
QIcon camera(const QColor& colour);
// An arrow pointing left: back to the page before.
QIcon arrowBack(const QColor& colour);
// Three dots one above the other: the main menu.
QIcon moreVertical(const QColor& colour);
// A magnifying glass.
QIcon search(const QColor& colour);
// A circular arrow.
QIcon refresh(const QColor& colour);
// A pencil.
QIcon edit(const QColor& colour);
// A diskette.
QIcon save(const QColor& colour);
// An "i" in a ring: more about an item.
QIcon info(const QColor& colour);

}  // namespace kovrel::app::icons
