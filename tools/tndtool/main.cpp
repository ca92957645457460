// tndtool: the maker's command-line tool.

#include <iostream>
#include <string>
#include <vector>

#include "tools/tndtool/commands.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return tandrel::tool::RunTool(tandrel::tool::Arguments(argv + 1, argv + argc));
}
