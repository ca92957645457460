#pragma once
// Starting programs and opening documents, folders and web pages.

#include <string>

#include "engine/system_info.h"

namespace tandrel {

// Starts `command` (a Windows path, our own program or a document/web address) with the
// argument text. Non-empty arguments become " " + trimmed arguments, in the caller's text too.
// Falls back to the shell's open. True when a program or document was started.
bool RunProgram(const std::string& command, std::string& arguments);

// Opens a folder, document or web address the way the explorer does; `quote` puts the target
// in double quotes first.
void OpenWithExplorer(const SystemInfo& info, const std::string& target, bool quote);

}  // namespace tandrel
