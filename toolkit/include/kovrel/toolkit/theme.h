#pragma once

// The one place for the look: colours, fonts, radii and spacings. Colours come in a light and a
// dark variant; which one applies follows the system palette at the time of the call.

#include <QColor>
#include <QFont>

namespace kovrel::toolkit::theme {

// Spacings and sizes, in device-independent pixels.
inline constexpr int kSpacing = 8;
inline constexpr int kPagePadding = 16;
inline constexpr int kDialogPadding = 24;
inline constexpr int kFieldRadius = 8;
inline constexpr int kButtonRadius = 8;
inline constexpr int kButtonHeight = 48;
inline constexpr int kSnackBarHeight = 48;
inline constexpr int kSnackBarPadding = 16;
inline constexpr int kBodyPointSize = 11;
inline constexpr int kTitlePointSize = 15;

struct Palette {
  QColor background;
  QColor surface;
  QColor text;
  QColor mutedText;
  QColor primary;
  QColor onPrimary;
  QColor fieldFill;
  QColor fieldBorder;
  QColor error;
  QColor snackBarFill;
  QColor snackBarText;
  QColor online;
  QColor away;
  QColor offline;
};

inline const Palette kLight{
    QColor(0xFF, 0xFF, 0xFF), QColor(0xF4, 0xF5, 0xF7), QColor(0x1C, 0x1C, 0x1E), QColor(0x6B, 0x6F, 0x76),
    QColor(0x1E, 0x6F, 0xD9), QColor(0xFF, 0xFF, 0xFF), QColor(0xEE, 0xF0, 0xF3), QColor(0xC9, 0xCD, 0xD3),
    QColor(0xC6, 0x28, 0x28), QColor(0x32, 0x32, 0x36), QColor(0xF2, 0xF2, 0xF2), QColor(0x2E, 0x7D, 0x32),
    QColor(0xEF, 0x8A, 0x00), QColor(0xC6, 0x28, 0x28)};

inline const Palette kDark{
    QColor(0x12, 0x12, 0x14), QColor(0x1E, 0x1F, 0x22), QColor(0xEC, 0xEC, 0xEE), QColor(0x9A, 0x9E, 0xA6),
    QColor(0x5A, 0x9B, 0xF0), QColor(0x0B, 0x1A, 0x2E), QColor(0x2A, 0x2C, 0x30), QColor(0x44, 0x47, 0x4D),
    QColor(0xEF, 0x53, 0x50), QColor(0xE6, 0xE6, 0xE8), QColor(0x1C, 0x1C, 0x1E), QColor(0x66, 0xBB, 0x6A),
    QColor(0xFF, 0xA7, 0x26), QColor(0xEF, 0x53, 0x50)};

// True when the system palette is dark (its window colour is darker than its text colour).
bool isDark();
const Palette& current();

QFont bodyFont();
QFont titleFont();

}  // namespace kovrel::toolkit::theme
