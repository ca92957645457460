// The helper child of the tests that start programs. Its arguments are never read as options
// (tests check them exactly), so it takes its modes from the environment:
//   TANDREL_CHILD_RECORD=FILE     writes argv[1..] into FILE, each argument followed by a NUL
//                                 (written beside and renamed, so a reader sees all or nothing)
//   TANDREL_CHILD_FD_RECORD=FILE  writes the numbers of its open descriptors above 2, one a line
//   TANDREL_CHILD_SLEEP_MS=N      sleeps N milliseconds before it ends
//   TANDREL_CHILD_EXIT=N          ends with exit code N (default 0)

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool WriteAtomically(const std::string& path, const std::string& bytes) {
    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "wbe");
    if (!out) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !ok) return false;
    return std::rename(part.c_str(), path.c_str()) == 0;
}

std::string OpenDescriptors() {
    std::string out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return out;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == own) continue;
        out += std::to_string(fd) + "\n";
    }
    ::closedir(dir);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("TANDREL_CHILD_FD_RECORD")) {
        if (!WriteAtomically(path, OpenDescriptors())) return 101;
    }
    if (const char* path = std::getenv("TANDREL_CHILD_RECORD")) {
        std::string bytes;
        for (int i = 1; i < argc; ++i) {
            bytes += argv[i];
            bytes.push_back('\0');
        }
        if (!WriteAtomically(path, bytes)) return 100;
    }
    if (const char* ms = std::getenv("TANDREL_CHILD_SLEEP_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    }
    const char* code = std::getenv("TANDREL_CHILD_EXIT");
    return code ? std::atoi(code) : 0;
}
