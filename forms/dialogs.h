#pragma once
// Everything the logic asks the user: message boxes, the text input box, the save dialog, and
// the modal showing of a form. The GUI implements it with real dialogs; tests use a scripted
// implementation that answers and records.

#include <cstdint>
#include <string>
#include <string_view>

#include "forms/controls.h"

namespace tandrel {

// Buttons and answers keep the system's numbers.
enum class MessageButtons {
    Ok = 0,
    OkCancel = 1,
    AbortRetryIgnore = 2,
    YesNoCancel = 3,
    YesNo = 4,
    RetryCancel = 5,
};

enum class MessageIcon {
    None = 0,
    Critical = 16,
    Question = 32,
    Exclamation = 48,
    Information = 64,
};

enum class MessageAnswer {
    Ok = 1,
    Cancel = 2,
    Abort = 3,
    Retry = 4,
    Ignore = 5,
    Yes = 6,
    No = 7,
};

struct MessageRequest {
    std::string text;
    std::string title;  // empty: the application title
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;

    friend bool operator==(const MessageRequest&, const MessageRequest&) = default;
};

struct SaveDialogRequest {
    std::string title;
    std::string filter;  // "Description|*.ext|Description|*.ext"
    int filterIndex = 1;
    std::string fileName;      // proposed name (Windows path or bare name)
    std::int32_t flags = 0;    // CommonDialogDefaults().flags
    bool cancelError = false;  // the system's CancelError; we never raise, "" is returned
    std::int32_t maxFileNameLength = 0;

    friend bool operator==(const SaveDialogRequest&, const SaveDialogRequest&) = default;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Modal; the answer is one of the request's buttons (Cancel/No/Ok when the box is closed
    // without one, as the system does).
    virtual MessageAnswer ShowMessage(const MessageRequest& request) = 0;

    // Modal text input; "" when the user cancels or enters nothing.
    virtual std::string InputBox(std::string_view prompt, std::string_view title,
                                 std::string_view defaultText) = 0;

    // Modal save dialog; the chosen file as a Windows path, "" when the user cancels.
    virtual std::string SaveFileDialog(const SaveDialogRequest& request) = 0;

    // Shows `form` modally (its `visible` already set) and returns once the form's own
    // handlers have hidden it.
    virtual void RunModal(FormWindow& form) = 0;
};

// The system's message box call: text, buttons and icon, title.
MessageAnswer ShowMessageBox(Dialogs& dialogs, std::string_view text, MessageButtons buttons,
                             MessageIcon icon, std::string_view title);

}  // namespace tandrel
