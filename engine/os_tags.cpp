#include "engine/os_tags.h"

namespace tandrel {

std::optional<OsTags> ChooseOsTags(std::string_view osCode, bool wow64) {
    if (osCode == "41") return OsTags{"w98,", {"win98", "win9x", "98"}};
    if (osCode == "49") return OsTags{"wme,", {"winme", "me", "win9x"}};
    if (osCode == "50") return OsTags{"w2k,", {"win2000", "2000", "2k"}};
    const OsTags xp64{"wxp64,", {"winxp64", "xp64", "64"}};
    if (osCode == "51") return wow64 ? xp64 : OsTags{"wxp,", {"winxp", "windowsxp", "xp"}};
    if (osCode == "52") return wow64 ? xp64 : OsTags{"w2003,", {"win2003", "srv2003", "2003"}};
    // Ordinal text comparison, as the system makes it.
    if (osCode >= std::string_view("60")) {
        return wow64 ? OsTags{"vis64,", {"v64", "vista64", "vista"}}
                     : OsTags{"vis32,", {"v32", "vista32", "vista"}};
    }
    return std::nullopt;
}

}  // namespace tandrel
