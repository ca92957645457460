// tndtool driverfile make: a small PE driver file of a given name and version, for the demo
// machines and the integrity database built from them.
//
// Layout (file alignment 512, section alignment 4096):
//   0x000  MZ header and DOS stub, e_lfanew 0x80
//   0x080  "PE\0\0", the COFF header, the PE32 optional header and three section headers
//   0x400  .text  pseudo-random code bytes from the seed
//          .data  pseudo-random data bytes from the seed
//          .rsrc  one RT_VERSION resource: VS_VERSION_INFO with its fixed file info, then
//                 StringFileInfo (CompanyName, FileDescription, FileVersion, OriginalFilename,
//                 ProductVersion) and VarFileInfo
// The integrity fingerprint counts the first 1024 bytes and the StringFileInfo block, and sums
// the bytes between. The headers hold nothing of the seed (the PE checksum stays 0), so two
// makes that differ only in the seed share the identity key and differ in the content code:
// the scan reports the one against the other. The version strings are counted bytes, so
// another version is another identity.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "actions/integrity_check.h"
#include "engine/services.h"
#include "platform/codepage.h"
#include "tools/tndtool/commands.h"

namespace tandrel::tool {
namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kHeadersSize = 0x400;
constexpr std::uint32_t kPeOffset = 0x80;
constexpr std::uint32_t kDefaultSize = 16384;
constexpr std::uint16_t kLanguageCodePage[2] = {0x0409, 0x04B0};
constexpr std::uint16_t kResourceVersion = 16;  // RT_VERSION

using Bytes = std::vector<std::uint8_t>;

std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

void Put16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes& out, std::size_t at, std::uint32_t value) {
    Put16(out, at, static_cast<std::uint16_t>(value));
    Put16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}

void Append16(Bytes& out, std::uint16_t value) {
    out.resize(out.size() + 2);
    Put16(out, out.size() - 2, value);
}

void Append32(Bytes& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    Put32(out, out.size() - 4, value);
}

void PadTo4(Bytes& out) {
    out.resize(AlignUp(static_cast<std::uint32_t>(out.size()), 4), 0);
}

// SplitMix64: the same bytes for the same seed on every platform.
class ByteStream {
public:
    explicit ByteStream(std::uint64_t seed) : state_(seed) {}
    std::uint8_t Next() {
        if (left_ == 0) {
            std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word_ = z ^ (z >> 31);
            left_ = 8;
        }
        --left_;
        const auto byte = static_cast<std::uint8_t>(word_);
        word_ >>= 8;
        return byte;
    }

private:
    std::uint64_t state_;
    std::uint64_t word_ = 0;
    int left_ = 0;
};

// UTF-8 to UTF-16 code units; false on malformed input, which does not convert back unchanged.
bool Utf16(std::string_view text, std::u16string& out) {
    out = platform::Utf8ToUtf16(text);
    return platform::Utf16ToUtf8(out) == text;
}

void AppendWide(Bytes& out, std::u16string_view text) {
    for (char16_t c : text) Append16(out, static_cast<std::uint16_t>(c));
    Append16(out, 0);
}

// One node of a version resource: wLength, wValueLength, wType, the key, its value and its
// children, each piece on a 32-bit boundary. wValueLength counts words for text (type 1) and
// bytes for binary values (type 0).
struct VersionNode {
    std::u16string key;
    std::uint16_t type = 1;
    std::uint16_t valueLength = 0;
    Bytes value;
    std::vector<VersionNode> children;
};

void WriteNode(const VersionNode& node, Bytes& out) {
    PadTo4(out);
    const std::size_t start = out.size();
    Append16(out, 0);
    Append16(out, node.valueLength);
    Append16(out, node.type);
    AppendWide(out, node.key);
    PadTo4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const VersionNode& child : node.children) WriteNode(child, out);
    Put16(out, start, static_cast<std::uint16_t>(out.size() - start));
}

VersionNode TextNode(std::u16string key, const std::u16string& text) {
    VersionNode node{std::move(key), 1, static_cast<std::uint16_t>(text.size() + 1), {}, {}};
    AppendWide(node.value, text);
    return node;
}

struct Request {
    std::string name;
    std::uint16_t version[4] = {};
    std::u16string company, description;
    std::uint64_t seed = 1;
    std::uint32_t size = kDefaultSize;
};

enum class Kind { kSystemDriver, kLibrary, kProgram };

Kind KindOf(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto endsWith = [&](std::string_view tail) {
        return lower.size() >= tail.size() &&
               lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith(".sys")) return Kind::kSystemDriver;
    if (endsWith(".exe") || endsWith(".scr")) return Kind::kProgram;
    return Kind::kLibrary;
}

