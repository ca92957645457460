#pragma once
// What the window would show of the work under way, for a display outside it: tndtool's
// progress line on a terminal. The watch reads the same state the window's widgets show (the
// analysing page's status, the row an action marked as worked on, the transfer values the
// progress dialog reads) whenever the program yields, as the window's message pump would.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "forms/run_state.h"

namespace tandrel {

class MainProgram;

struct WorkProgress {
    // What is being done, in UTF-8: the results row being worked on, else the analysing page's
    // status; "" when nothing says.
    std::string step;
    // The file a transfer is bringing; "" while none runs.
    std::string file;
    // While a transfer runs: bytes received, the bytes expected and the rate in bytes per
    // second, a 0 total or rate not known. Else items counted (`unit` names them: "files"),
    // a 0 total not known.
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::int64_t rate = 0;
    std::string unit;

    friend bool operator==(const WorkProgress&, const WorkProgress&) = default;
};

// "tandrel.db.bit" for "http://host/send/file/tandrel.db.bit?x=1": the last part of a URL's
// path, without query or fragment.
std::string UrlFileName(std::string_view url);

class ProgressWatch {
public:
    using Show = std::function<void(const WorkProgress&)>;
    static constexpr std::chrono::milliseconds kInterval{100};

    // Follows a program's run: installs the message pump and the trace of its transfer control
    // (the control's trace is empty again when the watch goes, the pump the one it replaced).
    // `show` gets what the window shows at most once per `interval`.
    ProgressWatch(MainProgram& program, Show show, std::chrono::milliseconds interval = kInterval);
    // Follows the device detection alone on `state`: the devices found.
    ProgressWatch(const RunState& state, Show show, std::chrono::milliseconds interval = kInterval);
    ~ProgressWatch();
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;

    // What the window shows now.
    WorkProgress Observe() const;

private:
    void Install();
    void Pump();

    MainProgram* program_ = nullptr;
    const RunState& state_;
    Show show_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point last_{};
    std::function<void()> previousPump_;
    // The file of the control's last request that fetches one, "" after another kind; and
    // whether it goes over FTP, whose transfers publish their values before the size is known.
    std::string transferFile_;
    bool ftp_ = false;
};

}  // namespace tandrel
