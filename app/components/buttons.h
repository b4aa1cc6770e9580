#pragma once

#include <QPushButton>
#include <QString>

namespace kovrel::app {

// The filled button of the lists and dialogs ("Remove", "Add", "Search"): blue while enabled,
// grey while not.
QPushButton* makeRaisedButton(const QString& text, QWidget* parent = nullptr);

// A dialog's action ("Close", "Cancel", "OK"): bold text in the theme's accent, no fill.
QPushButton* makeTextButton(const QString& text, QWidget* parent = nullptr);

}  // namespace kovrel::app
