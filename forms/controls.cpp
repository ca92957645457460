#include "forms/controls.h"

namespace tandrel {

std::string LabelDisplayText(std::string_view caption) {
    std::string text;
    text.reserve(caption.size());
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] != '&') {
            text.push_back(caption[i]);
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            text.push_back('&');
            ++i;
        }
    }
    return text;
}

}  // namespace tandrel
