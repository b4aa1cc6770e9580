/*
 * Chooses the light or dark palette by comparing the lightness of the application's window and
 * text colours on each call, so a changed system palette counts from the next call; forms get the
 * light one regardless.
 */
#include "kovrel/toolkit/theme.h"

#include <QGuiApplication>
#include <QPalette>

namespace kovrel::toolkit::theme {

bool isDark() {
  const QPalette palette = QGuiApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

const Palette& current() { return isDark() ? kDark : kLight; }

const Palette& form::palette() { return kLight; }

QFont bodyFont() {
  QFont font = QGuiApplication::font();
  font.setPointSize(kBodyPointSize);
  return font;
}

QFont titleFont() {
  QFont font = QGuiApplication::font();
  font.setPointSize(kTitlePointSize);
  font.setBold(true);
  return font;
}

}  // namespace kovrel::toolkit::theme
