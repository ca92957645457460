#pragma once
// What the tests that start programs share: the helper child program (child_program.cpp, modes
// set through the environment), a scoped environment variable, and reading what a child wrote.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tandrel::test {

inline const std::filesystem::path& ChildProgram() {
    static const std::filesystem::path path = TANDREL_CHILD_PROGRAM;
    return path;
}

// Sets (or with nullopt removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The arguments a child recorded (TANDREL_CHILD_RECORD): each one ends in a NUL.
inline std::vector<std::string> SplitRecord(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            out.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Whether `ready` holds for the file within the time, looked at every few milliseconds.
template <typename Ready>
bool AwaitPath(const std::filesystem::path& file, std::chrono::milliseconds timeout, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The contents of a file that a program nobody can wait for writes (it was started without
// handing out its id), once it holds something; nullopt when it does not within the time. A
// shell's `echo line > file` makes the file empty first and writes the line after, so a file
// that merely exists may still be on its way.
inline std::optional<std::string> AwaitFile(
    const std::filesystem::path& file,
    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const bool written = AwaitPath(file, timeout, [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::file_size(path, error) > 0 && !error;
    });
    if (!written) return std::nullopt;
    return ReadWholeFile(file);
}

// The record of a child nobody can wait for, once it appears; nullopt when it does not within
// the time. Records are renamed into place whole, and one of no arguments is empty.
inline std::optional<std::vector<std::string>> AwaitRecord(
    const std::filesystem::path& record,
    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const bool renamed = AwaitPath(record, timeout, [](const std::filesystem::path& path) {
        return std::filesystem::exists(path);
    });
    if (!renamed) return std::nullopt;
    return SplitRecord(ReadWholeFile(record));
}

}  // namespace tandrel::test
