#include "gui/qt_convert.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace tandrel::gui {

double ScreenTwips() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    return dpi > 0 ? 1440.0 / dpi : 15.0;
}

int ScreenTwipsPerPixel() {
    // The screen does not change its resolution under a running program.
    static const int perPixel = [] {
        const long twips = std::lround(ScreenTwips());
        return twips > 0 ? static_cast<int>(twips) : 15;
    }();
    return perPixel;
}

int Pixels(std::int32_t twips) {
    return static_cast<int>(std::lround(static_cast<double>(twips) / ScreenTwipsPerPixel()));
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
    // Every sync asks for every control's font; the font database answers through the font
    // matcher, which is far too slow to ask five times a second for forty controls.
    // Never destroyed: a QFont must not outlive the application's font database.
    static auto& made = *new std::vector<std::pair<Font, QFont>>;
    for (const auto& [key, qfont] : made)
        if (key == font) return qfont;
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
    made.emplace_back(font, qfont);
    return qfont;
}

void InstallFontSubstitutions() {
    QFont::insertSubstitutions("Tahoma", NarrowFamilies().mid(1));
    QFont::insertSubstitutions("Small Fonts", NarrowFamilies());
}

}  // namespace tandrel::gui
