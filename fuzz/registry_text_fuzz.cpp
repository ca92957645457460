// Any registry text parses without harm, and what the parser kept survives a save in Wine's
// format: formatting, parsing and formatting again gives the same text.

#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/registry_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RegistryKey root(u"");
    const RegistryParseResult parsed = ParseRegistryText(text, HiveRoot::LocalMachine, root);
    const std::string saved =
        FormatWineRegistry(root, HiveRoot::LocalMachine, parsed.arch, parsed.relativeTo);

    RegistryKey again(u"");
    const RegistryParseResult reparsed = ParseRegistryText(saved, HiveRoot::LocalMachine, again);
    FUZZ_CHECK(reparsed.errorCount == 0);
    FUZZ_CHECK(FormatWineRegistry(again, HiveRoot::LocalMachine, reparsed.arch,
                                  reparsed.relativeTo) == saved);
    return 0;
}
