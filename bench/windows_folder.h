#pragma once
// A large Windows folder for the benchmarks: 100,000 files, of them 3,000 INF files and 15,000
// driver files, in the folders where a Windows installation keeps them, with INF files that
// name their driver files the way real ones do, and the devices that name the INF files.
// Everything comes from one fixed seed, so every run writes the same folder.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tandrel::bench {

struct WindowsFolderShape {
    int files = 100'000;
    int infFiles = 3'000;
    int driverFiles = 15'000;
    int devices = 1'500;
};

struct GeneratedWindows {
    std::filesystem::path machine;  // the machine folder; drive_c/windows holds the files
    // Column 5 of each device: the INF file name as the registry gives it.
    std::vector<std::string> deviceInfs;
    // Host paths of the INF files the scan catalogues: the first listed of each name a device
    // names. What the scan must read whatever it does beyond.
    std::vector<std::filesystem::path> namedInfs;
    std::size_t infBytes = 0;
};

namespace detail {

inline const char* const kSyllables[] = {"usb", "hid", "nv",  "ati", "rt",   "ser", "par", "disk",
                                         "cd",  "ac",  "pi",  "kbd", "mou",  "net", "wan", "port",
                                         "bus", "vid", "snd", "mdm", "scsi", "ide", "pci", "stor",
                                         "e",   "x",   "ks",  "wdm", "aud",  "bth", "ir",  "sm"};

class Maker {
public:
    explicit Maker(std::uint32_t seed) : random_(seed) {}

    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

    // A name of two to four syllables and some digits, like the names drivers have.
    std::string Stem() {
        std::string stem;
        const unsigned parts = 2 + Pick(3);
        for (unsigned i = 0; i < parts; ++i) stem += kSyllables[Pick(std::size(kSyllables))];
        if (Pick(2)) stem += std::to_string(Pick(1000));
        return stem;
    }

