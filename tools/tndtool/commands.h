#pragma once
// The commands of tndtool. Each takes the arguments after its own words and returns the exit
// status: 0 success, 1 a check that failed (verify), 2 bad input (one line on standard error),
// 3 an analysis that could not finish.

#include <cstddef>
#include <string>
#include <vector>

namespace tandrel::tool {

using Arguments = std::vector<std::string>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitCheckFailed = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitNotCompleted = 3;
// analyse and apply: another run (the window or another tndtool) is working on the machine.
inline constexpr int kExitAnotherRun = 4;
// analyse: everything worked, but the driver database is older than the program accepts without
// a warning.
inline constexpr int kExitOldDatabase = 5;

// The whole command line after the program name: finds the command and runs it. Callers in
// the same process may pass arguments no command line can carry; an argument holding a NUL byte
// is refused, since a path would be cut at it.
int RunTool(const Arguments& args);

int RunTableCat(const Arguments& args);
int RunTableMake(const Arguments& args);
int RunB222Encode(const Arguments& args);
int RunB222Decode(const Arguments& args);
int RunRegWalk(const Arguments& args);
int RunKeygen(const Arguments& args);
int RunSign(const Arguments& args);
int RunVerify(const Arguments& args);
int RunDbBuild(const Arguments& args);
int RunInventory(const Arguments& args);
int RunAnalyse(const Arguments& args);
int RunApply(const Arguments& args);
int RunFingerprint(const Arguments& args);
int RunIntegrityBuild(const Arguments& args);
int RunDriverFileMake(const Arguments& args);
int RunOfflineMake(const Arguments& args);

// Prints "tndtool: <message>" on standard error and returns kExitBadInput.
int Fail(const std::string& message);

// Takes the value after the option at args[i] into `value` and moves i onto it; false when it is
// missing, empty or the option was given before (`value` not empty).
bool TakeValue(const Arguments& args, std::size_t& i, std::string& value);

// Flushes standard output; `status`, or Fail's when the output could not be written.
int FlushOutput(int status = kExitOk);

// Fail with "usage: " and the usage line of the command that `run` runs.
int FailUsage(int (*run)(const Arguments&));

}  // namespace tandrel::tool
