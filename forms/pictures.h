#pragma once
// Picture keys of the windows. Form models name pictures by key; the GUI draws the picture of
// that key. The image lists keep the system's 1-based numbering.

#include <string>

namespace tandrel::pictures {

inline constexpr const char* kBackground = "background";
inline constexpr const char* kProductLogo = "product-logo";
inline constexpr const char* kVexorLogo = "vexor-logo";
inline constexpr const char* kTick = "tick";
inline constexpr const char* kSeparator = "separator";
inline constexpr const char* kTipPrevious = "tip-previous";
inline constexpr const char* kTipNext = "tip-next";
inline constexpr const char* kHandCursor = "hand-cursor";
inline constexpr const char* kOptionUnticked = "option-unticked";
inline constexpr const char* kOptionTicked = "option-ticked";
inline constexpr const char* kOptionUnavailable = "option-unavailable";
inline constexpr const char* kTransferRest = "transfer-rest";
inline constexpr const char* kTransferActive = "transfer-active";
inline constexpr const char* kTransferItem = "transfer-item";
inline constexpr const char* kInstallInfo = "install-info";
inline constexpr const char* kInstaller = "installer";
inline constexpr const char* kDialogInformation = "dialog-information";
inline constexpr const char* kDialogExclamation = "dialog-exclamation";
inline constexpr const char* kDialogCritical = "dialog-critical";
inline constexpr const char* kDialogQuestion = "dialog-question";

inline constexpr int kAnimationFrames = 8;
inline constexpr int kCategoryIcons = 22;

// ImageList(0) of the main window: 1 the program icon, 2 the hand cursor, 3 to 10 the eight
// analysing frames, 11 option unticked, 12 ticked, 13 unavailable. "" outside 1..13.
std::string MainImage(int index);

// ImageList(1), the small icons of the results list: 1..22; "" outside.
std::string CategoryIcon(int index);

// The image list of the progress dialog: 1 at rest, 2 active; "" outside.
std::string TransferImage(int index);

}  // namespace tandrel::pictures
