#include "app/headless.h"

namespace tandrel {

MessageAnswer AbandoningAnswer(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::OkCancel:
        case MessageButtons::YesNoCancel:
        case MessageButtons::RetryCancel:
            return MessageAnswer::Cancel;
        case MessageButtons::AbortRetryIgnore:
            return MessageAnswer::Ignore;
        case MessageButtons::YesNo:
            return MessageAnswer::No;
        case MessageButtons::Ok:
            break;
    }
    return MessageAnswer::Ok;
}

MessageAnswer HeadlessDialogs::ShowMessage(const MessageRequest& request) {
    messages.push_back(request);
    return AbandoningAnswer(request.buttons);
}

std::string HeadlessDialogs::InputBox(std::string_view, std::string_view, std::string_view) {
    return {};
}

std::string HeadlessDialogs::SaveFileDialog(const SaveDialogRequest&) {
    return {};
}

void HeadlessDialogs::RunModal(FormWindow& form) {
    form.visible = false;
}

}  // namespace tandrel
