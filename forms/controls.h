#pragma once
// Plain state of the controls on the program's windows. Logic writes these fields; the GUI
// mirrors them into widgets and forwards clicks and timer ticks back to the form models.
// Places and sizes are in twips; colours are red + 256 * green + 65536 * blue.

#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel {

using Color = std::int32_t;

constexpr Color Rgb(int red, int green, int blue) {
    return red + 256 * green + 65536 * blue;
}
constexpr int RedOf(Color color) {
    return color & 0xFF;
}
constexpr int GreenOf(Color color) {
    return (color >> 8) & 0xFF;
}
constexpr int BlueOf(Color color) {
    return (color >> 16) & 0xFF;
}

// System colours, as the system numbers them (high bit set, index in the low byte).
inline constexpr Color kWindowTextColor = static_cast<Color>(0x80000008u);
inline constexpr Color kWindowBackColor = static_cast<Color>(0x80000005u);
inline constexpr Color kButtonFaceColor = static_cast<Color>(0x8000000Fu);
constexpr bool IsSystemColor(Color color) {
    return color < 0;
}

inline constexpr Color kBlack = Rgb(0, 0, 0);
inline constexpr Color kWhite = Rgb(255, 255, 255);

enum class Alignment { Left, Right, Center };

struct Font {
    std::string name = "Tahoma";
    double size = 8.25;  // points
    bool bold = false;

    friend bool operator==(const Font&, const Font&) = default;
};

struct Place {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const Place&, const Place&) = default;
};

// What every visible control has.
struct Control {
    Place place;
    int frame = -1;  // index of the FormFrame that holds it; -1 for the window itself
    bool visible = true;
    bool enabled = true;
    std::string tag;
    std::string toolTip;
    std::string mouseIcon;  // picture key; empty for the default pointer

    friend bool operator==(const Control&, const Control&) = default;
};

struct Label : Control {
    std::string caption;
    Font font;
    Color foreColor = kWindowTextColor;
    Color backColor = kWindowBackColor;
    bool transparent = true;
    Alignment alignment = Alignment::Left;
    bool wordWrap = true;

    friend bool operator==(const Label&, const Label&) = default;
};

struct Image : Control {
    std::string picture;  // picture key; empty for none

    friend bool operator==(const Image&, const Image&) = default;
};

struct CommandButton : Control {
    std::string caption;
    Font font;
    bool isDefault = false;

    friend bool operator==(const CommandButton&, const CommandButton&) = default;
};

// A transparent click area.
struct Hotspot : Control {};

// A borderless container; the places of its controls are relative to it.
struct Frame : Control {
    Color backColor = kWhite;
};

struct Shape : Control {
    Color borderColor = Rgb(180, 196, 220);
    Color fillColor = Rgb(244, 247, 252);
    bool rounded = true;

    friend bool operator==(const Shape&, const Shape&) = default;
};

struct Line {
    std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Color color = Rgb(160, 160, 160);
    bool visible = true;
    int frame = -1;

    friend bool operator==(const Line&, const Line&) = default;
};

struct ProgressBar : Control {
    std::int32_t min = 0;
    std::int32_t max = 100;
    std::int32_t value = 0;
};

// Why a window is asked to close, with the system's numbers.
enum class CloseReason {
    ControlMenu = 0,      // the close box or the control menu
    Code = 1,             // the program's own code
    WindowsShutdown = 2,  // shutdown or log-off
    TaskManager = 3,
    MdiParent = 4,
    Owner = 5,  // an owner or parent window closes
};

// What every window has.
struct FormWindow {
    std::string caption;
    std::int32_t width = 0;  // client area, twips
    std::int32_t height = 0;
    Font font;
    bool loaded = false;
    bool visible = false;
    bool modal = false;
};

// A timer fires every `interval` ms while it is enabled and the interval is not 0. Setting the
// interval restarts the count, so it goes through SetInterval.
class TimerControl {
public:
    std::int32_t Interval() const { return interval_; }
    bool Enabled() const { return enabled_; }
    // Counts every (re)start, so a host sees a new interval even when the value repeats.
    std::uint64_t Starts() const { return starts_; }
    bool Running() const { return enabled_ && interval_ > 0; }

    void SetInterval(std::int32_t milliseconds) {
        interval_ = milliseconds < 0 ? 0 : milliseconds;
        ++starts_;
    }
    void SetEnabled(bool enabled) {
        if (enabled != enabled_) ++starts_;
        enabled_ = enabled;
    }

private:
    std::int32_t interval_ = 0;
    bool enabled_ = true;
    std::uint64_t starts_ = 0;
};

// The text a label shows for its caption: "&&" is one "&", a single "&" marks the access key
// and is not shown.
std::string LabelDisplayText(std::string_view caption);

}  // namespace tandrel
