#include "update/Version.h"

#include <cctype>
#include <climits>

namespace qbk::update {

std::string_view programVersion() {
    return QBK_PROGRAM_VERSION;
}

namespace {

// Reads an optionally signed decimal like scanf's %d after leading spaces;
// false when no digit follows.
bool readInt(std::string_view text, std::size_t& at, long long& value) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        if (value < 1'000'000'000) value = value * 10 + (text[at] - '0');
        ++at;
    }
    if (negative) value = -value;
    return true;
}

} // namespace

int versionNumber(std::string_view text) {
    std::size_t at = 0;
    long long major = 0;
    long long minor = 0;
    if (!readInt(text, at, major)) return 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!readInt(text, at, minor)) minor = 0;
    }
    const long long number = major * 100 + minor;
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

bool versionFitsFileName(std::string_view text) {
    if (text.empty() || text.size() > 32 || text.front() == '.') return false;
    for (char c : text) {
        const bool ok =
            std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

} // namespace qbk::update
