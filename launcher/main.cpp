// tnplanner: runs at log-on, starts Tandrel as the Schedule setting says, and ends.
#include "launcher/launcher.h"

int main() {
    return tandrel::RunLauncher();
}
