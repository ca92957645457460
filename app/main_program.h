#pragma once
// The main program without its widgets: creation and load of the main window, the choice of
// operating-system tags, the installation record, the page dispatcher, the analysing page's
// Cancel/Retry button and the close rules. The GUI forwards events here; tests drive it with a
// scripted Dialogs and host.

#include <functional>
#include <string>
#include <vector>

#include "app/analysis.h"
#include "app/apply_run.h"
#include "engine/run_lock.h"
#include "forms/controls.h"
#include "forms/dialogs.h"
#include "forms/form_copy.h"
#include "forms/form_install.h"
#include "forms/manager.h"
#include "forms/run_state.h"

namespace tandrel {

namespace platform {
class Machine;
}

// What the program needs from around it besides the dialogs.
class ProgramHost {
public:
    virtual ~ProgramHost() = default;
    // Shows or hides a window that is not modal, as the form's `visible` already says.
    virtual void ShowWindow(FormWindow& form) = 0;
    // Ends the program at once: no confirmation, no further handler.
    virtual void EndProgram() = 0;
};

// The work of the pages. A new program runs the real analysis; tests may replace a step, and an
// empty step is skipped.
struct PageSteps {
    // True when the results list was refilled from the saved results file.
    std::function<bool()> restoreResultsState;
    // The whole analysis on the analysing page; it ends by showing the results page itself.
    std::function<void()> fullAnalysis;
    // The results page's work after it is shown: saving the list and the summary.
    std::function<void()> resultsPage;
    // The results page's buttons ("Apply Updates", "Help", "Apply Selected"), by index.
    std::function<void(int)> resultsCommand;
};

inline constexpr const char* kInstallationKey = "Software\\OrvaneEngine\\Tandrel";

// "Version: 2.0.7".
std::string VersionLabel();

class MainProgram {
public:
    // The program looks at `machine`, which its entry point chose and which outlives it.
    MainProgram(platform::Machine& machine, Dialogs& dialogs, ProgramHost& host);

    // Everything the run shares; the windows and every step work on this one.
    RunState state;
    Manager manager{state};
    FormCopy formCopy{state, state};
    FormInstall formInstall;
    PageSteps steps;
    AnalysisPolicy analysisPolicy;
    Analysis analysis{*this};
    ApplyRun apply{*this};

    // Creation of the main window: busy, OS version, common controls from OS code 51 up.
    void Initialize();
    // The load sequence; returns once the results page is shown, or early when the program
    // ended (unsupported system).
    void Load();

    // False when the system is unsupported: the message is shown, the page opened and the
    // program ended.
    bool SelectOsTags();
    // On a Windows installation with several profiles and none chosen, asks the user which one
    // is HKEY_CURRENT_USER; false, with the program ended, when no usable answer came.
    bool ChooseProfile();
    // The data folder, its "Tandrel\" and "Tandrel\Data\"; a failure is kept in
    // state.dataFolderProblem.
    void MakeDataFolders();
    // False, with the user told and the program ended, while another run holds the machine or
    // the lock cannot be taken.
    bool TakeRunLock();
    // The installation key under the local-machine root.
    void RecordInstallation();
    // True when the program ended because another run holds this machine, or because its lock
    // could not be taken at all.
    bool AnotherRunHoldsTheMachine() const {
        return runLock_.Current() == RunLock::State::kHeldElsewhere ||
               runLock_.Current() == RunLock::State::kRefused;
    }

    // Makes the page of CurrentPage the visible one and runs it.
    void ShowPage();

    // Click of a FormCommand button.
    void CommandClick(int index);
    // True when the close is refused. A close that the session or the task manager asks for
    // ends the program at once, whatever it is doing.
    bool QueryUnload(CloseReason reason);

    // A message for what the run could not keep on disk (the saved results, the integrity
    // database's copy), each cause once.
    void TellWhatWasNotKept();

    // Ends the program at once, through the host.
    void EndProgram();
    // True once EndProgram was asked for (the GUI host does not return from it).
    bool Ended() const { return ended_; }

    Dialogs& UserDialogs() { return dialogs_; }
    ProgramHost& Host() { return host_; }

private:
    void ShowAnalysingPage();
    void ShowResultsPage();

    Dialogs& dialogs_;
    ProgramHost& host_;
    bool ended_ = false;
    RunLock runLock_;
    // What the start-up could not do before the activity log was there, for the log.
    std::vector<std::string> startupLogLines_;
    // What TellWhatWasNotKept has told already.
    std::string toldDataFolderProblem_;
    std::string toldDriverDatabaseProblem_;
    std::string toldResultsProblem_;
    std::string toldIntegrityProblem_;
};

}  // namespace tandrel
