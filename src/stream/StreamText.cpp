/*
 * Stateless text helpers for radio streams: they turn bytes of uncertain encoding into clean
 * UTF-8, pick addresses out of playlists and titles out of metadata, and take addresses apart.
 * When a response looks like a playlist, StreamPlayer converts its body with toUtf8 and tries what
 * playlistAddresses returns, in order. Titles and station names go through heardText before they
 * are shown, spoken or logged. Addresses are handled as plain text, and nothing here opens a
 * connection.
 */
#include "stream/StreamText.h"

#include "res/Utf8.h"

#include <array>
#include <cstdio>
#include <vector>

namespace qbk {

namespace {

// Windows-1252 for 0x80..0x9F; its five undefined positions keep their value.
constexpr std::array<char32_t, 32> kCp1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

// Text that decodes as UTF-8 throughout is returned unchanged. One bad sequence makes the whole
// text count as single-byte, so encodings are not mixed within a result: 0xE9 becomes U+00E9, and
// 0x80 to 0x9F go through the table.
std::string toUtf8(std::string_view text) {
    bool valid = true;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decodeUtf8(text, i);
        if (c.length == 0) {
            valid = false;
            break;
        }
        i += c.length;
    }
    if (valid) return std::string(text);
    std::string out;
    out.reserve(text.size() * 2);
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80 && byte <= 0x9F)
            appendUtf8(out, kCp1252[byte - 0x80]);
        else
            appendUtf8(out, byte);
    }
    return out;
}

// Runs of blanks shrink to one space, which is held back until another character follows, so the
// result neither starts nor ends with one. The limit counts code points, not bytes, so a character
// is not cut in half.
std::string heardText(std::string_view text, std::size_t maxChars) {
    const std::string utf8 = toUtf8(text);
    std::string out;
    std::size_t chars = 0;
    bool space = false;
    for (std::size_t i = 0; i < utf8.size() && chars < maxChars;) {
        const Utf8Char c = decodeUtf8(utf8, i);
        // An undecodable byte has length 0; stepping over it by one keeps the loop moving.
        i += c.length ? c.length : 1;
        if (c.length == 0) continue;
        // Line breaks and tabs part words; other controls (ESC, BEL, NUL, C1) go.
        if (c.value == '\t' || c.value == '\n' || c.value == '\r' || c.value == ' ') {
            space = !out.empty();
            continue;
        }
        if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) continue;
        if (space) {
            // The space and the character after it must both fit: with a limit of 3, "ab cd" gives
            // "ab".
            if (chars + 1 >= maxChars) break; // never end on the space
            out += ' ';
            ++chars;
            space = false;
        }
        appendUtf8(out, c.value);
        ++chars;
    }
    return out;
}

std::string trimText(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The host part stands in as the station name until the stream announces one; text without a
// scheme is returned whole.
std::string stationFromAddress(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return std::string(address);
    const std::string_view rest = address.substr(scheme + 3);
    return std::string(rest.substr(0, rest.find_first_of("/:?")));
}

// Replaces whatever stands before the host's @ with ***, so a user name and password there do not
// reach the log.
std::string addressForLog(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return std::string(address);
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(address.find_first_of("/?#", start), address.size());
    // Only the part before the path, query or fragment is searched, so an @ in a path is not taken
    // for the end of a login.
    const std::size_t at = address.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(address);
    return std::string(address.substr(0, start)) + "***" + std::string(address.substr(at));
}

bool isHttpAddress(std::string_view address) {
    const std::string lower = asciiLower(trimText(address));
    return startsWith(lower, "http://") || startsWith(lower, "https://");
}

// Lower-case host without login or port; empty when the address has no scheme.
std::string shareableHost(std::string_view address) {
    const std::string lower = asciiLower(address);
    const std::size_t scheme = lower.find("://");
    if (scheme == std::string::npos) return {};
    std::string_view authority = std::string_view(lower).substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    // The colons inside a bracketed IPv6 host are not port separators, so it is returned as it
    // stands, with any port still attached.
    if (startsWith(authority, "[")) return std::string(authority);
    return std::string(authority.substr(0, authority.find(':')));
}

// Judged from the text alone, with no name lookup. Bracketed hosts, names without a dot and the
// local suffixes below are refused.
bool isShareableAddress(std::string_view address) {
    const std::string lower = asciiLower(address);
    if (!startsWith(lower, "http://") && !startsWith(lower, "https://")) return false;
    if (lower.size() > 1000) return false;
    const std::string host = shareableHost(lower);
    if (host.empty() || startsWith(host, "[")) return false;
    if (host == "localhost" || host.find('.') == std::string::npos) return false;
    for (std::string_view local : {".local", ".localhost", ".internal", ".lan", ".home"})
        if (endsWith(host, local)) return false;
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(host.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) == 4) {
        if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
        if (a == 169 && b == 254) return false;
        if (a == 172 && b >= 16 && b <= 31) return false;
        if (a == 192 && b == 168) return false;
        if (a == 100 && b >= 64 && b <= 127) return false;
    }
    return true;
}

