#pragma once

// The one place for the look: colours, fonts, radii and spacings. The general roles come in a
// light and a dark variant; which one applies follows the system palette at the time of the call.
// The screens' own roles follow, each group named after what it dresses.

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
};

inline const Palette kLight{
    QColor(0xFF, 0xFF, 0xFF), QColor(0xF4, 0xF5, 0xF7), QColor(0x1C, 0x1C, 0x1E), QColor(0x6B, 0x6F, 0x76),
    QColor(0x1E, 0x6F, 0xD9), QColor(0xFF, 0xFF, 0xFF), QColor(0xEE, 0xF0, 0xF3), QColor(0xC9, 0xCD, 0xD3),
    QColor(0xC6, 0x28, 0x28), QColor(0x32, 0x32, 0x36), QColor(0xF2, 0xF2, 0xF2)};

inline const Palette kDark{
    QColor(0x12, 0x12, 0x14), QColor(0x1E, 0x1F, 0x22), QColor(0xEC, 0xEC, 0xEE), QColor(0x9A, 0x9E, 0xA6),
    QColor(0x5A, 0x9B, 0xF0), QColor(0x0B, 0x1A, 0x2E), QColor(0x2A, 0x2C, 0x30), QColor(0x44, 0x47, 0x4D),
    QColor(0xEF, 0x53, 0x50), QColor(0xE6, 0xE6, 0xE8), QColor(0x1C, 0x1C, 0x1E)};

// True when the system palette is dark (its window colour is darker than its text colour).
bool isDark();
const Palette& current();

// What images are drawn on before anything is painted: nothing at all.
inline const QColor kTransparent{0, 0, 0, 0};
// Behind a dialog drawn inside the window: the window's content, dimmed.
inline const QColor kBarrier{0, 0, 0, 138};
// A caption laid over a picture (the carousel's slides): white on a half-dark band.
inline const QColor kCaptionText{255, 255, 255};
inline const QColor kCaptionBand{0, 0, 0, 128};

// The account forms: the sign-in and registration pages and the administrator's create-user form.
// Their look is fixed (a black pill button, blue fields with white hints), drawn for a white page.
namespace form {

// The forms stay light in a dark theme as well: their page takes the light palette always.
const Palette& palette();

inline const QColor kButtonFill{0, 0, 0};
inline const QColor kButtonFillPressed{48, 48, 48};
inline const QColor kButtonText{255, 255, 255};
inline constexpr int kButtonRadius = 90;  // wider than any button is high: a pill
inline constexpr int kButtonTextPoint = 16;
inline constexpr int kButtonPadding = 14;

inline const QColor kFieldFill{0x7F, 0xB6, 0xED};
inline const QColor kFieldText{0, 0, 0};
inline const QColor kFieldHint{255, 255, 255};
inline const QColor kFieldOutline{211, 211, 211};
inline const QColor kFieldFocusOutline{255, 255, 255};
inline constexpr int kFieldRadius = 4;
inline constexpr int kFieldPadding = 12;
inline const QColor kErrorText{211, 47, 47};

// The card that holds a form on its page, and the logo at its top.
inline constexpr int kLogoSize = 120;
inline constexpr int kCardPadding = 32;
inline constexpr int kCardRadius = 16;
inline constexpr int kCardShadowBlur = 32;
inline const QColor kCardShadow{0, 0, 0, 40};

// Sign-in: the fields and the button, and the card that is wider so the welcome line fits.
inline constexpr int kSignInFieldWidth = 300;
inline constexpr int kSignInCardWidth = 400;
inline constexpr int kWelcomePoint = 16;
// Registration: the widest field, the country code in front of the mobile number, the headings.
inline constexpr int kRegistrationWidth = 400;
inline constexpr int kCountryCodeWidth = 60;
inline constexpr int kTitlePoint = 24;
inline constexpr int kSubtitlePoint = 16;

// The country list the forms fill their country from.
inline constexpr int kCountryDialogWidth = 360;
inline constexpr int kCountryDialogHeight = 400;
inline constexpr int kCountryDialogRadius = 12;

// Snack bar messages about the forms: plain parts in white, the parts to notice in bold blue.
inline const QColor kMessageText{255, 255, 255};
inline const QColor kMessageEmphasis{33, 150, 243};

}  // namespace form

// The home page: its bar, its switch between the lists, its search field.
namespace home {

inline const QColor kBarFill{0x44, 0x8A, 0xFF};
inline const QColor kBarText{255, 255, 255};
inline constexpr int kBarTitlePoint = 20;
inline constexpr int kBarLogoSize = 45;
inline constexpr int kBarIconSize = 24;
inline const QColor kLinkBlue{33, 150, 243};
inline constexpr int kSwitchTextPoint = 14;
inline const QColor kSearchOutline{158, 158, 158};
inline constexpr int kSearchRadius = 12;

}  // namespace home

// Presence lights: green online, orange away, red offline (and every other value), grey while no
// record is known.
namespace presence {

inline const QColor kOnline{76, 175, 80};
inline const QColor kAway{255, 152, 0};
inline const QColor kOffline{244, 67, 54};
inline const QColor kUnknown{158, 158, 158};

}  // namespace presence

QFont bodyFont();
QFont titleFont();

}  // namespace kovrel::toolkit::theme
