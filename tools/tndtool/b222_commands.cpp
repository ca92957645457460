// tndtool b222 encode / decode: the base-222 keys of the integrity database.

#include <iostream>

#include "engine/services.h"
#include "tools/tndtool/commands.h"
#include "tools/tndtool/tsv.h"

namespace tandrel::tool {
namespace {

// The longest key EncodeBase222 writes; DecodeBase222 reads a longer text only in part.
constexpr std::size_t kMaxKeyLength = 12;
// Digit values 0..222 are the codes 33..255; a lower code would read as a negative digit.
constexpr unsigned char kFirstDigit = 33;

}  // namespace

int RunB222Encode(const Arguments& args) {
    if (args.size() != 1) return FailUsage(RunB222Encode);
    WholeNumber value = 0;
    if (!ParseWholeNumber(args[0], value) || value < 0)
        return Fail("bad number '" + args[0] + "' (a whole number of up to 28 digits)");
    const std::string text = EncodeBase222(value);
    if (text.empty()) return Fail("'" + args[0] + "' is above 222^12, the largest key");
    std::cout << EscapeCell(text) << '\n';
    return kExitOk;
}

int RunB222Decode(const Arguments& args) {
    if (args.size() != 1) return FailUsage(RunB222Decode);
    std::string error;
    const auto text = UnescapeCell(args[0], error);
    if (!text) return Fail("bad text '" + args[0] + "': " + error);
    if (text->empty()) return Fail("empty text (a key has 1 to 12 characters)");
    if (text->size() > kMaxKeyLength) {
        return Fail("'" + EscapeCell(*text) + "' has " + std::to_string(text->size()) +
                    " characters; a key has at most 12");
    }
    for (std::size_t i = 0; i < text->size(); ++i) {
        if (static_cast<unsigned char>((*text)[i]) < kFirstDigit) {
            return Fail("'" + EscapeCell(*text) + "': character " + std::to_string(i + 1) +
                        " is below '!', outside the base-222 digits");
        }
    }
    std::cout << WholeNumberToDecimal(DecodeBase222(*text)) << '\n';
    return kExitOk;
}

}  // namespace tandrel::tool
