#pragma once
// A transparent hash for containers keyed by std::string, so that a std::string_view finds a key
// without a copy (with std::equal_to<> as the key comparison).

#include <cstddef>
#include <functional>
#include <string_view>

namespace tandrel {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

}  // namespace tandrel
