#include "net/RecoveryKey.h"

#include "res/Lang.h"

#include <vector>

namespace qbk::net {

namespace {

bool validContinuations(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return false;
    for (std::size_t k = 1; k <= count; ++k)
        if ((static_cast<unsigned char>(s[at + k - 1]) & 0xC0) != 0x80) return false;
    return true;
}

// The key cut into characters: a UTF-8 lead byte with its continuation bytes,
// else a single byte.
std::vector<std::string_view> characters(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto lead = static_cast<unsigned char>(s[i]);
        std::size_t extra = lead >= 0xF0 && lead <= 0xF4   ? 3
                            : lead >= 0xE0 && lead <= 0xEF ? 2
                            : lead >= 0xC2 && lead <= 0xDF ? 1
                                                           : 0;
        std::size_t length = extra > 0 && validContinuations(s, i + 1, extra) ? extra + 1 : 1;
        out.push_back(s.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace

std::string recoveryWrittenForm(std::string_view key) {
    std::string out;
    auto chars = characters(key);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += '-';
        out += chars[i];
    }
    return out;
}

std::string recoverySpokenForm(std::string_view key) {
    std::string out;
    auto chars = characters(key);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        out += chars[i];
        if (i + 1 < chars.size()) out += (i + 1) % 4 == 0 ? ", " : " ";
    }
    return out;
}

RecoveryDocument recoveryDocument(const Lang& lang, std::string_view name, std::string_view key) {
    RecoveryDocument doc;
    doc.fileName = lang.format("platform.recovery_file", {{"name", name}});
    for (char& c : doc.fileName)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    if (doc.fileName.empty() || doc.fileName == "." || doc.fileName == "..")
        doc.fileName.insert(0, "_");
    doc.content = lang.format("platform.recovery_file_account", {{"name", name}}) + "\n" +
                  lang.format("platform.recovery_file_key", {{"key", recoveryWrittenForm(key)}}) +
                  "\n\n" + lang.get("platform.recovery_keep") + "\n";
    return doc;
}

} // namespace qbk::net
