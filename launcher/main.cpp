// tnplanner: runs at log-on, starts Tandrel as the Schedule setting says, and ends.
#include <cstring>

#include "engine/version.h"
#include "launcher/launcher.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
    // The autostart entry gives no argument; "--version" answers and starts nothing.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return tandrel::PrintVersion("tnplanner");
    tandrel::platform::Machine machine(tandrel::platform::MachineFolderFromEnvironment());
    return tandrel::RunLauncher(machine);
}
