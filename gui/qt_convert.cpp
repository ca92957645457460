#include "gui/qt_convert.h"

#include <QFontDatabase>
#include <cmath>

#include "engine/system_info.h"
#include "platform/codepage.h"

namespace tandrel::gui {

int Pixels(std::int32_t twips) {
    const int perPixel = PixelTwips[0] > 0 ? PixelTwips[0] : 15;
    return static_cast<int>(std::lround(static_cast<double>(twips) / perPixel));
}

QRect PixelRect(const Place& place) {
    return QRect(Pixels(place.left), Pixels(place.top), Pixels(place.width), Pixels(place.height));
}

QString FromAnsi(std::string_view text) {
    return QString::fromStdString(platform::AnsiToUtf8(text));
}

std::string ToAnsi(const QString& text) {
    return platform::Utf8ToAnsi(text.toStdString());
}

QColor ToQColor(Color color, const QPalette& palette) {
    if (!IsSystemColor(color)) return QColor(RedOf(color), GreenOf(color), BlueOf(color));
    switch (color & 0xFF) {
        case 0x05:
            return palette.color(QPalette::Base);
        case 0x08:
            return palette.color(QPalette::Text);
        case 0x0F:
            return palette.color(QPalette::Button);
        case 0x12:
            return palette.color(QPalette::ButtonText);
        default:
            return palette.color(QPalette::WindowText);
    }
}

namespace {

// Condensed faces come closest to the narrow system fonts the layout was made for.
const QStringList& NarrowFamilies() {
    static const QStringList families = {"Tahoma", "DejaVu Sans Condensed",
                                         "Liberation Sans Narrow", "Liberation Sans",
                                         "DejaVu Sans"};
    return families;
}

}  // namespace

QFont ToQFont(const Font& font) {
    const QString family = QString::fromStdString(font.name);
    QFont qfont(family);
    // A host without the system's fonts would get a wide fallback from its font matcher.
    if (!QFontDatabase::hasFamily(family)) {
        QStringList families = NarrowFamilies();
        families.prepend(family);
        qfont.setFamilies(families);
    }
    qfont.setPointSizeF(font.size);
    qfont.setBold(font.bold);
    return qfont;
}

void InstallFontSubstitutions() {
    QFont::insertSubstitutions("Tahoma", NarrowFamilies().mid(1));
    QFont::insertSubstitutions("Small Fonts", NarrowFamilies());
}

}  // namespace tandrel::gui
