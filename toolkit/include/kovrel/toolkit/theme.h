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

// The administrators' pages: the company administrator's portal and its sections, the master
// administrator's dashboard, domain list and rules editor. They are drawn for a white page, like
// the account forms whose fields the create-user section shares.
namespace admin {

// The title bars: the blue of the home page's bar, white texts and icons.
inline const QColor kBarFill = home::kBarFill;
inline const QColor kBarText{255, 255, 255};
inline constexpr int kBarHeight = 56;
inline constexpr int kBarIconSize = 24;
inline constexpr int kBarLogoSize = 40;
inline constexpr int kBarTitlePoint = 18;
inline constexpr int kHomeLinkPoint = 12;
// Inside the portal, where the sections sit below the chooser.
inline const QColor kSectionBarFill{0xF1, 0xF5, 0xFB};
inline constexpr int kSectionBarHeight = 48;
inline constexpr int kMargin = 16;

inline const QColor kText{0, 0, 0};
inline const QColor kMutedText{0x75, 0x75, 0x75};
inline const QColor kLinkBlue = home::kLinkBlue;
inline constexpr int kCountPoint = 11;
inline constexpr int kChooserPoint = 11;
inline constexpr int kChooserWidth = 280;
inline const QColor kDivider{0xE0, 0xE0, 0xE0};
inline constexpr int kActionPoint = 11;

// The account tables: blue bold headings on a light blue band, black cells.
inline const QColor kHeadingText = home::kLinkBlue;
inline const QColor kHeadingFill{0xE3, 0xF2, 0xFD};
inline constexpr int kTablePoint = 11;

// Messages: failures the administrator must notice in red, the create-user form's domain hint in
// blue on the usual bar.
inline const QColor kAlertFill{0xD3, 0x2F, 0x2F};
inline const QColor kAlertText{255, 255, 255};
inline const QColor kHintText{0x64, 0xB5, 0xF6};
inline constexpr int kHintPoint = 11;

// The portal's dialogs.
inline constexpr int kDialogMinWidth = 360;
inline constexpr int kDialogTextWidth = 460;

// The slide carousel, as wide as the section allows.
inline constexpr int kCarouselMaxWidth = 960;

// The support contacts.
inline constexpr int kSupportHeadingPoint = 15;
inline constexpr int kSupportTextPoint = 12;
inline constexpr int kSupportHeadingGap = 10;
inline constexpr int kSupportGroupGap = 20;

// The create-user form and the edit page.
inline constexpr int kFormWidth = 400;
inline constexpr int kEditFormWidth = 520;

// The master administrator's pages: the side panel, the dashboard's cards, the editor's strip and
// inputs.
inline constexpr int kSidePanelWidth = 200;
inline const QColor kSidePanelFill{0xF5, 0xF7, 0xFA};
inline const QColor kTileFill{255, 255, 255};
inline const QColor kTileBorder{0xE0, 0xE4, 0xEA};
inline constexpr int kTileRadius = 8;
inline constexpr int kTilePadding = 16;
inline constexpr int kDashboardPoint = 18;
inline constexpr int kTilePoint = 12;
inline const QColor kStripFill{0xE3, 0xF2, 0xFD};
inline constexpr int kInputWidth = 200;
inline constexpr int kRuleRowWidth = 560;

}  // namespace admin

// The contact list of the home page: a row per contact, light yellow with its name in bold blue
// while the contact has unread messages, a thin grey line beneath each row.
namespace contacts {

inline constexpr int kRowHeight = 64;  // a row whose record has not arrived yet holds this place
inline constexpr int kAvatarRadius = 20;
inline const QColor kAvatarFill{33, 150, 243};
inline const QColor kAvatarText{255, 255, 255};
inline const QColor kUnreadFill{0xFF, 0xF9, 0xC4};
inline const QColor kUnreadName{33, 150, 243};
// The subtitle on the yellow fill, dark in either theme.
inline const QColor kUnreadText{66, 66, 66};
inline const QColor kDivider{158, 158, 158, 128};
inline const QColor kHoverFill{128, 128, 128, 24};
inline const QColor kPlaceholder{158, 158, 158, 60};
inline constexpr int kNamePoint = 12;
inline constexpr int kSubtitlePoint = 10;
inline constexpr int kPresenceDiameter = 14;

}  // namespace contacts

