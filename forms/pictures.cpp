#include "forms/pictures.h"

namespace tandrel::pictures {

std::string MainImage(int index) {
    switch (index) {
        case 1:
            return "program-icon";
        case 2:
            return kHandCursor;
        case 11:
            return kOptionUnticked;
        case 12:
            return kOptionTicked;
        case 13:
            return kOptionUnavailable;
        default:
            break;
    }
    if (index >= 3 && index < 3 + kAnimationFrames) return "analysing-" + std::to_string(index - 2);
    return {};
}

std::string CategoryIcon(int index) {
    if (index < 1 || index > kCategoryIcons) return {};
    return (index < 10 ? "category-0" : "category-") + std::to_string(index);
}

std::string TransferImage(int index) {
    switch (index) {
        case 1:
            return kTransferRest;
        case 2:
            return kTransferActive;
        default:
            return {};
    }
}

}  // namespace tandrel::pictures
