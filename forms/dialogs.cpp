#include "forms/dialogs.h"

namespace tandrel {

MessageAnswer ShowMessageBox(Dialogs& dialogs, std::string_view text, MessageButtons buttons,
                             MessageIcon icon, std::string_view title) {
    MessageRequest request;
    request.text = std::string(text);
    request.title = std::string(title);
    request.buttons = buttons;
    request.icon = icon;
    return dialogs.ShowMessage(request);
}

}  // namespace tandrel