    std::string Text(std::size_t length) {
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ,;=\"%_-0123456789";
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += kLetters[Pick(sizeof kLetters - 1)];
        return text;
    }

private:
    std::mt19937 random_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// An INF file naming `references` driver files in its copy sections, its source-disk list and
// its service sections, with strings and comments around them.
inline std::string InfText(Maker& maker, const std::vector<std::string>& drivers,
                           unsigned references) {
    std::string text = "; Copyright (c) maker\r\n[Version]\r\nSignature=\"$Windows NT$\"\r\n";
    text += "Class=" + maker.Stem() + "\r\nProvider=%Mfg%\r\nDriverVer=07/01/2001,5.1.2600.0\r\n";
    std::vector<std::string> named;
    for (unsigned i = 0; i < references; ++i) named.push_back(drivers[maker.Pick(drivers.size())]);
    text += "\r\n[Files.Copy]\r\n";
    for (const auto& name : named) text += name + ",,,0x00000002\r\n";
    text += "\r\n[SourceDisksFiles]\r\n";
    for (const auto& name : named) text += name + " = 1,,\r\n";
    text += "\r\n[Driver.Service]\r\nServiceBinary = %12%\\" + named.front() + "\r\n";
    text += "\r\n[Strings]\r\n";
    for (unsigned i = 0; i < 4 + references / 4; ++i) {
        text += maker.Stem() + " = \"" + maker.Text(20 + maker.Pick(40)) + "\"\r\n";
    }
    return text;
}

}  // namespace detail

// Writes the folder into the empty machine folder `machine`.
inline GeneratedWindows GenerateWindowsFolder(const std::filesystem::path& machine,
                                              const WindowsFolderShape& shape = {}) {
    namespace fs = std::filesystem;
    using detail::WriteFile;
    detail::Maker maker(20061);
    GeneratedWindows out;
    out.machine = machine;
    const fs::path windows = out.machine / "drive_c/windows";
    const fs::path system32 = windows / "system32";
    const fs::path drivers = system32 / "drivers";
    const fs::path inf = windows / "inf";
    const fs::path store = system32 / "DriverStore" / "FileRepository";
    const fs::path winsxs = windows / "WinSxS";
    for (const fs::path& folder : {system32, drivers, inf, store, winsxs}) {
        fs::create_directories(folder);
    }

    // Driver files: most in system32 and its drivers folder, the rest in side-by-side folders
    // of a few files each, where the same names come again.
    static const char* kTypes[] = {".dll", ".dll", ".dll", ".sys", ".exe", ".cpl", ".ocx", ".scr"};
    std::vector<std::string> driverNames;
    int written = 0;
    for (int i = 0; i < shape.driverFiles; ++i) {
        const char* type = kTypes[maker.Pick(std::size(kTypes))];
        std::string name = maker.Stem() + type;
        if (maker.Pick(6) == 0) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        fs::path folder = std::string(type) == ".sys" ? drivers : system32;
        if (i % 5 == 4) {
            folder = winsxs / ("x86_" + maker.Stem() + "_6595b64144ccf1df_" + std::to_string(i));
            fs::create_directories(folder);
        }
        while (fs::exists(folder / name)) name = "x" + name;
        WriteFile(folder / name, maker.Text(64 + maker.Pick(1024)));
        driverNames.push_back(name);
        for (char& c : driverNames.back()) c = static_cast<char>(std::tolower(c));
        ++written;
    }

    // INF files: in the inf folder, a tenth again in driver store packages (the same names).
    std::vector<std::string> infNames;
    for (int i = 0; i < shape.infFiles; ++i) {
        const bool packaged = i % 10 == 9;
        std::string name = packaged ? infNames[maker.Pick(infNames.size())]
                                    : (i % 3 ? maker.Stem() : "oem" + std::to_string(i)) + ".inf";
        const unsigned references = i % 1000 == 0 ? 3000 : 2 + maker.Pick(24);
        const std::string text = detail::InfText(maker, driverNames, references);
        fs::path folder = inf;
        if (packaged) {
            folder = store / (maker.Stem() + ".inf_" + std::to_string(i));
            fs::create_directories(folder);
        }
        while (fs::exists(folder / name)) name = "x" + name;
        WriteFile(folder / name, text);
        if (!packaged) infNames.push_back(name);
        ++written;
    }

    // The devices name a third of the INF files, some of them many times over.
    for (int d = 0; d < shape.devices; ++d) {
        std::string name = d % 4 == 0 ? infNames[d % 16] : infNames[maker.Pick(infNames.size())];
        if (maker.Pick(3) == 0) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        out.deviceInfs.push_back(name);
    }
    std::vector<std::string> named;
    for (const auto& name : out.deviceInfs) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(c));
        named.push_back(lower);
    }
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    for (const auto& name : named) {
        out.namedInfs.push_back(inf / name);
        out.infBytes += fs::file_size(inf / name);
    }

    // Everything else: precompiled INF files beside the INF files, catalogues, logs, fonts,
    // help and resource files, spread over the same folders and a few more.
    static const char* kOthers[] = {".pnf", ".cat", ".log", ".txt", ".nls",     ".mui",
                                    ".ttf", ".hlp", ".bmp", ".xml", ".manifest"};
    const fs::path elsewhere[] = {windows, windows / "Fonts", windows / "Help", windows / "Media",
                                  windows / "Logs"};
    for (const fs::path& folder : elsewhere) fs::create_directories(folder);
    for (int i = 0; written < shape.files; ++i, ++written) {
        const char* type = kOthers[maker.Pick(std::size(kOthers))];
        fs::path folder;
        switch (maker.Pick(6)) {
            case 0:
                folder = inf;
                break;
            case 1:
            case 2:
                folder = system32;
                break;
            case 3:
                folder = drivers;
                break;
            default:
                folder = elsewhere[maker.Pick(std::size(elsewhere))];
        }
        WriteFile(folder / (maker.Stem() + "_" + std::to_string(i) + type), maker.Text(32));
    }
    return out;
}

}  // namespace tandrel::bench