std::u16string VersionText(const Request& r) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += (i ? "." : "") + std::to_string(r.version[i]);
    return std::u16string(text.begin(), text.end());
}

Bytes VersionResource(const Request& r) {
    const Kind kind = KindOf(r.name);
    VersionNode root{u"VS_VERSION_INFO", 0, 52, {}, {}};
    Bytes& fixed = root.value;
    Append32(fixed, 0xFEEF04BD);  // signature
    Append32(fixed, 0x00010000);  // structure version
    const std::uint32_t high = static_cast<std::uint32_t>(r.version[0]) << 16 | r.version[1];
    const std::uint32_t low = static_cast<std::uint32_t>(r.version[2]) << 16 | r.version[3];
    for (int twice = 0; twice < 2; ++twice) {  // file version, product version
        Append32(fixed, high);
        Append32(fixed, low);
    }
    Append32(fixed, 0x3F);        // flags mask
    Append32(fixed, 0);           // flags
    Append32(fixed, 0x00040004);  // VOS_NT_WINDOWS32
    Append32(fixed, kind == Kind::kSystemDriver ? 3 : kind == Kind::kLibrary ? 2 : 1);
    Append32(fixed, kind == Kind::kSystemDriver ? 7 : 0);  // VFT2_DRV_SYSTEM
    Append32(fixed, 0);                                    // date
    Append32(fixed, 0);

    const std::u16string version = VersionText(r);
    VersionNode table{u"040904B0", 1, 0, {}, {}};
    table.children.push_back(TextNode(u"CompanyName", r.company));
    table.children.push_back(TextNode(u"FileDescription", r.description));
    table.children.push_back(TextNode(u"FileVersion", version));
    table.children.push_back(
        TextNode(u"OriginalFilename", std::u16string(r.name.begin(), r.name.end())));
    table.children.push_back(TextNode(u"ProductVersion", version));
    VersionNode strings{u"StringFileInfo", 1, 0, {}, {std::move(table)}};

    VersionNode translation{u"Translation", 0, 4, {}, {}};
    Append16(translation.value, kLanguageCodePage[0]);
    Append16(translation.value, kLanguageCodePage[1]);
    VersionNode vars{u"VarFileInfo", 1, 0, {}, {std::move(translation)}};

    root.children.push_back(std::move(strings));
    root.children.push_back(std::move(vars));
    Bytes out;
    WriteNode(root, out);
    return out;
}

// The resource section at `rva`: type RT_VERSION, id 1, language 0x409, then the data.
Bytes ResourceSection(const Bytes& version, std::uint32_t rva) {
    Bytes out;
    const auto directory = [&](std::uint32_t id, std::uint32_t target) {
        for (int i = 0; i < 3; ++i) Append32(out, 0);  // characteristics, time, versions
        Append16(out, 0);                              // named entries
        Append16(out, 1);                              // id entries
        Append32(out, id);
        Append32(out, target);
    };
    directory(kResourceVersion, 0x80000000u | 24);
    directory(1, 0x80000000u | 48);
    directory(kLanguageCodePage[0], 72);
    const std::uint32_t dataOffset = 88;
    Append32(out, rva + dataOffset);
    Append32(out, static_cast<std::uint32_t>(version.size()));
    Append32(out, 0);
    Append32(out, 0);
    out.insert(out.end(), version.begin(), version.end());
    return out;
}

std::uint32_t NameStamp(const Request& r) {
    const std::u16string version = VersionText(r);
    std::uint32_t hash = 2166136261u;  // FNV-1a over the name and the version
    for (unsigned char c : r.name + '/' + std::string(version.begin(), version.end()))
        hash = (hash ^ c) * 16777619u;
    return 0x40000000u + hash % 0x10000000u;  // a time stamp of 2004 to 2012
}

