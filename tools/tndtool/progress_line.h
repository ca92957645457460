#pragma once
// The one progress line tndtool keeps on a terminal while the program works: written in place
// (carriage return, the text, clear to the end of the line), within the terminal's width, and
// cleared before anything else is written to the stream it shares and when it ends.

#include <memory>
#include <ostream>
#include <string>

#include "app/progress_watch.h"

namespace tandrel::tool {

// "512 B", "1.5 KiB", "3.0 MiB".
std::string ByteCount(std::int64_t bytes);
// "0:07", "12:30": minutes and seconds.
std::string MinutesSeconds(std::int64_t seconds);

// The line for `progress` in at most `columns` characters (code points; control characters
// shown as "?"): the step, then the file and its counts, the step shortened first.
// "" when there is nothing to show.
std::string ProgressLineText(const WorkProgress& progress, int columns);

// The columns of the terminal on `fd`, 80 when it does not say.
int TerminalColumns(int fd);

// True when tndtool shows progress: standard error is a terminal and --quiet was not given.
bool ShowsProgress(bool quiet);

class ProgressLine {
public:
    // Writes to the terminal on `fd`; text written to `shared` (the stream on the same
    // terminal) clears the line first while this lives.
    ProgressLine(int fd, std::ostream& shared);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Draws the line for `progress` in place of the one shown, unless it reads the same; an
    // empty one clears it.
    void Show(const WorkProgress& progress);
    // Removes the line shown, if any: "\r\x1b[K".
    void Clear();

private:
    class ClearingBuffer;
    void Write(const std::string& bytes);

    int fd_;
    std::string shown_;
    std::ostream& shared_;
    std::streambuf* sharedBuffer_;
    std::unique_ptr<ClearingBuffer> clearing_;
};

// A run's progress on standard error while it lives, when ShowsProgress(quiet) holds; nothing
// otherwise.
class TerminalProgress {
public:
    // The analysis or apply run of a program.
    TerminalProgress(MainProgram& program, bool quiet);
    // The device detection alone on `state`.
    TerminalProgress(const RunState& state, bool quiet);

    // Ends it: the line is cleared and nothing is shown any more (before the output is written).
    void End();

private:
    // Declared first: the watch that feeds it goes before it.
    std::unique_ptr<ProgressLine> line_;
    std::unique_ptr<ProgressWatch> watch_;
};

}  // namespace tandrel::tool
