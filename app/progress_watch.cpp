/*
 * Builds a snapshot of the work under way from the program's state, and hands it to a display
 * whenever the program yields. The constructors put Pump in front of the message pump already
 * installed. For a whole program they also hook the transfer control's trace, so each request
 * records its file and whether it goes over FTP. Pump shows Observe's result at most once per
 * interval, and the destructor puts the earlier pump back and clears the trace.
 */
#include "app/progress_watch.h"

#include <algorithm>

#include "actions/action_context.h"
#include "app/main_program.h"
#include "engine/transfer/internet.h"
#include "forms/manager.h"
#include "forms/saved_results.h"
#include "platform/codepage.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

// A label's caption as it reads: "&&" shows one "&".
std::string CaptionText(const std::string& caption) {
    std::string text;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        text += caption[i];
        // Only the second '&' of a doubled pair is skipped, so "A&&B" reads "A&B" while a lone '&'
        // stays.
        if (caption[i] == '&' && i + 1 < caption.size() && caption[i + 1] == '&') ++i;
    }
    return platform::AnsiToUtf8(text);
}

// The remote file of an FTP "GET name \"local path\"" command; "" for other commands.
std::string FtpGetFileName(std::string_view command) {
    if (!command.starts_with("GET ")) return {};
    std::string_view name = command.substr(4);
    // Cuts the quoted local path at its last ` "`; without one, rfind gives npos and the whole
    // rest is kept.
    name = name.substr(0, name.rfind(" \""));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    // `GET "dir/a.bin" "C:\x"` gives "a.bin"; with no '/', npos + 1 wraps to 0 and the whole name
    // is kept.
    return std::string(name.substr(name.rfind('/') + 1));
}

bool IsFtp(std::string_view url) {
    return platform::AnsiLower(url.substr(0, 4)) == "ftp:";
}

}  // namespace

std::string UrlFileName(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        const std::size_t path = url.find('/', scheme + 3);
        url = path == std::string_view::npos ? std::string_view() : url.substr(path);
    }
    return std::string(url.substr(url.rfind('/') + 1));
}

ProgressWatch::ProgressWatch(MainProgram& program, Show show, std::chrono::milliseconds interval)
    : program_(&program), state_(program.state), show_(std::move(show)), interval_(interval) {
    program.manager.Internet.SetTrace([this](std::string_view url, std::string_view operation) {
        ftp_ = IsFtp(url);
        if (ftp_) {
            transferFile_ = FtpGetFileName(operation);
        } else {
            // Any other HTTP operation clears the file, so Observe shows no transfer for it.
            transferFile_ = operation.empty() || operation == "GET" ? UrlFileName(url) : "";
        }
    });
    Install();
}

ProgressWatch::ProgressWatch(const RunState& state, Show show, std::chrono::milliseconds interval)
    : state_(state), show_(std::move(show)), interval_(interval) {
    Install();
}

ProgressWatch::~ProgressWatch() {
    // Restoring the replaced pump first means Pump is no longer called once this object is
    // destroyed.
    platform::SetMessagePump(std::move(previousPump_));
    if (program_) program_->manager.Internet.SetTrace({});
}

void ProgressWatch::Install() {
    previousPump_ = platform::SetMessagePump([this] { Pump(); });
}

void ProgressWatch::Pump() {
    // The earlier pump runs on every yield, even when this one's interval has not yet passed.
    if (previousPump_) previousPump_();
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < interval_) return;
    last_ = now;
    show_(Observe());
}

WorkProgress ProgressWatch::Observe() const {
    WorkProgress progress;
    if (!program_) {
        const StringTable& devices = state_.DeviceTable;
        progress.step = "Detecting devices";
        // An empty first cell counts as no devices found.
        progress.done = devices.Cell(0, 0).empty() ? 0 : devices.RowCount();
        progress.unit = "devices";
        return progress;
    }

    // The row an action works on is marked in the working colour, its followers with "_".
    const ListView& list = program_->manager.FormListView[0];
    for (std::size_t row = 0; row < list.items.size(); ++row) {
        const ListItem& item = list.items[row];
        const ListSubItem& status = item.SubItem(kResultsStatusColumn);
        if (!status.bold || status.foreColor != kWorkingStatusColor || status.text.starts_with('_'))
            continue;
        progress.step = "Row " + std::to_string(row + 1) + ", " + platform::AnsiToUtf8(item.text) +
                        ": " + platform::AnsiToUtf8(status.text);
        break;
    }
    // The status label is used only when no row is marked and the analysing page is showing.
    if (progress.step.empty() && state_.CurrentPage == kAnalysingPage)
        progress.step = CaptionText(program_->manager.FormLabel[kAnalysingStatusLabel].caption);

    Internet& control = program_->manager.Internet;
    const int code = control.ResponseCode();
    // Transfer values are read only while the control reports requesting or receiving, and only
    // for a request that names a file.
    if (!transferFile_.empty() && (code == kResponseRequesting || code == kResponseReceiving)) {
        const TransferProgress& values = control.Progress();
        progress.file = transferFile_;
        // Negative totals, counts and rates are clamped to 0.
        progress.total = std::max(0, values.ProgressTotal);
        // An HTTP transfer's values are its own once its body comes (it announces the size
        // then); an FTP one starts them at 0 before it asks the size.
        if (ftp_ || progress.total > 0) progress.done = std::max(0, values.ProgressDone);
        // A rate is reported only once some bytes have arrived.
        if (progress.done > 0) progress.rate = std::max(0, values.ProgressRate);
    } else if (state_.driverFileScan.total > 0) {
        progress.done = state_.driverFileScan.checked;
        progress.total = state_.driverFileScan.total;
        progress.unit = "files";
    }
    return progress;
}

}  // namespace tandrel