// Raised buttons of the lists and dialogs ("Remove", "Add", "Search"): filled, rounded, a light
// shadow; grey while disabled.
namespace raised {

inline const QColor kFill{33, 150, 243};
inline const QColor kFillPressed{25, 118, 210};
inline const QColor kText{255, 255, 255};
inline const QColor kDisabledFill{189, 189, 189};
inline const QColor kDisabledText{245, 245, 245};
inline constexpr int kRadius = 18;
inline constexpr int kPaddingX = 16;
inline constexpr int kHeight = 36;

}  // namespace raised

// The user search, shown in a dialog over the home page, and the two small dialogs of the home
// page (a contact's profile, the password change).
namespace search {

inline constexpr int kDialogWidth = 620;
inline constexpr int kDialogHeight = 600;
inline constexpr int kTileAvatarRadius = 20;

}  // namespace search

namespace dialog {

inline constexpr int kRadius = 16;
inline constexpr int kProfileAvatarRadius = 40;
inline constexpr int kProfileWidth = 340;
inline constexpr int kPasswordWidth = 380;
inline constexpr int kMessageWidth = 440;
inline constexpr int kBarHeight = 56;

}  // namespace dialog

// Presence lights: green online, orange away, red offline (and every other value), grey while no
// record is known.
namespace presence {

inline const QColor kOnline{76, 175, 80};
inline const QColor kAway{255, 152, 0};
inline const QColor kOffline{244, 67, 54};
inline const QColor kUnknown{158, 158, 158};

}  // namespace presence

// The home page's "Groups" list and a group's members dialog; the rows share the contact rows'
// fill, divider and text sizes.
namespace groups {

inline constexpr int kRowHeight = 56;
inline constexpr int kIconSize = 28;
inline const QColor kIcon{97, 97, 97};
inline constexpr int kMembersWidth = 420;
inline constexpr int kMembersHeight = 360;
inline constexpr int kMemberNamePoint = 14;
inline constexpr int kMemberEmailPoint = 12;

}  // namespace groups

// The pages pushed from the home page's menu (the profile, the contact form, the legal texts):
// a blue bar with white actions, a column of fields or text beneath.
namespace menuPages {

inline const QColor kBarFill{0x44, 0x8A, 0xFF};
inline const QColor kBarText{255, 255, 255};
inline constexpr int kBarTitlePoint = 18;
inline constexpr int kContentWidth = 640;
// The profile: its round avatar, the camera over the placeholder, the picked picture's preview.
inline constexpr int kProfileAvatarRadius = 50;
inline constexpr int kCameraSize = 50;
inline const QColor kCamera{33, 150, 243};
inline constexpr int kPreviewSide = 200;
inline const QColor kProfileAction{33, 150, 243};
// The contact form: its small logo, headings and text at 16 pt, a counter that turns red.
inline constexpr int kContactLogoSize = 30;
inline constexpr int kFormPoint = 16;
inline const QColor kCounterOver{211, 47, 47};
inline constexpr int kCommentLines = 5;
// The legal texts: title line, section headings and bodies.
inline constexpr int kLegalTitlePoint = 20;
inline constexpr int kLegalHeadingPoint = 18;
inline constexpr int kLegalBodyPoint = 16;

}  // namespace menuPages

