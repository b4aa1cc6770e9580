#pragma once

// The look of the account forms: colours, radii and type sizes by name.

#include <QColor>

namespace kovrel::app::theme {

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

// Snack bar messages: plain parts in white, the parts to notice in bold blue.
inline const QColor kMessageText{255, 255, 255};
inline const QColor kMessageEmphasis{33, 150, 243};

inline constexpr int kCountryDialogHeight = 400;

// The home page: its bar, its switch between the lists, the presence lights.
inline const QColor kBarFill{0x44, 0x8A, 0xFF};
inline const QColor kBarText{255, 255, 255};
inline constexpr int kBarTitlePoint = 20;
inline constexpr int kBarLogoSize = 45;
inline const QColor kLinkBlue{33, 150, 243};
inline constexpr int kSwitchTextPoint = 14;
inline const QColor kPresenceOnline{76, 175, 80};
inline const QColor kPresenceAway{255, 152, 0};
inline const QColor kPresenceOffline{244, 67, 54};
inline const QColor kPresenceUnknown{158, 158, 158};
inline const QColor kSearchOutline{158, 158, 158};
inline constexpr int kSearchRadius = 12;

}  // namespace kovrel::app::theme
