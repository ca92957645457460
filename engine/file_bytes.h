#pragma once
// Whole-file reading and writing of byte buffers. Paths are the program's Windows paths, or host
// paths for the Host functions.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/byte_buffer.h"
#include "platform/file_descriptor.h"
#include "platform/outcome.h"

namespace tandrel {

namespace platform {
class Machine;
}

// The buffer becomes the whole file, or its first `maxBytes` bytes; a failure and one 0 byte when
// it is missing, empty, not a regular file or unreadable. Only regular files are read: a FIFO or
// a device where a file should be is refused without waiting for a writer.
Outcome ReadFileBytes(const platform::Machine& machine, const std::string& path, ByteBuffer& buffer,
                      std::size_t maxBytes = static_cast<std::size_t>(-1));
Outcome ReadHostFileBytes(const std::filesystem::path& path, ByteBuffer& buffer,
                          std::size_t maxBytes = static_cast<std::size_t>(-1));

// Replaces the file by the buffer's bytes; success only when the written size is confirmed. The
// bytes go first into a temporary file beside it, named after it with `temporaryMark` and six
// random characters, so a failed write leaves the previous file as it was.
Outcome WriteFileBytes(const platform::Machine& machine, const std::string& path,
                       const ByteBuffer& buffer);
Outcome WriteHostFileBytes(const std::filesystem::path& path, const ByteBuffer& buffer,
                           std::string_view temporaryMark = ".tnd");

// The cause of a read that found a file of 0 bytes, which counts as missing everywhere.
inline constexpr std::string_view kEmptyFileCause = "the file is empty";

// A regular file opened for reading, never waiting on a FIFO or device: the descriptor, or a
// failure that says why ("not a regular file", the errno text).
Outcome OpenRegularFile(const std::filesystem::path& path, platform::FileDescriptor& fd);

// The place below the machine's root of a Windows path (see MachineRoot::Locate).
Outcome LocateMachinePath(const platform::Machine& machine, const std::string& path,
                          std::string& relative);

// A regular file of the machine opened for reading, as OpenRegularFile: what is checked through
// this descriptor is what is later read or copied, whatever is put at the path meanwhile.
Outcome OpenMachineFile(const platform::Machine& machine, const std::string& path,
                        platform::FileDescriptor& fd);
// A folder of the machine opened as a directory descriptor, for work done relative to it; with
// `create`, one missing last level is made first. A failure says why.
Outcome OpenMachineFolder(const platform::Machine& machine, const std::string& path, bool create,
                          platform::FileDescriptor& folder);

}  // namespace tandrel
