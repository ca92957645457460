#include "tools/tndtool/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

namespace tandrel::tool {
namespace {

constexpr const char* kClearLine = "\r\x1b[K";
// Fewer columns than this leave no room for a shortened step.
constexpr int kLeastStepColumns = 8;
constexpr std::string_view kEllipsis = "...";

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The columns `text` takes: one per code point.
int Columns(std::string_view text) {
    int columns = 0;
    for (const char c : text) columns += IsContinuationByte(c) ? 0 : 1;
    return columns;
}

// The first `columns` code points of `text`.
std::string_view Cut(std::string_view text, int columns) {
    if (columns <= 0) return {};
    std::size_t end = 0;
    for (int taken = 0; end < text.size(); ++end) {
        if (!IsContinuationByte(text[end]) && taken++ == columns) break;
    }
    return text.substr(0, end);
}

// `text` in at most `columns` columns, "..." at the end when it was shortened.
std::string Fit(std::string_view text, int columns) {
    if (Columns(text) <= columns) return std::string(text);
    if (columns <= static_cast<int>(kEllipsis.size())) return std::string(Cut(text, columns));
    return std::string(Cut(text, columns - static_cast<int>(kEllipsis.size()))) +
           std::string(kEllipsis);
}

// Control characters of names from the registry or a server never reach the terminal.
std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return out;
}

// "1.5 MiB of 3.0 MiB, 750.0 KiB/s, 0:02 left", "120 of 800 files".
std::string Counts(const WorkProgress& progress) {
    if (!progress.unit.empty()) {
        std::string text = std::to_string(progress.done);
        if (progress.total > 0) text += " of " + std::to_string(progress.total);
        return text + " " + progress.unit;
    }
    if (progress.file.empty() || (progress.done == 0 && progress.total == 0)) return {};
    std::string text = ByteCount(progress.done);
    if (progress.total > 0) text += " of " + ByteCount(progress.total);
    if (progress.rate > 0) {
        text += ", " + ByteCount(progress.rate) + "/s";
        if (progress.total >= progress.done) {
            const std::int64_t left = progress.total - progress.done;
            text += ", " + MinutesSeconds((left + progress.rate - 1) / progress.rate) + " left";
        }
    }
    return text;
}

// Draws what the watch sees on the line.
ProgressWatch::Show ShowOn(ProgressLine& line) {
    return [&line](const WorkProgress& progress) { line.Show(progress); };
}

}  // namespace

std::string ByteCount(std::int64_t bytes) {
    constexpr std::int64_t kKiB = 1024;
    if (bytes < kKiB) return std::to_string(bytes) + " B";
    char text[32];
    if (bytes < kKiB * kKiB) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / kKiB);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (kKiB * kKiB));
    }
    return text;
}

std::string MinutesSeconds(std::int64_t seconds) {
    const std::int64_t rest = seconds % 60;
    return std::to_string(seconds / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

std::string ProgressLineText(const WorkProgress& progress, int columns) {
    const std::string step = Printable(progress.step);
    const std::string file = Printable(progress.file);
    const std::string counts = Counts(progress);
    std::string tail = file;
    if (!counts.empty()) tail += (tail.empty() ? "" : "  ") + counts;
    if (step.empty()) return std::string(Cut(tail, columns));
    if (tail.empty()) return Fit(step, columns);
    // The step gives way first: the file and its counts are what moves.
    const int room = columns - Columns(tail) - 2;
    if (room < kLeastStepColumns) return std::string(Cut(tail, columns));
    return Fit(step, room) + "  " + tail;
}

int TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

bool ShowsProgress(bool quiet) {
    return !quiet && ::isatty(STDERR_FILENO) == 1;
}

// Passes everything on to the stream's own buffer, clearing the line before.
class ProgressLine::ClearingBuffer : public std::streambuf {
public:
    ClearingBuffer(ProgressLine& line, std::streambuf* target) : line_(line), target_(target) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        line_.Clear();
        return target_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        line_.Clear();
        return target_->sputn(text, size);
    }
    int sync() override { return target_->pubsync(); }

private:
    ProgressLine& line_;
    std::streambuf* target_;
};

ProgressLine::ProgressLine(int fd, std::ostream& shared)
    : fd_(fd), shared_(shared), sharedBuffer_(shared.rdbuf()) {
    clearing_ = std::make_unique<ClearingBuffer>(*this, sharedBuffer_);
    shared_.rdbuf(clearing_.get());
}

ProgressLine::~ProgressLine() {
    shared_.rdbuf(sharedBuffer_);
    Clear();
}

void ProgressLine::Show(const WorkProgress& progress) {
    // One column stays free: a line that fills the last one leaves some terminals waiting to
    // wrap.
    const std::string text = ProgressLineText(progress, TerminalColumns(fd_) - 1);
    if (text == shown_) return;
    if (text.empty()) {
        Clear();
        return;
    }
    Write("\r" + text + "\x1b[K");
    shown_ = text;
}

void ProgressLine::Clear() {
    if (shown_.empty()) return;
    Write(kClearLine);
    shown_.clear();
}

void ProgressLine::Write(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A terminal that went away takes no progress; the work goes on.
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

TerminalProgress::TerminalProgress(MainProgram& program, bool quiet) {
    if (!ShowsProgress(quiet)) return;
    line_ = std::make_unique<ProgressLine>(STDERR_FILENO, std::cerr);
    watch_ = std::make_unique<ProgressWatch>(program, ShowOn(*line_));
}

TerminalProgress::TerminalProgress(const RunState& state, bool quiet) {
    if (!ShowsProgress(quiet)) return;
    line_ = std::make_unique<ProgressLine>(STDERR_FILENO, std::cerr);
    watch_ = std::make_unique<ProgressWatch>(state, ShowOn(*line_));
}

void TerminalProgress::End() {
    watch_.reset();
    line_.reset();
}

}  // namespace tandrel::tool
