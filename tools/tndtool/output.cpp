#include "tools/tndtool/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_descriptor.h"

namespace tandrel::tool {

namespace fs = std::filesystem;

bool WriteFileAtomically(const fs::path& out, const ByteBuffer& bytes) {
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    std::string temporary = out.string() + ".tmpXXXXXX";
    platform::FileDescriptor fd(::mkstemp(temporary.data()));
    if (!fd.Valid()) return false;
    bool ok = fd.WriteAll(bytes.data(), bytes.size());
    ok = ::fchmod(fd.Get(), 0644) == 0 && ok;
    ok = ::fsync(fd.Get()) == 0 && ok;
    ok = fd.Close() && ok;
    if (ok) ok = std::rename(temporary.c_str(), out.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace tandrel::tool
