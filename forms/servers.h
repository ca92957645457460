#pragma once
// The three servers of the system: the maker's web server, the maker's file mirror and the
// download host. Hosts live under the reserved .example domain; TANDREL_WEB_URL,
// TANDREL_MIRROR_URL and TANDREL_DOWNLOAD_URL replace scheme, host and port (demo and tests).

#include <string>
#include <string_view>

namespace tandrel {

enum class Server { Web, Mirror, Download };

// The name the windows show for the maker's web site.
inline constexpr std::string_view kMakerSiteName = "www.orvane.example";

// The driver database on the download host: every first fetch and every Retry.
inline constexpr std::string_view kDriverDatabasePrimaryPath =
    "/send/file/307353-1YG8/tandrel.db.bit";

// Scheme, host and port of a server, without a trailing "/".
std::string ServerBase(Server server);

// The server's base followed by `path` (which starts with "/").
std::string ServerUrl(Server server, std::string_view path);

// The maker's home page.
std::string MakerHomePage();

}  // namespace tandrel
