#pragma once
// The operating-system tags chosen at start-up: the tag update matching looks for in the
// driver database, and the keywords driver installation looks for in packages.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

struct OsTags {
    std::string tag;
    std::array<std::string, 3> keywords;

    friend bool operator==(const OsTags&, const OsTags&) = default;
};

// The tags of an OS code and WOW64 flag; nullopt for an unsupported system. Codes from "60" up
// in ordinal text order count as Vista ("61" and "62" do, "10" does not).
std::optional<OsTags> ChooseOsTags(std::string_view osCode, bool wow64);

inline constexpr std::array<std::string_view, 8> kHardwareIdMarkers = {
    "&mi_", "&cc_", "&prot_", "&rev_", "&subsys_", "&store_", "&print_", "&col"};

}  // namespace tandrel