void WriteHeaders(Bytes& file, const Request& r, std::uint32_t textSize, std::uint32_t dataSize,
                  std::uint32_t rsrcRaw, std::uint32_t rsrcSize) {
    static const char kStub[] =
        "\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21"
        "This program cannot be run in DOS mode.\r\r\n$";
    file[0] = 'M';
    file[1] = 'Z';
    Put16(file, 0x02, 0x90);    // bytes on the last page
    Put16(file, 0x04, 3);       // pages
    Put16(file, 0x08, 4);       // header paragraphs
    Put16(file, 0x0C, 0xFFFF);  // most memory
    Put16(file, 0x10, 0xB8);    // sp
    Put16(file, 0x18, 0x40);    // relocations
    Put32(file, 0x3C, kPeOffset);
    std::copy(kStub, kStub + sizeof kStub - 1, file.begin() + 0x40);

    const Kind kind = KindOf(r.name);
    const std::uint32_t textRva = kSectionAlignment;
    const std::uint32_t dataRva = textRva + AlignUp(textSize, kSectionAlignment);
    const std::uint32_t rsrcRva = dataRva + AlignUp(dataSize, kSectionAlignment);
    const std::uint32_t imageSize = rsrcRva + AlignUp(rsrcSize, kSectionAlignment);

    std::size_t p = kPeOffset;
    std::copy_n("PE\0\0", 4, file.begin() + static_cast<std::ptrdiff_t>(p));
    p += 4;
    Put16(file, p, 0x014C);  // i386
    Put16(file, p + 2, 3);   // sections
    Put32(file, p + 4, NameStamp(r));
    Put16(file, p + 16, 0xE0);  // optional header size
    Put16(file, p + 18, kind == Kind::kLibrary ? 0x2102 : 0x0102);
    p += 20;
    const std::size_t optional = p;
    Put16(file, p, 0x010B);  // PE32
    file[p + 2] = 8;         // linker version
    Put32(file, p + 4, textSize);
    Put32(file, p + 8, dataSize + rsrcRaw);
    Put32(file, p + 16, textRva);  // entry point
    Put32(file, p + 20, textRva);
    Put32(file, p + 24, dataRva);
    Put32(file, p + 28,
          kind == Kind::kSystemDriver ? 0x10000
          : kind == Kind::kLibrary    ? 0x10000000
                                      : 0x400000);
    Put32(file, p + 32, kSectionAlignment);
    Put32(file, p + 36, kFileAlignment);
    Put16(file, p + 40, 5);  // operating system 5.1
    Put16(file, p + 42, 1);
    Put16(file, p + 48, 5);  // subsystem 5.1
    Put16(file, p + 50, 1);
    Put32(file, p + 56, imageSize);
    Put32(file, p + 60, kHeadersSize);
    // The checksum (p + 64) stays 0: it would carry the code bytes into the counted header.
    Put16(file, p + 68, kind == Kind::kSystemDriver ? 1 : 2);  // native or Windows GUI
    Put32(file, p + 72, 0x40000);                              // stack reserve
    Put32(file, p + 76, 0x1000);
    Put32(file, p + 80, 0x100000);  // heap reserve
    Put32(file, p + 84, 0x1000);
    Put32(file, p + 92, 16);                      // data directories
    Put32(file, optional + 96 + 2 * 8, rsrcRva);  // the resource directory
    Put32(file, optional + 96 + 2 * 8 + 4, rsrcSize);
    p = optional + 0xE0;

    struct Section {
        const char* name;
        std::uint32_t virtualSize, rva, rawSize, rawOffset, flags;
    };
    const Section sections[] = {
        {".text", textSize, textRva, textSize, kHeadersSize, 0x60000020},
        {".data", dataSize, dataRva, dataSize, kHeadersSize + textSize, 0xC0000040},
        {".rsrc", rsrcSize, rsrcRva, rsrcRaw, kHeadersSize + textSize + dataSize, 0x40000040},
    };
    for (const Section& s : sections) {
        std::copy_n(s.name, std::string_view(s.name).size(),
                    file.begin() + static_cast<std::ptrdiff_t>(p));
        Put32(file, p + 8, s.virtualSize);
        Put32(file, p + 12, s.rva);
        Put32(file, p + 16, s.rawSize);
        Put32(file, p + 20, s.rawOffset);
        Put32(file, p + 36, s.flags);
        p += 40;
    }
}

// Code: runs of random instruction bytes between function prologues and int3 padding; data: small
// numbers and text-like bytes. Both only from the seed.
void FillSections(Bytes& file, std::uint64_t seed, std::uint32_t textSize, std::uint32_t dataSize) {
    ByteStream random(seed);
    std::size_t p = kHeadersSize;
    const std::size_t textEnd = kHeadersSize + textSize;
    while (p < textEnd) {
        static const std::uint8_t kPrologue[] = {0x55, 0x8B, 0xEC};
        for (std::uint8_t b : kPrologue)
            if (p < textEnd) file[p++] = b;
        const std::size_t length = 16 + random.Next() % 200;
        for (std::size_t i = 0; i < length && p < textEnd; ++i) file[p++] = random.Next();
        for (int i = 0; i < 1 + random.Next() % 8 && p < textEnd; ++i) file[p++] = 0xCC;
    }
    for (std::size_t end = textEnd + dataSize; p < end; ++p) {
        const std::uint8_t b = random.Next();
        file[p] = b < 96 ? 0 : b < 160 ? static_cast<std::uint8_t>(b % 16) : b < 224 ? b - 128 : b;
    }
}

