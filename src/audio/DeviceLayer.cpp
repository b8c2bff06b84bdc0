/*
 * Turns device names into stored ids and back, and makes repeated names distinct: uniqueNames
 * yields identifiers, hexId encodes one byte by byte, and unhexId rejects a whole id at the first
 * bad digit.
 */
#include "audio/DeviceLayer.h"

#include <map>

namespace qbk {

std::string hexId(std::string_view identifier) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(identifier.size() * 2);
    for (unsigned char c : identifier) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhexId(std::string_view id) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // An odd length cannot be whole bytes. Upper-case digits fail too, since hexId writes only
    // lower case.
    if (id.size() % 2) return {};
    std::string out;
    out.reserve(id.size() / 2);
    for (std::size_t i = 0; i < id.size(); i += 2) {
        int hi = value(id[i]), lo = value(id[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::vector<std::string> uniqueNames(const std::vector<std::string>& names) {
    std::map<std::string, int> seen;
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        // The count includes this occurrence: "A", "B", "A" gives "A", "B", "A#2".
        int n = ++seen[name];
        out.push_back(n == 1 ? name : name + "#" + std::to_string(n));
    }
    return out;
}

} // namespace qbk
