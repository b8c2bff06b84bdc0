/*
 * Builds the https address of the manifest from two optional settings, each falling back by itself
 * to its built-in value. hostAndPort() and plainPath() vet the settings, so what is joined is a
 * bare host, an optional port and a path.
 */
#include "update/UpdateSite.h"

#include "res/Paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace qbk::update {

namespace {

bool hostAndPort(std::string_view value) {
    std::string_view host = value;
    if (auto colon = value.rfind(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        const auto port = value.substr(colon + 1);
        // At most five digits, so the number fits an int; the range check then refuses "0" and
        // "70000".
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const int number = std::atoi(std::string(port).c_str());
        if (number < 1 || number > 65535) return false;
    }
    // Letters, digits, dots and hyphens only: a slash, an "@" or a second colon is refused, so the
    // value cannot bring its own path or user name.
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
}

bool plainPath(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.size() <= 2048 &&
           std::all_of(path.begin(), path.end(), [](char c) {
               // Printable ASCII without spaces. "#" would begin a fragment; "?" passes, so a
               // query is allowed.
               return static_cast<unsigned char>(c) > 0x20 &&
                      static_cast<unsigned char>(c) < 0x7f && c != '#' && c != '\\';
           });
}

} // namespace

std::optional<std::string> manifestAddress(const char* site, const char* path) {
    std::string host = kBuiltInSite;
    if (site && *site) {
        // Compared exactly and before the host check, which "off" would pass as a name.
        if (std::string_view(site) == "off") return std::nullopt;
        if (hostAndPort(site))
            host = site;
        else
            qbk::log("update: QBK_UPDATE_SITE is not a host, the built-in site is used");
    }
    std::string where = kBuiltInManifestPath;
    if (path && *path) {
        if (plainPath(path))
            where = path;
        else
            qbk::log("update: QBK_UPDATE_PATH is not a path, the built-in path is used");
    }
    return "https://" + host + where;
}

std::optional<std::string> manifestAddressFromEnvironment() {
    // An unset variable comes as null, which counts as empty: the built-in value is used and
    // nothing is logged.
    return manifestAddress(std::getenv("QBK_UPDATE_SITE"), std::getenv("QBK_UPDATE_PATH"));
}

} // namespace qbk::update