std::string absoluteAddress(std::string_view address, std::string_view base) {
    if (address.find("://") != std::string_view::npos) return std::string(address);
    const std::size_t scheme = base.find("://");
    if (scheme == std::string_view::npos) return std::string(address);
    const std::size_t pathStart = base.find('/', scheme + 3);
    if (startsWith(address, "/")) {
        const std::string_view root =
            pathStart == std::string_view::npos ? base : base.substr(0, pathStart);
        return std::string(root) + std::string(address);
    }
    if (pathStart == std::string_view::npos) return std::string(base) + "/" + std::string(address);
    return std::string(base.substr(0, base.rfind('/') + 1)) + std::string(address);
}

// Reads M3U and PLS alike, line by line, skipping comments and section headers. The limit counts
// addresses kept, not lines read.
std::vector<std::string> playlistAddresses(std::string_view body, std::string_view base,
                                           std::size_t limit) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= body.size() && out.size() < limit) {
        std::size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) end = body.size();
        const std::string line = trimText(body.substr(pos, end - pos));
        // For a last line without a newline this moves past the body's size, which ends the loop.
        pos = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const std::string lower = asciiLower(line);
        const std::size_t equals = line.find('=');
        std::string found;
        // PLS entries look like File1=address. Other lines with an equals sign, such as
        // Title1=name, are dropped unless they contain a scheme, since an address may carry = in
        // its query.
        if (startsWith(lower, "file") && equals != std::string::npos)
            found = trimText(std::string_view(line).substr(equals + 1));
        else if (equals == std::string::npos || lower.find("://") != std::string::npos)
            found = line;
        else
            continue;
        if (found.empty()) continue;
        out.push_back(absoluteAddress(found, base));
    }
    return out;
}

std::string firstPlaylistAddress(std::string_view body, std::string_view base) {
    std::vector<std::string> first = playlistAddresses(body, base, 1);
    return first.empty() ? std::string() : std::move(first.front());
}

// The content type is checked first, then the ending of the path without its query. Any text type
// counts, so StreamPlayer reads such a body as a list instead of decoding it as audio.
bool isPlaylistResponse(std::string_view contentType, std::string_view address) {
    const std::string type = asciiLower(contentType);
    if (type.find("mpegurl") != std::string::npos || type.find("scpls") != std::string::npos ||
        startsWith(type, "text/"))
        return true;
    std::string path = asciiLower(address.substr(0, address.find_first_of("?#")));
    return endsWith(path, ".m3u") || endsWith(path, ".m3u8") || endsWith(path, ".pls");
}

// A title ends at the quote followed by a semicolon, so an apostrophe inside survives:
// StreamTitle='Don't stop'; gives Don't stop.
std::string icyTitle(std::string_view block) {
    constexpr std::string_view kMarker = "StreamTitle='";
    const std::size_t start = block.find(kMarker);
    if (start == std::string_view::npos) return {};
    const std::size_t from = start + kMarker.size();
    std::size_t end = block.find("';", from);
    if (end == std::string_view::npos) {
        // Without that pair the last quote ends the title. If that is the opening quote itself, at
        // from - 1, there is no title.
        end = block.rfind('\'');
        if (end == std::string_view::npos || end < from) return {};
    }
    // Padding NULs of the block are not part of the title.
    std::string_view title = block.substr(from, end - from);
    return trimText(toUtf8(title));
}

} // namespace qbk
