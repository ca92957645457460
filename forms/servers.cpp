#include "forms/servers.h"

#include <cstdlib>

namespace tandrel {
namespace {

struct ServerEntry {
    const char* variable;
    const char* base;
};

ServerEntry Entry(Server server) {
    switch (server) {
        case Server::Web:
            return {"TANDREL_WEB_URL", "http://www.orvane.example"};
        case Server::Mirror:
            return {"TANDREL_MIRROR_URL", "http://mirror.orvane.example"};
        case Server::Download:
            return {"TANDREL_DOWNLOAD_URL", "http://download.tandrel.example"};
    }
    return {"", ""};
}

}  // namespace

std::string ServerBase(Server server) {
    const ServerEntry entry = Entry(server);
    std::string base = entry.base;
    if (const char* value = std::getenv(entry.variable); value && *value) base = value;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string ServerUrl(Server server, std::string_view path) {
    std::string url = ServerBase(server);
    url += path;
    return url;
}

std::string MakerHomePage() {
    return ServerUrl(Server::Web, "/");
}

}  // namespace tandrel
