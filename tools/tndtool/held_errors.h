#pragma once
// Standard error held while a machine is read.

#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace tandrel::tool {

// The platform reports a registry file that did not load on standard error, as the program.
// The tool speaks for itself: those lines are held while the machine is read and said again
// under its name, unless the tool replaces them by its own error.
class HeldErrors {
public:
    HeldErrors() : saved_(std::cerr.rdbuf(held_.rdbuf())) {}
    ~HeldErrors() { Release(); }
    HeldErrors(const HeldErrors&) = delete;
    HeldErrors& operator=(const HeldErrors&) = delete;

    void Drop() {
        Restore();
        held_.str({});
    }

    void Release() {
        Restore();
        std::istringstream lines(held_.str());
        held_.str({});
        for (std::string line; std::getline(lines, line);) {
            for (const std::string_view name : {"tandrel: ", "tndtool: "}) {
                if (line.rfind(name, 0) == 0) line.erase(0, name.size());
            }
            std::cerr << "tndtool: " << line << '\n';
        }
    }

private:
    void Restore() {
        if (saved_) std::cerr.rdbuf(saved_);
        saved_ = nullptr;
    }

    std::ostringstream held_;
    std::streambuf* saved_;
};

}  // namespace tandrel::tool
