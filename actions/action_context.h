#pragma once
// What the update actions work with, all owned by the program: the run state, the main window
// (its results list, its transfer control and the summary that BuildActionLists writes), the
// progress dialog, the installation wait dialog, the message boxes, and the host's showing and
// hiding of a window that is not modal.

#include <functional>

#include "forms/dialogs.h"
#include "forms/form_copy.h"
#include "forms/form_install.h"
#include "forms/manager.h"
#include "forms/run_state.h"

namespace tandrel {

struct ActionContext {
    RunState& state;
    Manager& manager;
    FormCopy& progressDialog;
    FormInstall& installDialog;
    Dialogs& dialogs;
    std::function<void(FormWindow&)> showWindow;

    ListView& Results() { return manager.FormListView[0]; }
    // Unloads the progress dialog and lets the host hide it.
    void CloseProgressDialog() {
        progressDialog.Unload();
        showWindow(progressDialog);
    }
};

// The status colours of the rows an action works on.
inline constexpr Color kWorkingStatusColor = Rgb(250, 190, 10);
inline constexpr Color kCompleteStatusColor = Rgb(0, 128, 0);

// The most cycles one call of an action runs.
inline constexpr int kMaxActionCycles = 1024;

}  // namespace tandrel
