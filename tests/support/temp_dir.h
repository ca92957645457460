#pragma once
// Test helpers: a temporary folder removed at the end of the test, copies of sample machines,
// and small file utilities. Tests never write into the working directory.

#include <filesystem>
#include <string>
#include <string_view>

namespace tandrel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::filesystem::path SourceDir();
std::filesystem::path SamplesDir();
std::filesystem::path TestDataDir();

// Copies samples/<name> into `target` (which must not exist yet) and returns it.
std::filesystem::path CopySampleMachine(std::string_view name, const std::filesystem::path& target);

std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tandrel::test
