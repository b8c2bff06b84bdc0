#include "update/Version.h"

#include "res/Platform.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

namespace qbk::update {

namespace {
// Kept in the binary as written, so that the updater can tell which version a
// downloaded program is without running it (programVersionOf).
[[gnu::used]] constexpr char kVersionMark[] = "QBK_PROGRAM_VERSION=" QBK_PROGRAM_VERSION;
constexpr std::size_t kMarkPrefix = 20;
} // namespace

std::string_view programVersion() {
    return std::string_view(kVersionMark).substr(kMarkPrefix);
}

std::string programVersionOf(const std::filesystem::path& program) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::openForReading(program),
                                                       &std::fclose);
    if (!in) return {};
    const std::string_view needle(kVersionMark, kMarkPrefix);
    auto versionChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    };
    // Read in blocks that overlap by a mark's length, so none is cut.
    constexpr std::size_t kBlock = 1 << 20;
    constexpr std::size_t kKeep = kMarkPrefix + 33;
    std::string window;
    std::vector<char> block(kBlock);
    for (bool more = true; more;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), in.get());
        if (got == 0) break;
        more = got == block.size();
        window.append(block.data(), got);
        for (std::size_t at = window.find(needle); at != std::string::npos;
             at = window.find(needle, at + 1)) {
            std::size_t end = at + kMarkPrefix;
            while (end < window.size() && end - at - kMarkPrefix <= 32 && versionChar(window[end]))
                ++end;
            if (end == window.size() && more) break; // may go on in the next block
            const std::string version = window.substr(at + kMarkPrefix, end - at - kMarkPrefix);
            // The needle itself sits in the reading code, followed by no version.
            if (!version.empty() && std::isdigit(static_cast<unsigned char>(version[0])) &&
                versionFitsFileName(version))
                return version;
        }
        if (window.size() > kKeep) window.erase(0, window.size() - kKeep);
    }
    return {};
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
