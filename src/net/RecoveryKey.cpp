/*
 * Cuts a key into characters once for both the dashed and the spelled-out form, and builds the
 * text document around the dashed one.
 */
#include "net/RecoveryKey.h"

#include "res/Lang.h"
#include "res/Utf8.h"

#include <algorithm>
#include <vector>

namespace qbk::net {

namespace {

// The key cut into characters: a valid UTF-8 sequence, else a single byte.
std::vector<std::string_view> characters(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < s.size();) {
        // At least one byte, so the loop moves on even if the decoder reports a length of 0.
        std::size_t length = std::max<std::size_t>(decodeUtf8(s, i).length, 1);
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
        // The dash goes before characters 5, 9 and so on, so eight characters get one dash and
        // none trails.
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
    // Runs after formatting, so the translated pattern is covered as well as the name. The cast
    // keeps UTF-8 bytes from 0x80 up out of the control range where char is signed.
    for (char& c : doc.fileName)
        // Windows reads a backslash and a colon as path parts too.
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    if (doc.fileName.empty() || doc.fileName == "." || doc.fileName == "..")
        doc.fileName.insert(0, "_");
    doc.content = lang.format("platform.recovery_file_account", {{"name", name}}) + "\n" +
                  lang.format("platform.recovery_file_key", {{"key", recoveryWrittenForm(key)}}) +
                  "\n\n" + lang.get("platform.recovery_keep") + "\n";
    return doc;
}

} // namespace qbk::net
