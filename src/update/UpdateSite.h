#pragma once
// Where the update manifest is: https://<host>[:port]<path>. The host is
// QBK_UPDATE_SITE ("host" or "host:port"; "off" turns checks off), else the
// built-in site; the path is QBK_UPDATE_PATH, else the built-in path.

#include <optional>
#include <string>

namespace qbk::update {

inline constexpr const char* kBuiltInSite = "quellbeck.net";
// Each platform asks for its own manifest (the build names it: Windows
// "/telechargement/windows/latest.json", Linux "/telechargement/linux/latest.json"),
// so that one never downloads the other's package.
inline constexpr const char* kBuiltInManifestPath = QBK_MANIFEST_PATH;

// The manifest's address, or nothing when checks are off. A value that is
// not a host with an optional port, or a path that does not start with "/",
// is logged and the built-in one is used.
std::optional<std::string> manifestAddress(const char* site, const char* path);
std::optional<std::string> manifestAddressFromEnvironment();

} // namespace qbk::update
