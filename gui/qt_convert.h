#pragma once
// Crossings between the form models and Qt: twips to pixels, colours, fonts and texts.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QString>
#include <string>
#include <string_view>

#include "forms/controls.h"

namespace tandrel::gui {

// Twips per pixel of the primary screen (15 on a 96 dpi screen), exact and rounded as
// PixelTwips[0] has it.
double ScreenTwips();
int ScreenTwipsPerPixel();
// Twips to pixels of the primary screen.
int Pixels(std::int32_t twips);
QRect PixelRect(const Place& place);

// Windows-1252 text to a QString and back.
QString FromAnsi(std::string_view text);
std::string ToAnsi(const QString& text);

// A stored colour; system colours take the palette's colour for their role.
QColor ToQColor(Color color, const QPalette& palette = QPalette());

QFont ToQFont(const Font& font);

// Font substitutions for the system's fonts (Tahoma, Small Fonts) on hosts without them.
void InstallFontSubstitutions();

}  // namespace tandrel::gui
