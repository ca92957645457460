#pragma once
// The installation wait dialog `FormInstall`: shown modally while a manufacturer's installer
// runs in its own process. "Done" becomes clickable once, 6 s after the caller started the
// dialog's timer, so an impatient click cannot skip the installation. No close box.

#include <array>
#include <cstdint>

#include "forms/controls.h"

namespace tandrel {

class Dialogs;

inline constexpr std::int32_t kInstallWaitInterval = 6000;

class FormInstall : public FormWindow {
public:
    FormInstall();

    // 3 the coloured band, 2 the note, 0 "Installing Downloaded Driver...", 1 the driver name.
    std::array<Label, 4> FormLabel;
    // 1 information picture on the band, 0 installer picture.
    std::array<Image, 2> FormImage;
    std::array<Line, 1> FormLine;
    std::array<CommandButton, 1> Command;  // "Done"
    std::array<TimerControl, 1> Timer;

    // Loads the dialog (design state, "Done" disabled with the hand cursor) if it is not loaded.
    void Load();
    void Unload();
    // The caller starts the wait when it starts the installer; touching the timer loads the
    // dialog first.
    void SetTimerInterval(std::int32_t milliseconds);
    // Shows the dialog modally; returns once "Done" was clicked.
    void ShowModal(Dialogs& dialogs);

    // Event handlers.
    void TimerTick(int index);
    void CommandClick(int index);
};

}  // namespace tandrel