bool ParseVersion(const std::string& text, std::uint16_t (&parts)[4]) {
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos || end == start || end - start > 5) return false;
        std::uint32_t value = 0;
        for (std::size_t k = start; k < end; ++k) {
            if (text[k] < '0' || text[k] > '9') return false;
            value = value * 10 + static_cast<std::uint32_t>(text[k] - '0');
        }
        if (value > 0xFFFF) return false;
        parts[i] = static_cast<std::uint16_t>(value);
        start = end + 1;
    }
    return true;
}

bool ParseNumber(const std::string& text, WholeNumber high, WholeNumber& value) {
    return !text.empty() && text[0] != '-' && ParseWholeNumber(text, value) && value <= high;
}

}  // namespace

int RunDriverFileMake(const Arguments& args) {
    std::string out, name, version, company, description, seed, size;
    bool companyGiven = false, descriptionGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string* value = args[i] == "--out"           ? &out
                             : args[i] == "--name"        ? &name
                             : args[i] == "--version"     ? &version
                             : args[i] == "--company"     ? &company
                             : args[i] == "--description" ? &description
                             : args[i] == "--seed"        ? &seed
                             : args[i] == "--size"        ? &size
                                                          : nullptr;
        if (!value || i + 1 >= args.size()) return FailUsage(RunDriverFileMake);
        if (value == &company) companyGiven = true;
        if (value == &description) descriptionGiven = true;
        *value = args[++i];
    }
    if (out.empty() || name.empty() || version.empty()) return FailUsage(RunDriverFileMake);

    Request r;
    r.name = name;
    if (name.size() > 255 || !std::all_of(name.begin(), name.end(), [](char c) {
            return c > ' ' && c < 0x7F &&
                   std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos;
        }))
        return Fail("--name takes a Windows file name of printable ASCII without spaces");
    if (!ParseVersion(version, r.version))
        return Fail("--version takes four numbers from 0 to 65535 with dots between (A.B.C.D)");
    if (!Utf16(companyGiven ? company : "Unknown", r.company) ||
        !Utf16(descriptionGiven ? description : name, r.description))
        return Fail("--company and --description take UTF-8 text");
    if (r.company.size() > 1000 || r.description.size() > 1000)
        return Fail("--company and --description take at most 1000 characters");
    WholeNumber number = 0;
    if (!seed.empty()) {
        if (!ParseNumber(seed, static_cast<WholeNumber>(UINT64_MAX), number))
            return Fail("--seed takes a number from 0 to 18446744073709551615");
        r.seed = static_cast<std::uint64_t>(number);
    }

    const Bytes versionBlock = VersionResource(r);
    const std::uint32_t rsrcSize = 88 + static_cast<std::uint32_t>(versionBlock.size());
    const std::uint32_t rsrcRaw = AlignUp(rsrcSize, kFileAlignment);
    const std::uint32_t smallest = kHeadersSize + 2 * kFileAlignment + rsrcRaw;
    if (!size.empty()) {
        if (!ParseNumber(size, kDriverFileReadLimit, number) || number < smallest)
            return Fail("--size takes a number of bytes from " + std::to_string(smallest) + " to " +
                        std::to_string(kDriverFileReadLimit));
        r.size = static_cast<std::uint32_t>(number);
    }
    r.size = std::max(AlignUp(r.size, kFileAlignment), smallest);
    if (r.size > static_cast<std::uint32_t>(kDriverFileReadLimit))
        r.size -= kFileAlignment;  // a size just below the limit rounds down instead

    const std::uint32_t sections = r.size - kHeadersSize - rsrcRaw;
    const std::uint32_t dataSize =
        std::max(kFileAlignment, sections / 4 / kFileAlignment * kFileAlignment);
    const std::uint32_t textSize = sections - dataSize;
    Bytes file(r.size, 0);
    WriteHeaders(file, r, textSize, dataSize, rsrcRaw, rsrcSize);
    FillSections(file, r.seed, textSize, dataSize);
    const std::uint32_t rsrcRva = kSectionAlignment + AlignUp(textSize, kSectionAlignment) +
                                  AlignUp(dataSize, kSectionAlignment);
    const Bytes resources = ResourceSection(versionBlock, rsrcRva);
    std::copy(resources.begin(), resources.end(),
              file.begin() + static_cast<std::ptrdiff_t>(kHeadersSize + textSize + dataSize));

    // The program must find the version block; random code bytes could in principle spell its
    // name ahead of it.
    const Fingerprint fingerprint = FingerprintBytes(file.data(), file.size());
    if (!fingerprint.checkable || fingerprint.blockCount < 100)
        return Fail("the file of seed " + std::to_string(r.seed) +
                    " hides its version block from the integrity check; try another seed");

    std::ofstream stream(out, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(file.data()),
                 static_cast<std::streamsize>(file.size()));
    stream.close();
    if (!stream) return Fail("cannot write '" + out + "'");
    return kExitOk;
}

}  // namespace tandrel::tool
