// tndtool b222 encode / decode: the base-222 keys of the integrity database.

#include <iostream>

#include "engine/services.h"
#include "tools/tndtool/commands.h"
#include "tools/tndtool/tsv.h"

namespace tandrel::tool {

int RunB222Encode(const Arguments& args) {
    if (args.size() != 1) return Fail("usage: tndtool b222 encode DECIMAL");
    WholeNumber value = 0;
    if (!ParseWholeNumber(args[0], value) || value < 0)
        return Fail("bad number '" + args[0] + "' (a whole number of up to 28 digits)");
    const std::string text = EncodeBase222(value);
    if (text.empty()) return Fail("'" + args[0] + "' is above 222^12, the largest key");
    std::cout << EscapeCell(text) << '\n';
    return kExitOk;
}

int RunB222Decode(const Arguments& args) {
    if (args.size() != 1) return Fail("usage: tndtool b222 decode TEXT");
    std::string error;
    const auto text = UnescapeCell(args[0], error);
    if (!text) return Fail("bad text '" + args[0] + "': " + error);
    std::cout << WholeNumberToDecimal(DecodeBase222(*text)) << '\n';
    return kExitOk;
}

}  // namespace tandrel::tool