// The chats: their bar, the message list with its bubbles and the input strip under it. The
// bubbles' colours are fixed (own white with black text, the other's blue with white text), so the
// conversation is drawn on a light surface in a dark theme as well.
namespace chat {

// The bar: the contact's picture or initials, name and address.
inline constexpr int kBarAvatarRadius = 20;
inline const QColor kBarAvatarFill{255, 255, 255, 60};
inline constexpr int kBarNamePoint = 15;
inline constexpr int kBarAddressPoint = 12;
inline constexpr int kBarGap = 10;

// The conversation.
inline const QColor kSurface{0xEE, 0xF1, 0xF5};
inline const QColor kOwnBubble{255, 255, 255};
inline const QColor kOwnText{0, 0, 0};
inline const QColor kOtherBubble{33, 150, 243};
inline const QColor kOtherText{255, 255, 255};
inline const QColor kBubbleShadow{0, 0, 0, 28};
inline const QColor kLink{0, 0, 0};
inline const QColor kSelection{255, 213, 79, 160};
inline const QColor kReplyBox{224, 224, 224};
inline const QColor kReplyText{0, 0, 0};
inline const QColor kTimeText{0, 0, 0};
inline const QColor kReadMark{33, 150, 243};
inline const QColor kSentMark{158, 158, 158};
inline const QColor kReplyIcon{117, 117, 117};
inline const QColor kReaderFill{33, 150, 243};
inline const QColor kReaderText{255, 255, 255};
inline const QColor kPlaceholderText{117, 117, 117};
inline const QColor kImageBackdrop{0, 0, 0, 18};
inline constexpr int kBubbleRadius = 10;
inline constexpr int kReplyBoxRadius = 8;
inline constexpr int kBubblePaddingX = 12;
inline constexpr int kBubblePaddingY = 8;
inline constexpr int kBubbleGap = 6;       // between the parts of a bubble
inline constexpr int kListPaddingX = 12;
inline constexpr int kItemSpacing = 6;     // between two messages
inline constexpr double kMaxBubbleShare = 0.75;
inline constexpr int kMinBubbleWidth = 48;
inline constexpr int kTextPoint = 14;
inline constexpr int kReplyTextPoint = 12;
inline constexpr int kFileNamePoint = 12;
inline constexpr int kTimePoint = 10;
inline constexpr int kPreviewImageSide = 150;
inline constexpr int kFileIconSize = 50;
inline constexpr int kRowHeight = 24;      // the line under a bubble
inline constexpr int kReplyIconSize = 18;
inline constexpr int kReadMarkSize = 16;
inline constexpr int kReaderRadius = 10;
inline const char* const kDefaultFont = "Arial";

// The typing line and the input strip.
inline const QColor kTypingText{117, 117, 117};
inline const QColor kDivider{189, 189, 189};
inline const QColor kBannerFill{238, 238, 238};
inline const QColor kBannerText{66, 66, 66};
inline const QColor kInputStrip{255, 255, 255};
inline const QColor kFieldOutline{189, 189, 189};
inline const QColor kSendActive{33, 150, 243};
inline const QColor kSendIdle{158, 158, 158};
inline const QColor kSendText{255, 255, 255};
inline const QColor kAttachIcon{97, 97, 97};
inline constexpr int kFieldRadius = 8;
inline constexpr int kTypingPoint = 11;
inline constexpr double kMaxFieldShare = 0.4;  // of the page's height, before the field scrolls

}  // namespace chat

// The group chat: its bar, the style pickers, the members' and the creation dialogs.
namespace group {

inline constexpr int kBarLogoSize = 45;
inline constexpr int kMembersWidth = 300;
inline constexpr int kMembersHeight = 150;
inline constexpr int kMembersAvatarRadius = 15;
inline constexpr int kResultAvatarRadius = 20;
inline constexpr int kCreateDialogWidth = 440;
inline constexpr int kCreateDialogHeight = 520;
inline constexpr int kFontNamePoint = 14;
inline const QColor kAvatarFill{33, 150, 243};
inline const QColor kAvatarText{255, 255, 255};
inline const QColor kMembersFill{255, 255, 255};
inline const QColor kMutedText{117, 117, 117};
// A file's name and icon in a bubble: blue on the viewer's own white bubbles, white on blue ones.
inline const QColor kFileOnWhite{33, 150, 243};
inline const QColor kFileOnBlue{255, 255, 255};
inline constexpr double kAddressScale = 0.85;  // a user row's address, against its name

}  // namespace group

// The colour picker: the checks under transparent colours and the swatch's outline.
namespace colourPicker {

inline const QColor kChecksLight{255, 255, 255};
inline const QColor kChecksDark{204, 204, 204};
inline const QColor kSwatchOutline{158, 158, 158};
inline constexpr int kSwatchSide = 40;
inline constexpr int kCheckCell = 6;

}  // namespace colourPicker

QFont bodyFont();
QFont titleFont();

}  // namespace kovrel::toolkit::theme
